/*
 * Moves length-prefixed messages over non-blocking TCP sockets under one deadline per connection.
 * open_for_put fixes the deadline, and each later wait goes through WaitReady, which polls for no
 * longer than what is left of it. Sending builds the whole message in memory and hands it to
 * SendAll; receiving reads the header in peek_size and then the body in get_msg, with headerRead
 * and pendingLength carrying the state between the two. Failures of the socket calls are left in
 * the session's lastError, which outlives the closing of the connection.
 */
#include "camwire/NetSocket.h"

#include <arpa/inet.h>
#include <poll.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string_view>
#include <utility>

#include "log/QvtLog.h"

namespace qvt::camwire {

namespace {

void PreconditionFailed(const char* text, const char* method) {
    QVT_LOG_ERROR(QVT_LOG_TAG, "pre-condition failed: %s [%s]", text, method);
}

// Appends the low byte first: 0x200 becomes 00 02 00 00.
void PutU32(std::vector<uint8_t>& out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

uint32_t GetU32(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// Waits until the session's socket is ready for `events`; false, with the last error
// ETIMEDOUT, when the session's deadline passes first.
bool WaitReady(NetSession& session, short events) {
    for (;;) {
        // Rounded up, so that a remainder of 0.3 ms still polls for 1 ms; rounding down would
        // report a time-out before the deadline.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(session.deadline -
                                                                       NetSession::Clock::now());
        if (left.count() <= 0) {
            session.lastError = ETIMEDOUT;
            return false;
        }
        pollfd ready{session.socket, events, 0};
        // The wait is capped at INT_MAX because poll takes an int, and a session that keeps the
        // default deadline has far more time left than that. When poll returns 0 the loop computes
        // the rest again, so only the check above decides on a time-out.
        const int result =
            poll(&ready, 1, static_cast<int>(std::min<long long>(left.count(), INT_MAX)));
        // An error or hang-up on the socket also counts as ready; the send, recv or SO_ERROR query
        // that follows then fetches the actual error.
        if (result > 0) return true;
        // A signal only interrupts the wait: the loop goes on with the time that is left, not with
        // a fresh time-out.
        if (result < 0 && errno != EINTR) {
            session.lastError = errno;
            return false;
        }
    }
}

// Sends every byte by the session's deadline; false (the last error set) when a send fails
// or the deadline passes. A peer that went away gives an error, never SIGPIPE, since the host
// process must not die of it.
bool SendAll(NetSession& session, ByteView bytes) {
    while (!bytes.empty()) {
        if (!WaitReady(session, POLLOUT)) return false;
        const ssize_t sent =
            send(session.socket, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            // Readiness can be gone by the time of the send. Going round again leads back to
            // WaitReady, so the retry stays within the deadline and does not spin.
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            session.lastError = errno;
            return false;
        }
        // A send may take only part of the bytes: if 600 of 1033 went out, the next round offers
        // the remaining 433.
        bytes = bytes.subspan(static_cast<size_t>(sent));
    }
    return true;
}

// Receives until `buffer` is full, the peer closes the connection, a receive fails or the
// session's deadline passes (the last error set in these cases); the number of bytes
// received.
size_t ReceiveAll(NetSession& session, std::span<uint8_t> buffer) {
    size_t received = 0;
    while (received < buffer.size()) {
        if (!WaitReady(session, POLLIN)) break;
        const ssize_t got =
            recv(session.socket, buffer.data() + received, buffer.size() - received, MSG_DONTWAIT);
        if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        // recv gives 0 when the peer closed its side in an orderly way and leaves errno alone, so
        // an error number is chosen here. The bytes received so far still count in the result, and
        // callers compare it with the size they wanted.
        if (got <= 0) {
            session.lastError = got == 0 ? ECONNRESET : errno;
            break;
        }
        received += static_cast<size_t>(got);
    }
    return received;
}

std::vector<uint8_t> Header(uint32_t bodyLength) {
    std::vector<uint8_t> header;
    PutU32(header, kProtocolVersion);
    PutU32(header, bodyLength);
    return header;
}

// Splits milliseconds into seconds and microseconds: 1500 becomes 1 s and 500000 us.
bool SetTimeout(int socket, int option, uint32_t timeoutMs) {
    timeval timeout{};
    timeout.tv_sec = static_cast<time_t>(timeoutMs / 1000);
    timeout.tv_usec = static_cast<suseconds_t>((timeoutMs % 1000) * 1000);
    return setsockopt(socket, SOL_SOCKET, option, &timeout, sizeof timeout) == 0;
}

}  // namespace

std::optional<std::vector<ByteView>> BinString::deserialize(ByteView body, size_t structureSize,
                                                            size_t stringCount) {
    const size_t pairsSize = stringCount * 8;
    // The first test keeps the offset of the pairs below from going negative: 28 bytes have room
    // for at most 3 pairs. The second makes sure that the length fields lie inside the body.
    if (stringCount > structureSize / 8 || body.size() < structureSize) return std::nullopt;
    std::vector<ByteView> strings;
    strings.reserve(stringCount);
    // Each length is checked against what is left of the body, so no sum can overflow.
    ByteView rest = body.subspan(structureSize);
    for (size_t i = 0; i < stringCount; ++i) {
        // The pairs are the last fields of the structure. With 28 bytes and 2 strings they take
        // 16, so the lengths are read at offsets 12 and 20. Lengths 3 and 5 then give the strings
        // at 28 to 30 and 31 to 35; bytes after the last string are accepted and ignored.
        const uint32_t length = GetU32(body.data() + structureSize - pairsSize + i * 8);
        if (length > rest.size()) return std::nullopt;
        strings.push_back(rest.first(length));
        rest = rest.subspan(length);
    }
    return strings;
}

std::optional<BinString> newBinString(int32_t size) {
    if (size <= 0) return std::nullopt;
    return BinString(std::vector<uint8_t>(static_cast<size_t>(size)));
}

BinString newBinString(ByteView bytes) { return BinString(bytes); }

// Takes over the descriptor and leaves the source closed, so that only one of the two destructors
// closes it. The last error is copied, so a failed connection still tells its reason after a move.
NetSession::NetSession(NetSession&& other) noexcept
    : socket(std::exchange(other.socket, -1)),
      headerRead(std::exchange(other.headerRead, 0)),
      pendingLength(std::exchange(other.pendingLength, 0)),
      mode(other.mode),
      lastError(other.lastError),
      deadline(other.deadline),
      maxBodyLength(other.maxBodyLength) {}

NetSession& NetSession::operator=(NetSession&& other) noexcept {
    // Without this test a move onto itself would close the connection it is meant to keep.
    if (this != &other) {
        if (IsOpen()) close(socket);
        socket = std::exchange(other.socket, -1);
        headerRead = std::exchange(other.headerRead, 0);
        pendingLength = std::exchange(other.pendingLength, 0);
        mode = other.mode;
        lastError = other.lastError;
        deadline = other.deadline;
        maxBodyLength = other.maxBodyLength;
    }
    return *this;
}

NetSession::~NetSession() {
    if (IsOpen()) close(socket);
}

NetSession netsocket_AL_object::open_for_put(in_addr_t address, int32_t port, uint32_t timeoutMs,
                                             int32_t mode) const {
    NetSession session;
    session.mode = mode;
    const uint32_t hostOrder = ntohl(address);
    if (hostOrder == 0 || hostOrder == 0x01000000) {
        PreconditionFailed("socket: open_and_put_msg: invalid dest ip specified", __func__);
        return session;
    }
    if (port < 2 || port > 65535) {
        PreconditionFailed("socket: open_and_put_msg: invalid dest port specified", __func__);
        return session;
    }
    // Every wait on the socket is a poll bounded by the deadline, the connect's too.
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (socket < 0) {
        QVT_LOG_ERROR(QVT_LOG_TAG, "<INTERNAL> Netsocket AL: unable to open TCPIP socket");
        session.lastError = errno;
        return session;
    }
    session.socket = socket;
    // The clock starts before the connect, so a connect that takes 4 s of a 15 s time-out leaves
    // 11 s for the request and the reply.
    session.deadline = NetSession::Clock::now() + std::chrono::milliseconds(timeoutMs);
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<uint16_t>(port));
    peer.sin_addr.s_addr = address;
    if (connect(socket, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
        int error = errno;
        if (error == EINPROGRESS || error == EINTR) {
            // The connection goes on in the background: its outcome once the socket is
            // writable, or the deadline's.
            if (!WaitReady(session, POLLOUT)) {
                error = session.lastError;
            } else {
                // Writable only means that the attempt has ended. SO_ERROR tells how: it
                // overwrites EINPROGRESS with 0 for a connection or with the error number of the
                // failure.
                socklen_t size = sizeof error;
                if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
            }
        }
        if (error != 0) {
            session.lastError = error;
            QVT_LOG_ERROR(QVT_LOG_TAG, "Netsocket AL: connect failed, error %d", error);
            close_session(session);
            return session;
        }
    }
    // A failure here is only logged, since the polls bound the waits without these options.
    if (!SetTimeout(socket, SO_SNDTIMEO, timeoutMs) ||
        !SetTimeout(socket, SO_RCVTIMEO, timeoutMs)) {
        QVT_LOG_ERROR(QVT_LOG_TAG, "Netsock AL: unable to set socket timeout option");
    }
    return session;
}

uint32_t netsocket_AL_object::put_serialized(NetSession& session, std::span<const uint32_t> fields,
                                             std::span<const ByteView> strings) const {
    if (!session.IsOpen()) {
        PreconditionFailed("socket: put_serialized: given invalid session to write to", __func__);
        return 0;
    }
    if (fields.empty() && strings.empty()) {
        PreconditionFailed("socket: put_serialized: given empty structure", __func__);
        return 0;
    }
    // Summed in 64 bits, so that the test below sees the true total rather than one wrapped to 32
    // bits.
    uint64_t bodyLength = fields.size() * 4 + strings.size() * 8;
    for (const ByteView string : strings) bodyLength += string.size();
    if (bodyLength > UINT32_MAX) {
        PreconditionFailed("socket: put_serialized: message too long", __func__);
        return 0;
    }
    std::vector<uint8_t> message = Header(static_cast<uint32_t>(bodyLength));
    for (const uint32_t field : fields) PutU32(message, field);
    // All pairs go in before any string bytes, because deserialize expects the strings behind the
    // complete structure.
    for (const ByteView string : strings) {
        PutU32(message, static_cast<uint32_t>(string.size()));
        PutU32(message, 0);
    }
    for (const ByteView string : strings)
        message.insert(message.end(), string.begin(), string.end());
    if (!SendAll(session, message)) {
        QVT_LOG_ERROR(QVT_LOG_TAG, "netsock: put_serialized error #%d.", session.lastError);
        return 0;
    }
    return static_cast<uint32_t>(bodyLength);
}

// Unlike put_serialized, this writes no lengths for the strings, so the receiver sees a single run
// of bytes. Strings that are all empty still send a bare header, and the result is then 0 too.
uint32_t netsocket_AL_object::put_msg(NetSession& session,
                                      std::span<const BinString> strings) const {
    if (strings.empty()) {
        PreconditionFailed("socket: put_msg: given invalid number of messages to write", __func__);
        return 0;
    }
    if (!session.IsOpen()) {
        PreconditionFailed("socket: put_msg: given invalid session to write to", __func__);
        return 0;
    }
    uint64_t bodyLength = 0;
    for (const BinString& string : strings) bodyLength += string.length();
    if (bodyLength > UINT32_MAX) {
        PreconditionFailed("socket: put_msg: message too long", __func__);
        return 0;
    }
    std::vector<uint8_t> message = Header(static_cast<uint32_t>(bodyLength));
    for (const BinString& string : strings) {
        message.insert(message.end(), string.bytes().begin(), string.bytes().end());
    }
    if (!SendAll(session, message)) {
        QVT_LOG_ERROR(QVT_LOG_TAG, "netsock: put_msg error #%d.", session.lastError);
        return 0;
    }
    return static_cast<uint32_t>(bodyLength);
}

uint32_t netsocket_AL_object::peek_size(NetSession& session) const {
    if (!session.IsOpen()) {
        PreconditionFailed("socket: peek_size: given invalid session to read from", __func__);
        return 0;
    }
    // The header's bytes are gone from the socket once read; a second read would take the first 8
    // body bytes for a header.
    if (session.headerRead != 0) return session.pendingLength;
    // A peer may split the header over several segments: read until all 8 bytes are there.
    uint8_t header[kHeaderSize];
    if (ReceiveAll(session, header) != kHeaderSize) {
        QVT_LOG_ERROR(QVT_LOG_TAG, "%s> get_msg: unable to read header (in CLEAR mode). error=%d",
                      "netsock", session.lastError);
        return 0;
    }
    const uint32_t version = GetU32(header);
    // The last error is not touched here, so ValidateCAM reports such a reply as no reply at all.
    if (version != kProtocolVersion) {
        QVT_LOG_ERROR(
            QVT_LOG_TAG,
            "network AL: received message of incorrect protocol version. (%d should be 1)",
            static_cast<int>(version));
        close_session(session);
        return 0;
    }
    const uint32_t length = GetU32(header + 4);
    // Tested before the length is stored or used, so get_msg never allocates for a refused
    // announcement. A length equal to the limit passes.
    if (length > session.maxBodyLength) {
        QVT_LOG_ERROR(QVT_LOG_TAG, "network AL: message of %u bytes refused (at most %u)", length,
                      session.maxBodyLength);
        session.lastError = EMSGSIZE;
        close_session(session);
        return 0;
    }
    session.pendingLength = length;
    session.headerRead = 1;
    return length;
}

std::optional<BinString> netsocket_AL_object::get_msg(NetSession& session) const {
    const uint32_t length = peek_size(session);
    // Cleared whatever happens next, so that the following call reads a new header instead of
    // reusing this length.
    session.headerRead = 0;
    std::optional<BinString> message = newBinString(static_cast<int32_t>(length));
    // Covers both a failed peek_size and a message announced with an empty body, as both give
    // length 0.
    if (!message) return std::nullopt;
    const size_t received = ReceiveAll(session, std::span(message->data(), length));
    if (received != length) {
        QVT_LOG_ERROR(QVT_LOG_TAG, "netsock: get_msg: %zu of %u body bytes received, error=%d",
                      received, length, session.lastError);
        return std::nullopt;
    }
    return message;
}

void netsocket_AL_object::close_session(NetSession& session) const {
    // Makes a second call harmless: peek_size may already have closed the session before
    // ValidateCAM closes it.
    if (!session.IsOpen()) return;
    shutdown(session.socket, SHUT_RDWR);
    close(session.socket);
    // Marks the session closed, so that its destructor does not close a descriptor number the
    // system may have given out again.
    session.socket = -1;
    session.headerRead = 0;
}

in_addr_t get_ipAddr_from_hostname(const char* hostName) {
    if (hostName == nullptr || *hostName == '\0') return htonl(INADDR_LOOPBACK);
    in_addr address{};
    // Has to come before the digits-and-dots test, which would otherwise refuse every valid dotted
    // address as well.
    if (inet_pton(AF_INET, hostName, &address) == 1) return address.s_addr;
    const std::string_view name(hostName);
    if (name.find_first_not_of("0123456789.") == std::string_view::npos) {
        QVT_LOG_ERROR(QVT_LOG_TAG, "get_ipAddr_from_hostname: %s is no address", hostName);
        return INADDR_NONE;
    }
    addrinfo hints{};
    // Restricting the lookup to IPv4 is what allows the cast to sockaddr_in below.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int result = getaddrinfo(hostName, nullptr, &hints, &found);
    if (result != 0 || found == nullptr) {
        QVT_LOG_ERROR(QVT_LOG_TAG, "get_ipAddr_from_hostname: %s not found (%s)", hostName,
                      gai_strerror(result));
        if (found != nullptr) freeaddrinfo(found);
        return INADDR_NONE;
    }
    // Read before freeaddrinfo, which releases the list that holds the address.
    const in_addr_t first = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(found);
    return first;
}

}  // namespace qvt::camwire
