/*
 * Computes HMAC-SHA-1 through OpenSSL's EVP_MAC calls, behind the SignOperation interface. The
 * constructor keys one context, Update feeds it the message pieces in order, and Sign or Verify
 * closes it. Verify recomputes the MAC through Sign, so either call ends the computation and the
 * next message needs a new object.
 */
#include "Hmac.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <stdexcept>

#include "CryptoContext.h"

namespace qvt::softtoken {
namespace {

constexpr size_t kMacSize = 20;

class HmacSha1 final : public SignOperation {
public:
    explicit HmacSha1(const qvt::win::SecretBytes& key) {
        EVP_MAC* mac = EVP_MAC_fetch(TokenLibraryContext(), "HMAC", nullptr);
        // The context keeps its own reference to the algorithm, so mac can be freed at once. A
        // failed fetch or allocation leaves context_ null for the check below.
        context_.reset(mac == nullptr ? nullptr : EVP_MAC_CTX_new(mac));
        EVP_MAC_free(mac);
        char digest[] = "SHA1";
        // Length 0 makes OpenSSL measure the string itself.
        OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                               OSSL_PARAM_construct_end()};
        // An empty key is a key of no bytes (RFC 2104 §2 pads it with zeros).
        static const uint8_t none = 0;
        // EVP_MAC_init takes a null key pointer to mean that no key is given, so an empty key
        // passes a real address with size 0.
        if (context_ == nullptr || EVP_MAC_init(context_.get(), key.empty() ? &none : key.data(),
                                                key.size(), params) != 1) {
            throw std::runtime_error("HMAC does not start");
        }
    }

    void Update(std::span<const uint8_t> data) override {
        if (!data.empty() && EVP_MAC_update(context_.get(), data.data(), data.size()) != 1) {
            throw std::runtime_error("HMAC update failed");
        }
    }

    CK_RV Sign(Bytes& signature) override {
        signature.assign(kMacSize, 0);
        size_t length = 0;
        if (EVP_MAC_final(context_.get(), signature.data(), &length, signature.size()) != 1) {
            return CKR_FUNCTION_FAILED;
        }
        signature.resize(length);
        return CKR_OK;
    }

    CK_RV Verify(std::span<const uint8_t> signature) override {
        // Must precede the comparison, which covers kMacSize bytes of both buffers: a 19-byte
        // signature stops here.
        if (signature.size() != kMacSize) {
            return CKR_SIGNATURE_LEN_RANGE;
        }
        Bytes mac;
        if (const CK_RV rv = Sign(mac); rv != CKR_OK) return rv;
        return qvt::win::ConstantTimeEqual(mac.data(), signature.data(), kMacSize)
                   ? CKR_OK
                   : CKR_SIGNATURE_INVALID;
    }

private:
    struct ContextDeleter {
        void operator()(EVP_MAC_CTX* c) const noexcept { EVP_MAC_CTX_free(c); }
    };
    std::unique_ptr<EVP_MAC_CTX, ContextDeleter> context_;
};

}  // namespace

std::unique_ptr<SignOperation> MakeHmacSha1(const qvt::win::SecretBytes& key) {
    return std::make_unique<HmacSha1>(key);
}

}  // namespace qvt::softtoken
