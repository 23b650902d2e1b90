// The shell's file operation: copying, moving and deleting lists of files as a file manager
// does (SHFileOperation).
//
// pFrom is a list of names, each ending with a NUL and the list with one more; pTo is the
// destination folder (copy, move). Each file keeps its name in the destination. A copy is
// written through a file replacement (never half written); a move renames, or copies and
// removes across file systems. A name that exists in the destination is not replaced: that
// file is skipped and the operation answers ERROR_ALREADY_EXISTS after doing the rest, so
// nothing of the user's is overwritten without a question. A deletion with FOF_ALLOWUNDO
// moves each file into the desktop's trash (the freedesktop.org Trash specification:
// "$XDG_DATA_HOME/Trash/files" with a ".trashinfo" record of its path and time in
// "Trash/info"), so that it can be restored; without it the file is removed. Folders are not
// handled (ERROR_ACCESS_DENIED). The answer is 0 when every file was done, else the first
// failure's error code, with fAnyOperationsAborted set.
#pragma once

#include <string>

#include "shell/shlobj.h"

inline constexpr UINT FO_MOVE = 0x1;
inline constexpr UINT FO_COPY = 0x2;
inline constexpr UINT FO_DELETE = 0x3;
inline constexpr UINT FO_RENAME = 0x4;

using FILEOP_FLAGS = WORD;
inline constexpr FILEOP_FLAGS FOF_SILENT = 0x4;
inline constexpr FILEOP_FLAGS FOF_NOCONFIRMATION = 0x10;
inline constexpr FILEOP_FLAGS FOF_ALLOWUNDO = 0x40;

struct SHFILEOPSTRUCT {
    HWND hwnd;
    UINT wFunc;
    LPCSTR pFrom;
    LPCSTR pTo;
    FILEOP_FLAGS fFlags;
    BOOL fAnyOperationsAborted;
    void* hNameMappings;
    LPCSTR lpszProgressTitle;
};
using LPSHFILEOPSTRUCT = SHFILEOPSTRUCT*;

QVT_SHELL_API int SHFileOperation(LPSHFILEOPSTRUCT lpFileOp);

namespace qvt::shell {

// The user's trash folder ("$XDG_DATA_HOME/Trash", default "~/.local/share/Trash").
QVT_SHELL_API std::string TrashFolder();

}  // namespace qvt::shell
