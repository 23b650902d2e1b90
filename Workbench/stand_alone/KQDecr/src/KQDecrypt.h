// KQDecrypt: the token decryption provider (IVqDecrypt). It opens the two halves of an
// enveloped message (an EncryptedContentInfo and its RecipientInfos, as either provider
// family writes them) with a recipient's key on the software token ("Quenda Stand Alone
// Cryptographic Provider", slot 2), and performs the PKCS #12 password-based decryption of the
// credential container (Decryption.h). Every method runs inside the boundary guard; outputs
// go back to VqDecrFree.
//
// The object reads the provider registry once and keeps the first driver it looks up for its
// whole life. Threading: apartment-threaded; the password prompt runs on the caller's thread.
#pragma once

#include "com/server.h"
#include "token/PKCS11DriverList.h"
#include "token/TokenCredential.h"
#include "workbench/IVqDecryptParts.h"
#include "workbench/Unimplemented.h"

namespace kqdecr {

class CKQDecrypt : public qvt::workbench::UnimplementedVqDecrypt, public IVqDecryptParts {
public:
    using Interfaces =
        qvt::com::InterfaceMap<qvt::com::InterfaceEntry<IID_IVqDecrypt, IVqDecrypt>,
                               qvt::com::InterfaceEntry<IID_IVqDecryptParts, IVqDecryptParts>>;
    CKQDecrypt();

    STDMETHODIMP Decrypt(DECR_OPN_PARAMS* pDecrParams) override;
    STDMETHODIMP DecryptParts(DECR_OPN_PARAMS* pDecrParams, const CONTENT_PART* pEncrypted,
                              CONTENT_SINK* pSink) override;
    STDMETHODIMP VqDecrFree(eDataType type, LPSTR pDataToFree) override;
    STDMETHODIMP DoSymmDecryption(SYMM_DECR_OPN_PARAMS* pDecrParams) override;
    STDMETHODIMP DoPasswordBasedDecryption(SYMM_DECR_OPN_PARAMS* pDecrParams) override;

private:
    qvt::token::CPKCS11DriverList providers_;
    qvt::token::CTokenCredential helper_;
};

}  // namespace kqdecr
