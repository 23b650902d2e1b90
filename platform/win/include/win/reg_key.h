// An open registry key owned by an object, with typed reads and writes: the way settings
// are read and written.
//
//   qvt::win::RegKey key;
//   if (key.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vendor\\Product", KEY_READ) == ERROR_SUCCESS) {
//       const auto level = key.ReadDword("LogLevel");
//       if (level) { use(*level); } else if (!level.Absent()) { report(level.status); }
//   }
//
// A read answers a RegValue: status ERROR_SUCCESS with the value, ERROR_FILE_NOT_FOUND when
// the value is absent, ERROR_UNSUPPORTED_TYPE when it holds another type (or a size its
// type cannot have), or the registry's error otherwise. Value names are UTF-8, "" or null
// for the key's default value. The key is closed when the object is destroyed; the
// predefined roots may be held too (closing them does nothing). Objects are not shared
// between threads; the registry underneath is thread-safe.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "win/registry.h"
#include "win/types.h"

inline constexpr DWORD ERROR_UNSUPPORTED_TYPE = 1630;

namespace qvt::win {

// The outcome of a typed read.
template <typename T>
struct RegValue {
    LONG status = ERROR_FILE_NOT_FOUND;
    DWORD type = REG_NONE;  // the stored type, when the value exists
    T value{};

    bool Found() const { return status == ERROR_SUCCESS; }
    bool Absent() const { return status == ERROR_FILE_NOT_FOUND; }
    bool WrongType() const { return status == ERROR_UNSUPPORTED_TYPE; }
    explicit operator bool() const { return Found(); }
    const T& operator*() const { return value; }
    const T* operator->() const { return &value; }
    // The value, or fallback when it was not read (for whatever reason).
    T ValueOr(T fallback) const { return Found() ? value : std::move(fallback); }
};

class QVT_WIN_API RegKey {
public:
    RegKey() = default;
    // Takes ownership of an open key.
    explicit RegKey(HKEY key) noexcept : key_(key) {}
    ~RegKey() { Close(); }
    RegKey(RegKey&& other) noexcept : key_(other.Release()) {}
    RegKey& operator=(RegKey&& other) noexcept {
        if (this != &other) {
            Close();
            key_ = other.Release();
        }
        return *this;
    }
    RegKey(const RegKey&) = delete;
    RegKey& operator=(const RegKey&) = delete;

    // Opens an existing key (RegOpenKeyEx) or opens and creates it (RegCreateKeyEx), in
    // place of the key held. *disposition tells REG_CREATED_NEW_KEY or
    // REG_OPENED_EXISTING_KEY. ERROR_SUCCESS or the registry's error (nothing held then).
    LONG Open(HKEY parent, LPCSTR subKey, REGSAM access);
    LONG Create(HKEY parent, LPCSTR subKey, REGSAM access, DWORD* disposition = nullptr);

    HKEY Get() const noexcept { return key_; }
    bool Valid() const noexcept { return key_ != nullptr; }
    explicit operator bool() const noexcept { return Valid(); }
    HKEY Release() noexcept { return std::exchange(key_, nullptr); }
    // Closes the key held; ERROR_SUCCESS when none was held.
    LONG Close() noexcept;

    // REG_SZ or REG_EXPAND_SZ (type tells which; nothing is expanded), without the
    // terminating NULs.
    RegValue<std::string> ReadString(LPCSTR name) const;
    // REG_DWORD of exactly four bytes.
    RegValue<DWORD> ReadDword(LPCSTR name) const;
    // REG_BINARY.
    RegValue<std::vector<BYTE>> ReadBinary(LPCSTR name) const;
    // REG_MULTI_SZ: the texts up to the empty one that ends the list (a list whose final
    // terminators are missing is read to its end).
    RegValue<std::vector<std::string>> ReadMultiString(LPCSTR name) const;
    // Any type, as stored.
    RegValue<std::vector<BYTE>> ReadData(LPCSTR name) const;

    // Writes text with its terminator, as REG_SZ or REG_EXPAND_SZ (ERROR_INVALID_PARAMETER
    // for another type or a text holding a NUL).
    LONG WriteString(LPCSTR name, std::string_view text, DWORD type = REG_SZ) const;
    LONG WriteDword(LPCSTR name, DWORD value) const;
    LONG WriteBinary(LPCSTR name, std::span<const BYTE> data) const;
    // Each text with its terminator, then the empty text that ends the list. An empty text
    // or one holding a NUL would end the list early: ERROR_INVALID_PARAMETER.
    LONG WriteMultiString(LPCSTR name, const std::vector<std::string>& texts) const;
    LONG WriteData(LPCSTR name, DWORD type, std::span<const BYTE> data) const;

    // ERROR_SUCCESS, ERROR_FILE_NOT_FOUND when there was no such value, or an error.
    LONG DeleteValue(LPCSTR name) const;

private:
    HKEY key_ = nullptr;
};

}  // namespace qvt::win
