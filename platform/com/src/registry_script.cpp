// Reader of registry scripts: whitespace-separated tokens, quoted texts, nested blocks.
#include "registry_script.h"

#include <cctype>

#include "win/strings.h"

namespace qvt::com::detail {
namespace {

constexpr int kMaxDepth = 32;

struct Token {
    std::string text;
    bool quoted = false;
    int line = 0;
};

class Failure {
public:
    Failure(int line, std::string message) : line(line), message(std::move(message)) {}
    int line;
    std::string message;
};

std::vector<Token> Tokenize(std::string_view text) {
    std::vector<Token> tokens;
    int line = 1;
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '\n') {
            ++line;
            ++i;
            continue;
        }
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
            continue;
        }
        Token token;
        token.line = line;
        if (c == '\'') {
            token.quoted = true;
            ++i;
            for (;;) {
                if (i >= text.size()) {
                    throw Failure(token.line, "unterminated text");
                }
                if (text[i] == '\'') {
                    if (i + 1 < text.size() && text[i + 1] == '\'') {
                        token.text += '\'';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                if (text[i] == '\n') {
                    ++line;
                }
                token.text += text[i++];
            }
        } else {
            while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) {
                token.text += text[i++];
            }
        }
        tokens.push_back(std::move(token));
    }
    return tokens;
}

class Reader {
public:
    Reader(std::vector<Token> tokens, std::span<const RegistrarReplacement> replacements)
        : tokens_(std::move(tokens)), replacements_(replacements) {}

    RegistryScript Read() {
        RegistryScript script;
        while (pos_ < tokens_.size()) {
            const Token& name = Next();
            ScriptRoot root{RootNamed(name), {}};
            ExpectOpen();
            Entries(root.keys, 1);
            script.roots.push_back(std::move(root));
        }
        return script;
    }

private:
    const Token& Peek() const {
        static const Token end{"", false, 0};
        return pos_ < tokens_.size() ? tokens_[pos_] : end;
    }
    int LastLine() const { return tokens_.empty() ? 1 : tokens_.back().line; }
    const Token& Next() {
        if (pos_ >= tokens_.size()) {
            throw Failure(LastLine(), "unexpected end of script");
        }
        return tokens_[pos_++];
    }
    static bool Is(const Token& t, const char* word) {
        return !t.quoted && qvt::win::EqualsNoCase(t.text, word);
    }
    void ExpectOpen() {
        const Token& t = Next();
        if (t.quoted || t.text != "{") {
            throw Failure(t.line, "'{' expected");
        }
    }

    static HKEY RootNamed(const Token& t) {
        struct Root {
            const char* shortName;
            const char* longName;
            HKEY key;
        };
        const Root roots[] = {{"HKCR", "HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
                              {"HKCU", "HKEY_CURRENT_USER", HKEY_CURRENT_USER},
                              {"HKLM", "HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE}};
        for (const Root& root : roots) {
            if (Is(t, root.shortName) || Is(t, root.longName)) {
                return root.key;
            }
        }
        throw Failure(t.line, "unknown root '" + t.text + "'");
    }

    // %NAME% replaced; %% a percent sign.
    std::string Expand(const Token& t) const {
        std::string out;
        size_t i = 0;
        while (i < t.text.size()) {
            if (t.text[i] != '%') {
                out += t.text[i++];
                continue;
            }
            const size_t end = t.text.find('%', i + 1);
            if (end == std::string::npos) {
                throw Failure(t.line, "'%' without its closing '%'");
            }
            const std::string name = t.text.substr(i + 1, end - i - 1);
            if (name.empty()) {
                out += '%';
            } else {
                bool found = false;
                for (const RegistrarReplacement& r : replacements_) {
                    if (qvt::win::EqualsNoCase(r.name, name)) {
                        out += r.value;
                        found = true;
                        break;
                    }
                }
                if (!found) {
                    throw Failure(t.line, "unknown replacement %" + name + "%");
                }
            }
            i = end + 1;
        }
        return out;
    }

    std::string Name() {
        const Token& t = Next();
        if (!t.quoted && (t.text == "{" || t.text == "}" || t.text == "=")) {
            throw Failure(t.line, "name expected");
        }
        std::string name = Expand(t);
        if (name.empty() && !t.quoted) {
            throw Failure(t.line, "empty name");
        }
        return name;
    }

    ScriptValue Value(std::string name) {
        const Token& type = Next();
        const Token& data = Next();
        if (type.quoted) {
            throw Failure(type.line, "value type expected");
        }
        ScriptValue value;
        value.name = std::move(name);
        const std::string text = Expand(data);
        if (Is(type, "s")) {
            value.type = REG_SZ;
            value.data = text;
            value.data += '\0';
        } else if (Is(type, "d")) {
            value.type = REG_DWORD;
            const bool hex =
                text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
            uint64_t number = 0;
            const size_t start = hex ? 2 : 0;
            if (text.size() == start) {
                throw Failure(data.line, "number expected");
            }
            for (size_t i = start; i < text.size(); ++i) {
                const char c = text[i];
                int digit = -1;
                if (c >= '0' && c <= '9')
                    digit = c - '0';
                else if (hex && c >= 'a' && c <= 'f')
                    digit = c - 'a' + 10;
                else if (hex && c >= 'A' && c <= 'F')
                    digit = c - 'A' + 10;
                if (digit < 0) {
                    throw Failure(data.line, "number expected");
                }
                number = number * (hex ? 16 : 10) + static_cast<uint64_t>(digit);
                if (number > 0xFFFFFFFFu) {
                    throw Failure(data.line, "number too large for d");
                }
            }
            const auto dword = static_cast<uint32_t>(number);
            value.data.assign(reinterpret_cast<const char*>(&dword), sizeof dword);
        } else if (Is(type, "b")) {
            value.type = REG_BINARY;
            if (text.size() % 2 != 0) {
                throw Failure(data.line, "odd number of hexadecimal digits");
            }
            for (size_t i = 0; i < text.size(); i += 2) {
                const int high = std::isxdigit(static_cast<unsigned char>(text[i]));
                const int low = std::isxdigit(static_cast<unsigned char>(text[i + 1]));
                if (!high || !low) {
                    throw Failure(data.line, "hexadecimal digits expected");
                }
                value.data += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
            }
        } else {
            throw Failure(type.line, "unknown value type '" + type.text + "'");
        }
        return value;
    }

    void Entries(std::vector<ScriptKey>& keys, int depth) {
        if (depth > kMaxDepth) {
            throw Failure(Peek().line, "keys nested too deeply");
        }
        for (;;) {
            const Token& t = Peek();
            if (pos_ >= tokens_.size()) {
                throw Failure(LastLine(), "'}' expected");
            }
            if (!t.quoted && t.text == "}") {
                ++pos_;
                return;
            }
            if (Is(t, "val")) {
                ++pos_;
                if (depth == 1) {
                    throw Failure(t.line, "a value needs a key");
                }
                std::string name = Name();
                const Token& equals = Next();
                if (equals.quoted || equals.text != "=") {
                    throw Failure(equals.line, "'=' expected");
                }
                pending_.push_back(Value(std::move(name)));
                continue;
            }
            ScriptKey key;
            if (Is(t, "ForceRemove")) {
                key.mode = KeyMode::ForceRemove;
                ++pos_;
            } else if (Is(t, "NoRemove")) {
                key.mode = KeyMode::NoRemove;
                ++pos_;
            } else if (Is(t, "Delete")) {
                key.mode = KeyMode::Delete;
                ++pos_;
            }
            key.name = Name();
            if (!Peek().quoted && Peek().text == "=") {
                ++pos_;
                key.defaultValue = Value("");
            }
            if (!Peek().quoted && Peek().text == "{") {
                ++pos_;
                std::vector<ScriptValue> outer = std::move(pending_);
                pending_.clear();
                Entries(key.subkeys, depth + 1);
                key.values = std::move(pending_);
                pending_ = std::move(outer);
            }
            keys.push_back(std::move(key));
        }
    }

    std::vector<Token> tokens_;
    std::span<const RegistrarReplacement> replacements_;
    size_t pos_ = 0;
    // Named values of the block being read, handed to its key when the block closes.
    std::vector<ScriptValue> pending_;
};

}  // namespace

bool ParseRegistryScript(std::string_view text, std::span<const RegistrarReplacement> replacements,
                         RegistryScript& script, std::string& error) {
    try {
        script = Reader(Tokenize(text), replacements).Read();
        return true;
    } catch (const Failure& failure) {
        error = "line " + std::to_string(failure.line) + ": " + failure.message;
        return false;
    }
}

}  // namespace qvt::com::detail
