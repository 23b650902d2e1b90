// The registry: keys and typed values under the roots HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER
// and HKEY_CLASSES_ROOT, persisted in hive files of REGEDIT4 text.
//
// Hive files: HKEY_CURRENT_USER lives in "$QVT_ROOT/user.reg", HKEY_LOCAL_MACHINE in
// "$QVT_MACHINE_ROOT/machine.reg" (QVT_MACHINE_ROOT defaults to QVT_ROOT, which defaults to
// ~/.local/share/qvt); the paths are taken from the environment at each call. A missing
// hive file is an empty hive. HKEY_CLASSES_ROOT is a view: HKLM\Software\Classes with the
// user's HKCU\Software\Classes laid over it: a value is read from the user's key first,
// enumerations list the union (subkeys in name order; the user's values, then the
// machine's that the user's do not hide), writes go to the machine's keys, and deletions
// remove the key or value from both.
//
// Key and value names compare without regard to ASCII case and keep the case they were
// created with. Subkeys enumerate in case-insensitive name order (as Windows orders them:
// by upper-case form), values in the order they were first written. Any value type is kept
// with exactly the bytes written (a REG_SZ is returned with its terminator as stored, or
// without one if none was written).
//
// Writers lock the hive (flock on "<hive>.lock" beside it), read it afresh, and replace the
// file atomically (temporary file in the same folder, fsync, rename, fsync of the folder),
// so readers in any process see whole states and concurrent writers lose nothing; the
// temporary files of writers killed mid-write are removed at a later write. Readers
// take no lock; each process caches the parsed hive and reads it again when the file's
// device, inode, size or modification time change. Every hive file written ends with the
// line "; end of hive": a file without it was cut short. A hive file that does not parse
// is reported on stderr (file and line), makes every call that needs that root fail with
// ERROR_REGISTRY_CORRUPT, and is never overwritten.
//
// Handles: key handles are numbers in a table of the process (never pointers), valid in
// any thread until RegCloseKey; a closed or unknown handle gives ERROR_INVALID_HANDLE. A
// handle names its key by path: it sees other processes' changes, and answers
// ERROR_KEY_DELETED once its key is gone. The predefined roots need no opening and ignore
// RegCloseKey. RegOpenKey and RegCreateKey with a null or empty subkey return hKey itself,
// as on Windows.
//
// Access: the rights asked for when a key is opened are checked as Windows checks them:
// KEY_QUERY_VALUE for RegQueryValueEx, RegEnumValue and RegQueryInfoKey, KEY_SET_VALUE for
// RegSetValueEx and RegDeleteValue, KEY_ENUMERATE_SUB_KEYS for RegEnumKeyEx, and
// KEY_CREATE_SUB_KEY on the parent when RegCreateKeyEx must create a key; otherwise
// ERROR_ACCESS_DENIED. Generic rights and MAXIMUM_ALLOWED map to the key rights; the
// predefined roots have all rights.
//
// Buffer protocol: RegQueryValueEx and RegEnumValue with a null lpData and a non-null
// lpcbData store the data's size; with a buffer too small they answer ERROR_MORE_DATA and
// store the size needed (the buffer's content is then unspecified). A missing key or value
// is ERROR_FILE_NOT_FOUND; the end of an enumeration is ERROR_NO_MORE_ITEMS. The name
// buffers of RegEnumKeyEx and RegEnumValue are counted in characters: on success the count
// excludes the terminator; when too small, ERROR_MORE_DATA stores the count needed
// including the terminator.
//
// Not kept: key classes (read as empty texts), security descriptors (size 0), and a last
// write time per key (the hive file's modification time stands for all its keys).
// REG_OPTION_VOLATILE keys are kept like others. Names holding a line break cannot be
// written to a hive: creating such a key or value gives ERROR_INVALID_PARAMETER.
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

// Access rights (checked as described above; the hive files' own permissions guard the files).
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
                                const SECURITY_ATTRIBUTES* lpSecurityAttributes, PHKEY phkResult,
                                LPDWORD lpdwDisposition);
QVT_WIN_API LONG RegCreateKey(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult);
QVT_WIN_API LONG RegCloseKey(HKEY hKey);

QVT_WIN_API LONG RegQueryValueEx(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                                 LPBYTE lpData, LPDWORD lpcbData);
QVT_WIN_API LONG RegSetValueEx(HKEY hKey, LPCSTR lpValueName, DWORD Reserved, DWORD dwType,
                               const BYTE* lpData, DWORD cbData);
QVT_WIN_API LONG RegDeleteValue(HKEY hKey, LPCSTR lpValueName);

// Several values of one key read at once, from one state of the key: each entry names a
// value (ve_valuename) and receives its length, type and the address of its data inside
// lpValueBuf, where the values lie one after the other. *ldwTotsize holds the buffer's size
// and receives the bytes used; a null or too small buffer answers ERROR_MORE_DATA with the
// size needed in *ldwTotsize. A missing value is ERROR_FILE_NOT_FOUND (nothing is filled).
struct VALENT {
    LPSTR ve_valuename;
    DWORD ve_valuelen;
    DWORD_PTR ve_valueptr;
    DWORD ve_type;
};
using PVALENT = VALENT*;
QVT_WIN_API LONG RegQueryMultipleValues(HKEY hKey, PVALENT val_list, DWORD num_vals,
                                        LPSTR lpValueBuf, LPDWORD ldwTotsize);

// Deletes a key that has no subkeys (ERROR_ACCESS_DENIED otherwise, as on Windows).
QVT_WIN_API LONG RegDeleteKey(HKEY hKey, LPCSTR lpSubKey);
// Deletes a key with all its subkeys and values; a null or empty lpSubKey empties hKey.
QVT_WIN_API LONG RegDeleteTree(HKEY hKey, LPCSTR lpSubKey);

QVT_WIN_API LONG RegEnumKeyEx(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName,
                              LPDWORD lpReserved, LPSTR lpClass, LPDWORD lpcchClass,
                              FILETIME* lpftLastWriteTime);
QVT_WIN_API LONG RegEnumValue(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName,
                              LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData);
QVT_WIN_API LONG RegQueryInfoKey(HKEY hKey, LPSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved,
                                 LPDWORD lpcSubKeys, LPDWORD lpcbMaxSubKeyLen,
                                 LPDWORD lpcbMaxClassLen, LPDWORD lpcValues,
                                 LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen,
                                 LPDWORD lpcbSecurityDescriptor, FILETIME* lpftLastWriteTime);

namespace qvt::win {

// REGEDIT4 text ("REGEDIT4" header, [key] sections, "name"="text", @ for the default
// value, dword:, hex: and hex(type): data with backslash line continuations, [-key] and
// "name"=- removals, ; comments). Import applies the text to the registry: the hives it
// touches are locked together (machine, then user) and read before either is written;
// HKEY_CLASSES_ROOT sections write to the machine's keys (removals act on both layers); a
// section that only removes values creates no key. A
// text that does not parse changes nothing and returns ERROR_BADDB (with the line number
// in *errorLine when given); removing a whole root ([-HKEY_CURRENT_USER]) is refused with
// ERROR_ACCESS_DENIED. Export writes the key named by root (any open key or a predefined
// root) and subKey with all its subkeys, in the form the hive files use, without the
// trailer. Both return ERROR_SUCCESS or a Win32 error. File paths may be Windows paths
// (mapped by MapPath); an exported file is replaced atomically.
QVT_WIN_API LONG RegImportText(std::string_view text, unsigned* errorLine = nullptr);
QVT_WIN_API LONG RegExportText(HKEY root, LPCSTR subKey, std::string& text);
QVT_WIN_API LONG RegImportFile(const std::string& path, unsigned* errorLine = nullptr);
QVT_WIN_API LONG RegExportFile(HKEY root, LPCSTR subKey, const std::string& path);

// Forgets the process's cached hives, so that the next call reads the files again (tests
// use it to check what was really written).
QVT_WIN_API void RegDropCache();

}  // namespace qvt::win
