// VqVerify: the CryptoAPI verification provider (IVqVerify, and IVqVerifyParts for this
// system's own callers). It checks PKCS #7 signed data, detached or attached, and hands out
// the content of attached signatures (VqVerfUtil.h), and checks a certificate's signature
// with its issuer's certificate. It does not validate
// certificates (expiry, revocation, trust). Every method runs inside the boundary guard;
// outputs go back to VqVerfFree.
//
// Threading: apartment-threaded; the object keeps no state between calls.
#pragma once

#include "com/server.h"
#include "workbench/IVqVerify.h"
#include "workbench/IVqVerifyParts.h"

namespace vqverf {

class CVqVerify : public IVqVerify, public IVqVerifyParts {
public:
    using Interfaces =
        qvt::com::InterfaceMap<qvt::com::InterfaceEntry<IID_IVqVerify, IVqVerify>,
                               qvt::com::InterfaceEntry<IID_IVqVerifyParts, IVqVerifyParts>>;

    STDMETHODIMP Verify(VERF_OPN_PARAMS* pVerfParams) override;
    STDMETHODIMP VqVerfFree(eDataType type, LPSTR pDataToFree) override;
    STDMETHODIMP VerifyCertSignature(ZUL_DATA_BLOB* pdbSubCert, ZUL_DATA_BLOB* pdbIssuerCert,
                                     BOOL* bValid) override;

    STDMETHODIMP VerifyParts(VERF_OPN_PARAMS* pVerfParams, const CONTENT_PART* pParts,
                             DWORD nParts) override;
};

}  // namespace vqverf
