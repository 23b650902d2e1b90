// VqEncrypt: the CryptoAPI encryption provider (IVqEncrypt). It lists the providers,
// content ciphers and key lengths available for encryption and the certificates that can
// receive encrypted data, envelopes a file, a buffer or parts of content (IVqEncryptParts)
// for recipient certificates (an
// EncryptedContentInfo and a RecipientInfos, Encryption.h), and encrypts with a caller's
// key blob. Every method runs inside the boundary guard; outputs go back to VqEncrFree.
//
// Threading: apartment-threaded; the object holds the current user's "MY" store once a
// certificate enumeration has opened it.
#pragma once

#include "capi/owners.h"
#include "com/server.h"
#include "log/QvtLog.h"
#include "workbench/IVqEncryptParts.h"
#include "workbench/Unimplemented.h"

namespace vqencr {

class CVqEncrypt : public qvt::workbench::UnimplementedVqEncrypt, public IVqEncryptParts {
public:
    using Interfaces =
        qvt::com::InterfaceMap<qvt::com::InterfaceEntry<IID_IVqEncrypt, IVqEncrypt>,
                               qvt::com::InterfaceEntry<IID_IVqEncryptParts, IVqEncryptParts>>;
    // The logger's settings follow the registry from one object to the next.
    CVqEncrypt() { LogReadSettings(); }

    STDMETHODIMP EnumCSPs(CSPINFO_ARR* pCSPList) override;
    STDMETHODIMP EnumMyCSPKeyCerts(CSPINFO* pCSPInfo, ENCKEYINFO_ARR* pKeyArr) override;
    STDMETHODIMP EnumAllKeyCerts(ENCKEYINFO_ARR* pKeyArr) override;
    STDMETHODIMP IsValidCSP(CSPINFO* pCSPInfo, LONG* pbValid) override;
    STDMETHODIMP EnumCSPsForEncAlgo(LPCSTR szBulkAlgo, CSPINFO_ARR* pCSPList) override;
    STDMETHODIMP EnumBulkEncryptionAlgs(CSPINFO* pCSPInfo, ENCALG_ARR* pEncAlgs) override;
    STDMETHODIMP EnumKeyLengths(CSPINFO* pCSPInfo, LPCSTR szEncAlg,
                                KEYLENGTH_ARR* pKeyLengths) override;
    STDMETHODIMP DoesCSPSupportAlgo(CSPINFO* pCSPInfo, LPCSTR szBulkDataAlgo,
                                    LONG* pbValid) override;
    STDMETHODIMP VqEncrFree(eDataType type, LPSTR pDataToFree) override;
    STDMETHODIMP Encrypt(ENCR_OPN_PARAMS* pEncrParams) override;
    STDMETHODIMP EncryptParts(ENCR_OPN_PARAMS* pEncrParams, const CONTENT_PART* pParts,
                              DWORD nParts, CONTENT_SINK* pSink) override;
    STDMETHODIMP DoPasswordBasedEncryption(SYMM_ENCR_OPN_PARAMS* pEncrParams) override;
    STDMETHODIMP DoSymmEncryption(SYMM_ENCR_OPN_PARAMS* pEncrParams) override;

private:
    // Opens the current user's "MY" store once.
    HRESULT OpenMyStore();

    qvt::capi::StoreHandle myStore_;
};

}  // namespace vqencr
