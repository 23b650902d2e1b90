// Secret keys made on the token: random keys for the ciphers (CKM_RC2_KEY_GEN,
// CKM_RC4_KEY_GEN, CKM_DES_KEY_GEN, CKM_DES3_KEY_GEN, CKM_RC5_KEY_GEN, CKM_AES_KEY_GEN) and
// keys derived from a password as PKCS#12 derives them (CKM_PBE_SHA1_DES3_EDE_CBC,
// CKM_PBE_SHA1_RC2_40_CBC, and the MAC key CKM_PBA_SHA1_WITH_SHA1_HMAC).
//
// The length comes from CKA_VALUE_LEN in bytes; without it a cipher key gets its type's
// usual length (RC2, RC4, RC5: 5 bytes, the providers' 40 bits; AES 16; DES 8; DES3 24). A
// random key generation takes any mechanism parameter and ignores it (the providers pass
// the content cipher's parameter along).
#pragma once

#include <vector>

#include "Crypto.h"

namespace qvt::softtoken {

CK_RV GenerateSecretKey(Token& token, CK_SESSION_HANDLE session, const MechanismCall& mechanism,
                        const std::vector<Attribute>& attributes, CK_OBJECT_HANDLE& key);

}  // namespace qvt::softtoken
