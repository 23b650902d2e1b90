// Paths and temporary files.
//
// The system root ($QVT_ROOT, default ~/.local/share/qvt) holds what a Windows machine
// keeps on its drives and in its registry. Windows paths map into it: "C:\dir\file" is
// "$QVT_ROOT/drive_c/dir/file" (any drive letter likewise), backslashes become slashes, and
// ".." never climbs above the drive. Linux paths pass unchanged.
//
// The temporary folder is private to the user: "$TMPDIR/qvt-<uid>/" (default TMPDIR /tmp),
// created with mode 0700 and refused if someone else owns it or it is a link, so that no
// other local user can plant or read the system's temporary files.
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
QVT_WIN_API DWORD GetModuleFileName(HMODULE hModule, LPSTR lpFilename, DWORD nSize);

namespace qvt::win {

// The system root, created (mode 0700) if missing.
QVT_WIN_API std::string SystemRoot();
// The root of HKEY_LOCAL_MACHINE's hive and other machine-wide files ($QVT_MACHINE_ROOT).
QVT_WIN_API std::string MachineRoot();
// A Windows or Linux path as a Linux path (see above). A drive's folder is created on
// first use, as a drive always exists.
QVT_WIN_API std::string MapPath(std::string_view path);
// The private temporary folder, with a trailing slash; empty (last error set) if unusable.
QVT_WIN_API std::string TempFolder();

}  // namespace qvt::win
