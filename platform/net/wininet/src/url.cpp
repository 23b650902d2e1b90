// InternetCrackUrlA and InternetCanonicalizeUrlA, and the URL texts they work on.
#include "url.h"

#include <cstring>

#include "guard.h"

namespace qvt::net {

namespace {

// Compares against ASCII ranges directly, so the locale plays no part and bytes of 0x80 and above
// are never letters. SplitUrl relies on this when it scans the scheme.
bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Returns 0 to 15 for a hexadecimal digit of either case and -1 for any other character.
// PercentDecode tests for the negative value before it uses the result.
int HexValue(char c) {
    if (IsDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Folds only A to Z before comparing, so "HTTP" equals "http" while bytes outside ASCII must match
// exactly. The size check comes first because the loop indexes both texts by the length of a.
bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// Copies or points one component as InternetCrackUrlA's caller asked.
bool PutComponent(std::string_view value, bool decode, LPSTR* pointer, DWORD* length, LPCSTR url) {
    // A null pointer with a nonzero length asks for a pointer into the caller's own text, so
    // nothing is copied, decoded or terminated there and the caller must go by the length. A null
    // pointer with length 0 means the component is not wanted, which still counts as success.
    if (*pointer == nullptr) {
        if (*length != 0) {
            // The component inside the caller's text (an empty one points at its end).
            *pointer = const_cast<LPSTR>(value.empty() ? url + std::strlen(url) : value.data());
            *length = static_cast<DWORD>(value.size());
        }
        return true;
    }
    // Decoding comes before the size check, because the decoded text is what has to fit: "a%20b"
    // has five characters but needs room for only three and the terminator.
    const std::string text = decode ? PercentDecode(value) : std::string(value);
    // The length comes in as the buffer's capacity and must leave room for the terminator. For
    // "http" a capacity of 5 is enough; a capacity of 4 fails and sets the length to 5, the size
    // to retry with. On success the length becomes 4, without the terminator.
    if (*length <= text.size()) {
        *length = static_cast<DWORD>(text.size() + 1);
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return false;
    }
    std::memcpy(*pointer, text.data(), text.size());
    (*pointer)[text.size()] = '\0';
    *length = static_cast<DWORD>(text.size());
    return true;
}

}  // namespace

// Takes the scheme without its colon, in any letter case. A scheme not listed here is not an
// error; it gives INTERNET_SCHEME_UNKNOWN, for which DefaultPort has no port.
INTERNET_SCHEME SchemeNumber(std::string_view scheme) {
    if (EqualNoCase(scheme, "http")) return INTERNET_SCHEME_HTTP;
    if (EqualNoCase(scheme, "https")) return INTERNET_SCHEME_HTTPS;
    if (EqualNoCase(scheme, "ftp")) return INTERNET_SCHEME_FTP;
    if (EqualNoCase(scheme, "gopher")) return INTERNET_SCHEME_GOPHER;
    if (EqualNoCase(scheme, "file")) return INTERNET_SCHEME_FILE;
    return INTERNET_SCHEME_UNKNOWN;
}

// CrackUrl uses this port when the URL names none. File and unknown schemes reach the default case
// and get INTERNET_INVALID_PORT_NUMBER.
INTERNET_PORT DefaultPort(INTERNET_SCHEME scheme) {
    switch (scheme) {
        case INTERNET_SCHEME_HTTP:
            return INTERNET_DEFAULT_HTTP_PORT;
        case INTERNET_SCHEME_HTTPS:
            return INTERNET_DEFAULT_HTTPS_PORT;
        case INTERNET_SCHEME_FTP:
            return INTERNET_DEFAULT_FTP_PORT;
        case INTERNET_SCHEME_GOPHER:
            return 70;
        default:
            return INTERNET_INVALID_PORT_NUMBER;
    }
}

std::optional<UrlParts> SplitUrl(std::string_view url, DWORD* error) {
    // RFC 3986 §3.1: scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ), then ':'.
    size_t colon = 0;
    while (colon < url.size() &&
           (IsAlpha(url[colon]) || (colon > 0 && (IsDigit(url[colon]) || url[colon] == '+' ||
                                                  url[colon] == '-' || url[colon] == '.')))) {
        ++colon;
    }
    // The scan stops at the first character that cannot belong to a scheme, and that must be the
    // colon. "/a:b" stops at 0 and "abc" runs to the end of the text; both are refused, so
    // relative URLs never get past this point.
    if (colon == 0 || colon >= url.size() || url[colon] != ':') {
        *error = ERROR_INTERNET_UNRECOGNIZED_SCHEME;
        return std::nullopt;
    }
    UrlParts parts;
    parts.scheme = url.substr(0, colon);
    std::string_view rest = url.substr(colon + 1);
    if (rest.starts_with("//")) {
        parts.authority = true;
        rest.remove_prefix(2);
        const size_t end = rest.find_first_of("/?#");
        std::string_view authority = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
        // §3.2.1: the user information ends at the last '@'.
        const size_t at = authority.rfind('@');
        if (at != std::string_view::npos) {
            const std::string_view user = authority.substr(0, at);
            const size_t separator = user.find(':');
            parts.user = user.substr(0, separator);
            // hasPassword tells "u:@h", whose password is empty, from "u@h", which has none; the
            // password view is empty in both.
            if (separator != std::string_view::npos) {
                parts.hasPassword = true;
                parts.password = user.substr(separator + 1);
            }
            authority.remove_prefix(at + 1);
        }
        size_t portStart = std::string_view::npos;
        // A bracketed host contains colons of its own, so the port may be looked for only after
        // the ']'. In "[::1]:80" the bracket closes at 4, the colon stands at 5 and the port
        // starts at 6.
        if (authority.starts_with('[')) {
            const size_t close = authority.find(']');
            if (close == std::string_view::npos) {
                *error = ERROR_INTERNET_INVALID_URL;
                return std::nullopt;
            }
            parts.host = authority.substr(0, close + 1);
            if (close + 1 < authority.size()) {
                if (authority[close + 1] != ':') {
                    *error = ERROR_INTERNET_INVALID_URL;
                    return std::nullopt;
                }
                portStart = close + 2;
            }
        } else {
            const size_t portColon = authority.find(':');
            parts.host = authority.substr(0, portColon);
            if (portColon != std::string_view::npos) portStart = portColon + 1;
        }
        // A colon with nothing after it, as in "h:", passes with an empty port, which CrackUrl
        // treats like a missing one.
        if (portStart != std::string_view::npos) {
            parts.port = authority.substr(portStart);
            unsigned value = 0;
            for (char c : parts.port) {
                if (!IsDigit(c)) {
                    *error = ERROR_INTERNET_INVALID_URL;
                    return std::nullopt;
                }
                value = value * 10 + static_cast<unsigned>(c - '0');
                // Checking after each digit keeps the value from overflowing however long the text
                // is: it is at most 65535 before the next digit, so at most 655359 after it. 65535
                // is accepted, 65536 refused.
                if (value > 65535) {
                    *error = ERROR_INTERNET_INVALID_URL;
                    return std::nullopt;
                }
            }
        }
    }
    // Without an authority, rest is still everything after the scheme's colon. The path ends at
    // whichever of '?' and '#' comes first, and extra keeps that character.
    const size_t extra = rest.find_first_of("?#");
    parts.path = rest.substr(0, extra);
    if (extra != std::string_view::npos) parts.extra = rest.substr(extra);
    return parts;
}

// Moves segments from input to output, and takes the last one back when ".." follows. For
// "/a/b/../c" the output grows to "/a/b", "/../c" leaves "/c" as input and cuts the output to
// "/a", and the result is "/a/c".
std::string RemoveDotSegments(std::string_view input) {
    std::string output;
    // Erases from the last slash, slash included. With an empty output nothing happens, so "/../a"
    // becomes "/a" and cannot climb above the root.
    auto dropLastSegment = [&output] {
        const size_t slash = output.rfind('/');
        output.erase(slash == std::string::npos ? 0 : slash);
    };
    while (!input.empty()) {
        if (input.starts_with("../")) {
            input.remove_prefix(3);
        } else if (input.starts_with("./")) {
            input.remove_prefix(2);
        } else if (input.starts_with("/./")) {
            // Removes two characters of "/./" and leaves the second slash, which starts the next
            // segment. The "/../" case removes three for the same reason.
            input.remove_prefix(2);
        } else if (input == "/.") {
            input = "/";
        } else if (input.starts_with("/../")) {
            input.remove_prefix(3);
            dropLastSegment();
        } else if (input == "/..") {
            input = "/";
            dropLastSegment();
        } else if (input == "." || input == "..") {
            input = {};
        } else {
            // The search skips a leading slash, since finding that one would move nothing and the
            // loop would never end. "/a/b" moves "/a" and leaves "/b".
            const size_t next = input.find('/', input.starts_with('/') ? 1 : 0);
            output.append(input.substr(0, next));
            input = next == std::string_view::npos ? std::string_view() : input.substr(next);
        }
    }
    return output;
}

std::string PercentDecode(std::string_view text) {
    std::string decoded;
    decoded.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text, so "%4" at the end is copied as it stands.
        if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
            HexValue(text[i + 2]) >= 0) {
            decoded.push_back(
                static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
            // Skips the two digits just used. Decoded bytes are not looked at again, so "%2541"
            // becomes "%41" and not "A".
            i += 2;
        } else {
            decoded.push_back(text[i]);
        }
    }
    return decoded;
}

std::string PercentEncode(std::string_view text, bool spacesOnly) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(text.size());
    for (char c : text) {
        // The unsigned value is needed for the range tests and for indexing kHex; a plain char may
        // be negative from 0x80 upwards.
        const auto byte = static_cast<unsigned char>(c);
        // '%' is not in the set, so an escape already in the text, such as "%20", is not encoded a
        // second time.
        const bool unsafe =
            spacesOnly ? byte == ' '
                       : (byte <= 0x20 || byte >= 0x7F || std::strchr("\"<>\\^`{|}", c) != nullptr);
        if (unsafe) {
            encoded.push_back('%');
            // The high four bits come first, then the low four: a space, 0x20, becomes "%20".
            encoded.push_back(kHex[byte >> 4]);
            encoded.push_back(kHex[byte & 0x0F]);
        } else {
            encoded.push_back(c);
        }
    }
    return encoded;
}

namespace {

BOOL CrackUrl(LPCSTR lpszUrl, DWORD dwUrlLength, DWORD dwFlags, LPURL_COMPONENTSA components) {
    if (lpszUrl == nullptr || components == nullptr ||
        components->dwStructSize != sizeof(URL_COMPONENTSA)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // A length of 0 means the text is null-terminated; any other length limits the parsing to that
    // many characters.
    const std::string_view url(lpszUrl, dwUrlLength != 0 ? dwUrlLength : std::strlen(lpszUrl));
    DWORD error = 0;
    const std::optional<UrlParts> parts = SplitUrl(url, &error);
    if (!parts) {
        SetLastError(error);
        return FALSE;
    }
    const bool decode = (dwFlags & ICU_DECODE) != 0;
    components->nScheme = SchemeNumber(parts->scheme);
    components->nPort = DefaultPort(components->nScheme);
    // The port of the text replaces the scheme's default. SplitUrl has already refused non-digits
    // and values above 65535, so neither the loop nor the cast needs a check.
    if (!parts->port.empty()) {
        unsigned value = 0;
        for (char c : parts->port) value = value * 10 + static_cast<unsigned>(c - '0');
        components->nPort = static_cast<INTERNET_PORT>(value);
    }
    std::string_view host = parts->host;
    // The brackets only delimit the address in the URL, so the caller gets "::1" for "[::1]".
    if (host.size() >= 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
    // Stops at the first component that does not fit, so the later ones keep the caller's values
    // while the earlier ones are already filled in. The scheme is never decoded, as SplitUrl
    // allows no '%' in it.
    const bool ok = PutComponent(parts->scheme, false, &components->lpszScheme,
                                 &components->dwSchemeLength, lpszUrl) &&
                    PutComponent(host, decode, &components->lpszHostName,
                                 &components->dwHostNameLength, lpszUrl) &&
                    PutComponent(parts->user, decode, &components->lpszUserName,
                                 &components->dwUserNameLength, lpszUrl) &&
                    PutComponent(parts->password, decode, &components->lpszPassword,
                                 &components->dwPasswordLength, lpszUrl) &&
                    PutComponent(parts->path, decode, &components->lpszUrlPath,
                                 &components->dwUrlPathLength, lpszUrl) &&
                    PutComponent(parts->extra, decode, &components->lpszExtraInfo,
                                 &components->dwExtraInfoLength, lpszUrl);
    return ok ? TRUE : FALSE;
}

BOOL CanonicalizeUrl(LPCSTR lpszUrl, LPSTR lpszBuffer, LPDWORD lpdwBufferLength, DWORD dwFlags) {
    if (lpszUrl == nullptr || lpdwBufferLength == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::string_view url(lpszUrl);
    DWORD error = 0;
    const std::optional<UrlParts> parts = SplitUrl(url, &error);
    if (!parts) {
        // Reports one code for each parsing failure, whatever SplitUrl put in error; CrackUrl
        // passes that code on instead.
        SetLastError(ERROR_INTERNET_INVALID_URL);
        return FALSE;
    }
    // Everything after the scheme, with the path's dot segments removed.
    const size_t pathStart = static_cast<size_t>(parts->path.data() - url.data());
    std::string prefix(url.substr(0, pathStart));
    std::string path(parts->path);
    // Paths without a leading slash, as in "mailto:a/../b", keep their dots.
    if ((dwFlags & ICU_NO_META) == 0 && path.starts_with('/')) path = RemoveDotSegments(path);
    if (parts->authority && path.empty()) path.push_back('/');
    // In browser mode the query and fragment are left as they are.
    const bool browser = (dwFlags & ICU_BROWSER_MODE) != 0;
    std::string rest = std::string(prefix.substr(parts->scheme.size())) + path;
    if (!browser) rest += std::string(parts->extra);
    // Decoding takes precedence: with ICU_DECODE set nothing is encoded afterwards, whatever the
    // other encoding flags say.
    if ((dwFlags & ICU_DECODE) != 0) {
        rest = PercentDecode(rest);
    } else if ((dwFlags & ICU_NO_ENCODE) == 0) {
        rest = PercentEncode(rest, (dwFlags & ICU_ENCODE_SPACES_ONLY) != 0);
    }
    if (browser) rest += std::string(parts->extra);
    const std::string canonical = std::string(parts->scheme) + rest;
    // A null buffer is a way to ask for the size. The length set on failure counts the terminator;
    // the one set on success does not.
    if (lpszBuffer == nullptr || *lpdwBufferLength <= canonical.size()) {
        *lpdwBufferLength = static_cast<DWORD>(canonical.size() + 1);
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(lpszBuffer, canonical.data(), canonical.size());
    lpszBuffer[canonical.size()] = '\0';
    *lpdwBufferLength = static_cast<DWORD>(canonical.size());
    return TRUE;
}

}  // namespace

}  // namespace qvt::net

extern "C" {

BOOL InternetCrackUrlA(LPCSTR lpszUrl, DWORD dwUrlLength, DWORD dwFlags,
                       LPURL_COMPONENTSA lpUrlComponents) {
    return qvt::net::Guarded(
        [&] { return qvt::net::CrackUrl(lpszUrl, dwUrlLength, dwFlags, lpUrlComponents); });
}

BOOL InternetCanonicalizeUrlA(LPCSTR lpszUrl, LPSTR lpszBuffer, LPDWORD lpdwBufferLength,
                              DWORD dwFlags) {
    return qvt::net::Guarded(
        [&] { return qvt::net::CanonicalizeUrl(lpszUrl, lpszBuffer, lpdwBufferLength, dwFlags); });
}

}  // extern "C"
