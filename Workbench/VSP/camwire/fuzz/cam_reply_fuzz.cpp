// A CAM reply as a server sends it: read from a connection (header, then body), read as a
// reply structure, and searched for the OCSP response behind its text header.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "camwire/CamExchange.h"

namespace {

// Inputs larger than this would not fit the socket pair's buffer without a second thread.
constexpr size_t kMaxInput = 64 * 1024;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qvt::camwire;
    if (size > kMaxInput) return 0;
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return 0;
    const int bufferSize = 4 * kMaxInput;
    setsockopt(ends[1], SOL_SOCKET, SO_SNDBUF, &bufferSize, sizeof bufferSize);
    setsockopt(ends[0], SOL_SOCKET, SO_RCVBUF, &bufferSize, sizeof bufferSize);
    size_t sent = 0;
    while (sent < size) {
        const ssize_t n = send(ends[1], data + sent, size - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    close(ends[1]);

    const netsocket_AL_object layer;
    NetSession session;
    session.socket = ends[0];
    if (const std::optional<BinString> body = layer.get_msg(session)) {
        if (const std::optional<CamReply> reply = ParseCamReply(body->bytes())) {
            CamStatusText(reply->status);
            FindOcspResponse(reply->response);
        }
    }
    return 0;
}
