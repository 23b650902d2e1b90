// Symmetric ciphers on secret keys: RC2-CBC-PAD, RC4 and DES-CBC, DES3-CBC-PAD (OpenSSL's
// legacy provider, in the token's own context), AES ECB, CBC and CBC-PAD (OpenSSL),
// RC5-CBC-PAD (Crypto++, which OpenSSL 3 lacks), and the PKCS#12 password-based ciphers
// CKM_PBE_SHA1_DES3_EDE_CBC and CKM_PBE_SHA1_RC2_40_CBC, whose IV is derived from the
// mechanism's password, salt and count (RFC 7292 B.2, ID 2).
//
// Mechanisms without a parameter where PKCS #11 asks for one take what the token's
// providers expect: RC2 uses the key's length as its effective bits and a zero IV, RC5 uses
// 32-bit words, 16 rounds and a zero IV.
#pragma once

#include <memory>

#include "Crypto.h"
#include "Session.h"
#include "TokenObject.h"

namespace qvt::softtoken {

CK_RV MakeSymmetricCipher(const TokenObject& key, const MechanismCall& mechanism, bool encrypting,
                          std::unique_ptr<CipherOperation>& operation);

}  // namespace qvt::softtoken
