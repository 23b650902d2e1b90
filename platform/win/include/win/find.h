// Listing a folder by a name pattern: FindFirstFile, FindNextFile and FindClose.
//
// The pattern is the last part of the path given ("C:\dir\*.pol"): '*' matches any run of
// characters, '?' one character, letter case aside, as Windows matches. The folder is read
// once, when the search starts, and its matching entries ("." and ".." included when they
// match) are handed out in the byte order of their names, so that a listing's order is the
// same on every run. Search handles are numbers of a table of their own, closed only with
// FindClose. Threading: any thread; one search handle is used by one thread at a time.
#pragma once

#include "win/time.h"
#include "win/types.h"

inline constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x1;
inline constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;

struct WIN32_FIND_DATA {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    char cFileName[MAX_PATH];
    char cAlternateFileName[14];
};
using WIN32_FIND_DATAA = WIN32_FIND_DATA;
using LPWIN32_FIND_DATA = WIN32_FIND_DATA*;

// The first match, or INVALID_HANDLE_VALUE with ERROR_FILE_NOT_FOUND (nothing matches),
// ERROR_PATH_NOT_FOUND (no such folder) or the folder's read error. A name longer than
// cFileName holds is skipped.
QVT_WIN_API HANDLE FindFirstFile(LPCSTR lpFileName, LPWIN32_FIND_DATA lpFindFileData);
// The next match; FALSE with ERROR_NO_MORE_FILES after the last one, ERROR_INVALID_HANDLE
// for a handle that is no open search.
QVT_WIN_API BOOL FindNextFile(HANDLE hFindFile, LPWIN32_FIND_DATA lpFindFileData);
QVT_WIN_API BOOL FindClose(HANDLE hFindFile);
