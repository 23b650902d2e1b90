// VqDecrypt: the CryptoAPI decryption provider (IVqDecrypt). It opens the two halves of an
// enveloped message with the current user's private keys (Decryption.h) and decrypts with
// a caller's key blob; password-based decryption is not offered by this family. Every
// method runs inside the boundary guard; outputs go back to VqDecrFree.
//
// Threading: apartment-threaded; the object keeps no state between calls.
#pragma once

#include "com/server.h"
#include "log/QvtLog.h"
#include "workbench/IVqDecryptParts.h"
#include "workbench/Unimplemented.h"

namespace vqdecr {

class CVqDecrypt : public qvt::workbench::UnimplementedVqDecrypt, public IVqDecryptParts {
public:
    using Interfaces =
        qvt::com::InterfaceMap<qvt::com::InterfaceEntry<IID_IVqDecrypt, IVqDecrypt>,
                               qvt::com::InterfaceEntry<IID_IVqDecryptParts, IVqDecryptParts>>;
    // The logger's settings follow the registry from one object to the next.
    CVqDecrypt() { LogReadSettings(); }

    STDMETHODIMP Decrypt(DECR_OPN_PARAMS* pDecrParams) override;
    STDMETHODIMP DecryptParts(DECR_OPN_PARAMS* pDecrParams, const CONTENT_PART* pEncrypted,
                              CONTENT_SINK* pSink) override;
    STDMETHODIMP VqDecrFree(eDataType type, LPSTR pDataToFree) override;
    STDMETHODIMP DoSymmDecryption(SYMM_DECR_OPN_PARAMS* pDecrParams) override;
    STDMETHODIMP DoPasswordBasedDecryption(SYMM_DECR_OPN_PARAMS* pDecrParams) override;
};

}  // namespace vqdecr
