// A certificate's RSA public key as a session object of the token, for verification and key
// transport: CKO_PUBLIC_KEY, CKK_RSA, the modulus and public exponent, and CKA_WRAP,
// CKA_VERIFY and CKA_ENCRYPT true. Without CKA_TOKEN it lives as long as the session.
#pragma once

#include <p11-kit/pkcs11.h>

#include <span>

#include "token/PKCS11Driver.h"
#include "win/types.h"

namespace qvt::token {

// CKR_OK with the object; CKR_ARGUMENTS_BAD when the certificate holds no RSA key the
// ASN.1 library reads; otherwise the token's code.
CK_RV CreatePublicKeyObjectFromCert(CPKCS11Driver& driver, CK_SESSION_HANDLE session,
                                    std::span<const BYTE> certificate, CK_OBJECT_HANDLE& key);

}  // namespace qvt::token
