// The upload and the download of HtransCtl over the WinInet functions.
//
// Both begin alike: the URL canonicalised (decoded) and split, a session and a connection
// with the server credentials, and the proxy credentials set on the connection. The upload
// makes a GET round trip first, so that a server or proxy that demands credentials can be
// answered through InternetErrorDlg, then streams the file as the body of a POST (or PUT)
// followed by the trailer "\r\n--<boundary>--\r\n". The download saves the body of a GET
// into a file named after the URL's last path component, or into a "VQ-" temporary file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "HtransCtl.h"
#include "com/uuid.h"
#include "net/wininet.h"
#include "resource.h"
#include "win/files.h"
#include "win/paths.h"
#include "win/scope_exit.h"

namespace qvt::xferlink {

namespace {

constexpr size_t kUrlSize = 2084;
constexpr size_t kHostSize = 256;
constexpr size_t kPathSize = 2048;
// The upload's file goes in pieces of this size.
constexpr size_t kPiece = 1u << 16;
// Downloaded blocks are gathered to this size before they are written.
constexpr size_t kWriteBuffer = 1u << 18;

LPCSTR kAcceptTypes[] = {"*/*", nullptr};

struct InternetCloser {
    void operator()(HINTERNET__* handle) const noexcept { InternetCloseHandle(handle); }
};
using InternetHandle = std::unique_ptr<HINTERNET__, InternetCloser>;

struct FileCloser {
    void operator()(int* fd) const noexcept {
        if (*fd >= 0) close(*fd);
    }
};

void SetStatus(Status* status, LONG code, UINT text) {
    status->code = code;
    status->text = text;
}

// The last WinInet error, with the time-out text where the step has it.
void SetSendFailure(Status* status, UINT text) {
    const DWORD error = GetLastError();
    SetStatus(status, static_cast<LONG>(error),
              error == ERROR_INTERNET_TIMEOUT ? IDS_TIMEOUT : text);
}

struct Target {
    INTERNET_SCHEME scheme = INTERNET_SCHEME_HTTP;
    std::string host;
    INTERNET_PORT port = 0;
    std::string path;
    std::string extra;
};

struct Connection {
    InternetHandle session;
    InternetHandle connection;
    Target target;
};

// The common start of both transfers; false with *status set when a step failed.
bool Start(const TransferSettings& settings, const std::string& url, const char* agent,
           Connection* out, Status* status) {
    SetStatus(status, -1, IDS_UNKNOWN_ERROR);
    std::vector<char> canonical(kUrlSize);
    DWORD length = static_cast<DWORD>(canonical.size());
    if (!InternetCanonicalizeUrlA(url.c_str(), canonical.data(), &length, ICU_DECODE)) {
        SetStatus(status, static_cast<LONG>(GetLastError()), IDS_BAD_URL_CANONICALIZE);
        return false;
    }
    std::vector<char> host(kHostSize), path(kPathSize), extra(kPathSize);
    URL_COMPONENTSA parts{};
    parts.dwStructSize = sizeof parts;
    parts.lpszHostName = host.data();
    parts.dwHostNameLength = static_cast<DWORD>(host.size());
    parts.lpszUrlPath = path.data();
    parts.dwUrlPathLength = static_cast<DWORD>(path.size());
    parts.lpszExtraInfo = extra.data();
    parts.dwExtraInfoLength = static_cast<DWORD>(extra.size());
    if (!InternetCrackUrlA(canonical.data(), 0, 0, &parts)) {
        SetStatus(status, static_cast<LONG>(GetLastError()), IDS_BAD_URL_SPLIT);
        return false;
    }
    out->target = Target{parts.nScheme, host.data(), parts.nPort, path.data(), extra.data()};
    out->session.reset(InternetOpenA(agent, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
    if (out->session == nullptr) {
        SetStatus(status, static_cast<LONG>(GetLastError()), IDS_UNKNOWN_ERROR);
        return false;
    }
    const bool withUser = !settings.serverUser.empty();
    out->connection.reset(InternetConnectA(
        out->session.get(), out->target.host.c_str(), out->target.port,
        withUser ? settings.serverUser.c_str() : nullptr,
        withUser ? settings.serverPassword.c_str() : nullptr, INTERNET_SERVICE_HTTP, 0, 0));
    if (out->connection == nullptr) {
        SetStatus(status, static_cast<LONG>(GetLastError()), IDS_UNKNOWN_ERROR);
        return false;
    }
    if (!settings.proxyUser.empty()) {
        std::string user = settings.proxyUser;
        win::SecretString password = settings.proxyPassword.Clone();
        if (!InternetSetOptionA(out->connection.get(), INTERNET_OPTION_PROXY_USERNAME, user.data(),
                                static_cast<DWORD>(user.size())) ||
            !InternetSetOptionA(out->connection.get(), INTERNET_OPTION_PROXY_PASSWORD,
                                const_cast<char*>(password.c_str()),
                                static_cast<DWORD>(password.size()))) {
            SetStatus(status, static_cast<LONG>(GetLastError()), IDS_PROXY_AUTH_FAILED);
            return false;
        }
    }
    return true;
}

DWORD SecureFlag(const Target& target) {
    return target.scheme == INTERNET_SCHEME_HTTPS ? INTERNET_FLAG_SECURE : 0;
}

// Reads what is left of a response and drops it.
void Discard(HINTERNET request) {
    char block[1000];
    DWORD read = 0;
    while (InternetReadFile(request, block, sizeof block, &read) && read > 0) {
    }
}

// Sends the request, and unless silent lets InternetErrorDlg ask for the credentials a 401 or
// 407 answer demands, sending again while it says so. False with *status set (the send's
// error, `failureText` or the time-out text) when a send failed.
bool SendWithDialog(const TransferSettings& settings, HINTERNET request, UINT failureText,
                    bool discardEachAnswer, Status* status) {
    while (true) {
        if (!HttpSendRequestA(request, nullptr, 0, nullptr, 0)) {
            SetSendFailure(status, failureText);
            return false;
        }
        DWORD answer = ERROR_SUCCESS;
        if (!settings.silent) {
            answer = InternetErrorDlg(nullptr, request, ERROR_SUCCESS,
                                      FLAGS_ERROR_UI_FILTER_FOR_ERRORS |
                                          FLAGS_ERROR_UI_FLAGS_CHANGE_OPTIONS |
                                          FLAGS_ERROR_UI_FLAGS_GENERATE_DATA,
                                      nullptr);
        }
        if (discardEachAnswer || answer == ERROR_INTERNET_FORCE_RETRY) Discard(request);
        if (answer != ERROR_INTERNET_FORCE_RETRY) return true;
    }
}

bool QueryStatus(HINTERNET request, DWORD* code, Status* status) {
    DWORD length = sizeof *code;
    if (!HttpQueryInfoA(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, code, &length,
                        nullptr)) {
        SetStatus(status, static_cast<LONG>(GetLastError()), IDS_NO_STATUS_CODE);
        return false;
    }
    return true;
}

bool IsRefusal(DWORD code) { return code == 401 || code == 403 || code == 407; }

// The name of the file the upload announces: the name given, else the path's last component.
std::string UploadName(const std::string& filePath, const std::string& fileName) {
    if (!fileName.empty()) return fileName;
    const size_t separator = filePath.find_last_of("\\/");
    return separator == std::string::npos ? filePath : filePath.substr(separator + 1);
}

// The announced name as the quoted string of a Content-Disposition header (RFC 6266 §4.1,
// RFC 9110 §5.6.4): quotes and backslashes escaped; none for a name with a line break or
// another control character, which would end the header line.
std::optional<std::string> QuotedName(const std::string& name) {
    std::string quoted = "\"";
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) return std::nullopt;
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

// The file name a download may take from its URL: the last component of the URL's path,
// decoded; none for a URL with a query, or when the component is empty, "." or "..", or
// would name another folder (it held an encoded separator).
std::string DerivedName(const std::string& url) {
    URL_COMPONENTSA parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwUrlPathLength = 1;
    parts.dwExtraInfoLength = 1;
    if (!InternetCrackUrlA(url.c_str(), 0, 0, &parts) || parts.dwExtraInfoLength != 0 ||
        parts.lpszUrlPath == nullptr) {
        return {};
    }
    const std::string path(parts.lpszUrlPath, parts.dwUrlPathLength);
    const std::string raw = path.substr(path.rfind('/') + 1);
    if (raw.empty()) return {};
    std::vector<char> decoded(raw.size() * 3 + 16);
    DWORD length = static_cast<DWORD>(decoded.size());
    const std::string relative = "http://h/" + raw;
    if (!InternetCanonicalizeUrlA(relative.c_str(), decoded.data(), &length,
                                  ICU_DECODE | ICU_NO_META)) {
        return {};
    }
    std::string name(decoded.data() + std::strlen("http://h/"), length - std::strlen("http://h/"));
    if (name.empty() || name == "." || name == ".." ||
        name.find_first_of(std::string("/\\\0", 3)) != std::string::npos) {
        return {};
    }
    return name;
}

// Writes the download through a buffer; a failed or short write is remembered.
class DownloadWriter {
public:
    explicit DownloadWriter(int fd) : fd_(fd) { buffer_.reserve(kWriteBuffer); }

    // False after a failed write (error set) or a short one (short set).
    bool Write(const char* data, size_t size) {
        buffer_.insert(buffer_.end(), data, data + size);
        return buffer_.size() < kWriteBuffer || Flush();
    }
    bool Flush() {
        size_t done = 0;
        while (done < buffer_.size()) {
            const ssize_t n = write(fd_, buffer_.data() + done, buffer_.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                error = win::Win32ErrorFromErrno(errno);
                return false;
            }
            if (n == 0) {
                shortWrite = true;
                return false;
            }
            done += static_cast<size_t>(n);
        }
        buffer_.clear();
        return true;
    }

    DWORD error = 0;
    bool shortWrite = false;

private:
    int fd_;
    std::vector<char> buffer_;
};

// A text header of the response into a buffer of 999 bytes; an absent header is empty.
bool QueryText(HINTERNET request, DWORD level, std::string* value) {
    char buffer[999] = {};
    DWORD length = sizeof buffer;
    if (HttpQueryInfoA(request, level, buffer, &length, nullptr)) {
        *value = std::string(buffer, length);
        return true;
    }
    if (GetLastError() == ERROR_HTTP_HEADER_NOT_FOUND) {
        value->clear();
        return true;
    }
    return false;
}

}  // namespace

std::string UrlForLog(const std::string& url) {
    URL_COMPONENTSA parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwPasswordLength = 1;
    if (!InternetCrackUrlA(url.c_str(), 0, 0, &parts) || parts.lpszPassword == nullptr ||
        parts.dwPasswordLength == 0) {
        return url;
    }
    const size_t at = static_cast<size_t>(parts.lpszPassword - url.c_str());
    return url.substr(0, at) + "****" + url.substr(at + parts.dwPasswordLength);
}

namespace {

// The round trip before an upload that lets a server or proxy ask for credentials.
bool ProbeForCredentials(const TransferSettings& settings, const Connection& link, Status* status) {
    InternetHandle probe(HttpOpenRequestA(link.connection.get(), "GET", link.target.path.c_str(),
                                          nullptr, nullptr, kAcceptTypes, SecureFlag(link.target),
                                          0));
    if (probe == nullptr) {
        SetSendFailure(status, IDS_AUTH_REQUEST_FAILED);
        return false;
    }
    return SendWithDialog(settings, probe.get(), IDS_AUTH_REQUEST_FAILED, true, status);
}

// The upload's content type with its boundary, and the caller's own header line.
bool AddUploadHeaders(HINTERNET request, const std::string& boundary, const std::string& header,
                      Status* status) {
    const std::string contentType =
        "Content-Type: application/octet-stream, boundary=" + boundary + "\r\n";
    if (!HttpAddRequestHeadersA(request, contentType.c_str(), static_cast<DWORD>(-1),
                                HTTP_ADDREQ_FLAG_ADD)) {
        SetStatus(status, static_cast<LONG>(GetLastError()), IDS_BOUNDARY_HEADER_FAILED);
        return false;
    }
    if (!header.empty()) {
        const std::string line = header + "\r\n";
        if (!HttpAddRequestHeadersA(request, line.c_str(), static_cast<DWORD>(-1),
                                    HTTP_ADDREQ_FLAG_ADD | HTTP_ADDREQ_FLAG_REPLACE)) {
            SetStatus(status, static_cast<LONG>(GetLastError()), IDS_CUSTOM_HEADER_FAILED);
            return false;
        }
    }
    return true;
}

// Opens the file to upload, a regular file (a folder is refused), and tells its size.
bool OpenUploadFile(const std::string& filePath, win::UniqueFd* file, uint64_t* size,
                    Status* status) {
    const std::string local = win::MapPath(filePath);
    file->Reset(local.empty() ? -1 : open(local.c_str(), O_RDONLY | O_CLOEXEC));
    if (!*file) {
        SetStatus(
            status,
            static_cast<LONG>(local.empty() ? GetLastError() : win::Win32ErrorFromErrno(errno)),
            IDS_SEND_FILE_DATA_FAILED);
        return false;
    }
    struct stat info {};
    if (fstat(file->Get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        SetStatus(status,
                  static_cast<LONG>(S_ISDIR(info.st_mode) ? ERROR_ACCESS_DENIED
                                                          : win::Win32ErrorFromErrno(errno)),
                  IDS_SEND_FILE_DATA_FAILED);
        return false;
    }
    *size = static_cast<uint64_t>(info.st_size);
    return true;
}

// The name a POST announces (a PUT names none) and the body's full 64-bit length.
bool AddBodyHeaders(HINTERNET request, const TransferSettings& settings,
                    const std::string& filePath, const std::string& fileName, uint64_t bodySize,
                    Status* status) {
    if (!settings.usePut) {
        const std::optional<std::string> quoted = QuotedName(UploadName(filePath, fileName));
        if (!quoted) {
            SetStatus(status, static_cast<LONG>(ERROR_INVALID_PARAMETER), IDS_FILE_HEADER_FAILED);
            return false;
        }
        const std::string disposition =
            "Content-Disposition: attachment; filename=" + *quoted + "\r\n";
        if (!HttpAddRequestHeadersA(request, disposition.c_str(), static_cast<DWORD>(-1),
                                    HTTP_ADDREQ_FLAG_ADD)) {
            SetStatus(status, static_cast<LONG>(GetLastError()), IDS_FILE_HEADER_FAILED);
            return false;
        }
    }
    const std::string length = "Content-Length: " + std::to_string(bodySize) + "\r\n";
    if (!HttpAddRequestHeadersA(request, length.c_str(), static_cast<DWORD>(-1),
                                HTTP_ADDREQ_FLAG_ADD | HTTP_ADDREQ_FLAG_REPLACE)) {
        SetStatus(status, static_cast<LONG>(GetLastError()), IDS_SEND_FILE_HEADER_FAILED);
        return false;
    }
    return true;
}

// Sends the body: the file's fileSize bytes in pieces, then the trailer, and ends the request.
bool SendUploadBody(HINTERNET request, int fd, uint64_t fileSize, const std::string& trailer,
                    Status* status) {
    INTERNET_BUFFERSA buffers{};
    buffers.dwStructSize = sizeof buffers;
    buffers.dwBufferTotal =
        static_cast<DWORD>(std::min<uint64_t>(fileSize + trailer.size(), 0xFFFFFFFFu));
    if (!HttpSendRequestExA(request, &buffers, nullptr, HSR_INITIATE, 0)) {
        SetSendFailure(status, IDS_UPLOAD_SEND_FAILED);
        return false;
    }
    std::vector<char> piece(kPiece);
    uint64_t sent = 0;
    while (sent < fileSize) {
        const ssize_t n = read(fd, piece.data(), piece.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // The file shrank or cannot be read: the request cannot be completed.
            SetStatus(status,
                      static_cast<LONG>(n < 0 ? win::Win32ErrorFromErrno(errno) : ERROR_HANDLE_EOF),
                      IDS_SEND_FILE_DATA_FAILED);
            return false;
        }
        const DWORD size =
            static_cast<DWORD>(std::min<uint64_t>(static_cast<uint64_t>(n), fileSize - sent));
        DWORD written = 0;
        if (!InternetWriteFile(request, piece.data(), size, &written) || written != size) {
            SetSendFailure(status, IDS_SEND_FILE_DATA_FAILED);
            return false;
        }
        sent += size;
    }
    DWORD written = 0;
    if (!InternetWriteFile(request, trailer.data(), static_cast<DWORD>(trailer.size()), &written)) {
        SetSendFailure(status, IDS_SEND_TRAILER_FAILED);
        return false;
    }
    if (!HttpEndRequestA(request, nullptr, 0, 0)) {
        SetSendFailure(status, IDS_END_REQUEST_FAILED);
        return false;
    }
    return true;
}

// The upload's response and its outcome. A redirection of the upload is not followed (its
// body is not sent again): the file did not arrive.
void ReadUploadResponse(HINTERNET request, std::string* response, Status* status) {
    DWORD code = 0;
    if (!QueryStatus(request, &code, status)) return;
    // The response in blocks of at most 999 bytes, each taken as text up to a zero byte.
    char block[999];
    DWORD read = 0;
    while (true) {
        if (!InternetReadFile(request, block, sizeof block, &read)) {
            SetSendFailure(status, IDS_READ_RESPONSE_FAILED);
            return;
        }
        if (read == 0) break;
        response->append(block, strnlen(block, read));
    }
    if (code >= 300) {
        SetStatus(status, static_cast<LONG>(code),
                  IsRefusal(code) ? IDS_AUTH_FAILED : IDS_SEND_FAILED);
    } else {
        SetStatus(status, 0, IDS_OK);
    }
}

}  // namespace

HRESULT Upload(const TransferSettings& settings, const std::string& filePath,
               const std::string& fileName, const std::string& url, const std::string& header,
               std::string* response, Status* status) {
    UUID uuid{};
    RPC_CSTR uuidText = nullptr;
    if (UuidCreate(&uuid) != RPC_S_OK || UuidToStringA(&uuid, &uuidText) != RPC_S_OK) {
        SetStatus(status, static_cast<LONG>(ERROR_NOT_ENOUGH_MEMORY), IDS_UNKNOWN_ERROR);
        return S_OK;
    }
    const std::string boundary(reinterpret_cast<const char*>(uuidText));
    RpcStringFreeA(&uuidText);

    Connection link;
    if (!Start(settings, url, "ZUL", &link, status)) return S_OK;
    if (!ProbeForCredentials(settings, link, status)) return S_OK;

    InternetHandle request(HttpOpenRequestA(
        link.connection.get(), settings.usePut ? "PUT" : "POST", link.target.path.c_str(), nullptr,
        nullptr, kAcceptTypes, INTERNET_FLAG_NO_CACHE_WRITE | SecureFlag(link.target), 0));
    if (request == nullptr) {
        SetSendFailure(status, IDS_SEND_FAILED);
        return S_OK;
    }
    if (!AddUploadHeaders(request.get(), boundary, header, status)) return S_OK;
    const std::string trailer = "\r\n--" + boundary + "--\r\n";
    win::UniqueFd file;
    uint64_t fileSize = 0;
    if (!OpenUploadFile(filePath, &file, &fileSize, status)) return S_OK;
    if (!AddBodyHeaders(request.get(), settings, filePath, fileName, fileSize + trailer.size(),
                        status) ||
        !SendUploadBody(request.get(), file.Get(), fileSize, trailer, status)) {
        return S_OK;
    }
    ReadUploadResponse(request.get(), response, status);
    return S_OK;
}

HRESULT Download(const TransferSettings& settings, const std::string& url,
                 const std::string& folder, std::string* fileName, bool* created, bool* closed,
                 ContentInfo* content, Status* status) {
    *created = false;
    *closed = false;
    Connection link;
    if (!Start(settings, url, "ZUL-UserAgent", &link, status)) return S_OK;
    const Target& target = link.target;
    const std::string object = target.path + target.extra;
    InternetHandle request(HttpOpenRequestA(link.connection.get(), "GET", object.c_str(), nullptr,
                                            nullptr, kAcceptTypes,
                                            INTERNET_FLAG_KEEP_CONNECTION | SecureFlag(target), 0));
    if (request == nullptr) {
        SetSendFailure(status, IDS_INITIAL_REQUEST_FAILED);
        return S_OK;
    }
    if (!SendWithDialog(settings, request.get(), IDS_INITIAL_REQUEST_FAILED, false, status)) {
        return S_OK;
    }
    DWORD code = 0;
    if (!QueryStatus(request.get(), &code, status)) return S_OK;
    if (IsRefusal(code)) {
        SetStatus(status, static_cast<LONG>(code), IDS_AUTH_FAILED);
        return S_OK;
    }
    if (code >= 300) {
        // An error page is not the document, nor is a redirection that was not followed: no
        // file is made.
        SetStatus(status, static_cast<LONG>(code), IDS_READ_HTTP_FAILED);
        return S_OK;
    }

    std::string place = folder;
    if (place.empty()) {
        char temp[MAX_PATH] = {};
        const DWORD length = GetTempPath(259, temp);
        if (length == 0 || length > 259) {
            SetStatus(status, static_cast<LONG>(GetLastError()), IDS_NO_TEMP_PATH);
            return S_OK;
        }
        place = temp;
    }
    std::string folderPath = win::MapPath(place);
    if (folderPath.empty()) {
        SetStatus(status, static_cast<LONG>(GetLastError()), IDS_CREATE_FILE_FAILED);
        return S_OK;
    }
    if (folderPath.back() != '/') folderPath += '/';

    int fd = -1;
    const std::unique_ptr<int, FileCloser> closeFile(&fd);
    std::string path;
    // A "VQ-" temporary name in the folder, created and opened for writing from its start.
    auto temporary = [&](UINT openFailureText) {
        char name[MAX_PATH] = {};
        if (GetTempFileName(place.c_str(), "VQ-", 0, name) == 0) {
            SetStatus(status, static_cast<LONG>(GetLastError()), IDS_NO_TEMP_NAME);
            return false;
        }
        path = name;
        fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            SetStatus(status, static_cast<LONG>(win::Win32ErrorFromErrno(errno)), openFailureText);
            return false;
        }
        return true;
    };
    const std::string derived = DerivedName(url);
    if (!derived.empty()) {
        path = folderPath + derived;
        fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  win::DocumentFileMode());
        if (fd < 0) {
            if (errno != EEXIST) {
                SetStatus(status, static_cast<LONG>(win::Win32ErrorFromErrno(errno)),
                          IDS_CREATE_FILE_FAILED);
                return S_OK;
            }
            if (!temporary(IDS_OVERWRITE_FILE_FAILED)) return S_OK;
        }
    } else if (!temporary(IDS_CREATE_FILE_FAILED)) {
        return S_OK;
    }
    *fileName = path;
    *created = true;

    DownloadWriter writer(fd);
    char block[1000];
    while (true) {
        DWORD read = 0;
        if (!InternetReadFile(request.get(), block, sizeof block, &read)) {
            SetSendFailure(status, IDS_READ_HTTP_FAILED);
            return S_OK;
        }
        if (read == 0) break;
        if (!writer.Write(block, read)) break;
    }
    if (writer.error == 0 && !writer.shortWrite) writer.Flush();
    if (writer.shortWrite) return S_FALSE;
    if (writer.error != 0) {
        SetStatus(status, static_cast<LONG>(writer.error), IDS_WRITE_FILE_FAILED);
        return S_OK;
    }
    const int descriptor = std::exchange(fd, -1);
    if (close(descriptor) != 0) {
        SetStatus(status, static_cast<LONG>(win::Win32ErrorFromErrno(errno)),
                  IDS_CLOSE_FILE_FAILED);
        return S_OK;
    }
    *closed = true;

    if (!QueryText(request.get(), HTTP_QUERY_CONTENT_TYPE, &content->type)) {
        SetStatus(status, static_cast<LONG>(GetLastError()), IDS_NO_CONTENT_TYPE);
        return S_OK;
    }
    if (!QueryText(request.get(), HTTP_QUERY_CONTENT_TYPE, &content->characterSet)) {
        SetStatus(status, static_cast<LONG>(GetLastError()), IDS_NO_CHARACTER_SET);
        return S_OK;
    }
    if (!QueryText(request.get(), HTTP_QUERY_CONTENT_ENCODING, &content->encoding)) {
        SetStatus(status, static_cast<LONG>(GetLastError()), IDS_NO_CONTENT_ENCODING);
        return S_OK;
    }
    DWORD contentLength = 0;
    DWORD size = sizeof contentLength;
    if (!HttpQueryInfoA(request.get(), HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER,
                        &contentLength, &size, nullptr)) {
        if (GetLastError() != ERROR_HTTP_HEADER_NOT_FOUND) {
            SetStatus(status, static_cast<LONG>(GetLastError()), IDS_NO_CONTENT_LENGTH);
            return S_OK;
        }
        contentLength = 0;
    }
    content->length = static_cast<LONG>(contentLength);
    SetStatus(status, 0, IDS_OK);
    return S_OK;
}

}  // namespace qvt::xferlink
