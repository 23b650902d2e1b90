/*
 * Sorts files by the ending of their names and reads texts and lists of endings from the machine's
 * registry. Office documents and containers are recognized by the last four characters alone,
 * without regard to case, and file contents are never opened. The functions share no state: each
 * registry read opens its key anew, and a key that cannot be opened gives an empty result.
 */
#include "zulsignhelper/FileClasses.h"

#include <strings.h>

#include "win/reg_key.h"
#include "win/registry.h"

namespace qvt::zulsignhelper {

namespace {

// The buffers the add-in reads registry texts into, their terminator included.
constexpr DWORD kTextBuffer = 260;

bool EqualNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The last four characters of a name (the whole name when shorter).
std::string_view LastFour(std::string_view file) {
    // "a.doc" gives ".doc" but "a.docx" gives "docx", so a list entry for the longer ending must
    // be written without its dot.
    return file.size() <= 4 ? file : file.substr(file.size() - 4);
}

bool InList(std::string_view tail, const std::vector<std::string>& list) {
    for (const std::string& entry : list) {
        if (EqualNoCase(tail, entry)) return true;
    }
    return false;
}

}  // namespace

OfficeKind OfficeDocumentKind(std::string_view file, const std::vector<std::string>& word,
                              const std::vector<std::string>& excel) {
    const std::string_view tail = LastFour(file);
    // Word is asked first, so an ending in both lists counts as Word.
    if (InList(tail, word)) return OfficeKind::Word;
    if (InList(tail, excel)) return OfficeKind::Excel;
    return OfficeKind::None;
}

bool IsContainerFile(std::string_view file) { return EqualNoCase(LastFour(file), ".qvt"); }

bool IsUnsafeExtension(std::string_view file, std::string_view unsafeExtensions) {
    const size_t dot = file.rfind('.');
    const std::string_view extension = dot == std::string_view::npos ? file : file.substr(dot);
    bool anyEntry = false;
    std::string_view rest = unsafeExtensions;
    // An empty piece (a ";" at the start of what is left) ends the list.
    for (size_t end = rest.find(';'); end != std::string_view::npos && end != 0;
         rest.remove_prefix(end + 1), end = rest.find(';')) {
        anyEntry = true;
        if (EqualNoCase(extension, rest.substr(0, end))) return true;
    }
    // A list without entries makes every file unsafe. An entry counts only when a ";" closes it:
    // with ".exe;.bat;" the name "run.BAT" matches at the second piece.
    return !anyEntry;
}

std::string ReadMachineString(const char* key, const char* value) {
    win::RegKey opened;
    if (opened.Open(HKEY_LOCAL_MACHINE, key, KEY_READ) != ERROR_SUCCESS) return {};
    std::string text = opened.ReadString(value).ValueOr({});
    // A text of 300 characters is cut to 259, leaving room for the terminator.
    if (text.size() >= kTextBuffer) text.resize(kTextBuffer - 1);
    return text;
}

std::vector<std::string> ReadExtensionList(const char* subKey) {
    std::vector<std::string> list;
    const std::string path = std::string(kOfficeKey) + "\\" + subKey;
    win::RegKey key;
    if (key.Open(HKEY_LOCAL_MACHINE, path.c_str(), KEY_READ) != ERROR_SUCCESS) return list;
    for (DWORD index = 0;; ++index) {
        char name[kTextBuffer] = {};
        DWORD nameLength = kTextBuffer;
        BYTE data[kTextBuffer] = {};
        DWORD dataLength = kTextBuffer - 1;  // the last byte stays the terminator
        DWORD type = REG_NONE;
        if (RegEnumValue(key.Get(), index, name, &nameLength, nullptr, &type, data, &dataLength) !=
            ERROR_SUCCESS) {
            break;
        }
        // The value's data is the ending, not its name. The string stops at the first zero byte,
        // so a stored terminator is not included.
        list.emplace_back(reinterpret_cast<const char*>(data));
    }
    return list;
}

}  // namespace qvt::zulsignhelper
