// The socket layer of the CAM client: counted byte strings, one TCP connection per exchange,
// and the framing every message uses in both directions:
//
//   offset 0  u32 version      3
//   offset 4  u32 body length  number of body bytes that follow
//
// All integers on the wire are 32-bit little-endian, whatever the host's byte order.
//
// A serialised structure is a body made of fixed 32-bit fields, then one {length, pointer
// word} pair per byte string, then the strings' bytes in the order of the pairs. Pointer
// words mean nothing to a receiver; this client writes zeros there, so no address of its
// memory leaves the process.
//
// Threading: the layer holds no state of its own; a connection (NetSession) belongs to the
// one thread that runs its exchange. Every call blocks, bounded by the connection's deadline:
// the time-out it was opened with counts for the whole exchange on it (connecting, sending,
// receiving the last byte), not for each call, so a peer that drips its bytes cannot hold
// the caller for longer.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace qvt::camwire {

using ByteView = std::span<const uint8_t>;

// The framing's protocol version.
inline constexpr uint32_t kProtocolVersion = 3;
inline constexpr size_t kHeaderSize = 8;
// The longest body a peer may announce, unless the connection is given another limit. A reply
// carries a certificate's OCSP response behind a short text header, a few kilobytes; a larger
// announcement is refused rather than allocated.
inline constexpr uint32_t kMaxBodyLength = 1u << 20;
// The one connection mode: clear text.
inline constexpr int32_t kClearMode = 1;

// A counted byte string.
class BinString {
public:
    explicit BinString(ByteView bytes) : bytes_(bytes.begin(), bytes.end()) {}

    uint32_t length() const { return static_cast<uint32_t>(bytes_.size()); }
    uint8_t* data() { return bytes_.data(); }
    const uint8_t* data() const { return bytes_.data(); }
    ByteView bytes() const { return bytes_; }

    // The byte strings of a serialised structure of `structureSize` bytes whose last
    // `stringCount` fields are {length, pointer word} pairs: the first string starts right
    // after the structure, each next one right after the previous one. Nothing when the
    // body is shorter than the structure or a string reaches beyond the body.
    static std::optional<std::vector<ByteView>> deserialize(ByteView body, size_t structureSize,
                                                            size_t stringCount);

private:
    friend std::optional<BinString> newBinString(int32_t size);
    explicit BinString(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}

    std::vector<uint8_t> bytes_;
};

// A string of `size` zero bytes; a size of 0 or below gives none.
std::optional<BinString> newBinString(int32_t size);
// A copy of `bytes`.
BinString newBinString(ByteView bytes);

// One connection. Closed when it goes, unless close_session closed it before.
struct NetSession {
    using Clock = std::chrono::steady_clock;

    int32_t socket = -1;         // -1 when closed
    int32_t headerRead = 0;      // 1 after a message's header was read and before its body
    uint32_t pendingLength = 0;  // the body length of that header
    int32_t mode = kClearMode;   // always clear text
    // 0 once connected, else the failing call's error number: ETIMEDOUT when the deadline
    // passed, EMSGSIZE when the peer announced a body beyond maxBodyLength.
    int32_t lastError = 0;
    Clock::time_point deadline = Clock::time_point::max();  // of the whole exchange
    uint32_t maxBodyLength = kMaxBodyLength;

    NetSession() = default;
    NetSession(NetSession&& other) noexcept;
    NetSession& operator=(NetSession&& other) noexcept;
    NetSession(const NetSession&) = delete;
    NetSession& operator=(const NetSession&) = delete;
    ~NetSession();

    bool IsOpen() const { return socket >= 0; }
};

// The methods of the socket layer. Each logs a failed precondition at error level and
// returns 0, nothing or an unopened connection.
class netsocket_AL_object {
public:
    // Connects to the IPv4 `address` (network byte order) and `port`, with `timeoutMs` as
    // the time the whole exchange on the connection may take, connecting included (every
    // later call waits at most what is left of it). The addresses 0.0.0.0 and 1.0.0.0 and
    // ports outside 2..65535 are refused: the connection stays unopened with last error 0.
    // A failed connect records its error number as the last error (ETIMEDOUT when the
    // time-out passed first).
    NetSession open_for_put(in_addr_t address, int32_t port, uint32_t timeoutMs,
                            int32_t mode) const;
    // Sends a header, the structure (the `fields`, then a {length, 0} pair per string) and
    // the strings. Returns the body length, or 0 when the connection is not open, the
    // structure would be empty or a send failed.
    uint32_t put_serialized(NetSession& session, std::span<const uint32_t> fields,
                            std::span<const ByteView> strings) const;
    // Sends one message whose body is the strings one after another. Returns the body
    // length, or 0 when no string is given, the connection is not open or a send failed.
    uint32_t put_msg(NetSession& session, std::span<const BinString> strings) const;
    // The body length of the incoming message, reading its header unless that was read
    // already. 0 when the header cannot be read whole; a wrong version or a length above the
    // session's maxBodyLength (last error EMSGSIZE) closes the connection and gives 0.
    uint32_t peek_size(NetSession& session) const;
    // The body of the incoming message, read until complete. Nothing for an empty body or
    // one that did not arrive in full.
    std::optional<BinString> get_msg(NetSession& session) const;
    // Shuts the connection down in both directions and closes it.
    void close_session(NetSession& session) const;
};

// The IPv4 address (network byte order) of a host: 127.0.0.1 for an absent or empty name;
// a dotted address as written; any other name resolved by the system's host lookup, first
// address. INADDR_NONE (255.255.255.255) when there is none; callers treat that and 0.0.0.0
// as no address. A name of digits and dots that is no address (10.1.2, 1.2.3.256) is
// refused rather than looked up: no host name ends in an all-numeric label.
in_addr_t get_ipAddr_from_hostname(const char* hostName);

}  // namespace qvt::camwire
