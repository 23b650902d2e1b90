// LoadLibrary, GetProcAddress, FreeLibrary and GetModuleFileName over real modules.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <elf.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <sstream>
#include <string>

#include "testing/Files.h"
#include "win/module.h"
#include "win/paths.h"

extern "C" int TestOrdinalFirst();

namespace {

namespace fs = std::filesystem;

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
    EXPECT_EQ(std::string(name, length), std::filesystem::canonical(TEST_MODULE_OK).string());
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

// A copy of a real module with some header bytes changed.
fs::path PatchedCopy(const fs::path& folder, const char* name, size_t offset,
                     std::initializer_list<unsigned char> bytes) {
    std::ifstream in(TEST_MODULE_OK, std::ios::binary);
    std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t at = offset;
    for (unsigned char b : bytes) {
        image[at++] = static_cast<char>(b);
    }
    const fs::path path = folder / name;
    std::ofstream(path, std::ios::binary) << image;
    return path;
}

TEST_F(ModuleTest, LoadFailuresAreDistinct) {
    const fs::path folder =
        fs::temp_directory_path() / ("qvt_module_files_" + std::to_string(::getpid()));
    fs::create_directories(folder / "folder.so");
    std::ofstream(folder / "text.so") << "not a library\n";
    std::ofstream(folder / "empty.so");
    // ELF header: class at byte 4, machine at bytes 18-19.
    const fs::path otherClass = PatchedCopy(folder, "class32.so", 4, {ELFCLASS32});
    const fs::path otherMachine = PatchedCopy(folder, "machine.so", 18, {0xFE, 0x00});
    const fs::path notShared = PatchedCopy(folder, "relocatable.so", 16, {ET_REL, 0x00});

    struct Case {
        std::string name;
        DWORD error;
    };
    const Case cases[] = {
        {"/nonexistent/library.so", ERROR_MOD_NOT_FOUND},
        {(folder / "missing.so").string(), ERROR_MOD_NOT_FOUND},
        {"libqvt_no_such_library.so", ERROR_MOD_NOT_FOUND},
        {(folder / "text.so").string(), ERROR_BAD_EXE_FORMAT},
        {(folder / "empty.so").string(), ERROR_BAD_EXE_FORMAT},
        {(folder / "folder.so").string(), ERROR_BAD_EXE_FORMAT},
        {otherClass.string(), ERROR_BAD_EXE_FORMAT},
        {otherMachine.string(), ERROR_BAD_EXE_FORMAT},
        {notShared.string(), ERROR_BAD_EXE_FORMAT},
        {TEST_MODULE_UNRESOLVED, ERROR_PROC_NOT_FOUND},
        {"\\\\server\\share\\x.dll", ERROR_BAD_NETPATH},
        {"\\\\.\\x.dll", ERROR_INVALID_NAME},
    };
    for (const Case& c : cases) {
        SetLastError(0);
        EXPECT_EQ(LoadLibrary(c.name.c_str()), nullptr) << c.name;
        EXPECT_EQ(GetLastError(), c.error) << c.name;
    }
    EXPECT_EQ(LoadLibrary(nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    fs::remove_all(folder);
}

// Runs in a scratch current folder that holds decoys: the refusing module under the name
// of the accepting one, at the top and in "sub".
class RelativeNameTest : public ModuleTest {
protected:
    void SetUp() override {
        ModuleTest::SetUp();
        scratch_ = fs::temp_directory_path() / ("qvt_module_cwd_" + std::to_string(::getpid()));
        fs::create_directories(scratch_ / "sub");
        for (const fs::path& at : {scratch_, scratch_ / "sub"}) {
            fs::copy_file(TEST_MODULE_REFUSES, at / name_, fs::copy_options::overwrite_existing);
        }
        old_ = fs::current_path();
        fs::current_path(scratch_);
    }
    void TearDown() override {
        fs::current_path(old_);
        fs::remove_all(scratch_);
        ModuleTest::TearDown();
    }
    const std::string name_ = fs::path(TEST_MODULE_OK).filename().string();
    fs::path scratch_;
    fs::path old_;
};

TEST_F(RelativeNameTest, FolderPartIsTakenFromTheCallersModuleFolder) {
    // The test program and the test modules are built into one folder.
    ASSERT_EQ(fs::canonical("/proc/self/exe").parent_path(),
              fs::canonical(TEST_MODULE_OK).parent_path());
    for (const std::string& name : {".\\" + name_, "./" + name_, "..\\..\\" + name_}) {
        SCOPED_TRACE(name);
        HMODULE module = LoadLibrary(name.c_str());
        ASSERT_NE(module, nullptr);
        char path[MAX_PATH];
        const DWORD length = GetModuleFileName(module, path, sizeof path);
        EXPECT_EQ(std::string(path, length), fs::canonical(TEST_MODULE_OK).string());
        EXPECT_TRUE(FreeLibrary(module));
    }
    // Only the real module was ever attached.
    EXPECT_EQ(Calls(), "attach\ndetach\nattach\ndetach\nattach\ndetach\n");

    // "sub" exists only in the current folder: nothing is loaded from there.
    SetLastError(0);
    EXPECT_EQ(LoadLibrary(("sub\\" + name_).c_str()), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    EXPECT_EQ(Calls(), "attach\ndetach\nattach\ndetach\nattach\ndetach\n");
}

// The libraries a module needs stay once kept: the module goes with its FreeLibrary, its
// dependency stays for the next load.
TEST(ModuleDependencies, KeptDependenciesOutliveTheModule) {
    const auto loaded = [](const char* name) {
        void* handle = dlopen(name, RTLD_LAZY | RTLD_NOLOAD);
        if (handle != nullptr) dlclose(handle);
        return handle != nullptr;
    };
    ASSERT_FALSE(loaded(TEST_DEPENDENCY_NAME));
    HMODULE module = LoadLibrary(TEST_MODULE_NEEDING);
    ASSERT_NE(module, nullptr);
    EXPECT_TRUE(loaded(TEST_DEPENDENCY_NAME));
    EXPECT_TRUE(qvt::win::KeepDependenciesLoaded(module));
    auto call = reinterpret_cast<int (*)()>(GetProcAddress(module, "TestModuleCallsItsDependency"));
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(call(), 7);
    EXPECT_TRUE(FreeLibrary(module));
    EXPECT_FALSE(loaded(TEST_MODULE_NEEDING));
    EXPECT_TRUE(loaded(TEST_DEPENDENCY_NAME));
    EXPECT_FALSE(qvt::win::KeepDependenciesLoaded(module));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(ModuleOrdinals, ExportsAreFoundByTheirNumber) {
    ASSERT_EQ(TestOrdinalFirst(), 1);  // the program depends on the library
    HMODULE module = LoadLibrary(TEST_ORDINALS);
    ASSERT_NE(module, nullptr);
    struct Case {
        WORD ordinal;
        int answer;  // 0: not found
    };
    const Case cases[] = {{1, 1}, {7, 2}, {2, 0}, {5, 0}, {0xFFFF, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ordinal);
        SetLastError(0);
        auto function =
            reinterpret_cast<int (*)()>(GetProcAddress(module, MAKEINTRESOURCEA(c.ordinal)));
        if (c.answer == 0) {
            EXPECT_EQ(function, nullptr);
            EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
        } else {
            ASSERT_NE(function, nullptr);
            EXPECT_EQ(function(), c.answer);
            EXPECT_EQ(
                reinterpret_cast<FARPROC>(function),
                GetProcAddress(module, c.ordinal == 1 ? "TestOrdinalFirst" : "TestOrdinalSecond"));
        }
    }
    // A module without a table of its own does not borrow its dependency's.
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(GetModuleHandle(nullptr), MAKEINTRESOURCEA(1)), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
    FreeLibrary(module);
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

// A host standing in for a Windows program: the process's module name is that program's, in
// the host's folder; other modules keep their names, and an empty name restores the host's.
TEST(ModuleFileName, AHostAnswersTheProgramItStandsIn) {
    const std::filesystem::path own = std::filesystem::read_symlink("/proc/self/exe");
    char name[MAX_PATH];
    for (const char* refused : {"bin/EXCEL.EXE", "..\\EXCEL.EXE", ".."}) {
        EXPECT_FALSE(qvt::win::SetProcessImageName(refused)) << refused;
    }
    ASSERT_TRUE(qvt::win::SetProcessImageName("EXCEL.EXE"));
    ASSERT_GT(GetModuleFileName(nullptr, name, sizeof name), 0u);
    EXPECT_EQ(std::string(name), (own.parent_path() / "EXCEL.EXE").string());
    ASSERT_TRUE(qvt::win::SetProcessImageName(""));
    ASSERT_GT(GetModuleFileName(nullptr, name, sizeof name), 0u);
    EXPECT_EQ(std::string(name), own.string());
}

}  // namespace
