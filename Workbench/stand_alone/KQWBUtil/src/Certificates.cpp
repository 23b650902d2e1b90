// The certificate enumerations of KQWBUtil over the software token's credentials: the
// certificates of own credentials (with a private key) or of public ones, and whether the
// token holds a certificate's private key. The token is opened strictly: any result but
// success, or no driver, is 0x83ff0427.
#include <algorithm>
#include <span>
#include <vector>

#include "Codes.h"
#include "KQWBUtil.h"
#include "log/QvtLog.h"
#include "softtoken/cryptoki.h"
#include "token/ScopedSession.h"
#include "win/guard.h"

namespace kqwbutil {
namespace {

using qvt::token::CTokenCredential;

}  // namespace

STDMETHODIMP CKQWBUtil::EnumCertsOfSpecifiedType(CERT_TYPE certType,
                                                 st_VQ_DATA_BLOB_LIST* pCertList) {
    return qvt::win::Guard(kGuard, [&]() -> HRESULT {
        CK_CERTIFICATE_TYPE kind = 0;
        if (certType == VQ_USER_CERTS_WITH_PVT_KEY) {
            kind = CKC_QVT_OWN_CREDENTIAL;
        } else if (certType == VQ_USER_CERTS) {
            kind = CKC_QVT_PUBLIC_CREDENTIAL;
        } else {
            return KQWB_E_INVALID_PARAMETER;
        }
        if (pCertList == nullptr) return KQWB_E_INVALID_PARAMETER;
        if (OpenToken(false) != CKR_OK) return KQWB_E_DRIVER;
        const CK_RV rv = CTokenCredential::GetCertsOfSpecifiedType(kind, kSoftTokenSlot,
                                                                   *helper_.GetDriver(), pCertList);
        if (rv != CKR_OK) {
            QVT_LOG_ERROR(kLogTag, "GetCertsOfSpecifiedType failed. %lx", rv);
            return KQWB_E_TOKEN;
        }
        return S_OK;
    });
}

STDMETHODIMP CKQWBUtil::EnumAllSigningCerts(st_VQ_DATA_BLOB_LIST* pCertListBlob) {
    return qvt::win::Guard(kGuard, [&]() -> HRESULT {
        if (pCertListBlob == nullptr) return KQWB_E_INVALID_PARAMETER;
        *pCertListBlob = st_VQ_DATA_BLOB_LIST{};
        if (OpenToken(false) != CKR_OK) return KQWB_E_DRIVER;
        qvt::token::CPKCS11Driver& driver = *helper_.GetDriver();
        CK_ULONG count = 0;
        if (driver.C_GetSlotList(CK_TRUE, nullptr, &count) != CKR_OK) return KQWB_E_DRIVER_FUNCTION;
        std::vector<CK_SLOT_ID> slots(count);
        if (count > 0 && driver.C_GetSlotList(CK_TRUE, slots.data(), &count) != CKR_OK) {
            return KQWB_E_DRIVER_FUNCTION;
        }
        slots.resize(count);
        if (std::find(slots.begin(), slots.end(), kSoftTokenSlot) == slots.end()) return S_OK;
        const CK_RV rv = CTokenCredential::GetCertsOfSpecifiedType(
            CKC_QVT_OWN_CREDENTIAL, kSoftTokenSlot, driver, pCertListBlob);
        if (rv != CKR_OK) {
            QVT_LOG_ERROR(kLogTag, "GetCertificates failed. %lx", rv);
            return KQWB_E_TOKEN;
        }
        return S_OK;
    });
}

STDMETHODIMP CKQWBUtil::DoesCertContainPvtKey(ZUL_DATA_BLOB* pCertBlob, LONG* bflag) {
    return qvt::win::Guard(kGuard, [&]() -> HRESULT {
        if (bflag == nullptr) return KQWB_E_INVALID_PARAMETER;
        *bflag = 0;
        if (OpenToken(false) != CKR_OK) return KQWB_E_DRIVER;
        qvt::token::CPKCS11Driver& driver = *helper_.GetDriver();
        qvt::token::ScopedSession session(driver, kSoftTokenSlot);
        if (session.Opened() != CKR_OK) return KQWB_E_OPEN_SESSION;
        std::span<const BYTE> certificate;
        if (pCertBlob != nullptr && pCertBlob->pbData != nullptr) {
            certificate = {pCertBlob->pbData, pCertBlob->cbData};
        }
        CK_OBJECT_HANDLE credential = CK_INVALID_HANDLE;
        if (CTokenCredential::FindCredentialObjFromCertBlob(
                certificate, CKC_QVT_OWN_CREDENTIAL, driver, session.Get(), credential) != CKR_OK) {
            return KQWB_E_NO_CREDENTIAL;
        }
        DWORD type = 0;
        if (CTokenCredential::GetCredentialType(credential, driver, session.Get(), type) !=
            CKR_OK) {
            return KQWB_E_DRIVER_FUNCTION;
        }
        *bflag = type == 1 || type == 7 ? 1 : 0;
        return S_OK;
    });
}

}  // namespace kqwbutil
