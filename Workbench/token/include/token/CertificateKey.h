// The private key of a certificate on a token that keeps certificates and keys the way
// PKCS #11 applications commonly pair them (PKCS #11 v2.40 §4.4, CKA_ID): the certificate
// object whose value is the certificate, and the private key with the same identifier.
// The token signing provider uses it on registered tokens other than the software token,
// which have no credential objects.
#pragma once

#include <p11-kit/pkcs11.h>

#include <span>

#include "token/PKCS11Driver.h"
#include "win/types.h"

namespace qvt::token {

// CKR_OK with the key, or with CK_INVALID_HANDLE when the token holds no such certificate or
// key; otherwise the token's code.
CK_RV FindPrivateKeyByCertificateId(CPKCS11Driver& driver, CK_SESSION_HANDLE session,
                                    std::span<const BYTE> certificate, CK_OBJECT_HANDLE& key);

}  // namespace qvt::token
