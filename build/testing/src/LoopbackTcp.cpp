#include "testing/LoopbackTcp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <utility>

namespace qvt::test {

namespace {

constexpr int kReceiveWaitMs = 5000;

}  // namespace

LoopbackTcpServer::LoopbackTcpServer(Handler handler) : handler_(std::move(handler)) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) throw std::runtime_error("no socket for the loopback server");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    socklen_t size = sizeof address;
    auto* name = reinterpret_cast<sockaddr*>(&address);
    // Port 0 is still set here, so the kernel picks a free port and getsockname reads it back.
    if (bind(listener_, name, size) != 0 || listen(listener_, SOMAXCONN) != 0 ||
        getsockname(listener_, name, &size) != 0) {
        close(listener_);
        throw std::runtime_error("the loopback server cannot listen");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
}

LoopbackTcpServer::~LoopbackTcpServer() {
    stopping_ = true;
    // The listener may be closed only after the thread has ended, since Serve still polls it. A
    // handler that runs long must watch stopping_, or this join waits for it.
    thread_.join();
    close(listener_);
}

void LoopbackTcpServer::Serve() {
    // A write to a client that went away (a TLS alert or close after a refused handshake)
    // fails with EPIPE on this thread instead of ending the test's process.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    while (!stopping_) {
        pollfd waiting{listener_, POLLIN, 0};
        // The short wait makes the loop look at stopping_ about every 50 ms even when no client
        // comes.
        if (poll(&waiting, 1, 50) <= 0) continue;
        const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        handler_(connection, stopping_);
        close(connection);
    }
}

bool SendAll(int connection, std::span<const unsigned char> bytes) {
    while (!bytes.empty()) {
        // send may take only part of the bytes, and MSG_NOSIGNAL turns a lost peer into an error
        // on any calling thread.
        const ssize_t n = send(connection, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        bytes = bytes.subspan(static_cast<size_t>(n));
    }
    return true;
}

bool ReceiveAll(int connection, std::span<unsigned char> buffer) {
    while (!buffer.empty()) {
        pollfd waiting{connection, POLLIN, 0};
        // The 5 seconds start anew for each piece. On false, the buffer may already be partly
        // filled.
        if (poll(&waiting, 1, kReceiveWaitMs) <= 0) return false;
        const ssize_t n = recv(connection, buffer.data(), buffer.size(), 0);
        if (n <= 0) return false;
        buffer = buffer.subspan(static_cast<size_t>(n));
    }
    return true;
}

}  // namespace qvt::test
