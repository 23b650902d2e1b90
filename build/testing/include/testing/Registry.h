// Registry keys, in-process servers and class registrations in tests.
#pragma once

#include <string>

#include "win/registry.h"

namespace qvt::test {

// A registry key opened (or created) for the object's life and closed afterwards. Check
// Error() (ERROR_SUCCESS when the key is open) before using it.
class ScopedKey {
public:
    enum class Mode { Open, Create };
    ScopedKey(HKEY parent, const std::string& subKey, Mode mode = Mode::Open,
              REGSAM access = KEY_ALL_ACCESS);
    ~ScopedKey();
    ScopedKey(const ScopedKey&) = delete;
    ScopedKey& operator=(const ScopedKey&) = delete;

    HKEY Get() const { return key_; }
    operator HKEY() const { return key_; }
    LONG Error() const { return error_; }

private:
    HKEY key_ = nullptr;
    LONG error_ = ERROR_SUCCESS;
};

// Loads the server, calls one of its exports taking no argument ("DllRegisterServer",
// "DllUnregisterServer") and unloads it. A server that does not load gives its error as an
// HRESULT; a missing export, E_FAIL.
HRESULT CallServerExport(const std::string& server, const char* name);
// Registers the server into the current system root (its registry script and classes).
inline HRESULT RegisterServer(const std::string& server) {
    return CallServerExport(server, "DllRegisterServer");
}

// HKLM\Software\Classes as REGEDIT4 text; empty while there is none.
std::string ExportClasses();

// The text of a value under HKEY_CLASSES_ROOT ("" names the default value), "<no key>" or
// "<no value>" when there is none.
std::string ClassesText(const std::string& key, const char* value = "");

}  // namespace qvt::test
