// Test helpers for components and their hosts: a fresh system root per test, running a
// server's registration exports, and the class registrations as REGEDIT4 text.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "com/runtime.h"
#include "win/module.h"
#include "win/registry.h"

namespace qvt::com::testing {

// A temporary folder named after the running test that is the system root (QVT_ROOT and
// QVT_MACHINE_ROOT) while the object lives; with `withCom`, the class keys every system
// has exist and the thread's apartment is initialised.
class TemporarySystemRoot {
public:
    explicit TemporarySystemRoot(const std::string& prefix, bool withCom = true)
        : withCom_(withCom) {
        path_ = std::filesystem::temp_directory_path() /
                (prefix + "_" + std::to_string(::getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
        setenv("QVT_ROOT", path_.c_str(), 1);
        setenv("QVT_MACHINE_ROOT", path_.c_str(), 1);
        if (withCom_) {
            EXPECT_EQ(CoInitialize(nullptr), S_OK);
            for (const char* key : {"CLSID", "Interface", "TypeLib"}) {
                HKEY created = nullptr;
                EXPECT_EQ(RegCreateKey(HKEY_CLASSES_ROOT, key, &created), ERROR_SUCCESS);
                RegCloseKey(created);
            }
        }
    }
    ~TemporarySystemRoot() {
        if (withCom_) {
            CoFreeUnusedLibraries();
            CoUninitialize();
        }
        std::filesystem::remove_all(path_);
    }
    TemporarySystemRoot(const TemporarySystemRoot&) = delete;
    TemporarySystemRoot& operator=(const TemporarySystemRoot&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    bool withCom_;
};

// Loads a server and runs one of its exports (DllRegisterServer, DllUnregisterServer).
inline HRESULT RunServerExport(const char* server, const char* name) {
    HMODULE module = LoadLibrary(server);
    if (module == nullptr) {
        return HRESULT_FROM_WIN32(GetLastError());
    }
    using Export = HRESULT (*)();
    auto function = reinterpret_cast<Export>(GetProcAddress(module, name));
    const HRESULT hr = function != nullptr ? function() : E_FAIL;
    FreeLibrary(module);
    return hr;
}

// HKLM\Software\Classes as REGEDIT4 text; empty while there is none.
inline std::string ExportClasses() {
    std::string text;
    const LONG error = qvt::win::RegExportText(HKEY_LOCAL_MACHINE, "Software\\Classes", text);
    EXPECT_TRUE(error == ERROR_SUCCESS || error == ERROR_FILE_NOT_FOUND) << error;
    return error == ERROR_SUCCESS ? text : std::string();
}

// The text of a value under HKEY_CLASSES_ROOT ("" names the default value), "<no key>" or
// "<no value>" when there is none.
inline std::string ClassesText(const std::string& key, const char* value = "") {
    HKEY opened = nullptr;
    if (RegOpenKeyEx(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) {
        return "<no key>";
    }
    char data[1024] = {};
    DWORD size = sizeof data - 1;
    const LONG error =
        RegQueryValueEx(opened, value, nullptr, nullptr, reinterpret_cast<BYTE*>(data), &size);
    RegCloseKey(opened);
    return error == ERROR_SUCCESS ? std::string(data) : "<no value>";
}

}  // namespace qvt::com::testing
