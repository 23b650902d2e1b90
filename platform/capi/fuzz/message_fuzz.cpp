// Outside input for the message functions: the bytes as a message (a ContentInfo, and a
// SignedData alone, each also with detached content), fed in two updates; every parameter
// is read back, the signature checked against the certificate the message store finds, and
// the store enumerated.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "capi/wincrypt.h"

namespace {

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// Asks for the size first, then fetches the value. The uint64_t elements align the buffer for the
// cast to CERT_INFO in Read, and the extra element covers the rounding down: 20 bytes give 20 / 8
// + 1 = 3 elements. Even a size of 0 gives one element, so an empty vector means that a call
// failed.
std::vector<uint64_t> Param(HCRYPTMSG message, DWORD param, DWORD index) {
    DWORD size = 0;
    if (!CryptMsgGetParam(message, param, index, nullptr, &size)) return {};
    std::vector<uint64_t> value(size / sizeof(uint64_t) + 1);
    if (!CryptMsgGetParam(message, param, index, value.data(), &size)) return {};
    return value;
}

void Read(HCRYPTMSG message) {
    for (DWORD param :
         {CMSG_TYPE_PARAM, CMSG_CONTENT_PARAM, CMSG_BARE_CONTENT_PARAM,
          CMSG_INNER_CONTENT_TYPE_PARAM, CMSG_SIGNER_COUNT_PARAM, CMSG_CERT_COUNT_PARAM}) {
        Param(message, param, 0);
    }
    // The bound doesn't follow the signer count: a message with one signer is still asked for
    // indices 1 and 2.
    for (DWORD index = 0; index < 3; ++index) {
        Param(message, CMSG_SIGNER_INFO_PARAM, index);
        Param(message, CMSG_CERT_PARAM, index);
        Param(message, CMSG_COMPUTED_HASH_PARAM, index);
        const auto signer = Param(message, CMSG_SIGNER_CERT_INFO_PARAM, index);
        if (signer.empty()) continue;
        // Points into signer's buffer, so signer must outlive the lookup below.
        auto* id = reinterpret_cast<CERT_INFO*>(const_cast<uint64_t*>(signer.data()));
        if (HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MSG, kEncoding, 0, 0, message)) {
            if (PCCERT_CONTEXT certificate =
                    CertGetSubjectCertificateFromStore(store, kEncoding, id)) {
                // The result is ignored, since a signature that fails to verify is an ordinary
                // outcome here.
                CryptMsgControl(message, 0, CMSG_CTRL_VERIFY_SIGNATURE, certificate->pCertInfo);
                CertFreeCertificateContext(certificate);
            }
            // Each call frees the context passed in, so none is left to free when null ends the
            // loop.
            PCCERT_CONTEXT context = nullptr;
            while ((context = CertEnumCertificatesInStore(store, context)) != nullptr) {
            }
            CertCloseStore(store, 0);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto* bytes = reinterpret_cast<const BYTE*>(data);
    // Rounds down: 5 bytes are fed as 2 and then 3, and a single byte goes wholly into the second
    // update.
    const DWORD half = static_cast<DWORD>(size / 2);
    for (DWORD type : {DWORD{0}, CMSG_SIGNED}) {
        for (DWORD flags : {DWORD{0}, CMSG_DETACHED_FLAG}) {
            HCRYPTMSG message = CryptMsgOpenToDecode(kEncoding, flags, type, 0, nullptr, nullptr);
            if (message == nullptr) continue;
            if (CryptMsgUpdate(message, bytes, half, FALSE) &&
                CryptMsgUpdate(message, bytes + half, static_cast<DWORD>(size) - half, TRUE)) {
                // For a detached message the final update above ends only the message itself; the
                // updates here supply its content, reusing the input's first half, and the empty
                // one closes it. Read runs even if they fail.
                if (flags == CMSG_DETACHED_FLAG) {
                    CryptMsgUpdate(message, bytes, half, FALSE);
                    CryptMsgUpdate(message, bytes, 0, TRUE);
                }
                Read(message);
            }
            CryptMsgClose(message);
        }
    }
    return 0;
}
