// The page reader: one pass over the text with a cursor that counts lines as it moves, so
// the work is linear in the text's length whatever it holds.
#include "HtmlReader.h"

#include <cctype>
#include <cstdint>

namespace qvt::webpage {
namespace {

// Tag::Find scans linearly and ReadTag calls it for each new attribute, so this cap keeps a tag
// with thousands of attributes from costing quadratic time. Attributes past the cap are still read
// over, then dropped.
constexpr size_t kMaxAttributes = 32;

// The cast comes first because std::tolower is undefined for negative values other than EOF, which
// bytes above 0x7F are where char is signed.
char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

std::string LowerText(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) c = Lower(c);
    return lower;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Besides ending tag names, this tells RawUntilEndTag whether an end tag's name goes on:
// "</scripts>" does not close a script.
bool IsNameChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_' || c == ':';
}

// Writes one code point as one to four bytes: 0xA0 takes the second branch and becomes C2 A0.
// Zero, surrogates and values past 0x10FFFF become U+FFFD, so "&#0;" adds EF BF BD.
void AppendUtf8(std::string& out, uint32_t point) {
    if (point == 0 || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
        point = 0xFFFD;
    }
    if (point < 0x80) {
        out.push_back(static_cast<char>(point));
    } else if (point < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (point >> 6)));
        out.push_back(static_cast<char>(0x80 | (point & 0x3F)));
    } else if (point < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (point >> 12)));
        out.push_back(static_cast<char>(0x80 | ((point >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (point & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (point >> 18)));
        out.push_back(static_cast<char>(0x80 | ((point >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((point >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (point & 0x3F)));
    }
}

// Character references (HTML 4.01 §5.3): the named ones a form's values use and numeric
// ones; anything else stays as written.
std::string Decode(std::string_view text) {
    // Names are matched with case, so "&AMP;" stays as written.
    static constexpr struct {
        std::string_view name;
        uint32_t point;
    } kNamed[] = {{"amp", '&'},  {"lt", '<'},    {"gt", '>'},
                  {"quot", '"'}, {"apos", '\''}, {"nbsp", 0xA0}};
    std::string out;
    out.reserve(text.size());
    size_t at = 0;
    while (at < text.size()) {
        if (text[at] != '&') {
            out.push_back(text[at++]);
            continue;
        }
        // References are short: only a near ';' ends one.
        const size_t end = text.substr(0, at + 12).find(';', at + 1);
        // The window lets the ';' stand at most 11 characters after the '&', which also bounds the
        // search when a text is full of ampersands. Without a ';' only the '&' is copied, so a
        // later reference still gets its own try.
        if (end == std::string_view::npos) {
            out.push_back(text[at++]);
            continue;
        }
        const std::string_view body = text.substr(at + 1, end - at - 1);
        bool done = false;
        if (body.size() >= 2 && body[0] == '#') {
            const bool hex = body[1] == 'x' || body[1] == 'X';
            const std::string_view digits = body.substr(hex ? 2 : 1);
            uint32_t point = 0;
            // "&#x;" has no digits and so stays as written, instead of becoming code point zero.
            bool valid = !digits.empty();
            for (const char c : digits) {
                const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                                  : hex && std::isxdigit(static_cast<unsigned char>(c))
                                      ? Lower(c) - 'a' + 10
                                      : -1;
                if (digit < 0) {
                    valid = false;
                    break;
                }
                point = point * (hex ? 16 : 10) + static_cast<uint32_t>(digit);
                if (point > 0x10FFFF) point = 0x110000;  // stays out of range
            }
            if (valid) {
                AppendUtf8(out, point);
                done = true;
            }
        } else {
            for (const auto& named : kNamed) {
                if (body == named.name) {
                    AppendUtf8(out, named.point);
                    done = true;
                    break;
                }
            }
        }
        if (done) {
            // Decoded output is not scanned again: "&amp;lt;" gives "&lt;", not "<".
            at = end + 1;
        } else {
            // Only the '&' is given up, not the whole body: in "&x&lt;" the first try fails on
            // "x&lt", yet the second '&' still decodes and the result is "&x<".
            out.push_back(text[at++]);
        }
    }
    return out;
}

// Reads the leading digits and ignores what follows: "120px" gives 120 and "50%" gives 50. Empty
// text, a sign or a word gives 0, so the result is never negative.
int Dimension(std::string_view text) {
    int value = 0;
    size_t at = 0;
    while (at < text.size() && IsSpace(text[at])) ++at;
    for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at) {
        // The test comes before the multiplication, so the largest result is 100000 * 10 + 9 =
        // 1000009.
        if (value > 100000) return value;  // far beyond any page: no overflow
        value = value * 10 + (text[at] - '0');
    }
    return value;
}

// Returns a string of its own, not a view, so that callers may pass a temporary such as the result
// of Decode.
std::string Trim(std::string_view text) {
    size_t begin = 0, end = text.size();
    while (begin < end && IsSpace(text[begin])) ++begin;
    while (end > begin && IsSpace(text[end - 1])) --end;
    return std::string(text.substr(begin, end - begin));
}

struct Attribute {
    std::string name;  // lower case
    std::string value;
    bool hasValue = false;
};

struct Tag {
    std::string name;  // lower case
    bool end = false;
    std::vector<Attribute> attributes;

    // Compares exactly, so `wanted` must be lower case. The pointer leads into `attributes` and
    // does not outlive the tag or a change to that vector.
    const Attribute* Find(std::string_view wanted) const {
        for (const Attribute& attribute : attributes) {
            if (attribute.name == wanted) return &attribute;
        }
        return nullptr;
    }
    // A missing attribute and an empty one both give an empty string; where the difference
    // matters, as for an option's value, use Find.
    std::string Get(std::string_view wanted) const {
        const Attribute* found = Find(wanted);
        return found != nullptr ? found->value : std::string();
    }
};

// A forward-only position in text it does not own: the viewed text must outlive the cursor and the
// views it hands out.
class Cursor {
public:
    explicit Cursor(std::string_view text) : text_(text) {}

    bool AtEnd() const { return at_ >= text_.size(); }
    // Gives '\0' past the end, but a zero byte in the text looks the same, so loops must ask AtEnd
    // as well.
    char Peek(size_t ahead = 0) const {
        return at_ + ahead < text_.size() ? text_[at_ + ahead] : '\0';
    }
    size_t Position() const { return at_; }
    int Line() const { return line_; }
    std::string_view Rest() const { return text_.substr(at_); }

    // Each move goes through here, which keeps line_ equal to one plus the '\n' bytes passed. A
    // target behind the cursor changes nothing; one past the end is cut to the end.
    void MoveTo(size_t to) {
        if (to > text_.size()) to = text_.size();
        for (; at_ < to; ++at_) {
            if (text_[at_] == '\n') ++line_;
        }
    }
    void Skip(size_t count) { MoveTo(at_ + count); }
    void SkipSpace() {
        while (!AtEnd() && IsSpace(Peek())) Skip(1);
    }
    // Moves past the next `what`, or to the end.
    void SkipPast(std::string_view what) {
        const size_t found = text_.find(what, at_);
        MoveTo(found == std::string_view::npos ? text_.size() : found + what.size());
    }
    // The text up to the end tag of `name` (compared without case), leaving the cursor after
    // that end tag.
    std::string_view RawUntilEndTag(std::string_view name) {
        // `name` must be lower case, since only the text's side is lowered below. With no matching
        // end tag, the content runs to the end of the text.
        const size_t begin = at_;
        size_t search = at_;
        while (true) {
            const size_t open = text_.find("</", search);
            if (open == std::string_view::npos) {
                MoveTo(text_.size());
                return text_.substr(begin);
            }
            bool same = open + 2 + name.size() <= text_.size();
            for (size_t i = 0; same && i < name.size(); ++i) {
                same = Lower(text_[open + 2 + i]) == name[i];
            }
            // The end of the text counts as '>', so a page cut off right after "</script" still
            // closes the script.
            const char after =
                open + 2 + name.size() < text_.size() ? text_[open + 2 + name.size()] : '>';
            if (same && !IsNameChar(after)) {
                // The cursor must reach the end tag before SkipPast, which would otherwise stop at
                // the first '>' inside the content, as in "a > b".
                MoveTo(open);
                const std::string_view raw = text_.substr(begin, open - begin);
                SkipPast(">");
                return raw;
            }
            search = open + 2;
        }
    }

private:
    std::string_view text_;
    size_t at_ = 0;
    int line_ = 1;
};

// Reads a tag whose '<' the cursor is on and whose next character starts a name or is '/'.
Tag ReadTag(Cursor& cursor) {
    Tag tag;
    cursor.Skip(1);
    if (cursor.Peek() == '/') {
        tag.end = true;
        cursor.Skip(1);
    }
    while (!cursor.AtEnd() && IsNameChar(cursor.Peek())) {
        tag.name.push_back(Lower(cursor.Peek()));
        cursor.Skip(1);
    }
    // Each turn moves the cursor or finds the end, so malformed input cannot hold the loop. A
    // stray '=' yields an attribute with an empty name, whose value is read and then dropped.
    while (!cursor.AtEnd()) {
        cursor.SkipSpace();
        const char c = cursor.Peek();
        if (c == '>') {
            cursor.Skip(1);
            break;
        }
        if (c == '/' || !(IsNameChar(c) || c == '"' || c == '\'' || c == '=')) {
            cursor.Skip(1);
            continue;
        }
        Attribute attribute;
        // Accepts more than IsNameChar does, so a name such as "a.b" stays whole; the '/' stop
        // keeps "disabled/>" from taking the slash into the name.
        while (!cursor.AtEnd() && !IsSpace(cursor.Peek()) && cursor.Peek() != '=' &&
               cursor.Peek() != '>' && cursor.Peek() != '/') {
            attribute.name.push_back(Lower(cursor.Peek()));
            cursor.Skip(1);
        }
        cursor.SkipSpace();
        if (cursor.Peek() == '=') {
            cursor.Skip(1);
            cursor.SkipSpace();
            attribute.hasValue = true;
            const char quote = cursor.Peek();
            std::string raw;
            if (quote == '"' || quote == '\'') {
                cursor.Skip(1);
                const std::string_view rest = cursor.Rest();
                // Only the same quote closes the value, so '>' and the other quote may stand
                // inside it. If it is never closed, the value takes the rest of the text.
                const size_t close = rest.find(quote);
                raw = std::string(rest.substr(0, close));
                cursor.Skip(close == std::string_view::npos ? rest.size() : close + 1);
            } else {
                // A '/' does not end an unquoted value, so action=/a/b is read whole.
                while (!cursor.AtEnd() && !IsSpace(cursor.Peek()) && cursor.Peek() != '>') {
                    raw.push_back(cursor.Peek());
                    cursor.Skip(1);
                }
            }
            // Decoding waits until the value's end is known, so a "&quot;" inside a quoted value
            // cannot close it.
            attribute.value = Decode(raw);
        }
        // The first of a repeated name counts; a tag keeps a bounded number of them.
        if (!attribute.name.empty() && tag.attributes.size() < kMaxAttributes &&
            tag.Find(attribute.name) == nullptr) {
            tag.attributes.push_back(std::move(attribute));
        }
    }
    return tag;
}

// Builds the page from tags in text order. Read moves the page out, so a Reader serves for one
// call.
class Reader {
public:
    explicit Reader(std::string_view text) : cursor_(text) {}

    HtmlPage Read() {
        while (!cursor_.AtEnd()) {
            const size_t open = cursor_.Rest().find('<');
            if (open == std::string_view::npos) {
                cursor_.MoveTo(cursor_.Position() + cursor_.Rest().size());
                break;
            }
            cursor_.Skip(open);
            const char next = cursor_.Peek(1);
            // Tested before the general '!' case, because a comment may hold a '>' that would end
            // it too early.
            if (cursor_.Rest().substr(0, 4) == "<!--") {
                cursor_.Skip(4);
                cursor_.SkipPast("-->");
            } else if (next == '!' || next == '?') {
                cursor_.SkipPast(">");
            } else if (std::isalpha(static_cast<unsigned char>(next)) ||
                       (next == '/' && std::isalpha(static_cast<unsigned char>(cursor_.Peek(2))))) {
                // Taken before ReadTag, since a tag may span several lines and an object is
                // reported at the line of its '<'.
                const int line = cursor_.Line();
                Element(ReadTag(cursor_), line);
            } else {
                cursor_.Skip(1);
            }
        }
        return std::move(page_);
    }

private:
    // Runs with the cursor just after the tag's '>', which is where the raw content of scripts,
    // styles, titles and textareas begins.
    void Element(const Tag& tag, int line) {
        if (tag.end) {
            if (tag.name == "form") form_ = -1;
            if (tag.name == "select") select_ = -1;
            return;
        }
        if (tag.name == "body" && page_.background.empty()) {
            page_.background = tag.Get("bgcolor");
        } else if (tag.name == "object") {
            page_.objects.push_back(HtmlObject{tag.Get("id"), tag.Get("classid"),
                                               Dimension(tag.Get("width")),
                                               Dimension(tag.Get("height")), line});
        } else if (tag.name == "script") {
            HtmlScript script;
            script.src = Trim(tag.Get("src"));
            script.javaScript = IsJavaScriptType(tag.Get("type"), tag.Get("language"));
            // The line where the script's content starts, not the tag's; it must be read before
            // RawUntilEndTag moves the cursor on.
            script.line = cursor_.Line();
            // Kept undecoded: "&lt;" in a script stays as it is, and markup inside its strings is
            // not taken for tags.
            script.text = std::string(cursor_.RawUntilEndTag("script"));
            page_.scripts.push_back(std::move(script));
        } else if (tag.name == "style" || tag.name == "title") {
            cursor_.RawUntilEndTag(tag.name);
        } else if (tag.name == "form") {
            page_.forms.push_back(
                HtmlForm{tag.Get("name"), tag.Get("id"), tag.Get("action"), tag.Get("method")});
            // A new form takes over even if the last was not closed; fields then belong to the
            // newer one.
            form_ = static_cast<int>(page_.forms.size()) - 1;
        } else if (tag.name == "input" || tag.name == "select" || tag.name == "textarea") {
            HtmlField field;
            field.tag = tag.name;
            field.type = LowerText(tag.Get("type"));
            field.name = tag.Get("name");
            field.id = tag.Get("id");
            field.value = tag.Get("value");
            field.form = form_;
            if (tag.name == "textarea") {
                std::string_view raw = cursor_.RawUntilEndTag("textarea");
                // HTML 4.01 §B.3.1: a line break right after the start tag is not content.
                if (raw.substr(0, 2) == "\r\n") {
                    // Just one break goes, and before decoding, so a break written as "&#10;" is
                    // kept.
                    raw.remove_prefix(2);
                } else if (!raw.empty() && raw[0] == '\n') {
                    raw.remove_prefix(1);
                }
                field.value = Decode(raw);
            }
            page_.fields.push_back(std::move(field));
            // Any new field ends the open select, so an option after an input is ignored even
            // without "</select>".
            select_ = tag.name == "select" ? static_cast<int>(page_.fields.size()) - 1 : -1;
        } else if (tag.name == "option" && select_ >= 0) {
            HtmlOption option;
            // The option's text ends at the next '<'. The cursor stays put, and Read finds that
            // tag next.
            const std::string_view rest = cursor_.Rest();
            option.text = Trim(Decode(rest.substr(0, rest.find('<'))));
            option.value = tag.Find("value") != nullptr ? tag.Get("value") : option.text;
            option.selected = tag.Find("selected") != nullptr;
            HtmlField& select = page_.fields[static_cast<size_t>(select_)];
            // The first option is the value until a selected one comes, and the last selected one
            // wins. With A, B selected and C selected, the value goes A, B, C and only C keeps its
            // flag.
            if (option.selected || select.options.empty()) select.value = option.value;
            if (option.selected) {
                for (HtmlOption& other : select.options) other.selected = false;
            }
            select.options.push_back(std::move(option));
        }
    }

    Cursor cursor_;
    HtmlPage page_;
    // Indexes into page_.forms and page_.fields, -1 when none is open; pointers would dangle as
    // the vectors grow.
    int form_ = -1;
    int select_ = -1;
};

}  // namespace

// `language` counts only when `type` is blank, and with both blank the answer is true. Parameters
// are cut off: "text/javascript; charset=utf-8" matches.
bool IsJavaScriptType(std::string_view type, std::string_view language) {
    const std::string kind = LowerText(Trim(type));
    if (!kind.empty()) {
        const std::string mime = Trim(kind.substr(0, kind.find(';')));
        return mime == "text/javascript" || mime == "application/javascript" ||
               mime == "text/jscript" || mime == "application/x-javascript" ||
               mime == "text/ecmascript" || mime == "application/ecmascript";
    }
    const std::string name = LowerText(Trim(language));
    // The prefix test admits versioned names such as "javascript1.2"; the other names must match
    // whole.
    return name.empty() || name.rfind("javascript", 0) == 0 || name == "jscript" ||
           name == "ecmascript";
}

HtmlPage ReadHtml(std::string_view text) { return Reader(text).Read(); }

// Takes only '#' and six hex digits: "#FF8000" gives 0xFF8000, red in the highest byte. Color
// names and the short "#fff" give -1, which no color can equal, black being 0.
long ParseColor(std::string_view text) {
    const std::string color = Trim(text);
    if (color.size() != 7 || color[0] != '#') return -1;
    long value = 0;
    for (size_t i = 1; i < color.size(); ++i) {
        const char c = Lower(color[i]);
        if (!std::isxdigit(static_cast<unsigned char>(c))) return -1;
        value = value * 16 + (std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : c - 'a' + 10);
    }
    return value;
}

}  // namespace qvt::webpage
