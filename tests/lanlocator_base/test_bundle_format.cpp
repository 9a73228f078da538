/*
 * Checks the compiled resource bundles and the tool that builds them. The first test loads the
 * test bundle from QV_BIN_DIR/test_locales and compares each embedded resource, byte for byte,
 * with its source file under QV_SOURCE_DIR. The second puts two bundles into a temporary locales
 * folder and checks that a locale catalog gives one entry per language a bundle serves and picks
 * the user's language. The third runs the bundle compiler on a single input file per case and
 * expects broken input to end with a non-zero status and a log containing "error".
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lanlocator/resources/locale_catalog.h"
#include "lanlocator/resources/resource_context.h"
#include "lanlocator/resources/resource_module.h"

namespace fs = std::filesystem;
using resources::CResourceModule;
using resources::ResourceType;

namespace {

// Bundles are looked up under QV_BIN_DIR, or under the current directory when it is unset.
fs::path binDir()
{
    const char *bin = std::getenv("QV_BIN_DIR");
    return bin ? bin : ".";
}

fs::path sourceDir()
{
    const char *source = std::getenv("QV_SOURCE_DIR");
    return source ? source : ".";
}

// Binary mode, so bytes compare exactly, line ends included; a file that cannot be opened yields
// an empty string.
std::string readFile(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Copies the resource bytes into a string so they compare directly with readFile's text.
std::string bytes(std::span<const unsigned char> data)
{
    return std::string(data.begin(), data.end());
}

}  // namespace

TEST(BundleFormat, EmbedsEveryKindOfResourceByTypeAndId)
{
    auto bundle = CResourceModule::load((binDir() / "test_locales" / "lanlocator-test.so").string());
    ASSERT_TRUE(bundle);
    const fs::path source = sourceDir() / "tests/lanlocator_base/testbundle";
    // Both languages served by the test bundle, in the order the bundle lists them.
    EXPECT_EQ(bundle->languages(), (std::vector<uint16_t>{0x0407, 0x0807}));
    EXPECT_EQ(bytes(bundle->resource(ResourceType::Dialog, 10)), readFile(source / "de/dialog_10.ui"));
    EXPECT_EQ(bytes(bundle->resource(ResourceType::Menu, 104)), readFile(source / "de/menu_104.json"));
    EXPECT_EQ(bytes(bundle->resource(ResourceType::Accelerator, 103)),
              readFile(source / "de/accel_103.json"));
    // The language's own image replaces the shared one; other shared images stay.
    EXPECT_EQ(bytes(bundle->resource(ResourceType::Icon, 102)), readFile(source / "de/images/icon_102.png"));
    EXPECT_EQ(bytes(bundle->resource(ResourceType::Bitmap, 127)), readFile(source / "images/bitmap_127.png"));
    // One number names different resources per type.
    EXPECT_EQ(bundle->string(102).value_or(""), "Quelt QV Ortungsprogramm");
    // Ids are kept per type: 102 exists as a string and an icon, but not as a menu.
    EXPECT_FALSE(bundle->hasResource(ResourceType::Menu, 102));
    // The escapes in the source string are stored decoded: a real tab, a double quote, a backslash
    // and a newline.
    EXPECT_EQ(bundle->string(200).value_or(""), "Tab\tund \"Zitat\" \\ Zeile\nzwei");
    // Every resource is followed by a NUL, so texts can be used as C strings.
    auto dialog = bundle->resource(ResourceType::Dialog, 10);
    EXPECT_EQ(dialog.data()[dialog.size()], '\0');
}

TEST(BundleFormat, OneBundleServingTwoLanguagesGivesTwoEntries)
{
    // A private locales folder holding one copy of the test bundle, named as German, and one of
    // the English bundle.
    const fs::path root = fs::temp_directory_path() / ("locator_two_languages_" + std::to_string(::getpid()));
    fs::create_directories(root / "locales");
    fs::copy_file(binDir() / "test_locales" / "lanlocator-test.so", root / "locales" / "lanlocator-de.so");
    fs::copy_file(binDir() / "locales" / "lanlocator-en.so", root / "locales" / "lanlocator-en.so");
    resources::CLocaleCatalog catalog;
    // The user language is set before discover, which uses it to choose the language and module.
    catalog.setUserLanguage(0x0807);
    ASSERT_TRUE(catalog.discover(root.string()));
    // Three entries from two files: the test bundle appears once per language it serves, and both
    // entries share its path, as the next checks show.
    ASSERT_EQ(catalog.entries().size(), 3u);
    EXPECT_EQ(catalog.entries()[0].language, 0x0407);
    EXPECT_EQ(catalog.entries()[1].language, 0x0807);
    EXPECT_EQ(catalog.entries()[1].path, catalog.entries()[0].path);
    EXPECT_EQ(catalog.entries()[2].language, 0x0409);
    EXPECT_EQ(catalog.language(), 0x0807);
    EXPECT_EQ(catalog.module()->string(102).value_or(""), "Quelt QV Ortungsprogramm");
    // Clears the current module before the next test runs.
    resources::setCurrentModule(nullptr);
    fs::remove_all(root);
}

TEST(BundleCompiler, RefusesBrokenBundleFolders)
{
    const fs::path dir = fs::temp_directory_path() / ("locator_compiler_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string compiler = (binDir() / "lanlocator_bundle_compiler").string();
    // One compiler run: the input file name and text, the language list passed on the command
    // line, and whether the run must succeed.
    struct Case {
        const char *name;
        std::string content;
        const char *languages;
        bool accepted;
    } cases[] = {
        {"strings.txt", "# fine\n102 \"Title\"\n\n  103 \"  padded \\\"quoted\\\" \"\r\n", "0x0409", true},
        {"strings.txt", "102 \"one\"\n102 \"two\"\n", "0x0409", false},  // duplicate id
        {"strings.txt", "102 unquoted\n", "0x0409", false},
        {"strings.txt", "102 \"bad \\q escape\"\n", "0x0409", false},
        {"strings.txt", "102 \"stray \" quote\"\n", "0x0409", false},
        {"strings.txt", "0 \"zero id\"\n", "0x0409", false},
        {"strings.txt", "70000 \"too big\"\n", "0x0409", false},
        {"strings.txt", "102 \"\xD0\"\n", "0x0409", false},  // not UTF-8
        {"strings.txt", "102 \"fine\"\n", "0", false},       // language 0
        {"strings.txt", "102 \"fine\"\n", "0x0409,junk", false},
        {"dialog_x.ui", "<ui/>", "0x0409", false},  // no id in the name
        {"notes.txt", "", "0x0409", false},         // not a bundle file
    };
    // Each case writes its file, runs the compiler with output file, language list and input file
    // as arguments, and sends standard output and error to one log; out.cpp is reused by every
    // case.
    for (const Case &c : cases) {
        const fs::path file = dir / c.name;
        std::ofstream(file, std::ios::binary) << c.content;
        const std::string command = compiler + " " + (dir / "out.cpp").string() + " " + c.languages + " " +
                                    file.string() + " > " + (dir / "log").string() + " 2>&1";
        const int status = std::system(command.c_str());
        // Only success or failure is compared, since std::system returns a raw wait status.
        EXPECT_EQ(status == 0, c.accepted) << c.name << ": " << c.content << "\n" << readFile(dir / "log");
        if (!c.accepted) {
            // A refusal must also be reported; a run that merely exits non-zero without "error" in
            // the log fails here.
            EXPECT_NE(readFile(dir / "log").find("error"), std::string::npos) << c.content;
        }
        // Removing the input keeps each case to a single bundle file in the folder.
        fs::remove(file);
    }
    fs::remove_all(dir);
}
