// The user's profile folder and the access tokens it is asked for with.
//
// Every process runs as the user who started it, so a token names that user and no other:
// the process token opens, a thread has none of its own (no thread impersonates), and the
// profile folder of any token is the user's. The folder is "C:\Documents and Settings\<user>"
// of the system root (a Windows path, so callers append to it with backslashes), created
// with mode 0700 on first use: the user's files kept there are nobody else's.
#pragma once

#include "win/types.h"

inline constexpr DWORD TOKEN_QUERY = 0x0008;
inline constexpr DWORD READ_CONTROL = 0x00020000;
inline constexpr DWORD ERROR_NO_TOKEN = 1008;

// Pseudo-handles, as on Windows: they name the caller and need no closing.
QVT_WIN_API HANDLE GetCurrentProcess();
QVT_WIN_API HANDLE GetCurrentThread();

// A token handle (closed with CloseHandle) for the current process; ERROR_INVALID_HANDLE
// for any other process handle.
QVT_WIN_API BOOL OpenProcessToken(HANDLE ProcessHandle, DWORD DesiredAccess, PHANDLE TokenHandle);
// Threads carry no token of their own: FALSE with ERROR_NO_TOKEN for the current thread,
// ERROR_INVALID_HANDLE for any other handle.
QVT_WIN_API BOOL OpenThreadToken(HANDLE ThreadHandle, DWORD DesiredAccess, BOOL OpenAsSelf,
                                 PHANDLE TokenHandle);

// The profile folder of the token's user, as a Windows path. *lpcchSize is the buffer's size
// in characters; when it is too small (or the buffer null) the answer is FALSE with
// ERROR_INSUFFICIENT_BUFFER and *lpcchSize the size needed, terminator included.
// ERROR_INVALID_HANDLE when hToken is no open token.
QVT_WIN_API BOOL GetUserProfileDirectory(HANDLE hToken, LPSTR lpProfileDir, LPDWORD lpcchSize);
