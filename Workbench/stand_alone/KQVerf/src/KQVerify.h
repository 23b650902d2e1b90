// KQVerify: the token verification provider (IVqVerify, and IVqVerifyParts for this system's
// own callers): PKCS #7 signed data made by the
// token or CryptoAPI signing providers (or any RSA signer with MD2, MD5 or SHA-1) checked
// with the software token's mechanisms, with or without signed attributes, the inner content
// type compared with the one the caller expects, and the signed content handed out only after
// a successful check, an output file only whole.
//
// Each object owns its provider list (scanned at creation) and its token helper, which keeps
// the software token's driver from the first verification until the object goes; every
// verification opens and closes its own session. Apartment-threaded.
#pragma once

#include <p11-kit/pkcs11.h>

#include <vector>

#include "com/server.h"
#include "log/QvtLog.h"
#include "token/PKCS11DriverList.h"
#include "token/SignedDataCodec.h"
#include "signeddata/ContentParts.h"
#include "token/TokenCredential.h"
#include "workbench/IVqVerify.h"
#include "workbench/IVqVerifyParts.h"

namespace kqverf {

class CKQVerify : public IVqVerify, public IVqVerifyParts {
public:
    using Interfaces =
        qvt::com::InterfaceMap<qvt::com::InterfaceEntry<IID_IVqVerify, IVqVerify>,
                               qvt::com::InterfaceEntry<IID_IVqVerifyParts, IVqVerifyParts>>;

    // The logger's settings are read at every creation.
    CKQVerify() { LogReadSettings(); }

    STDMETHODIMP Verify(VERF_OPN_PARAMS* pVerfParams) override;
    STDMETHODIMP VqVerfFree(eDataType type, LPSTR pDataToFree) override;
    STDMETHODIMP VerifyCertSignature(ZUL_DATA_BLOB* pdbSubCert, ZUL_DATA_BLOB* pdbIssuerCert,
                                     BOOL* bValid) override;

    STDMETHODIMP VerifyParts(VERF_OPN_PARAMS* pVerfParams, const CONTENT_PART* pParts,
                             DWORD nParts) override;

private:
    // The content of an attached signature read from its file in pieces, and where it goes.
    class StreamedContent;

    // The software token's driver, loaded by the first verification.
    HRESULT LoadDriver();
    // With `parts` (opened), a detached signature over them.
    HRESULT VerifySignedData(const VERF_OPN_PARAMS& params,
                             qvt::signeddata::PartReader* parts = nullptr);
    // With `streamed` or `parts`, the content is read from there; else from the caller's data
    // or the decoded signature. A signature that verifies is refused when `signerMaySign` is
    // false.
    HRESULT VerifyWithAuthAttrs(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key,
                                CK_MECHANISM_TYPE mechanism, const std::string& hashOid,
                                const qvt::token::SignedDataReader& signedData,
                                const VERF_OPN_PARAMS& params, StreamedContent* streamed,
                                qvt::signeddata::PartReader* parts, bool signerMaySign);
    // The signer's public key as a session object, and the signer's DER certificate it came
    // from.
    CK_RV SignerPublicKey(CK_SESSION_HANDLE session, const qvt::token::SignedDataReader& signedData,
                          const VERF_OPN_PARAMS& params, CK_OBJECT_HANDLE& key,
                          std::vector<BYTE>* certificate);
    // Hands the carried content to the caller's output, if one is given: the output file
    // replaced whole (KQV_E_CONTENT_IO, the old file untouched, when it cannot be written),
    // or a buffer of the C heap.
    static HRESULT OutputContent(const qvt::token::SignedDataReader& signedData,
                                 const VERF_OPN_PARAMS& params);

    qvt::token::CTokenCredential helper_;
    qvt::token::CPKCS11DriverList list_;
};

}  // namespace kqverf
