#include "lanlocator/eventlog/event_log.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "bundle_fixture.h"
#include "digit_mask.h"
#include "lanlocator/eventlog/safe_file_name.h"
#include "lanlocator/resources/string_ids.h"
#include "platform/last_error.h"

using eventlog::CEventLog;
namespace ids = resources::ids;

namespace {

std::string readFile(const std::filesystem::path &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class EventLogTest : public EnglishBundleTest {};

std::string platformText5023()
{
    return platform::errorText(5023);
}

}  // namespace

TEST_F(EventLogTest, RingKeepsTheLast1000LinesOldestFirst)
{
    CEventLog log;
    for (int i = 1; i <= 1001; ++i)
        log.addText("Iline " + std::to_string(i));
    ASSERT_EQ(log.count(), 1000u);
    EXPECT_EQ(digitMask(log.entry(0)), "I" + kStampShape + "line #");
    EXPECT_TRUE(log.entry(999).ends_with(" line 1001"));
    EXPECT_EQ(log.entry(1000), "");
    log.clear();
    EXPECT_EQ(log.count(), 0u);
    log.addText("Wagain");
    EXPECT_TRUE(log.entry(0).ends_with(" again"));
}

TEST_F(EventLogTest, ComposesTypeCodeTimeStampAndText)
{
    CEventLog log;
    log.addMessage(ids::kLogStateChanged, "Online");
    log.addMessage(ids::kLogCommandAccepted, "Shutdown", 12u);
    log.addMessage(9999);  // no such string: an error line with its time stamp only
    resources::setCurrentModule(nullptr);
    log.addMessage(ids::kLogStateChanged, "Online");
    ASSERT_EQ(log.count(), 4u);
    EXPECT_EQ(digitMask(log.entry(0)), "I" + kStampShape + "State: Online.");
    EXPECT_TRUE(
        log.entry(1).ends_with(" The device accepted the command Shutdown and should be back within 12 s."));
    EXPECT_EQ(digitMask(log.entry(2)), "E" + kStampShape);
    EXPECT_EQ(digitMask(log.entry(3)), "E" + kStampShape);
}

TEST_F(EventLogTest, AddErrorAppendsConnectiveCodeAndSystemText)
{
    CEventLog log;
    log.addError(ids::kLogCommandNotSent, 352, "RebootInNormalMode");
    log.addError(ids::kLogCommandNotSent, 99999, "Shutdown");  // no system text for it
    log.addError(ids::kLogCommandNotSent, 5023, "100%s");      // argument text stays as it is
    ASSERT_EQ(log.count(), 3u);
    EXPECT_EQ(log.entry(0).substr(1 + kStampShape.size()),
              "Could not send the command RebootInNormalMode: error (352). 'The restart command could not be "
              "sent.'");
    EXPECT_EQ(log.entry(0)[0], 'E');
    EXPECT_TRUE(log.entry(1).ends_with(" Could not send the command Shutdown: error (99999)."));
    EXPECT_NE(log.entry(2).find("command 100%s: error (5023)."), std::string::npos) << log.entry(2);
}

TEST_F(EventLogTest, LongLinesAreCutAtACharacterBoundary)
{
    CEventLog log;
    log.addText("I" + std::string(CEventLog::kMaxLineLength, 'x'));
    log.addText("I" + std::string(3000, 'x') + std::string(1000, '\xD0'));
    std::string cyrillic;
    for (int i = 0; i < 3000; ++i)
        cyrillic += "Ж";
    log.addText("I" + cyrillic);
    EXPECT_EQ(log.entry(0).size(), CEventLog::kMaxLineLength);
    const std::string last = log.entry(2);
    EXPECT_LE(last.size(), CEventLog::kMaxLineLength);
    EXPECT_TRUE(last.ends_with("Ж"));
}

TEST_F(EventLogTest, SavesLinesWithoutTypeCodes)
{
    CEventLog log;
    const auto path = dir_ / "saved.txt";
    EXPECT_TRUE(log.saveToFile(path.string()));
    EXPECT_EQ(readFile(path), "");
    log.addText("Ifirst");
    log.addText("Esecond");
    ASSERT_TRUE(log.saveToFile(path.string()));
    EXPECT_EQ(digitMask(readFile(path)), kStampShape + "first\n" + kStampShape + "second\n");
    EXPECT_FALSE(log.saveToFile((dir_ / "missing" / "saved.txt").string()));
}

TEST_F(EventLogTest, AutologAppendsToASafeFileInTheLogDirectory)
{
    CEventLog log;
    log.setDirectory(dir_.string());
    log.setName("../../etc/Node\n1");
    EXPECT_EQ(digitMask(log.name()), "___.._etc_Node_#_####_##_##_##_##_##");
    EXPECT_EQ(std::filesystem::path(log.logFilePath()).parent_path(), dir_);

    log.addText("Inot logged yet");
    log.setAutolog(true);
    log.addText("Ione");
    log.addMessage(ids::kLogStateChanged, "Online");
    EXPECT_EQ(digitMask(readFile(log.logFilePath())),
              kStampShape + "one\n" + kStampShape + "State: Online.\n");

    // A file that cannot be opened is skipped; the line stays in memory.
    log.setDirectory((dir_ / "gone").string());
    log.addText("Ilost");
    EXPECT_EQ(log.count(), 4u);

    log.setDirectory(dir_.string());
    log.deleteLogFile();
    EXPECT_FALSE(std::filesystem::exists(log.logFilePath()));
}

TEST(SafeFileName, KeepsNamesInsideTheWorkingDirectory)
{
    const std::pair<std::string, std::string> cases[] = {
        {"Node 1", "Node 1"},      {"Узел №2", "Узел №2"}, {"a/b\\c", "a_b_c"}, {"..", "__"},
        {".hidden", "_hidden"},    {" . x", "___x"},       {"", "_"},           {"tab\there", "tab_here"},
        {"c:*?\"<>|", "c_______"}, {"\x7f", "_"},
    };
    for (const auto &[name, expected] : cases)
        EXPECT_EQ(eventlog::safeFileName(name), expected) << name;
}

TEST_F(EventLogTest, ChangeCallbackRunsOutsideTheLock)
{
    std::recursive_mutex lock;
    CEventLog log(&lock);
    struct Seen {
        std::recursive_mutex *lock;
        int calls = 0;
        bool lockFree = true;
    } seen{&lock};
    log.setChangeCallback(
        [](eventlog::CBaseEventLog *, uintptr_t user) {
            auto *s = reinterpret_cast<Seen *>(user);
            ++s->calls;
            std::thread probe([s] {
                if (s->lock->try_lock())
                    s->lock->unlock();
                else
                    s->lockFree = false;
            });
            probe.join();
        },
        reinterpret_cast<uintptr_t>(&seen));
    log.addText("Ione");
    log.beginUpdate();
    log.addText("Itwo");
    log.addText("Ithree");
    EXPECT_EQ(seen.calls, 1);
    log.endUpdate();
    EXPECT_EQ(seen.calls, 2);
    EXPECT_TRUE(seen.lockFree);
}

TEST_F(EventLogTest, PercentSignsOfPastedTextsPrintAsTheyAre)
{
    // The test bundle's string 120 holds conversions where the rules allow none.
    const char *bin = std::getenv("QV_BIN_DIR");
    auto bundle = resources::CResourceModule::load(
        (std::filesystem::path(bin ? bin : ".") / "test_locales" / "lanlocator-test.so").string());
    ASSERT_TRUE(bundle);
    resources::setCurrentModule(bundle);
    CEventLog log;
    log.addError(ids::kLogCommandNotSent, 5023, "Shutdown");
    ASSERT_EQ(log.count(), 1u);
    EXPECT_EQ(log.entry(0).substr(1 + kStampShape.size()),
              "Senden von Shutdown fehlgeschlagen: Fehler %s%n 100% (5023). '" + platformText5023() + "'");
}
