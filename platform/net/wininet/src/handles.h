// The objects behind HINTERNET handles: sessions, connections and requests, and the
// driving of a request's libcurl transfer one WinInet step at a time.
#pragma once

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/wininet.h"
#include "win/secret.h"

// OpenSSL's types of the client-certificate callback.
struct ssl_st;
struct x509_st;
struct evp_pkey_st;

namespace qvt::net {

// Owners of libcurl's handles.
struct EasyDeleter {
    void operator()(CURL* easy) const noexcept { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
    void operator()(CURLM* multi) const noexcept { curl_multi_cleanup(multi); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
using EasyPtr = std::unique_ptr<CURL, EasyDeleter>;
using MultiPtr = std::unique_ptr<CURLM, MultiDeleter>;
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;

struct Timeouts {
    DWORD connect = 60000;
    DWORD receive = 60000;
    // INTERNET_OPTION_QVT_DEADLINE: the moment every call on a request fails from.
    std::optional<std::chrono::steady_clock::time_point> deadline;

    // The time left before the deadline, or nothing when there is none.
    std::optional<std::chrono::milliseconds> Left() const {
        if (!deadline) return std::nullopt;
        const auto left = *deadline - std::chrono::steady_clock::now();
        // Rounded up: nothing is left only once the deadline has passed.
        return std::max(std::chrono::milliseconds(0),
                        std::chrono::ceil<std::chrono::milliseconds>(left));
    }
};

struct Credentials {
    std::string user;
    win::SecretString password;
};

enum class HandleKind { Session, Connection, Request };

class InternetObject {
public:
    explicit InternetObject(HandleKind kind) : kind_(kind) {}
    virtual ~InternetObject() = default;
    InternetObject(const InternetObject&) = delete;
    InternetObject& operator=(const InternetObject&) = delete;

    HandleKind Kind() const { return kind_; }
    Timeouts timeouts;

private:
    HandleKind kind_;
};

class Session : public InternetObject {
public:
    Session();
    ~Session() override;

    std::string agent;
    DWORD accessType = INTERNET_OPEN_TYPE_PRECONFIG;
    std::string proxy;
    std::string proxyBypass;
    // Every transfer of the session runs in this multi handle, which keeps the connections
    // for the next request.
    MultiPtr multi;
};

class Connection : public InternetObject {
public:
    Connection() : InternetObject(HandleKind::Connection) {}

    std::shared_ptr<Session> session;
    std::string host;
    INTERNET_PORT port = 0;
    Credentials server;
    Credentials proxy;
};

class Request : public InternetObject {
public:
    Request();
    ~Request() override;

    std::shared_ptr<Connection> connection;
    std::string verb;
    std::string object;
    DWORD flags = 0;
    std::vector<std::string> acceptTypes;
    std::vector<std::string> headers;  // "Name: value" lines, in the order added

    // Adds header lines with HttpAddRequestHeadersA's modifiers; false when a line has no
    // name.
    bool AddHeaders(std::string_view lines, DWORD modifiers);

    // Starts the transfer with a body of `total` bytes, of which `body` is the start (the
    // rest comes through Write). Answers ERROR_SUCCESS or the WinInet error.
    DWORD Start(std::string body, uint64_t total, bool streamed);
    // Drives until the response headers are in; ERROR_SUCCESS or the error.
    DWORD WaitForHeaders();
    // Drives until libcurl asks for the first byte of a streamed body.
    DWORD WaitForBodyRequest();
    // Hands body bytes to the transfer and drives until libcurl took them.
    DWORD Write(const void* data, size_t size);
    // Ends a streamed body and waits for the response headers.
    DWORD EndBody();
    // Up to `size` bytes of the response body into `data`; 0 at its end.
    DWORD Read(void* data, size_t size, size_t* read);

    bool Started() const { return easy_ != nullptr; }
    bool HeadersIn() const { return headersDone_; }
    long Status() const { return status_; }
    const std::string& StatusText() const { return statusText_; }
    const std::vector<std::string>& ResponseHeaders() const { return responseHeaders_; }

private:
    static size_t OnHeader(char* data, size_t size, size_t count, void* self);
    static size_t OnBody(char* data, size_t size, size_t count, void* self);
    static size_t OnRead(char* data, size_t size, size_t count, void* self);
    static CURLcode OnTlsContext(CURL* easy, void* context, void* self);
    static int OnClientCertificate(::ssl_st* ssl, ::x509_st** cert, ::evp_pkey_st** key);

    void Stop();
    DWORD Configure(uint64_t total, bool withBody);
    // Runs the transfer until `done` holds, the transfer ends or the receive time-out
    // passes without traffic. ERROR_SUCCESS when `done` holds.
    template <class Done>
    DWORD Drive(Done done);
    DWORD TransferError() const;
    void Activity() { lastActivity_ = std::chrono::steady_clock::now(); }

    EasyPtr easy_;
    SlistPtr headerList_;
    bool inMulti_ = false;
    bool finished_ = false;
    CURLcode result_ = CURLE_OK;
    bool timedOut_ = false;
    bool clientCertificateAsked_ = false;
    std::chrono::steady_clock::time_point lastActivity_;

    // Redirections: whether libcurl follows them for this request, and whether the header
    // block being read names a Location.
    bool follow_ = false;
    bool locationSeen_ = false;

    // The response.
    bool headersDone_ = false;
    long status_ = 0;
    std::string statusText_;
    std::vector<std::string> responseHeaders_;
    std::string received_;
    size_t receivedOffset_ = 0;
    bool bodyPaused_ = false;

    // The body to send.
    std::string sending_;
    size_t sendingOffset_ = 0;
    bool bodyEnded_ = true;
    bool readPaused_ = false;
    bool readAsked_ = false;
};

// The object of a handle, of the kind T; null with the last error set when the handle is not
// one or of another kind.
template <class T>
std::shared_ptr<T> Lookup(HINTERNET handle);
HINTERNET AddHandle(std::shared_ptr<InternetObject> object);
std::shared_ptr<InternetObject> RemoveHandle(HINTERNET handle);

}  // namespace qvt::net
