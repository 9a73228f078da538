// The completions as bash offers them: the file loaded into a bash with bash-completion, the
// words of a command line handed to the function registered for the program.
#include "tests/lanlocator_devices/device_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// When this file cannot be read, SetUp skips every test.
constexpr const char *kBashCompletion = "/usr/share/bash-completion/bash_completion";
// Only these two characters become words of their own in wordsOf.
constexpr const char *kWordBreaks = "=:";

// Falls back to the current directory when QV_SOURCE_DIR is unset; it is used to locate the
// packaging completion script.
std::string sourceDirectory()
{
    const char *dir = std::getenv("QV_SOURCE_DIR");
    return dir ? dir : ".";
}

// Single-quotes text for the shell, each quote inside being closed, escaped and reopened: it's
// becomes 'it'\''s'.
std::string quoted(const std::string &text)
{
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The words readline hands a completion: split at blanks (a backslash keeps the next
// character), and the break characters '=' and ':' as words of their own.
std::vector<std::string> wordsOf(const std::string &line)
{
    // Starting with one empty word means a trailing blank leaves an empty last word, the word
    // being completed: "boardsim --mask-order " gives boardsim, --mask-order and "".
    std::vector<std::string> words(1);
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '\\' && i + 1 < line.size()) {
            words.back() += line.substr(i, 2);
            ++i;
        } else if (c == ' ') {
            if (!words.back().empty())
                words.emplace_back();
        } else if (std::strchr(kWordBreaks, c)) {
            if (!words.back().empty())
                words.emplace_back();
            words.back() += c;
            words.emplace_back();
        } else {
            words.back() += c;
        }
    }
    return words;
}

std::string runBash(const std::string &script)
{
    devicetest::TempDir scratch;
    const std::string path = scratch.file("complete.sh");
    devicetest::writeFile(path, script);
    std::string output;
    // Runs the script with no rc or profile files and with stderr merged into the output; if popen
    // fails, the output is empty.
    FILE *pipe = ::popen(("bash --norc --noprofile " + path + " 2>&1").c_str(), "r");
    if (!pipe)
        return output;
    std::array<char, 4096> buffer{};
    size_t n = 0;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        output.append(buffer.data(), n);
    ::pclose(pipe);
    return output;
}

// What bash offers for `line` (the cursor at its end), run in `directory`.
std::vector<std::string> complete(const std::string &line, const std::string &directory = "/")
{
    // The last word is the current one, so COMP_CWORD is the word count minus one.
    const std::vector<std::string> words = wordsOf(line);
    std::string array;
    for (const std::string &w : words)
        array += quoted(w) + " ";
    // Sets up bash the way readline would: both completion files sourced, the built programs first
    // in PATH, the given directory as cwd, and COMP_* filled in. The function is taken from the -F
    // argument in `complete -p`, called with program, current word and previous word, and
    // COMPREPLY is printed one entry per line.
    const std::string script =
        std::string("source ") + kBashCompletion + "\nsource " +
        quoted(sourceDirectory() + "/packaging/bash-completion/quelt-qv-tools") +
        "\nPATH=" + quoted(devicetest::binDirectory()) + ":$PATH\ncd " + quoted(directory) +
        "\nCOMP_WORDS=(" + array + ")\nCOMP_CWORD=" + std::to_string(words.size() - 1) +
        "\ncompopt() { :; }  # it works only inside readline's own completion\nCOMP_LINE=" + quoted(line) +
        "\nCOMP_POINT=${#COMP_LINE}\nCOMPREPLY=()\n" + "registration=$(complete -p " + quoted(words[0]) +
        ") || exit 1\n" + "function=$(sed -E 's/.*-F ([^ ]+).*/\\1/' <<<\"$registration\")\n" +
        "\"$function\" " + quoted(words[0]) + " \"${COMP_WORDS[COMP_CWORD]}\" " +
        "\"${COMP_WORDS[COMP_CWORD-1]}\"\nprintf '%s\\n' \"${COMPREPLY[@]}\"\n";
    std::vector<std::string> offered;
    std::string output = runBash(script);
    size_t from = 0;
    // Splits at newlines and drops empty lines; text after the last newline is not kept.
    for (size_t end; (end = output.find('\n', from)) != std::string::npos; from = end + 1)
        if (end > from)
            offered.push_back(output.substr(from, end - from));
    // Sorted so expectations don't depend on the order the function produced.
    std::sort(offered.begin(), offered.end());
    return offered;
}

std::vector<std::string> sorted(std::vector<std::string> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

// Every option the program's --help names.
std::set<std::string> helpOptions(const std::string &program)
{
    const std::string help = runBash(quoted(devicetest::binDirectory() + "/" + program) + " --help\n");
    std::set<std::string> options;
    // Every long option spelled anywhere in the help text is picked up, including any mentioned
    // inside descriptions.
    const std::regex option("--[a-z][a-z0-9-]*");
    for (auto it = std::sregex_iterator(help.begin(), help.end(), option); it != std::sregex_iterator(); ++it)
        options.insert(it->str());
    return options;
}

class Completions : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::access(kBashCompletion, R_OK) != 0)
            GTEST_SKIP() << "bash-completion is not installed (scripts/install-deps installs it)";
    }
};

// Options other engineers add to --help are completed without a second list.
TEST_F(Completions, EveryOptionOfEveryProgramsHelpIsOffered)
{
    for (const char *program : {"lanlocator", "boardrecovery", "boardsim", "zncpsim"}) {
        const std::set<std::string> expected = helpOptions(program);
        // More than three options guards against a --help that printed little or nothing, which
        // would leave little to compare.
        ASSERT_GT(expected.size(), 3u) << program;
        const std::vector<std::string> offered = complete(std::string(program) + " --");
        // Compared as sets, so duplicate offers and their order are ignored.
        EXPECT_EQ(std::set<std::string>(offered.begin(), offered.end()), expected) << program;
    }
}

TEST_F(Completions, ModesBoardsValuesAndPrefixes)
{
    struct Case {
        std::string line;
        std::vector<std::string> offered;
    };
    // Partial options, mode names and numeric prefixes, enum values, key=value fields after "="
    // splits, and an option that offers nothing.
    const Case cases[] = {
        {"lanlocator --list-dev", {"--list-device-names", "--list-devices"}},
        {"boardrecovery --mode re", {"restart", "restore-am29", "restore-nand"}},
        {"boardrecovery --mode 1", {"1", "10"}},
        {"boardsim --mask-order ", {"after", "before", "none"}},
        {"zncpsim --fast", {"--fast-restart"}},
        {"zncpsim --flag ", {"0", "1"}},
        {"lanlocator --add-device na", {"name="}},
        {"lanlocator --add-device name=X model=QV-52", {"QV-5200", "QV-5200/QV-5240", "QV-5240"}},
        {"lanlocator --set-device Alpha enabled=", {"0", "1"}},
        {"lanlocator --add-device name=X key=", {"-"}},
        {"lanlocator --broadcast ", {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(complete(c.line), sorted(c.offered)) << c.line;
}

TEST_F(Completions, FilesOfTheRightKind)
{
    devicetest::TempDir dir;
    for (const char *file : {"image.bin", "notes.txt", "boards.list"})
        devicetest::writeFile(dir.file(file), "x");
    std::filesystem::create_directory(dir.path() / "dumps");
    const std::string d = dir.path().string();
    // Boards and .bin images (and directories to walk into); no other files.
    EXPECT_EQ(complete("boardrecovery --no-gui ", d),
              sorted({"6150", "7150", "TIRSA15T", "TIRSA16T", "dumps", "image.bin"}));
    // --boards offers every file, not only .bin images; --dump-dir and --workdir offer directories
    // alone.
    EXPECT_EQ(complete("boardrecovery --boards ", d),
              sorted({"boards.list", "dumps", "image.bin", "notes.txt"}));
    EXPECT_EQ(complete("boardrecovery --dump-dir ", d), sorted({"dumps"}));
    EXPECT_EQ(complete("boardsim --nand-file ", d), sorted({"dumps", "image.bin"}));
    EXPECT_EQ(complete("lanlocator --workdir ", d), sorted({"dumps"}));
}

// Device names come from the working directory the line names, without a login.
TEST_F(Completions, DeviceNamesFromTheWorkingDirectory)
{
    devicetest::TempDir dir;
    // Three devices, one of them with a space in its name, in a config that --workdir points at.
    devicetest::writeFile(dir.file("lanlocator.conf"),
                          "[general]\nuser = admin\nchecksum = 0123\n\n"
                          "[device-0]\nname = Alpha\n\n[device-1]\nname = Beta node\n\n"
                          "[device-2]\nname = Alpine\n");
    const std::string w = "lanlocator --workdir " + dir.path().string();
    // A name containing a space is offered with the space escaped by a backslash.
    EXPECT_EQ(complete(w + " --set-device "), sorted({"Alpha", "Alpine", "Beta\\ node"}));
    EXPECT_EQ(complete(w + " --remove-device Al"), sorted({"Alpha", "Alpine"}));
    EXPECT_EQ(complete(w + " --remove-device Beta\\ n"), sorted({"Beta\\ node"}));
    // --command offers device names followed by a colon; after the colon, the commands that match
    // the prefix are offered.
    EXPECT_EQ(complete(w + " --command Alp"), sorted({"Alpha:", "Alpine:"}));
    EXPECT_EQ(complete(w + " --command Alpha:reboot-n"), sorted({"reboot-normal", "reboot-normal+flag"}));
}

}  // namespace
