// Private INI files: GetPrivateProfileString over a text file of sections and keys, and the
// reader underneath it for callers that hold the text already.
//
// The file's form: "[section]" lines open a section; "key=value" lines inside it give the
// values; lines that start with ';' and lines without '=' are skipped. Section and key names
// compare without regard to case, and blanks around names and values are dropped. A value
// enclosed in a pair of equal quotes (" or ') is taken without them. When a section or a key
// appears twice, the first one counts. A UTF-8 byte order mark at the start is skipped; lines
// end at LF or CR LF.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "win/types.h"

// Copies the value of lpKeyName in section lpAppName of the file into the buffer, or
// lpDefault (null: the empty text, trailing blanks dropped) when the file, section or key is
// missing (the last error is then ERROR_FILE_NOT_FOUND). A null lpKeyName lists the section's
// key names, a null lpAppName the file's section names: each name zero-terminated and the
// list ended by a second zero. The file name is a Windows or Linux path (path map).
// Answers the number of characters copied without the final zero; a value cut to fit gives
// nSize - 1, a list cut to fit nSize - 2 (its last name cut, both zeros kept).
QVT_WIN_API DWORD GetPrivateProfileString(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpDefault,
                                          LPSTR lpReturnedString, DWORD nSize, LPCSTR lpFileName);
QVT_WIN_API DWORD GetPrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpDefault,
                                           LPSTR lpReturnedString, DWORD nSize, LPCSTR lpFileName);

namespace qvt::win {

// The value of `key` in `section` of INI text, or nothing when either is missing.
QVT_WIN_API std::optional<std::string> IniValue(std::string_view text, std::string_view section,
                                                std::string_view key);
// The section names of INI text, each once, in the order of their first appearance.
QVT_WIN_API std::vector<std::string> IniSections(std::string_view text);
// The key names of one section, each once, in order; nothing when the section is missing.
QVT_WIN_API std::vector<std::string> IniKeys(std::string_view text, std::string_view section);

}  // namespace qvt::win
