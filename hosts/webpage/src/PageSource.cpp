// Page sources. Web addresses go through the WinInet functions of the platform, one session
// per fetch: a page has few scripts, and each fetch then stands alone.
#include "PageSource.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <vector>

#include "net/wininet.h"

namespace qvt::webpage {
namespace {

// A page or a script larger than this is refused, not read into memory.
constexpr size_t kMaxBody = 16u << 20;
// Redirections followed at most for one fetch (RFC 9110 §15.4).
constexpr int kMaxRedirects = 5;

std::string Lower(std::string text) {
    // The cast to unsigned char matters: tolower is undefined for the negative values that bytes
    // above 127 have where char is signed.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// RFC 3986 §3.1: the scheme, without its ':' and in lower case; empty when there is none.
std::string SchemeOf(const std::string& address) {
    const size_t colon = address.find(':');
    if (colon == std::string::npos || colon == 0 ||
        !std::isalpha(static_cast<unsigned char>(address[0]))) {
        return {};
    }
    for (size_t i = 1; i < colon; ++i) {
        const char c = address[i];
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
            return {};
        }
    }
    return Lower(address.substr(0, colon));
}

// An http or https address taken apart by Split, for connecting and for building an origin. The
// host keeps the brackets of an IPv6 literal, and the path never holds a fragment.
struct Parts {
    std::string scheme;
    std::string host;  // lower case
    int port = 0;      // 0: the scheme's default
    std::string path;  // path and query, at least "/"
};

int DefaultPort(const std::string& scheme) {
    return scheme == "https" ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT;
}

std::optional<Parts> Split(const std::string& address) {
    Parts parts;
    parts.scheme = SchemeOf(address);
    // "://" must follow the scheme directly, so "http:a" has a web scheme but is not a valid web
    // address.
    if ((parts.scheme != "http" && parts.scheme != "https") ||
        address.compare(parts.scheme.size(), 3, "://") != 0) {
        return std::nullopt;
    }
    const size_t start = parts.scheme.size() + 3;
    const size_t end = address.find_first_of("/?#", start);
    std::string authority = address.substr(start, end == std::string::npos ? end : end - start);
    const size_t at = authority.rfind('@');
    if (at != std::string::npos) authority.erase(0, at + 1);  // RFC 3986 §3.2.1: user info
    // A colon counts as the port's only after the closing bracket of an IPv6 literal: in
    // "[::1]:8080" the last colon lies behind the ']', in "[::1]" it lies before it and there is
    // no port.
    const size_t bracket = authority.rfind(']');
    const size_t colon = authority.rfind(':');
    if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) {
        const std::string digits = authority.substr(colon + 1);
        authority.erase(colon);
        // "host:" with nothing after the colon is allowed and leaves the port at 0, the scheme's
        // default.
        if (!digits.empty()) {
            // Digits only, and at most five of them, keep stoi from throwing; values from 65536 to
            // 99999 are refused just below.
            if (digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) {
                return std::nullopt;
            }
            parts.port = std::stoi(digits);
            if (parts.port == 0 || parts.port > 65535) return std::nullopt;
        }
    }
    if (authority.empty()) return std::nullopt;
    parts.host = Lower(authority);
    if (parts.port == DefaultPort(parts.scheme)) parts.port = 0;
    if (end != std::string::npos) {
        parts.path = address.substr(end);
        // A fragment is not part of an HTTP request. With no '#', find returns npos, and the min
        // turns that into an erase of nothing.
        parts.path.erase(std::min(parts.path.find('#'), parts.path.size()));
    }
    if (parts.path.empty() || parts.path[0] != '/') {
        std::string rooted(1, '/');
        rooted += parts.path;
        parts.path = std::move(rooted);
    }
    return parts;
}

struct InternetCloser {
    void operator()(HINTERNET handle) const { InternetCloseHandle(handle); }
};
using Internet = std::unique_ptr<HINTERNET__, InternetCloser>;

std::string WinInetError(const char* step) {
    // Read before anything else, since later calls could change the thread's last error. For the
    // same reason this must be called right after the step that failed.
    const DWORD error = GetLastError();
    std::string text = std::string(step) + " failed (error " + std::to_string(error);
    switch (error) {
        case ERROR_INTERNET_INVALID_CA:
            text += ": the server's certificate is not issued by a trusted authority";
            break;
        case ERROR_INTERNET_SEC_CERT_CN_INVALID:
            text += ": the server's certificate names another host";
            break;
        case ERROR_INTERNET_SEC_CERT_DATE_INVALID:
            text += ": the server's certificate is not valid now";
            break;
        case ERROR_INTERNET_CANNOT_CONNECT:
            text += ": no connection to the server";
            break;
        case ERROR_INTERNET_NAME_NOT_RESOLVED:
            text += ": the server's name is not known";
            break;
        case ERROR_INTERNET_TIMEOUT:
            text += ": the server did not answer in time";
            break;
        case ERROR_HTTP_REDIRECT_FAILED:
            text += ": too many redirections, or one to an address not served";
            break;
        case ERROR_INTERNET_CONNECTION_ABORTED:
            text += ": the connection ended before the whole page came";
            break;
        case ERROR_INTERNET_CONNECTION_RESET:
            text += ": the server broke the connection off";
            break;
        default:
            break;
    }
    return text + ")";
}

bool IsRedirect(DWORD status) {
    // The other 3xx codes, such as 304, are not followed; FetchWeb reports them as a failed
    // status.
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// A header of a response (HTTP_QUERY_LOCATION, ...), when it has one.
std::optional<std::string> HeaderOf(HINTERNET request, DWORD header) {
    // Most headers fit the first buffer. When one does not, the failed query leaves the needed
    // size in `size` and a second query is made with that much room; any other error counts as the
    // header being absent.
    std::string text(2048, '\0');
    DWORD size = static_cast<DWORD>(text.size());
    if (!HttpQueryInfoA(request, header, text.data(), &size, nullptr)) {
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return std::nullopt;
        text.assign(size + 1, '\0');
        if (!HttpQueryInfoA(request, header, text.data(), &size, nullptr)) {
            return std::nullopt;
        }
    }
    // After a successful query `size` is the text's length without its terminating zero, so this
    // cuts off the unused rest of the buffer.
    text.resize(size);
    return text;
}

// The redirections are followed here, not by the Internet layer, so that the address the
// page comes from is known: its trust and its location are that address's.
Fetched FetchWeb(const std::string& address, std::chrono::milliseconds deadline) {
    Fetched fetched;
    // Checked before a session is opened, so that a bad address from the caller gets its own
    // message; the same check inside the loop then speaks of a redirection.
    if (!Split(address)) {
        fetched.error = "not a valid address";
        return fetched;
    }
    const Internet session(
        InternetOpenA("qvt-webpage", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
    if (!session) {
        fetched.error = WinInetError("InternetOpen");
        return fetched;
    }
    // The deadline is set once, on the session that all redirections share, so a further hop does
    // not start it anew. `end` is kept here only to word the error.
    const auto end = std::chrono::steady_clock::now() + deadline;
    DWORD milliseconds = static_cast<DWORD>(deadline.count());
    if (!InternetSetOptionA(session.get(), INTERNET_OPTION_QVT_DEADLINE, &milliseconds,
                            sizeof milliseconds)) {
        fetched.error = WinInetError("InternetSetOption");
        return fetched;
    }
    // Tells a time-out at the overall deadline from an earlier one: the first names the deadline
    // in milliseconds, the second goes through WinInetError like other failures.
    const auto failed = [&](const char* step) {
        if (GetLastError() == ERROR_INTERNET_TIMEOUT && std::chrono::steady_clock::now() >= end) {
            return "not fetched within " + std::to_string(deadline.count()) + " ms";
        }
        return WinInetError(step);
    };
    std::string current = address;
    // One request per pass, leaving by return or going on after a redirection. `redirects` counts
    // those already followed: with a limit of 5 the sixth request may still be answered with a
    // page, but a redirection from it is an error.
    for (int redirects = 0;; ++redirects) {
        // A Location may name any scheme or a malformed port, so each hop is split and checked
        // again before a connection is made.
        const std::optional<Parts> parts = Split(current);
        if (!parts) {
            fetched.error = "redirected to an address that is not http or https";
            return fetched;
        }
        const INTERNET_PORT port =
            static_cast<INTERNET_PORT>(parts->port != 0 ? parts->port : DefaultPort(parts->scheme));
        const Internet connection(InternetConnectA(session.get(), parts->host.c_str(), port,
                                                   nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0));
        if (!connection) {
            fetched.error = WinInetError("InternetConnect");
            return fetched;
        }
        // NO_AUTO_REDIRECT makes the 3xx answers visible to this loop; without it `current` would
        // not follow the address the body really comes from.
        DWORD flags =
            INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_NO_AUTO_REDIRECT;
        if (parts->scheme == "https") flags |= INTERNET_FLAG_SECURE;
        const Internet request(HttpOpenRequestA(connection.get(), "GET", parts->path.c_str(),
                                                nullptr, nullptr, nullptr, flags, 0));
        if (!request) {
            fetched.error = WinInetError("HttpOpenRequest");
            return fetched;
        }
        if (!HttpSendRequestA(request.get(), nullptr, 0, nullptr, 0)) {
            fetched.error = failed("HttpSendRequest");
            return fetched;
        }
        DWORD status = 0;
        DWORD size = sizeof status;
        // HTTP_QUERY_FLAG_NUMBER has the status stored as a DWORD instead of text, which is why
        // `size` is that of the number.
        if (!HttpQueryInfoA(request.get(), HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status,
                            &size, nullptr)) {
            fetched.error = failed("HttpQueryInfo");
            return fetched;
        }
        if (IsRedirect(status)) {
            const std::optional<std::string> location =
                HeaderOf(request.get(), HTTP_QUERY_LOCATION);
            if (location && !location->empty() && redirects >= kMaxRedirects) {
                fetched.error =
                    "too many redirections (more than " + std::to_string(kMaxRedirects) + ")";
                return fetched;
            }
            if (!location || location->empty()) {
                fetched.error = "the server answered with status " + std::to_string(status) +
                                " and the redirection was not followed";
                return fetched;
            }
            current = ResolveAddress(current, *location);
            continue;
        }
        if (status != 200) {
            fetched.error = "the server answered with status " + std::to_string(status);
            return fetched;
        }
        fetched.contentType = HeaderOf(request.get(), HTTP_QUERY_CONTENT_TYPE).value_or("");
        std::vector<char> buffer(16384);
        while (true) {
            DWORD read = 0;
            if (!InternetReadFile(request.get(), buffer.data(), static_cast<DWORD>(buffer.size()),
                                  &read)) {
                fetched.error = failed("InternetReadFile");
                fetched.body.clear();
                return fetched;
            }
            // A successful read of zero bytes marks the end of the body; a failed read is an error
            // and drops what had come so far.
            if (read == 0) break;
            // Tested before appending, so the body never grows past the limit, while one of
            // exactly kMaxBody bytes is accepted. The size is counted from what arrives, not from
            // a header.
            if (fetched.body.size() + read > kMaxBody) {
                fetched.error = "larger than " + std::to_string(kMaxBody) + " bytes";
                fetched.body.clear();
                return fetched;
            }
            fetched.body.append(buffer.data(), read);
        }
        // Set only on success; a failed fetch leaves the address empty and `ok` false.
        fetched.address = current;
        fetched.ok = true;
        return fetched;
    }
}

Fetched ReadLocal(const std::string& path) {
    Fetched fetched;
    std::error_code error;
    // The error_code overload reports a missing or unreadable name as an error text instead of
    // throwing, and the size is checked before any content is read.
    const auto size = std::filesystem::file_size(path, error);
    if (error) {
        fetched.error = error.message();
        return fetched;
    }
    if (size > kMaxBody) {
        fetched.error = "larger than " + std::to_string(kMaxBody) + " bytes";
        return fetched;
    }
    std::ifstream in(path, std::ios::binary);
    fetched.body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // The iterators read the stream's buffer directly and do not set eofbit. A file that could not
    // be opened has failbit alone and is caught here; an empty file passes with an empty body.
    if (!in && !in.eof()) {
        fetched.error = "cannot be read";
        fetched.body.clear();
        return fetched;
    }
    fetched.ok = true;
    return fetched;
}

// RFC 3986 §5.2.4.
std::string RemoveDotSegments(const std::string& path) {
    // Segments are collected on a stack and joined again: "/a/b/../c" pushes a and b, drops b,
    // pushes c and gives "/a/c". Where nothing is left to drop, ".." is ignored, so "/../a" gives
    // "/a".
    std::vector<std::string> kept;
    size_t at = 0;
    const bool absolute = !path.empty() && path[0] == '/';
    if (absolute) at = 1;
    // Remembers that the path ended in "." or "..", which name a directory: "/a/b/." must become
    // "/a/b/", not "/a/b".
    bool trailing = false;
    // `<=` rather than `<`, so that the empty segment after a final slash is visited and kept:
    // "/a/" yields "a" and "", joined again as "/a/".
    while (at <= path.size()) {
        const size_t slash = path.find('/', at);
        const std::string segment =
            path.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
        const bool last = slash == std::string::npos;
        if (segment == ".") {
            trailing = last;
        } else if (segment == "..") {
            if (!kept.empty()) kept.pop_back();
            trailing = last;
        } else {
            kept.push_back(segment);
            trailing = false;
        }
        if (last) break;
        at = slash + 1;
    }
    std::string out = absolute ? "/" : "";
    for (size_t i = 0; i < kept.size(); ++i) {
        if (i != 0) out += '/';
        out += kept[i];
    }
    if (trailing && (out.empty() || out.back() != '/')) out += '/';
    return out;
}

}  // namespace

bool IsWebAddress(const std::string& address) {
    // Looks at the scheme alone; whether the rest is well formed is found out by Split when the
    // address is fetched.
    const std::string scheme = SchemeOf(address);
    return scheme == "http" || scheme == "https";
}

std::string PageAddress(const std::string& argument) {
    // An address of another scheme stays one (Fetch refuses it), not a file of that name.
    if (!SchemeOf(argument).empty()) return argument;
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(argument, error);
    return "file://" + (error ? argument : absolute.lexically_normal().string());
}

Fetched Fetch(const std::string& address, std::chrono::milliseconds deadline) {
    // The deadline applies to web addresses only; local reads are not timed.
    if (IsWebAddress(address)) return FetchWeb(address, deadline);
    if (SchemeOf(address) == "file") {
        // file:///path, and file://localhost/path (RFC 8089 §2).
        std::string path = address.substr(5);
        // After "file:" is cut off, "///srv/p.htm" and "//localhost/srv/p.htm" both become
        // "/srv/p.htm", since the search for the path's slash starts behind the first two.
        // "file:/srv/p.htm" has no host part and is used as it stands.
        if (path.rfind("//", 0) == 0) {
            const size_t slash = path.find('/', 2);
            path = slash == std::string::npos ? std::string("/") : path.substr(slash);
        }
        return ReadLocal(path);
    }
    if (!SchemeOf(address).empty()) {
        Fetched fetched;
        fetched.error = SchemeOf(address) + " addresses are not served (only http, https and file)";
        return fetched;
    }
    // A name without a scheme is a plain path; a relative one counts from the current directory.
    return ReadLocal(address);
}

std::optional<std::string> NotAPage(const std::string& address, const Fetched& fetched) {
    if (IsWebAddress(address)) {
        // RFC 9110 §8.3.1: the media type, without its parameters and compared without case.
        // An answer without one is read as a page, as it always was.
        std::string type = Lower(fetched.contentType.substr(0, fetched.contentType.find(';')));
        // Trims blanks on both sides: "Text/HTML ; charset=utf-8" arrives here as "text/html " and
        // ends as "text/html". For a type of blanks only, the first erase empties it, and in the
        // second npos + 1 wraps to 0, which is harmless on the empty string.
        type.erase(0, std::min(type.find_first_not_of(" \t"), type.size()));
        type.erase(std::min(type.find_last_not_of(" \t") + 1, type.size()));
        if (type.empty() || type == "text/html") return std::nullopt;
        return "is " + type + ", not an HTML page";
    }
    // Local files have no media type, so the name decides, compared without case: "P.HTM" is a
    // page, "p.txt" is not.
    const std::string extension = Lower(std::filesystem::path(address).extension().string());
    if (extension == ".htm" || extension == ".html") return std::nullopt;
    return std::string("not an HTML page (.htm or .html)");
}

std::string ResolveAddress(const std::string& base, const std::string& reference) {
    // A reference with its own scheme is complete and returned unchanged, its dot segments
    // included.
    if (!SchemeOf(reference).empty()) return reference;
    const std::string scheme = SchemeOf(base);
    // The base's authority ends at the first '/', '?' or '#' after "scheme://".
    const size_t authorityStart =
        base.compare(scheme.size(), 3, "://") == 0 ? scheme.size() + 3 : scheme.size() + 1;
    size_t pathStart = base.find_first_of("/?#", authorityStart);
    if (pathStart == std::string::npos) pathStart = base.size();
    const std::string prefix = base.substr(0, pathStart);
    if (reference.rfind("//", 0) == 0) return scheme + ":" + reference;
    std::string basePath = base.substr(pathStart);
    basePath.erase(std::min(basePath.find('#'), basePath.size()));
    // §5.2.2: an empty reference or a fragment keeps the base's query, a query replaces it.
    if (reference.empty() || reference[0] == '#') return prefix + basePath + reference;
    // From here on the base's query is of no use: it is either replaced by the reference's or
    // dropped with the last segment.
    basePath.erase(std::min(basePath.find('?'), basePath.size()));
    if (reference[0] == '?') return prefix + (basePath.empty() ? "/" : basePath) + reference;
    std::string rest = reference;
    std::string query;
    // The query and fragment are set aside before merging, so that slashes and dots in them are
    // not treated as path segments: "x?u=../y" keeps its "../y".
    const size_t mark = rest.find_first_of("?#");
    if (mark != std::string::npos) {
        query = rest.substr(mark);
        rest.erase(mark);
    }
    std::string merged;
    // `rest` cannot be empty here: references that are empty or start with '?' or '#' have already
    // returned.
    if (rest[0] == '/') {
        merged = rest;
    } else {
        // §5.2.3: the reference replaces the base path's last segment.
        const size_t slash = basePath.rfind('/');
        merged =
            (slash == std::string::npos ? std::string("/") : basePath.substr(0, slash + 1)) + rest;
    }
    return prefix + RemoveDotSegments(merged) + query;
}

std::string OriginOf(const std::string& address) {
    const std::optional<Parts> parts = Split(address);
    if (!parts) return {};
    std::string origin = parts->scheme;
    origin += "://";
    origin += parts->host;
    if (parts->port != 0) {
        origin += ':';
        origin += std::to_string(parts->port);
    }
    return origin;
}

}  // namespace qvt::webpage
