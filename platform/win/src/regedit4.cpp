#include "regedit4.h"

#include <array>
#include <cstdio>

#include "win/registry.h"

namespace qvt::win::reg {

namespace {

struct RootNameEntry {
    std::string_view name;
    RegRoot root;
};

// Full names first: the first entry of each root is the name it is written with.
constexpr std::array<RootNameEntry, 6> kRootNames{{
    {"HKEY_CLASSES_ROOT", RegRoot::ClassesRoot},
    {"HKEY_CURRENT_USER", RegRoot::CurrentUser},
    {"HKEY_LOCAL_MACHINE", RegRoot::LocalMachine},
    {"HKCR", RegRoot::ClassesRoot},
    {"HKCU", RegRoot::CurrentUser},
    {"HKLM", RegRoot::LocalMachine},
}};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimLeft(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) {
        s.remove_prefix(1);
    }
    return s;
}

std::string_view TrimRight(std::string_view s) {
    while (!s.empty() && IsBlank(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

std::string_view Trim(std::string_view s) { return TrimRight(TrimLeft(s)); }

int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() &&
           CompareRegistryNames(s.substr(0, prefix.size()), prefix) == 0;
}

// Reads up to maxDigits hex digits from the front of s into value; false if there are none.
bool TakeHexNumber(std::string_view& s, size_t maxDigits, uint32_t& value) {
    size_t n = 0;
    value = 0;
    while (n < s.size() && n < maxDigits && HexDigit(s[n]) >= 0) {
        value = (value << 4) | static_cast<uint32_t>(HexDigit(s[n]));
        ++n;
    }
    if (n == 0 || (n < s.size() && HexDigit(s[n]) >= 0)) {
        return false;
    }
    s.remove_prefix(n);
    return true;
}

class Parser {
public:
    Parser(std::string_view text, Regedit4Document& document, Regedit4Error& error)
        : document_(document), error_(error) {
        if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") {
            text.remove_prefix(3);
        }
        text_ = text;
        while (!text.empty()) {
            const size_t end = text.find('\n');
            std::string_view line = text.substr(0, end);
            if (!line.empty() && line.back() == '\r') {
                line.remove_suffix(1);
            }
            lines_.push_back(line);
            if (end == std::string_view::npos) {
                break;
            }
            text.remove_prefix(end + 1);
        }
    }

    bool Run(bool requireTrailer) {
        if (requireTrailer && !HasTrailer()) {
            return Fail(static_cast<unsigned>(lines_.size() + 1),
                        "the hive does not end with its trailer line (cut short?)");
        }
        if (lines_.empty() || TrimRight(lines_[0]) != "REGEDIT4") {
            return Fail(1, "the text does not begin with \"REGEDIT4\"");
        }
        for (index_ = 1; index_ < lines_.size(); ++index_) {
            const std::string_view line = Trim(lines_[index_]);
            if (line.empty() || line.front() == ';') {
                continue;
            }
            bool ok = false;
            if (line.front() == '[') {
                ok = ParseSection(line);
            } else if (line.front() == '"' || line.front() == '@') {
                ok = ParseValue(line);
            } else {
                ok = Fail(LineNumber(), "a line that is neither a key, a value nor a comment");
            }
            if (!ok) {
                return false;
            }
        }
        return true;
    }

private:
    unsigned LineNumber() const { return static_cast<unsigned>(index_ + 1); }

    bool Fail(unsigned line, std::string message) {
        error_.line = line;
        error_.message = std::move(message);
        return false;
    }

    // The last line is the trailer and the text ends with its line break.
    bool HasTrailer() const {
        if (text_.empty() || text_.back() != '\n' || lines_.empty()) {
            return false;
        }
        return lines_.back() == kHiveTrailer;
    }

    bool ParseSection(std::string_view line) {
        if (line.size() < 2 || line.back() != ']') {
            return Fail(LineNumber(), "a key line must end with ']'");
        }
        std::string_view name = line.substr(1, line.size() - 2);
        Regedit4Section section;
        section.line = LineNumber();
        if (!name.empty() && name.front() == '-') {
            section.remove = true;
            name.remove_prefix(1);
        }
        const size_t slash = name.find('\\');
        const std::string_view rootName = name.substr(0, slash);
        bool knownRoot = false;
        for (const auto& entry : kRootNames) {
            if (CompareRegistryNames(entry.name, rootName) == 0) {
                section.root = entry.root;
                knownRoot = true;
                break;
            }
        }
        if (!knownRoot) {
            return Fail(LineNumber(), "unknown root key \"" + std::string(rootName) + "\"");
        }
        if (slash != std::string_view::npos) {
            std::string_view rest = name.substr(slash + 1);
            while (true) {
                const size_t next = rest.find('\\');
                const std::string_view part = rest.substr(0, next);
                if (part.empty()) {
                    return Fail(LineNumber(), "empty key name in the path");
                }
                if (part.size() > kMaxKeyNameLength) {
                    return Fail(LineNumber(), "key name longer than 255 characters");
                }
                if (section.path.size() >= kMaxKeyDepth) {
                    return Fail(LineNumber(), "keys nested deeper than 512 levels");
                }
                section.path.emplace_back(part);
                if (next == std::string_view::npos) {
                    break;
                }
                rest.remove_prefix(next + 1);
            }
        }
        document_.sections.push_back(std::move(section));
        return true;
    }

    // A quoted text at the front of s (which starts with '"'); s is left after the quote.
    bool TakeQuoted(std::string_view& s, std::string& out) {
        out.clear();
        size_t i = 1;
        while (i < s.size()) {
            const char c = s[i];
            if (c == '"') {
                s.remove_prefix(i + 1);
                return true;
            }
            if (c == '\\') {
                if (i + 1 >= s.size() || (s[i + 1] != '\\' && s[i + 1] != '"')) {
                    return Fail(LineNumber(), "only \\\\ and \\\" may follow a backslash");
                }
                out += s[i + 1];
                i += 2;
                continue;
            }
            out += c;
            ++i;
        }
        return Fail(LineNumber(), "a quoted text without its closing quote");
    }

    bool ParseValue(std::string_view line) {
        if (document_.sections.empty()) {
            return Fail(LineNumber(), "a value before the first key");
        }
        Regedit4Entry entry;
        entry.line = LineNumber();
        std::string_view rest = line;
        if (rest.front() == '@') {
            rest.remove_prefix(1);
        } else if (!TakeQuoted(rest, entry.name)) {
            return false;
        }
        rest = TrimLeft(rest);
        if (rest.empty() || rest.front() != '=') {
            return Fail(LineNumber(), "'=' expected after the value name");
        }
        rest = TrimLeft(rest.substr(1));
        if (!ParseData(rest, entry)) {
            return false;
        }
        Regedit4Section& section = document_.sections.back();
        if (!section.remove) {
            section.entries.push_back(std::move(entry));
        }
        return true;
    }

    bool ParseData(std::string_view rest, Regedit4Entry& entry) {
        if (rest == "-") {
            entry.remove = true;
            return true;
        }
        if (!rest.empty() && rest.front() == '"') {
            std::string text;
            if (!TakeQuoted(rest, text)) {
                return false;
            }
            if (!TrimLeft(rest).empty()) {
                return Fail(LineNumber(), "text after the closing quote");
            }
            entry.type = REG_SZ;
            entry.data.assign(text.begin(), text.end());
            entry.data.push_back(0);
            return true;
        }
        if (StartsWithNoCase(rest, "dword:")) {
            rest.remove_prefix(6);
            uint32_t number = 0;
            if (!TakeHexNumber(rest, 8, number) || !TrimLeft(rest).empty()) {
                return Fail(LineNumber(), "dword: needs one to eight hex digits");
            }
            entry.type = REG_DWORD;
            entry.data = {static_cast<BYTE>(number), static_cast<BYTE>(number >> 8),
                          static_cast<BYTE>(number >> 16), static_cast<BYTE>(number >> 24)};
            return true;
        }
        if (StartsWithNoCase(rest, "hex:")) {
            rest.remove_prefix(4);
            entry.type = REG_BINARY;
            return ParseHexBytes(rest, entry.data);
        }
        if (StartsWithNoCase(rest, "hex(")) {
            rest.remove_prefix(4);
            uint32_t type = 0;
            if (!TakeHexNumber(rest, 8, type) || rest.substr(0, 2) != "):") {
                return Fail(LineNumber(), "hex(type): needs a hex type number");
            }
            rest.remove_prefix(2);
            entry.type = type;
            return ParseHexBytes(rest, entry.data);
        }
        return Fail(LineNumber(), "unknown value data (not \"text\", dword:, hex: or -)");
    }

    // Comma-separated bytes of one or two hex digits; a line ending in a backslash goes on
    // with the next line. A trailing comma is allowed.
    bool ParseHexBytes(std::string_view rest, std::vector<BYTE>& out) {
        bool expectByte = true;
        while (true) {
            rest = TrimRight(rest);
            const bool continued = !rest.empty() && rest.back() == '\\';
            if (continued) {
                rest.remove_suffix(1);
            }
            size_t i = 0;
            while (i < rest.size()) {
                if (IsBlank(rest[i])) {
                    ++i;
                    continue;
                }
                if (expectByte) {
                    int value = 0;
                    size_t digits = 0;
                    while (i < rest.size() && digits < 3 && HexDigit(rest[i]) >= 0) {
                        value = value * 16 + HexDigit(rest[i]);
                        ++i;
                        ++digits;
                    }
                    if (digits == 0 || digits > 2) {
                        return Fail(LineNumber(), "a byte must be one or two hex digits");
                    }
                    out.push_back(static_cast<BYTE>(value));
                    expectByte = false;
                } else {
                    if (rest[i] != ',') {
                        return Fail(LineNumber(), "',' expected between bytes");
                    }
                    ++i;
                    expectByte = true;
                }
            }
            if (!continued) {
                return true;
            }
            if (index_ + 1 >= lines_.size()) {
                return Fail(LineNumber(), "a continued line at the end of the text");
            }
            ++index_;
            rest = Trim(lines_[index_]);
        }
    }

    Regedit4Document& document_;
    Regedit4Error& error_;
    std::string_view text_;
    std::vector<std::string_view> lines_;
    size_t index_ = 0;
};

void AppendQuoted(std::string& out, std::string_view text) {
    out += '"';
    for (const char c : text) {
        if (c == '\\' || c == '"') {
            out += '\\';
        }
        out += c;
    }
    out += '"';
}

// True when "text" gives back exactly these bytes: one terminator at the end, no other
// NUL, and no line break that the line reader would take apart.
bool IsQuotableText(const std::vector<BYTE>& data) {
    if (data.empty() || data.back() != 0) {
        return false;
    }
    for (size_t i = 0; i + 1 < data.size(); ++i) {
        if (data[i] == 0 || data[i] == '\n' || data[i] == '\r') {
            return false;
        }
    }
    return true;
}

// Column of the next character of out (characters since the last line break).
size_t Column(const std::string& out) {
    const size_t lastBreak = out.rfind('\n');
    return lastBreak == std::string::npos ? out.size() : out.size() - lastBreak - 1;
}

}  // namespace

std::string_view RootName(RegRoot root) {
    for (const auto& entry : kRootNames) {
        if (entry.root == root) {
            return entry.name;
        }
    }
    return {};
}

bool ParseRegedit4(std::string_view text, bool requireTrailer, Regedit4Document& document,
                   Regedit4Error& error) {
    document.sections.clear();
    Parser parser(text, document, error);
    return parser.Run(requireTrailer);
}

void AppendRegedit4Value(std::string& out, const HiveValue& value) {
    if (value.name.empty()) {
        out += '@';
    } else {
        AppendQuoted(out, value.name);
    }
    out += '=';
    if (value.type == REG_SZ && IsQuotableText(value.data)) {
        AppendQuoted(out, std::string_view(reinterpret_cast<const char*>(value.data.data()),
                                           value.data.size() - 1));
        out += '\n';
        return;
    }
    char buffer[32];
    if (value.type == REG_DWORD && value.data.size() == 4) {
        const uint32_t number = static_cast<uint32_t>(value.data[0]) |
                                (static_cast<uint32_t>(value.data[1]) << 8) |
                                (static_cast<uint32_t>(value.data[2]) << 16) |
                                (static_cast<uint32_t>(value.data[3]) << 24);
        std::snprintf(buffer, sizeof buffer, "dword:%08x\n", number);
        out += buffer;
        return;
    }
    if (value.type == REG_BINARY) {
        out += "hex:";
    } else {
        std::snprintf(buffer, sizeof buffer, "hex(%x):", value.type);
        out += buffer;
    }
    // Lines of at most 80 characters, as regedit writes them.
    size_t column = Column(out);
    for (size_t i = 0; i < value.data.size(); ++i) {
        if (i > 0 && column >= 76) {
            out += "\\\n  ";
            column = 2;
        }
        std::snprintf(buffer, sizeof buffer, i + 1 < value.data.size() ? "%02x," : "%02x",
                      value.data[i]);
        out += buffer;
        column += i + 1 < value.data.size() ? 3 : 2;
    }
    out += '\n';
}

void AppendRegedit4Key(std::string& out, const std::string& fullName, const HiveKey& key) {
    out += '[';
    out += fullName;
    out += "]\n";
    for (const auto& value : key.Values()) {
        AppendRegedit4Value(out, value);
    }
    out += '\n';
    for (const auto& subkey : key.Subkeys()) {
        AppendRegedit4Key(out, fullName + '\\' + subkey.Name(), subkey);
    }
}

bool ParseHive(std::string_view text, RegRoot root, HiveKey& tree, Regedit4Error& error) {
    Regedit4Document document;
    if (!ParseRegedit4(text, true, document, error)) {
        return false;
    }
    HiveKey result;
    for (auto& section : document.sections) {
        if (section.root != root) {
            error.line = section.line;
            error.message = "a key of another root in the hive of " + std::string(RootName(root));
            return false;
        }
        if (section.remove) {
            if (section.path.empty()) {
                result.Clear();
            } else {
                std::vector<std::string> parent(section.path.begin(), section.path.end() - 1);
                if (HiveKey* key = result.Find(parent)) {
                    key->RemoveSubkey(section.path.back());
                }
            }
            continue;
        }
        HiveKey& key = result.Create(section.path);
        for (auto& entry : section.entries) {
            if (entry.remove) {
                key.RemoveValue(entry.name);
            } else {
                key.SetValue(HiveValue{std::move(entry.name), entry.type, std::move(entry.data)});
            }
        }
    }
    tree = std::move(result);
    return true;
}

std::string FormatHive(const HiveKey& tree, RegRoot root) {
    std::string out(kRegedit4Header);
    AppendRegedit4Key(out, std::string(RootName(root)), tree);
    out += kHiveTrailer;
    out += '\n';
    return out;
}

}  // namespace qvt::win::reg
