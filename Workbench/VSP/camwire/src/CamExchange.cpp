/*
 * Asks a CAM validation server about one certificate and turns the reply into a result code and an
 * answer. ValidateCAM sets the order: resolve the host, open the connection, run the exchange,
 * close, then judge the reply. The outcome of the exchange travels in the CamExchangeContext:
 * either its reply is filled, or its session's last error helps to tell why not. The parsing
 * helpers return views into the reply body, so that body must outlive them.
 */
#include "camwire/CamExchange.h"

#include <algorithm>
#include <array>
#include <cerrno>

#include "log/QvtLog.h"

namespace qvt::camwire {

namespace {

// The texts of the error statuses 4 to 11.
constexpr std::array<const char*, 8> kErrorStatusTexts = {
    "certificate verification failed.",             // 4
    "certificate issuer not found.",                // 5
    "certificate is not parsable.",                 // 6
    "CA system is busy.",                           // 7
    "CA timed out.",                                // 8
    "CA certificate is unknown.",                   // 9
    "CAM sent a bad request to CA.",                // 10
    "CA's response signature cannot be verified.",  // 11
};
constexpr int32_t kFirstErrorStatus = kCamLastVerdict + 1;

constexpr std::array<uint8_t, 4> kHeaderEnd = {0x0D, 0x0A, 0x0D, 0x0A};

// The bytes are widened to unsigned before the shifts, so a high top byte never overflows a signed
// int. FF FF FF FF comes out as -1, which ValidateCAM rejects.
int32_t GetS32(const uint8_t* bytes) {
    return static_cast<int32_t>(
        static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
        static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24);
}

}  // namespace

const char* CamStatusText(int32_t status) {
    // Status 4 maps to index 0 and status 11 to index 7; 12 is already past the table.
    if (status < kFirstErrorStatus ||
        status >= kFirstErrorStatus + static_cast<int32_t>(kErrorStatusTexts.size())) {
        return nullptr;
    }
    return kErrorStatusTexts[static_cast<size_t>(status - kFirstErrorStatus)];
}

std::optional<CamReply> ParseCamReply(ByteView body) {
    const std::optional<std::vector<ByteView>> strings =
        BinString::deserialize(body, kCamReplySize, 2);
    if (!strings) return std::nullopt;
    // A successful deserialize proves that the body holds at least 28 bytes, so the status at
    // offset 4 can be read. Index 1 is the second string; the first is bounds-checked but
    // otherwise ignored.
    return CamReply{GetS32(body.data() + 4), (*strings)[1]};
}

std::optional<ByteView> FindOcspResponse(ByteView response) {
    const auto end =
        std::search(response.begin(), response.end(), kHeaderEnd.begin(), kHeaderEnd.end());
    if (end == response.end()) return std::nullopt;
    // A response that ends right at the sequence gives an empty view, which is not the same as
    // nothing.
    return ByteView(end + kHeaderEnd.size(), response.end());
}

void RunCamExchange(const netsocket_AL_object& socket, CamExchangeContext& context) {
    const std::array<uint32_t, 1> fields = {kCamRequestCode};
    // One field and two pairs make the 4 + 2 * 8 = 20 byte structure, so a 5-byte identifier and a
    // 1000-byte certificate give a body of 1025 bytes. The order here is the order on the wire.
    const std::array<ByteView, 2> strings = {
        ByteView(reinterpret_cast<const uint8_t*>(context.agencyId.data()),
                 context.agencyId.size()),
        context.certificate};
    if (socket.put_serialized(context.session, fields, strings) == 0) return;
    context.reply = socket.get_msg(context.session);
}

HRESULT ValidateCAM(ByteView certificate, const char* hostName, int32_t port,
                    const std::string& agencyId, CamAnswer& answer, const ExchangeRunner& runner,
                    const CamLimits& limits) {
    // Reset first, so that every early return leaves the kind at None and no answer of an earlier
    // call survives.
    answer = CamAnswer{};
    if (certificate.empty()) {
        QVT_LOG_ERROR(QVT_LOG_TAG, "ValidateCAM: no certificate");
        return CAM_E_INVALID_ARGUMENT;
    }
    const in_addr_t address = get_ipAddr_from_hostname(hostName);
    if (address == INADDR_NONE || address == 0) {
        QVT_LOG_ERROR(QVT_LOG_TAG, "ValidateCAM: no address for the CAM server");
        return CAM_E_INVALID_SERVER;
    }
    const netsocket_AL_object socket;
    CamExchangeContext context{socket.open_for_put(address, port, limits.timeoutMs, kClearMode),
                               certificate, std::nullopt, agencyId};
    if (context.session.lastError != 0) {
        QVT_LOG_ERROR(QVT_LOG_TAG, "ValidateCAM: no connection to the CAM server, error %d",
                      context.session.lastError);
        return CAM_E_NO_CONNECTION;
    }
    // Must be set before the exchange runs, because peek_size compares the announced length with
    // it before anything is allocated.
    context.session.maxBodyLength = limits.maxReplyLength;
    // Captures locals by reference, so a runner has to finish the exchange before it returns: the
    // session is closed and the reply read right after.
    const auto exchange = [&socket, &context] { RunCamExchange(socket, context); };
    if (runner) {
        runner(exchange);
    } else {
        exchange();
    }
    // Closing leaves the last error as it was, which the switch below relies on.
    socket.close_session(context.session);

    if (!context.reply) {
        switch (context.session.lastError) {
            case EMSGSIZE:
                QVT_LOG_ERROR(QVT_LOG_TAG,
                              "ValidateCAM: the CAM server's reply exceeds its limit of %u bytes",
                              limits.maxReplyLength);
                return CAM_E_RESPONSE_TOO_LARGE;
            case ETIMEDOUT:
                QVT_LOG_ERROR(QVT_LOG_TAG,
                              "ValidateCAM: no complete reply from the CAM server within %u ms",
                              limits.timeoutMs);
                return CAM_E_REQUEST_REJECTED;
            default:
                QVT_LOG_ERROR(QVT_LOG_TAG, "ValidateCAM: no reply from the CAM server");
                return CAM_E_REQUEST_REJECTED;
        }
    }
    const std::optional<CamReply> reply = ParseCamReply(context.reply->bytes());
    if (!reply) {
        answer.kind = CamAnswer::Kind::Malformed;
        QVT_LOG_ERROR(QVT_LOG_TAG, "ValidateCAM: malformed reply of %u bytes",
                      context.reply->length());
        return CAM_E_INCORRECT_RESPONSE;
    }
    // The protocol's statuses count from 0: a negative one is no verdict the reply can
    // carry, and reading it by its low bits would make one up.
    if (reply->status < kCamGood) {
        answer.kind = CamAnswer::Kind::Malformed;
        QVT_LOG_ERROR(QVT_LOG_TAG, "ValidateCAM: status %d outside the protocol", reply->status);
        return CAM_E_INCORRECT_RESPONSE;
    }
    // Set only once the status is known not to be negative; a malformed reply with a negative
    // status leaves it at 0.
    answer.status = reply->status;
    if (reply->status > kCamLastVerdict) {
        answer.kind = CamAnswer::Kind::ErrorStatus;
        QVT_LOG_ERROR(QVT_LOG_TAG, "ValidateCAM: CAM server returned error %d", reply->status);
        return CAM_E_INCORRECT_RESPONSE;
    }
    if (reply->response.empty()) {
        answer.kind = CamAnswer::Kind::Malformed;
        QVT_LOG_ERROR(QVT_LOG_TAG, "ValidateCAM: status %d without response", reply->status);
        return CAM_E_INCORRECT_RESPONSE;
    }
    answer.kind = CamAnswer::Kind::Verdict;
    // Copied, because the view points into the context's reply, which goes when this function
    // returns.
    answer.response.assign(reply->response.begin(), reply->response.end());
    return S_OK;
}

}  // namespace qvt::camwire
