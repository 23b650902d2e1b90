// A CAM server for tests, on loopback at a free port: for each connection it reads one
// request (header and body), records its bytes, and answers with the reply scripted for
// it, sent in the given segments with a pause between them (short by default, so that the
// client receives them apart; long, to drip a reply); then it closes the connection. It
// stops sending when the client goes away.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testing/Bytes.h"

namespace camwire::test {

using qvt::test::Bytes;

// A whole reply on the wire: the header {version, body length} and a body of the 28-byte
// structure {0, status, 0, S1, 0, S2, 0} followed by the two strings.
Bytes ReplyMessage(int32_t status, const Bytes& string1, const Bytes& response,
                   uint32_t version = 3);
// The little-endian bytes of a 32-bit value.
Bytes U32(uint32_t value);
Bytes Concat(const std::vector<Bytes>& parts);

class CamTestServer {
public:
    CamTestServer();
    ~CamTestServer();
    CamTestServer(const CamTestServer&) = delete;
    CamTestServer& operator=(const CamTestServer&) = delete;

    int Port() const { return port_; }

    // The reply to the next connection, in segments `pause` apart; an empty list closes the
    // connection without a reply.
    void Answer(std::vector<Bytes> segments,
                std::chrono::milliseconds pause = std::chrono::milliseconds(30));
    // The bytes of each request received so far (header and body), in order.
    std::vector<Bytes> Requests();

private:
    struct Scripted {
        std::vector<Bytes> segments;
        std::chrono::milliseconds pause;
    };

    void Serve();
    void Handle(int connection, const Scripted& reply);
    bool Stopping();

    int listener_ = -1;
    int port_ = 0;
    std::mutex mutex_;
    std::deque<Scripted> answers_;
    std::vector<Bytes> requests_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace camwire::test
