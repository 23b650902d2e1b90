// The shell's special folders (shell/shlobj.h) over the XDG user directories.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "shell/shlobj.h"
#include "win/files.h"

namespace qvt::shell {
namespace {

// The user's home folder: $HOME, else the password database's entry.
std::string HomeFolder() {
    // Only an absolute HOME counts; otherwise the entry of the real user id is used. An empty
    // answer makes SHGetFolderPathA fail.
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return home;
    if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
        return entry->pw_dir;
    }
    return {};
}

std::string ConfigFolder(const std::string& home) {
    if (const char* config = std::getenv("XDG_CONFIG_HOME");
        config != nullptr && config[0] == '/') {
        return config;
    }
    return home + "/.config";
}

// The quoted value at the start of `text` with its escapes undone, or none.
std::optional<std::string> Unquote(std::string_view text) {
    if (text.empty() || text.front() != '"') return std::nullopt;
    std::string value;
    for (size_t i = 1; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            // Only blanks may follow the closing quote.
            for (size_t j = i + 1; j < text.size(); ++j) {
                // A carriage return is allowed, so that a file with CRLF line ends still gives its
                // value; other text makes the line invalid.
                if (text[j] != ' ' && text[j] != '\t' && text[j] != '\r') return std::nullopt;
            }
            return value;
        }
        if (c == '\\') {
            // The character after a backslash is taken as it stands, so an escaped quote does not
            // end the value. A backslash as the last character has nothing to escape, and the
            // value is refused.
            if (++i == text.size()) return std::nullopt;
            value.push_back(text[i]);
        } else {
            value.push_back(c);
        }
    }
    // The text ended before a closing quote.
    return std::nullopt;
}

// The size test keeps the root folder "/" from becoming an empty path.
void TrimTrailingSlashes(std::string& path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
}

}  // namespace

std::optional<std::string> DocumentsDirFromUserDirs(std::string_view text, std::string_view home) {
    constexpr std::string_view kName = "XDG_DOCUMENTS_DIR";
    std::optional<std::string> found;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // The last line may lack its line break. Without this case npos + 1 would wrap to 0, text
        // would stay the same and the loop would never end.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
        if (!line.starts_with(kName)) continue;
        line.remove_prefix(kName.size());
        // The "=" must follow at once, which rules out longer variable names that begin with the
        // same letters.
        if (line.empty() || line.front() != '=') continue;
        line.remove_prefix(1);
        const std::optional<std::string> value = Unquote(line);
        if (!value) continue;
        std::string path;
        if (value->starts_with("$HOME/") || *value == "$HOME") {
            if (home.empty()) continue;
            // Five characters are "$HOME", so the slash stays with the rest: "$HOME/Docs" with
            // home "/home/u" gives "/home/u/Docs".
            path = std::string(home) + value->substr(5);
        } else if (value->starts_with("/")) {
            path = *value;
        } else {
            continue;
        }
        TrimTrailingSlashes(path);
        // A later valid line replaces this one, while a later invalid line leaves it standing.
        found = std::move(path);
    }
    return found;
}

}  // namespace qvt::shell

HRESULT SHGetFolderPathA(HWND, int nFolder, HANDLE hToken, DWORD, LPSTR pszPath) {
    const bool create = (nFolder & CSIDL_FLAG_CREATE) != 0;
    if ((nFolder & ~CSIDL_FLAG_CREATE) != CSIDL_PERSONAL || hToken != nullptr ||
        pszPath == nullptr) {
        return E_INVALIDARG;
    }
    // From here on a failure leaves an empty text in the buffer instead of its old contents.
    pszPath[0] = '\0';
    const std::string home = qvt::shell::HomeFolder();
    if (home.empty()) return E_FAIL;
    // The home folder remains the answer when the file cannot be opened or names no valid folder.
    std::string folder = home;
    std::ifstream in(qvt::shell::ConfigFolder(home) + "/user-dirs.dirs", std::ios::binary);
    if (in) {
        std::ostringstream text;
        text << in.rdbuf();
        if (auto documents = qvt::shell::DocumentsDirFromUserDirs(text.str(), home)) {
            folder = std::move(*documents);
        }
    }
    // The terminator needs a place too, so at most MAX_PATH - 1 characters fit.
    if (folder.size() >= MAX_PATH) return E_FAIL;
    if (create && qvt::win::MakeFolders(folder, 0700, 0700) != ERROR_SUCCESS) return E_FAIL;
    struct stat st {};
    // Only a call with CSIDL_FLAG_CREATE checks that the folder is there; without it the path is
    // returned even when nothing exists under it.
    if (create && (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) return E_FAIL;
    std::memcpy(pszPath, folder.c_str(), folder.size() + 1);
    return S_OK;
}
