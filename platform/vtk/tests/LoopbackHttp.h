// A small HTTP/1.1 server on 127.0.0.1 and a free port, for tests of network clients: it
// answers one connection at a time through a handler and keeps every request it received.
// Each answer closes its connection. Also serves as a forward proxy: a proxied request
// arrives with an absolute URL as its target.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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
};

class LoopbackHttpServer {
public:
    using Handler = std::function<HttpReply(const HttpRequest&)>;

    explicit LoopbackHttpServer(Handler handler);
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    uint16_t Port() const { return port_; }
    // "http://127.0.0.1:<port><path>"
    std::string Url(const std::string& path) const;
    std::vector<HttpRequest> Requests() const;

private:
    void Serve();
    void Answer(int connection);

    Handler handler_;
    int listener_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<HttpRequest> requests_;
    std::thread thread_;
};

}  // namespace qvt::vtk::test
