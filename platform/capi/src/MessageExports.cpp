// The message exports (capi/messages.h).
#include <limits>

#include "Handles.h"
#include "Message.h"

namespace qvt::capi {
namespace {

// Takes over the caller's reference and registers it in the message table, whose handle is what
// the exports give out. A null handle from the table is reported as NTE_NO_MEMORY, so success
// always comes with a non-null *out.
Status AddMessage(std::shared_ptr<Message> message, HCRYPTMSG* out) {
    *out = MessageTable().Add(std::move(message));
    return *out != nullptr ? ERROR_SUCCESS : static_cast<Status>(NTE_NO_MEMORY);
}

}  // namespace
}  // namespace qvt::capi

using namespace qvt::capi;

HCRYPTMSG CryptMsgOpenToEncode(DWORD dwMsgEncodingType, DWORD dwFlags, DWORD dwMsgType,
                               const void* pvMsgEncodeInfo, LPSTR pszInnerContentObjID,
                               PCMSG_STREAM_INFO pStreamInfo) {
    return ExportPointer<HCRYPTMSG>([&](HCRYPTMSG* out) -> Status {
        (void)dwMsgEncodingType;
        // Streaming is refused before anything is built, so no message or handle exists to clean
        // up.
        if (pStreamInfo != nullptr) return ERROR_NOT_SUPPORTED;
        std::shared_ptr<Message> message;
        const Status status =
            OpenToEncode(dwFlags, dwMsgType, pvMsgEncodeInfo, pszInnerContentObjID, &message);
        // Only a message that opened successfully reaches the table; on failure the status passes
        // through and *out is not written.
        return status == ERROR_SUCCESS ? AddMessage(std::move(message), out) : status;
    });
}

// With CMSG_BARE_CONTENT_FLAG this is the length of the SignedData or DigestedData alone,
// while CMSG_CONTENT_PARAM always gives the ContentInfo (as CryptoAPI does: the flag shapes
// streamed output only), so a caller that fetches the content into a buffer of this length
// is told ERROR_MORE_DATA with the ContentInfo's length, fetches again, and takes the bare
// form out of the ContentInfo itself (or asks for CMSG_BARE_CONTENT_PARAM).
DWORD CryptMsgCalculateEncodedLength(DWORD dwMsgEncodingType, DWORD dwFlags, DWORD dwMsgType,
                                     const void* pvMsgEncodeInfo, LPSTR pszInnerContentObjID,
                                     DWORD cbData) {
    return ExportPointer<DWORD>([&](DWORD* out) -> Status {
        (void)dwMsgEncodingType;
        size_t length = 0;
        const Status status = EncodedLength(dwFlags, dwMsgType, pvMsgEncodeInfo,
                                            pszInnerContentObjID, cbData, &length);
        if (status != ERROR_SUCCESS) return status;
        // A size_t can be wider than the DWORD returned. Without this check a length of 4294967301
        // would be narrowed to 5 and pass for a real size.
        if (length > std::numeric_limits<DWORD>::max()) return CRYPT_E_BAD_LEN;
        *out = static_cast<DWORD>(length);
        return ERROR_SUCCESS;
    });
}

HCRYPTMSG CryptMsgOpenToDecode(DWORD dwMsgEncodingType, DWORD dwFlags, DWORD dwMsgType,
                               HCRYPTPROV hCryptProv, PCERT_INFO pRecipientInfo,
                               PCMSG_STREAM_INFO pStreamInfo) {
    return ExportPointer<HCRYPTMSG>([&](HCRYPTMSG* out) -> Status {
        (void)dwMsgEncodingType;
        (void)hCryptProv;
        (void)pRecipientInfo;
        if (pStreamInfo != nullptr) return ERROR_NOT_SUPPORTED;
        std::shared_ptr<Message> message;
        // The message is created from the flags and type alone; its encoded bytes arrive later
        // through CryptMsgUpdate.
        const Status status = OpenToDecode(dwFlags, dwMsgType, &message);
        return status == ERROR_SUCCESS ? AddMessage(std::move(message), out) : status;
    });
}

BOOL CryptMsgUpdate(HCRYPTMSG hCryptMsg, const BYTE* pbData, DWORD cbData, BOOL fFinal) {
    return Export([&]() -> Status {
        // The shared pointer keeps the message alive until the call ends, even if another thread
        // closes the handle meanwhile.
        const auto message = MessageTable().Find(hCryptMsg);
        if (message == nullptr) return ERROR_INVALID_HANDLE;
        // A null pointer is accepted with a zero length, so a caller can make the final call
        // without supplying more data.
        if (pbData == nullptr && cbData > 0) return E_INVALIDARG;
        // BOOL is an integer, so any nonzero fFinal counts as final, not just TRUE.
        return message->Update({pbData, cbData}, fFinal != FALSE);
    });
}

BOOL CryptMsgGetParam(HCRYPTMSG hCryptMsg, DWORD dwParamType, DWORD dwIndex, void* pvData,
                      DWORD* pcbData) {
    return Export([&]() -> Status {
        const auto message = MessageTable().Find(hCryptMsg);
        // The handle is checked before the arguments: a bad handle together with a null pcbData
        // yields ERROR_INVALID_HANDLE, not E_INVALIDARG.
        if (message == nullptr) return ERROR_INVALID_HANDLE;
        if (pcbData == nullptr) return E_INVALIDARG;
        return message->GetParam(dwParamType, dwIndex, pvData, pcbData);
    });
}

BOOL CryptMsgControl(HCRYPTMSG hCryptMsg, DWORD dwFlags, DWORD dwCtrlType, const void* pvCtrlPara) {
    return Export([&]() -> Status {
        (void)dwFlags;
        const auto message = MessageTable().Find(hCryptMsg);
        if (message == nullptr) return ERROR_INVALID_HANDLE;
        return message->Control(dwCtrlType, pvCtrlPara);
    });
}

// Registers the same Message object a second time instead of copying it. Updates and control calls
// made through either handle therefore act on one shared state, and each handle needs its own
// CryptMsgClose.
HCRYPTMSG CryptMsgDuplicate(HCRYPTMSG hCryptMsg) {
    return ExportPointer<HCRYPTMSG>([&](HCRYPTMSG* out) -> Status {
        auto message = MessageTable().Find(hCryptMsg);
        if (message == nullptr) return ERROR_INVALID_HANDLE;
        return AddMessage(std::move(message), out);
    });
}

BOOL CryptMsgClose(HCRYPTMSG hCryptMsg) {
    return Export([&]() -> Status {
        // Closing a null handle succeeds without touching the table, so cleanup code need not test
        // for it.
        if (hCryptMsg == nullptr) return ERROR_SUCCESS;
        // Remove drops the table's reference only. The message itself is destroyed with its last
        // owner, which may be a duplicate handle or a call still running on another thread.
        return MessageTable().Remove(hCryptMsg) != nullptr
                   ? ERROR_SUCCESS
                   : static_cast<Status>(ERROR_INVALID_HANDLE);
    });
}
