// A TCP server on 127.0.0.1 and a free port, for tests of network clients: it hands each
// connection, one at a time, to a handler and closes the connection after it. A handler that
// goes on sending watches `stopping`, so that the server can stop while a client is served.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <thread>

namespace qvt::test {

class LoopbackTcpServer {
public:
    using Handler = std::function<void(int connection, const std::atomic<bool>& stopping)>;

    explicit LoopbackTcpServer(Handler handler);
    ~LoopbackTcpServer();
    LoopbackTcpServer(const LoopbackTcpServer&) = delete;
    LoopbackTcpServer& operator=(const LoopbackTcpServer&) = delete;

    uint16_t Port() const { return port_; }

private:
    void Serve();

    Handler handler_;
    int listener_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// Sends every byte; false when the peer went away.
bool SendAll(int connection, std::span<const unsigned char> bytes);
// Receives exactly `buffer.size()` bytes, waiting at most five seconds for each piece; false
// when they do not come.
bool ReceiveAll(int connection, std::span<unsigned char> buffer);

}  // namespace qvt::test
