#include "Crypto.h"

#include <openssl/rand.h>

#include "CryptoContext.h"

namespace qvt::softtoken {

CK_RV StartSign(const Token&, const MechanismCall&, CK_OBJECT_HANDLE, bool,
                std::unique_ptr<SignOperation>&) {
    return CKR_MECHANISM_INVALID;
}

CK_RV StartCipher(const Token&, const MechanismCall&, CK_OBJECT_HANDLE, bool,
                  std::unique_ptr<CipherOperation>&) {
    return CKR_MECHANISM_INVALID;
}

CK_RV GenerateKey(Token&, CK_SESSION_HANDLE, const MechanismCall&, const std::vector<Attribute>&,
                  CK_OBJECT_HANDLE&) {
    return CKR_MECHANISM_INVALID;
}

CK_RV WrapKey(const Token&, const MechanismCall&, CK_OBJECT_HANDLE, CK_OBJECT_HANDLE,
              qvt::win::SecretBytes&) {
    return CKR_MECHANISM_INVALID;
}

CK_RV UnwrapKey(Token&, CK_SESSION_HANDLE, const MechanismCall&, CK_OBJECT_HANDLE,
                std::span<const uint8_t>, const std::vector<Attribute>&, CK_OBJECT_HANDLE&) {
    return CKR_MECHANISM_INVALID;
}

CK_RV GenerateRandom(std::span<uint8_t> out) {
    if (out.empty()) {
        return CKR_OK;
    }
    return RAND_bytes_ex(TokenLibraryContext(), out.data(), out.size(), 0) == 1
               ? CKR_OK
               : CKR_FUNCTION_FAILED;
}

}  // namespace qvt::softtoken
