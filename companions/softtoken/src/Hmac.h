// HMAC-SHA-1 (RFC 2104) signing and verification with a secret key: CKM_SHA_1_HMAC, the
// MAC of PKCS#12 files (with the key CKM_PBA_SHA1_WITH_SHA1_HMAC derives).
#pragma once

#include <memory>

#include "Session.h"

namespace qvt::softtoken {

std::unique_ptr<SignOperation> MakeHmacSha1(const qvt::win::SecretBytes& key);

}  // namespace qvt::softtoken
