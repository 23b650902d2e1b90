// A small HTTP/1.1 server on 127.0.0.1 and a free port, for tests of network clients: it
// answers one connection at a time through a handler and keeps every request it received.
// Each answer closes its connection. Also serves as a forward proxy: a proxied request
// arrives with an absolute URL as its target. An answer may misbehave as a server on the
// network can: announce another length than it sends, send no length, or drip its body.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "LoopbackTcp.h"

namespace qvt::vtk::test {

struct HttpRequest {
    std::string method;
    std::string target;
    std::map<std::string, std::string> headers;  // names in lower case
    std::vector<unsigned char> body;
};

struct HttpReply {
    int status = 200;
    std::vector<unsigned char> body;
    std::vector<std::string> headers;  // extra "Name: value" lines
    // The Content-Length sent instead of the body's size.
    std::optional<size_t> announced;
    // No Content-Length: the body runs until the connection closes.
    bool withoutLength = false;
    // Above 0: the body goes out one byte at a time, this far apart, until all of it is
    // sent, the client goes away or the server stops.
    std::chrono::milliseconds pace{0};
};

class LoopbackHttpServer {
public:
    using Handler = std::function<HttpReply(const HttpRequest&)>;

    explicit LoopbackHttpServer(Handler handler);
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    uint16_t Port() const { return server_.Port(); }
    // "http://127.0.0.1:<port><path>"
    std::string Url(const std::string& path) const;
    std::vector<HttpRequest> Requests() const;

private:
    void Answer(int connection, const std::atomic<bool>& stopping);

    Handler handler_;
    mutable std::mutex mutex_;
    std::vector<HttpRequest> requests_;
    // Last: it serves until it goes, before what its handler uses.
    LoopbackTcpServer server_;
};

}  // namespace qvt::vtk::test
