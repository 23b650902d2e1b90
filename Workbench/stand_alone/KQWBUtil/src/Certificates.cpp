// The certificate methods of KQWBUtil over the software token's credentials: the
// certificates of own credentials (with a private key) or of public ones, the recipients the
// user chooses among the public ones, whether the token holds a certificate's private key,
// and the provider of an own credential's certificate.
// The enumerations open the token strictly: any result but success, or no driver, is
// 0x83ff0427.
#include <algorithm>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "Codes.h"
#include "KQWBUtil.h"
#include "KQWBUtilIds.h"
#include "asnkit/asnkit.h"
#include "log/QvtLog.h"
#include "softtoken/cryptoki.h"
#include "token/KeyUsage.h"
#include "token/ScopedSession.h"
#include "token/SelectRecipientsDlg.h"
#include "ui/afxwin.h"
#include "win/guard.h"
#include "win/scope_exit.h"
#include "workbench/WBUtilCommon.h"
#include "ui/texts.h"

namespace kqwbutil {
namespace {

using qvt::token::CTokenCredential;

// The provider type the software token reports (PROV_RSA_SIG's number).
constexpr LONG kSoftTokenProviderType = 2;

using qvt::ui::LoadText;

// Copies of the chosen entries: their texts, certificates and validity, in the order given.
// False when memory runs out (nothing is then handed out).
bool CopyChosen(const ENCKEYINFO_ARR& listed, const std::vector<DWORD>& chosen,
                ENCKEYINFO_ARR& out) {
    // Cleared first, so the caller holds an empty array both when nothing was chosen and when
    // copying fails. What it held before is overwritten without being released, so it must not own
    // anything.
    out = ENCKEYINFO_ARR{};
    if (chosen.empty()) return true;
    // The entries are zeroed, so the pointers an entry has not yet received are null if the array
    // is released halfway.
    ENCKEYINFO_ARR copy{0,
                        static_cast<ENCKEYINFO*>(std::calloc(chosen.size(), sizeof(ENCKEYINFO)))};
    if (copy.pkeyinfo == nullptr) return false;
    // Rows index `listed` without a check and must be below its nkeys. The copy follows the order
    // of the choice: rows 4 and 1 give entry 4 first, then entry 1.
    for (const DWORD row : chosen) {
        const ENCKEYINFO& from = listed.pkeyinfo[row];
        // Counted first, so that a half-filled entry is released with the others.
        ENCKEYINFO& to = copy.pkeyinfo[copy.nkeys++];
        // A missing text is copied as an empty one, so a null after the copy can only mean that
        // memory ran out.
        to.szname = qvt::workbench::CopyText(from.szname != nullptr ? from.szname : "");
        to.szcertstring =
            qvt::workbench::CopyText(from.szcertstring != nullptr ? from.szcertstring : "");
        to.lKeyExpired = from.lKeyExpired;
        // An entry without a certificate counts as copied and keeps its zeroed blob.
        const bool copied =
            from.certblob.pbData == nullptr ||
            qvt::workbench::CopyBlob({from.certblob.pbData, from.certblob.cbData}, to.certblob);
        if (to.szname == nullptr || to.szcertstring == nullptr || !copied) {
            qvt::workbench::ReleaseEncKeyInfoArr(copy, qvt::workbench::CertificateBytes::Release);
            return false;
        }
    }
    // Handed over only when complete; from here the caller owns the array and everything in it.
    out = copy;
    return true;
}

}  // namespace

STDMETHODIMP CKQWBUtil::EnumCertsOfSpecifiedType(CERT_TYPE certType,
                                                 st_VQ_DATA_BLOB_LIST* pCertList) {
    return Run(__func__, [&]() -> HRESULT {
        // The requested type is translated to the token's credential kind first, so an unknown
        // type is refused before the token is touched.
        CK_CERTIFICATE_TYPE kind = 0;
        if (certType == VQ_USER_CERTS_WITH_PVT_KEY) {
            kind = CKC_QVT_OWN_CREDENTIAL;
        } else if (certType == VQ_USER_CERTS) {
            kind = CKC_QVT_PUBLIC_CREDENTIAL;
        } else {
            return KQWB_E_INVALID_PARAMETER;
        }
        if (pCertList == nullptr) return KQWB_E_INVALID_PARAMETER;
        // Strictness matters only while no driver is held. Once an earlier call has stored one in
        // helper_, OpenToken succeeds at once.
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
    return Run(__func__, [&]() -> HRESULT {
        if (pCertListBlob == nullptr) return KQWB_E_INVALID_PARAMETER;
        *pCertListBlob = st_VQ_DATA_BLOB_LIST{};
        if (OpenToken(false) != CKR_OK) return KQWB_E_DRIVER;
        qvt::token::CPKCS11Driver& driver = *helper_.GetDriver();
        // The usual PKCS#11 pair of calls: with a null buffer the driver reports the number of
        // slots, with a buffer it fills them in.
        CK_ULONG count = 0;
        if (driver.C_GetSlotList(CK_TRUE, nullptr, &count) != CKR_OK) return KQWB_E_DRIVER_FUNCTION;
        std::vector<CK_SLOT_ID> slots(count);
        // With no slots the second call is skipped, because an empty vector may give a null
        // pointer and the driver would take that as another request for the count.
        if (count > 0 && driver.C_GetSlotList(CK_TRUE, slots.data(), &count) != CKR_OK) {
            return KQWB_E_DRIVER_FUNCTION;
        }
        // The second call may report fewer slots than the first. The unused zero entries have to
        // go, or the search below could take one for a slot numbered 0.
        slots.resize(count);
        // A token that is not present is no failure: the caller gets S_OK and the empty list set
        // above.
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

STDMETHODIMP CKQWBUtil::EnumAddrBookKeyCerts(ENCKEYINFO_ARR* pKeyArr) {
    // Makes this module's state current until the method returns, so that MFC looks for the
    // dialog's resources here and not in the calling program.
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    return Run(__func__, [&]() -> HRESULT {
        if (OpenToken(false) != CKR_OK) return KQWB_E_DRIVER;
        if (pKeyArr == nullptr) return KQWB_E_NO_CERTIFICATE;
        ENCKEYINFO_ARR recipients{};
        const CK_RV rv = CTokenCredential::GetCertificates(
            kSoftTokenSlot, CKC_QVT_PUBLIC_CREDENTIAL, *helper_.GetDriver(), &recipients);
        // The list is this method's own: everything in it goes, certificates included.
        const auto release = qvt::win::ScopeExit([&] {
            qvt::workbench::ReleaseEncKeyInfoArr(recipients,
                                                 qvt::workbench::CertificateBytes::Release);
        });
        // The release above is already armed, so whatever a failing call has put into the list is
        // freed as well.
        if (rv != CKR_OK) {
            QVT_LOG_ERROR(kLogTag, "GetCertificates failed. %lx", rv);
            return KQWB_E_NO_CERTIFICATE;
        }
        // With no public credentials the user is told and the method succeeds without writing
        // *pKeyArr, just as when the dialog is cancelled. Callers should clear the array
        // beforehand to recognise these cases.
        if (recipients.nkeys == 0) {
            MessageBox(nullptr, LoadText(IDS_NO_PUBLIC_CREDENTIAL).c_str(),
                       LoadText(IDS_NO_RECIPIENT_FOUND).c_str(), MB_OK);
            return S_OK;
        }
        // Declared after the release guard and so destroyed before it: the list outlives the
        // dialog that was given it.
        qvt::token::CSelectRecipientsDlg dialog(this, recipients);
        if (dialog.DoModal() != IDOK) return S_OK;
        if (FAILED(dialog.SelectionResult())) return dialog.SelectionResult();
        // The chosen entries have to be deep copies, since the list they come from is released on
        // return.
        return CopyChosen(recipients, dialog.Selection(), *pKeyArr) ? S_OK : KQWB_E_NO_MEMORY;
    });
}

STDMETHODIMP CKQWBUtil::DoesCertContainPvtKey(ZUL_DATA_BLOB* pCertBlob, LONG* bflag) {
    return Run(__func__, [&]() -> HRESULT {
        if (bflag == nullptr) return KQWB_E_INVALID_PARAMETER;
        *bflag = 0;
        if (OpenToken(false) != CKR_OK) return KQWB_E_DRIVER;
        qvt::token::CPKCS11Driver& driver = *helper_.GetDriver();
        qvt::token::ScopedSession session(driver, kSoftTokenSlot);
        if (session.Opened() != CKR_OK) return KQWB_E_OPEN_SESSION;
        // A missing certificate is not refused here: the lookup gets an empty span, and its
        // failure is answered with KQWB_E_NO_CREDENTIAL.
        std::span<const BYTE> certificate;
        if (pCertBlob != nullptr && pCertBlob->pbData != nullptr) {
            certificate = {pCertBlob->pbData, pCertBlob->cbData};
        }
        CK_OBJECT_HANDLE credential = CK_INVALID_HANDLE;
        if (CTokenCredential::FindCredentialObjFromCertBlob(
                certificate, CKC_QVT_OWN_CREDENTIAL, driver, session.Get(), credential) != CKR_OK) {
            return KQWB_E_NO_CREDENTIAL;
        }
        // Only types 1 and 7 set the flag. A credential of type 3, say, gives S_OK with the flag
        // at 0, so the caller must look at both the result and the flag.
        DWORD type = 0;
        if (CTokenCredential::GetCredentialType(credential, driver, session.Get(), type) !=
            CKR_OK) {
            return KQWB_E_DRIVER_FUNCTION;
        }
        *bflag = type == 1 || type == 7 ? 1 : 0;
        return S_OK;
    });
}

STDMETHODIMP CKQWBUtil::GetCertCSPInfo(ZUL_DATA_BLOB* pCertBlob, _KEYINFO* pKeyInfo) {
    return Run(__func__, [&]() -> HRESULT {
        if (pCertBlob == nullptr || pCertBlob->pbData == nullptr || pKeyInfo == nullptr) {
            return KQWB_E_INVALID_PARAMETER;
        }
        // The lenient opening also accepts a Cryptoki library that is already initialized, as long
        // as a driver comes with it.
        if (OpenToken(true) != CKR_OK) return KQWB_E_TOKEN_OPEN;
        qvt::token::CPKCS11Driver& driver = *helper_.GetDriver();
        qvt::token::ScopedSession session(driver, kSoftTokenSlot);
        if (session.Opened() != CKR_OK) return KQWB_E_TOKEN_OPEN;
        const std::span<const BYTE> certificate(pCertBlob->pbData, pCertBlob->cbData);
        CK_OBJECT_HANDLE credential = CK_INVALID_HANDLE;
        // Searches the own credentials only; a certificate held just as a public credential is
        // answered with KQWB_E_NO_CERTIFICATE.
        if (CTokenCredential::FindCredentialObjFromCertBlob(
                certificate, CKC_QVT_OWN_CREDENTIAL, driver, session.Get(), credential) != CKR_OK) {
            return KQWB_E_NO_CERTIFICATE;
        }
        DWORD usage = 0;
        // The usage comes from the certificate's own bytes, not from the token. It is read before
        // the texts are allocated, so a failure here leaves nothing to free.
        if (qvt::token::ReadKeyUsage(certificate, &usage) != AU_SUCCESS) {
            QVT_LOG_ERROR(kLogTag, "the certificate's key usage could not be read");
            return KQWB_E_GENERAL;
        }
        // Provider and container carry the same name but need a copy each, because the record gets
        // two separately allocated texts.
        LPSTR provider = qvt::workbench::CopyText(kSoftTokenProviderName);
        LPSTR container = qvt::workbench::CopyText(kSoftTokenProviderName);
        // One test covers both allocations, as free accepts a null pointer. Nothing is written to
        // *pKeyInfo until both have succeeded.
        if (provider == nullptr || container == nullptr) {
            std::free(provider);
            std::free(container);
            return KQWB_E_NO_MEMORY;
        }
        // The other fields are the caller's and stay as they are.
        pKeyInfo->cspName = provider;
        pKeyInfo->keyContainer = container;
        pKeyInfo->cspType = kSoftTokenProviderType;
        pKeyInfo->dwKeyUsage = usage;
        return S_OK;
    });
}

}  // namespace kqwbutil
