// The owned registry key and its typed reads and writes (win/reg_key.h).
#include "win/reg_key.h"

#include <algorithm>
#include <cstring>

namespace qvt::win {

namespace {

bool IsText(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ; }

// A read whose status is already decided, carrying no value.
template <typename T>
RegValue<T> Failed(LONG status, DWORD type = REG_NONE) {
    RegValue<T> result;
    result.status = status;
    result.type = type;
    return result;
}

std::string_view AsText(const std::vector<BYTE>& data) {
    return {reinterpret_cast<const char*>(data.data()), data.size()};
}

}  // namespace

LONG RegKey::Open(HKEY parent, LPCSTR subKey, REGSAM access) {
    Close();
    return RegOpenKeyEx(parent, subKey, 0, access, &key_);
}

LONG RegKey::Create(HKEY parent, LPCSTR subKey, REGSAM access, DWORD* disposition) {
    Close();
    return RegCreateKeyEx(parent, subKey, 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr,
                          &key_, disposition);
}

LONG RegKey::Close() noexcept {
    const HKEY key = Release();
    return key != nullptr ? RegCloseKey(key) : ERROR_SUCCESS;
}

RegValue<std::vector<BYTE>> RegKey::ReadData(LPCSTR name) const {
    RegValue<std::vector<BYTE>> result;
    // The value may grow between asking its size and reading it: ask again then.
    for (;;) {
        DWORD size = 0;
        result.status = RegQueryValueEx(key_, name, nullptr, &result.type, nullptr, &size);
        if (result.status != ERROR_SUCCESS) {
            return result;
        }
        result.value.resize(size);
        result.status = RegQueryValueEx(key_, name, nullptr, &result.type,
                                        size != 0 ? result.value.data() : nullptr, &size);
        if (result.status != ERROR_MORE_DATA) {
            result.value.resize(size);
            return result;
        }
    }
}

RegValue<std::string> RegKey::ReadString(LPCSTR name) const {
    const auto data = ReadData(name);
    if (!data) {
        return Failed<std::string>(data.status);
    }
    if (!IsText(data.type)) {
        return Failed<std::string>(ERROR_UNSUPPORTED_TYPE, data.type);
    }
    std::string_view text = AsText(data.value);
    while (!text.empty() && text.back() == '\0') {
        text.remove_suffix(1);
    }
    return RegValue<std::string>{ERROR_SUCCESS, data.type, std::string(text)};
}

RegValue<DWORD> RegKey::ReadDword(LPCSTR name) const {
    const auto data = ReadData(name);
    if (!data) {
        return Failed<DWORD>(data.status);
    }
    if (data.type != REG_DWORD || data.value.size() != sizeof(DWORD)) {
        return Failed<DWORD>(ERROR_UNSUPPORTED_TYPE, data.type);
    }
    DWORD value = 0;
    std::memcpy(&value, data.value.data(), sizeof value);
    return RegValue<DWORD>{ERROR_SUCCESS, REG_DWORD, value};
}

RegValue<std::vector<BYTE>> RegKey::ReadBinary(LPCSTR name) const {
    auto data = ReadData(name);
    if (data && data.type != REG_BINARY) {
        return Failed<std::vector<BYTE>>(ERROR_UNSUPPORTED_TYPE, data.type);
    }
    return data;
}

RegValue<std::vector<std::string>> RegKey::ReadMultiString(LPCSTR name) const {
    const auto data = ReadData(name);
    if (!data) {
        return Failed<std::vector<std::string>>(data.status);
    }
    if (data.type != REG_MULTI_SZ) {
        return Failed<std::vector<std::string>>(ERROR_UNSUPPORTED_TYPE, data.type);
    }
    RegValue<std::vector<std::string>> result{ERROR_SUCCESS, REG_MULTI_SZ, {}};
    std::string_view rest = AsText(data.value);
    while (!rest.empty()) {
        const size_t end = std::min(rest.find('\0'), rest.size());
        if (end == 0) {
            break;  // the empty text that ends the list
        }
        result.value.emplace_back(rest.substr(0, end));
        rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    return result;
}

LONG RegKey::WriteData(LPCSTR name, DWORD type, std::span<const BYTE> data) const {
    return RegSetValueEx(key_, name, 0, type, data.empty() ? nullptr : data.data(),
                         static_cast<DWORD>(data.size()));
}

LONG RegKey::WriteString(LPCSTR name, std::string_view text, DWORD type) const {
    if (!IsText(type) || text.find('\0') != std::string_view::npos) {
        return ERROR_INVALID_PARAMETER;
    }
    std::vector<BYTE> data(text.begin(), text.end());
    data.push_back(0);
    return WriteData(name, type, data);
}

LONG RegKey::WriteDword(LPCSTR name, DWORD value) const {
    BYTE data[sizeof value];
    std::memcpy(data, &value, sizeof value);
    return WriteData(name, REG_DWORD, data);
}

LONG RegKey::WriteBinary(LPCSTR name, std::span<const BYTE> data) const {
    return WriteData(name, REG_BINARY, data);
}

LONG RegKey::WriteMultiString(LPCSTR name, const std::vector<std::string>& texts) const {
    std::vector<BYTE> data;
    for (const std::string& text : texts) {
        if (text.empty() || text.find('\0') != std::string::npos) {
            return ERROR_INVALID_PARAMETER;
        }
        data.insert(data.end(), text.begin(), text.end());
        data.push_back(0);
    }
    data.push_back(0);
    return WriteData(name, REG_MULTI_SZ, data);
}

LONG RegKey::DeleteValue(LPCSTR name) const { return RegDeleteValue(key_, name); }

}  // namespace qvt::win
