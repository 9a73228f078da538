/*
 * Loads a shared library by bare name and then by a full path built from QV_BIN_DIR, and checks
 * symbol look-up, unload and failure reporting. A failed load leaves the loader unloaded, with a
 * message that names the library. A later successful load clears that message.
 */
#include "platform/library_loader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// A library the build puts beside the test programs.
constexpr const char *kLibrary = "libzncp_lib.so";

TEST(LibraryLoader, LoadsByNameFromTheProgramsDirectoryOrByPathAndFindsSymbols)
{
    platform::LibraryLoader byName;
    ASSERT_TRUE(byName.load(kLibrary)) << byName.failure();
    EXPECT_TRUE(byName.isLoaded());
    EXPECT_NE(byName.symbol("ZNCP_Initialize"), nullptr);
    // An unknown symbol gives null; it does not fail the loader.
    EXPECT_EQ(byName.symbol("ZNCP_NoSuchEntry"), nullptr);
    byName.unload();
    EXPECT_FALSE(byName.isLoaded());
    // After unload, even a symbol found earlier gives null.
    EXPECT_EQ(byName.symbol("ZNCP_Initialize"), nullptr);

    const char *bin = std::getenv("QV_BIN_DIR");
    // The environment running the tests must set QV_BIN_DIR, or the by-path half cannot run.
    ASSERT_TRUE(bin);
    platform::LibraryLoader byPath;
    EXPECT_TRUE(byPath.load(std::string(bin) + "/" + kLibrary)) << byPath.failure();
    EXPECT_NE(byPath.symbol("ZNCP_CloseSession"), nullptr);
}

TEST(LibraryLoader, AMissingLibrarySaysWhy)
{
    platform::LibraryLoader loader;
    EXPECT_FALSE(loader.load("libqv_no_such_library.so"));
    EXPECT_FALSE(loader.isLoaded());
    EXPECT_NE(loader.failure().find("libqv_no_such_library.so"), std::string::npos) << loader.failure();
    EXPECT_EQ(loader.symbol("anything"), nullptr);
    // A later good load clears the failure.
    EXPECT_TRUE(loader.load(kLibrary));
    EXPECT_TRUE(loader.failure().empty());
}

}  // namespace
