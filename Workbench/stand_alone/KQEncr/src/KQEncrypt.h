// KQEncrypt: the token encryption provider (IVqEncrypt). It serves one provider, the
// software token ("Quenda Stand Alone Cryptographic Provider", slot 2): it lists it, the
// content ciphers and key lengths its mechanism list offers and the certificates kept on it;
// envelopes a file, a buffer or parts of content (IVqEncryptParts) for recipient
// certificates on the token (an
// EncryptedContentInfo and a RecipientInfos, Encryption.h); and performs the PKCS #12
// password-based encryption of the credential container. Every method runs inside the
// boundary guard; outputs go back to VqEncrFree.
//
// The object reads the provider registry once, and keeps the first driver any method looks
// up for its whole life. Threading: apartment-threaded; no locks of its own.
#pragma once

#include <memory>

#include "com/server.h"
#include "token/PKCS11DriverList.h"
#include "token/TokenCredential.h"
#include "workbench/IVqEncryptParts.h"
#include "workbench/Unimplemented.h"

namespace kqencr {

class CKQEncrypt : public qvt::workbench::UnimplementedVqEncrypt, public IVqEncryptParts {
public:
    using Interfaces =
        qvt::com::InterfaceMap<qvt::com::InterfaceEntry<IID_IVqEncrypt, IVqEncrypt>,
                               qvt::com::InterfaceEntry<IID_IVqEncryptParts, IVqEncryptParts>>;
    CKQEncrypt();

    STDMETHODIMP EnumCSPs(CSPINFO_ARR* pCSPList) override;
    STDMETHODIMP EnumBulkEncryptionAlgs(CSPINFO* pCSPInfo, ENCALG_ARR* pEncAlgs) override;
    STDMETHODIMP EnumKeyLengths(CSPINFO* pCSPInfo, LPCSTR szEncAlg,
                                KEYLENGTH_ARR* pKeyLengths) override;
    STDMETHODIMP EnumMyCSPKeyCerts(CSPINFO* pCSPInfo, ENCKEYINFO_ARR* pKeyArr) override;
    STDMETHODIMP EnumAllKeyCerts(ENCKEYINFO_ARR* pKeyArr) override;
    STDMETHODIMP IsValidCSP(CSPINFO* pCSPInfo, LONG* pbValid) override;
    STDMETHODIMP EnumCSPsForEncAlgo(LPCSTR szBulkAlgo, CSPINFO_ARR* pCSPList) override;
    STDMETHODIMP DoesCSPSupportAlgo(CSPINFO* pCSPInfo, LPCSTR szBulkDataAlgo,
                                    LONG* pbValid) override;
    STDMETHODIMP VqEncrFree(eDataType type, LPSTR pDataToFree) override;
    STDMETHODIMP Encrypt(ENCR_OPN_PARAMS* pEncrParams) override;
    STDMETHODIMP EncryptParts(ENCR_OPN_PARAMS* pEncrParams, const CONTENT_PART* pParts,
                              DWORD nParts, CONTENT_SINK* pSink) override;
    STDMETHODIMP DoPasswordBasedEncryption(SYMM_ENCR_OPN_PARAMS* pEncrParams) override;
    STDMETHODIMP DoSymmEncryption(SYMM_ENCR_OPN_PARAMS* pEncrParams) override;

private:
    // How a method treats a lookup that answers a code besides the driver.
    enum class Keep {
        Always,     // the driver handed out is kept whatever the result
        OnSuccess,  // kept only when the lookup succeeded
    };
    // The object's driver, looking one up for `name` and `slot` when it holds none. The
    // lookup's result (CKR_OK when a driver was held already); `driver` is null when there
    // is none.
    CK_RV ObtainDriver(const char* name, CK_SLOT_ID slot, Keep keep,
                       qvt::token::CPKCS11Driver*& driver);

    qvt::token::CPKCS11DriverList providers_;
    qvt::token::CTokenCredential helper_;
};

}  // namespace kqencr
