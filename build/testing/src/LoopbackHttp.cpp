#include "testing/LoopbackHttp.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <stdexcept>
#include <thread>
#include <utility>

namespace qvt::test {

namespace {

// Checked before each read, so the buffered data can pass this 1 MiB by up to one 64 KiB buffer.
constexpr size_t kMaxHead = 1u << 20;
// Holds for each single wait, not for a whole request, so a peer that keeps sending is not cut
// off.
constexpr int kReceiveWaitMs = 5000;

// This deleter and those below let unique_ptr release OpenSSL objects, so that an exception from
// Check leaks none.
struct KeyDeleter {
    void operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }
};
struct CertDeleter {
    void operator()(X509* cert) const noexcept { X509_free(cert); }
};
struct SslDeleter {
    void operator()(SSL* ssl) const noexcept { SSL_free(ssl); }
};
struct ContextDeleter {
    void operator()(SSL_CTX* context) const noexcept { SSL_CTX_free(context); }
};
struct BioDeleter {
    void operator()(BIO* bio) const noexcept { BIO_free(bio); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using CertPtr = std::unique_ptr<X509, CertDeleter>;

std::string Lower(std::string text) {
    // The cast to unsigned char matters: tolower is undefined for negative values, which a plain
    // char may hold.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

void Check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("loopback authority: ") + what);
}

void AddExtension(X509* issuer, X509* subject, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // The context gives OpenSSL both certificates, because "hash" is computed from the subject's
    // public key and "keyid" is copied from the issuer's key identifier.
    X509V3_set_ctx(&context, issuer, subject, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    Check(extension != nullptr, "extension");
    const int added = X509_add_ext(subject, extension, -1);
    // X509_add_ext stores a copy, so this object is freed in any case, before the result is
    // checked.
    X509_EXTENSION_free(extension);
    Check(added == 1, "extension");
}

// Makes a self-signed authority when issuer is null, otherwise a server certificate signed by
// issuer. issuer and issuerKey must be given together, and serverNames matters only for the server
// certificate.
CertPtr MakeCertificate(const char* commonName, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey,
                        long serial, const char* serverNames = "IP:127.0.0.1,DNS:localhost") {
    CertPtr cert(X509_new());
    Check(cert != nullptr, "certificate");
    // Versions count from zero, so 2 means X.509 v3, which extensions require.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    // Valid from an hour ago until a day from now, so a small difference between clocks does no
    // harm.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
    // The key must be in place before the extensions are added, since the subject key identifier
    // is a hash of it.
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    X509* signer = issuer != nullptr ? issuer : cert.get();
    // The subject name is set by now, so a self-signed certificate copies its own complete name
    // here.
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    if (issuer == nullptr) {
        AddExtension(signer, cert.get(), NID_basic_constraints, "critical,CA:TRUE");
        AddExtension(signer, cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
        AddExtension(signer, cert.get(), NID_subject_key_identifier, "hash");
    } else {
        AddExtension(signer, cert.get(), NID_basic_constraints, "critical,CA:FALSE");
        AddExtension(signer, cert.get(), NID_ext_key_usage, "serverAuth");
        AddExtension(signer, cert.get(), NID_subject_alt_name, serverNames);
        // This needs the subject key identifier in the issuer, which the branch above gives to the
        // authority.
        AddExtension(signer, cert.get(), NID_authority_key_identifier, "keyid");
    }
    // The signature covers all the fields and extensions, so it must come last; a later change
    // would make it invalid.
    Check(X509_sign(cert.get(), issuerKey != nullptr ? issuerKey : key, EVP_sha256()) > 0,
          "signature");
    return cert;
}

// One accepted connection, plain or under TLS.
class Channel {
public:
    // Owns neither the socket nor the TLS object; both must outlive the channel.
    Channel(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}

    // Up to `size` bytes; 0 when the peer went away or nothing came within the wait.
    size_t Receive(void* data, size_t size) {
        // Decrypted bytes may already lie in the SSL object, where poll on the socket cannot see
        // them. Without this test, a record read only in part could leave the call waiting for
        // data that has already arrived.
        if (ssl_ == nullptr || SSL_pending(ssl_) == 0) {
            pollfd waiting{fd_, POLLIN, 0};
            if (poll(&waiting, 1, kReceiveWaitMs) <= 0) return 0;
        }
        if (ssl_ != nullptr) {
            // SSL_read takes an int, so the size is capped at 1 GiB before the cast.
            const int n = SSL_read(ssl_, data, static_cast<int>(std::min<size_t>(size, 1 << 30)));
            return n > 0 ? static_cast<size_t>(n) : 0;
        }
        const ssize_t n = recv(fd_, data, size, 0);
        return n > 0 ? static_cast<size_t>(n) : 0;
    }
    bool Send(const void* data, size_t size) {
        if (ssl_ == nullptr) {
            return SendAll(fd_, {static_cast<const unsigned char*>(data), size});
        }
        const auto* bytes = static_cast<const unsigned char*>(data);
        // An empty buffer skips the loop and counts as sent, so SSL_write is never called with a
        // length of zero.
        while (size > 0) {
            const int n = SSL_write(ssl_, bytes, static_cast<int>(std::min<size_t>(size, 1 << 30)));
            if (n <= 0) return false;
            bytes += n;
            size -= static_cast<size_t>(n);
        }
        return true;
    }
    bool Send(const std::string& text) { return Send(text.data(), text.size()); }
    // The file's bytes from its start; sendfile when plain.
    bool SendFile(int file, uint64_t size, const std::atomic<bool>& stopping) {
        if (ssl_ == nullptr) {
            off_t offset = 0;
            while (static_cast<uint64_t>(offset) < size && !stopping) {
                // sendfile moves offset forward by what it sent, so a partial transfer goes on
                // where it stopped. A return of 0 means that the file is shorter than size and
                // ends the loop as a failure.
                const ssize_t n =
                    sendfile(fd_, file, &offset, size - static_cast<uint64_t>(offset));
                if (n <= 0) return false;
            }
            return !stopping;
        }
        std::vector<char> buffer(1 << 16);
        uint64_t left = size;
        while (left > 0 && !stopping) {
            // read starts at the descriptor's current position, so the file must be freshly opened
            // for this to send it from the first byte.
            const ssize_t n = read(file, buffer.data(), std::min<uint64_t>(left, buffer.size()));
            if (n <= 0 || !Send(buffer.data(), static_cast<size_t>(n))) return false;
            left -= static_cast<uint64_t>(n);
        }
        return left == 0;
    }

private:
    int fd_;
    SSL* ssl_;
};

}  // namespace

struct LoopbackCa::Keys {
    KeyPtr caKey;
    CertPtr caCert;
    KeyPtr serverKey;
    CertPtr serverCert;
};

LoopbackCa::LoopbackCa() : LoopbackCa("IP:127.0.0.1,DNS:localhost") {}

LoopbackCa::LoopbackCa(const std::string& serverNames) : keys_(std::make_unique<Keys>()) {
    keys_->caKey.reset(EVP_EC_gen("P-256"));
    keys_->serverKey.reset(EVP_EC_gen("P-256"));
    Check(keys_->caKey != nullptr && keys_->serverKey != nullptr, "keys");
    keys_->caCert = MakeCertificate("Loopback Test CA", keys_->caKey.get(), nullptr, nullptr, 1);
    keys_->serverCert = MakeCertificate("127.0.0.1", keys_->serverKey.get(), keys_->caCert.get(),
                                        keys_->caKey.get(), 2, serverNames.c_str());
}

// Defaulted here, where Keys is a complete type, as its deletion requires.
LoopbackCa::~LoopbackCa() = default;

std::string LoopbackCa::CaPem() const {
    std::unique_ptr<BIO, BioDeleter> bio(BIO_new(BIO_s_mem()));
    Check(bio != nullptr && PEM_write_bio_X509(bio.get(), keys_->caCert.get()) == 1, "PEM");
    char* data = nullptr;
    // data points into the BIO's own memory, so the string must copy it before bio is freed on
    // return.
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<size_t>(size));
}

// context stays null until the constructor has fully set it up; Answer takes null as not ready
// yet.
struct LoopbackHttpServer::Tls {
    std::unique_ptr<SSL_CTX, ContextDeleter> context;
};

LoopbackHttpServer::LoopbackHttpServer(Handler handler, LoopbackHttpOptions options)
    : handler_(std::move(handler)),
      options_(options),
      tls_(options.tls != nullptr ? std::make_unique<Tls>() : nullptr),
      server_([this](int connection, const std::atomic<bool>& stopping) {
          Answer(connection, stopping);
      }) {
    if (tls_ != nullptr) {
        // The listener runs already, but no handshake is tried before the context exists: a
        // connection made this early waits in Answer until it is set.
        std::unique_ptr<SSL_CTX, ContextDeleter> context(SSL_CTX_new(TLS_server_method()));
        Check(context != nullptr, "TLS context");
        const LoopbackCa::Keys& keys = options.tls->Material();
        // The certificate goes first, so that loading the private key also checks that the two
        // belong together.
        Check(SSL_CTX_use_certificate(context.get(), keys.serverCert.get()) == 1 &&
                  SSL_CTX_use_PrivateKey(context.get(), keys.serverKey.get()) == 1,
              "server certificate");
        if (options.requireClientCertificate) {
            // With SSL_VERIFY_PEER alone, a client that sends no certificate would still be let
            // in; the second flag makes that handshake fail.
            SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT,
                               nullptr);
        }
        std::lock_guard lock(mutex_);
        tls_->context = std::move(context);
    }
}

LoopbackHttpServer::~LoopbackHttpServer() = default;

std::string LoopbackHttpServer::Url(const std::string& path) const {
    return std::string(options_.tls != nullptr ? "https" : "http") +
           "://127.0.0.1:" + std::to_string(Port()) + path;
}

std::vector<HttpRequest> LoopbackHttpServer::Requests() const {
    // Returns a copy made under the lock, since Answer may append on the server's thread
    // meanwhile.
    std::lock_guard lock(mutex_);
    return requests_;
}

// Reads the head, then the body, records the request, and builds and sends the reply. When the
// peer goes away or falls silent before the request is complete, it returns without an answer and
// without recording anything. It does not close the socket itself.
void LoopbackHttpServer::Answer(int connection, const std::atomic<bool>& stopping) {
    // Counted before anything can fail, so stalled connections and refused handshakes are
    // included.
    ++connections_;
    // Accepts the connection but neither reads nor answers until the server stops, which lets a
    // test run into its client's timeout.
    if (options_.stall) {
        while (!stopping) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return;
    }
    std::unique_ptr<SSL, SslDeleter> ssl;
    if (options_.tls != nullptr) {
        SSL_CTX* context = nullptr;
        while (context == nullptr && !stopping) {
            {
                std::lock_guard lock(mutex_);
                context = tls_->context.get();
            }
            if (context == nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (context == nullptr) return;
        ssl.reset(SSL_new(context));
        if (ssl == nullptr) return;
        SSL_set_fd(ssl.get(), connection);
        if (SSL_accept(ssl.get()) != 1) {
            // OpenSSL's error queue belongs to the thread, so leftovers from this handshake could
            // confuse a later TLS call on the same thread.
            ERR_clear_error();
            return;
        }
    }
    Channel channel(connection, ssl.get());
    std::string data;
    std::vector<char> buffer(1 << 16);
    size_t headerEnd = std::string::npos;
    while (headerEnd == std::string::npos && data.size() < kMaxHead) {
        const size_t n = channel.Receive(buffer.data(), buffer.size());
        if (n == 0) return;
        data.append(buffer.data(), n);
        // The search covers all the data so far, so a blank line split between two reads is still
        // found.
        headerEnd = data.find("\r\n\r\n");
    }
    if (headerEnd == std::string::npos) return;
    HttpRequest request;
    const std::string head = data.substr(0, headerEnd);
    const size_t lineEnd = head.find("\r\n");
    const std::string requestLine = head.substr(0, lineEnd);
    const size_t space = requestLine.find(' ');
    request.method = requestLine.substr(0, space);
    // The target lies between the first and the last space. In "GET /a HTTP/1.1" these are at 3
    // and 6, so 6 - 3 - 1 = 2 characters from position 4 give "/a".
    request.target = requestLine.substr(space + 1, requestLine.rfind(' ') - space - 1);
    size_t position = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
    while (position < head.size()) {
        size_t end = head.find("\r\n", position);
        if (end == std::string::npos) end = head.size();
        const std::string line = head.substr(position, end - position);
        const size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::string value = line.substr(colon + 1);
            value.erase(0, value.find_first_not_of(' '));
            // Names are stored in lower case, so look-ups must use that too. When a header is
            // repeated, the last value wins.
            request.headers[Lower(line.substr(0, colon))] = value;
        }
        // After the last line this lies beyond the end of head, which ends the loop.
        position = end + 2;
    }
    uint64_t bodyLength = 0;
    if (const auto length = request.headers.find("content-length");
        length != request.headers.end()) {
        bodyLength = std::stoull(length->second);
    }
    if (const auto expect = request.headers.find("expect");
        expect != request.headers.end() && Lower(expect->second) == "100-continue") {
        // A client that sent this header may hold back the body until it sees the interim answer,
        // so this must go out before the body is read.
        if (!channel.Send(std::string("HTTP/1.1 100 Continue\r\n\r\n"))) return;
    }
    request.raw = data.substr(0, headerEnd + 4);
    // The read that completed the head may have brought the start of the body with it; those bytes
    // count towards the length.
    std::string body = data.substr(headerEnd + 4);
    request.bodySize = body.size();
    // bodySize was taken before this, so the size is reported even when the bytes are dropped.
    if (!options_.keepBodies) body.clear();
    while (request.bodySize < bodyLength) {
        const size_t n = channel.Receive(
            buffer.data(), std::min<uint64_t>(buffer.size(), bodyLength - request.bodySize));
        // The read is limited to what is still due: with a length of 100 and 30 bytes already
        // here, it asks for at most 70.
        if (n == 0) return;
        request.bodySize += n;
        if (options_.keepBodies) body.append(buffer.data(), n);
    }
    request.body.assign(body.begin(), body.end());
    request.raw += body;
    {
        // Recorded before the handler runs, so a test that has received the answer also finds its
        // request. The lock ends with this block, so a handler may itself call Requests.
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
    }
    const HttpReply reply = handler_(request);
    int file = -1;
    uint64_t size = reply.body.size();
    // A body file takes the place of reply.body. If it cannot be opened, the connection ends
    // without an answer.
    if (!reply.bodyFile.empty()) {
        file = open(reply.bodyFile.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat status {};
        if (file < 0 || fstat(file, &status) != 0) {
            if (file >= 0) close(file);
            return;
        }
        size = static_cast<uint64_t>(status.st_size);
    }
    std::string answer = "HTTP/1.1 " + std::to_string(reply.status) + " Answer\r\n";
    if (reply.chunked) {
        answer += "Transfer-Encoding: chunked\r\n";
    } else if (!reply.withoutLength) {
        // announced replaces the real size, so a reply can promise more or fewer bytes than it
        // sends. With withoutLength set, only the end of the connection marks the end of the body.
        answer += "Content-Length: " + std::to_string(reply.announced.value_or(size)) + "\r\n";
    }
    answer += "Connection: close\r\n";
    for (const std::string& header : reply.headers) answer += header + "\r\n";
    answer += "\r\n";
    if (file >= 0) {
        const bool sent = channel.Send(answer) && channel.SendFile(file, size, stopping);
        close(file);
        (void)sent;
    } else if (reply.chunked) {
        if (!channel.Send(answer)) return;
        // Each chunk is its size in hexadecimal, the data and a line break. A body of 2500 bytes
        // goes out as 3e8, 3e8 and 1f4, that is 1000, 1000 and 500.
        for (size_t at = 0; at < reply.body.size(); at += 1000) {
            const size_t n = std::min<size_t>(1000, reply.body.size() - at);
            char length[32];
            std::snprintf(length, sizeof length, "%zx\r\n", n);
            if (!channel.Send(std::string(length)) || !channel.Send(&reply.body[at], n) ||
                !channel.Send(std::string("\r\n"))) {
                return;
            }
        }
        // The chunk of length zero ends the body; an empty body consists of this alone.
        channel.Send(std::string("0\r\n\r\n"));
    } else if (reply.pace.count() == 0) {
        answer.append(reply.body.begin(), reply.body.end());
        channel.Send(answer);
    } else {
        if (!channel.Send(answer)) return;
        for (const unsigned char& byte : reply.body) {
            // stopping is checked before each byte, so a slow reply holds up the server's end by
            // about one pace at most.
            if (stopping || !channel.Send(&byte, 1)) return;
            std::this_thread::sleep_for(reply.pace);
        }
    }
    // Sends the TLS close alert, by which a client can tell a finished reply from one cut short.
    if (ssl != nullptr) SSL_shutdown(ssl.get());
}

}  // namespace qvt::test
