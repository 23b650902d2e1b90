/*
 * Finds values, key names and section names in INI text and serves them through the Windows
 * profile-string call. That call maps the file name, reads the whole file again each time and
 * passes the text to the lookups, which walk it line by line and stop when a visitor answers
 * false. Parsed lines are views into the text, so it must outlive them; results leave as strings
 * or as bytes in the caller's buffer. Nothing is cached between calls, and the last error tells
 * whether the answer came from the file.
 */
#include "win/private_profile.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "win/paths.h"

namespace qvt::win {

namespace {

// Lines are split at '\n' alone, so the '\r' here is what strips the rest of a CRLF ending.
constexpr std::string_view kBlanks = " \t\r";

std::string_view Trim(std::string_view text) {
    const size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    const size_t last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

bool SameName(std::string_view a, std::string_view b) {
    // The size test must come first: std::equal reads as many characters from b as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // std::tolower is undefined for negative values, which plain char can give for
               // bytes above 127.
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// One line of the text: a section header, a key and its value, or nothing of use.
struct IniLine {
    enum Kind { Other, Section, Entry } kind = Other;
    std::string_view name;
    std::string_view value;
};

IniLine ReadLine(std::string_view line) {
    line = Trim(line);
    // A semicolon starts a comment only at the front of a line: "a=1 ; x" keeps the value "1 ; x".
    if (line.empty() || line.front() == ';') return {};
    if (line.front() == '[') {
        const size_t close = line.find(']');
        if (close == std::string_view::npos) return {};
        // Text after the bracket is dropped, so "[ Main ] x" names the section "Main".
        return {IniLine::Section, Trim(line.substr(1, close - 1)), {}};
    }
    // The first equals sign splits the line: "a=b=c" gives the name "a" and the value "b=c".
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) return {};
    std::string_view value = Trim(line.substr(equals + 1));
    // Two characters at least, or a lone quote would count as both ends. Blanks inside the quotes
    // survive, because trimming came before.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
    }
    return {IniLine::Entry, Trim(line.substr(0, equals)), value};
}

// Calls visit(line) for each line of the text until it answers false.
template <class Visit>
void ForEachLine(std::string_view text, Visit&& visit) {
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    // Left in place, the mark would stick to the first line and hide the '[' of a header there.
    if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
        text.remove_prefix(kByteOrderMark.size());
    }
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        if (!visit(ReadLine(line))) return;
        // The last line may lack a newline. Without this return, npos + 1 would wrap to 0 and the
        // loop would repeat that line forever.
        if (end == std::string_view::npos) return;
        text.remove_prefix(end + 1);
    }
}

// Calls visit(line) for the entries of the first section of that name.
template <class Visit>
bool ForEachEntry(std::string_view text, std::string_view section, Visit&& visit) {
    bool inside = false;
    bool found = false;
    ForEachLine(text, [&](const IniLine& line) {
        if (line.kind == IniLine::Section) {
            // The next header ends the walk, even one of the same name, so repeated sections are
            // not merged.
            if (inside) return false;
            inside = !found && SameName(line.name, Trim(section));
            found = found || inside;
        } else if (line.kind == IniLine::Entry && inside) {
            return visit(line);
        }
        return true;
    });
    return found;
}

void AddOnce(std::vector<std::string>& names, std::string_view name) {
    // Compares without regard to case and keeps the spelling met first.
    if (std::none_of(names.begin(), names.end(),
                     [&](const std::string& known) { return SameName(known, name); })) {
        names.emplace_back(name);
    }
}

bool ReadWholeFile(const std::string& path, std::string& text) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    std::ostringstream content;
    // For an empty file this sets the fail state of content, yet str() still gives an empty text
    // and the file counts as read.
    content << file.rdbuf();
    text = content.str();
    return true;
}

// Copies a value into the buffer as the Windows call does: cut to fit, always terminated.
DWORD CopyValue(std::string_view value, LPSTR buffer, DWORD size) {
    if (buffer == nullptr || size == 0) return 0;
    // One byte is kept for the terminator: "hello" with size 4 becomes "hel" and returns 3.
    const size_t count = std::min<size_t>(value.size(), size - 1);
    // An empty view may hold a null pointer, which memcpy must not be given.
    if (count > 0) std::memcpy(buffer, value.data(), count);
    buffer[count] = '\0';
    return static_cast<DWORD>(count);
}

// Copies names as a list of zero-terminated texts ended by a second zero.
DWORD CopyList(const std::vector<std::string>& names, LPSTR buffer, DWORD size) {
    if (buffer == nullptr || size == 0) return 0;
    // One byte cannot hold the two closing zeros, and size - 2 would wrap around.
    if (size == 1) {
        buffer[0] = '\0';
        return 0;
    }
    size_t used = 0;
    for (const std::string& name : names) {
        if (used + name.size() + 2 > size) {
            const size_t room = size - 2 - used;
            std::memcpy(buffer + used, name.data(), room);
            buffer[size - 2] = '\0';
            buffer[size - 1] = '\0';
            return size - 2;
        }
        std::memcpy(buffer + used, name.data(), name.size());
        used += name.size();
        buffer[used++] = '\0';
    }
    // With room to spare, "ab" and "c" take six bytes with both closing zeros, and the result is
    // 5: the last zero is not counted.
    buffer[used] = '\0';
    return static_cast<DWORD>(used);
}

}  // namespace

std::optional<std::string> IniValue(std::string_view text, std::string_view section,
                                    std::string_view key) {
    std::optional<std::string> value;
    ForEachEntry(text, section, [&](const IniLine& line) {
        // The first matching key wins. A key with nothing after its equals sign gives an empty
        // string, not nullopt.
        if (!SameName(line.name, Trim(key))) return true;
        value.emplace(line.value);
        return false;
    });
    return value;
}

std::vector<std::string> IniSections(std::string_view text) {
    std::vector<std::string> names;
    ForEachLine(text, [&](const IniLine& line) {
        if (line.kind == IniLine::Section) AddOnce(names, line.name);
        return true;
    });
    return names;
}

std::vector<std::string> IniKeys(std::string_view text, std::string_view section) {
    std::vector<std::string> names;
    ForEachEntry(text, section, [&](const IniLine& line) {
        AddOnce(names, line.name);
        return true;
    });
    return names;
}

}  // namespace qvt::win

DWORD GetPrivateProfileString(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpDefault,
                              LPSTR lpReturnedString, DWORD nSize, LPCSTR lpFileName) {
    using namespace qvt::win;
    std::string text;
    // A null file name becomes an empty path and is handled like a file that cannot be read.
    const std::string path = lpFileName != nullptr ? MapPath(lpFileName) : std::string();
    const bool readable = !path.empty() && ReadWholeFile(path, text);
    // A null section asks for the section names, whatever the key is; a null key alone asks for
    // the keys of the section.
    if (lpAppName == nullptr) {
        SetLastError(readable ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND);
        return CopyList(readable ? IniSections(text) : std::vector<std::string>(), lpReturnedString,
                        nSize);
    }
    if (lpKeyName == nullptr) {
        // Success means that the file was read: an absent section also gives an empty list with
        // ERROR_SUCCESS.
        SetLastError(readable ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND);
        return CopyList(readable ? IniKeys(text, lpAppName) : std::vector<std::string>(),
                        lpReturnedString, nSize);
    }
    const std::optional<std::string> value =
        readable ? IniValue(text, lpAppName, lpKeyName) : std::nullopt;
    if (value) {
        SetLastError(ERROR_SUCCESS);
        return CopyValue(*value, lpReturnedString, nSize);
    }
    // Set for an absent key as well as an unreadable file, so a caller can tell the default from a
    // stored value.
    SetLastError(ERROR_FILE_NOT_FOUND);
    std::string_view fallback = lpDefault != nullptr ? lpDefault : "";
    // Trailing spaces of the default are cut, but not tabs or leading spaces; a default of spaces
    // alone becomes empty.
    const size_t last = fallback.find_last_not_of(' ');
    fallback = last == std::string_view::npos ? std::string_view() : fallback.substr(0, last + 1);
    return CopyValue(fallback, lpReturnedString, nSize);
}

DWORD GetPrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpDefault,
                               LPSTR lpReturnedString, DWORD nSize, LPCSTR lpFileName) {
    return GetPrivateProfileString(lpAppName, lpKeyName, lpDefault, lpReturnedString, nSize,
                                   lpFileName);
}
