// Sessions, connections and requests, and a request's transfer driven through libcurl's
// multi interface on the caller's thread: each WinInet call runs the transfer only as far
// as the call needs (the response headers, the body piece given, the body bytes asked for),
// pausing libcurl's callbacks in between, so memory stays bounded by one piece whatever the
// size of the body.
#include "handles.h"

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

#include "url.h"
#include "win/handle_table.h"

namespace qvt::net {

namespace {

// Response bytes kept for the caller before libcurl is paused.
constexpr size_t kMaxReceived = 1u << 20;
// libcurl's receive and send buffers.
constexpr long kBufferSize = 256L << 10;
// Redirections followed in a row before the request fails.
constexpr long kMaxRedirections = 10;

// The answers libcurl follows when it has a Location.
bool IsRedirection(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

win::HandleTable<InternetObject, HINTERNET>& Table() {
    static win::HandleTable<InternetObject, HINTERNET> table;
    return table;
}

// The requests alive, so that a TLS context that outlives its request (a connection kept for
// the next one) never reaches a request that is gone.
std::mutex& LiveMutex() {
    static std::mutex mutex;
    return mutex;
}
std::set<const void*>& LiveRequests() {
    static std::set<const void*> live;
    return live;
}

// Strips blanks and tabs at both ends, and line ends at the back alone. OnHeader relies on this:
// the "\r\n" line that closes a header block becomes empty here, and a stored header loses its
// line end.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                             text.back() == '\n')) {
        text.remove_suffix(1);
    }
    return text;
}

// Header names compare without regard to case. The sizes are compared first because std::equal
// reads b for as long as a is; the casts keep bytes above 127 from reaching tolower as negative
// values, which is undefined.
bool SameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// A line without a colon comes back whole, since find gives npos and substr then takes everything.
// A status line such as "HTTP/1.1 200 OK" in responseHeaders_ therefore matches no header name.
std::string_view NameOf(std::string_view line) {
    const size_t colon = line.find(':');
    return Trim(line.substr(0, colon));
}

}  // namespace

HINTERNET AddHandle(std::shared_ptr<InternetObject> object) {
    const HINTERNET handle = Table().Add(std::move(object));
    if (handle == nullptr) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return handle;
}

// Hands the caller the table's object rather than destroying it here, so a request can still be
// used or wound down after its handle has gone.
std::shared_ptr<InternetObject> RemoveHandle(HINTERNET handle) {
    std::shared_ptr<InternetObject> object = Table().Remove(handle);
    if (object == nullptr) SetLastError(ERROR_INVALID_HANDLE);
    return object;
}

// Finds the object first and casts it second, so the last error tells a handle that is unknown
// from one that is of the wrong kind. The shared_ptr returned keeps the object alive during the
// call, even if the handle is removed meanwhile.
template <class T>
std::shared_ptr<T> Lookup(HINTERNET handle) {
    const std::shared_ptr<InternetObject> object = Table().Find(handle);
    if (object == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    std::shared_ptr<T> typed = std::dynamic_pointer_cast<T>(object);
    if (typed == nullptr) SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
    return typed;
}

// The header only declares the template, so other source files link against these instantiations.
// A new kind of object needs a line of its own here.
template std::shared_ptr<InternetObject> Lookup<InternetObject>(HINTERNET);
template std::shared_ptr<Session> Lookup<Session>(HINTERNET);
template std::shared_ptr<Connection> Lookup<Connection>(HINTERNET);
template std::shared_ptr<Request> Lookup<Request>(HINTERNET);

Session::Session() : InternetObject(HandleKind::Session) {
    static std::once_flag once;
    // curl_global_init belongs to the process, not to a session, and must come before the first
    // curl_multi_init; call_once also holds back a second thread until the first has finished it.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    multi.reset(curl_multi_init());
    if (multi == nullptr) throw std::bad_alloc();
}

Session::~Session() = default;

Request::Request() : InternetObject(HandleKind::Request) {
    const std::lock_guard lock(LiveMutex());
    LiveRequests().insert(this);
}

Request::~Request() {
    {
        // Taken under the same lock that OnClientCertificate holds while it writes its flag: the
        // callback either finishes before the request goes away or no longer finds it. The lock is
        // released before Stop, which calls into libcurl.
        const std::lock_guard lock(LiveMutex());
        LiveRequests().erase(this);
    }
    Stop();
}

// libcurl's TLS context of a new connection: its client-certificate callback tells the
// request that the server asked for one.
CURLcode Request::OnTlsContext(CURL*, void* context, void* self) {
    auto* tls = static_cast<SSL_CTX*>(context);
    SSL_CTX_set_app_data(tls, self);
    SSL_CTX_set_client_cert_cb(tls, &Request::OnClientCertificate);
    return CURLE_OK;
}

int Request::OnClientCertificate(SSL* ssl, X509**, EVP_PKEY**) {
    void* self = SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl));
    // self may point to a request already destroyed, so it is looked up as a plain address and
    // cast only when it is in the set. The lock stays held over the write so that the destructor
    // can't run on in between.
    const std::lock_guard lock(LiveMutex());
    if (LiveRequests().contains(self)) static_cast<Request*>(self)->clientCertificateAsked_ = true;
    return 0;  // no certificate
}

// Takes the easy handle out of the session's multi handle. This has to happen before easy_ is
// replaced or destroyed, and it can be called repeatedly because inMulti_ guards the removal.
// Whatever was received stays readable in received_.
void Request::Stop() {
    if (inMulti_ && easy_ != nullptr) {
        curl_multi_remove_handle(connection->session->multi.get(), easy_.get());
    }
    inMulti_ = false;
}

// Splits the text at '\n' and applies the lines one by one, so "A: 1\r\nB: 2" gives two headers.
// Lines handled before one that fails stay applied. Without the replace or add-if-new modifier a
// line is appended even if the name is there already.
bool Request::AddHeaders(std::string_view lines, DWORD modifiers) {
    while (!lines.empty()) {
        const size_t end = lines.find('\n');
        const std::string_view line = Trim(lines.substr(0, end));
        lines = end == std::string_view::npos ? std::string_view() : lines.substr(end + 1);
        if (line.empty()) continue;
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0) return false;
        const std::string_view name = NameOf(line);
        const std::string_view value = Trim(line.substr(colon + 1));
        auto existing = std::find_if(headers.begin(), headers.end(), [&](const std::string& h) {
            return SameName(NameOf(h), name);
        });
        // An existing header of this name fails the whole call here, and the lines after it are
        // not looked at.
        if ((modifiers & HTTP_ADDREQ_FLAG_ADD_IF_NEW) != 0 && existing != headers.end()) {
            return false;
        }
        if ((modifiers & HTTP_ADDREQ_FLAG_REPLACE) != 0 && existing != headers.end()) {
            // Replacing with an empty value means removal: "Accept-Language:" deletes the first
            // header of that name.
            if (value.empty()) {
                headers.erase(existing);
            } else {
                *existing = std::string(name) + ": " + std::string(value);
            }
            continue;
        }
        // Replace without add changes existing headers only; a name not found is skipped and does
        // not count as a failure.
        if ((modifiers & HTTP_ADDREQ_FLAG_REPLACE) != 0 &&
            (modifiers & HTTP_ADDREQ_FLAG_ADD) == 0) {
            continue;
        }
        headers.push_back(std::string(name) + ": " + std::string(value));
    }
    return true;
}

// Called by libcurl once per header line. The "HTTP/" line starts a block, the following lines
// fill it, and the empty line decides whether this block is the final answer. Returning anything
// but the full byte count would make libcurl abort the transfer.
size_t Request::OnHeader(char* data, size_t size, size_t count, void* self) {
    auto& request = *static_cast<Request*>(self);
    const std::string_view line(data, size * count);
    request.Activity();
    if (line.starts_with("HTTP/")) {
        // Each status line starts afresh, so the headers of a 100 answer or of a followed
        // redirection don't mix with those of the final one.
        request.responseHeaders_.clear();
        request.locationSeen_ = false;
        request.status_ = 0;
        request.statusText_.clear();
        const size_t space = line.find(' ');
        if (space != std::string_view::npos) {
            // For "HTTP/1.1 404 Not Found\r\n" rest is "404 Not Found\r\n": from_chars stops at
            // the blank with 404, and the text after that blank is trimmed to "Not Found". A
            // status that is no number stays 0.
            const std::string_view rest = line.substr(space + 1);
            long status = 0;
            std::from_chars(rest.data(), rest.data() + rest.size(), status);
            request.status_ = status;
            const size_t textStart = rest.find(' ');
            if (textStart != std::string_view::npos) {
                request.statusText_ = std::string(Trim(rest.substr(textStart + 1)));
            }
        }
        request.responseHeaders_.emplace_back(Trim(line));
    } else if (Trim(line).empty()) {
        // The end of a header block; an interim (1xx) answer is followed by the real one, and
        // so is a redirection that libcurl follows.
        const bool followed =
            request.follow_ && request.locationSeen_ && IsRedirection(request.status_);
        // With 302 and a Location while follow_ is set, headersDone_ stays false and Drive goes on
        // to the next answer. The same 302 with INTERNET_FLAG_NO_AUTO_REDIRECT is final, and the
        // caller sees it.
        if (request.status_ >= 200 && !followed) request.headersDone_ = true;
    } else {
        if (SameName(NameOf(line), "Location")) request.locationSeen_ = true;
        request.responseHeaders_.emplace_back(Trim(line));
    }
    return size * count;
}

size_t Request::OnBody(char* data, size_t size, size_t count, void* self) {
    auto& request = *static_cast<Request*>(self);
    // Pausing takes nothing from this piece: libcurl keeps it and delivers it again after Read
    // resumes the transfer. The test looks at the unread bytes before appending, so the buffer can
    // pass kMaxReceived by one piece.
    if (request.received_.size() - request.receivedOffset_ >= kMaxReceived) {
        request.bodyPaused_ = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    // The buffer is reset only when all of it was read, which spares moving unread bytes to the
    // front.
    if (request.receivedOffset_ == request.received_.size()) {
        request.received_.clear();
        request.receivedOffset_ = 0;
    }
    request.received_.append(data, size * count);
    request.Activity();
    return size * count;
}

size_t Request::OnRead(char* data, size_t size, size_t count, void* self) {
    auto& request = *static_cast<Request*>(self);
    // Set before the check for data, so WaitForBodyRequest returns even when this call has nothing
    // to give and pauses.
    request.readAsked_ = true;
    const size_t available = request.sending_.size() - request.sendingOffset_;
    if (available == 0) {
        // To libcurl, 0 means the end of the body. An empty buffer in a streamed body that hasn't
        // ended must therefore pause instead, or the upload would stop early; Write and EndBody
        // resume it.
        if (request.bodyEnded_) return 0;
        request.readPaused_ = true;
        return CURL_READFUNC_PAUSE;
    }
    // With 300000 bytes waiting and room for 262144, this call hands over 262144 and the next one
    // the remaining 37856. Write waits until the buffer has been emptied this way.
    const size_t n = std::min(available, size * count);
    std::memcpy(data, request.sending_.data() + request.sendingOffset_, n);
    request.sendingOffset_ += n;
    if (request.sendingOffset_ == request.sending_.size()) {
        request.sending_.clear();
        request.sendingOffset_ = 0;
    }
    request.Activity();
    return n;
}

// Builds a new easy handle for each start, so no option of an earlier transfer lingers. libcurl
// copies the strings given to it, which is why locals such as url may go out of scope; the header
// list is not copied and needs headerList_.
DWORD Request::Configure(uint64_t total, bool withBody) {
    easy_.reset(curl_easy_init());
    if (easy_ == nullptr) throw std::bad_alloc();
    CURL* easy = easy_.get();
    const Connection& link = *connection;
    const Session& session = *link.session;
    std::string host = link.host;
    // An IPv6 address needs brackets, or its colons would run into the port: "::1" with port 8080
    // becomes "[::1]:8080".
    if (host.find(':') != std::string::npos && !host.starts_with('[')) host = "[" + host + "]";
    const bool secure = (flags & INTERNET_FLAG_SECURE) != 0;
    std::string object = this->object.empty() ? "/" : this->object;
    if (!object.starts_with('/')) object.insert(object.begin(), '/');
    const std::string url = std::string(secure ? "https://" : "http://") + host + ":" +
                            std::to_string(link.port) + PercentEncode(object);
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    // Keeps "/../" and "/./" in the path as given, where libcurl would otherwise resolve them.
    curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    // Drive gets the request back from this pointer when a finished transfer is reported.
    curl_easy_setopt(easy, CURLOPT_PRIVATE, this);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, session.agent.c_str());
    // Without this, a proxy's "200" answer to CONNECT would reach OnHeader and be taken for the
    // final response.
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // Large pieces each way, so that a transfer of gigabytes takes few steps.
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kBufferSize);
    curl_easy_setopt(easy, CURLOPT_UPLOAD_BUFFERSIZE, kBufferSize);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Request::OnHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Request::OnBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    long connectTimeout = static_cast<long>(timeouts.connect);
    if (const auto left = timeouts.Left()) {
        // The connection may not take longer than the deadline allows: with 60000 ms set and 1500
        // ms left, 1500 is used. The lower bound is 1 because libcurl reads 0 as its own default
        // time-out.
        connectTimeout = std::clamp<long>(static_cast<long>(left->count()), 1, connectTimeout);
    }
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, connectTimeout);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &Request::OnTlsContext);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, this);
    if (const char* file = std::getenv("SSL_CERT_FILE"); file != nullptr && *file != '\0') {
        curl_easy_setopt(easy, CURLOPT_CAINFO, file);
    }
    if (const char* folder = std::getenv("SSL_CERT_DIR"); folder != nullptr && *folder != '\0') {
        curl_easy_setopt(easy, CURLOPT_CAPATH, folder);
    }
    // An empty proxy string turns proxies off, including those named in environment variables. For
    // the other access types, such as INTERNET_OPEN_TYPE_PRECONFIG, nothing is set and libcurl
    // does consult those variables.
    if (session.accessType == INTERNET_OPEN_TYPE_DIRECT) {
        curl_easy_setopt(easy, CURLOPT_PROXY, "");
    } else if (session.accessType == INTERNET_OPEN_TYPE_PROXY) {
        curl_easy_setopt(easy, CURLOPT_PROXY, session.proxy.c_str());
        curl_easy_setopt(easy, CURLOPT_NOPROXY, session.proxyBypass.c_str());
    }
    if (!link.server.user.empty()) {
        curl_easy_setopt(easy, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
        curl_easy_setopt(easy, CURLOPT_USERNAME, link.server.user.c_str());
        curl_easy_setopt(easy, CURLOPT_PASSWORD, link.server.password.c_str());
    }
    if (!link.proxy.user.empty()) {
        curl_easy_setopt(easy, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
        curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, link.proxy.user.c_str());
        curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, link.proxy.password.c_str());
    }
    // Redirections of requests without a body: libcurl sends no credentials of the connection
    // to another host (CURLOPT_UNRESTRICTED_AUTH stays off), and an https request goes on
    // over https only.
    follow_ = (flags & INTERNET_FLAG_NO_AUTO_REDIRECT) == 0 && !withBody;
    if (follow_) {
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirections);
        curl_easy_setopt(easy, CURLOPT_UNRESTRICTED_AUTH, 0L);
        curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
    }
    // HEAD comes first because libcurl must know that no body follows the headers, whatever
    // Content-Length says; as a mere custom verb it would wait for one.
    if (verb == "HEAD") {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (withBody) {
        curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(total));
        curl_easy_setopt(easy, CURLOPT_READFUNCTION, &Request::OnRead);
        curl_easy_setopt(easy, CURLOPT_READDATA, this);
        // CURLOPT_UPLOAD alone would send PUT; this changes the verb and leaves the upload as it
        // is.
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, verb.c_str());
    } else if (verb == "GET") {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else {
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, verb.c_str());
    }

    curl_slist* list = nullptr;
    auto append = [&list](const std::string& line) {
        // On failure curl_slist_append returns null and leaves the old list intact, so list is
        // overwritten only on success and the catch block below can still free it.
        curl_slist* longer = curl_slist_append(list, line.c_str());
        if (longer == nullptr) throw std::bad_alloc();
        list = longer;
    };
    std::string accept;
    for (const std::string& type : acceptTypes) {
        accept += (accept.empty() ? "" : ", ") + type;
    }
    try {
        append(accept.empty() ? "Accept:" : "Accept: " + accept);
        append("Expect:");
        for (const std::string& line : headers) {
            // The length comes from CURLOPT_INFILESIZE_LARGE; a second one from the caller could
            // contradict it.
            if (!SameName(NameOf(line), "Content-Length")) append(line);
        }
    } catch (...) {
        curl_slist_free_all(list);
        throw;
    }
    // Frees the list of the previous start, which is possible only now that the easy handle using
    // it is gone.
    headerList_.reset(list);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list);
    return ERROR_SUCCESS;
}

// Resets the whole state of the last transfer and queues a new one, so a request can be sent
// again. No traffic flows yet: the callbacks first run when Drive does. Stop comes first because
// Configure destroys the old easy handle, which must not be in the multi handle by then.
DWORD Request::Start(std::string body, uint64_t total, bool streamed) {
    Stop();
    finished_ = false;
    result_ = CURLE_OK;
    timedOut_ = false;
    clientCertificateAsked_ = false;
    headersDone_ = false;
    status_ = 0;
    statusText_.clear();
    responseHeaders_.clear();
    received_.clear();
    receivedOffset_ = 0;
    bodyPaused_ = false;
    sending_ = std::move(body);
    sendingOffset_ = 0;
    // A body given complete is already ended, so OnRead answers 0 after its last byte and Write
    // refuses more.
    bodyEnded_ = !streamed;
    readPaused_ = false;
    readAsked_ = false;
    // POST and PUT count as having a body even when it is empty, so they go out with a length of
    // 0.
    const bool withBody = streamed || total > 0 || verb == "POST" || verb == "PUT";
    const DWORD configured = Configure(total, withBody);
    if (configured != ERROR_SUCCESS) return configured;
    if (curl_multi_add_handle(connection->session->multi.get(), easy_.get()) != CURLM_OK) {
        return ERROR_INTERNET_INTERNAL_ERROR;
    }
    inMulti_ = true;
    return ERROR_SUCCESS;
}

// The loop beneath all the waiting methods: test done, let libcurl work, collect finished
// transfers, check the time limits, then sleep until there is traffic. done is tested before any
// network work, so data already buffered is returned at once.
template <class Done>
DWORD Request::Drive(Done done) {
    CURLM* multi = connection->session->multi.get();
    // Restarts the idle clock, so the time the caller spent between two calls does not count
    // towards the receive time-out.
    Activity();
    bool connected = false;
    // Checked ahead of done: once the deadline has passed the call fails even if its condition
    // already holds.
    if (const auto left = timeouts.Left(); left && left->count() == 0) {
        timedOut_ = true;
        Stop();
        return ERROR_INTERNET_TIMEOUT;
    }
    while (true) {
        if (done()) return ERROR_SUCCESS;
        // Reached when the transfer ended, or was stopped by an earlier time-out, without the
        // condition being met; TransferError turns the recorded state into the error.
        if (finished_ || !inMulti_) return TransferError();
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK) return ERROR_INTERNET_INTERNAL_ERROR;
        int queued = 0;
        // The multi handle belongs to the session, so a message may concern another request. Its
        // result is stored in that request, because libcurl reports each completion once and the
        // owner would otherwise not learn of it.
        while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
            if (message->msg != CURLMSG_DONE) continue;
            Request* owner = nullptr;
            curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &owner);
            if (owner != nullptr) {
                owner->finished_ = true;
                owner->result_ = message->data.result;
            }
        }
        if (done()) return ERROR_SUCCESS;
        // Back to the top, where finished_ leads to TransferError; sleeping now would only cost
        // time.
        if (finished_) continue;
        // The receive time-out counts from the moment the connection stands (libcurl's
        // connect time-out covers the time before).
        if (!connected) {
            curl_off_t connectTime = 0;
            curl_easy_getinfo(easy_.get(), CURLINFO_CONNECT_TIME_T, &connectTime);
            if (connectTime > 0) {
                connected = true;
                Activity();
            }
        }
        const auto idle = std::chrono::steady_clock::now() - lastActivity_;
        const auto limit = std::chrono::milliseconds(timeouts.receive);
        const auto beforeDeadline = timeouts.Left();
        if ((connected && idle >= limit) || (beforeDeadline && beforeDeadline->count() == 0)) {
            timedOut_ = true;
            Stop();
            return ERROR_INTERNET_TIMEOUT;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limit - idle);
        // At most 100 ms, and less when a limit is closer: idle for 59950 of 60000 ms gives 50,
        // and a deadline 30 ms away cuts that to 30. The minimum of 1 avoids spinning on a wait of
        // 0. Before the connection stands, left has no meaning and isn't used.
        long long wait = connected ? std::clamp<long long>(left.count(), 1, 100) : 100;
        if (beforeDeadline) wait = std::clamp<long long>(beforeDeadline->count(), 1, wait);
        curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait), nullptr);
    }
}

// Picks the WinInet error for a transfer that ended without what the caller waited for. The
// special cases come before the switch, since the bare libcurl code would give a less exact answer
// for them.
DWORD Request::TransferError() const {
    if (timedOut_) return ERROR_INTERNET_TIMEOUT;
    // Servers may ask for a certificate and still accept a client without one, so the request for
    // it counts only when the transfer failed.
    if (clientCertificateAsked_ && result_ != CURLE_OK) {
        return ERROR_INTERNET_CLIENT_AUTH_CERT_NEEDED;
    }
    if (follow_ && IsRedirection(status_) &&
        (result_ == CURLE_TOO_MANY_REDIRECTS || result_ == CURLE_UNSUPPORTED_PROTOCOL)) {
        // A redirection libcurl refused to follow: from https to http, or too many.
        for (const std::string& line : responseHeaders_) {
            if (!SameName(NameOf(line), "Location")) continue;
            const std::string_view next = Trim(std::string_view(line).substr(line.find(':') + 1));
            if ((flags & INTERNET_FLAG_SECURE) != 0 && SameName(next.substr(0, 5), "http:")) {
                return ERROR_INTERNET_HTTPS_TO_HTTP_ON_REDIR;
            }
        }
        return ERROR_HTTP_REDIRECT_FAILED;
    }
    switch (result_) {
        // The transfer went well for libcurl, yet no final header block was seen.
        case CURLE_OK:
            return ERROR_HTTP_INVALID_SERVER_RESPONSE;
        case CURLE_OPERATION_TIMEDOUT:
            return ERROR_INTERNET_TIMEOUT;
        case CURLE_URL_MALFORMAT:
        case CURLE_UNSUPPORTED_PROTOCOL:
            return ERROR_INTERNET_INVALID_URL;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return ERROR_INTERNET_NAME_NOT_RESOLVED;
        case CURLE_COULDNT_CONNECT:
            return ERROR_INTERNET_CANNOT_CONNECT;
        // libcurl uses this one code for a wrong host name and for a bad certificate chain;
        // OpenSSL's verify result separates name, date and issuer.
        case CURLE_PEER_FAILED_VERIFICATION: {
            long verify = X509_V_OK;
            curl_easy_getinfo(easy_.get(), CURLINFO_SSL_VERIFYRESULT, &verify);
            // libcurl checks the host name itself and leaves OK or "unspecified" then.
            if (verify == X509_V_OK || verify == X509_V_ERR_UNSPECIFIED ||
                verify == X509_V_ERR_HOSTNAME_MISMATCH ||
                verify == X509_V_ERR_IP_ADDRESS_MISMATCH) {
                return ERROR_INTERNET_SEC_CERT_CN_INVALID;
            }
            if (verify == X509_V_ERR_CERT_HAS_EXPIRED || verify == X509_V_ERR_CERT_NOT_YET_VALID) {
                return ERROR_INTERNET_SEC_CERT_DATE_INVALID;
            }
            return ERROR_INTERNET_INVALID_CA;
        }
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_SHUTDOWN_FAILED:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_USE_SSL_FAILED:
            return ERROR_INTERNET_SECURITY_CHANNEL_ERROR;
        case CURLE_SEND_ERROR:
        case CURLE_PARTIAL_FILE:
            return ERROR_INTERNET_CONNECTION_ABORTED;
        case CURLE_RECV_ERROR:
            return ERROR_INTERNET_CONNECTION_RESET;
        case CURLE_GOT_NOTHING:
        case CURLE_WEIRD_SERVER_REPLY:
            return ERROR_HTTP_INVALID_SERVER_RESPONSE;
        case CURLE_OUT_OF_MEMORY:
            return ERROR_NOT_ENOUGH_MEMORY;
        default:
            return ERROR_INTERNET_INTERNAL_ERROR;
    }
}

DWORD Request::WaitForHeaders() {
    const DWORD error = Drive([this] { return headersDone_; });
    // A redirection libcurl did not follow after all (it ended the transfer with it) is the
    // response.
    if (error != ERROR_SUCCESS && finished_ && result_ == CURLE_OK && status_ >= 200) {
        headersDone_ = true;
        return ERROR_SUCCESS;
    }
    return error;
}

// Headers also end the wait, because a server may answer before it takes any of the body, and
// libcurl might then not ask for it.
DWORD Request::WaitForBodyRequest() {
    return Drive([this] { return readAsked_ || headersDone_; });
}

DWORD Request::Write(const void* data, size_t size) {
    if (!inMulti_ || bodyEnded_) return ERROR_INTERNET_INCORRECT_HANDLE_STATE;
    if (finished_) return TransferError();
    // The bytes must be in the buffer before the transfer resumes, or OnRead would find it empty
    // and pause again.
    sending_.append(static_cast<const char*>(data), size);
    if (readPaused_) {
        // Cleared before the call, since libcurl may run callbacks from within curl_easy_pause and
        // a new pause set there must not be overwritten.
        readPaused_ = false;
        curl_easy_pause(easy_.get(), CURLPAUSE_CONT);
    }
    const DWORD error = Drive([this] { return sending_.empty() || headersDone_; });
    if (error != ERROR_SUCCESS) return error;
    // An answer before the whole body went (the server refused it): the rest is not sent.
    return sending_.empty() ? ERROR_SUCCESS : ERROR_INTERNET_CONNECTION_ABORTED;
}

DWORD Request::EndBody() {
    if (!inMulti_ || bodyEnded_) return ERROR_INTERNET_INCORRECT_HANDLE_STATE;
    // Set before resuming, so that OnRead answers 0 and ends the body instead of pausing once
    // more.
    bodyEnded_ = true;
    if (readPaused_) {
        readPaused_ = false;
        curl_easy_pause(easy_.get(), CURLPAUSE_CONT);
    }
    return WaitForHeaders();
}

DWORD Request::Read(void* data, size_t size, size_t* read) {
    *read = 0;
    if (!headersDone_) return ERROR_INTERNET_INCORRECT_HANDLE_STATE;
    // Resumes only when the buffer is used up, which keeps further data waiting in libcurl while
    // the caller still has bytes to read.
    if (receivedOffset_ == received_.size() && bodyPaused_) {
        bodyPaused_ = false;
        curl_easy_pause(easy_.get(), CURLPAUSE_CONT);
    }
    // The end of the transfer counts as done here, so a completed body comes back as ERROR_SUCCESS
    // with *read at 0 and not as a transfer error.
    const DWORD error =
        Drive([this] { return receivedOffset_ < received_.size() || finished_ || !inMulti_; });
    // Buffered bytes go out ahead of any error, so what arrived before a failure is still
    // delivered; the failure shows on a later call, when the buffer is empty.
    if (receivedOffset_ < received_.size()) {
        const size_t n = std::min(size, received_.size() - receivedOffset_);
        std::memcpy(data, received_.data() + receivedOffset_, n);
        receivedOffset_ += n;
        *read = n;
        return ERROR_SUCCESS;
    }
    if (error != ERROR_SUCCESS) return error;
    // Drive reports success for a transfer that has ended, however it ended, so a broken body has
    // to be told from a complete one here.
    if (timedOut_ || result_ != CURLE_OK) return TransferError();
    return ERROR_SUCCESS;
}

}  // namespace qvt::net
