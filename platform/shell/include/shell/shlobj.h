// The shell's special folders: SHGetFolderPath for the user's documents folder (My
// Documents, CSIDL_PERSONAL), which is the desktop's documents folder of the XDG user
// directories: XDG_DOCUMENTS_DIR of "$XDG_CONFIG_HOME/user-dirs.dirs" (by default
// "~/.config/user-dirs.dirs"), and the home folder when that names none, as xdg-user-dir
// answers.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "win/types.h"

#define QVT_SHELL_API __attribute__((visibility("default")))

// The owner window, as the dialog layer declares it (the shell asks for no window).
struct HWND__;
using HWND = HWND__*;

inline constexpr int CSIDL_PERSONAL = 0x0005;
// Or-ed into the folder id: the folder is created when it is missing.
inline constexpr int CSIDL_FLAG_CREATE = 0x8000;
inline constexpr DWORD SHGFP_TYPE_CURRENT = 0;

// The folder of `nFolder` (CSIDL_PERSONAL, optionally with CSIDL_FLAG_CREATE) into pszPath (a
// buffer of MAX_PATH characters), without a trailing slash. hToken must be null (the current
// user). S_OK; E_INVALIDARG for another folder id, a token or no buffer; E_FAIL when the
// home folder is unknown, the path does not fit or (with CSIDL_FLAG_CREATE) the folder cannot
// be made or is no folder.
QVT_SHELL_API HRESULT SHGetFolderPathA(HWND hwnd, int nFolder, HANDLE hToken, DWORD dwFlags,
                                       LPSTR pszPath);
#define SHGetFolderPath SHGetFolderPathA

namespace qvt::shell {

// The documents folder named by the text of a user-dirs.dirs file: the value of its last
// XDG_DOCUMENTS_DIR line, "$HOME/<rest>" (home joined with the rest) or an absolute path, in
// double quotes with \-escapes. None when no line gives a valid value (a relative path, a
// missing quote, another variable); "$HOME/" alone is the home folder itself.
QVT_SHELL_API std::optional<std::string> DocumentsDirFromUserDirs(std::string_view text,
                                                                  std::string_view home);

}  // namespace qvt::shell
