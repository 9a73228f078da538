/*
 * Tests for language bundles: finding them in a program's locales directory, choosing one by user
 * or requested language, falling back when no bundle serves a language, and looking up and
 * formatting strings from the current module. BundleDirectory gives each test its own temporary
 * program directory holding copies of the built bundles. Those bundles are taken from QV_BIN_DIR,
 * or the current directory when it is unset. The parameterised BundleTexts tests read every id
 * from string_ids.h under QV_SOURCE_DIR. They check that each built bundle has a text for each id,
 * with the same printf conversions as the English text.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "lanlocator/resources/locale_catalog.h"
#include "lanlocator/resources/resource_context.h"
#include "lanlocator/resources/string_ids.h"
#include "lanlocator/resources/ui_language.h"

namespace fs = std::filesystem;
using namespace resources;

namespace {

// Language ids compared with catalog.language(), entry languages and languageFromLocaleName
// results.
constexpr uint16_t kEnglish = 0x0409;
constexpr uint16_t kRussian = 0x0419;
constexpr uint16_t kGerman = 0x0407;

// Gives locales/lanlocator-<lang>.so under QV_BIN_DIR, or under "." when the variable is unset.
fs::path builtBundle(const std::string &lang)
{
    const char *bin = std::getenv("QV_BIN_DIR");
    return fs::path(bin ? bin : ".") / "locales" / ("lanlocator-" + lang + ".so");
}

// A program directory of its own with a chosen set of bundles.
class BundleDirectory : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id and the test name keep parallel runs and separate tests out of each
        // other's directories. remove_all then clears anything left by an earlier run.
        root_ = fs::temp_directory_path() / ("locator_bundles_" + std::to_string(::getpid()) + "_" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_ / "locales");
    }
    void TearDown() override
    {
        // Clears the current module so that a bundle chosen by one test does not carry into the
        // next, then removes the copied files.
        setCurrentModule(nullptr);
        fs::remove_all(root_);
    }
    void add(const std::string &lang, const std::string &asName)
    {
        // copy_file with default options fails on an existing target, so each asName can be added
        // only once per test.
        fs::copy_file(builtBundle(lang), root_ / "locales" / asName);
    }
    std::string root() const { return root_.string(); }

    fs::path root_;
};

}  // namespace

// Entries come back in file-name order: English before Russian, although Russian was copied first.
// The broken file and the file outside the name pattern are skipped.
TEST_F(BundleDirectory, DiscoversEachLanguageOnceInFileNameOrder)
{
    add("ru", "lanlocator-ru.so");
    add("en", "lanlocator-en.so");
    add("en", "lanlocator-en2.so");  // serves English again: ignored
    std::ofstream(root_ / "locales" / "lanlocator-broken.so") << "not a library";
    std::ofstream(root_ / "locales" / "other-de.so") << "not matching the pattern";
    CLocaleCatalog catalog;
    catalog.setUserLanguage(kRussian);
    ASSERT_TRUE(catalog.discover(root()));
    ASSERT_EQ(catalog.entries().size(), 2u);
    // "lanlocator-en.so" sorts before "lanlocator-en2.so", so it is the English entry that is
    // kept.
    EXPECT_EQ(catalog.entries()[0].language, kEnglish);
    EXPECT_EQ(fs::path(catalog.entries()[0].path).filename(), "lanlocator-en.so");
    EXPECT_EQ(catalog.entries()[1].language, kRussian);
}

TEST_F(BundleDirectory, SelectionFallsBackToTheUserLanguageThenTheFirstBundle)
{
    add("en", "lanlocator-en.so");
    add("ru", "lanlocator-ru.so");
    struct Case {
        uint16_t user, requested, expectedLanguage;
        const char *expectedTitle;
    } cases[] = {
        {kRussian, 0, kRussian, "Локатор Quelt QV"},         // default: the user's language
        {kGerman, 0, kGerman, "Quelt QV Locator"},           // nobody serves it: first bundle
        {kEnglish, kRussian, kRussian, "Локатор Quelt QV"},  // asked for and served
        {kRussian, kGerman, kRussian, "Локатор Quelt QV"},   // not served: the user's language
        {kGerman, 0x0C0A, kGerman, "Quelt QV Locator"},      // neither: first, user's language kept
    };
    // Each case uses a fresh catalog, and select is called only when a language was requested
    // (non-zero).
    for (const Case &c : cases) {
        CLocaleCatalog catalog;
        catalog.setUserLanguage(c.user);
        ASSERT_TRUE(catalog.discover(root()));
        if (c.requested) {
            ASSERT_TRUE(catalog.select(c.requested));
        }
        EXPECT_EQ(catalog.language(), c.expectedLanguage)
            << "user " << c.user << " requested " << c.requested;
        // The window title shows which bundle became current. With a German user and no German
        // bundle, language() still reports German while the texts come from the first bundle,
        // English.
        EXPECT_EQ(loadString(ids::kMainWindowTitle).value_or(""), c.expectedTitle);
        EXPECT_EQ(currentModule(), catalog.module());
    }
}

TEST_F(BundleDirectory, NoUsableBundleFailsAndKeepsThePreviousModule)
{
    CLocaleCatalog empty;
    // An empty locales directory and a missing directory both make discover fail.
    EXPECT_FALSE(empty.discover(root()));
    EXPECT_FALSE(empty.discover((root_ / "missing").string()));

    add("en", "lanlocator-en.so");
    add("ru", "lanlocator-ru.so");
    CLocaleCatalog catalog;
    catalog.setUserLanguage(kEnglish);
    ASSERT_TRUE(catalog.discover(root()));
    auto loaded = catalog.module();
    // The Russian bundle is damaged after discovery: choosing it fails and English stays.
    fs::remove(root_ / "locales" / "lanlocator-ru.so");
    std::ofstream(root_ / "locales" / "lanlocator-ru.so") << "damaged";
    // Selecting the damaged file fails, and the English module stays both the catalog's module and
    // the current one, so strings still resolve to "Unnamed".
    EXPECT_FALSE(catalog.select(kRussian));
    EXPECT_EQ(catalog.module(), loaded);
    EXPECT_EQ(loadString(ids::kDefaultDeviceName).value_or(""), "Unnamed");
}

TEST_F(BundleDirectory, ModuleInUseOutlivesALanguageChange)
{
    add("en", "lanlocator-en.so");
    add("ru", "lanlocator-ru.so");
    CLocaleCatalog catalog;
    catalog.setUserLanguage(kEnglish);
    ASSERT_TRUE(catalog.discover(root()));
    // The held module still answers in English after the switch to Russian, while loadString
    // already returns the Russian text.
    auto held = currentModule();
    ASSERT_TRUE(catalog.select(kRussian));
    ASSERT_TRUE(held);
    EXPECT_EQ(held->string(ids::kStateOnline).value_or(""), "Online");
    EXPECT_EQ(loadString(ids::kStateOnline).value_or(""), "В сети");
    EXPECT_EQ(held->languages(), std::vector<uint16_t>{kEnglish});
}

// A region variant maps to its own id (en_GB gives 0x0809). An unknown region falls back to the
// base language (en_IE gives English). In a colon list only the first name counts, the C locale
// gives English, and an unknown name gives 0.
TEST(UiLanguage, MapsLocaleNames)
{
    EXPECT_EQ(languageFromLocaleName("ru_RU.UTF-8"), kRussian);
    EXPECT_EQ(languageFromLocaleName("en_GB.UTF-8"), 0x0809);
    EXPECT_EQ(languageFromLocaleName("en_IE"), kEnglish);
    EXPECT_EQ(languageFromLocaleName("de:en"), kGerman);
    EXPECT_EQ(languageFromLocaleName("C.UTF-8"), kEnglish);
    EXPECT_EQ(languageFromLocaleName("xx_YY"), 0);
}

// Every id the program uses, in both bundles, with the rules the program relies on.
class BundleTexts : public ::testing::TestWithParam<const char *> {};

namespace {

// Reads the header once into a static list. A line counts only if it starts with an id definition
// and a digit follows " = ", which skips tables of ids. stoul then reads the leading digits.
const std::vector<uint32_t> &allIds()
{
    static const std::vector<uint32_t> list = [] {
        std::vector<uint32_t> found;
        const char *source = std::getenv("QV_SOURCE_DIR");
        std::ifstream header(fs::path(source ? source : ".") / "lanlocator/resources/string_ids.h");
        const std::string definition = "inline constexpr uint32_t k";
        for (std::string line; std::getline(header, line);) {
            const size_t equals = line.find(" = ");
            // Ids only: a table of ids ("kVersionLabels[4] = {...}") is no id of its own.
            if (line.starts_with(definition) && equals != std::string::npos &&
                std::isdigit(static_cast<unsigned char>(line[equals + 3])))
                found.push_back(std::stoul(line.substr(equals + 3)));
        }
        return found;
    }();
    return list;
}

// Ids of event-log texts, whose first character must be a type code letter.
const std::set<uint32_t> kEventLogIds = {133, 134, 135, 136, 139, 143, 218,
                                         220, 229, 234, 235, 237, 238, 239};

// The conversions of a printf format, in order ("%s%u").
std::string conversions(std::string_view text)
{
    // Walks from '%' to the first character that is not a flag, width, precision or h/l length,
    // and keeps that span. "%%" is skipped and a '%' with nothing after it gives "%?". For
    // example, "%-5s 100%% %u" gives "%-5s%u".
    std::string list;
    for (size_t i = text.find('%'); i != std::string_view::npos; i = text.find('%', i)) {
        const size_t letter = text.find_first_not_of("-+ #0123456789.hl", i + 1);
        if (letter == std::string_view::npos)
            return list + "%?";
        if (text[letter] != '%')
            list += text.substr(i, letter + 1 - i);
        i = letter + 1;
    }
    return list;
}

}  // namespace

TEST_P(BundleTexts, HoldEveryIdWithTheArgumentsOfEnglish)
{
    auto bundle = CResourceModule::load(builtBundle(GetParam()).string());
    auto english = CResourceModule::load(builtBundle("en").string());
    ASSERT_TRUE(bundle && english);
    // Every id of the header was read: the 95 of the first bundles and those added since.
    ASSERT_GE(allIds().size(), 95u);
    for (uint32_t id : allIds()) {
        auto text = bundle->string(id);
        ASSERT_TRUE(text && !text->empty()) << "string " << id;
        // Matching conversions mean the arguments the program passes for the English text also fit
        // this bundle's text.
        EXPECT_EQ(conversions(*text), conversions(*english->string(id))) << "string " << id;
        if (kEventLogIds.count(id)) {
            EXPECT_NE(std::string_view("DEIMW").find((*text)[0]), std::string_view::npos)
                << "string " << id << " must start with its type code: " << *text;
        }
    }
    // The connective must hold no '%', the default device name must fit in 63 bytes, id 1 must
    // have no string, and String resource 101 must be empty.
    EXPECT_EQ(bundle->string(ids::kErrorConnective)->find('%'), std::string_view::npos);
    EXPECT_LE(bundle->string(ids::kDefaultDeviceName)->size(), 63u);
    EXPECT_FALSE(bundle->string(1));
    EXPECT_TRUE(bundle->resource(ResourceType::String, 101).empty());
}

// Runs every BundleTexts check once for the English bundle and once for the Russian one.
INSTANTIATE_TEST_SUITE_P(Languages, BundleTexts, ::testing::Values("en", "ru"));

TEST(StringLookup, FormatsTheCurrentBundlesTextWithArguments)
{
    // With no current module, loadString finds nothing and formatString returns an empty string.
    setCurrentModule(nullptr);
    EXPECT_FALSE(loadString(ids::kLogStateChanged));
    EXPECT_EQ(formatString(ids::kLogStateChanged, "Online"), "");

    setCurrentModule(CResourceModule::load(builtBundle("en").string()));
    EXPECT_EQ(formatString(ids::kLogCommandAccepted, "Shutdown", 30u),
              "IThe device accepted the command Shutdown and should be back within 30 s.");
    EXPECT_EQ(formatString(ids::kAskDeleteDevice, "Node", "Node"),
              "Delete the device 'Node'?\nThe settings and the access key of 'Node' will be removed from the "
              "list.");
    EXPECT_EQ(formatString(ids::stateName(4)), "Online");
    // State 4 has its own name, while 7 gives the "Unknown state" text.
    EXPECT_EQ(formatString(ids::stateName(7)), "Unknown state");
    EXPECT_EQ(formatString(ids::modeName(3)), "Update");

    setCurrentModule(CResourceModule::load(builtBundle("ru").string()));
    EXPECT_EQ(formatString(ids::kLogCommandFailed, "Shutdown", -13),
              "EКоманда Shutdown не выполнена, результат -13.");
    EXPECT_EQ(formatString(ids::kStatusSecondsLeft, 0u), " (осталось 0 с)");
    // Clears the module so that later tests start without a bundle.
    setCurrentModule(nullptr);
}
