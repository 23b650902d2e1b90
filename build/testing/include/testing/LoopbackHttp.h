// A small HTTP/1.1 server on 127.0.0.1 and a free port, for tests of network clients: it
// answers one connection at a time through a handler and keeps every request it received,
// also as the raw bytes that arrived. Each answer closes its connection. Also serves as a
// forward proxy: a proxied request arrives with an absolute URL as its target. An answer may
// misbehave as a server on the network can: announce another length than it sends, send no
// length, drip its body, or come in chunks. It may also come from a file, streamed, and the
// server may be told to drop request bodies after counting them, so that transfers of any
// size need no memory.
//
// With a LoopbackCa the server speaks TLS (its certificate names 127.0.0.1 and localhost and
// is issued by that authority). A stalling server accepts connections and never answers.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "testing/LoopbackTcp.h"

namespace qvt::test {

struct HttpRequest {
    std::string method;
    std::string target;
    std::map<std::string, std::string> headers;  // names in lower case
    std::vector<unsigned char> body;             // empty when bodies are not kept
    uint64_t bodySize = 0;                       // what arrived, kept or not
    std::string raw;                             // the head as it arrived, then the body kept
};

struct HttpReply {
    int status = 200;
    std::vector<unsigned char> body;
    std::vector<std::string> headers;  // extra "Name: value" lines
    // The Content-Length sent instead of the body's size.
    std::optional<size_t> announced;
    // No Content-Length: the body runs until the connection closes.
    bool withoutLength = false;
    // "Transfer-Encoding: chunked" (RFC 9112 §7.1), in chunks of at most 1000 bytes.
    bool chunked = false;
    // The body is this file's content (instead of `body`), streamed.
    std::string bodyFile;
    // Above 0: the body goes out one byte at a time, this far apart, until all of it is
    // sent, the client goes away or the server stops.
    std::chrono::milliseconds pace{0};
};

// A certificate authority of the test's own, made in memory (EC P-256), with a server
// certificate for 127.0.0.1 and localhost that it issued (or for the subject alternative
// names given, "DNS:other.example"). Each object is a new authority.
class LoopbackCa {
public:
    LoopbackCa();
    explicit LoopbackCa(const std::string& serverNames);
    ~LoopbackCa();
    LoopbackCa(const LoopbackCa&) = delete;
    LoopbackCa& operator=(const LoopbackCa&) = delete;

    // The authority's certificate in PEM form, as a trust store file holds it.
    std::string CaPem() const;

    struct Keys;
    const Keys& Material() const { return *keys_; }

private:
    std::unique_ptr<Keys> keys_;
};

struct LoopbackHttpOptions {
    const LoopbackCa* tls = nullptr;  // TLS with this authority's server certificate
    bool stall = false;               // accept, read nothing, never answer
    bool keepBodies = true;           // false: request bodies are counted, then dropped
    // With TLS: the handshake asks the client for a certificate and fails without one.
    bool requireClientCertificate = false;
};

class LoopbackHttpServer {
public:
    using Handler = std::function<HttpReply(const HttpRequest&)>;

    explicit LoopbackHttpServer(Handler handler, LoopbackHttpOptions options = {});
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    uint16_t Port() const { return server_.Port(); }
    // "http://127.0.0.1:<port><path>" ("https" with TLS).
    std::string Url(const std::string& path) const;
    std::vector<HttpRequest> Requests() const;
    // The connections accepted, those that never made a request (a failed handshake) too.
    int Connections() const { return connections_; }

private:
    void Answer(int connection, const std::atomic<bool>& stopping);

    Handler handler_;
    LoopbackHttpOptions options_;
    struct Tls;
    std::unique_ptr<Tls> tls_;
    mutable std::mutex mutex_;
    std::vector<HttpRequest> requests_;
    std::atomic<int> connections_{0};
    // Last: it serves until it goes, before what its handler uses.
    LoopbackTcpServer server_;
};

}  // namespace qvt::test
