#include "testing/Registry.h"

#include "win/windows.h"

namespace qvt::test {

ScopedKey::ScopedKey(HKEY parent, const std::string& subKey, Mode mode, REGSAM access) {
    error_ = mode == Mode::Create
                 ? RegCreateKeyEx(parent, subKey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                  access, nullptr, &key_, nullptr)
                 : RegOpenKeyEx(parent, subKey.c_str(), 0, access, &key_);
    if (error_ != ERROR_SUCCESS) key_ = nullptr;
}

ScopedKey::~ScopedKey() {
    if (key_ != nullptr) RegCloseKey(key_);
}

HRESULT CallServerExport(const std::string& server, const char* name) {
    HMODULE module = LoadLibrary(server.c_str());
    if (module == nullptr) return HRESULT_FROM_WIN32(GetLastError());
    auto function = reinterpret_cast<HRESULT (*)()>(GetProcAddress(module, name));
    const HRESULT hr = function != nullptr ? function() : E_FAIL;
    FreeLibrary(module);
    return hr;
}

}  // namespace qvt::test
