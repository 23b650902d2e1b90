/*
 * Makes and checks salted password hashes. Make draws a random salt and hashes the password under
 * it; Matches repeats the hash with the stored salt and compares. Both go through Derive, which
 * throws when the library cannot do the work, so a failure is never mistaken for a wrong password.
 */
#include "PasswordVerifier.h"

#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <stdexcept>
#include <string>

#include "CryptoContext.h"
#include "win/secret.h"

namespace qvt::softtoken {
namespace {

constexpr size_t kSaltSize = 16;
constexpr size_t kHashSize = 32;
// The count is not stored with the salt and hash, so changing it makes every verifier kept from
// before reject its password.
constexpr unsigned int kIterations = 20000;

Bytes Derive(std::string_view password, const Bytes& salt) {
    EVP_KDF* kdf = EVP_KDF_fetch(TokenLibraryContext(), "PBKDF2", nullptr);
    EVP_KDF_CTX* context = kdf == nullptr ? nullptr : EVP_KDF_CTX_new(kdf);
    // The context holds its own reference to the algorithm, so this one can go at once, also when
    // the context could not be made.
    EVP_KDF_free(kdf);
    if (context == nullptr) {
        throw std::runtime_error("PBKDF2 is not available");
    }
    unsigned int iterations = kIterations;
    char digest[] = "SHA256";
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD,
                                          const_cast<char*>(password.data()), password.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<uint8_t*>(salt.data()),
                                          salt.size()),
        OSSL_PARAM_construct_uint(OSSL_KDF_PARAM_ITER, &iterations),
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_end()};
    Bytes hash(kHashSize);
    const int ok = EVP_KDF_derive(context, hash.data(), hash.size(), params);
    EVP_KDF_CTX_free(context);
    if (ok != 1) {
        throw std::runtime_error("PBKDF2 failed");
    }
    return hash;
}

}  // namespace

PasswordVerifier PasswordVerifier::Make(std::string_view password) {
    Bytes salt(kSaltSize);
    if (RAND_bytes_ex(TokenLibraryContext(), salt.data(), salt.size(), 0) != 1) {
        throw std::runtime_error("no random salt");
    }
    Bytes hash = Derive(password, salt);
    return PasswordVerifier(std::move(salt), std::move(hash));
}

bool PasswordVerifier::Matches(std::string_view password) const {
    // A default-constructed verifier matches nothing, not even an empty password. The size test
    // also keeps the comparison below within both buffers.
    if (salt_.empty() || hash_.size() != kHashSize) {
        return false;
    }
    const Bytes hash = Derive(password, salt_);
    return qvt::win::ConstantTimeEqual(hash.data(), hash_.data(), hash.size());
}

}  // namespace qvt::softtoken
