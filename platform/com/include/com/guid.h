// GUIDs: 128-bit identifiers of classes, interfaces and type libraries.
//
// The registry text form is "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case hexadecimal
// in braces. GUIDs compare by value; MakeGuid turns that text into a constant at compile time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "win/types.h"

#define QVT_COM_API __attribute__((visibility("default")))

using OLECHAR = WCHAR;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;

struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
using IID = GUID;
using CLSID = GUID;
using LPGUID = GUID*;
using LPIID = IID*;
using LPCLSID = CLSID*;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

constexpr bool operator==(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) {
        return false;
    }
    for (int i = 0; i < 8; ++i) {
        if (a.Data4[i] != b.Data4[i]) {
            return false;
        }
    }
    return true;
}

// An order, so that GUIDs can key maps.
constexpr bool operator<(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1) return a.Data1 < b.Data1;
    if (a.Data2 != b.Data2) return a.Data2 < b.Data2;
    if (a.Data3 != b.Data3) return a.Data3 < b.Data3;
    for (int i = 0; i < 8; ++i) {
        if (a.Data4[i] != b.Data4[i]) return a.Data4[i] < b.Data4[i];
    }
    return false;
}

constexpr bool IsEqualGUID(REFGUID a, REFGUID b) { return a == b; }
constexpr bool IsEqualIID(REFIID a, REFIID b) { return a == b; }
constexpr bool IsEqualCLSID(REFCLSID a, REFCLSID b) { return a == b; }

inline constexpr GUID GUID_NULL{};
inline constexpr IID IID_NULL{};
inline constexpr CLSID CLSID_NULL{};

namespace qvt::com {

namespace detail {
constexpr int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace detail

// Parses "{8-4-4-4-12}" (hexadecimal digits in either case); the braces may be left out.
// Anything else, including surrounding spaces, gives no value.
constexpr std::optional<GUID> ParseGuid(std::string_view text) {
    if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
        text = text.substr(1, 36);
    }
    if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' ||
        text[23] != '-') {
        return std::nullopt;
    }
    uint8_t bytes[16] = {};
    size_t at = 0;
    for (int i = 0; i < 16; ++i) {
        if (at == 8 || at == 13 || at == 18 || at == 23) {
            ++at;
        }
        const int high = detail::HexDigit(text[at]);
        const int low = detail::HexDigit(text[at + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        bytes[i] = static_cast<uint8_t>(high * 16 + low);
        at += 2;
    }
    GUID guid{};
    guid.Data1 = (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) |
                 (uint32_t{bytes[2]} << 8) | bytes[3];
    guid.Data2 = static_cast<uint16_t>((bytes[4] << 8) | bytes[5]);
    guid.Data3 = static_cast<uint16_t>((bytes[6] << 8) | bytes[7]);
    for (int i = 0; i < 8; ++i) {
        guid.Data4[i] = bytes[8 + i];
    }
    return guid;
}

// A GUID constant from its text; a malformed text does not compile.
consteval GUID MakeGuid(std::string_view text) {
    const std::optional<GUID> guid = ParseGuid(text);
    if (!guid) {
        throw "malformed GUID text";
    }
    return *guid;
}

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case.
QVT_COM_API std::string GuidToString(const GUID& guid);

}  // namespace qvt::com

// The Windows forms. StringFromGUID2 writes the braced text and its terminator and answers
// the number of characters written (39), or 0 when the buffer is too small.
QVT_COM_API int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax);
// Braced form only; CO_E_CLASSSTRING for any other text.
QVT_COM_API HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid);
// Braced form only; E_INVALIDARG for any other text.
QVT_COM_API HRESULT IIDFromString(LPCOLESTR lpsz, LPIID lpiid);
// The braced text in memory from CoTaskMemAlloc.
QVT_COM_API HRESULT StringFromCLSID(REFCLSID rclsid, LPOLESTR* lplpsz);
QVT_COM_API HRESULT StringFromIID(REFIID rclsid, LPOLESTR* lplpsz);
