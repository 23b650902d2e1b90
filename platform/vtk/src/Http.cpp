#include "Http.h"

#include <curl/curl.h>
#include <openssl/pem.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <utility>

#include "win/hex.h"
#include "win/secret.h"

namespace qvt::vtk {

namespace {

// Answers larger than this are refused: a CRL of a large authority runs to a few MiB.
constexpr size_t kMaxAnswer = 64u << 20;
constexpr long kConnectTimeoutSeconds = 15;
constexpr long kTransferTimeoutSeconds = 120;
// Proxy credentials are asked for at most this often per exchange.
constexpr int kMaxCredentialTries = 3;
constexpr size_t kCredentialSize = 256;

using CurlPtr = Owned<CURL, curl_easy_cleanup>;
using HeaderListPtr = Owned<curl_slist, curl_slist_free_all>;

std::mutex g_networkLock;
int g_networkUsers = 0;

struct Received {
    Bytes body;
    std::string realm;  // of the last Proxy-Authenticate challenge
    bool tooLarge = false;
};

size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto* received = static_cast<Received*>(user);
    const size_t bytes = size * count;
    if (received->body.size() + bytes > kMaxAnswer) {
        received->tooLarge = true;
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
    std::string lower = line;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower.starts_with("proxy-authenticate:")) {
        const size_t realm = lower.find("realm=\"");
        if (realm != std::string::npos) {
            const size_t start = realm + 7;
            const size_t end = line.find('"', start);
            received->realm = line.substr(start, end == std::string::npos ? end : end - start);
        }
    }
    // A new response (after a redirect or a retry) starts with its status line; the body of
    // an earlier one is dropped.
    if (lower.starts_with("http/")) received->body.clear();
    return bytes;
}

std::string PemOf(const std::vector<X509Ptr>& certificates) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (bio == nullptr) throw std::bad_alloc();
    for (const X509Ptr& certificate : certificates) {
        if (!PEM_write_bio_X509(bio.get(), certificate.get())) throw std::bad_alloc();
    }
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<size_t>(length));
}

// The kit error of a failed transfer; any other failure is VTK_ERR_SEND.
constexpr std::pair<CURLcode, int> kTransferErrors[] = {
    {CURLE_URL_MALFORMAT, VTK_ERR_BAD_URL},
    {CURLE_UNSUPPORTED_PROTOCOL, VTK_ERR_UNSUPPORTED_SCHEME},
    {CURLE_COULDNT_RESOLVE_PROXY, VTK_ERR_CONNECT},
    {CURLE_COULDNT_RESOLVE_HOST, VTK_ERR_CONNECT},
    {CURLE_COULDNT_CONNECT, VTK_ERR_CONNECT},
    {CURLE_OPERATION_TIMEDOUT, VTK_ERR_CONNECT},
    {CURLE_SSL_CONNECT_ERROR, VTK_ERR_CONNECT},
    {CURLE_PEER_FAILED_VERIFICATION, VTK_ERR_CONNECT},
    {CURLE_SSL_CACERT_BADFILE, VTK_ERR_CONNECT},
    {CURLE_LDAP_CANNOT_BIND, VTK_ERR_CONNECT},
};

int ErrorOf(CURLcode code) {
    for (const auto& [transfer, error] : kTransferErrors) {
        if (transfer == code) return error;
    }
    return VTK_ERR_SEND;
}

void Set(CURL* curl, CURLoption option, auto value) {
    if (curl_easy_setopt(curl, option, value) != CURLE_OK) {
        throw KitError(VTK_ERR_INTERNAL, "a network option was refused");
    }
}

}  // namespace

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
    if (g_networkUsers == 0 && curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        throw KitError(VTK_ERR_INTERNAL, "the network client cannot start");
    }
    ++g_networkUsers;
}

void StopNetwork() {
    std::lock_guard lock(g_networkLock);
    if (g_networkUsers > 0 && --g_networkUsers == 0) curl_global_cleanup();
}

Bytes Exchange(const Context& context, Transfer transfer, const std::string& url,
               const Bytes& body) {
    if (url.empty()) throw KitError(VTK_ERR_BAD_URL, "no URL");
    CurlPtr curl(curl_easy_init());
    if (curl == nullptr) throw std::bad_alloc();
    CURL* handle = curl.get();
    Received received;
    char failure[CURL_ERROR_SIZE] = {};
    Set(handle, CURLOPT_ERRORBUFFER, failure);
    const std::string target = UrlForTransfer(url);
    Set(handle, CURLOPT_URL, target.c_str());
    Set(handle, CURLOPT_NOSIGNAL, 1L);
    Set(handle, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    Set(handle, CURLOPT_TIMEOUT, kTransferTimeoutSeconds);
    Set(handle, CURLOPT_WRITEFUNCTION, OnBody);
    Set(handle, CURLOPT_WRITEDATA, &received);
    Set(handle, CURLOPT_HEADERFUNCTION, OnHeader);
    Set(handle, CURLOPT_HEADERDATA, &received);
    // Only the proxy of the context, never one from the environment.
    Set(handle, CURLOPT_PROXY, context.options.proxy.c_str());
    Set(handle, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));

    HeaderListPtr headers;
    if (transfer == Transfer::OcspPost) {
        Set(handle, CURLOPT_PROTOCOLS_STR, "http,https");
        headers.reset(curl_slist_append(nullptr, "Content-Type: application/ocsp-request"));
        if (headers == nullptr) throw std::bad_alloc();
        Set(handle, CURLOPT_HTTPHEADER, headers.get());
        Set(handle, CURLOPT_POSTFIELDS, body.data());
        Set(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    } else {
        Set(handle, CURLOPT_PROTOCOLS_STR, "http,https,ldap,ldaps");
        Set(handle, CURLOPT_FOLLOWLOCATION, 1L);
        Set(handle, CURLOPT_MAXREDIRS, 3L);
        Set(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    }
    std::string roots;
    if (context.options.sslRootsSet) {
        roots = PemOf(context.options.sslRoots);
        curl_blob blob{roots.data(), roots.size(), CURL_BLOB_COPY};
        Set(handle, CURLOPT_CAINFO_BLOB, &blob);
        Set(handle, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    }

    win::SecretBytes credentials(2 * kCredentialSize);
    for (int tries = 0;; ++tries) {
        received.body.clear();
        received.tooLarge = false;
        const CURLcode code = curl_easy_perform(handle);
        long status = 0;
        long connectStatus = 0;
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
        curl_easy_getinfo(handle, CURLINFO_HTTP_CONNECTCODE, &connectStatus);
        const bool proxyWantsCredentials = status == 407 || connectStatus == 407;
        if (proxyWantsCredentials && tries < kMaxCredentialTries &&
            context.options.proxyAuth.callback != nullptr) {
            context.Line(VTK_LOG_INFO,
                         "HTTP: the proxy asks for credentials, realm " + received.realm);
            std::fill(credentials.data(), credentials.data() + credentials.size(), 0);
            char* user = reinterpret_cast<char*>(credentials.data());
            char* password = user + kCredentialSize;
            if (context.options.proxyAuth.callback(context.options.proxyAuth.userData,
                                                   received.realm.c_str(), user, password,
                                                   kCredentialSize) != 0) {
                throw KitError(VTK_ERR_SEND, "proxy credentials were not given");
            }
            user[kCredentialSize - 1] = '\0';
            password[kCredentialSize - 1] = '\0';
            Set(handle, CURLOPT_PROXYUSERNAME, user);
            Set(handle, CURLOPT_PROXYPASSWORD, password);
            continue;
        }
        if (proxyWantsCredentials) throw KitError(VTK_ERR_SEND, "the proxy wants credentials");
        if (received.tooLarge) throw KitError(VTK_ERR_SEND, "the answer is too large");
        if (code != CURLE_OK) {
            context.Line(VTK_LOG_ERROR, "HTTP: " + url + ": " +
                                            (failure[0] != 0 ? failure : curl_easy_strerror(code)));
            throw KitError(ErrorOf(code), curl_easy_strerror(code));
        }
        // ldap answers carry no status; http ones must say success.
        if (status != 0 && (status < 200 || status > 299)) {
            context.Line(VTK_LOG_ERROR,
                         "HTTP: " + url + ": the server answered " + std::to_string(status));
            throw KitError(VTK_ERR_SEND, "the server answered with an error status");
        }
        if (received.body.empty()) throw KitError(VTK_ERR_NO_RESPONSE, "an empty answer");
        return std::move(received.body);
    }
}

}  // namespace qvt::vtk
