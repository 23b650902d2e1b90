// The registry: keys and typed values under the roots HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER
// and HKEY_CLASSES_ROOT, persisted in hive files of REGEDIT4 text.
//
// Hive files: HKEY_CURRENT_USER lives in "$QVT_ROOT/user.reg", HKEY_LOCAL_MACHINE in
// "$QVT_MACHINE_ROOT/machine.reg" (QVT_MACHINE_ROOT defaults to QVT_ROOT, which defaults to
// ~/.local/share/qvt). HKEY_CLASSES_ROOT is a view: HKLM\Software\Classes with the user's
// HKCU\Software\Classes laid over it (reads look in the user's keys first; writes go to the
// machine's keys).
//
// Key and value names compare without regard to ASCII case and keep the case they were
// created with. Writers lock the hive (a lock file beside it) and replace the file
// atomically (temporary file, fsync, rename), so readers in any process see whole states
// and concurrent writers lose nothing. A hive file that does not parse makes every call on
// that root fail with ERROR_REGISTRY_CORRUPT; it is never overwritten.
//
// Narrow texts are UTF-8. Functions are thread-safe; key handles may be used from any thread.
#pragma once

#include <string>
#include <string_view>

#include "win/time.h"
#include "win/types.h"

struct HKEY__;
using HKEY = HKEY__*;
using PHKEY = HKEY*;
using REGSAM = DWORD;
using LSTATUS = LONG;

#define HKEY_CLASSES_ROOT (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000000u)))
#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000001u)))
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000002u)))

// Value types.
inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;
inline constexpr DWORD REG_DWORD_LITTLE_ENDIAN = 4;
inline constexpr DWORD REG_DWORD_BIG_ENDIAN = 5;
inline constexpr DWORD REG_LINK = 6;
inline constexpr DWORD REG_MULTI_SZ = 7;
inline constexpr DWORD REG_QWORD = 11;

// Access rights (accepted and kept; the hive files' own permissions are the real guard).
inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr REGSAM KEY_NOTIFY = 0x0010;
inline constexpr REGSAM KEY_CREATE_LINK = 0x0020;
inline constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
inline constexpr REGSAM KEY_WOW64_32KEY = 0x0200;
inline constexpr REGSAM KEY_READ = 0x20019;
inline constexpr REGSAM KEY_WRITE = 0x20006;
inline constexpr REGSAM KEY_EXECUTE = 0x20019;
inline constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

// Options and dispositions of RegCreateKeyEx.
inline constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
inline constexpr DWORD REG_OPTION_VOLATILE = 1;
inline constexpr DWORD REG_CREATED_NEW_KEY = 1;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

QVT_WIN_API LONG RegOpenKeyEx(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                              PHKEY phkResult);
QVT_WIN_API LONG RegOpenKey(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult);
QVT_WIN_API LONG RegCreateKeyEx(HKEY hKey, LPCSTR lpSubKey, DWORD Reserved, LPSTR lpClass,
                                DWORD dwOptions, REGSAM samDesired,
                                const SECURITY_ATTRIBUTES* lpSecurityAttributes,
                                PHKEY phkResult, LPDWORD lpdwDisposition);
QVT_WIN_API LONG RegCreateKey(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult);
QVT_WIN_API LONG RegCloseKey(HKEY hKey);

QVT_WIN_API LONG RegQueryValueEx(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved,
                                 LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData);
QVT_WIN_API LONG RegSetValueEx(HKEY hKey, LPCSTR lpValueName, DWORD Reserved, DWORD dwType,
                               const BYTE* lpData, DWORD cbData);
QVT_WIN_API LONG RegDeleteValue(HKEY hKey, LPCSTR lpValueName);

// Deletes a key that has no subkeys (ERROR_ACCESS_DENIED otherwise, as on Windows).
QVT_WIN_API LONG RegDeleteKey(HKEY hKey, LPCSTR lpSubKey);
// Deletes a key with all its subkeys and values; a null or empty lpSubKey empties hKey.
QVT_WIN_API LONG RegDeleteTree(HKEY hKey, LPCSTR lpSubKey);

QVT_WIN_API LONG RegEnumKeyEx(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName,
                              LPDWORD lpReserved, LPSTR lpClass, LPDWORD lpcchClass,
                              FILETIME* lpftLastWriteTime);
QVT_WIN_API LONG RegEnumValue(HKEY hKey, DWORD dwIndex, LPSTR lpValueName,
                              LPDWORD lpcchValueName, LPDWORD lpReserved, LPDWORD lpType,
                              LPBYTE lpData, LPDWORD lpcbData);
QVT_WIN_API LONG RegQueryInfoKey(HKEY hKey, LPSTR lpClass, LPDWORD lpcchClass,
                                 LPDWORD lpReserved, LPDWORD lpcSubKeys,
                                 LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen,
                                 LPDWORD lpcValues, LPDWORD lpcbMaxValueNameLen,
                                 LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor,
                                 FILETIME* lpftLastWriteTime);

namespace qvt::win {

// REGEDIT4 text ("REGEDIT4" header, [key] sections, "name"=value lines, @ for the default
// value, [-key] and "name"=- removals, hex line continuations). Import applies the text to
// the registry (in one locked update per hive); export writes a key and all its subkeys.
// Both return ERROR_SUCCESS or a Win32 error; a text that does not parse changes nothing
// and returns ERROR_BADDB (with the line number in *errorLine when given).
QVT_WIN_API LONG RegImportText(std::string_view text, unsigned* errorLine = nullptr);
QVT_WIN_API LONG RegExportText(HKEY root, LPCSTR subKey, std::string& text);
QVT_WIN_API LONG RegImportFile(const std::string& path, unsigned* errorLine = nullptr);
QVT_WIN_API LONG RegExportFile(HKEY root, LPCSTR subKey, const std::string& path);

}  // namespace qvt::win
