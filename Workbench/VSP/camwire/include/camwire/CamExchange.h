// One exchange with a CAM validation server: one connection per certificate, one request,
// one reply, then the connection is closed.
//
// Request body (client to server), a serialised structure of 20 bytes and two strings:
//   0 u32 request code 0x200 | 4 u32 A | 8 pointer word | 12 u32 C | 16 pointer word |
//   20 A bytes agency application identifier | 20+A C bytes DER certificate
//
// Reply body (server to client), a serialised structure of 28 bytes and two strings:
//   0 u32 (not interpreted) | 4 s32 status | 8 u32 (not interpreted) | 12 u32 S1 |
//   16 pointer word | 20 u32 S2 | 24 pointer word | 28 S1 bytes (not interpreted) |
//   28+S1 S2 bytes response: a text header ended by CR LF CR LF, then the DER of the
//   certification authority's OCSPResponse
//
// Status 0 is good, 1 revoked, 2 and 3 unknown; above 3 the server reports an error.
//
// Threading: everything runs on the calling thread; exchanges share no state.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "camwire/NetSocket.h"
#include "win/types.h"

namespace qvt::camwire {

// The result codes of the CAM validation provider's family.
inline constexpr HRESULT CAM_E_INVALID_ARGUMENT = static_cast<HRESULT>(0x8004e801);
inline constexpr HRESULT CAM_E_UNSUPPORTED_MECHANISM = static_cast<HRESULT>(0x8004e802);
inline constexpr HRESULT CAM_E_OUT_OF_MEMORY = static_cast<HRESULT>(0x8004e811);
inline constexpr HRESULT CAM_E_INVALID_SERVER = static_cast<HRESULT>(0x8004e812);
inline constexpr HRESULT CAM_E_REQUEST_REJECTED = static_cast<HRESULT>(0x8004e821);
inline constexpr HRESULT CAM_E_INCORRECT_RESPONSE = static_cast<HRESULT>(0x8004e822);
inline constexpr HRESULT CAM_E_RESPONSE_TOO_LARGE = static_cast<HRESULT>(0x8004e823);
inline constexpr HRESULT CAM_E_NO_CHAIN = static_cast<HRESULT>(0x8004e824);
inline constexpr HRESULT CAM_E_NO_CONNECTION = static_cast<HRESULT>(0x8004e827);

inline constexpr uint32_t kCamRequestCode = 0x200;
inline constexpr size_t kCamRequestSize = 20;
inline constexpr size_t kCamReplySize = 28;
// The bounds of one exchange: the time it may take as a whole (connecting, sending the
// request, receiving the last byte of the reply) and the largest reply body read.
struct CamLimits {
    uint32_t timeoutMs = 15000;
    uint32_t maxReplyLength = kMaxBodyLength;
};

// The verdicts of a reply's status.
inline constexpr int32_t kCamGood = 0;
inline constexpr int32_t kCamRevoked = 1;
// Statuses above this one report an error of the server or the certification authority.
inline constexpr int32_t kCamLastVerdict = 3;

// The text of an error status (4 to 11), as the provider shows it after "CAM server returned
// error : "; null for any other status.
const char* CamStatusText(int32_t status);

// A reply body as the client reads it.
struct CamReply {
    int32_t status = 0;
    ByteView response;  // string 2, inside the body
};

// Reads a reply body; nothing when it is shorter than the structure or its strings reach
// beyond it.
std::optional<CamReply> ParseCamReply(ByteView body);

// The OCSPResponse DER in a reply's response: everything after the first CR LF CR LF;
// nothing when the response holds no such sequence.
std::optional<ByteView> FindOcspResponse(ByteView response);

// What one exchange works on.
struct CamExchangeContext {
    NetSession session;
    ByteView certificate;
    std::optional<BinString> reply;  // absent until a complete reply arrived
    std::string agencyId;
};

// Sends the request of the context and reads the reply into it.
void RunCamExchange(const netsocket_AL_object& socket, CamExchangeContext& context);

// How the exchange is run: directly, or by a caller that shows progress while it runs.
using ExchangeRunner = std::function<void(const std::function<void()>& exchange)>;

// What the server said.
struct CamAnswer {
    enum class Kind {
        None,         // no complete reply
        Malformed,    // a reply that cannot be read, a negative status, or a verdict
                      // without response bytes
        ErrorStatus,  // the server reported an error (status above 3)
        Verdict,      // status 0 to 3 with the response bytes
    };
    Kind kind = Kind::None;
    int32_t status = 0;             // for ErrorStatus and Verdict
    std::vector<uint8_t> response;  // for Verdict: string 2 of the reply
};

// Asks the CAM server at `hostName`:`port` about the DER `certificate` for the agency
// application `agencyId`, within `limits`. S_OK with a verdict in `answer`; otherwise
// CAM_E_INVALID_ARGUMENT (empty certificate), CAM_E_INVALID_SERVER (the host has no address),
// CAM_E_NO_CONNECTION (not connected within the time-out), CAM_E_REQUEST_REJECTED (no
// complete reply, also none within the time-out), CAM_E_RESPONSE_TOO_LARGE (a reply announced
// beyond the limit, refused before its body is read) or CAM_E_INCORRECT_RESPONSE (malformed
// reply, error status, or no response bytes), with `answer` telling which.
HRESULT ValidateCAM(ByteView certificate, const char* hostName, int32_t port,
                    const std::string& agencyId, CamAnswer& answer,
                    const ExchangeRunner& runner = {}, const CamLimits& limits = {});

}  // namespace qvt::camwire
