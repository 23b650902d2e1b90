/*
 * Fetches a CRL from an LDAP directory with a small LDAPv3 client written directly over
 * Connection. The URL is parsed and turned into a complete search request before anything is sent;
 * then an anonymous bind must succeed, and the search follows. MessageReader takes the answers off
 * the connection one at a time, counting them against one size limit, and ReadLdapMessage decodes
 * them until an entry yields a CRL or the search ends without one. Errors in the URL or its filter
 * leave as VTK_ERR_BAD_URL; failures of the exchange are logged and thrown as other KitError
 * codes.
 */
#include "Ldap.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>

#include "Http.h"

namespace qvt::vtk {

namespace {

// BER tags of the LDAP messages (RFC 4511 §4.2 to §4.5).
constexpr unsigned char kBoolean = 0x01;
constexpr unsigned char kInteger = 0x02;
constexpr unsigned char kOctetString = 0x04;
constexpr unsigned char kEnumerated = 0x0A;
constexpr unsigned char kSequence = 0x30;
constexpr unsigned char kSet = 0x31;
constexpr unsigned char kBindRequest = 0x60;
constexpr unsigned char kBindResponse = 0x61;
constexpr unsigned char kUnbindRequest = 0x42;
constexpr unsigned char kSearchRequest = 0x63;
constexpr unsigned char kSearchEntry = 0x64;
constexpr unsigned char kSearchDone = 0x65;
constexpr unsigned char kExtendedResponse = 0x78;
constexpr unsigned char kSimpleCredentials = 0x80;
// Filter choices (RFC 4511 §4.5.1).
constexpr unsigned char kAnd = 0xA0;
constexpr unsigned char kOr = 0xA1;
constexpr unsigned char kNot = 0xA2;
constexpr unsigned char kEqualityMatch = 0xA3;
constexpr unsigned char kSubstrings = 0xA4;
constexpr unsigned char kGreaterOrEqual = 0xA5;
constexpr unsigned char kLessOrEqual = 0xA6;
constexpr unsigned char kPresent = 0x87;
constexpr unsigned char kApproxMatch = 0xA8;
constexpr unsigned char kInitial = 0x80;
constexpr unsigned char kAny = 0x81;
constexpr unsigned char kFinal = 0x82;

constexpr int kProtocolVersion = 3;
constexpr int kBindId = 1;
constexpr int kSearchId = 2;
constexpr int kUnbindId = 3;
constexpr int kLdapPort = 389;
constexpr int kLdapsPort = 636;
constexpr int kNeverDerefAliases = 0;
// Filter nesting comes from the URL and is parsed by recursion, so this bounds the stack a URL can
// use. The outermost filter is depth 0.
constexpr int kMaxFilterDepth = 16;
// In lower case because ReadEntry lowers the received name before comparing. It is compared as a
// prefix, so a name with an option, such as "certificateRevocationList;binary", matches as well.
constexpr std::string_view kCrlAttribute = "certificaterevocationlist";

using Span = std::span<const unsigned char>;

[[noreturn]] void BadUrl(const std::string& what) { throw KitError(VTK_ERR_BAD_URL, what); }

// The lambda takes unsigned char because std::tolower is undefined for negative values, which
// bytes above 0x7F would be as a signed char.
std::string Lower(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower >= 'a' && lower <= 'f') return lower - 'a' + 10;
    return -1;
}

// The byte of the two hexadecimal digits at `text`[at]; -1 when they are none.
int HexByte(std::string_view text, size_t at) {
    // Both digits must be there: an escape cut off by the end of the text, such as "%4", is
    // refused and not read past the end.
    if (at + 1 >= text.size()) return -1;
    const int high = HexDigit(text[at]);
    const int low = HexDigit(text[at + 1]);
    return high < 0 || low < 0 ? -1 : high * 16 + low;
}

// RFC 3986 §2.1 percent-decoding of one part of the URL.
std::string PercentDecoded(std::string_view text) {
    // Works on a part already split off, so an escaped separator stays data: "%2C" becomes a comma
    // inside its part and does not start a new one. Any byte can come out, a zero byte included.
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        const int byte = HexByte(text, i + 1);
        if (byte < 0) BadUrl("a malformed percent escape");
        out += static_cast<char>(byte);
        i += 2;
    }
    return out;
}

std::vector<std::string_view> SplitAt(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (size_t from = 0;;) {
        const size_t at = text.find(separator, from);
        parts.push_back(text.substr(from, at == std::string_view::npos ? at : at - from));
        if (at == std::string_view::npos) return parts;
        from = at + 1;
    }
}

// ---- Writing BER ------------------------------------------------------------------------------

void PutLength(Bytes& out, size_t length) {
    // Lengths below 128 take one byte. Longer ones take a byte with the top bit set and the count
    // of length bytes, then those bytes, highest first: 300 is 0x012C and becomes 82 01 2C. The
    // loop gathers the bytes lowest first, so they are written out backwards.
    if (length < 0x80) {
        out.push_back(static_cast<unsigned char>(length));
        return;
    }
    unsigned char digits[sizeof length];
    int count = 0;
    for (size_t rest = length; rest != 0; rest >>= 8) {
        digits[count++] = static_cast<unsigned char>(rest);
    }
    out.push_back(static_cast<unsigned char>(0x80 | count));
    while (count > 0) out.push_back(digits[--count]);
}

Bytes Tlv(unsigned char tag, Span contents) {
    Bytes out{tag};
    PutLength(out, contents.size());
    out.insert(out.end(), contents.begin(), contents.end());
    return out;
}

Bytes Tlv(unsigned char tag, std::string_view text) {
    return Tlv(tag, Span(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
}

// An INTEGER or ENUMERATED of a small value (0 to 0x7FFF).
Bytes Small(unsigned char tag, int value) {
    // One octet holds only 0 to 127, since BER integers are signed: 200 as the single octet C8
    // would read as -56. It goes out as 00 C8.
    if (value < 0x80) return Bytes{tag, 1, static_cast<unsigned char>(value)};
    return Bytes{tag, 2, static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
}

Bytes Joined(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Wraps an operation, already encoded with its own tag, in the envelope LDAP messages share: a
// SEQUENCE of the message id and the operation. The server repeats the id in its answers, which is
// how FetchCrlOverLdap tells bind answers from search answers.
Bytes Message(int id, const Bytes& operation) {
    return Tlv(kSequence, Joined({Small(kInteger, id), operation}));
}

// ---- Reading BER: definite lengths and one-byte tags only, as LDAP sends them (§5.1) ------

class BerReader {
public:
    // Holds a view only: the bytes must outlive the reader and the spans it hands out.
    explicit BerReader(Span bytes) : rest_(bytes) {}

    bool Empty() const { return rest_.empty(); }

    // The next element's tag and contents; false when there is no whole element.
    bool NextAny(unsigned char& tag, Span& contents) {
        // Low five bits all set announce a tag of more than one byte, which this reader does not
        // take.
        if (rest_.size() < 2 || (rest_[0] & 0x1F) == 0x1F) return false;
        tag = rest_[0];
        size_t length = rest_[1];
        size_t header = 2;
        if ((length & 0x80) != 0) {
            const size_t count = length & 0x7F;
            // A count of 0 is BER's indefinite length. More than four length bytes are refused, so
            // the shifts below cannot overflow `length`.
            if (count == 0 || count > 4 || rest_.size() < 2 + count) return false;
            length = 0;
            for (size_t i = 0; i < count; ++i) length = length << 8 | rest_[2 + i];
            header += count;
        }
        // Compared by subtraction, which cannot wrap because the checks above made sure the header
        // is there. Adding `header` to a huge `length` could wrap where size_t has 32 bits.
        if (length > rest_.size() - header) return false;
        contents = rest_.subspan(header, length);
        rest_ = rest_.subspan(header + length);
        return true;
    }

    // The next element when it has `tag`.
    bool Next(unsigned char tag, Span& contents) {
        // The element is consumed even when its tag is another one, so after false the caller
        // cannot try the same element again with a different tag.
        unsigned char found = 0;
        return NextAny(found, contents) && found == tag;
    }

private:
    Span rest_;
};

// A signed INTEGER or ENUMERATED of at most four octets.
bool ReadInteger(Span contents, int& value) {
    if (contents.empty() || contents.size() > 4) return false;
    // Starts from all ones for a negative number, so the sign survives when there are fewer than
    // four octets: FF 7F ends as 0xFFFFFF7F, which is -129. Unsigned arithmetic keeps the shifts
    // defined.
    uint32_t bits = (contents[0] & 0x80) != 0 ? ~0u : 0u;
    for (const unsigned char octet : contents) bits = bits << 8 | octet;
    value = static_cast<int>(bits);
    return true;
}

// The first value of the entry's first CRL attribute; nothing when it has none. False when
// the entry is malformed.
bool ReadEntry(Span entry, std::optional<Bytes>& crl) {
    BerReader reader(entry);
    Span name;
    Span attributes;
    if (!reader.Next(kOctetString, name) || !reader.Next(kSequence, attributes)) return false;
    BerReader list(attributes);
    while (!list.Empty()) {
        Span attribute;
        Span type;
        Span values;
        if (!list.Next(kSequence, attribute)) return false;
        BerReader parts(attribute);
        if (!parts.Next(kOctetString, type) || !parts.Next(kSet, values)) return false;
        const std::string_view description(reinterpret_cast<const char*>(type.data()), type.size());
        // After a CRL is found the remaining attributes are still checked for their form, but
        // their values are left alone.
        if (crl || !Lower(description).starts_with(kCrlAttribute)) continue;
        BerReader first(values);
        Span value;
        // An attribute with an empty set of values leaves `crl` unset, so a later matching
        // attribute can still supply it.
        if (first.Next(kOctetString, value)) crl.emplace(value.begin(), value.end());
    }
    return true;
}

// ---- Filters (RFC 4515) -----------------------------------------------------------------------

class FilterParser {
public:
    explicit FilterParser(std::string_view text) : text_(text) {}

    // The filter must use up the whole text: "(cn=a)(cn=b)" is refused at the second parenthesis,
    // since a list needs an enclosing "&" or "|".
    Bytes Whole() {
        Bytes filter = Filter(0);
        if (at_ != text_.size()) BadUrl("text after the filter");
        return filter;
    }

private:
    // The '\0' at the end equals none of the characters the grammar looks for, so callers need no
    // end check before a comparison. The text may hold a real zero byte, though, so where that
    // matters the position is tested too, as in the value loop of Item.
    char Peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }

    void Expect(char c) {
        if (Peek() != c) BadUrl(std::string("the filter lacks '") + c + "'");
        ++at_;
    }

    // Parses one parenthesised filter at at_ and leaves at_ just after its closing parenthesis.
    // The members are encoded first, because a BER element starts with the length of its contents.
    Bytes Filter(int depth) {
        if (depth > kMaxFilterDepth) BadUrl("a filter nested too deep");
        Expect('(');
        Bytes filter;
        if (Peek() == '&' || Peek() == '|') {
            const unsigned char tag = Peek() == '&' ? kAnd : kOr;
            ++at_;
            Bytes list;
            // At least one member is required: for "(&)" the nested call finds ")" where it
            // expects "(" and throws.
            do {
                const Bytes member = Filter(depth + 1);
                list.insert(list.end(), member.begin(), member.end());
            } while (Peek() == '(');
            filter = Tlv(tag, list);
        } else if (Peek() == '!') {
            ++at_;
            filter = Tlv(kNot, Filter(depth + 1));
        } else {
            filter = Item();
        }
        Expect(')');
        return filter;
    }

    static bool IsDescriptionChar(char c) {
        // Dots allow an attribute given as a dotted OID, and the semicolon allows options such as
        // ";binary".
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '.' || c == ';';
    }

    // attr ("=" / "~=" / ">=" / "<=") value, where "=*" is a presence test and "*" in the
    // value of "=" makes it a substring match.
    Bytes Item() {
        const size_t start = at_;
        while (IsDescriptionChar(Peek())) ++at_;
        const std::string_view description = text_.substr(start, at_ - start);
        if (description.empty()) BadUrl("a filter item without an attribute");
        if (Peek() == ':') BadUrl("extensible matches are not supported");
        unsigned char match = kEqualityMatch;
        if (Peek() == '~' || Peek() == '>' || Peek() == '<') {
            match = Peek() == '~' ? kApproxMatch : Peek() == '>' ? kGreaterOrEqual : kLessOrEqual;
            ++at_;
        }
        Expect('=');
        // The value is cut at its unescaped asterisks, so there is one piece more than there are
        // asterisks: "Some*CA" gives "Some" and "CA", and a plain value gives a single piece.
        std::vector<std::string> pieces(1);
        while (at_ < text_.size() && Peek() != ')') {
            const char c = Peek();
            if (c == '(') BadUrl("an unescaped parenthesis in a filter value");
            if (c == '*') {
                pieces.emplace_back();
                ++at_;
            } else if (c == '\\') {
                // An escaped character goes straight into the piece, so "\2a" is a literal
                // asterisk and does not cut the value. The step of 3 covers the backslash and its
                // two digits.
                const int byte = HexByte(text_, at_ + 1);
                if (byte < 0) BadUrl("a malformed escape in a filter value");
                pieces.back() += static_cast<char>(byte);
                at_ += 3;
            } else {
                pieces.back() += c;
                ++at_;
            }
        }
        const Bytes attribute = Tlv(kOctetString, description);
        if (pieces.size() == 1)
            return Tlv(match, Joined({attribute, Tlv(kOctetString, pieces[0])}));
        // From here on the value held at least one asterisk, which only "=" allows.
        if (match != kEqualityMatch) BadUrl("a wildcard in an ordering or approximate match");
        // A lone asterisk leaves two empty pieces and asks only whether the attribute is there.
        // The presence choice carries the bare attribute name, with no inner OCTET STRING.
        if (pieces.size() == 2 && pieces[0].empty() && pieces[1].empty()) {
            return Tlv(kPresent, description);
        }
        Bytes substrings;
        const auto add = [&substrings](unsigned char tag, const std::string& piece) {
            const Bytes element = Tlv(tag, piece);
            substrings.insert(substrings.end(), element.begin(), element.end());
        };
        // An empty first or last piece means the value began or ended with an asterisk, so that
        // end is not anchored and no element is sent for it. "Some*Root*" has the pieces "Some",
        // "Root" and "", and sends an initial "Some" and an any "Root".
        if (!pieces.front().empty()) add(kInitial, pieces.front());
        for (size_t i = 1; i + 1 < pieces.size(); ++i) {
            // Two asterisks in a row leave an empty middle piece: "a**b" is refused here, and so
            // is "**".
            if (pieces[i].empty()) BadUrl("an empty substring in a filter value");
            add(kAny, pieces[i]);
        }
        if (!pieces.back().empty()) add(kFinal, pieces.back());
        return Tlv(kSubstrings, Joined({attribute, Tlv(kSequence, substrings)}));
    }

    std::string_view text_;
    size_t at_ = 0;
};

// ---- The exchange -------------------------------------------------------------------------------

// Reads the directory's messages one by one, within the CRL limit over all of them.
class MessageReader {
public:
    // The context, the connection and the URL are kept by reference and must outlive the reader.
    // The limit covers the bind answer and the headers as well as the entries.
    MessageReader(const Context& context, Connection& connection, const std::string& url)
        : context_(context),
          connection_(connection),
          url_(url),
          limit_(context.options.maxCrlSize) {}

    // Reads exactly one message: two bytes hold the tag and the first length byte, then come any
    // further length bytes, then the body. Nothing beyond the message is taken from the
    // connection, so the next call starts on a message boundary.
    LdapMessage Next() {
        unsigned char head[2];
        connection_.Receive(head);
        Count(sizeof head);
        if (head[0] != kSequence) Malformed();
        size_t length = head[1];
        if ((length & 0x80) != 0) {
            const size_t count = length & 0x7F;
            // The same length rules as in BerReader, needed again here because the length decides
            // how much to receive before there is a buffer to parse. They also keep `count` within
            // `digits`.
            if (count == 0 || count > 4) Malformed();
            unsigned char digits[4];
            connection_.Receive({digits, count});
            Count(count);
            length = 0;
            for (size_t i = 0; i < count; ++i) length = length << 8 | digits[i];
        }
        // The length is known before any of the body is read: an answer that goes beyond the
        // limit ends here.
        Count(length);
        Bytes contents(length);
        connection_.Receive(contents);
        std::optional<LdapMessage> message = ReadLdapMessage(contents);
        if (!message) Malformed();
        return *message;
    }

    [[noreturn]] void Malformed() const {
        context_.Line(VTK_LOG_ERROR, "LDAP: " + url_ + ": a malformed answer");
        throw KitError(VTK_ERR_BAD_RESPONSE, "a malformed LDAP answer");
    }

private:
    void Count(size_t bytes) {
        // received_ never passes limit_, so the subtraction cannot wrap, whereas a sum with an
        // announced length could. With a limit of 100 and 90 received, 10 more bytes pass and 11
        // throw.
        if (bytes > limit_ - received_) {
            context_.Line(VTK_LOG_ERROR, "LDAP: " + url_ + ": the answer exceeds its limit of " +
                                             std::to_string(limit_) + " bytes");
            throw KitError(VTK_ERR_TOO_LARGE, "the directory's answer is too large");
        }
        received_ += bytes;
    }

    const Context& context_;
    Connection& connection_;
    const std::string& url_;
    size_t limit_;
    size_t received_ = 0;
};

}  // namespace

// Splits the URL at its separators first and decodes the parts afterwards. Parts that are missing
// or empty leave the corresponding fields of LdapUrl as they start out; the port defaults by
// scheme.
LdapUrl ParseLdapUrl(std::string_view url) {
    LdapUrl parsed;
    const size_t separator = url.find("://");
    if (separator == std::string_view::npos) BadUrl("not an LDAP URL");
    const std::string scheme = Lower(url.substr(0, separator));
    if (scheme != "ldap" && scheme != "ldaps") BadUrl("not an LDAP URL");
    parsed.tls = scheme == "ldaps";
    parsed.port = parsed.tls ? kLdapsPort : kLdapPort;

    std::string_view rest = url.substr(separator + 3);
    // find_first_of gives npos when only a host follows the scheme; the minimum turns that into
    // the end of the text.
    const size_t hostEnd = std::min(rest.find_first_of("/?"), rest.size());
    const std::string_view hostPort = rest.substr(0, hostEnd);
    rest = rest.substr(hostEnd);
    size_t portAt = std::string_view::npos;
    // An IPv6 address has colons of its own, so its port is looked for only after the closing
    // bracket: in "[::1]:636" the bracket is at 4 and the digits start at 6. The host keeps its
    // brackets, the form Connection takes.
    if (hostPort.starts_with('[')) {
        const size_t close = hostPort.find(']');
        if (close == std::string_view::npos ||
            hostPort.substr(1, close - 1).find_first_not_of("0123456789abcdefABCDEF:.") !=
                std::string_view::npos) {
            BadUrl("a malformed IPv6 address");
        }
        parsed.host = hostPort.substr(0, close + 1);
        if (close + 1 < hostPort.size()) {
            if (hostPort[close + 1] != ':') BadUrl("a malformed host");
            portAt = close + 2;
        }
    } else {
        const size_t colon = hostPort.find(':');
        parsed.host = hostPort.substr(0, colon);
        if (colon != std::string_view::npos) portAt = colon + 1;
        // Host names and IPv4 addresses only: nothing that would read as more than a host.
        if (parsed.host.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                          "0123456789-.") != std::string::npos) {
            BadUrl("a malformed host");
        }
    }
    if (parsed.host.empty() || parsed.host == "[]") BadUrl("an LDAP URL without a host");
    if (portAt != std::string_view::npos) {
        const std::string_view digits = hostPort.substr(portAt);
        // At most five digits keep std::stoi within range and from throwing; values such as 99999
        // are then caught by the range check.
        if (digits.empty() || digits.size() > 5 ||
            digits.find_first_not_of("0123456789") != std::string_view::npos) {
            BadUrl("a malformed port");
        }
        parsed.port = std::stoi(std::string(digits));
        if (parsed.port < 1 || parsed.port > 65535) BadUrl("a port out of range");
    }

    if (rest.empty()) return parsed;
    if (rest.front() != '/') BadUrl("an LDAP URL without a distinguished name");
    // Up to five parts, in fixed order: distinguished name, attributes, scope, filter, extensions.
    const std::vector<std::string_view> parts = SplitAt(rest.substr(1), '?');
    if (parts.size() > 5) BadUrl("too many parts in an LDAP URL");
    parsed.dn = PercentDecoded(parts[0]);
    if (parts.size() > 1 && !parts[1].empty()) {
        for (const std::string_view attribute : SplitAt(parts[1], ',')) {
            if (!attribute.empty()) parsed.attributes.push_back(PercentDecoded(attribute));
        }
    }
    if (parts.size() > 2) {
        const std::string scope = Lower(parts[2]);
        if (scope == "one") {
            parsed.scope = 1;
        } else if (scope == "sub") {
            parsed.scope = 2;
        } else if (!scope.empty() && scope != "base") {
            BadUrl("an unknown scope");
        }
    }
    // Only the percent escapes are undone here. Backslash escapes belong to the filter's own
    // syntax and stay for FilterParser.
    if (parts.size() > 3 && !parts[3].empty()) parsed.filter = PercentDecoded(parts[3]);
    if (parts.size() > 4) {
        // RFC 4516 §2.1: a critical extension the client does not know stops it.
        for (const std::string_view extension : SplitAt(parts[4], ',')) {
            if (extension.starts_with('!')) BadUrl("a critical extension");
        }
    }
    return parsed;
}

// A bare item is accepted by adding the parentheses the parser insists on: "cn=CA" is parsed as
// "(cn=CA)".
Bytes EncodeLdapFilter(std::string_view text) {
    if (text.empty()) BadUrl("an empty filter");
    if (text.front() == '(') return FilterParser(text).Whole();
    std::string enclosed(1, '(');
    enclosed.append(text).push_back(')');
    return FilterParser(enclosed).Whole();
}

// The order of the fields is fixed by the protocol, which tells them apart by position. The two
// zeros ask for no size limit and no time limit from the server; the reader's byte limit and the
// deadline bound the answer on this side. With no attributes listed, the server returns all user
// attributes.
Bytes EncodeSearchRequest(int id, const LdapUrl& url) {
    Bytes attributes;
    for (const std::string& attribute : url.attributes) {
        const Bytes element = Tlv(kOctetString, attribute);
        attributes.insert(attributes.end(), element.begin(), element.end());
    }
    const unsigned char typesOnly[] = {0x00};
    return Message(id, Tlv(kSearchRequest,
                           Joined({Tlv(kOctetString, url.dn), Small(kEnumerated, url.scope),
                                   Small(kEnumerated, kNeverDerefAliases), Small(kInteger, 0),
                                   Small(kInteger, 0), Tlv(kBoolean, typesOnly),
                                   EncodeLdapFilter(url.filter), Tlv(kSequence, attributes)})));
}

// Takes the contents of the outer SEQUENCE, without its own tag and length. Whatever follows the
// operation, such as controls, is ignored.
std::optional<LdapMessage> ReadLdapMessage(std::span<const unsigned char> contents) {
    BerReader reader(contents);
    LdapMessage message;
    Span id;
    unsigned char operation = 0;
    Span body;
    if (!reader.Next(kInteger, id) || !ReadInteger(id, message.id) ||
        !reader.NextAny(operation, body)) {
        return std::nullopt;
    }
    message.operation = operation;
    BerReader parts(body);
    Span code;
    switch (operation) {
        case kSearchEntry:
            if (!ReadEntry(body, message.crl)) return std::nullopt;
            break;
        case kBindResponse:
        case kSearchDone:
        case kExtendedResponse:
            if (!parts.Next(kEnumerated, code) || !ReadInteger(code, message.resultCode)) {
                return std::nullopt;
            }
            break;
        // Other operations, such as search references, are returned with only their id and tag;
        // the caller decides whether they fit at that point.
        default:
            break;
    }
    return message;
}

Bytes FetchCrlOverLdap(const Context& context, const std::string& url) {
    const LdapUrl target = ParseLdapUrl(url);
    // Encoded before connecting, so a bad filter throws without any network traffic.
    const Bytes search = EncodeSearchRequest(kSearchId, target);
    const std::string label = "LDAP: " + url;
    // One deadline covers connecting, binding and searching together. It is passed by reference
    // and declared before the connection, so it is destroyed after it.
    Deadline deadline(std::chrono::milliseconds(context.options.exchangeTimeoutMs));
    Connection connection(context, label, target.host, target.port, target.tls, deadline);
    MessageReader reader(context, connection, url);

    // An anonymous simple bind (RFC 4511 §4.2) with LDAPv3.
    const Bytes bind = Message(
        kBindId, Tlv(kBindRequest, Joined({Small(kInteger, kProtocolVersion), Tlv(kOctetString, ""),
                                           Tlv(kSimpleCredentials, "")})));
    connection.Send(bind);
    const LdapMessage bound = reader.Next();
    // The search is not sent until the bind has been answered, so any other message at this point
    // is out of order.
    if (bound.id != kBindId || bound.operation != kBindResponse) reader.Malformed();
    if (bound.resultCode != 0) {
        context.Line(VTK_LOG_ERROR, label + ": the directory refused the anonymous bind (" +
                                        std::to_string(bound.resultCode) + ")");
        throw KitError(VTK_ERR_CONNECT, "the anonymous bind was refused");
    }

    context.Line(VTK_LOG_TRACE, label + ": searching");
    connection.Send(search);
    // Ends only by returning a CRL or throwing. A server that keeps sending entries without one
    // runs into the size limit or the deadline.
    for (;;) {
        const LdapMessage message = reader.Next();
        if (message.id != kSearchId) {
            // The one unsolicited message (RFC 4511 §4.4.1): the server ends the session.
            if (message.id == 0 && message.operation == kExtendedResponse) {
                context.Line(VTK_LOG_ERROR, label + ": the directory ended the session");
                throw KitError(VTK_ERR_SEND, "the directory ended the session");
            }
            reader.Malformed();
        }
        if (message.operation == kSearchEntry && message.crl) {
            // The CRL is read: the rest of the answer is not waited for.
            try {
                // Unbind has no answer in LDAP, so nothing is read after it. A failed send must
                // not lose the CRL already in hand.
                connection.Send(Message(kUnbindId, Bytes{kUnbindRequest, 0}));
            } catch (const KitError&) {
                // The session ends with the connection all the same.
            }
            return *message.crl;
        }
        // The end of the search comes here only when no entry held a CRL, so even a result of 0 is
        // a failure. Another code, such as 32 for an entry that does not exist, is reported as a
        // failed search.
        if (message.operation == kSearchDone) {
            if (message.resultCode != 0) {
                context.Line(VTK_LOG_ERROR, label + ": the search failed (" +
                                                std::to_string(message.resultCode) + ")");
                throw KitError(VTK_ERR_SEND, "the directory's search failed");
            }
            context.Line(VTK_LOG_ERROR, label + ": the directory's answer holds no CRL");
            throw KitError(VTK_ERR_BAD_RESPONSE, "no CRL in the directory's answer");
        }
        // Entries without the attribute and references to other directories are passed over.
    }
}

}  // namespace qvt::vtk
