/*
 * Plays a CAM server on loopback for tests, with replies scripted in advance. Serve runs on a
 * thread of its own and handles one connection at a time, giving each the oldest queued answer and
 * recording the request it sent. The test's thread queues answers and reads the requests; the
 * mutex guards these two lists and the stop flag, which both threads use.
 */
#include "CamTestServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace camwire::test {

namespace {

size_t ReadFull(int connection, uint8_t* buffer, size_t size) {
    size_t got = 0;
    while (got < size) {
        const ssize_t n = recv(connection, buffer + got, size - got, 0);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    return got;
}

}  // namespace

Bytes U32(uint32_t value) {
    return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
}

Bytes Concat(const std::vector<Bytes>& parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// With an empty string1 and a 3-byte response the body is 28 + 3 = 31 bytes and the message 39.
// The version is a parameter, so a test can also build a header the client refuses.
Bytes ReplyMessage(int32_t status, const Bytes& string1, const Bytes& response, uint32_t version) {
    const Bytes body =
        Concat({U32(0), U32(static_cast<uint32_t>(status)), U32(0),
                U32(static_cast<uint32_t>(string1.size())), U32(0),
                U32(static_cast<uint32_t>(response.size())), U32(0), string1, response});
    return Concat({U32(version), U32(static_cast<uint32_t>(body.size())), body});
}

CamTestServer::CamTestServer() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The port is left at 0, so the system picks a free one; getsockname then reads it back for
    // port_.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listener_, 8) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (listener_ >= 0) close(listener_);
        throw std::runtime_error("CAM test server: cannot listen on loopback");
    }
    port_ = ntohs(address.sin_port);
    // Started last, because Serve uses the listener at once.
    thread_ = std::thread([this] { Serve(); });
}

CamTestServer::~CamTestServer() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    // Joined after the lock is released, since Serve needs the mutex to see the flag. The listener
    // is closed only when the thread no longer polls it.
    thread_.join();
    close(listener_);
}

void CamTestServer::Answer(std::vector<Bytes> segments, std::chrono::milliseconds pause) {
    std::lock_guard lock(mutex_);
    answers_.push_back({std::move(segments), pause});
}

bool CamTestServer::Stopping() {
    std::lock_guard lock(mutex_);
    return stopping_;
}

std::vector<Bytes> CamTestServer::Requests() {
    std::lock_guard lock(mutex_);
    return requests_;
}

void CamTestServer::Serve() {
    while (!Stopping()) {
        pollfd waiting{listener_, POLLIN, 0};
        // Waits at most 20 ms at a time, so that a stop is noticed even when no client connects.
        if (poll(&waiting, 1, 20) <= 0) continue;
        const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        // Stays empty when nothing is queued: the request is then read and recorded, and the
        // connection closed without a reply.
        Scripted reply{{}, std::chrono::milliseconds(0)};
        {
            std::lock_guard lock(mutex_);
            if (!answers_.empty()) {
                reply = std::move(answers_.front());
                answers_.pop_front();
            }
        }
        Handle(connection, reply);
        close(connection);
    }
}

void CamTestServer::Handle(int connection, const Scripted& reply) {
    const std::vector<Bytes>& segments = reply.segments;
    Bytes request(8);
    if (ReadFull(connection, request.data(), 8) == 8) {
        const uint32_t length = request[4] | request[5] << 8 | request[6] << 16 |
                                static_cast<uint32_t>(request[7]) << 24;
        request.resize(8 + length);
        // Trims the buffer to what arrived, so a request that was cut off is recorded at its real
        // length.
        request.resize(8 + ReadFull(connection, request.data() + 8, length));
    }
    {
        std::lock_guard lock(mutex_);
        // Recorded before the first reply byte goes out, so a client that has its reply finds its
        // request in the list.
        requests_.push_back(request);
    }
    const int noDelay = 1;
    // Sends small segments at once instead of letting TCP gather them, so that a reply split by
    // the test tends to arrive split.
    setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    for (size_t i = 0; i < segments.size(); ++i) {
        if (i > 0) std::this_thread::sleep_for(reply.pause);
        if (Stopping() ||
            send(connection, segments[i].data(), segments[i].size(), MSG_NOSIGNAL) < 0) {
            return;
        }
    }
    shutdown(connection, SHUT_WR);
}

}  // namespace camwire::test
