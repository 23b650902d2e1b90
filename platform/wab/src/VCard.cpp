// vCard texts of the contact store (RFC 6350; version 3.0 files are read too).

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>

#include "wab/contacts.h"

namespace qvt::wab {
namespace {

// Converts between Contact values and vCard text. FormatVCard escapes the text values, encodes
// certificates as base64 and folds long lines through AppendLine. ParseVCard goes the other way:
// Unfold joins the lines, SplitLine takes each one apart, and the property name decides where the
// value goes. A broken structure rejects the whole text, whereas an unknown property, an
// undecodable certificate or a malformed member is passed over.
constexpr std::string_view kUidPrefix = "urn:uuid:";
constexpr std::string_view kCertificateUri = "data:application/pkix-cert;base64,";
constexpr size_t kFoldWidth = 75;  // octets per line, RFC 6350 §3.2

// The sizes are compared first because std::equal reads as many characters from b as a has. The
// casts matter as well: tolower is undefined for negative char values, which UTF-8 bytes can be.
bool EqualNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && EqualNoCase(text.substr(0, prefix.size()), prefix);
}

// RFC 6350 §3.4: backslash, comma, semicolon and newline are escaped in text values.
std::string EscapeText(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '\\':
                out.append("\\\\");
                break;
            case ',':
                out.append("\\,");
                break;
            case ';':
                out.append("\\;");
                break;
            case '\n':
                out.append("\\n");
                break;
            // Dropped, so that a CRLF in a name becomes a single escaped newline and no raw line
            // break gets into the content line.
            case '\r':
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

// Reverses EscapeText. A backslash before n or N gives a newline, and before another character
// gives that character, so "a\,b" becomes "a,b". A lone backslash at the very end is kept.
std::string UnescapeText(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            continue;  // a carriage return is no part of a text value
        }
        if (text[i] == '\\' && i + 1 < text.size()) {
            const char next = text[++i];
            if (next != '\r') {
                out.push_back(next == 'n' || next == 'N' ? '\n' : next);
            }
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

std::string Base64(std::string_view data) {
    // Four characters for every three bytes begun, plus one for the terminator EVP_EncodeBlock
    // writes. Five bytes give 4 * 2 + 1 = 9, and the resize below cuts that to the 8 characters
    // returned.
    std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(data.data()),
                                  static_cast<int>(data.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

std::optional<std::string> FromBase64(std::string_view text) {
    // Blanks are removed first, since the length check and the padding count below rely on base64
    // characters alone.
    std::string clean;
    for (const char c : text) {
        if (c != ' ' && c != '\t') {
            clean.push_back(c);
        }
    }
    // Base64 comes in groups of four, so another length means damaged text. The upper limit also
    // keeps the length within the int that EVP_DecodeBlock takes.
    if (clean.empty() || clean.size() % 4 != 0 || clean.size() > (1u << 24)) {
        return std::nullopt;
    }
    std::string out(clean.size() / 4 * 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(clean.data()),
                                  static_cast<int>(clean.size()));
    if (n < 0) {
        return std::nullopt;
    }
    // EVP_DecodeBlock counts the padding's zero bytes in (RFC 4648 §4: at most two).
    const size_t padding = clean.size() - (clean.find_last_not_of('=') + 1);
    if (padding > 2 || static_cast<size_t>(n) <= padding) {
        return std::nullopt;
    }
    out.resize(static_cast<size_t>(n) - padding);
    return out;
}

// One content line, folded to kFoldWidth octets (continuation lines start with a space and
// never split a UTF-8 sequence).
void AppendLine(std::string& out, std::string_view line) {
    size_t width = kFoldWidth;
    while (line.size() > width) {
        size_t cut = width;
        // If the first octet after the cut continues a UTF-8 sequence, the cut moves back to the
        // start of that character. With a two-byte character at octets 74 and 75, counted from 0,
        // the cut goes from 75 to 74. Stopping at 1 ensures that each pass consumes something.
        while (cut > 1 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) {
            --cut;
        }
        out.append(line.substr(0, cut));
        out.append("\r\n ");
        line.remove_prefix(cut);
        // The leading space counts towards the width, so continuation lines carry 74 octets. An
        // ASCII line of 160 is split into 75, 74 and 11.
        width = kFoldWidth - 1;
    }
    out.append(line);
    out.append("\r\n");
}

// A value without the prefix is returned unchanged, so both forms end up as the bare UID used for
// file names.
std::string StripUidPrefix(std::string_view value) {
    if (StartsWithNoCase(value, kUidPrefix)) {
        value.remove_prefix(kUidPrefix.size());
    }
    return std::string(value);
}

struct ContentLine {
    std::string name;                 // upper case, without its group
    std::vector<std::string> params;  // "NAME=value" as written
    std::string value;
};

// "item1.KEY;PREF=1:x" gives the name "KEY", the parameter "PREF=1" and the value "x". A line
// without a colon outside quotes gives no result, and ParseVCard then rejects the whole text.
std::optional<ContentLine> SplitLine(std::string_view line) {
    // The value starts after the first colon outside a quoted parameter value.
    bool quoted = false;
    size_t colon = std::string_view::npos;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '"') {
            quoted = !quoted;
        } else if (line[i] == ':' && !quoted) {
            colon = i;
            break;
        }
    }
    if (colon == std::string_view::npos) {
        return std::nullopt;
    }
    ContentLine out;
    out.value = std::string(line.substr(colon + 1));
    std::string_view head = line.substr(0, colon);
    size_t semi = head.find(';');
    // Without a semicolon semi is npos, so substr takes the whole head and the parameter loop
    // below does not run.
    std::string_view name = head.substr(0, semi);
    if (const size_t dot = name.find('.'); dot != std::string_view::npos) {
        name.remove_prefix(dot + 1);
    }
    for (const char c : name) {
        out.name.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    }
    while (semi != std::string_view::npos) {
        head.remove_prefix(semi + 1);
        semi = head.find(';');
        out.params.emplace_back(head.substr(0, semi));
    }
    return out;
}

bool HasParam(const ContentLine& line, std::string_view param) {
    return std::any_of(line.params.begin(), line.params.end(),
                       [&](const std::string& p) { return EqualNoCase(p, param); });
}

// The unfolded lines of a text (RFC 6350 §3.2: a line break followed by a space or a tab
// continues the line).
std::vector<std::string> Unfold(std::string_view text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        // A continuation needs a line to attach to; an indented first line is kept as a line of
        // its own. Empty lines are dropped, so the first and last elements are real content.
        if (!line.empty() && (line[0] == ' ' || line[0] == '\t') && !lines.empty()) {
            lines.back().append(line.substr(1));
        } else if (!line.empty()) {
            lines.emplace_back(line);
        }
        start = end + 1;
    }
    return lines;
}

// Returns nothing for a key in another form, such as a link, or with damaged base64; the caller
// then skips that key and keeps the contact.
std::optional<std::string> CertificateOf(const ContentLine& line) {
    if (StartsWithNoCase(line.value, kCertificateUri)) {
        return FromBase64(std::string_view(line.value).substr(kCertificateUri.size()));
    }
    // vCard 3.0: KEY;TYPE=X509;ENCODING=b:<base64>
    if (HasParam(line, "ENCODING=b") || HasParam(line, "ENCODING=BASE64")) {
        return FromBase64(line.value);
    }
    return std::nullopt;
}

}  // namespace

// The UID becomes a file name, so its characters are restricted: no slash can occur, and refusing
// a leading dot rules out ".", ".." and hidden files.
bool IsValidUid(std::string_view uid) {
    if (uid.empty() || uid.size() > 64 || uid[0] == '.') {
        return false;
    }
    return std::all_of(uid.begin(), uid.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
    });
}

std::string FormatVCard(const Contact& contact) {
    std::string out;
    AppendLine(out, "BEGIN:VCARD");
    AppendLine(out, "VERSION:4.0");
    // The UID is written without escaping, because the characters IsValidUid allows need none.
    // SaveContact makes that check before calling.
    AppendLine(out, std::string("UID:").append(kUidPrefix).append(contact.uid));
    AppendLine(out, contact.kind == Contact::Kind::List ? "KIND:group" : "KIND:individual");
    AppendLine(out, "FN:" + EscapeText(contact.name));
    for (const std::string& email : contact.emails) {
        AppendLine(out, "EMAIL:" + EscapeText(email));
    }
    for (const ContactCertificate& certificate : contact.certificates) {
        // PREF=1 carries the default flag; ParseVCard looks for the same parameter when reading it
        // back.
        std::string line = certificate.isDefault ? "KEY;PREF=1:" : "KEY:";
        line.append(kCertificateUri).append(Base64(certificate.der));
        AppendLine(out, line);
    }
    for (const std::string& member : contact.members) {
        AppendLine(out, std::string("MEMBER:").append(kUidPrefix).append(member));
    }
    AppendLine(out, "END:VCARD");
    return out;
}

std::optional<Contact> ParseVCard(std::string_view text) {
    const std::vector<std::string> lines = Unfold(text);
    // Three lines are the least that can hold a property between BEGIN and END. The loop below
    // starts at 1 and stops before the last line, so these two are not parsed again.
    if (lines.size() < 3 || !EqualNoCase(lines.front(), "BEGIN:VCARD") ||
        !EqualNoCase(lines.back(), "END:VCARD")) {
        return std::nullopt;
    }
    Contact contact;
    bool versionSeen = false;
    for (size_t i = 1; i + 1 < lines.size(); ++i) {
        const std::optional<ContentLine> line = SplitLine(lines[i]);
        if (!line) {
            return std::nullopt;
        }
        if (line->name == "BEGIN" || line->name == "END") {
            return std::nullopt;  // one vCard per file, nothing nested
        } else if (line->name == "VERSION") {
            if (line->value != "4.0" && line->value != "3.0") {
                return std::nullopt;
            }
            versionSeen = true;
        } else if (line->name == "UID") {
            // A repeated UID, KIND or FN overwrites the earlier one, while addresses, keys and
            // members accumulate in file order.
            contact.uid = StripUidPrefix(line->value);
        } else if (line->name == "KIND" || line->name == "X-ADDRESSBOOKSERVER-KIND") {
            contact.kind =
                EqualNoCase(line->value, "group") ? Contact::Kind::List : Contact::Kind::Person;
        } else if (line->name == "FN") {
            contact.name = UnescapeText(line->value);
        } else if (line->name == "EMAIL") {
            contact.emails.push_back(UnescapeText(line->value));
        } else if (line->name == "KEY") {
            if (std::optional<std::string> der = CertificateOf(*line)) {
                contact.certificates.push_back(
                    {std::move(*der), HasParam(*line, "PREF=1") || HasParam(*line, "TYPE=PREF")});
            }
        } else if (line->name == "MEMBER" || line->name == "X-ADDRESSBOOKSERVER-MEMBER") {
            std::string member = StripUidPrefix(line->value);
            // A member with an unusable UID is dropped on its own, so the members kept here also
            // pass the check in SaveContact.
            if (IsValidUid(member)) {
                contact.members.push_back(std::move(member));
            }
        }
    }
    // VERSION and a usable UID are mandatory; a missing FN is accepted.
    if (!versionSeen || !IsValidUid(contact.uid)) {
        return std::nullopt;
    }
    return contact;
}

}  // namespace qvt::wab
