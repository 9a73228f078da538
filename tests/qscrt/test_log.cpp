/*
 * Tests the qv_* logger by capturing what it hands to registered callbacks. The Logger fixture
 * turns stdout output off and callback output on, registers capture so each write is appended to
 * g_out and counted in g_calls, and makes a temp file for the file tests; TearDown undoes all of
 * it and turns stdout back on. Because each line feed is followed by a varying time stamp,
 * withoutPrefixes checks the stamp's shape and strips it, so expectations hold only message text
 * and a '!' shows a missing stamp. Further tests cover the assert report in a forked child and the
 * time helpers.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "qscrt/qscrt.h"

namespace {

std::string g_out;  // written under the logger's sink lock
// Number of callback invocations, i.e. separate writes handed to capture.
int g_calls = 0;

// Shares g_out and g_calls with every test, so SetUp clears both before each test.
void capture(const char *text)
{
    g_out += text;
    ++g_calls;
}

// Does nothing; used only to take up callback slots.
void other(const char *)
{
}

// "dd.mm.yy hh:mm:ss.mmm> "
constexpr char kPrefixShape[] = "00.00.00 00:00:00.000> ";
// sizeof counts the terminating NUL, hence minus one: 23 characters.
constexpr size_t kPrefixLength = sizeof kPrefixShape - 1;

bool isPrefix(const std::string &text, size_t at)
{
    // at can equal text.size() after a trailing line feed; the difference is then 0 and the text
    // is refused.
    if (text.size() - at < kPrefixLength)
        return false;
    for (size_t i = 0; i < kPrefixLength; ++i) {
        const char c = text[at + i];
        // Each '0' in the shape stands for any digit and every other character must match exactly.
        // The unsigned char cast keeps isdigit defined for bytes above 127.
        if (kPrefixShape[i] == '0' ? !isdigit(static_cast<unsigned char>(c)) : c != kPrefixShape[i])
            return false;
    }
    return true;
}

// Drops the time prefix that must follow every line feed; "!" marks a missing one.
std::string withoutPrefixes(const std::string &text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        out += text[i];
        if (text[i] == '\n') {
            // After i += 23 the loop's ++i lands on the first character after the stamp.
            if (isPrefix(text, i + 1))
                i += kPrefixLength;
            else
                out += '!';
        }
    }
    return out;
}

std::string readFile(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class Logger : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Only the callback should see the text, so stdout output is off for the test.
        qv_set_log_out(QV_LOG_OUT_STDOUT, 0);
        qv_set_log_out(QV_LOG_OUT_CALLBACKS, 1);
        ASSERT_EQ(qv_set_fprintf_callback(capture), 0);
        g_out.clear();
        g_calls = 0;
        char name[] = "/tmp/qscrt_log_XXXXXX";
        const int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        close(fd);
        path_ = name;
    }
    // Undoes SetUp and any file output a test turned on; the empty name leaves no file attached
    // for the next test.
    void TearDown() override
    {
        qv_remove_fprintf_callback(capture);
        qv_set_log_out(QV_LOG_OUT_CALLBACKS, 0);
        qv_set_log_out(QV_LOG_OUT_FILE, 0);
        qv_set_log_file_name("");
        qv_set_log_out(QV_LOG_OUT_STDOUT, 1);
        remove(path_.c_str());
    }
    std::string path_;
};

TEST_F(Logger, EachLineAfterALineFeedStartsWithItsTime)
{
    // qv_printf returns 1 once written. Text that does not start with a line feed continues the
    // current line and gets no stamp.
    EXPECT_EQ(qv_printf("abc %d", 1), 1);
    EXPECT_EQ(g_out, "abc 1");  // continues the current line, no prefix
    g_out.clear();
    EXPECT_EQ(qv_fprintf(stderr, "\nA\nB"), 1);
    // Each of the two lines is a line feed, a 23-character stamp and one letter: 2 * (1 + 23 + 1)
    // = 50 characters.
    EXPECT_EQ(g_out.size(), 2 * (1 + kPrefixLength + 1));
    EXPECT_EQ(withoutPrefixes(g_out), "\nA\nB");
}

TEST_F(Logger, DebugLevelFiltersTraces)
{
    // At the level in force here, 26 is filtered out and answered with -1 while 25 passes.
    EXPECT_EQ(qv_debug_trace(26, "\nhidden"), -1);
    EXPECT_EQ(g_out, "");
    EXPECT_EQ(qv_debug_trace(25, "\nshown"), 1);
    // qv_set_debug_level returns the previous level; the second call restores 25 for later tests.
    EXPECT_EQ(qv_set_debug_level(30), 25);
    EXPECT_EQ(qv_debug_trace(26, "\nnow shown"), 1);
    EXPECT_EQ(qv_set_debug_level(25), 30);
    EXPECT_EQ(withoutPrefixes(g_out), "\nshown\nnow shown");
}

TEST_F(Logger, LongMessagesArriveWhole)
{
    for (size_t length : {size_t(255), size_t(256), size_t(1000), size_t(20000)}) {
        g_out.clear();
        g_calls = 0;
        const std::string text(length, 'x');
        EXPECT_EQ(qv_printf("%s", text.c_str()), 1);
        EXPECT_EQ(g_out, text) << length;
        // Texts are written in chunks of at most 8191 characters, so the count rounds up: 255
        // gives 1 call and 20000 gives 3.
        EXPECT_EQ(g_calls, int((length + 8190) / 8191)) << length;  // one write per full line buffer
    }
}

TEST_F(Logger, CallbackSlots)
{
    // Starts at 1 because SetUp already registered capture; the loop fills the remaining slots
    // with other.
    int taken = 1;  // capture
    while (qv_set_fprintf_callback(other) == 0)
        ++taken;
    EXPECT_EQ(taken, QV_LOG_CALLBACK_SLOTS);
    EXPECT_EQ(qv_set_fprintf_callback(other), -1);
    // Each call removes one registration of other; once none are left, removal fails with -1.
    for (int i = 1; i < QV_LOG_CALLBACK_SLOTS; ++i)
        EXPECT_EQ(qv_remove_fprintf_callback(other), 0);
    EXPECT_EQ(qv_remove_fprintf_callback(other), -1);
    EXPECT_EQ(qv_remove_fprintf_callback(nullptr), -1);

    // The same function twice gets the text twice; switch 2 off silences callbacks.
    ASSERT_EQ(qv_set_fprintf_callback(capture), 0);
    qv_printf("\nx");
    EXPECT_EQ(g_calls, 2);
    EXPECT_EQ(qv_remove_fprintf_callback(capture), 0);
    qv_set_log_out(QV_LOG_OUT_CALLBACKS, 0);
    qv_printf("\ny");
    EXPECT_EQ(g_calls, 2);
}

TEST_F(Logger, SwitchIndexesOutsideTheRangeAreRefused)
{
    // Switch indexes 0 to 5 are accepted; 6 and -1 are refused with -1.
    EXPECT_EQ(qv_set_log_out(6, 1), -1);
    EXPECT_EQ(qv_set_log_out(-1, 1), -1);
    // Switches 4 and 5 can be toggled without disturbing callback output.
    EXPECT_EQ(qv_set_log_out(4, 1), 0);
    EXPECT_EQ(qv_set_log_out(5, 0), 0);
    EXPECT_EQ(qv_set_log_out(4, 0), 0);
    qv_printf("\nstill here");
    EXPECT_EQ(withoutPrefixes(g_out), "\nstill here");
}

TEST_F(Logger, FileAppendTruncateAndClose)
{
    {
        std::ofstream(path_) << "old\n";
    }
    // Mode 2 opens the file for appending, so "old\n" stays. Its line feed has no stamp after it,
    // which withoutPrefixes marks with '!'.
    qv_set_log_out(QV_LOG_OUT_FILE, 2);
    EXPECT_EQ(qv_set_log_file_name(path_.c_str()), 0);
    qv_printf("\nfirst");
    // Setting the name already open is a no-op, so the file is not reopened and "second" is
    // appended.
    EXPECT_EQ(qv_set_log_file_name(path_.c_str()), 0);  // same name: nothing happens
    qv_printf("\nsecond");
    EXPECT_EQ(withoutPrefixes(readFile(path_)), "old\n!\nfirst\nsecond");

    qv_set_log_out(QV_LOG_OUT_FILE, 0);  // closes
    qv_printf("\nnot in file");
    // Mode 1 truncates on reopen, so only "third" remains; "not in file" was written while the
    // file was closed.
    qv_set_log_out(QV_LOG_OUT_FILE, 1);  // reopens, truncating
    qv_printf("\nthird");
    EXPECT_EQ(withoutPrefixes(readFile(path_)), "\nthird");

    const std::string other = path_ + ".2";
    // The old file keeps "third" and the new one holds only "fourth".
    qv_set_log_file_name(other.c_str());  // a new name reopens with switch 1's mode
    qv_printf("\nfourth");
    EXPECT_EQ(withoutPrefixes(readFile(other)), "\nfourth");
    EXPECT_EQ(withoutPrefixes(readFile(path_)), "\nthird");
    remove(other.c_str());
}

TEST_F(Logger, TwoThreadsNeverInterleaveAndKeepTheirOrder)
{
    constexpr int kMessages = 2000;
    // Each message is one line feed and 31 characters, so a torn or merged line shows up as a
    // wrong length or a failed scan.
    auto writer = [](char tag) {
        for (int i = 0; i < kMessages; ++i)
            qv_printf("\n%c %05d %s", tag, i, "payload-payload-payload");
    };
    std::thread a(writer, 'a');
    std::thread b(writer, 'b');
    a.join();
    b.join();
    std::istringstream lines(withoutPrefixes(g_out));
    std::string line;
    int next[2] = {0, 0};
    // Skips the empty text before the first line feed.
    std::getline(lines, line);  // the empty text before the first line feed
    while (std::getline(lines, line)) {
        char tag = 0;
        int index = -1;
        char rest[64] = "";
        ASSERT_EQ(sscanf(line.c_str(), "%c %05d %63s", &tag, &index, rest), 3) << line;
        ASSERT_TRUE(tag == 'a' || tag == 'b') << line;
        EXPECT_STREQ(rest, "payload-payload-payload");
        EXPECT_EQ(line.size(), 2 + 5 + 1 + 23u) << line;
        // Messages of each thread must arrive in the order they were sent, counted separately per
        // tag.
        EXPECT_EQ(index, next[tag - 'a']++) << line;
    }
    EXPECT_EQ(next[0], kMessages);
    EXPECT_EQ(next[1], kMessages);
}

TEST_F(Logger, LoggingFromACallbackIsDroppedInsteadOfDeadlocking)
{
    // Static because the captureless lambda, turned into a plain function pointer by unary +,
    // cannot capture. The start value -2 shows whether the nested call ran at all.
    static int nested = -2;
    auto reentrant = +[](const char *) { nested = qv_printf("\nfrom callback"); };
    ASSERT_EQ(qv_set_fprintf_callback(reentrant), 0);
    EXPECT_EQ(qv_printf("\nouter"), 1);
    // The nested call ran but got 0, and its text never reached g_out.
    EXPECT_EQ(nested, 0);
    EXPECT_EQ(qv_remove_fprintf_callback(reentrant), 0);
    EXPECT_EQ(withoutPrefixes(g_out), "\nouter");
}

TEST_F(Logger, AssertionEndsTheProcessWithTheFramedReport)
{
    // Forked so that the abort ends only the child; the parent reads the report the child wrote to
    // the file.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        qv_set_log_out(QV_LOG_OUT_FILE, 1);
        qv_set_log_file_name(path_.c_str());
        // Never returns: the child has to die by SIGABRT for the parent's checks to pass.
        sysdep_report_assert("pool.cpp", 12, "_Mynbusy==0");
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGABRT);
    // The report is framed by two rows of 129 '*' and followed by a "[SYSLOG]" line with file,
    // line and expression.
    const std::string stars(129, '*');
    EXPECT_EQ(
        withoutPrefixes(readFile(path_)),
        "\n\n\n" + stars +
            "\n*\n*  ASSERTION FAILED in file 'pool.cpp' at line: 12 with expression '_Mynbusy==0'\n*\n" +
            stars + "\n \n[SYSLOG]: C0000001 %pool.cpp% %12% %_Mynbusy==0%");
}

TEST(SystemTime, FixedAnswers)
{
    tm now{};
    // tm_year counts from 1900, so at least 100 means a date in 2000 or later.
    EXPECT_EQ(_getlasttime(&now), 1);
    EXPECT_GE(now.tm_year, 100);
    EXPECT_EQ(_getlasttime(nullptr), 0);
    int a = 5, b = 5;
    EXPECT_EQ(_getdailytimecorr(&a), 1);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(_getdailytimecorr(nullptr), 0);
    a = b = 5;
    EXPECT_EQ(_getdailightsaving(&a, &b), 1);
    EXPECT_EQ(a + b, 0);
    a = 5;
    // With a null second pointer the first value is still zeroed while the result is 0.
    EXPECT_EQ(_getdailightsaving(&a, nullptr), 0);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(_getdailightsaving(nullptr, &b), 0);
    EXPECT_EQ(_setdailightsaving(), 1);
    EXPECT_EQ(get_os_version(&a), 1);
    EXPECT_EQ(a, 1);
}

}  // namespace
