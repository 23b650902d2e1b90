// Wiping and comparing secrets, over OpenSSL's primitives made for that.
#include "win/secret.h"

#include <openssl/crypto.h>

namespace qvt::win {

void CleanseMemory(void* data, size_t size) noexcept {
    if (data != nullptr && size != 0) {
        OPENSSL_cleanse(data, size);
    }
}

bool ConstantTimeEqual(const void* a, const void* b, size_t size) noexcept {
    return size == 0 || CRYPTO_memcmp(a, b, size) == 0;
}

}  // namespace qvt::win
