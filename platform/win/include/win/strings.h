// Text conversion between UTF-16 (WCHAR) and narrow texts. The "ANSI code page" of the
// system is UTF-8: CP_ACP, CP_OEMCP, CP_THREAD_ACP and CP_UTF8 all mean UTF-8.
#pragma once

#include <string>
#include <string_view>

#include "win/types.h"

inline constexpr UINT CP_ACP = 0;
inline constexpr UINT CP_OEMCP = 1;
inline constexpr UINT CP_THREAD_ACP = 3;
inline constexpr UINT CP_UTF8 = 65001;
inline constexpr DWORD MB_ERR_INVALID_CHARS = 0x08;
inline constexpr DWORD WC_ERR_INVALID_CHARS = 0x80;

// As on Windows: a length of -1 means "up to and including the terminator"; a zero output
// size asks for the size needed. Invalid input becomes U+FFFD (or '?'), unless the
// ERR_INVALID_CHARS flag is given, which makes the call fail (ERROR_NO_UNICODE_TRANSLATION).
QVT_WIN_API int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr,
                                    int cbMultiByte, LPWSTR lpWideCharStr, int cchWideChar);
QVT_WIN_API int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr,
                                    int cchWideChar, LPSTR lpMultiByteStr, int cbMultiByte,
                                    LPCSTR lpDefaultChar, LPBOOL lpUsedDefaultChar);

QVT_WIN_API int lstrlenW(LPCWSTR lpString);

namespace qvt::win {

// Lenient conversions: invalid sequences become U+FFFD.
QVT_WIN_API std::u16string Utf8ToUtf16(std::string_view text);
QVT_WIN_API std::string Utf16ToUtf8(std::u16string_view text);
// Strict check of UTF-8.
QVT_WIN_API bool IsValidUtf8(std::string_view text);

// ASCII case-insensitive comparison, the rule of registry and file names.
QVT_WIN_API int CompareNoCase(std::string_view a, std::string_view b);
inline bool EqualsNoCase(std::string_view a, std::string_view b) {
    return CompareNoCase(a, b) == 0;
}

}  // namespace qvt::win
