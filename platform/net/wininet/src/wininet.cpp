// The WinInet exports: handles, options, requests, response queries and InternetErrorDlg.
#include <charconv>
#include <cstring>
#include <string>
#include <string_view>

#include "auth_dialog.h"
#include "guard.h"
#include "handles.h"
#include "win/reg_key.h"
#include "win/strings.h"

namespace qvt::net {

namespace {

// Relative to HKEY_CURRENT_USER, where ConfiguredTimeouts opens it for reading.
constexpr char kInternetSettings[] =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

// Lets the exports accept null for optional texts, since building a std::string from a null
// pointer is undefined.
std::string Text(LPCSTR text) { return text != nullptr ? std::string(text) : std::string(); }

// WinInet's time-outs of the user, in milliseconds (0 or absent: the default).
Timeouts ConfiguredTimeouts() {
    // Starts from the defaults of Timeouts and replaces only what the registry gives, so a missing
    // key or value needs no handling of its own.
    Timeouts timeouts;
    win::RegKey key;
    if (key.Open(HKEY_CURRENT_USER, kInternetSettings, KEY_READ) == ERROR_SUCCESS) {
        if (const auto connect = key.ReadDword("ConnectTimeout"); connect && *connect != 0) {
            timeouts.connect = *connect;
        }
        if (const auto receive = key.ReadDword("ReceiveTimeout"); receive && *receive != 0) {
            timeouts.receive = *receive;
        }
    }
    return timeouts;
}

// Returns FALSE so that a caller can set the error and leave in one statement. Nothing should run
// between the two that could change the thread's last error.
BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// Turns an error code of a request into the BOOL convention of the exports. On success the last
// error is left untouched.
BOOL Done(DWORD error) { return error == ERROR_SUCCESS ? TRUE : Fail(error); }

// Creates the root of the handle chain: Connect needs the session made here, and OpenRequest needs
// the connection made from that.
HINTERNET Open(LPCSTR agent, DWORD accessType, LPCSTR proxy, LPCSTR bypass) {
    // Checked before anything is allocated, so an unknown access type leaves no handle behind.
    if (accessType != INTERNET_OPEN_TYPE_PRECONFIG && accessType != INTERNET_OPEN_TYPE_DIRECT &&
        accessType != INTERNET_OPEN_TYPE_PROXY &&
        accessType != INTERNET_OPEN_TYPE_PRECONFIG_WITH_NO_AUTOPROXY) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto session = std::make_shared<Session>();
    session->agent = Text(agent);
    session->accessType = accessType;
    session->proxy = Text(proxy);
    session->proxyBypass = Text(bypass);
    // The registry is read once per session. Connections and requests copy their time-outs from
    // their parent, so a later change in the registry reaches only sessions opened after it.
    session->timeouts = ConfiguredTimeouts();
    return AddHandle(std::move(session));
}

HINTERNET Connect(HINTERNET internet, LPCSTR server, INTERNET_PORT port, LPCSTR user,
                  LPCSTR password, DWORD service) {
    const auto session = Lookup<Session>(internet);
    // No error is set here when the lookup fails; the last error is whatever Lookup left. The
    // other functions that take a handle do the same.
    if (session == nullptr) return nullptr;
    // Only the HTTP service is accepted, and a connection must name a host, because ErrorDialog
    // shows it to the user. The port is stored as given, without a default for 0.
    if (service != INTERNET_SERVICE_HTTP || server == nullptr || *server == '\0') {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto connection = std::make_shared<Connection>();
    // The connection holds a shared pointer to its session, so the session object outlives the
    // closing of its own handle while a connection still uses it.
    connection->session = session;
    // This is a copy. Setting a time-out on the session later does not change connections that
    // already exist.
    connection->timeouts = session->timeouts;
    connection->host = server;
    connection->port = port;
    connection->server.user = Text(user);
    connection->server.password.assign(password != nullptr ? password : "");
    return AddHandle(std::move(connection));
}

// Works on any kind of handle: time-outs and the deadline belong to the object itself, while user
// names and passwords belong to a connection.
BOOL SetOption(HINTERNET internet, DWORD option, LPVOID buffer, DWORD length) {
    const auto object = Lookup<InternetObject>(internet);
    if (object == nullptr) return FALSE;
    switch (option) {
        case INTERNET_OPTION_CONNECT_TIMEOUT:
        case INTERNET_OPTION_RECEIVE_TIMEOUT:
        case INTERNET_OPTION_SEND_TIMEOUT: {
            if (buffer == nullptr || length < sizeof(DWORD)) return Fail(ERROR_INVALID_PARAMETER);
            DWORD value = 0;
            // Copies the bytes because the caller's buffer need not be aligned for a DWORD. Bytes
            // beyond the first four are ignored.
            std::memcpy(&value, buffer, sizeof value);
            if (option == INTERNET_OPTION_CONNECT_TIMEOUT) {
                object->timeouts.connect = value;
            } else if (option == INTERNET_OPTION_RECEIVE_TIMEOUT) {
                object->timeouts.receive = value;
            }
            return TRUE;
        }
        case INTERNET_OPTION_QVT_DEADLINE: {
            if (buffer == nullptr || length < sizeof(DWORD)) return Fail(ERROR_INVALID_PARAMETER);
            DWORD value = 0;
            std::memcpy(&value, buffer, sizeof value);
            // Zero removes the deadline. Any other value counts in milliseconds from this call, so
            // 5000 sets a fixed point five seconds from now, not five seconds for each later
            // operation.
            if (value == 0) {
                object->timeouts.deadline.reset();
            } else {
                object->timeouts.deadline =
                    std::chrono::steady_clock::now() + std::chrono::milliseconds(value);
            }
            return TRUE;
        }
        case INTERNET_OPTION_USERNAME:
        case INTERNET_OPTION_PASSWORD:
        case INTERNET_OPTION_PROXY_USERNAME:
        case INTERNET_OPTION_PROXY_PASSWORD: {
            // The cast gives null for a session or a request. A request is then replaced by its
            // connection, so credentials set on a request are shared by the other requests of that
            // connection; a session is left with null and refused.
            std::shared_ptr<Connection> connection = std::dynamic_pointer_cast<Connection>(object);
            if (const auto request = std::dynamic_pointer_cast<Request>(object)) {
                connection = request->connection;
            }
            if (connection == nullptr) return Fail(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
            if (buffer == nullptr && length != 0) return Fail(ERROR_INVALID_PARAMETER);
            std::string_view value(static_cast<const char*>(buffer),
                                   buffer == nullptr ? 0 : length);
            // Callers may count the terminator in the length: "bob" passed with length 4 is cut at
            // the null character to "bob". Without a null character find returns npos and the
            // whole text is kept.
            value = value.substr(0, value.find('\0'));
            // The server and the proxy have separate credentials on the connection, and each
            // option changes one field of one pair.
            Credentials& credentials =
                option == INTERNET_OPTION_USERNAME || option == INTERNET_OPTION_PASSWORD
                    ? connection->server
                    : connection->proxy;
            if (option == INTERNET_OPTION_USERNAME || option == INTERNET_OPTION_PROXY_USERNAME) {
                credentials.user = std::string(value);
            } else {
                credentials.password.assign(value);
            }
            return TRUE;
        }
        default:
            return Fail(ERROR_INTERNET_INVALID_OPTION);
    }
}

HINTERNET OpenRequest(HINTERNET connect, LPCSTR verb, LPCSTR objectName, LPCSTR* acceptTypes,
                      DWORD flags) {
    const auto connection = Lookup<Connection>(connect);
    if (connection == nullptr) return nullptr;
    auto request = std::make_shared<Request>();
    request->connection = connection;
    // As in Connect, the values are copied, so options set on the connection must be set before
    // the request is opened to affect it.
    request->timeouts = connection->timeouts;
    // Both a null and an empty verb mean GET.
    request->verb = verb != nullptr && *verb != '\0' ? verb : "GET";
    request->object = Text(objectName);
    request->flags = flags;
    // The list ends at its first null pointer; a null list is the same as an empty one. The
    // strings are copied, so the caller may free them afterwards.
    for (LPCSTR* type = acceptTypes; type != nullptr && *type != nullptr; ++type) {
        request->acceptTypes.emplace_back(*type);
    }
    return AddHandle(std::move(request));
}

// A length of -1 marks null-terminated text; any other length is taken as the exact number of
// characters, 0 included. The view points at the caller's memory and must be used before the
// export returns.
std::string_view HeaderText(LPCSTR headers, DWORD length) {
    if (headers == nullptr) return {};
    return length == static_cast<DWORD>(-1) ? std::string_view(headers)
                                            : std::string_view(headers, length);
}

BOOL AddRequestHeaders(HINTERNET hRequest, LPCSTR headers, DWORD length, DWORD modifiers) {
    const auto request = Lookup<Request>(hRequest);
    if (request == nullptr) return FALSE;
    if (headers == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    // The modifiers go to AddHeaders as they are, unlike in SendRequest and SendRequestEx, which
    // fix them to add or replace.
    return request->AddHeaders(HeaderText(headers, length), modifiers)
               ? TRUE
               : Fail(ERROR_INVALID_PARAMETER);
}

// Sends a request whose whole body is at hand and returns once WaitForHeaders does, so QueryInfo
// and ReadFile can follow directly. For a body written in pieces, SendRequestEx, WriteFile and
// EndRequest take its place.
BOOL SendRequest(HINTERNET hRequest, LPCSTR headers, DWORD headersLength, LPVOID optional,
                 DWORD optionalLength) {
    const auto request = Lookup<Request>(hRequest);
    if (request == nullptr) return FALSE;
    // Must come before Start, so that the headers passed with the call are part of the request.
    // Null headers arrive as empty text.
    if (!request->AddHeaders(HeaderText(headers, headersLength),
                             HTTP_ADDREQ_FLAG_ADD | HTTP_ADDREQ_FLAG_REPLACE)) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    std::string body;
    if (optional != nullptr) body.assign(static_cast<const char*>(optional), optionalLength);
    // Taken before the call below, because body is moved there and its size could no longer be
    // relied on.
    const uint64_t total = body.size();
    const DWORD started = request->Start(std::move(body), total, false);
    if (started != ERROR_SUCCESS) return Fail(started);
    return Done(request->WaitForHeaders());
}

// The body's length: the request's Content-Length line, else the buffers' total.
uint64_t StreamedLength(const Request& request, const INTERNET_BUFFERSA* buffers) {
    // Looks for the first Content-Length line with a usable number. A line whose value does not
    // parse is passed over, so the search goes on and may end at the buffers' total.
    for (const std::string& line : request.headers) {
        const size_t colon = line.find(':');
        std::string name = line.substr(0, colon);
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (name != "content-length") continue;
        std::string_view value = std::string_view(line).substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        uint64_t length = 0;
        const auto [end, error] =
            std::from_chars(value.data(), value.data() + value.size(), length);
        // The whole value must be digits: "12" gives 12, but "12 " or "12a" leaves end short of
        // the text and is not accepted.
        if (error == std::errc() && end == value.data() + value.size()) return length;
    }
    // Without buffers the result is 0.
    return buffers != nullptr ? buffers->dwBufferTotal : 0;
}

BOOL SendRequestEx(HINTERNET hRequest, LPINTERNET_BUFFERSA buffers) {
    const auto request = Lookup<Request>(hRequest);
    if (request == nullptr) return FALSE;
    // dwStructSize must be checked before any other field is read, as it tells whether the
    // caller's structure has the layout expected here.
    if (buffers != nullptr && buffers->dwStructSize != sizeof(INTERNET_BUFFERSA)) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    std::string first;
    if (buffers != nullptr) {
        if (!request->AddHeaders(HeaderText(buffers->lpcszHeader, buffers->dwHeadersLength),
                                 HTTP_ADDREQ_FLAG_ADD | HTTP_ADDREQ_FLAG_REPLACE)) {
            return Fail(ERROR_INVALID_PARAMETER);
        }
        // The buffer may already hold the first part of the body; WriteFile supplies the rest.
        if (buffers->lpvBuffer != nullptr) {
            first.assign(static_cast<const char*>(buffers->lpvBuffer), buffers->dwBufferLength);
        }
    }
    // StreamedLength reads the request's own headers, so it has to run after AddHeaders above,
    // otherwise a Content-Length passed in the buffers would be missed.
    const DWORD started = request->Start(std::move(first), StreamedLength(*request, buffers), true);
    if (started != ERROR_SUCCESS) return Fail(started);
    // Waits for the point where the body can be written, not for the response headers as
    // SendRequest does; the response comes after EndRequest.
    return Done(request->WaitForBodyRequest());
}

BOOL WriteFile(HINTERNET hFile, LPCVOID buffer, DWORD size, LPDWORD written) {
    const auto request = Lookup<Request>(hFile);
    if (request == nullptr) return FALSE;
    // A null buffer is allowed only for a write of zero bytes. The count is required, since it is
    // zeroed before the write and stays 0 when the write fails.
    if (written == nullptr || (buffer == nullptr && size != 0)) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    *written = 0;
    const DWORD error = request->Write(buffer, size);
    if (error != ERROR_SUCCESS) return Fail(error);
    *written = size;
    return TRUE;
}

// Closes the body begun by SendRequestEx. The caller learns of a failure through the last error,
// as Done passes on what EndBody returns.
BOOL EndRequest(HINTERNET hRequest) {
    const auto request = Lookup<Request>(hRequest);
    if (request == nullptr) return FALSE;
    return Done(request->EndBody());
}

// The header of a query level; empty for levels that are not one header.
std::string_view HeaderName(DWORD level) {
    switch (level) {
        case HTTP_QUERY_CONTENT_TYPE:
            return "Content-Type";
        case HTTP_QUERY_CONTENT_LENGTH:
            return "Content-Length";
        case HTTP_QUERY_CONTENT_ENCODING:
            return "Content-Encoding";
        case HTTP_QUERY_LOCATION:
            return "Location";
        case HTTP_QUERY_WWW_AUTHENTICATE:
            return "WWW-Authenticate";
        case HTTP_QUERY_PROXY_AUTHENTICATE:
            return "Proxy-Authenticate";
        default:
            return {};
    }
}

// First builds the answer as text in value, whatever the level, then returns it either as a DWORD
// or as a string. The status code and status text come from the request itself, the raw headers
// from its stored lines, and other levels search those lines by name.
BOOL QueryInfo(HINTERNET hRequest, DWORD infoLevel, LPVOID buffer, LPDWORD length, LPDWORD index) {
    const auto request = Lookup<Request>(hRequest);
    if (request == nullptr) return FALSE;
    if (length == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    // Until the headers have arrived there is no status or line to answer from, so this is a state
    // error and not a missing header.
    if (!request->HeadersIn()) return Fail(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
    // The flags share the DWORD with the level and must be masked off, or a status code query with
    // HTTP_QUERY_FLAG_NUMBER would match none of the levels below.
    const DWORD level = infoLevel & ~HTTP_QUERY_MODIFIER_FLAGS_MASK;
    const bool number = (infoLevel & HTTP_QUERY_FLAG_NUMBER) != 0;
    std::string value;
    if (level == HTTP_QUERY_STATUS_CODE) {
        value = std::to_string(request->Status());
    } else if (level == HTTP_QUERY_STATUS_TEXT) {
        value = request->StatusText();
    } else if (level == HTTP_QUERY_RAW_HEADERS_CRLF) {
        // Each line ends in CRLF and one more CRLF closes the block, so a response with a status
        // line and one header ends in two CRLFs.
        for (const std::string& line : request->ResponseHeaders()) value += line + "\r\n";
        value += "\r\n";
    } else {
        std::string name(HeaderName(level));
        // For a custom query the buffer carries the header's name in and its value out. The name
        // is copied before anything is written there, and strnlen keeps the reading within *length
        // even without a terminator.
        if (level == HTTP_QUERY_CUSTOM) {
            if (buffer == nullptr) return Fail(ERROR_INVALID_PARAMETER);
            name = std::string(static_cast<const char*>(buffer),
                               strnlen(static_cast<const char*>(buffer), *length));
        }
        if (name.empty()) return Fail(ERROR_HTTP_INVALID_QUERY_REQUEST);
        // The index counts matching lines from 0. With two Set-Cookie lines, index 1 passes over
        // the first, as seen is 0 there, and takes the second.
        const DWORD wanted = index != nullptr ? *index : 0;
        DWORD seen = 0;
        bool found = false;
        const auto& lines = request->ResponseHeaders();
        // The first line is the status line.
        for (size_t i = 1; i < lines.size() && !found; ++i) {
            const size_t colon = lines[i].find(':');
            if (colon == std::string::npos) continue;
            std::string_view lineName = std::string_view(lines[i]).substr(0, colon);
            while (!lineName.empty() && lineName.back() == ' ') lineName.remove_suffix(1);
            if (!qvt::win::EqualsNoCase(lineName, name)) continue;
            if (seen++ != wanted) continue;
            std::string_view text = std::string_view(lines[i]).substr(colon + 1);
            // Only blanks before the value are dropped; any at its end stay and make a numeric
            // query fail.
            while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
                text.remove_prefix(1);
            }
            value = std::string(text);
            found = true;
        }
        if (!found) return Fail(ERROR_HTTP_HEADER_NOT_FOUND);
        if (index != nullptr) ++*index;
    }
    if (number) {
        DWORD parsed = 0;
        const auto [end, error] =
            std::from_chars(value.data(), value.data() + value.size(), parsed);
        // The text must be a number to its last character and fit a DWORD: "404" passes, while
        // "text/html", an empty value or 4294967296 gives ERROR_HTTP_INVALID_HEADER.
        if (error != std::errc() || end != value.data() + value.size()) {
            return Fail(ERROR_HTTP_INVALID_HEADER);
        }
        if (buffer == nullptr || *length < sizeof(DWORD)) {
            *length = sizeof(DWORD);
            return Fail(ERROR_INSUFFICIENT_BUFFER);
        }
        std::memcpy(buffer, &parsed, sizeof parsed);
        *length = sizeof(DWORD);
        return TRUE;
    }
    // Text needs one byte more than its length: "text/html" has nine characters, so a length of 9
    // fails and is set to 10. After success the length is 9. A null buffer asks for the size.
    if (buffer == nullptr || *length <= value.size()) {
        *length = static_cast<DWORD>(value.size() + 1);
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    std::memcpy(buffer, value.data(), value.size());
    static_cast<char*>(buffer)[value.size()] = '\0';
    *length = static_cast<DWORD>(value.size());
    return TRUE;
}

BOOL ReadFile(HINTERNET hFile, LPVOID buffer, DWORD size, LPDWORD read) {
    const auto request = Lookup<Request>(hFile);
    if (request == nullptr) return FALSE;
    // As in WriteFile, the count is required and stays 0 if reading fails.
    if (read == nullptr || (buffer == nullptr && size != 0)) return Fail(ERROR_INVALID_PARAMETER);
    *read = 0;
    size_t got = 0;
    const DWORD error = request->Read(buffer, size, &got);
    if (error != ERROR_SUCCESS) return Fail(error);
    *read = static_cast<DWORD>(got);
    // Success may bring fewer bytes than asked for, so callers must go by *read. By WinInet's
    // convention, TRUE with 0 bytes marks the end of the body.
    return TRUE;
}

// Takes the handle out of the table. Objects opened from it hold shared pointers to it, so a
// connection closed before its requests stays alive until the last of them is gone.
BOOL CloseHandle(HINTERNET internet) { return RemoveHandle(internet) != nullptr ? TRUE : FALSE; }

DWORD ErrorDialog(HINTERNET hRequest, DWORD error, DWORD flags) {
    const auto request = Lookup<Request>(hRequest);
    // The result is itself an error code, so the failure that Lookup left as the last error is
    // returned instead of FALSE.
    if (request == nullptr) return GetLastError();
    // 0 stands for a response that has not arrived; it matches neither 401 nor 407 and takes the
    // path without a dialog.
    const long status = request->HeadersIn() ? request->Status() : 0;
    const bool server = status == 401;
    const bool proxy = status == 407;
    if (!server && !proxy) {
        // Without an authentication status there is nothing to ask the user. The caller gets
        // success if there was no error or it only wanted errors filtered, and otherwise
        // ERROR_CANCELLED.
        if ((flags & FLAGS_ERROR_UI_FILTER_FOR_ERRORS) != 0 || error == ERROR_SUCCESS) {
            return ERROR_SUCCESS;
        }
        return ERROR_CANCELLED;
    }
    // Has to precede AskCredentials, so that a caller that forbids a dialog gets the same answer
    // as a user who cancels it.
    if ((flags & FLAGS_ERROR_UI_FLAGS_NO_UI) != 0) return ERROR_CANCELLED;
    Connection& connection = *request->connection;
    // Names what is asking, for instance "example.com:443", with " (proxy)" added for status 407.
    // The host and port are those of the connection in both cases.
    const std::string site =
        connection.host + ":" + std::to_string(connection.port) + (proxy ? " (proxy)" : "");
    Credentials answer;
    // The answer goes into a local first, so cancelling leaves the connection's stored credentials
    // as they were.
    if (!AskCredentials(site, &answer)) return ERROR_CANCELLED;
    (proxy ? connection.proxy : connection.server) = std::move(answer);
    // Tells the caller to send the request again. The new credentials are on the connection by
    // now, in the proxy's pair for 407 and in the server's for 401.
    return ERROR_INTERNET_FORCE_RETRY;
}

}  // namespace

}  // namespace qvt::net

using qvt::net::Guarded;

extern "C" {

// The exports only forward to the functions above through Guarded, and leave the names of
// parameters they do not use commented out.
HINTERNET InternetOpenA(LPCSTR lpszAgent, DWORD dwAccessType, LPCSTR lpszProxy,
                        LPCSTR lpszProxyBypass, DWORD /*dwFlags*/) {
    return Guarded(
        [&] { return qvt::net::Open(lpszAgent, dwAccessType, lpszProxy, lpszProxyBypass); });
}

HINTERNET InternetConnectA(HINTERNET hInternet, LPCSTR lpszServerName, INTERNET_PORT nServerPort,
                           LPCSTR lpszUserName, LPCSTR lpszPassword, DWORD dwService,
                           DWORD /*dwFlags*/, DWORD_PTR /*dwContext*/) {
    return Guarded([&] {
        return qvt::net::Connect(hInternet, lpszServerName, nServerPort, lpszUserName, lpszPassword,
                                 dwService);
    });
}

BOOL InternetSetOptionA(HINTERNET hInternet, DWORD dwOption, LPVOID lpBuffer,
                        DWORD dwBufferLength) {
    return Guarded(
        [&] { return qvt::net::SetOption(hInternet, dwOption, lpBuffer, dwBufferLength); });
}

HINTERNET HttpOpenRequestA(HINTERNET hConnect, LPCSTR lpszVerb, LPCSTR lpszObjectName,
                           LPCSTR /*lpszVersion*/, LPCSTR /*lpszReferrer*/,
                           LPCSTR* lplpszAcceptTypes, DWORD dwFlags, DWORD_PTR /*dwContext*/) {
    return Guarded([&] {
        return qvt::net::OpenRequest(hConnect, lpszVerb, lpszObjectName, lplpszAcceptTypes,
                                     dwFlags);
    });
}

BOOL HttpAddRequestHeadersA(HINTERNET hRequest, LPCSTR lpszHeaders, DWORD dwHeadersLength,
                            DWORD dwModifiers) {
    return Guarded([&] {
        return qvt::net::AddRequestHeaders(hRequest, lpszHeaders, dwHeadersLength, dwModifiers);
    });
}

BOOL HttpSendRequestA(HINTERNET hRequest, LPCSTR lpszHeaders, DWORD dwHeadersLength,
                      LPVOID lpOptional, DWORD dwOptionalLength) {
    return Guarded([&] {
        return qvt::net::SendRequest(hRequest, lpszHeaders, dwHeadersLength, lpOptional,
                                     dwOptionalLength);
    });
}

BOOL HttpSendRequestExA(HINTERNET hRequest, LPINTERNET_BUFFERSA lpBuffersIn,
                        LPINTERNET_BUFFERSA /*lpBuffersOut*/, DWORD /*dwFlags*/,
                        DWORD_PTR /*dwContext*/) {
    return Guarded([&] { return qvt::net::SendRequestEx(hRequest, lpBuffersIn); });
}

BOOL InternetWriteFile(HINTERNET hFile, LPCVOID lpBuffer, DWORD dwNumberOfBytesToWrite,
                       LPDWORD lpdwNumberOfBytesWritten) {
    return Guarded([&] {
        return qvt::net::WriteFile(hFile, lpBuffer, dwNumberOfBytesToWrite,
                                   lpdwNumberOfBytesWritten);
    });
}

BOOL HttpEndRequestA(HINTERNET hRequest, LPINTERNET_BUFFERSA /*lpBuffersOut*/, DWORD /*dwFlags*/,
                     DWORD_PTR /*dwContext*/) {
    return Guarded([&] { return qvt::net::EndRequest(hRequest); });
}

BOOL HttpQueryInfoA(HINTERNET hRequest, DWORD dwInfoLevel, LPVOID lpBuffer,
                    LPDWORD lpdwBufferLength, LPDWORD lpdwIndex) {
    return Guarded([&] {
        return qvt::net::QueryInfo(hRequest, dwInfoLevel, lpBuffer, lpdwBufferLength, lpdwIndex);
    });
}

BOOL InternetReadFile(HINTERNET hFile, LPVOID lpBuffer, DWORD dwNumberOfBytesToRead,
                      LPDWORD lpdwNumberOfBytesRead) {
    return Guarded([&] {
        return qvt::net::ReadFile(hFile, lpBuffer, dwNumberOfBytesToRead, lpdwNumberOfBytesRead);
    });
}

BOOL InternetCloseHandle(HINTERNET hInternet) {
    return Guarded([&] { return qvt::net::CloseHandle(hInternet); });
}

// Unlike the BOOL and handle exports, 0 here means ERROR_SUCCESS, and Guarded is given
// ERROR_INTERNET_INTERNAL_ERROR as a second argument.
DWORD InternetErrorDlg(HWND /*hWnd*/, HINTERNET hRequest, DWORD dwError, DWORD dwFlags,
                       LPVOID* /*lppvData*/) {
    return Guarded([&] { return qvt::net::ErrorDialog(hRequest, dwError, dwFlags); },
                   ERROR_INTERNET_INTERNAL_ERROR);
}

}  // extern "C"
