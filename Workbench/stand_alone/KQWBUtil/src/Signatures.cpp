// The signer of a PKCS #7 signature for KQWBUtil: its certificate, taken from the caller's
// list or from the certificates the signed data carries, and the display name of its
// subject or issuer.
#include <span>
#include <vector>

#include "Codes.h"
#include "KQWBUtil.h"
#include "asnkit/asnkit.h"
#include "asnkit/owners.h"
#include "log/QvtLog.h"
#include "token/SignedDataCodec.h"
#include "win/guard.h"
#include "workbench/WBUtilCommon.h"

namespace kqwbutil {
namespace {

std::span<const BYTE> BytesOf(const ZUL_DATA_BLOB& blob) {
    if (blob.pbData == nullptr) return {};
    return {blob.pbData, blob.cbData};
}

// The signer's certificate: with a list, the first listed certificate that the first signer
// information names by issuer and serial number; without one, the first such certificate
// carried in the signed data.
HRESULT FindSignerCertificate(const ZUL_DATA_BLOB& signature, const ZUL_DATA_BLOB* list,
                              DWORD count, std::vector<BYTE>& certificate) {
    qvt::token::SignedDataReader reader;
    if (reader.Decode({nullptr, BytesOf(signature)}, false) != AU_SUCCESS) {
        QVT_LOG_ERROR(kLogTag, "the signature is not PKCS #7 signed data");
        return KQWB_E_DECODE;
    }
    if (list != nullptr && count != 0) {
        for (DWORD i = 0; i < count; ++i) {
            if (reader.NamesSigner(BytesOf(list[i])) == AU_SUCCESS) {
                certificate.assign(list[i].pbData, list[i].pbData + list[i].cbData);
                return S_OK;
            }
        }
    } else if (reader.CarriedSignerCertificate(&certificate) == AU_SUCCESS) {
        return S_OK;
    }
    QVT_LOG_ERROR(kLogTag, "no certificate of the signer");
    return KQWB_E_NO_CERTIFICATE;
}

}  // namespace

STDMETHODIMP CKQWBUtil::GetSignerCertFromSignature(ZUL_DATA_BLOB* pSignBlob,
                                                   ZUL_DATA_BLOB* pCertBlobList, DWORD dwNoOfCerts,
                                                   ZUL_DATA_BLOB* pCertBlob) {
    return Run(__func__, [&]() -> HRESULT {
        if (pSignBlob == nullptr || pSignBlob->pbData == nullptr || pCertBlob == nullptr) {
            return KQWB_E_INVALID_PARAMETER;
        }
        *pCertBlob = ZUL_DATA_BLOB{};
        std::vector<BYTE> certificate;
        const HRESULT hr =
            FindSignerCertificate(*pSignBlob, pCertBlobList, dwNoOfCerts, certificate);
        if (FAILED(hr)) return hr;
        return qvt::workbench::CopyBlob(certificate, *pCertBlob) ? S_OK : KQWB_E_NO_MEMORY;
    });
}

STDMETHODIMP CKQWBUtil::GetSignerCertInfoFromSignature(ZUL_DATA_BLOB* pSignBlob,
                                                       ZUL_DATA_BLOB* pCertBlobList,
                                                       DWORD dwNoOfCerts, DWORD dwCertInfoID,
                                                       LPSTR* lpszSubStr) {
    return Run(__func__, [&]() -> HRESULT {
        if (lpszSubStr == nullptr) return KQWB_E_INVALID_PARAMETER;
        *lpszSubStr = nullptr;
        ZUL_DATA_BLOB certificate{};
        const HRESULT hr =
            GetSignerCertFromSignature(pSignBlob, pCertBlobList, dwNoOfCerts, &certificate);
        if (hr == KQWB_E_NO_CERTIFICATE || hr == KQWB_E_INVALID_PARAMETER) return hr;
        if (FAILED(hr)) return KQWB_E_DECODE;
        // The selector is asnkit's: AUCV_SUBJECT_NAME or AUCV_ISSUER_NAME.
        const AU_BLOB blob{certificate.cbData, certificate.pbData};
        char* name = nullptr;
        const int result = AU_GetSignerCertInfoFromCertificate(&blob, dwCertInfoID, &name);
        qvt::workbench::ReleaseBlobBytes(certificate);
        if (result != AU_SUCCESS) {
            AU_Free(name);
            QVT_LOG_ERROR(kLogTag, "AU_GetSignerCertInfoFromCertificate failed, %d", result);
            return KQWB_E_DECODE;
        }
        *lpszSubStr = name;
        return S_OK;
    });
}

}  // namespace kqwbutil
