// A second process for the registry tests. It inherits QVT_ROOT from the test.
//
//   registry_test_helper write <subkey> <prefix> <count>
//       sets HKCU\<subkey>\<prefix><i> = dword i for i in [0, count), one call each
//   registry_test_helper export <HKCU|HKLM|HKCR> <subkey> <file>
//       exports the key as REGEDIT4 text to <file>
//
// Exit code 0 on success; otherwise the failing call's Win32 error is printed.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "win/registry.h"

namespace {

int Fail(const char* what, LONG status) {
    std::fprintf(stderr, "registry_test_helper: %s failed with %ld\n", what,
                 static_cast<long>(status));
    return 1;
}

int Write(const char* subkey, const std::string& prefix, int count) {
    HKEY key = nullptr;
    LONG status = RegCreateKeyEx(HKEY_CURRENT_USER, subkey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                 KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) {
        return Fail("RegCreateKeyEx", status);
    }
    for (int i = 0; i < count; ++i) {
        const std::string name = prefix + std::to_string(i);
        const DWORD data = static_cast<DWORD>(i);
        status = RegSetValueEx(key, name.c_str(), 0, REG_DWORD,
                               reinterpret_cast<const BYTE*>(&data), sizeof data);
        if (status != ERROR_SUCCESS) {
            return Fail("RegSetValueEx", status);
        }
    }
    RegCloseKey(key);
    return 0;
}

int Export(const std::string& root, const char* subkey, const char* file) {
    HKEY rootKey = root == "HKCU"   ? HKEY_CURRENT_USER
                   : root == "HKLM" ? HKEY_LOCAL_MACHINE
                                    : HKEY_CLASSES_ROOT;
    const LONG status = qvt::win::RegExportFile(rootKey, subkey, file);
    return status == ERROR_SUCCESS ? 0 : Fail("RegExportFile", status);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "write" && argc == 5) {
        return Write(argv[2], argv[3], std::atoi(argv[4]));
    }
    if (mode == "export" && argc == 5) {
        return Export(argv[2], argv[3], argv[4]);
    }
    std::fprintf(stderr, "usage: registry_test_helper write|export ...\n");
    return 2;
}
