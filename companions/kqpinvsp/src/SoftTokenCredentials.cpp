/*
 * Looks certificates up among the own and public credentials of the software token. Open comes
 * first: it obtains the driver, then starts the session on it. Holds searches by certificate bytes
 * through that session, while Certificates needs only the driver and copies the DER bytes out for
 * the caller.
 */
#include "SoftTokenCredentials.h"

#include "softtoken/cryptoki.h"
#include "token/TokenCredential.h"
#include "workbench/ProviderMemory.h"

namespace qvt::kqpinvsp {

namespace {

// The two kinds of credential the token holds.
constexpr CK_CERTIFICATE_TYPE kKinds[] = {CKC_QVT_OWN_CREDENTIAL, CKC_QVT_PUBLIC_CREDENTIAL};

// A certificate list of the token helper, released when it goes.
struct BlobList {
    st_VQ_DATA_BLOB_LIST list{};
    // Being a destructor, this also covers the early return in Certificates and an exception while
    // its vector grows.
    ~BlobList() { workbench::ReleaseBlobList(list); }
};

}  // namespace

CK_RV SoftTokenCredentials::Open() {
    CK_RV rv =
        providers_.GetPKCS11DriverFromSlotName(kSoftTokenProviderName, kSoftTokenSlot, driver_);
    // Code outside the driver layer may have initialised the module: it is usable all the same.
    if (rv == CKR_CRYPTOKI_ALREADY_INITIALIZED && driver_ != nullptr) rv = CKR_OK;
    if (rv != CKR_OK) return rv;
    if (driver_ == nullptr) return CKR_GENERAL_ERROR;
    session_.emplace(*driver_, kSoftTokenSlot);
    if (session_->Opened() != CKR_OK) {
        // The code is read before the reset destroys the object that holds it. After the reset an
        // empty session_ means there is no usable session, which is what Holds tests.
        rv = session_->Opened();
        session_.reset();
    }
    return rv;
}

bool SoftTokenCredentials::Holds(std::span<const BYTE> certificate) {
    if (!session_) return false;
    for (const CK_CERTIFICATE_TYPE kind : kKinds) {
        CK_OBJECT_HANDLE credential = CK_INVALID_HANDLE;
        if (token::CTokenCredential::FindCredentialObjFromCertBlob(
                certificate, kind, *driver_, session_->Get(), credential) == CKR_OK) {
            return true;
        }
    }
    return false;
}

CK_RV SoftTokenCredentials::Certificates(std::vector<Bytes>& certificates) {
    certificates.clear();
    if (driver_ == nullptr) return CKR_GENERAL_ERROR;
    for (const CK_CERTIFICATE_TYPE kind : kKinds) {
        BlobList found;
        const CK_RV rv = token::CTokenCredential::GetCertsOfSpecifiedType(kind, kSoftTokenSlot,
                                                                          *driver_, &found.list);
        // A failure on the second kind leaves the first kind's certificates in the vector, so the
        // caller must go by the code and not by the contents.
        if (rv != CKR_OK) return rv;
        for (DWORD i = 0; i < found.list.dwSizeOfList; ++i) {
            const ZUL_DATA_BLOB& blob = found.list.pListOfBlob[i];
            certificates.emplace_back(blob.pbData, blob.pbData + blob.cbData);
        }
    }
    return CKR_OK;
}

}  // namespace qvt::kqpinvsp
