#include "lanlocator/eventlog/event_log.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <csignal>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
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

    // A file that cannot be opened: the line stays in memory, and the log says why.
    log.setDirectory((dir_ / "gone").string());
    log.addText("Ilost");
    ASSERT_EQ(log.count(), 5u);
    EXPECT_TRUE(log.entry(3).ends_with(" lost"));
    EXPECT_EQ(log.entry(4)[0], 'E');
    EXPECT_NE(log.entry(4).find(log.logFilePath() + ": No such file or directory"), std::string::npos)
        << log.entry(4);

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

namespace {

// Milliseconds since the epoch of a line's "dd.mm.yy HH:MM:SS.mmm " stamp, read as local time.
int64_t stampMillis(const std::string &line)
{
    std::tm local{};
    unsigned millis = 0;
    EXPECT_EQ(std::sscanf(line.c_str() + 1, "%2d.%2d.%2d %2d:%2d:%2d.%3u", &local.tm_mday, &local.tm_mon,
                          &local.tm_year, &local.tm_hour, &local.tm_min, &local.tm_sec, &millis),
              7)
        << line;
    local.tm_mon -= 1;
    local.tm_year += 100;
    local.tm_isdst = -1;
    return int64_t(std::mktime(&local)) * 1000 + millis;
}

int64_t clockMillis()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

// Lines added across two turns of the clock's second: each stamp lies between the clock readings
// taken around its line, so stamps never run backwards within a second or across one.
TEST_F(EventLogTest, TimeStampsFollowTheClockInOrder)
{
    CEventLog log;
    const int64_t first = clockMillis();
    int64_t previous = 0;
    size_t lines = 0;
    for (int64_t before = first; before / 1000 < first / 1000 + 2; ++lines) {
        before = clockMillis();
        log.addText("Itick");
        const int64_t after = clockMillis();
        const int64_t stamp = stampMillis(log.entry(log.count() - 1));
        ASSERT_GE(stamp, before) << log.entry(log.count() - 1);
        ASSERT_LE(stamp, after) << log.entry(log.count() - 1);
        ASSERT_GE(stamp, previous) << "line " << lines;
        previous = stamp;
        if (log.count() == CEventLog::kCapacity)
            log.clear();
    }
    EXPECT_GT(lines, 1u);
}

namespace {

// While it lives, no file of this process may grow beyond `bytes`: writes fail with EFBIG as on a
// full disk (SIGXFSZ ignored).
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) : handler_(std::signal(SIGXFSZ, SIG_IGN))
    {
        getrlimit(RLIMIT_FSIZE, &saved_);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, handler_);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    rlimit saved_{};
    void (*handler_)(int);
};

}  // namespace

// A full disk: every line stays in memory, the first failure of a run is told once (in the log and
// to the listener), the file keeps whole lines only and no empty file is left; the next line that
// is written ends the run, and a new run is told again.
TEST_F(EventLogTest, AFailedAutologWriteIsToldOncePerRunOfFailures)
{
    CEventLog log;
    log.setDirectory(dir_.string());
    log.setName("Node");
    std::vector<std::pair<std::string, int>> told;
    log.setAutologListener([&told](const std::string &path, int error) { told.emplace_back(path, error); });
    log.setAutolog(true);
    const std::string path = log.logFilePath();
    const auto errorLines = [&log] {
        size_t n = 0;
        for (size_t i = 0; i < log.count(); ++i)
            n += log.entry(i).find("could not be written") != std::string::npos;
        return n;
    };

    {
        FileSizeLimit full(0);
        for (int i = 0; i < 3; ++i)
            log.addText("Inever written " + std::to_string(i));
    }
    EXPECT_FALSE(std::filesystem::exists(path)) << "no empty file is left behind";
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0], std::make_pair(path, EFBIG));
    EXPECT_EQ(errorLines(), 1u);
    EXPECT_EQ(log.count(), 4u);

    log.addText("Iwritten");
    const std::string whole = readFile(path);
    EXPECT_EQ(digitMask(whole), kStampShape + "written\n");
    {
        FileSizeLimit almostFull(whole.size() + 10);  // room for a piece of the next line only
        log.addText("Ia line longer than the room that is left");
        log.addText("Ianother");
    }
    EXPECT_EQ(readFile(path), whole) << "a cut line is taken back off";
    ASSERT_EQ(told.size(), 2u) << "a new run of failures is told again";
    EXPECT_EQ(told[1].second, EFBIG);
    EXPECT_EQ(errorLines(), 2u);
    EXPECT_TRUE(log.entry(log.count() - 1).ends_with(" another"));
}

namespace {

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's allocator keeps its own count (GCC ships no header for it).
extern "C" size_t __sanitizer_get_current_allocated_bytes();  // NOLINT(bugprone-reserved-identifier)
#endif

// Bytes the process has allocated and not yet freed.
size_t allocatedBytes()
{
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

// A stamped line of `length` bytes, its letters set by `seed`.
std::string lineOfLength(size_t length, size_t seed)
{
    std::string line(length, char('a' + seed % 26));
    if (!line.empty())
        line[0] = 'D';
    return line;
}

// One turn of the ring with lines from `shortest` to `longest` bytes, a different mix each round.
void turnRing(CEventLog &log, size_t shortest, size_t longest, size_t round)
{
    for (size_t i = 0; i < CEventLog::kCapacity; ++i)
        log.addLine(lineOfLength(shortest + (i * 7 + round * 13) % (longest - shortest + 1), i + round));
}

}  // namespace

// However often the ring turns, lines that fit a slot take no more memory, and the room of
// longer lines goes back once their slots are written again: a log holds its slots and the
// long lines it holds now, never the longest line each slot ever held.
TEST_F(EventLogTest, ATurningRingHoldsNoMoreMemoryThanItsSlotsAndItsLongLines)
{
    constexpr size_t kSlack = 1024;  // nothing else here allocates; a margin all the same
    CEventLog log;
    turnRing(log, 20, CEventLog::kSlotBytes, 0);
    const size_t settled = allocatedBytes();
    for (size_t round = 1; round <= 20; ++round)
        turnRing(log, 20, CEventLog::kSlotBytes, round);
    EXPECT_LE(allocatedBytes(), settled + kSlack) << "lines that fit their slots took more memory";

    turnRing(log, CEventLog::kSlotBytes + 1, CEventLog::kMaxLineLength, 21);
    EXPECT_GE(allocatedBytes(), settled + CEventLog::kCapacity * CEventLog::kSlotBytes)
        << "the long lines are held while they are in the ring";
    turnRing(log, 20, CEventLog::kSlotBytes, 22);
    EXPECT_LE(allocatedBytes(), settled + kSlack) << "the room of long lines outlived them";
}

// Lines of every length around a slot's size read back as they were written, across the
// ring's end and after their slots have held lines of other lengths.
TEST_F(EventLogTest, LinesOfEveryLengthReadBackAsWritten)
{
    const size_t lengths[] = {0,
                              1,
                              CEventLog::kSlotBytes - 1,
                              CEventLog::kSlotBytes,
                              CEventLog::kSlotBytes + 1,
                              CEventLog::kMaxLineLength,
                              23,
                              CEventLog::kSlotBytes + 1,
                              2};
    CEventLog log;
    for (size_t round = 0; round < 3; ++round) {
        // The lines of a round cross the ring's end, in slots that held other lengths before.
        for (size_t i = 0; i < CEventLog::kCapacity - 4; ++i)
            log.addLine(lineOfLength(CEventLog::kSlotBytes - i % 3, i));
        for (size_t i = 0; i < std::size(lengths); ++i)
            log.addLine(lineOfLength(lengths[(i + round) % std::size(lengths)], i + round));
        ASSERT_EQ(log.count(), CEventLog::kCapacity);
        for (size_t i = 0; i < std::size(lengths); ++i) {
            const size_t index = CEventLog::kCapacity - std::size(lengths) + i;
            EXPECT_EQ(log.entry(index), lineOfLength(lengths[(i + round) % std::size(lengths)], i + round))
                << "round " << round << ", line " << i;
        }
        const size_t oldest = std::size(lengths) - 4;  // the filler lines pushed out of the ring
        EXPECT_EQ(log.entry(0), lineOfLength(CEventLog::kSlotBytes - oldest % 3, oldest))
            << "round " << round;
    }
}
