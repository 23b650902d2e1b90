/*
 * Helpers for tests that work on the registry: they open keys for a scope, restore a prepared
 * state, call exports of server libraries and turn keys into text for comparison. RegistryTemplate
 * runs a costly setup once and replays its exported text afterwards. The text functions report a
 * missing key or value as text or as an empty string, so a test can compare the result directly.
 */
#include "testing/Registry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "win/registry.h"
#include "win/windows.h"

namespace qvt::test {

ScopedKey::ScopedKey(HKEY parent, const std::string& subKey, Mode mode, REGSAM access) {
    error_ = mode == Mode::Create
                 ? RegCreateKeyEx(parent, subKey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                  access, nullptr, &key_, nullptr)
                 : RegOpenKeyEx(parent, subKey.c_str(), 0, access, &key_);
    // A null key_ marks failure, so the destructor closes only a key that was opened; the reason
    // stays in error_.
    if (error_ != ERROR_SUCCESS) key_ = nullptr;
}

ScopedKey::~ScopedKey() {
    if (key_ != nullptr) RegCloseKey(key_);
}

void RegistryTemplate::Apply(const std::function<void()>& setUp) {
    if (machine_.has_value()) {
        // The two texts are set together at the end of the first successful run, so checking
        // machine_ vouches for user_ too.
        for (const std::string* text : {&*machine_, &*user_}) {
            unsigned line = 0;
            ASSERT_EQ(qvt::win::RegImportText(*text, &line), ERROR_SUCCESS) << "line " << line;
        }
        return;
    }
    setUp();
    // A state from a failed setup is not kept; the next call runs setUp again. A failure recorded
    // earlier in the same test counts as well.
    if (::testing::Test::HasFailure()) return;
    // Exported into locals first, because a failing ASSERT returns and must not leave only one of
    // the two texts stored.
    std::string machine, user;
    ASSERT_EQ(qvt::win::RegExportText(HKEY_LOCAL_MACHINE, "", machine), ERROR_SUCCESS);
    ASSERT_EQ(qvt::win::RegExportText(HKEY_CURRENT_USER, "", user), ERROR_SUCCESS);
    machine_ = std::move(machine);
    user_ = std::move(user);
}

HRESULT CallServerExport(const std::string& server, const char* name) {
    HMODULE module = LoadLibrary(server.c_str());
    if (module == nullptr) return HRESULT_FROM_WIN32(GetLastError());
    auto function = reinterpret_cast<HRESULT (*)()>(GetProcAddress(module, name));
    // A missing export gives E_FAIL. The library is freed only after the call has returned.
    const HRESULT hr = function != nullptr ? function() : E_FAIL;
    FreeLibrary(module);
    return hr;
}

std::string ExportClasses() {
    std::string text;
    const LONG error = qvt::win::RegExportText(HKEY_LOCAL_MACHINE, "Software\\Classes", text);
    EXPECT_TRUE(error == ERROR_SUCCESS || error == ERROR_FILE_NOT_FOUND) << error;
    return error == ERROR_SUCCESS ? text : std::string();
}

std::string ClassesText(const std::string& key, const char* value) {
    ScopedKey opened(HKEY_CLASSES_ROOT, key, ScopedKey::Mode::Open, KEY_READ);
    if (opened.Error() != ERROR_SUCCESS) return "<no key>";
    char data[1024] = {};
    // One byte less than the buffer, so that data stored without a terminator still ends in a
    // zero.
    DWORD size = sizeof data - 1;
    const LONG error =
        RegQueryValueEx(opened, value, nullptr, nullptr, reinterpret_cast<BYTE*>(data), &size);
    return error == ERROR_SUCCESS ? std::string(data) : "<no value>";
}

std::string ValuesText(HKEY root, const std::string& key) {
    ScopedKey opened(root, key, ScopedKey::Mode::Open, KEY_READ);
    if (opened.Error() != ERROR_SUCCESS) return "<no key>";
    // Sorted by name, so the text does not depend on the order of enumeration.
    std::map<std::string, std::string> values;
    for (DWORD index = 0;; ++index) {
        char name[256];
        // Both sizes are overwritten by the call with what it returned, so they are set anew for
        // each value.
        DWORD nameSize = sizeof name;
        BYTE data[1024];
        DWORD dataSize = sizeof data;
        DWORD type = 0;
        if (RegEnumValue(opened, index, name, &nameSize, nullptr, &type, data, &dataSize) !=
            ERROR_SUCCESS) {
            break;
        }
        if (type == REG_DWORD && dataSize == sizeof(DWORD)) {
            DWORD value = 0;
            std::memcpy(&value, data, sizeof value);
            values[name] = "dword:" + std::to_string(value);
            continue;
        }
        std::string text(reinterpret_cast<const char*>(data), dataSize);
        // The prefix shows whether the stored data ended in a zero: "sz:" if it did, "text:" if
        // not. A DWORD of 1 shows as "dword:1".
        const bool terminated = !text.empty() && text.back() == '\0';
        if (terminated) text.pop_back();
        values[name] = (terminated ? "sz:" : "text:") + text;
    }
    std::string lines;
    for (const auto& [name, shown] : values) lines += name + "=" + shown + "\n";
    return lines;
}

}  // namespace qvt::test
