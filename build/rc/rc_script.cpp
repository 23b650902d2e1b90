// Preprocessor, tokenizer and parser of resource scripts.
#include "rc_script.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include "rc_symbols.h"

namespace qvt::rc {
namespace {

constexpr int kMaxIncludeDepth = 32;
constexpr int kMaxExpansionDepth = 32;
constexpr int kMaxExpressionDepth = 200;

bool EqualsNoCase(const std::string& a, const char* b) {
    size_t i = 0;
    for (; i < a.size() && b[i] != '\0'; ++i) {
        if (std::toupper(static_cast<unsigned char>(a[i])) !=
            std::toupper(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return i == a.size() && b[i] == '\0';
}

bool IsIdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IsIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

std::string DirectoryOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

std::string Lower(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

// Appends a code point as UTF-8.
void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        cp = 0xFFFD;
    }
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// ---- Tokens ----------------------------------------------------------------------------------

enum class Kind { Identifier, Number, String, Punct, End };

struct Token {
    Kind kind = Kind::End;
    std::string text;  // identifier, punctuation, or the decoded string
    int64_t value = 0;
    const std::string* file = nullptr;
    int line = 0;
};

struct Location {
    const std::string* file;
    int line;
};

// Splits one line of text into tokens.
void Tokenize(const std::string& text, Location where, std::vector<Token>& out) {
    auto fail = [&](const std::string& message) -> void {
        throw ParseError(*where.file, where.line, message);
    };
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
            continue;
        }
        Token token;
        token.file = where.file;
        token.line = where.line;
        const bool wide = (c == 'L' || c == 'l') && i + 1 < text.size() && text[i + 1] == '"';
        if (c == '"' || wide) {
            i += wide ? 2 : 1;
            token.kind = Kind::String;
            for (;;) {
                if (i >= text.size()) {
                    fail("unterminated string");
                }
                const char d = text[i++];
                if (d == '"') {
                    if (i < text.size() && text[i] == '"') {
                        token.text += '"';
                        ++i;
                        continue;
                    }
                    break;
                }
                if (d != '\\') {
                    token.text += d;
                    continue;
                }
                if (i >= text.size()) {
                    fail("unterminated string");
                }
                const char e = text[i++];
                switch (e) {
                    case 'n':
                        token.text += '\n';
                        break;
                    case 't':
                        token.text += '\t';
                        break;
                    case 'r':
                        token.text += '\r';
                        break;
                    case 'a':
                        token.text += '\a';
                        break;
                    case 'b':
                        token.text += '\b';
                        break;
                    case 'f':
                        token.text += '\f';
                        break;
                    case 'v':
                        token.text += '\v';
                        break;
                    case '\\':
                        token.text += '\\';
                        break;
                    case '"':
                        token.text += '"';
                        break;
                    case '\'':
                        token.text += '\'';
                        break;
                    case 'x':
                    case 'X': {
                        uint32_t cp = 0;
                        int digits = 0;
                        while (i < text.size() && digits < 4 &&
                               std::isxdigit(static_cast<unsigned char>(text[i]))) {
                            const char h = text[i];
                            cp = cp * 16 +
                                 static_cast<uint32_t>(
                                     std::isdigit(static_cast<unsigned char>(h))
                                         ? h - '0'
                                         : std::tolower(static_cast<unsigned char>(h)) - 'a' + 10);
                            ++i;
                            ++digits;
                        }
                        if (digits == 0) {
                            fail("\\x without digits");
                        }
                        AppendUtf8(token.text, cp);
                        break;
                    }
                    default:
                        if (e >= '0' && e <= '7') {
                            uint32_t cp = static_cast<uint32_t>(e - '0');
                            for (int n = 0;
                                 n < 2 && i < text.size() && text[i] >= '0' && text[i] <= '7';
                                 ++n) {
                                cp = cp * 8 + static_cast<uint32_t>(text[i++] - '0');
                            }
                            AppendUtf8(token.text, cp);
                        } else {
                            token.text += e;
                        }
                        break;
                }
            }
            out.push_back(std::move(token));
            continue;
        }
        if (IsIdentStart(c)) {
            size_t j = i;
            while (j < text.size() && IsIdentChar(text[j])) {
                ++j;
            }
            token.kind = Kind::Identifier;
            token.text = text.substr(i, j - i);
            i = j;
            out.push_back(std::move(token));
            continue;
        }
        if (std::isdigit(static_cast<unsigned char>(c))) {
            size_t j = i;
            uint64_t value = 0;
            int base = 10;
            if (c == '0' && j + 1 < text.size() && (text[j + 1] == 'x' || text[j + 1] == 'X')) {
                base = 16;
                j += 2;
            }
            const size_t digitsStart = j;
            while (j < text.size() && std::isxdigit(static_cast<unsigned char>(text[j]))) {
                const char d = text[j];
                const int digit = std::isdigit(static_cast<unsigned char>(d))
                                      ? d - '0'
                                      : std::tolower(static_cast<unsigned char>(d)) - 'a' + 10;
                if (digit >= base) {
                    break;
                }
                if (value >
                    (UINT64_MAX - static_cast<uint64_t>(digit)) / static_cast<uint64_t>(base)) {
                    fail("number too large");
                }
                value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
                ++j;
            }
            if (j == digitsStart) {
                fail("malformed number");
            }
            while (j < text.size() &&
                   (text[j] == 'L' || text[j] == 'l' || text[j] == 'U' || text[j] == 'u')) {
                ++j;
            }
            if (j < text.size() && IsIdentChar(text[j])) {
                fail("malformed number");
            }
            if (value > static_cast<uint64_t>(INT64_MAX)) {
                fail("number too large");
            }
            token.kind = Kind::Number;
            token.value = static_cast<int64_t>(value);
            token.text = text.substr(i, j - i);
            i = j;
            out.push_back(std::move(token));
            continue;
        }
        static const char* const kTwoCharPuncts[] = {
            "<<", ">>", "<=", ">=", "==", "!=", "&&", "||"};
        token.kind = Kind::Punct;
        token.text = std::string(1, c);
        for (const char* p : kTwoCharPuncts) {
            if (text.compare(i, 2, p) == 0) {
                token.text = p;
                break;
            }
        }
        if (std::string("{}(),|&^~!+-*/%<>=").find(c) == std::string::npos) {
            fail(std::string("unexpected character '") + c + "'");
        }
        i += token.text.size();
        out.push_back(std::move(token));
    }
}

// ---- Expressions -----------------------------------------------------------------------------

// Evaluates expressions over a token range; identifiers resolve through a callback.
class ExpressionReader {
public:
    using Resolver = std::function<std::optional<int64_t>(const Token&)>;
    ExpressionReader(const std::vector<Token>& tokens, size_t& pos, Resolver resolve,
                     const Token& fallback)
        : tokens_(tokens), pos_(pos), resolve_(std::move(resolve)), fallback_(fallback) {}

    int64_t Read(int minPrecedence = 0) { return Binary(minPrecedence, 0); }

    // The precedence of a binary operator, or -1.
    static int Precedence(const Token& t) {
        if (t.kind != Kind::Punct) return -1;
        static const std::map<std::string, int> table = {
            {"||", 1}, {"&&", 2}, {"|", 3}, {"^", 4},  {"&", 5},  {"==", 6},
            {"!=", 6}, {"<", 7},  {">", 7}, {"<=", 7}, {">=", 7}, {"<<", 8},
            {">>", 8}, {"+", 9},  {"-", 9}, {"*", 10}, {"/", 10}, {"%", 10}};
        auto it = table.find(t.text);
        return it == table.end() ? -1 : it->second;
    }

    const Token& Peek() const { return pos_ < tokens_.size() ? tokens_[pos_] : fallback_; }

private:
    [[noreturn]] void Fail(const std::string& message) const {
        const Token& t = Peek();
        throw ParseError(t.file ? *t.file : std::string("?"), t.line, message);
    }

    int64_t Binary(int minPrecedence, int depth) {
        int64_t left = Unary(depth + 1);
        for (;;) {
            const Token& op = Peek();
            const int precedence = Precedence(op);
            if (precedence < 0 || precedence < minPrecedence) {
                return left;
            }
            const std::string text = op.text;
            ++pos_;
            const int64_t right = Binary(precedence + 1, depth + 1);
            left = Apply(text, left, right);
        }
    }

    int64_t Apply(const std::string& op, int64_t a, int64_t b) {
        // Arithmetic wraps in 64 bits (never undefined).
        const auto ua = static_cast<uint64_t>(a);
        const auto ub = static_cast<uint64_t>(b);
        if (op == "||") return (a || b) ? 1 : 0;
        if (op == "&&") return (a && b) ? 1 : 0;
        if (op == "|") return static_cast<int64_t>(ua | ub);
        if (op == "^") return static_cast<int64_t>(ua ^ ub);
        if (op == "&") return static_cast<int64_t>(ua & ub);
        if (op == "==") return a == b;
        if (op == "!=") return a != b;
        if (op == "<") return a < b;
        if (op == ">") return a > b;
        if (op == "<=") return a <= b;
        if (op == ">=") return a >= b;
        if (op == "<<") return static_cast<int64_t>(ua << (ub & 63));
        if (op == ">>") return static_cast<int64_t>(ua >> (ub & 63));
        if (op == "+") return static_cast<int64_t>(ua + ub);
        if (op == "-") return static_cast<int64_t>(ua - ub);
        if (op == "*") return static_cast<int64_t>(ua * ub);
        if (b == 0) Fail("division by zero");
        if (a == INT64_MIN && b == -1) return a;
        return op == "/" ? a / b : a % b;
    }

    int64_t Unary(int depth) {
        if (depth > kMaxExpressionDepth) {
            Fail("expression nested too deeply");
        }
        const Token& t = Peek();
        if (t.kind == Kind::Punct) {
            if (t.text == "-") {
                ++pos_;
                return static_cast<int64_t>(0 - static_cast<uint64_t>(Unary(depth + 1)));
            }
            if (t.text == "+") {
                ++pos_;
                return Unary(depth + 1);
            }
            if (t.text == "~") {
                ++pos_;
                return ~Unary(depth + 1);
            }
            if (t.text == "!") {
                ++pos_;
                return !Unary(depth + 1);
            }
            if (t.text == "(") {
                ++pos_;
                const int64_t value = Binary(0, depth + 1);
                Expect(")");
                return value;
            }
        }
        if (t.kind == Kind::Number) {
            ++pos_;
            return t.value;
        }
        if (t.kind == Kind::Identifier) {
            if (EqualsNoCase(t.text, "NOT")) {
                ++pos_;
                return ~Unary(depth + 1);
            }
            const std::optional<int64_t> value = resolve_(t);
            if (!value) {
                Fail("unknown symbol '" + t.text + "'");
            }
            ++pos_;
            return *value;
        }
        Fail(t.kind == Kind::End ? "expression expected" : "unexpected '" + t.text + "'");
    }

    void Expect(const char* punct) {
        const Token& t = Peek();
        if (t.kind != Kind::Punct || t.text != punct) {
            Fail(std::string("'") + punct + "' expected");
        }
        ++pos_;
    }

    const std::vector<Token>& tokens_;
    size_t& pos_;
    Resolver resolve_;
    const Token& fallback_;
};

// ---- Preprocessor ----------------------------------------------------------------------------

struct Macro {
    bool functionLike = false;
    std::string body;
};

class Preprocessor {
public:
    Preprocessor(const std::vector<std::string>& includeDirs, const FileReader& reader,
                 std::vector<std::string>& included)
        : includeDirs_(includeDirs), reader_(reader), included_(included) {}

    // Appends the tokens of the active parts of a file.
    void Process(const std::string& text, const std::string& fileName, bool directivesOnly,
                 int depth, std::vector<Token>& out) {
        const std::string* file = &*fileNames_.insert(fileName).first;
        const std::string clean = StripComments(text, *file);
        std::vector<Frame> frames;
        size_t start = 0;
        int line = 0;
        while (start <= clean.size()) {
            // Physical lines joined by a backslash before the newline.
            std::string logical;
            const int firstLine = line + 1;
            for (;;) {
                size_t end = clean.find('\n', start);
                if (end == std::string::npos) {
                    end = clean.size();
                }
                ++line;
                std::string piece = clean.substr(start, end - start);
                if (!piece.empty() && piece.back() == '\r') {
                    piece.pop_back();
                }
                start = end + 1;
                if (!piece.empty() && piece.back() == '\\' && start <= clean.size()) {
                    piece.pop_back();
                    logical += piece;
                    continue;
                }
                logical += piece;
                break;
            }
            const Location where{file, firstLine};
            const size_t first = logical.find_first_not_of(" \t");
            const bool active =
                std::all_of(frames.begin(), frames.end(), [](const Frame& f) { return f.active; });
            if (first != std::string::npos && logical[first] == '#') {
                Directive(logical.substr(first + 1), where, frames, active, fileName, depth, out);
            } else if (active && !directivesOnly) {
                std::vector<Token> raw;
                Tokenize(logical, where, raw);
                for (Token& t : raw) {
                    Expand(t, out, 0);
                }
            }
        }
        if (!frames.empty()) {
            throw ParseError(*file, line, "#if without #endif");
        }
    }

    const std::map<std::string, Macro>& Macros() const { return macros_; }

private:
    struct Frame {
        bool active;    // this branch is taken (and its parents are)
        bool anyTaken;  // some branch of this #if was taken
        bool parentActive;
        bool seenElse;
    };

    static std::string StripComments(const std::string& text, const std::string& file) {
        std::string out;
        out.reserve(text.size());
        size_t i = 0;
        int line = 1;
        while (i < text.size()) {
            const char c = text[i];
            if (c == '"') {
                // Copy a string literal as it is ("" is a quote inside it).
                out += c;
                ++i;
                while (i < text.size() && text[i] != '\n') {
                    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] != '\n') {
                        out += text[i];
                        out += text[i + 1];
                        i += 2;
                        continue;
                    }
                    if (text[i] == '"') {
                        if (i + 1 < text.size() && text[i + 1] == '"') {
                            out += "\"\"";
                            i += 2;
                            continue;
                        }
                        break;
                    }
                    out += text[i++];
                }
                if (i < text.size() && text[i] == '"') {
                    out += text[i++];
                }
                continue;
            }
            if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
                while (i < text.size() && text[i] != '\n') {
                    ++i;
                }
                continue;
            }
            if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
                const size_t end = text.find("*/", i + 2);
                if (end == std::string::npos) {
                    throw ParseError(file, line, "unterminated comment");
                }
                for (size_t k = i; k < end; ++k) {
                    if (text[k] == '\n') {
                        out += '\n';
                        ++line;
                    }
                }
                out += ' ';
                i = end + 2;
                continue;
            }
            if (c == '\n') {
                ++line;
            }
            out += c;
            ++i;
        }
        return out;
    }

    void Directive(const std::string& rest, Location where, std::vector<Frame>& frames, bool active,
                   const std::string& fileName, int depth, std::vector<Token>& out) {
        size_t i = rest.find_first_not_of(" \t");
        if (i == std::string::npos) {
            return;  // a lone '#'
        }
        size_t j = i;
        while (j < rest.size() && IsIdentChar(rest[j])) {
            ++j;
        }
        const std::string name = rest.substr(i, j - i);
        const std::string argument = Trim(rest.substr(j));
        auto fail = [&](const std::string& message) -> void {
            throw ParseError(*where.file, where.line, message);
        };
        if (name == "if" || name == "ifdef" || name == "ifndef") {
            bool condition = false;
            if (active) {
                if (name == "if") {
                    condition = Evaluate(argument, where) != 0;
                } else {
                    const std::string macro = Identifier(argument, where);
                    condition = (macros_.count(macro) != 0) == (name == "ifdef");
                }
            }
            frames.push_back({active && condition, active && condition, active, false});
            return;
        }
        if (name == "elif" || name == "else" || name == "endif") {
            if (frames.empty()) {
                fail("#" + name + " without #if");
            }
            Frame& frame = frames.back();
            if (name == "endif") {
                frames.pop_back();
                return;
            }
            if (frame.seenElse) {
                fail("#" + name + " after #else");
            }
            bool condition = true;
            if (name == "elif") {
                condition = frame.parentActive && !frame.anyTaken && Evaluate(argument, where) != 0;
            } else {
                frame.seenElse = true;
            }
            frame.active = frame.parentActive && !frame.anyTaken && condition;
            frame.anyTaken = frame.anyTaken || frame.active;
            return;
        }
        if (!active) {
            return;
        }
        if (name == "define") {
            size_t k = 0;
            while (k < argument.size() && IsIdentChar(argument[k])) {
                ++k;
            }
            if (k == 0 || !IsIdentStart(argument[0])) {
                fail("#define needs a name");
            }
            Macro macro;
            macro.functionLike = k < argument.size() && argument[k] == '(';
            macro.body = macro.functionLike ? std::string() : Trim(argument.substr(k));
            macros_[argument.substr(0, k)] = macro;
        } else if (name == "undef") {
            macros_.erase(Identifier(argument, where));
        } else if (name == "include") {
            Include(argument, where, fileName, depth, out);
        } else if (name == "pragma" || name == "error" || name == "line") {
            if (name == "error") {
                fail("#error " + argument);
            }
        } else {
            fail("unknown directive #" + name);
        }
    }

    void Include(const std::string& argument, Location where, const std::string& fileName,
                 int depth, std::vector<Token>& out) {
        auto fail = [&](const std::string& message) -> void {
            throw ParseError(*where.file, where.line, message);
        };
        if (argument.size() < 2) {
            fail("#include needs a file name");
        }
        const char open = argument.front();
        const char close = open == '<' ? '>' : '"';
        const size_t end = argument.find(close, 1);
        if ((open != '"' && open != '<') || end == std::string::npos) {
            fail("#include needs a file name");
        }
        const std::string name = argument.substr(1, end - 1);
        if (depth >= kMaxIncludeDepth) {
            fail("#include nested too deeply");
        }
        std::vector<std::string> candidates;
        if (open == '"') {
            candidates.push_back(DirectoryOf(fileName) + "/" + name);
        }
        for (const std::string& dir : includeDirs_) {
            candidates.push_back(dir + "/" + name);
        }
        if (!name.empty() && name.front() == '/') {
            candidates = {name};
        }
        for (const std::string& path : candidates) {
            const std::optional<std::string> text = reader_(path);
            if (text) {
                included_.push_back(path);
                const std::string lower = Lower(name);
                const bool header =
                    lower.ends_with(".h") || lower.ends_with(".hpp") || lower.ends_with(".c");
                Process(*text, path, header, depth + 1, out);
                return;
            }
        }
        // The Windows resource headers: their symbols are built in.
        static const char* const kBuiltinHeaders[] = {"windows.h", "winres.h",   "winresrc.h",
                                                      "afxres.h",  "commctrl.h", "richedit.h",
                                                      "winver.h",  "atlres.h",   "winuser.h"};
        for (const char* builtin : kBuiltinHeaders) {
            if (Lower(name) == builtin) {
                return;
            }
        }
        fail("cannot open include file '" + name + "'");
    }

    static std::string Trim(const std::string& text) {
        const size_t first = text.find_first_not_of(" \t");
        if (first == std::string::npos) {
            return {};
        }
        return text.substr(first, text.find_last_not_of(" \t") - first + 1);
    }

    static std::string Identifier(const std::string& text, Location where) {
        size_t k = 0;
        while (k < text.size() && IsIdentChar(text[k])) {
            ++k;
        }
        if (k == 0 || !IsIdentStart(text[0])) {
            throw ParseError(*where.file, where.line, "identifier expected");
        }
        return text.substr(0, k);
    }

    // #if: defined(X) / defined X, macros expanded, unknown identifiers 0.
    int64_t Evaluate(const std::string& text, Location where) {
        std::vector<Token> raw;
        Tokenize(text, where, raw);
        std::vector<Token> tokens;
        for (size_t k = 0; k < raw.size(); ++k) {
            if (raw[k].kind == Kind::Identifier && raw[k].text == "defined") {
                size_t n = k + 1;
                const bool paren = n < raw.size() && raw[n].text == "(";
                if (paren) {
                    ++n;
                }
                if (n >= raw.size() || raw[n].kind != Kind::Identifier) {
                    throw ParseError(*where.file, where.line, "defined needs a name");
                }
                Token value = raw[n];
                value.kind = Kind::Number;
                value.value = macros_.count(raw[n].text) ? 1 : 0;
                if (paren) {
                    ++n;
                    if (n >= raw.size() || raw[n].text != ")") {
                        throw ParseError(*where.file, where.line, "')' expected");
                    }
                }
                tokens.push_back(value);
                k = n;
                continue;
            }
            Expand(raw[k], tokens, 0);
        }
        Token end;
        end.file = where.file;
        end.line = where.line;
        size_t pos = 0;
        ExpressionReader reader(
            tokens, pos, [](const Token&) -> std::optional<int64_t> { return 0; }, end);
        const int64_t value = reader.Read();
        if (pos != tokens.size()) {
            throw ParseError(*where.file, where.line, "junk after #if expression");
        }
        return value;
    }

    // Replaces an object-like macro by its body, recursively (not into itself).
    void Expand(const Token& token, std::vector<Token>& out, int depth) {
        if (token.kind != Kind::Identifier) {
            out.push_back(token);
            return;
        }
        auto it = macros_.find(token.text);
        if (it == macros_.end() || it->second.functionLike || expanding_.count(token.text)) {
            out.push_back(token);
            return;
        }
        if (depth >= kMaxExpansionDepth) {
            throw ParseError(*token.file, token.line, "macro expansion too deep");
        }
        std::vector<Token> body;
        Tokenize(it->second.body, Location{token.file, token.line}, body);
        expanding_.insert(token.text);
        for (const Token& t : body) {
            Expand(t, out, depth + 1);
        }
        expanding_.erase(token.text);
    }

    const std::vector<std::string>& includeDirs_;
    const FileReader& reader_;
    std::vector<std::string>& included_;
    std::map<std::string, Macro> macros_;
    std::set<std::string> expanding_;
    std::set<std::string> fileNames_;
};

// ---- Parser ----------------------------------------------------------------------------------

// The control statements: class and default style (besides WS_CHILD | WS_VISIBLE), whether
// the statement starts with a text, and the style bits that hold the control's type: a type
// given in the statement's styles replaces the default's (COMBOBOX with CBS_DROPDOWN is a
// drop-down combo box, not CBS_SIMPLE | CBS_DROPDOWN, which would be a drop-down list).
struct ControlStatement {
    const char* keyword;
    const char* windowClass;
    uint32_t defaultStyle;
    bool hasText;
    uint32_t typeMask = 0;
};

constexpr uint32_t kTabStop = 0x00010000;
constexpr uint32_t kGroup = 0x00020000;
constexpr uint32_t kBorder = 0x00800000;
constexpr uint32_t kChildVisible = 0x40000000 | 0x10000000;

constexpr ControlStatement kControlStatements[] = {
    {"LTEXT", "STATIC", 0x0 | kGroup, true},
    {"RTEXT", "STATIC", 0x2 | kGroup, true},
    {"CTEXT", "STATIC", 0x1 | kGroup, true},
    {"ICON", "STATIC", 0x3, true},
    {"PUSHBUTTON", "BUTTON", 0x0 | kTabStop, true},
    {"DEFPUSHBUTTON", "BUTTON", 0x1 | kTabStop, true},
    {"PUSHBOX", "BUTTON", 0xA | kTabStop, true},
    {"CHECKBOX", "BUTTON", 0x2 | kTabStop, true},
    {"AUTOCHECKBOX", "BUTTON", 0x3 | kTabStop, true},
    {"RADIOBUTTON", "BUTTON", 0x4 | kTabStop, true},
    {"AUTORADIOBUTTON", "BUTTON", 0x9, true},
    {"STATE3", "BUTTON", 0x5 | kTabStop, true},
    {"AUTO3STATE", "BUTTON", 0x6 | kTabStop, true},
    {"GROUPBOX", "BUTTON", 0x7, true},
    {"EDITTEXT", "EDIT", 0x0 | kBorder | kTabStop, false},
    {"LISTBOX", "LISTBOX", 0x1 | kBorder, false},
    {"COMBOBOX", "COMBOBOX", 0x1 | kTabStop, false, 0x3},
    {"SCROLLBAR", "SCROLLBAR", 0x0, false},
};

// Class names that CONTROL may give as keywords or in any case; stored in this form.
constexpr const char* kStandardClasses[] = {"BUTTON",  "EDIT",     "STATIC",
                                            "LISTBOX", "COMBOBOX", "SCROLLBAR"};

// Standard resource types of file statements.
struct FileType {
    const char* keyword;
    uint32_t id;
};
constexpr FileType kFileTypes[] = {
    {"BITMAP", 2}, {"ICON", 14}, {"CURSOR", 12}, {"RCDATA", 10}, {"HTML", 23}};

constexpr const char* kMemoryOptions[] = {"PRELOAD",  "LOADONCALL",  "FIXED",
                                          "MOVEABLE", "DISCARDABLE", "PURE",
                                          "IMPURE",   "SHARED",      "NONSHARED"};

constexpr const char* kUnsupported[] = {"MENU",         "MENUEX", "ACCELERATORS", "TOOLBAR",
                                        "MESSAGETABLE", "FONT",   "DLGINCLUDE",   "TEXTINCLUDE"};

class Parser {
public:
    Parser(std::vector<Token> tokens, const std::string& fileName) : tokens_(std::move(tokens)) {
        end_.file = &fileName;
        end_.line = tokens_.empty() ? 1 : tokens_.back().line;
    }

    void Run(Script& script) {
        std::map<uint32_t, std::string> strings;
        std::vector<PendingInit> inits;
        while (!AtEnd()) {
            const Token& first = Peek();
            if (IsKeyword(first, "STRINGTABLE")) {
                Next();
                StringTable(strings);
                continue;
            }
            if (IsKeyword(first, "LANGUAGE")) {
                Next();
                Expression();
                ExpectPunct(",");
                Expression();
                continue;
            }
            const ResourceName name = Name();
            const Token& type = Next();
            if (type.kind != Kind::Identifier) {
                Fail(type, "resource type expected");
            }
            if (IsKeyword(type, "DIALOG") || IsKeyword(type, "DIALOGEX")) {
                script.dialogs.push_back(DialogStatement(name, IsKeyword(type, "DIALOGEX")));
            } else if (IsKeyword(type, "DLGINIT")) {
                inits.push_back({name, DialogInitStatement(), type});
            } else if (IsKeyword(type, "VERSIONINFO")) {
                if (script.version) {
                    Fail(type, "more than one VERSIONINFO");
                }
                script.version = VersionStatement();
            } else if (IsKeyword(type, "TYPELIB") && IsBlockStart(Peek())) {
                if (name.id == 0) {
                    Fail(type, "a type library needs a number");
                }
                script.typeLibs.push_back(TypeLibStatement(name.id));
            } else {
                for (const char* unsupported : kUnsupported) {
                    if (IsKeyword(type, unsupported)) {
                        Fail(type, std::string(unsupported) + " resources are not supported");
                    }
                }
                script.files.push_back(FileStatement(name, type));
            }
        }
        for (const auto& [id, text] : strings) {
            script.strings.push_back({id, text});
        }
        AttachInits(inits, script);
    }

private:
    struct PendingInit {
        ResourceName name;
        std::vector<DialogInit> entries;
        Token at;
    };

    // Each DLGINIT belongs to the dialog of its name, wherever in the script either stands.
    void AttachInits(const std::vector<PendingInit>& inits, Script& script) const {
        for (const PendingInit& init : inits) {
            auto dialog =
                std::find_if(script.dialogs.begin(), script.dialogs.end(), [&](const Dialog& d) {
                    return init.name.id != 0 ? d.name.id == init.name.id
                                             : EqualsNoCase(d.name.name, init.name.name.c_str());
                });
            if (dialog == script.dialogs.end())
                Fail(init.at, "DLGINIT for a dialog the script does not define");
            if (!dialog->init.empty()) Fail(init.at, "more than one DLGINIT for a dialog");
            dialog->init = init.entries;
        }
    }

    // DLGINIT data: 16-bit numbers (and quoted bytes), read as records of control id, message,
    // a 32-bit byte length and that many bytes (a text with its terminating zero), ending in a
    // zero control id.
    std::vector<DialogInit> DialogInitStatement() {
        SkipMemoryOptions();
        ExpectBlockStart();
        std::string bytes;
        const Token start = Peek();
        while (!IsBlockEnd(Peek())) {
            if (Peek().kind == Kind::String) {
                bytes += String();
            } else {
                const Token& at = Peek();
                const int64_t value = Expression();
                if (value < INT16_MIN || value > UINT16_MAX) Fail(at, "DLGINIT value out of range");
                bytes += static_cast<char>(value & 0xFF);
                bytes += static_cast<char>((value >> 8) & 0xFF);
            }
            SkipComma();
        }
        Next();
        std::vector<DialogInit> entries;
        size_t at = 0;
        auto word = [&]() -> uint32_t {
            if (bytes.size() - at < 2) Fail(start, "DLGINIT data ends inside a record");
            const uint32_t v = static_cast<unsigned char>(bytes[at]) |
                               static_cast<unsigned char>(bytes[at + 1]) << 8;
            at += 2;
            return v;
        };
        for (;;) {
            const uint32_t id = word();
            if (id == 0) break;
            DialogInit entry;
            entry.controlId = static_cast<int16_t>(id);
            entry.message = word();
            const uint32_t low = word();
            const uint32_t length = low | word() << 16;
            if (bytes.size() - at < length) Fail(start, "DLGINIT data shorter than its length");
            entry.text = bytes.substr(at, length);
            at += length + length % 2;  // the data fills whole 16-bit numbers
            at = std::min(at, bytes.size());
            if (!entry.text.empty() && entry.text.back() == '\0') entry.text.pop_back();
            entries.push_back(std::move(entry));
        }
        return entries;
    }

    [[noreturn]] void Fail(const Token& at, const std::string& message) const {
        throw ParseError(at.file ? *at.file : *end_.file, at.line, message);
    }
    bool AtEnd() const { return pos_ >= tokens_.size(); }
    const Token& Peek() const { return AtEnd() ? end_ : tokens_[pos_]; }
    const Token& Next() {
        const Token& t = Peek();
        if (AtEnd()) {
            Fail(t, "unexpected end of script");
        }
        ++pos_;
        return t;
    }
    static bool IsKeyword(const Token& t, const char* keyword) {
        return t.kind == Kind::Identifier && EqualsNoCase(t.text, keyword);
    }
    static bool IsPunct(const Token& t, const char* punct) {
        return t.kind == Kind::Punct && t.text == punct;
    }
    static bool IsBlockStart(const Token& t) { return IsKeyword(t, "BEGIN") || IsPunct(t, "{"); }
    static bool IsBlockEnd(const Token& t) { return IsKeyword(t, "END") || IsPunct(t, "}"); }
    void ExpectBlockStart() {
        if (!IsBlockStart(Peek())) {
            Fail(Peek(), "BEGIN expected");
        }
        Next();
    }
    void ExpectPunct(const char* punct) {
        if (!IsPunct(Peek(), punct)) {
            Fail(Peek(), std::string("'") + punct + "' expected");
        }
        Next();
    }
    bool SkipComma() {
        if (IsPunct(Peek(), ",")) {
            Next();
            return true;
        }
        return false;
    }
    std::string String() {
        const Token& t = Next();
        if (t.kind != Kind::String) {
            Fail(t, "string expected");
        }
        return t.text;
    }

    static std::optional<int64_t> Builtin(const std::string& name) {
        for (const BuiltinSymbol& symbol : kBuiltinSymbols) {
            if (name == symbol.name) {
                return symbol.value;
            }
        }
        return std::nullopt;
    }

    ExpressionReader Reader() {
        return ExpressionReader(
            tokens_, pos_, [](const Token& t) { return Builtin(t.text); }, end_);
    }
    int64_t Expression() { return Reader().Read(); }
    // An expression that fits a 32-bit field (signed or unsigned).
    uint32_t Word32() {
        const Token& at = Peek();
        const int64_t value = Expression();
        if (value < INT32_MIN || value > static_cast<int64_t>(UINT32_MAX)) {
            Fail(at, "value out of range");
        }
        return static_cast<uint32_t>(value);
    }
    int Coordinate() {
        const Token& at = Peek();
        const int64_t value = Expression();
        if (value < -32768 || value > 32767) {
            Fail(at, "coordinate out of range");
        }
        return static_cast<int>(value);
    }
    int ControlId() {
        const Token& at = Peek();
        const int64_t value = Expression();
        if (value < -32768 || value > 65535) {
            Fail(at, "control id out of range");
        }
        // Ids are 16-bit; 0xFFFF is IDC_STATIC.
        return value == 0xFFFF ? -1 : static_cast<int>(value);
    }
    // Style lists: terms joined by '|', where NOT x removes x from what came before.
    uint32_t Style(uint32_t initial) {
        uint64_t value = initial;
        for (;;) {
            bool remove = false;
            if (IsKeyword(Peek(), "NOT")) {
                Next();
                remove = true;
            }
            const Token& at = Peek();
            const int64_t term = Reader().Read(4);  // above '|'
            if (term < INT32_MIN || term > static_cast<int64_t>(UINT32_MAX)) {
                Fail(at, "style out of range");
            }
            const uint64_t bits = static_cast<uint32_t>(term);
            value = remove ? (value & ~bits) : (value | bits);
            if (!IsPunct(Peek(), "|")) {
                return static_cast<uint32_t>(value);
            }
            Next();
        }
    }

    // A resource name: a number (or an expression of symbols), or a text.
    ResourceName Name() {
        const Token& t = Peek();
        ResourceName name;
        if (t.kind == Kind::Identifier && !Builtin(t.text)) {
            Next();
            name.name = t.text;
            return name;
        }
        if (t.kind == Kind::String) {
            Next();
            name.name = t.text;
            if (name.name.empty()) {
                Fail(t, "empty resource name");
            }
            return name;
        }
        const int64_t value = Expression();
        if (value < 1 || value > 0xFFFF) {
            Fail(t, "resource id out of range (1..65535)");
        }
        name.id = static_cast<uint32_t>(value);
        return name;
    }

    void SkipMemoryOptions() {
        for (;;) {
            bool skipped = false;
            for (const char* option : kMemoryOptions) {
                if (IsKeyword(Peek(), option)) {
                    Next();
                    skipped = true;
                }
            }
            if (!skipped) {
                return;
            }
        }
    }

    void StringTable(std::map<uint32_t, std::string>& strings) {
        SkipMemoryOptions();
        while (!IsBlockStart(Peek())) {
            // Optional statements (LANGUAGE, CHARACTERISTICS, VERSION) before the block.
            const Token& t = Next();
            if (!IsKeyword(t, "LANGUAGE") && !IsKeyword(t, "CHARACTERISTICS") &&
                !IsKeyword(t, "VERSION")) {
                Fail(t, "BEGIN expected");
            }
            Expression();
            if (SkipComma()) {
                Expression();
            }
        }
        Next();
        while (!IsBlockEnd(Peek())) {
            const Token& at = Peek();
            const int64_t id = Expression();
            if (id < 0 || id > 0xFFFF) {
                Fail(at, "string id out of range");
            }
            SkipComma();
            std::string text = String();
            if (!strings.emplace(static_cast<uint32_t>(id), std::move(text)).second) {
                Fail(at, "string " + std::to_string(id) + " defined twice");
            }
        }
        Next();
    }

    Dialog DialogStatement(const ResourceName& name, bool extended) {
        Dialog dialog;
        dialog.name = name;
        dialog.extended = extended;
        SkipMemoryOptions();
        dialog.x = Coordinate();
        ExpectPunct(",");
        dialog.y = Coordinate();
        ExpectPunct(",");
        dialog.cx = Coordinate();
        ExpectPunct(",");
        dialog.cy = Coordinate();
        if (SkipComma()) {
            dialog.helpId = Word32();
        }
        bool styleGiven = false;
        bool hasCaption = false;
        bool hasFont = false;
        while (!IsBlockStart(Peek())) {
            const Token& t = Next();
            if (IsKeyword(t, "STYLE")) {
                dialog.style = Style(0);
                styleGiven = true;
            } else if (IsKeyword(t, "EXSTYLE")) {
                dialog.exStyle = Style(0);
            } else if (IsKeyword(t, "CAPTION")) {
                dialog.caption = String();
                hasCaption = true;
            } else if (IsKeyword(t, "FONT")) {
                const Token& at = Peek();
                const int64_t size = Expression();
                if (size < 1 || size > 0xFFFF) {
                    Fail(at, "font size out of range");
                }
                dialog.fontSize = static_cast<int>(size);
                ExpectPunct(",");
                dialog.fontName = String();
                hasFont = true;
                if (SkipComma()) {
                    const int64_t weight = Expression();
                    if (weight < 0 || weight > 1000) {
                        Fail(at, "font weight out of range");
                    }
                    dialog.fontWeight = static_cast<int>(weight);
                    if (SkipComma()) {
                        dialog.fontItalic = Expression() != 0;
                        if (SkipComma()) {
                            Expression();  // character set
                        }
                    }
                }
            } else if (IsKeyword(t, "MENU")) {
                const ResourceName menu = Name();
                dialog.menu = menu.id != 0 ? "#" + std::to_string(menu.id) : menu.name;
            } else if (IsKeyword(t, "CLASS")) {
                if (Peek().kind == Kind::String) {
                    dialog.windowClass = String();
                } else {
                    dialog.windowClass = "#" + std::to_string(Word32());
                }
            } else if (IsKeyword(t, "LANGUAGE")) {
                Expression();
                ExpectPunct(",");
                Expression();
            } else if (IsKeyword(t, "CHARACTERISTICS") || IsKeyword(t, "VERSION")) {
                Expression();
            } else {
                Fail(t, "dialog statement or BEGIN expected");
            }
        }
        Next();
        if (!styleGiven) {
            dialog.style = 0x80000000 | kBorder | 0x00080000;  // WS_POPUP | WS_BORDER | WS_SYSMENU
        }
        if (hasCaption) {
            dialog.style |= 0x00C00000;  // WS_CAPTION
        }
        if (hasFont) {
            dialog.style |= 0x40;  // DS_SETFONT
        }
        while (!IsBlockEnd(Peek())) {
            dialog.controls.push_back(ControlLine(extended));
        }
        Next();
        return dialog;
    }

    // A control's text: a string, or a number naming a resource (picture statics).
    void ControlText(Control& control) {
        if (Peek().kind == Kind::String) {
            control.text = String();
            return;
        }
        const Token& at = Peek();
        const int64_t value = Expression();
        if (value < 1 || value > 0xFFFF) {
            Fail(at, "control text must be a string or a resource id");
        }
        control.textResource = static_cast<int>(value);
    }

    void Rectangle(Control& control, bool sizeOptional) {
        control.x = Coordinate();
        ExpectPunct(",");
        control.y = Coordinate();
        if (sizeOptional && !IsPunct(Peek(), ",")) {
            return;
        }
        ExpectPunct(",");
        control.cx = Coordinate();
        ExpectPunct(",");
        control.cy = Coordinate();
    }

    void OptionalTail(Control& control, bool extended) {
        if (SkipComma()) {
            control.exStyle = Style(0);
            if (extended && SkipComma()) {
                control.helpId = Word32();
            }
        }
    }

    Control ControlLine(bool extended) {
        const Token& keyword = Next();
        Control control;
        if (IsKeyword(keyword, "CONTROL")) {
            ControlText(control);
            ExpectPunct(",");
            control.id = ControlId();
            ExpectPunct(",");
            const Token& cls = Next();
            if (cls.kind != Kind::String && cls.kind != Kind::Identifier) {
                Fail(cls, "window class expected");
            }
            control.windowClass = cls.text;
            for (const char* standard : kStandardClasses) {
                if (EqualsNoCase(cls.text, standard)) {
                    control.windowClass = standard;
                }
            }
            if (control.windowClass.empty()) {
                Fail(cls, "empty window class");
            }
            ExpectPunct(",");
            control.style = Style(kChildVisible);
            ExpectPunct(",");
            Rectangle(control, false);
            OptionalTail(control, extended);
            return control;
        }
        for (const ControlStatement& statement : kControlStatements) {
            if (!IsKeyword(keyword, statement.keyword)) {
                continue;
            }
            control.windowClass = statement.windowClass;
            if (statement.hasText) {
                ControlText(control);
                ExpectPunct(",");
            }
            control.id = ControlId();
            ExpectPunct(",");
            const bool isIcon = IsKeyword(keyword, "ICON");
            Rectangle(control, isIcon);
            control.style = kChildVisible | statement.defaultStyle;
            if (SkipComma()) {
                const uint32_t typeMask = statement.typeMask;
                control.style = Style(kChildVisible | (statement.defaultStyle & ~typeMask));
                if ((control.style & typeMask) == 0)
                    control.style |= statement.defaultStyle & typeMask;
                OptionalTail(control, extended);
            }
            return control;
        }
        Fail(keyword, "control statement expected");
    }

    FileResource FileStatement(const ResourceName& name, const Token& type) {
        FileResource file;
        file.name = name;
        bool standard = false;
        for (const FileType& known : kFileTypes) {
            if (IsKeyword(type, known.keyword)) {
                file.typeId = known.id;
                standard = true;
            }
        }
        if (!standard) {
            file.typeName = type.text;
        }
        SkipMemoryOptions();
        const Token& path = Next();
        if (path.kind != Kind::String || path.text.empty()) {
            Fail(path, "file name expected");
        }
        file.file = path.text;
        file.baseDir = DirectoryOf(*path.file);
        return file;
    }

    TypeLib TypeLibStatement(uint32_t id) {
        TypeLib lib;
        lib.id = id;
        ExpectBlockStart();
        bool haveLibrary = false;
        while (!IsBlockEnd(Peek())) {
            const Token& t = Next();
            if (IsKeyword(t, "LIBRARY")) {
                lib.name = String();
                ExpectPunct(",");
                lib.libid = Guid();
                ExpectPunct(",");
                lib.major = static_cast<int>(Word32() & 0xFFFF);
                ExpectPunct(",");
                lib.minor = static_cast<int>(Word32() & 0xFFFF);
                ExpectPunct(",");
                lib.lcid = Word32();
                ExpectPunct(",");
                lib.helpString = String();
                haveLibrary = true;
            } else if (IsKeyword(t, "INTERFACE")) {
                TypeLibInterface item;
                item.name = String();
                ExpectPunct(",");
                item.iid = Guid();
                ExpectPunct(",");
                const Token& kind = Next();
                if (IsKeyword(kind, "CUSTOM"))
                    item.kind = "Custom";
                else if (IsKeyword(kind, "DUAL"))
                    item.kind = "Dual";
                else if (IsKeyword(kind, "DISPATCH"))
                    item.kind = "Dispatch";
                else if (IsKeyword(kind, "OLEAUTOMATION"))
                    item.kind = "OleAutomation";
                else
                    Fail(kind, "CUSTOM, DUAL, DISPATCH or OLEAUTOMATION expected");
                if (SkipComma()) {
                    item.help = String();
                }
                if (IsBlockStart(Peek())) {
                    Members(item);
                }
                lib.interfaces.push_back(std::move(item));
            } else if (IsKeyword(t, "COCLASS")) {
                TypeLibCoclass item;
                item.name = String();
                ExpectPunct(",");
                item.clsid = Guid();
                ExpectPunct(",");
                item.help = String();
                ExpectPunct(",");
                item.defaultInterface = String();
                if (SkipComma()) {
                    item.eventInterface = String();
                }
                lib.coclasses.push_back(std::move(item));
            } else if (IsKeyword(t, "ENUM")) {
                TypeLibEnum item;
                item.name = String();
                if (SkipComma()) {
                    item.help = String();
                }
                ExpectBlockStart();
                while (!IsBlockEnd(Peek())) {
                    const Token& value = Next();
                    if (!IsKeyword(value, "VALUE")) {
                        Fail(value, "VALUE expected");
                    }
                    TypeLibEnumValue entry;
                    entry.name = String();
                    ExpectPunct(",");
                    entry.value = static_cast<int32_t>(Word32());
                    item.values.push_back(std::move(entry));
                }
                Next();
                lib.enums.push_back(std::move(item));
            } else {
                Fail(t, "LIBRARY, INTERFACE, COCLASS or ENUM expected");
            }
        }
        Next();
        if (!haveLibrary) {
            Fail(Peek(), "type library without LIBRARY");
        }
        return lib;
    }

    // A GUID in registry text form, checked here so that a bad one fails the build.
    // The PROPERTY and METHOD statements of an interface's block.
    void Members(TypeLibInterface& item) {
        ExpectBlockStart();
        while (!IsBlockEnd(Peek())) {
            const Token& t = Next();
            TypeLibMember member;
            if (IsKeyword(t, "PROPERTY")) {
                member.property = true;
            } else if (!IsKeyword(t, "METHOD")) {
                Fail(t, "PROPERTY or METHOD expected");
            }
            member.dispid = static_cast<int32_t>(Word32());
            ExpectPunct(",");
            member.name = String();
            ExpectPunct(",");
            member.type = String();
            if (!member.property) {
                ExpectPunct(",");
                member.params = String();
            }
            while (SkipComma()) {
                if (member.property && IsKeyword(Peek(), "READONLY")) {
                    Next();
                    member.readOnly = true;
                } else {
                    member.help = String();
                }
            }
            item.members.push_back(std::move(member));
        }
        Next();
    }

    std::string Guid() {
        const Token& t = Peek();
        std::string text = String();
        static const char kPattern[] = "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}";
        bool ok = text.size() == sizeof kPattern - 1;
        for (size_t i = 0; ok && i < text.size(); ++i) {
            ok = kPattern[i] == 'x' ? std::isxdigit(static_cast<unsigned char>(text[i])) != 0
                                    : text[i] == kPattern[i];
        }
        if (!ok) {
            Fail(t, "GUID in braces expected");
        }
        for (char& c : text) {
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        return text;
    }

    void VersionNumbers(uint16_t (&parts)[4]) {
        for (int i = 0; i < 4; ++i) {
            if (i > 0) {
                ExpectPunct(",");
            }
            parts[i] = static_cast<uint16_t>(Word32() & 0xFFFF);
        }
    }

    Version VersionStatement() {
        Version version;
        while (!IsBlockStart(Peek())) {
            const Token& t = Next();
            if (IsKeyword(t, "FILEVERSION"))
                VersionNumbers(version.fileVersion);
            else if (IsKeyword(t, "PRODUCTVERSION"))
                VersionNumbers(version.productVersion);
            else if (IsKeyword(t, "FILEFLAGSMASK"))
                version.fileFlagsMask = Style(0);
            else if (IsKeyword(t, "FILEFLAGS"))
                version.fileFlags = Style(0);
            else if (IsKeyword(t, "FILEOS"))
                version.fileOS = Style(0);
            else if (IsKeyword(t, "FILETYPE"))
                version.fileType = Style(0);
            else if (IsKeyword(t, "FILESUBTYPE"))
                version.fileSubtype = Style(0);
            else
                Fail(t, "version statement or BEGIN expected");
        }
        Next();
        while (!IsBlockEnd(Peek())) {
            const Token& t = Next();
            if (!IsKeyword(t, "BLOCK")) {
                Fail(t, "BLOCK expected");
            }
            const std::string kind = String();
            ExpectBlockStart();
            if (kind == "StringFileInfo") {
                while (!IsBlockEnd(Peek())) {
                    if (!IsKeyword(Next(), "BLOCK")) {
                        Fail(tokens_[pos_ - 1], "BLOCK expected");
                    }
                    const std::string block = String();
                    ExpectBlockStart();
                    while (!IsBlockEnd(Peek())) {
                        if (!IsKeyword(Next(), "VALUE")) {
                            Fail(tokens_[pos_ - 1], "VALUE expected");
                        }
                        VersionString entry{block, String(), {}};
                        ExpectPunct(",");
                        entry.value = String();
                        while (!entry.value.empty() && entry.value.back() == '\0') {
                            entry.value.pop_back();
                        }
                        version.strings.push_back(std::move(entry));
                    }
                    Next();
                }
            } else if (kind == "VarFileInfo") {
                while (!IsBlockEnd(Peek())) {
                    if (!IsKeyword(Next(), "VALUE")) {
                        Fail(tokens_[pos_ - 1], "VALUE expected");
                    }
                    if (String() != "Translation") {
                        Fail(tokens_[pos_ - 1], "Translation expected");
                    }
                    while (SkipComma()) {
                        const uint32_t language = Word32() & 0xFFFF;
                        ExpectPunct(",");
                        const uint32_t codePage = Word32() & 0xFFFF;
                        version.translations.push_back(language << 16 | codePage);
                    }
                }
            } else {
                Fail(t, "StringFileInfo or VarFileInfo expected");
            }
            Next();
        }
        Next();
        return version;
    }

    std::vector<Token> tokens_;
    size_t pos_ = 0;
    Token end_;
};

}  // namespace

Script ParseScript(const std::string& text, const std::string& fileName,
                   const std::vector<std::string>& includeDirs, const FileReader& reader) {
    Script script;
    Preprocessor preprocessor(includeDirs, reader, script.includedFiles);
    std::vector<Token> tokens;
    preprocessor.Process(text, fileName, false, 0, tokens);
    // Tokens point at file names kept by the preprocessor, which lives until parsing ends.
    Parser parser(std::move(tokens), fileName);
    parser.Run(script);
    return script;
}

}  // namespace qvt::rc
