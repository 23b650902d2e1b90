// Paths and temporary files.
//
// The system root ($QVT_ROOT, default ~/.local/share/qvt) holds what a Windows machine
// keeps on its drives and in its registry. MapPath reads a path by its first characters:
//
//   "/..."                 a Linux path: passed unchanged. The system's Windows paths are
//                          written with backslashes, so a leading slash means Linux.
//   "X:..."                drive X: "C:\dir\file" is "$QVT_ROOT/drive_c/dir/file"
//   "\\?\X:..."            the long-path form of the same
//   "\..."                 rooted on the current drive, which is always C: (drive_c)
//   "\\server\share...",   network paths: refused with ERROR_BAD_NETPATH
//   "\\?\UNC\..."
//   "\\.\...", "\\?\..."   device and object names: refused with ERROR_INVALID_NAME
//   anything else          relative to the process's current folder
//
// In every Windows form backslashes and slashes both separate, "." and ".." are resolved,
// and ".." never climbs above the drive's folder: "C:\..\x" is "C:\x". A relative path
// climbs from the current folder where it asks to, as the shell takes it: "..\x" is
// "../x", "a\..\..\x" is "../x".
//
// The temporary folder is private to the user: "$TMPDIR/qvt-<uid>/" (default TMPDIR /tmp),
// created with mode 0700 and refused if someone else owns it or it is a link, so that no
// other local user can plant or read the system's temporary files. One of ours that is open
// to others (any group or other mode bit) may hold what they planted: it is moved aside and
// removed with its contents (links are removed, never followed), and a fresh one is made.
#pragma once

#include <string>
#include <string_view>

#include "win/types.h"

QVT_WIN_API DWORD GetTempPath(DWORD nBufferLength, LPSTR lpBuffer);
// Creates "<lpPathName>/<first three characters of prefix><hex number>.tmp" atomically
// (when uUnique is 0) with mode 0600 and returns the number used; 0 on failure.
QVT_WIN_API UINT GetTempFileName(LPCSTR lpPathName, LPCSTR lpPrefixString, UINT uUnique,
                                 LPSTR lpTempFileName);
QVT_WIN_API BOOL DeleteFile(LPCSTR lpFileName);
// Copies a regular file's bytes to lpNewFileName through a FileReplacement (see win/files.h),
// so the target is either the old file or the whole copy, never half written. A new target
// takes the source's permission bits; an existing one keeps its own. With bFailIfExists an
// existing target is refused (ERROR_FILE_EXISTS). Errors: the last error, FALSE.
QVT_WIN_API BOOL CopyFile(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, BOOL bFailIfExists);
// The name of a file as shown to the user: the text after the last "/" or "\\", with its
// extension. 0 when copied; the size needed (with the terminator) when the buffer is too
// small; -1 when the name has no file part ("", a trailing separator, "." or "..") or holds
// a character no file name may hold ('*', '?', '"', '<', '>', '|').
QVT_WIN_API short GetFileTitle(LPCSTR lpszFile, LPSTR lpszTitle, WORD cchSize);
QVT_WIN_API DWORD GetModuleFileName(HMODULE hModule, LPSTR lpFilename, DWORD nSize);
// The Windows folder: "C:\\Windows" (under the system root, through MapPath). The length
// copied without the terminator; when the buffer is too small, the size needed with it.
QVT_WIN_API UINT GetWindowsDirectory(LPSTR lpBuffer, UINT uSize);

namespace qvt::win {

// The system root, created (mode 0700) if missing.
QVT_WIN_API std::string SystemRoot();
// The root of HKEY_LOCAL_MACHINE's hive and other machine-wide files ($QVT_MACHINE_ROOT).
QVT_WIN_API std::string MachineRoot();
// A Windows or Linux path as a Linux path (see above). A drive's folder is created on
// first use, as a drive always exists. A refused or empty path gives "" with the last
// error set.
QVT_WIN_API std::string MapPath(std::string_view path);
// The private temporary folder, with a trailing slash; empty (last error set) if unusable.
QVT_WIN_API std::string TempFolder();
// The private temporary folder's name for the current TMPDIR, with a trailing slash, without
// making or checking it.
QVT_WIN_API std::string PrivateTempFolderName();
// Whether the open folder `folder` is the private temporary folder (the same folder, however
// named). Its files are scratch: nothing needs them after a crash, so none is flushed to disk.
QVT_WIN_API bool IsPrivateTempFolder(int folder);

// A file of the installation as the system names it: the install directory (ending with a
// separator or not) joined with a Windows module or program name. The system's own modules
// and programs are installed under other names, which this answers (the Windows name
// compared without case): "KQOffice.dll" is "<directory>/lib/KqOffice.so", "ZulOffice.dll"
// "<directory>/lib/ZulOffice.so", "ZulShellExt.dll" "<directory>/lib/zulshellext.so",
// "zulSignHelper.dll" "<directory>/lib/zulSignHelper.so", "ldapfind.dll"
// "<directory>/lib/ldapfind.so", "zulconfig.exe" "<directory>/bin/ZulConfig". Any other name
// is joined as it is.
QVT_WIN_API std::string InstalledFile(std::string_view directory, std::string_view windowsName);
// The path under the install directory of one of those names ("lib/KqOffice.so" for
// "KQOffice.dll"), or "" for any other name.
QVT_WIN_API std::string InstalledName(std::string_view windowsName);

// The Windows program a host stands in for ("EXCEL.EXE"): GetModuleFileName(NULL, ...) then
// answers that name in the host's own folder, so that a module that asks which program
// loaded it gets the answer it expects. An empty name goes back to the host's own; a name
// with a folder in it is refused (false, nothing changed).
QVT_WIN_API bool SetProcessImageName(std::string_view name);

}  // namespace qvt::win
