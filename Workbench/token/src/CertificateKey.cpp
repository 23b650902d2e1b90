/*
 * Finds a certificate's private key on the token in two searches joined by CKA_ID: the certificate
 * object with the same DER bytes gives its identifier, and the first private key carrying that
 * identifier is the answer.
 */
#include "token/CertificateKey.h"

#include <vector>

#include "token/TokenCredential.h"

namespace qvt::token {

// CKR_OK alone does not mean a key was found: a certificate not on the token, one without an
// identifier and one without a matching key all give CKR_OK with CK_INVALID_HANDLE, so callers
// must test `key` too.
CK_RV FindPrivateKeyByCertificateId(CPKCS11Driver& driver, CK_SESSION_HANDLE session,
                                    std::span<const BYTE> certificate, CK_OBJECT_HANDLE& key) {
    key = CK_INVALID_HANDLE;
    CK_OBJECT_CLASS certificateClass = CKO_CERTIFICATE;
    // Copied because CK_ATTRIBUTE takes a non-const pointer.
    std::vector<BYTE> value(certificate.begin(), certificate.end());
    CK_ATTRIBUTE certificateSearch[] = {{CKA_CLASS, &certificateClass, sizeof certificateClass},
                                        {CKA_VALUE, value.data(), value.size()}};
    CK_OBJECT_HANDLE found = CK_INVALID_HANDLE;
    CK_ULONG count = 1;
    CK_RV rv = CTokenCredential::FindObjects(driver, session, certificateSearch, 2, &found, count);
    if (rv != CKR_OK || count == 0) return rv;

    // With a null pValue the token reports only the length, which sizes the buffer for the second
    // call.
    CK_ATTRIBUTE idAttribute{CKA_ID, nullptr, 0};
    rv = driver.C_GetAttributeValue(session, found, &idAttribute, 1);
    if (rv != CKR_OK) return rv;
    // An empty identifier cannot tie a key to this certificate, so the search ends here without
    // one.
    if (idAttribute.ulValueLen == CK_UNAVAILABLE_INFORMATION || idAttribute.ulValueLen == 0) {
        return CKR_OK;
    }
    std::vector<BYTE> id(idAttribute.ulValueLen);
    idAttribute.pValue = id.data();
    rv = driver.C_GetAttributeValue(session, found, &idAttribute, 1);
    if (rv != CKR_OK) return rv;

    CK_OBJECT_CLASS keyClass = CKO_PRIVATE_KEY;
    CK_ATTRIBUTE keySearch[] = {{CKA_CLASS, &keyClass, sizeof keyClass},
                                {CKA_ID, id.data(), id.size()}};
    count = 1;
    rv = CTokenCredential::FindObjects(driver, session, keySearch, 2, &key, count);
    if (count == 0) key = CK_INVALID_HANDLE;
    return rv;
}

}  // namespace qvt::token
