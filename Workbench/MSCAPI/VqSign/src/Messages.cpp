/*
 * Reads a finished CryptoAPI message into a byte vector, cutting it down to the bare form when
 * asked, and copies finished bytes into C-heap memory for the caller.
 */
#include "Messages.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "SignErrors.h"
#include "asnkit/asnkit.h"

namespace vqsign {

HRESULT FetchEncoding(HCRYPTMSG message, MessageKind kind, bool bare, std::vector<BYTE>* out) {
    DWORD size = 0;
    if (!CryptMsgGetParam(message, CMSG_CONTENT_PARAM, 0, nullptr, &size)) {
        return LastErrorOr(VQSIGN_E_CRYPTO);
    }
    std::vector<BYTE> contentInfo(size);
    if (!CryptMsgGetParam(message, CMSG_CONTENT_PARAM, 0, contentInfo.data(), &size)) {
        return LastErrorOr(VQSIGN_E_CRYPTO);
    }
    // The first call only asks for the size and the second sets it to the bytes really written, so
    // the vector is trimmed to that.
    contentInfo.resize(size);
    if (!bare) {
        *out = std::move(contentInfo);
        return S_OK;
    }
    qvt::signeddata::Encoding encoding;
    if (qvt::signeddata::BareContent(kind, contentInfo, &encoding) != AU_SUCCESS) {
        return VQSIGN_E_CRYPTO;
    }
    out->assign(encoding.Data(), encoding.Data() + encoding.Size());
    return S_OK;
}

HRESULT HandOut(std::span<const BYTE> bytes, ZUL_DATA_BLOB* out) {
    // malloc(0) may return null, which would look like a lack of memory, so at least one byte is
    // requested.
    auto* copy = static_cast<BYTE*>(std::malloc(std::max<size_t>(bytes.size(), 1)));
    if (copy == nullptr) return VQSIGN_E_NOMEMORY;
    if (!bytes.empty()) std::memcpy(copy, bytes.data(), bytes.size());
    out->pbData = copy;
    out->cbData = static_cast<DWORD>(bytes.size());
    return S_OK;
}

}  // namespace vqsign
