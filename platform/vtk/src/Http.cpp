/*
 * Carries out HTTP exchanges and raw, optionally TLS-wrapped connections on top of libcurl, with
 * one deadline and one set of error codes for both. Exchange and Connection each configure a
 * CurlTransfer, whose Perform runs the curl handle and repeats the transfer when a proxy demands
 * credentials. While it runs, OnHeader and OnBody fill the transfer's Received record, which
 * Exchange then checks and returns as the answer. A Connection keeps its transfer after the
 * connect phase and moves bytes with curl_easy_send and curl_easy_recv, polling the socket
 * whenever curl would block. StartNetwork and StopNetwork count the users of curl's global state,
 * which has to be set up before transfers run. Failures leave as KitError, mostly after a log
 * line.
 */
#include "Http.h"

#include <curl/curl.h>
#include <openssl/pem.h>
#include <poll.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <mutex>
#include <utility>

#include "win/hex.h"
#include "win/secret.h"

namespace qvt::vtk {

namespace {

// Proxy credentials are asked for at most this often per exchange.
constexpr int kMaxCredentialTries = 3;
// Size of each of the two credential buffers, terminator included, so a user name or password
// holds at most 255 characters.
constexpr size_t kCredentialSize = 256;

using CurlPtr = Owned<CURL, curl_easy_cleanup>;
using HeaderListPtr = Owned<curl_slist, curl_slist_free_all>;

// Guards the count below and also curl's global set-up and clean-up, so a start cannot overlap
// with a stop on another thread.
std::mutex g_networkLock;
int g_networkUsers = 0;

// What the two curl callbacks gather. One record serves all attempts of a transfer, so Perform
// resets the body and the flag before each attempt, while the limit and the realm carry over.
struct Received {
    Bytes body;
    // Unlimited unless the caller lowers it, as Exchange does.
    size_t limit = SIZE_MAX;
    std::string realm;  // of the last Proxy-Authenticate challenge
    // Set by OnBody when it refuses data; curl itself then reports only a write error, which does
    // not tell the reason.
    bool tooLarge = false;
};

// Keeps the body while it stays within its limit; past it, the transfer ends at once.
size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto* received = static_cast<Received*>(user);
    const size_t bytes = size * count;
    // The subtraction cannot wrap, because the body never grows past the limit; adding the sizes
    // instead could overflow. With a limit of 100 and 90 bytes held, a chunk of 10 is kept and one
    // of 11 is refused.
    if (bytes > received->limit - received->body.size()) {
        received->tooLarge = true;
        // A count other than the one offered makes curl abort the transfer.
        return 0;
    }
    received->body.insert(received->body.end(), data, data + bytes);
    return bytes;
}

// Keeps the realm of a proxy's challenge: Proxy-Authenticate: Basic realm="..."
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto* received = static_cast<Received*>(user);
    const size_t bytes = size * count;
    std::string line(data, bytes);
    // Header names are matched without regard to case. The lowered copy has the same length, so
    // offsets found in it also hold in the original line, from which the realm is taken with its
    // case intact.
    std::string lower = line;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower.starts_with("proxy-authenticate:")) {
        const size_t realm = lower.find("realm=\"");
        if (realm != std::string::npos) {
            // Skips the 7 characters of realm=" to reach the first character of the value.
            const size_t start = realm + 7;
            const size_t end = line.find('"', start);
            // Without a closing quote the rest of the line is taken.
            received->realm = line.substr(start, end == std::string::npos ? end : end - start);
        }
    }
    // A new response (after a redirect or a retry) starts with its status line; the body of
    // an earlier one is dropped.
    if (lower.starts_with("http/")) received->body.clear();
    // The whole line is reported as consumed even when it was of no interest, since anything less
    // would end the transfer.
    return bytes;
}

// Writes the certificates one after another as PEM text through a memory BIO, the form in which
// curl takes a bundle of roots.
std::string PemOf(const std::vector<X509Ptr>& certificates) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (bio == nullptr) throw std::bad_alloc();
    for (const X509Ptr& certificate : certificates) {
        if (!PEM_write_bio_X509(bio.get(), certificate.get())) throw std::bad_alloc();
    }
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    // The data pointer belongs to the BIO, so the text is copied out before the BIO is freed on
    // return.
    return std::string(data, static_cast<size_t>(length));
}

// The kit error of a failed transfer; any other failure is VTK_ERR_SEND. Time-outs and
// answers beyond their limit are told apart before this table is asked.
constexpr std::pair<CURLcode, int> kTransferErrors[] = {
    {CURLE_URL_MALFORMAT, VTK_ERR_BAD_URL},
    {CURLE_UNSUPPORTED_PROTOCOL, VTK_ERR_UNSUPPORTED_SCHEME},
    {CURLE_COULDNT_RESOLVE_PROXY, VTK_ERR_CONNECT},
    {CURLE_COULDNT_RESOLVE_HOST, VTK_ERR_CONNECT},
    {CURLE_COULDNT_CONNECT, VTK_ERR_CONNECT},
    {CURLE_SSL_CONNECT_ERROR, VTK_ERR_CONNECT},
    {CURLE_PEER_FAILED_VERIFICATION, VTK_ERR_CONNECT},
    {CURLE_SSL_CACERT_BADFILE, VTK_ERR_CONNECT},
};

// Looks the code up in the table above. A code without an entry, such as CURLE_TOO_MANY_REDIRECTS,
// becomes VTK_ERR_SEND.
int ErrorOf(CURLcode code) {
    for (const auto& [transfer, error] : kTransferErrors) {
        if (transfer == code) return error;
    }
    return VTK_ERR_SEND;
}

// Sets one option or throws. curl_easy_setopt is variadic and converts nothing, so the value must
// already have the exact type the option expects: long for numbers and switches (hence 1L),
// curl_off_t for the _LARGE options.
void Set(CURL* curl, CURLoption option, auto value) {
    if (curl_easy_setopt(curl, option, value) != CURLE_OK) {
        throw KitError(VTK_ERR_INTERNAL, "a network option was refused");
    }
}

// The tail shared by the log lines about time-outs; it names the whole budget, not the time that
// was left.
std::string Within(const Deadline& deadline) {
    return "within " + std::to_string(deadline.BudgetMs()) + " ms";
}

// A curl handle for one exchange with the URL, the context's proxy and the context's roots
// for TLS.
class CurlTransfer {
public:
    // The handle is given the addresses of failure_ and received_, so the object must stay where
    // it was built; Connection therefore holds it through a unique_ptr.
    CurlTransfer(const Context& context, const std::string& url, const char* protocols)
        : context_(context), curl_(curl_easy_init()), target_(UrlForTransfer(url)) {
        if (curl_ == nullptr) throw std::bad_alloc();
        CURL* handle = curl_.get();
        Set(handle, CURLOPT_ERRORBUFFER, failure_);
        Set(handle, CURLOPT_URL, target_.c_str());
        Set(handle, CURLOPT_PROTOCOLS_STR, protocols);
        // Keeps curl from using signals for its time-outs, which would be unsuitable in a process
        // with several threads.
        Set(handle, CURLOPT_NOSIGNAL, 1L);
        Set(handle, CURLOPT_WRITEFUNCTION, OnBody);
        Set(handle, CURLOPT_WRITEDATA, &received_);
        Set(handle, CURLOPT_HEADERFUNCTION, OnHeader);
        Set(handle, CURLOPT_HEADERDATA, &received_);
        // Only the proxy of the context, never one from the environment.
        Set(handle, CURLOPT_PROXY, context.options.proxy.c_str());
        Set(handle, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
        if (context.options.sslRootsSet) {
            roots_ = PemOf(context.options.sslRoots);
            // CURL_BLOB_COPY makes curl take its own copy, so the local blob structure may go out
            // of scope.
            curl_blob blob{roots_.data(), roots_.size(), CURL_BLOB_COPY};
            Set(handle, CURLOPT_CAINFO_BLOB, &blob);
            // Clears the default certificate directory, so that the context's roots are not joined
            // by those of the system.
            Set(handle, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
        }
    }

    CURL* Handle() const { return curl_.get(); }
    Received& Answer() { return received_; }

    // Runs the transfer by the deadline, asking the context's callback for proxy credentials
    // when the proxy demands them. The time the user takes to answer is not the server's:
    // the deadline starts afresh after each answer. The last transfer's result.
    CURLcode Perform(Deadline& deadline) {
        CURL* handle = curl_.get();
        // Each pass is one transfer. The callback can be asked in passes 0, 1 and 2; a demand for
        // credentials in pass 3 gives up, so at most four transfers run.
        for (int tries = 0;; ++tries) {
            received_.body.clear();
            received_.tooLarge = false;
            const long left = static_cast<long>(deadline.Left().count());
            // curl reads a time-out of 0 as its default rather than as no time at all, so an
            // expired deadline must be answered here.
            if (left == 0) return CURLE_OPERATION_TIMEDOUT;
            Set(handle, CURLOPT_TIMEOUT_MS, left);
            Set(handle, CURLOPT_CONNECTTIMEOUT_MS, left);
            const CURLcode code = curl_easy_perform(handle);
            long status = 0;
            long connectStatus = 0;
            curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
            curl_easy_getinfo(handle, CURLINFO_HTTP_CONNECTCODE, &connectStatus);
            // A plain request through the proxy shows 407 as its response code, while a refused
            // tunnel shows it as the CONNECT code. Both are looked at before the curl result,
            // since a refused tunnel also fails the transfer.
            if (status != 407 && connectStatus != 407) return code;
            if (tries >= kMaxCredentialTries || context_.options.proxyAuth.callback == nullptr) {
                throw KitError(VTK_ERR_SEND, "the proxy wants credentials");
            }
            context_.Line(VTK_LOG_INFO,
                          "HTTP: the proxy asks for credentials, realm " + received_.realm);
            // Wipes the previous answer, so that a shorter new one leaves no remains of it behind.
            std::fill(credentials_.data(), credentials_.data() + credentials_.size(), 0);
            char* user = reinterpret_cast<char*>(credentials_.data());
            // One buffer holds both values: the user name in the first 256 bytes and the password
            // in the second 256.
            char* password = user + kCredentialSize;
            if (context_.options.proxyAuth.callback(context_.options.proxyAuth.userData,
                                                    received_.realm.c_str(), user, password,
                                                    kCredentialSize) != 0) {
                throw KitError(VTK_ERR_SEND, "proxy credentials were not given");
            }
            // Terminates both strings even if the callback filled its buffers completely, because
            // curl reads them up to the zero byte.
            user[kCredentialSize - 1] = '\0';
            password[kCredentialSize - 1] = '\0';
            Set(handle, CURLOPT_PROXYUSERNAME, user);
            Set(handle, CURLOPT_PROXYPASSWORD, password);
            deadline.Restart();
        }
    }

    // What went wrong, for the log.
    std::string Failure(CURLcode code) const {
        // curl's own message for this transfer is more specific than the general text for the
        // code, but it is not written for every failure.
        return failure_[0] != 0 ? failure_ : curl_easy_strerror(code);
    }

    // Whether the transfer got as far as sending its request: the server (and the proxy's
    // tunnel, and TLS) was reached.
    bool Reached() const {
        // Stays 0 when the transfer ended before curl was ready to send, for instance during name
        // lookup or the TLS handshake. Exchange uses this to choose between VTK_ERR_NO_RESPONSE
        // and VTK_ERR_CONNECT after a time-out.
        curl_off_t pretransfer = 0;
        curl_easy_getinfo(curl_.get(), CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
        return pretransfer > 0;
    }

private:
    // Held by reference, so the context must outlive the transfer.
    const Context& context_;
    CurlPtr curl_;
    std::string target_;
    std::string roots_;
    char failure_[CURL_ERROR_SIZE] = {};
    Received received_;
    // Twice the buffer size, for user name and password side by side.
    win::SecretBytes credentials_ = win::SecretBytes(2 * kCredentialSize);
};

}  // namespace

std::chrono::milliseconds Deadline::Left() const {
    // Rounds up, so that 0.4 ms left counts as 1 ms and 0 means the deadline has really passed. A
    // passed deadline gives 0, never a negative time.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end_ - Clock::now());
    return std::max(left, std::chrono::milliseconds(0));
}

// Percent-encodes spaces, control characters and bytes outside ASCII and leaves the rest alone: "a
// b" becomes "a%20b". A '%' is not touched, so escapes already in the URL are not encoded twice.
std::string UrlForTransfer(std::string_view url) {
    std::string out;
    out.reserve(url.size());
    for (const char c : url) {
        const auto byte = static_cast<uint8_t>(c);
        if (byte <= 0x20 || byte >= 0x7F) {
            out += '%';
            out += win::BytesToHexUpper({&byte, 1});
        } else {
            out += c;
        }
    }
    return out;
}

void StartNetwork() {
    std::lock_guard lock(g_networkLock);
    // Only the first user initialises curl. If that fails, the count stays at 0, so a failed start
    // must not be paired with a stop and a later start tries again.
    if (g_networkUsers == 0 && curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        throw KitError(VTK_ERR_INTERNAL, "the network client cannot start");
    }
    ++g_networkUsers;
}

void StopNetwork() {
    std::lock_guard lock(g_networkLock);
    // The last user cleans up; a stop without a start does nothing.
    if (g_networkUsers > 0 && --g_networkUsers == 0) curl_global_cleanup();
}

// Sends one OCSP request by POST, or fetches by GET for any other kind of transfer, where `body`
// is ignored. Returns the non-empty body of a 2xx answer and throws KitError for everything else.
Bytes Exchange(const Context& context, Transfer transfer, const std::string& url,
               const Bytes& body) {
    if (url.empty()) throw KitError(VTK_ERR_BAD_URL, "no URL");
    CurlTransfer exchange(context, url, "http,https");
    CURL* handle = exchange.Handle();
    const size_t limit =
        transfer == Transfer::OcspPost ? context.options.maxOcspSize : context.options.maxCrlSize;
    // Enforced by OnBody as the data arrives, which also covers answers that announce no length.
    exchange.Answer().limit = limit;
    // An answer that announces a length beyond the limit is refused before its body is read.
    Set(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limit));

    // curl keeps only the pointer to this list, so it has to live until the transfer is over.
    HeaderListPtr headers;
    if (transfer == Transfer::OcspPost) {
        headers.reset(curl_slist_append(nullptr, "Content-Type: application/ocsp-request"));
        if (headers == nullptr) throw std::bad_alloc();
        Set(handle, CURLOPT_HTTPHEADER, headers.get());
        // The request body is not copied either; curl reads it from the caller's buffer while
        // Perform runs. The size is given separately because the body is binary and may contain
        // zero bytes.
        Set(handle, CURLOPT_POSTFIELDS, body.data());
        Set(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    } else {
        // Only fetches follow redirects, at most three and only to http or https. A redirect
        // answering a POST is not followed and ends below as a status outside 2xx.
        Set(handle, CURLOPT_FOLLOWLOCATION, 1L);
        Set(handle, CURLOPT_MAXREDIRS, 3L);
        Set(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    }

    Deadline deadline(std::chrono::milliseconds(context.options.exchangeTimeoutMs));
    const CURLcode code = exchange.Perform(deadline);
    Received& received = exchange.Answer();
    // Comes before the other checks, because a body refused by OnBody shows up as a write error
    // and would otherwise be reported as VTK_ERR_SEND.
    if (received.tooLarge || code == CURLE_FILESIZE_EXCEEDED) {
        context.Line(VTK_LOG_ERROR, "HTTP: " + url + ": the answer exceeds its limit of " +
                                        std::to_string(limit) + " bytes");
        throw KitError(VTK_ERR_TOO_LARGE, "the answer is too large");
    }
    if (code == CURLE_OPERATION_TIMEDOUT) {
        if (exchange.Reached()) {
            context.Line(VTK_LOG_ERROR,
                         "HTTP: " + url + ": no complete answer " + Within(deadline));
            throw KitError(VTK_ERR_NO_RESPONSE, "no answer in time");
        }
        context.Line(VTK_LOG_ERROR,
                     "HTTP: " + url + ": the server was not reached " + Within(deadline));
        throw KitError(VTK_ERR_CONNECT, "the server was not reached in time");
    }
    if (code != CURLE_OK) {
        context.Line(VTK_LOG_ERROR, "HTTP: " + url + ": " + exchange.Failure(code));
        throw KitError(ErrorOf(code), curl_easy_strerror(code));
    }
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    // curl counts an answer such as 404 as a successful transfer, so the status needs its own
    // check.
    if (status < 200 || status > 299) {
        context.Line(VTK_LOG_ERROR,
                     "HTTP: " + url + ": the server answered " + std::to_string(status));
        throw KitError(VTK_ERR_SEND, "the server answered with an error status");
    }
    if (received.body.empty()) throw KitError(VTK_ERR_NO_RESPONSE, "an empty answer");
    // `received` is a reference into the exchange, so without the move the body would be copied.
    return std::move(received.body);
}

// ---- Connections ----------------------------------------------------------------------------

struct Connection::State {
    State(const Context& context, Deadline& deadline, std::string label,
          std::unique_ptr<CurlTransfer> transfer, curl_socket_t socket)
        : context(context),
          deadline(deadline),
          label(std::move(label)),
          transfer(std::move(transfer)),
          socket(socket) {}

    // The context and the deadline belong to the caller and must outlive the connection. The
    // deadline is shared, so connecting, sending and receiving all draw on the same budget.
    const Context& context;
    Deadline& deadline;
    std::string label;  // what the log lines begin with
    std::unique_ptr<CurlTransfer> transfer;
    curl_socket_t socket = CURL_SOCKET_BAD;

    // Waits for the socket to become ready for `events` by the deadline.
    void Wait(short events) {
        // Returns only when poll reports something on the socket, which may also be an error or a
        // hang-up; the caller's next send or receive then brings that to light. Running out of
        // time throws.
        const long long left = deadline.Left().count();
        if (left > 0) {
            pollfd ready{socket, events, 0};
            int result = 0;
            do {
                // poll takes an int, so longer waits are capped at INT_MAX milliseconds. A wait
                // interrupted by a signal is started again.
                result = poll(&ready, 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
            } while (result < 0 && errno == EINTR);
            if (result > 0) return;
            if (result < 0) throw KitError(VTK_ERR_SEND, "the connection cannot be waited on");
        }
        TimedOut();
    }

    [[noreturn]] void TimedOut() const {
        context.Line(VTK_LOG_ERROR, label + ": no complete answer " + Within(deadline));
        throw KitError(VTK_ERR_NO_RESPONSE, "no answer in time");
    }

    [[noreturn]] void Broken(const std::string& what) const {
        context.Line(VTK_LOG_ERROR, label + ": " + what);
        throw KitError(VTK_ERR_SEND, what);
    }
};

Connection::Connection(const Context& context, std::string label, const std::string& host, int port,
                       bool tls, Deadline& deadline) {
    // curl sets up the connection only (CURLOPT_CONNECT_ONLY): the TCP connection, the
    // proxy's tunnel (forced, since no HTTP goes to the proxy) and, for an https URL, the TLS
    // handshake with the peer verified for `host`. No HTTP request is ever sent on it.
    const std::string url =
        std::string(tls ? "https" : "http") + "://" + host + ":" + std::to_string(port) + "/";
    auto transfer = std::make_unique<CurlTransfer>(context, url, tls ? "https" : "http");
    CURL* handle = transfer->Handle();
    Set(handle, CURLOPT_CONNECT_ONLY, 1L);
    Set(handle, CURLOPT_HTTPPROXYTUNNEL, 1L);
    // The bytes that follow are not HTTP, so no HTTP version is offered in the TLS handshake.
    Set(handle, CURLOPT_SSL_ENABLE_ALPN, 0L);
    const CURLcode code = transfer->Perform(deadline);
    if (code == CURLE_OPERATION_TIMEDOUT) {
        context.Line(VTK_LOG_ERROR, label + ": the server was not reached " + Within(deadline));
        throw KitError(VTK_ERR_CONNECT, "the server was not reached in time");
    }
    if (code != CURLE_OK) {
        context.Line(VTK_LOG_ERROR, label + ": " + transfer->Failure(code));
        // At this stage every failure but a malformed URL counts as a failure to connect, so the
        // table behind ErrorOf is not used.
        throw KitError(code == CURLE_URL_MALFORMAT ? VTK_ERR_BAD_URL : VTK_ERR_CONNECT,
                       curl_easy_strerror(code));
    }
    // curl_easy_send and curl_easy_recv do not block, so the socket is needed for polling between
    // calls. It still belongs to curl and is closed along with the handle.
    curl_socket_t socket = CURL_SOCKET_BAD;
    if (curl_easy_getinfo(handle, CURLINFO_ACTIVESOCKET, &socket) != CURLE_OK ||
        socket == CURL_SOCKET_BAD) {
        throw KitError(VTK_ERR_CONNECT, "no connection");
    }
    state_ =
        std::make_unique<State>(context, deadline, std::move(label), std::move(transfer), socket);
}

Connection::~Connection() = default;

// Returns once all bytes are handed over. curl may take only part of them: if 600 of 1000 are
// accepted, the next round offers the remaining 400.
void Connection::Send(std::span<const unsigned char> bytes) {
    while (!bytes.empty()) {
        size_t sent = 0;
        const CURLcode code =
            curl_easy_send(state_->transfer->Handle(), bytes.data(), bytes.size(), &sent);
        if (code == CURLE_AGAIN) {
            state_->Wait(POLLOUT);
            continue;
        }
        if (code != CURLE_OK) state_->Broken(state_->transfer->Failure(code));
        bytes = bytes.subspan(sent);
    }
}

// Fills the whole buffer or throws, so the caller must ask for exactly as many bytes as it
// expects.
void Connection::Receive(std::span<unsigned char> buffer) {
    while (!buffer.empty()) {
        // Checked in each round, not only when waiting, so a server that keeps delivering a few
        // bytes at a time cannot stretch the exchange beyond the deadline.
        if (state_->deadline.Left().count() == 0) state_->TimedOut();
        size_t got = 0;
        // Reading is tried before polling, because the TLS layer may already hold decrypted bytes
        // that the socket would no longer announce.
        const CURLcode code =
            curl_easy_recv(state_->transfer->Handle(), buffer.data(), buffer.size(), &got);
        if (code == CURLE_AGAIN) {
            state_->Wait(POLLIN);
            continue;
        }
        if (code != CURLE_OK) state_->Broken(state_->transfer->Failure(code));
        // Success with no bytes is how curl reports that the peer closed the connection; here the
        // buffer is still not full, so the answer is incomplete.
        if (got == 0) state_->Broken("the server closed the connection");
        buffer = buffer.subspan(got);
    }
}

}  // namespace qvt::vtk
