// Registry keys, in-process servers and class registrations in tests.
#pragma once

#include <functional>
#include <optional>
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

// The registry that a fixture's set-up writes into a fresh system root, made once per
// program: the first Apply runs the set-up and keeps the machine's and the user's keys as
// REGEDIT4 text; later ones import that text into their own fresh root instead (registering
// a server through qvt-regsvr costs a process each time). Only for set-ups that write the
// registry and nothing else, always the same into an empty root.
class RegistryTemplate {
public:
    void Apply(const std::function<void()>& setUp);

private:
    std::optional<std::string> machine_;
    std::optional<std::string> user_;
};

// HKLM\Software\Classes as REGEDIT4 text; empty while there is none.
std::string ExportClasses();

// A key's values, one "name=kind:data" line each, sorted by name: "dword:" and the number for
// REG_DWORD, "sz:" and the text for a text stored with its terminating zero, "text:" and the
// text for one stored without; "<no key>" when the key cannot be opened.
std::string ValuesText(HKEY root, const std::string& key);

// The text of a value under HKEY_CLASSES_ROOT ("" names the default value), "<no key>" or
// "<no value>" when there is none.
std::string ClassesText(const std::string& key, const char* value = "");

}  // namespace qvt::test
