/*
 * Creates an RSA public key object on a token session from the key inside a certificate, for
 * wrapping, verifying and encrypting. The handle is made invalid first, so a certificate that
 * yields no RSA key never leaves a stale one behind.
 */
#include "token/PublicKeyObject.h"

#include <vector>

#include "asnkit/asnkit.h"
#include "token/SignedDataCodec.h"

namespace qvt::token {

CK_RV CreatePublicKeyObjectFromCert(CPKCS11Driver& driver, CK_SESSION_HANDLE session,
                                    std::span<const BYTE> certificate, CK_OBJECT_HANDLE& key) {
    key = CK_INVALID_HANDLE;
    std::vector<BYTE> modulus;
    std::vector<BYTE> exponent;
    if (DecodeRsaPublicKey(certificate, &modulus, &exponent) != AU_SUCCESS || modulus.empty() ||
        exponent.empty()) {
        return CKR_ARGUMENTS_BAD;
    }
    CK_OBJECT_CLASS keyClass = CKO_PUBLIC_KEY;
    CK_KEY_TYPE keyType = CKK_RSA;
    CK_BBOOL yes = CK_TRUE;
    // The entries point at the locals and vectors above, which must live until C_CreateObject
    // returns. CKA_TOKEN is not given, so PKCS#11's default makes this a session object.
    CK_ATTRIBUTE attributes[] = {{CKA_CLASS, &keyClass, sizeof keyClass},
                                 {CKA_KEY_TYPE, &keyType, sizeof keyType},
                                 {CKA_MODULUS, modulus.data(), modulus.size()},
                                 {CKA_PUBLIC_EXPONENT, exponent.data(), exponent.size()},
                                 {CKA_WRAP, &yes, sizeof yes},
                                 {CKA_VERIFY, &yes, sizeof yes},
                                 {CKA_ENCRYPT, &yes, sizeof yes}};
    return driver.C_CreateObject(session, attributes, 7, &key);
}

}  // namespace qvt::token
