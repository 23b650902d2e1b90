// The download engine: URL splitting and the scheme check (gDownLoadResource), then the
// transfer (DoDownload), whose failures of the Internet layer and of the file are turned into
// result codes in one place.
#include "vqwfqdn/DownloadEngine.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

#include "Base64ToFile.h"
#include "log/DirectLog.h"
#include "net/wininet.h"
#include "vqwfqdn/WfqResults.h"
#include "win/files.h"
#include "win/paths.h"
#include "win/reg_key.h"
#include "win/strings.h"

namespace qvt::vqwfqdn {

namespace {

constexpr char kTag[] = "VQWFQDN";
// Proxy and limits are read under this key from the machine's hive alone, whereas the trusted
// sites below are looked up for the user first.
constexpr char kSettingsKey[] = "Software\\Quenda Technologies\\quenda QVT";
constexpr char kProxyValue[] = "HTTP Proxy";
// The proxy setting's buffer held 1024 bytes with the terminator.
constexpr size_t kMaxProxy = 1023;
constexpr char kFormHeader[] = "Content-Type: application/x-www-form-urlencoded";
// The body is copied in pieces of this size: large enough that a body of gigabytes takes
// few calls, small enough that memory stays bounded.
constexpr DWORD kPiece = 1u << 18;
// Five redirections are followed; the sixth ends the download with kHttpStatus.
constexpr int kMaxRedirects = 5;
// The trusted sites of the pages (IsTrustedSite).
constexpr char kTrustKey[] = "Software\\Quenda Technologies\\Quenda WFQ";
constexpr char kTrustedSitesValue[] = "TrustedSites";

// The limits of the downloads (DownloadEngine.h): registry value, its unit, and the default.
struct LimitSetting {
    // The registry number is multiplied by unit to give bytes or milliseconds; fallback is in the
    // same unit as the registry number, so it is multiplied too.
    const char* value;
    uint64_t unit;
    uint64_t fallback;
};
constexpr uint64_t kMiB = uint64_t{1} << 20;
constexpr LimitSetting kPageSize{"Download Size Limit", kMiB, 256};
constexpr LimitSetting kImageSize{"Image Download Size Limit", kMiB, 32};
constexpr LimitSetting kSetupSize{"Setup Download Size Limit", kMiB, 1024};
// Deadlines are set in seconds and used in milliseconds: the default of 120 becomes 120,000.
constexpr LimitSetting kDeadline{"Download Deadline", 1000, 120};
constexpr LimitSetting kSetupDeadline{"Setup Download Deadline", 1000, 1800};

// A failure the Internet layer raised while the request was under way (its WinInet code),
// and one of the target file (its Win32 code): both end the transfer in DoDownload.
struct InternetFailure {
    DWORD error;
};
struct FileFailure {
    DWORD error;
};

// Lets a unique_ptr own an Internet handle, so that the throws and early returns of the transfer
// close it. unique_ptr does not call the closer for a null handle.
struct HandleCloser {
    void operator()(HINTERNET handle) const noexcept { InternetCloseHandle(handle); }
};
using InternetHandle = std::unique_ptr<HINTERNET__, HandleCloser>;

// One hop of a download, as copies of the URL's parts. It stays valid after the URL string it was
// split from is gone, which IsTrustedSite needs because it splits a temporary string.
struct Target {
    bool secure = false;
    std::string host;
    INTERNET_PORT port = 0;
    std::string object;  // path and query
};

// The URL's parts by the Internet layer's splitting; nullopt when it cannot be split or the
// scheme is neither http nor https (*scheme tells which it was).
std::optional<Target> SplitUrl(const std::string& url, INTERNET_SCHEME* scheme) {
    // A null pointer with a length of 1 asks InternetCrackUrlA for a pointer into the URL and the
    // real length, with no buffer to supply. The parts therefore have no terminator of their own
    // and must be copied by length.
    URL_COMPONENTSA parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwSchemeLength = 1;
    parts.dwHostNameLength = 1;
    parts.dwUrlPathLength = 1;
    parts.dwExtraInfoLength = 1;
    *scheme = INTERNET_SCHEME_UNKNOWN;
    if (!InternetCrackUrlA(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)) {
        return std::nullopt;
    }
    *scheme = parts.nScheme;
    if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) {
        return std::nullopt;
    }
    Target target;
    target.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
    target.host.assign(parts.lpszHostName != nullptr ? parts.lpszHostName : "",
                       parts.dwHostNameLength);
    // A URL without a host is refused too. In that case *scheme already says http or https
    // although the result is nullopt, so callers must test the result and not the scheme.
    if (target.host.empty()) return std::nullopt;
    // When the URL names no port, the splitting fills in the scheme's default, 80 or 443. OriginOf
    // depends on this to treat a given 443 and an omitted one as the same origin.
    target.port = parts.nPort;
    if (parts.lpszUrlPath != nullptr)
        target.object.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
    if (parts.lpszExtraInfo != nullptr) {
        // The fragment never goes to the server (RFC 3986 §3.5).
        std::string_view extra(parts.lpszExtraInfo, parts.dwExtraInfoLength);
        extra = extra.substr(0, extra.find('#'));
        target.object.append(extra);
    }
    // A request line needs a path, so a URL that ends after its host asks for the root.
    if (target.object.empty()) target.object.push_back('/');
    return target;
}

// RFC 6454 §4: the origin of a target, its host in lower case and its port always given.
std::string OriginOf(const Target& target) {
    // Hosts compare without case, so "Forms" and "forms" on port 443 give the same origin. The
    // scheme is part of the text, which makes http and https on one host two different origins.
    std::string host = target.host;
    for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return std::string(target.secure ? "https://" : "http://") + host + ":" +
           std::to_string(target.port);
}

// Whether the target's origin is one of the trusted sites the pages are trusted by: the
// REG_SZ "TrustedSites" under "Software\Quenda Technologies\Quenda WFQ" of the user, else
// of the machine, origins separated by ';' (a trailing '/' and blanks around one ignored).
bool IsTrustedSite(const Target& target) {
    const std::string origin = OriginOf(target);
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
        win::RegKey key;
        if (key.Open(root, kTrustKey, KEY_READ) != ERROR_SUCCESS) continue;
        const win::RegValue<std::string> list = key.ReadString(kTrustedSitesValue);
        // A root without the key or the value passes the question on to the next one. The first
        // list found decides alone: if the user's list lacks the site, the machine's list is not
        // asked, as the return false after the inner loop shows.
        if (!list) continue;
        for (size_t at = 0; at <= list->size();) {
            // Without a further ';' find gives npos and min turns it into the list's length, so
            // the last entry needs no separator. at then becomes length + 1 and the loop ends.
            const size_t end = std::min(list->find(';', at), list->size());
            std::string entry = list->substr(at, end - at);
            at = end + 1;
            const size_t first = entry.find_first_not_of(" \t");
            const size_t last = entry.find_last_not_of(" \t/");
            // Skips entries made of blanks or slashes alone. For " /" first is 1 and last is npos;
            // for an empty entry both are npos.
            if (first == std::string::npos || last == std::string::npos || last < first) continue;
            INTERNET_SCHEME scheme = INTERNET_SCHEME_UNKNOWN;
            // Entries go through the same splitting as the target, so letter case in the host and
            // an explicit default port make no difference. An entry that is not a full http or
            // https URL matches nothing.
            const std::optional<Target> site =
                SplitUrl(entry.substr(first, last - first + 1), &scheme);
            if (site && OriginOf(*site) == origin) return true;
        }
        return false;
    }
    return false;
}

std::string ReadProxySetting() {
    win::RegKey key;
    if (key.Open(HKEY_LOCAL_MACHINE, kSettingsKey, KEY_READ) != ERROR_SUCCESS) return {};
    const auto proxy = key.ReadString(kProxyValue);
    // A longer setting is ignored as a whole, not cut. The empty result makes Transfer use the
    // system's preconfigured access.
    if (!proxy || proxy->size() > kMaxProxy) return {};
    return *proxy;
}

// A missing key, a missing value and a value of 0 all give the default, so no limit can be
// switched off by setting 0. The product is computed in 64 bits: a setting of 4096 with unit kMiB
// gives 2^32 bytes, which a DWORD could not hold.
uint64_t ReadLimit(const win::RegKey& key, bool opened, const LimitSetting& setting) {
    const DWORD value = opened ? key.ReadDword(setting.value).ValueOr(0) : 0;
    return (value != 0 ? value : setting.fallback) * setting.unit;
}

// A text query of the response; nullopt when the response has no such header.
std::optional<std::string> QueryText(HINTERNET request, DWORD level) {
    std::string value(1024, '\0');
    // length goes in as the buffer's size. On success it comes back as the text's length without
    // the terminator; on ERROR_INSUFFICIENT_BUFFER it comes back as the size needed, so the second
    // attempt has room. The final resize drops the unused rest.
    DWORD length = static_cast<DWORD>(value.size());
    if (!HttpQueryInfoA(request, level, value.data(), &length, nullptr)) {
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return std::nullopt;
        value.assign(length, '\0');
        if (!HttpQueryInfoA(request, level, value.data(), &length, nullptr)) return std::nullopt;
    }
    value.resize(length);
    return value;
}

std::optional<DWORD> QueryStatus(HINTERNET request) {
    DWORD status = 0;
    DWORD length = sizeof status;
    // The number flag makes the layer convert the status, so a DWORD is passed here and not a text
    // buffer.
    if (!HttpQueryInfoA(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &length,
                        nullptr)) {
        return std::nullopt;
    }
    return status;
}

// Sends the request: with the form header and the data for a POST that has data, otherwise
// bare. A server that asks for a client certificate gets the request once more, without one.
void Send(HINTERNET request, bool post, const std::string* formData) {
    // Form data given along with a GET is left out, which also drops it after a redirection has
    // turned a POST into a GET.
    const bool withData = post && formData != nullptr && !formData->empty();
    for (int asked = 0;; ++asked) {
        const BOOL sent = withData
                              ? HttpSendRequestA(request, kFormHeader, std::strlen(kFormHeader),
                                                 const_cast<char*>(formData->data()),
                                                 static_cast<DWORD>(formData->size()))
                              : HttpSendRequestA(request, nullptr, 0, nullptr, 0);
        if (sent) {
            QVT_DIRECT_TRACE(kTag, "pFile->SendRequest() done");
            return;
        }
        const DWORD error = GetLastError();
        if (error != ERROR_INTERNET_CLIENT_AUTH_CERT_NEEDED || asked > 0) {
            throw InternetFailure{error};
        }
        QVT_DIRECT_TRACE(kTag, "The server asks for a client certificate; sending again");
    }
}

bool IsRedirect(DWORD status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// RFC 3986 §5.2: the Location of a redirection against the URL it answered (absolute,
// network-path, absolute-path and relative-path references; a query-only reference
// replaces the query).
std::string ResolveLocation(const std::string& base, const Target& from, std::string location) {
    // A colon before the first slash marks a scheme, so the location is absolute. A colon after a
    // slash, as in "/a:b", belongs to the path.
    const size_t colon = location.find(':');
    const size_t firstSlash = location.find('/');
    if (colon != std::string::npos && (firstSlash == std::string::npos || colon < firstSlash)) {
        return location;
    }
    const std::string scheme = from.secure ? "https:" : "http:";
    if (location.starts_with("//")) return scheme + location;
    // The search starts behind the "//" of the scheme, so the slash found is the one that begins
    // the path. If there is none, substr keeps the whole base.
    const std::string origin = base.substr(0, base.find('/', base.find("//") + 2));
    if (location.starts_with('/')) return origin + location;
    std::string path = from.object.substr(0, from.object.find('?'));
    if (location.starts_with('?')) return origin + path + location;
    // A relative reference replaces what follows the last slash of the path: "/a/b?x=1" with "c"
    // gives "/a/c". The query was cut off first, so a slash inside it cannot be taken for the
    // path's last one.
    return origin + path.substr(0, path.rfind('/') + 1) + location;
}

// A single letter and a colon are enough: "C:x" counts, "12:x" does not. The cast keeps isalpha
// from receiving a negative value.
bool IsWindowsPath(const std::string& name) {
    return name.size() >= 2 && name[1] == ':' &&
           std::isalpha(static_cast<unsigned char>(name[0])) != 0;
}

std::string WithExtension(const std::string& name, const char* extension) {
    // A dot counts only behind the last separator: "a.b/page" becomes "a.b/page.pdf", while
    // "a/page.txt" becomes "a/page.pdf".
    const size_t dot = name.rfind('.');
    const size_t separator = name.find_last_of("/\\");
    const bool inName =
        dot != std::string::npos && (separator == std::string::npos || dot > separator);
    return (inName ? name.substr(0, dot) : name) + extension;
}

// Steps 9 to 12: the server's mark, then the body into the file (at most maxBytes of it).
HRESULT Receive(const DownloadProfile& profile, HINTERNET request, std::string* fileName,
                LONG docType, uint64_t maxBytes) {
    // A mark changes the result but does not stop the transfer: the body is still saved, and the
    // code goes back only after Commit. The later errors return their own codes in its place.
    HRESULT result = S_OK;
    if (profile.serverMarks) {
        if (const auto raw = QueryText(request, HTTP_QUERY_RAW_HEADERS_CRLF)) {
            const std::string mark = GetStatusHeader(*raw);
            if (win::EqualsNoCase(mark, "Error")) {
                QVT_DIRECT_TRACE(kTag, "The server marks its answer as an error page");
                result = result::kServerError;
            } else if (win::EqualsNoCase(mark, kNonWfqReceipt)) {
                result = result::kForeignReceipt;
                const auto type = QueryText(request, HTTP_QUERY_CONTENT_TYPE);
                const bool pdf = type && win::EqualsNoCase(*type, "application/pdf");
                *fileName = WithExtension(*fileName, pdf ? ".pdf" : ".htm");
                QVT_DIRECT_TRACE(kTag, "Receipt not made by the server, saved as %s",
                                 fileName->c_str());
            }
        }
    }
    // The server sends these document types as Base64 text, and they are decoded while they
    // arrive. Sizes below count the encoded bytes, both for the announced length and for maxBytes,
    // so the saved file is smaller than total.
    const bool base64 =
        profile.serverMarks && (docType == doctype::kPageImage || docType == doctype::kPdfPage ||
                                docType == doctype::kPdfReceipt);
    if (base64 && IsWindowsPath(*fileName)) {
        std::replace(fileName->begin(), fileName->end(), '/', '\\');
    }
    std::optional<uint64_t> announced;
    if (const auto length = QueryText(request, HTTP_QUERY_CONTENT_LENGTH)) {
        uint64_t value = 0;
        const auto [end, error] =
            std::from_chars(length->data(), length->data() + length->size(), value);
        // The whole header must be a number that fits 64 bits; otherwise the length counts as not
        // announced, and the end of the body is found by a read of 0 bytes.
        if (error == std::errc() && end == length->data() + length->size()) announced = value;
    }
    // Refused before the target file is begun, so an answer known to be too large does not touch
    // it.
    if (announced && *announced > maxBytes) {
        QVT_DIRECT_ERROR(kTag, "The body of %llu bytes exceeds the limit of %llu bytes",
                         static_cast<unsigned long long>(*announced),
                         static_cast<unsigned long long>(maxBytes));
        return result::kTooLarge;
    }
    const std::string path = win::MapPath(*fileName);
    // Taken from GetLastError at once, before another call can change it.
    if (path.empty()) throw FileFailure{GetLastError()};
    win::FileReplacement out;
    if (const DWORD begun = out.Begin(path); begun != ERROR_SUCCESS) throw FileFailure{begun};

    QVT_DIRECT_TRACE(kTag, "Start Reading pFile");
    std::string piece(kPiece, '\0');
    std::string decoded;
    Base64Stream decoder;
    uint64_t total = 0;
    while (!announced || total < *announced) {
        DWORD want = kPiece;
        // Asks for no more than is still due, so the loop ends at the announced length without a
        // further read that would have to wait for the server. With 300,000 bytes announced, the
        // reads ask for at most 262,144 and then for what remains.
        if (announced) want = static_cast<DWORD>(std::min<uint64_t>(want, *announced - total));
        DWORD got = 0;
        if (!InternetReadFile(request, piece.data(), want, &got)) {
            throw InternetFailure{GetLastError()};
        }
        if (got == 0) break;
        total += got;
        // The announced length was checked above; this check covers bodies that came without one.
        if (total > maxBytes) {
            QVT_DIRECT_ERROR(kTag, "The body exceeds the limit of %llu bytes",
                             static_cast<unsigned long long>(maxBytes));
            return result::kTooLarge;
        }
        const char* bytes = piece.data();
        size_t size = got;
        if (base64) {
            decoded.clear();
            // The decoder lives outside the loop because pieces are cut at arbitrary places, also
            // in the middle of a Base64 group. It carries the rest over to the next Feed, and
            // Finish judges the end.
            if (decoder.Feed(std::string_view(piece.data(), got), &decoded) != S_OK) {
                QVT_DIRECT_ERROR(kTag, "Error Converting Data from Base64 to binary");
                return result::kBase64;
            }
            bytes = decoded.data();
            size = decoded.size();
        }
        if (const DWORD written = out.Write(bytes, size); written != ERROR_SUCCESS) {
            throw FileFailure{written};
        }
    }
    QVT_DIRECT_TRACE(kTag, "End Reading pFile");
    // A body shorter than announced was cut off on its way.
    if (announced && total < *announced) throw InternetFailure{ERROR_INTERNET_CONNECTION_ABORTED};
    if (base64 && decoder.Finish() != S_OK) {
        QVT_DIRECT_ERROR(kTag, "Error Converting Data from Base64 to binary");
        return result::kBase64;
    }
    // Reached only after the length and the Base64 end have been checked; each earlier return or
    // throw leaves Commit uncalled.
    if (const DWORD committed = out.Commit(); committed != ERROR_SUCCESS) {
        throw FileFailure{committed};
    }
    return result;
}

// Steps 1 to 8 for the URL and each redirection, then Receive.
HRESULT Transfer(const DownloadProfile& profile, const DownloadLimits& limits, std::string url,
                 Target target, std::string* fileName, LONG docType, LONG method,
                 const std::string* formData) {
    // An empty proxy, whether not asked for or not set, selects the system's configuration.
    const std::string proxy = profile.readProxySetting ? ReadProxySetting() : std::string();
    InternetHandle session(
        InternetOpenA(profile.userAgent.c_str(),
                      proxy.empty() ? INTERNET_OPEN_TYPE_PRECONFIG : INTERNET_OPEN_TYPE_PROXY,
                      proxy.empty() ? nullptr : proxy.c_str(), nullptr, 0));
    if (session == nullptr) {
        QVT_DIRECT_ERROR(kTag, "CInternetSession failed, error %lu",
                         static_cast<unsigned long>(GetLastError()));
        return result::kSession;
    }
    QVT_DIRECT_TRACE(kTag, "CInternetsession is created successfully");
    // Every connection and request of the download, redirections included, inherits it.
    DWORD deadline = limits.deadlineMs;
    if (!InternetSetOptionA(session.get(), INTERNET_OPTION_QVT_DEADLINE, &deadline,
                            sizeof deadline)) {
        return result::kSession;
    }
    // The method can change from POST to GET on the way, but not back.
    bool post = method == kMethodPost;
    // Each redirection is compared with this first origin, not with the previous hop, so a way
    // back to the first site needs no entry in the trusted list. A step from http to https on the
    // same host does, since scheme and port differ.
    const std::string firstOrigin = OriginOf(target);
    for (int redirects = 0;; ++redirects) {
        // Opened anew for each hop because host and port may change. connection and request belong
        // to the loop body and are closed in reverse order, the request first, before the next hop
        // and before the session.
        InternetHandle connection(InternetConnectA(session.get(), target.host.c_str(), target.port,
                                                   nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0));
        if (connection == nullptr) return result::kConnection;
        // Plain HTTP always asks the server and keeps the answer out of any cache; HTTPS
        // carries the secure flag alone.
        const DWORD flags = INTERNET_FLAG_NO_AUTO_REDIRECT |
                            (target.secure ? INTERNET_FLAG_SECURE
                                           : INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE);
        // Automatic redirection is off by the flag above, so each 3xx answer comes back to this
        // loop and passes its checks.
        InternetHandle request(HttpOpenRequestA(connection.get(), post ? "POST" : "GET",
                                                target.object.c_str(), "HTTP/1.1", nullptr, nullptr,
                                                flags, 0));
        if (request == nullptr) return result::kOpenRequest;
        QVT_DIRECT_TRACE(kTag, "pServer->OpenRequest() done");
        Send(request.get(), post, formData);
        auto status = QueryStatus(request.get());
        if (!status) return result::kStatusCode;
        QVT_DIRECT_TRACE(kTag, "QueryInfoStatusCode() done. dwRet = %lu",
                         static_cast<unsigned long>(*status));
        if (IsRedirect(*status)) {
            const auto location = QueryText(request.get(), HTTP_QUERY_LOCATION);
            INTERNET_SCHEME scheme = INTERNET_SCHEME_UNKNOWN;
            std::optional<Target> next;
            if (location && redirects < kMaxRedirects) {
                // url moves along with target, because the next relative Location refers to the
                // hop that sent it, not to the first URL.
                url = ResolveLocation(url, target, *location);
                next = SplitUrl(url, &scheme);
            }
            // What began over https goes on over https only: the client install and the
            // credential download rely on it, and a form's data would go again in clear.
            if (next && target.secure && !next->secure) {
                QVT_DIRECT_ERROR(kTag, "Redirection from https to http refused");
                next.reset();
            }
            // What a caller asked of one site never comes from another it does not trust:
            // a redirection out of the origin asked for goes to a trusted site only.
            if (next && OriginOf(*next) != firstOrigin && !IsTrustedSite(*next)) {
                QVT_DIRECT_ERROR(kTag, "Redirection to an untrusted site refused");
                next.reset();
            }
            if (!next) {
                QVT_DIRECT_ERROR(kTag, "Redirection not followed (status %lu)",
                                 static_cast<unsigned long>(*status));
                return result::kHttpStatus;
            }
            QVT_DIRECT_TRACE(kTag, "Redirected to %s", UrlForLog(url).c_str());
            // RFC 9110 §15.4.4, and §15.4.2 / §15.4.3 as browsers apply them to a POST.
            if (*status == 303 || ((*status == 301 || *status == 302) && post)) post = false;
            target = std::move(*next);
            // 307 and 308 leave post as it was, so the next hop sends the form data again.
            continue;
        }
        if (*status == 401) {
            const DWORD answer = InternetErrorDlg(
                nullptr, request.get(), ERROR_INTERNET_INCORRECT_PASSWORD,
                FLAGS_ERROR_UI_FILTER_FOR_ERRORS | FLAGS_ERROR_UI_FLAGS_GENERATE_DATA |
                    FLAGS_ERROR_UI_FLAGS_CHANGE_OPTIONS,
                nullptr);
            if (answer != ERROR_INTERNET_FORCE_RETRY) {
                QVT_DIRECT_ERROR(kTag, "Access denied: Invalid password");
                return result::kNoCredentials;
            }
            // Sent again on the same request handle, which the dialog has given the new
            // credentials. This happens once: a second 401 falls through to kHttpStatus, as does a
            // redirection that comes only after the password.
            Send(request.get(), post, formData);
            status = QueryStatus(request.get());
            if (!status) return result::kStatusCode;
            if (*status == 404) {
                QVT_DIRECT_ERROR(kTag, "HTTP status 404 after the password dialog");
                return profile.notFoundAfterRetry;
            }
        }
        if (*status != 200) {
            QVT_DIRECT_ERROR(kTag, "HTTP status %lu", static_cast<unsigned long>(*status));
            return *status == 403 ? result::kForbidden : result::kHttpStatus;
        }
        return Receive(profile, request.get(), fileName, docType, limits.maxBytes);
    }
}

// The transfer with the failures it raises handled in one place.
HRESULT DoDownload(const DownloadProfile& profile, const std::string& url, const Target& target,
                   std::string* fileName, LONG docType, LONG method, const std::string* formData) {
    // The limits are read for each download, so a changed registry value applies to the next one
    // without a restart.
    const DownloadLimits limits = LimitsOf(profile, docType);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(limits.deadlineMs);
    try {
        return Transfer(profile, limits, url, target, fileName, docType, method, formData);
    } catch (const InternetFailure& failure) {
        // A timeout that comes before the whole deadline has passed, such as one of a single
        // connection, stays an ordinary Internet failure. Only the clock tells the two apart, as
        // the error code is the same.
        if (failure.error == ERROR_INTERNET_TIMEOUT &&
            std::chrono::steady_clock::now() >= deadline) {
            QVT_DIRECT_ERROR(kTag, "The download did not end within %lu seconds",
                             static_cast<unsigned long>(limits.deadlineMs / 1000));
            return result::kDeadline;
        }
        if (failure.error == ERROR_INTERNET_INVALID_CA) {
            QVT_DIRECT_ERROR(kTag, "The server certificate's authority is not trusted");
            return result::kUntrustedAuthority;
        }
        QVT_DIRECT_ERROR(kTag, "CInternetException caught. Error code : %lu",
                         static_cast<unsigned long>(failure.error));
        return result::kInternet;
    } catch (const FileFailure& failure) {
        QVT_DIRECT_ERROR(kTag, "CFileException caught. Error: %lu",
                         static_cast<unsigned long>(failure.error));
        // The two failure types do not derive from std::exception, so they need these handlers of
        // their own. bad_alloc does derive from it and must be caught ahead of it.
        return result::kTargetFile;
    } catch (const std::bad_alloc&) {
        QVT_DIRECT_ERROR(kTag, "Other Exception... caught. out of memory");
        return result::kUnexpected;
    } catch (const std::exception& e) {
        QVT_DIRECT_ERROR(kTag, "Other Exception... caught. %s", e.what());
        return result::kUnexpected;
    }
}

}  // namespace

DownloadLimits LimitsOf(const DownloadProfile& profile, LONG docType) {
    win::RegKey key;
    const bool opened = key.Open(HKEY_LOCAL_MACHINE, kSettingsKey, KEY_READ) == ERROR_SUCCESS;
    DownloadLimits limits;
    // clientSetup is tested first and so outweighs the document type; images have their own
    // smaller limit, and everything else uses the page limit.
    const LimitSetting& size = profile.clientSetup              ? kSetupSize
                               : docType == doctype::kPageImage ? kImageSize
                                                                : kPageSize;
    limits.maxBytes = ReadLimit(key, opened, size);
    const uint64_t deadline =
        ReadLimit(key, opened, profile.clientSetup ? kSetupDeadline : kDeadline);
    // The Internet layer takes a DWORD of milliseconds.
    limits.deadlineMs = static_cast<uint32_t>(std::min<uint64_t>(deadline, 0xFFFFFFFFu));
    return limits;
}

// Cuts at the first '?', so that what a query carries stays out of the log. A URL without one is
// kept whole.
std::string UrlForLog(std::string_view url) { return std::string(url.substr(0, url.find('?'))); }

std::string GetStatusHeader(std::string_view rawHeaders) {
    while (!rawHeaders.empty()) {
        const size_t end = rawHeaders.find("\r\n");
        const std::string_view line = rawHeaders.substr(0, end);
        rawHeaders =
            end == std::string_view::npos ? std::string_view() : rawHeaders.substr(end + 2);
        const size_t colon = line.find(':');
        // The name is compared with its case, and a status line such as "HTTP/1.1 200 OK" has no
        // colon and is passed over. The first "Status" line decides, even if its value is empty.
        if (colon == std::string_view::npos || line.substr(0, colon) != "Status") continue;
        std::string_view value = line.substr(colon + 1);
        const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
        while (!value.empty() && space(value.front())) value.remove_prefix(1);
        while (!value.empty() && space(value.back())) value.remove_suffix(1);
        return std::string(value);
    }
    return {};
}

std::string EncodeUrl(const std::string& url) {
    // The first buffer suffices when nothing has to be escaped. Escaping makes the text longer,
    // and then the call reports the size needed, terminator included, for one more attempt.
    // Failure gives an empty string.
    std::string buffer(url.size() + 1, '\0');
    DWORD length = static_cast<DWORD>(buffer.size());
    if (!InternetCanonicalizeUrlA(url.c_str(), buffer.data(), &length, ICU_BROWSER_MODE)) {
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return {};
        buffer.assign(length, '\0');
        if (!InternetCanonicalizeUrlA(url.c_str(), buffer.data(), &length, ICU_BROWSER_MODE)) {
            return {};
        }
    }
    buffer.resize(length);
    return buffer;
}

// fileName must not be null: it is read here, and on return it may hold another name, because
// Receive can change the extension or the slashes. Callers should use the name they get back.
// formData may be null.
HRESULT gDownLoadResource(const DownloadProfile& profile, const std::string& url,
                          std::string* fileName, LONG docType, LONG method,
                          const std::string* formData) {
    QVT_DIRECT_TRACE(kTag, "Inside function gDownLoadResource. URL : %s, file : %s, type : %ld",
                     UrlForLog(url).c_str(), fileName->c_str(), static_cast<long>(docType));
    if (url.empty()) return result::kEmptyUrl;
    INTERNET_SCHEME scheme = INTERNET_SCHEME_UNKNOWN;
    const std::optional<Target> target = SplitUrl(url, &scheme);
    if (!target) {
        // Logs the unknown scheme when the URL could not be split at all.
        QVT_DIRECT_ERROR(kTag, "Error in Service Type, Service Type is 0x%x",
                         static_cast<unsigned>(scheme));
        return result::kScheme;
    }
    const HRESULT result = DoDownload(profile, url, *target, fileName, docType, method, formData);
    QVT_DIRECT_TRACE(kTag, "Leaving function gDownLoadResource. hr : %x",
                     static_cast<unsigned>(result));
    return result;
}

}  // namespace qvt::vqwfqdn
