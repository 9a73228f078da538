/*
 * Makes a test fixture that loads the built English bundle from QV_BIN_DIR/locales, or from the
 * current directory when that variable is unset, and installs it as the current resource module
 * before each test. It also creates a fresh scratch directory, dir_, for the test. TearDown clears
 * the current module and deletes that directory.
 */
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "lanlocator/resources/resource_context.h"

// The built English bundle as the current module, and a scratch directory of the test's own.
class EnglishBundleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char *bin = std::getenv("QV_BIN_DIR");
        auto module = resources::CResourceModule::load(
            (std::filesystem::path(bin ? bin : ".") / "locales" / "lanlocator-en.so").string());
        ASSERT_TRUE(module) << "the English bundle is not built";
        resources::setCurrentModule(module);
        // The process id and the test name keep the path apart between tests and between processes
        // running at once; remove_all first clears leftovers from an earlier run.
        dir_ = std::filesystem::temp_directory_path() /
               ("locator_logs_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override
    {
        resources::setCurrentModule(nullptr);
        std::filesystem::remove_all(dir_);
    }

    std::filesystem::path dir_;
};
