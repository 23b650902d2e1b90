// LoadLibrary, GetProcAddress, FreeLibrary and GetModuleFileName over real modules.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>
#include <string>

#include "testing/Files.h"
#include "win/module.h"
#include "win/paths.h"

namespace {

// Each test's module entry points log their calls to a file of their own.
class ModuleTest : public ::testing::Test {
protected:
    std::string Calls() const { return qvt::test::ReadText(log_); }

    qvt::test::TempDir folder_;
    const std::filesystem::path log_ = folder_.Path() / "module_log";
    qvt::test::ScopedEnv logEnv_{"QVT_TEST_MODULE_LOG", log_.string()};
};

TEST_F(ModuleTest, LoadsAttachesFindsExportsAndDetaches) {
    HMODULE module = LoadLibrary(TEST_MODULE_OK);
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(Calls(), "attach\n");

    auto answer = reinterpret_cast<int (*)()>(GetProcAddress(module, "TestModuleAnswer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    EXPECT_EQ(GetProcAddress(module, "NoSuchExport"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);

    char name[MAX_PATH];
    const DWORD length = GetModuleFileName(module, name, sizeof name);
    EXPECT_EQ(std::string(name, length),
              std::filesystem::canonical(TEST_MODULE_OK).string());
    EXPECT_EQ(GetModuleHandle(TEST_MODULE_OK), module);

    // A second load counts; attach runs once and detach only at the last release.
    HMODULE again = LoadLibrary(TEST_MODULE_OK);
    EXPECT_EQ(again, module);
    EXPECT_TRUE(FreeLibrary(again));
    EXPECT_EQ(Calls(), "attach\n");
    EXPECT_TRUE(FreeLibrary(module));
    EXPECT_EQ(Calls(), "attach\ndetach\n");
    EXPECT_EQ(GetModuleHandle(TEST_MODULE_OK), nullptr);
    EXPECT_FALSE(FreeLibrary(module));
}

TEST_F(ModuleTest, ModuleWhoseAttachRefusesIsNotLoaded) {
    SetLastError(0);
    EXPECT_EQ(LoadLibrary(TEST_MODULE_REFUSES), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_DLL_INIT_FAILED);
    EXPECT_EQ(GetModuleHandle(TEST_MODULE_REFUSES), nullptr);
    // Refused again on a second try, and never detached since it never attached.
    EXPECT_EQ(LoadLibrary(TEST_MODULE_REFUSES), nullptr);
    EXPECT_EQ(Calls(), "attach\nattach\n");
}

TEST_F(ModuleTest, MissingModuleFails) {
    EXPECT_EQ(LoadLibrary("/nonexistent/library.so"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    EXPECT_EQ(LoadLibrary(nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(ModuleFileName, ShortBufferIsTruncatedAndTerminated) {
    char full[MAX_PATH];
    const DWORD length = GetModuleFileName(nullptr, full, sizeof full);
    ASSERT_GT(length, 4u);
    EXPECT_EQ(std::string(full), std::filesystem::read_symlink("/proc/self/exe").string());
    char small[4];
    EXPECT_EQ(GetModuleFileName(nullptr, small, sizeof small), 4u);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(std::string(small), std::string(full, 3));
}

}  // namespace
