// The verification provider of a signature: the first installed provider that offers both
// the digest and the signature algorithm of the signature's first signer.

#include <vector>

#include "Methods.h"
#include "mscapi/Addfns.h"
#include "workbench/ProviderMemory.h"

namespace vqwbutil {
namespace {

using namespace qvt::mscapi;

// Lets unique_ptr own a message handle. The deleter is not called for a null handle, so a failed
// open needs no special case.
struct MessageClose {
    void operator()(HCRYPTMSG message) const { CryptMsgClose(message); }
};
using Message = std::unique_ptr<void, MessageClose>;

HRESULT SystemError() { return VqWBUtil_CapError(kSystemError, GetLastError()); }

}  // namespace

HRESULT GetVerificationProviderFromSignatureBlob(ZUL_DATA_BLOB* signature, BOOL detached,
                                                 CSPINFO* provider) {
    if (signature == nullptr || signature->pbData == nullptr || provider == nullptr) {
        return WBU_E_INVALID_PARAMETER;
    }
    *provider = {};
    HCRYPTPROV context = 0;
    // CRYPT_VERIFYCONTEXT opens the provider without a persistent key container, so the caller
    // needs no keys of their own.
    if (!CryptAcquireContext(&context, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) {
        return SystemError();
    }
    const Message message(CryptMsgOpenToDecode(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                                               detached != 0 ? CMSG_DETACHED_FLAG : 0, 0, context,
                                               nullptr, nullptr));
    HRESULT hr = S_OK;
    std::vector<BYTE> buffer;
    DWORD size = 0;
    // TRUE marks the blob as the last piece of the message. The call with a null buffer then asks
    // only for the size of the record of signer 0.
    if (!message || !CryptMsgUpdate(message.get(), signature->pbData, signature->cbData, TRUE) ||
        !CryptMsgGetParam(message.get(), CMSG_SIGNER_INFO_PARAM, 0, nullptr, &size)) {
        // The error is read here, before CryptReleaseContext below can replace the thread's last
        // error.
        hr = SystemError();
    } else {
        buffer.resize(size);
        if (!CryptMsgGetParam(message.get(), CMSG_SIGNER_INFO_PARAM, 0, buffer.data(), &size)) {
            hr = SystemError();
        }
    }
    CryptReleaseContext(context, 0);
    if (FAILED(hr)) return hr;

    // The record's object identifier strings lie inside the buffer too, so the buffer must stay
    // alive and unresized until both have been converted.
    const auto* signer = reinterpret_cast<const CMSG_SIGNER_INFO*>(buffer.data());
    const ALG_ID digest = CertOIDToAlgId(signer->HashAlgorithm.pszObjId);
    const ALG_ID signatureAlgorithm = CertOIDToAlgId(signer->HashEncryptionAlgorithm.pszObjId);
    std::vector<VerificationProvider> providers;
    // A failed search and an empty result give the caller the same code.
    if (AddfnGetVerificationCSPList(digest, signatureAlgorithm, providers) != 0 ||
        providers.empty()) {
        return WBU_E_VERF_CSP_NOTFOUND;
    }
    provider->cspName = qvt::workbench::CopyText(providers.front().name);
    // The type is set only after the name has been copied, so on this return it still holds the
    // zero from the reset above.
    if (provider->cspName == nullptr) return WBU_E_ALLOC_FAIL;
    provider->cspType = static_cast<LONG>(providers.front().type);
    return S_OK;
}

}  // namespace vqwbutil
