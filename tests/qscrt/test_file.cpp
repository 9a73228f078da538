/*
 * Tests the file helpers: recursive directory creation, copying, and wildcard search with packed
 * DOS date and time fields. It also checks the program directory lookup and file_stream
 * positioning. TempDir gives each process its own directory under /tmp and deletes it after each
 * test.
 */
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <utime.h>

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "qscrt/qscrt.h"

namespace {

struct TempDir : ::testing::Test {
    std::string root = "/tmp/qscrt-fs-" + std::to_string(getpid());
    void TearDown() override { ASSERT_EQ(system(("rm -rf " + root).c_str()), 0); }
    // Creates a file under root holding the given text; root must already exist.
    void touch(const std::string &name, const char *text)
    {
        FILE *f = fopen((root + "/" + name).c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs(text, f);
        fclose(f);
    }
};

TEST_F(TempDir, MakesEveryMissingDirectory)
{
    EXPECT_EQ(mkfulldir((root + "/a/b/c").c_str()), 0);
    EXPECT_TRUE(fs_dir_exists((root + "/a/b/c").c_str()));
    EXPECT_EQ(mkfulldir((root + "/a/b/c/").c_str()), 0);
    touch("plain", "x");
    // Returns -1 when a part of the path is an existing file.
    EXPECT_EQ(mkfulldir((root + "/plain/sub").c_str()), -1);  // a file is in the way
}

TEST_F(TempDir, CopiesAndFindsWithShellWildcards)
{
    ASSERT_EQ(mkfulldir(root.c_str()), 0);
    touch("one.wav", "12345");
    touch("two.wav", "1");
    touch("note.txt", "1");
    EXPECT_EQ(fs_copy((root + "/one.wav").c_str(), (root + "/three.wav").c_str()), 0);
    // A missing source returns 1.
    EXPECT_EQ(fs_copy((root + "/none").c_str(), (root + "/x").c_str()), 1);

    // 2020-06-15 13:45:30 local time.
    struct tm when = {};
    when.tm_year = 120;
    when.tm_mon = 5;
    when.tm_mday = 15;
    when.tm_hour = 13;
    when.tm_min = 45;
    when.tm_sec = 30;
    when.tm_isdst = -1;
    struct utimbuf times = {mktime(&when), mktime(&when)};
    ASSERT_EQ(utime((root + "/one.wav").c_str(), &times), 0);

    ffblk record;
    std::set<std::string> names;
    ASSERT_EQ(findfirst((root + "/*.wav").c_str(), &record), 0);
    do {
        names.insert(record.ff_longname);
        if (std::string(record.ff_longname) == "one.wav") {
            EXPECT_EQ(record.ff_fsize, 5u);
            EXPECT_EQ(record.ff_attrib & FA_DIREC, 0);
            // Packed DOS time is hour<<11 | minute<<5 | seconds/2, so 30 s becomes 15. Packed date
            // is (year-1980)<<9 | month<<5 | day, so tm_mon 5 becomes month 6 and 2020 becomes 40.
            EXPECT_EQ(record.ff_ftime, (13 << 11) | (45 << 5) | 15);
            EXPECT_EQ(record.ff_fdate, (40 << 9) | (6 << 5) | 15);
            EXPECT_NE(record.ff_cdate, 0);
        }
    } while (findnext(&record) == 0);
    // Once the search is exhausted, findnext keeps returning 1.
    EXPECT_EQ(findnext(&record), 1);
    EXPECT_EQ(findclose(&record), 0);
    EXPECT_EQ(names, (std::set<std::string>{"one.wav", "three.wav", "two.wav"}));

    EXPECT_EQ(findfirst((root + "/t?o.wav").c_str(), &record), 0);
    EXPECT_STREQ(record.ff_name, "two.wav");
    findclose(&record);
    // No match gives -2, and a null pattern or record gives -1.
    EXPECT_EQ(findfirst((root + "/*.mp3").c_str(), &record), -2);
    EXPECT_EQ(findfirst(nullptr, &record), -1);
    EXPECT_EQ(findnext(nullptr), -1);
}

TEST(FsModulePath, IsTheProgramDirectory)
{
    char buffer[4096];
    // The path has no trailing slash and holds the test binary itself; a 2-byte buffer is too
    // small and gives null.
    ASSERT_NE(fs_get_module_path(buffer, sizeof buffer), nullptr);
    EXPECT_NE(buffer[strlen(buffer) - 1], '/');
    EXPECT_TRUE(fs_file_exists((std::string(buffer) + "/test_file").c_str()));
    EXPECT_EQ(fs_get_module_path(buffer, 2), nullptr);
}

TEST(FileStream, MovesAroundAndRefusesASecondOpen)
{
    std::string path = "/tmp/qscrt-stream-" + std::to_string(getpid());
    files::file_stream f;
    // close before open fails.
    EXPECT_FALSE(f.close());
    ASSERT_TRUE(f.open(path.c_str(), "w+b"));
    EXPECT_EQ(f.write("abcdef", 1, 6), 6u);
    EXPECT_TRUE(f.to_begin());
    EXPECT_TRUE(f.forward(4));
    // to_begin, forward 4 and rewind 1 leave offset 3, so the next byte read is 'd'.
    EXPECT_TRUE(f.rewind(1));
    char c;
    EXPECT_EQ(f.read(&c, 1, 1), 1u);
    EXPECT_EQ(c, 'd');
    EXPECT_TRUE(f.to_end());
    EXPECT_EQ(f.tell(), 6);
    // Opening a stream that is already open is expected to end the process.
    EXPECT_DEATH(f.open(path.c_str(), "rb"), "");
    EXPECT_TRUE(f.close());
    unlink(path.c_str());
}

}  // namespace
