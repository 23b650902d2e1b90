/*
 * Puts Crypto++'s MD2 and OpenSSL's other digests behind one Digest interface, chosen by PKCS #11
 * mechanism. MakeDigest starts the hash, Update feeds it and Final ends it. DigestInfoPrefix is a
 * separate lookup over the same mechanisms, for code that builds RSA signature blocks.
 */
#include "Digest.h"

// Has to stand before the Crypto++ header, which declares the CryptoPP::Weak names used below only
// when this is set.
#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/md2.h>
#include <openssl/evp.h>

#include <stdexcept>

#include "CryptoContext.h"

namespace qvt::softtoken {
namespace {

class Md2Digest final : public Digest {
public:
    void Update(std::span<const uint8_t> data) override { md2_.Update(data.data(), data.size()); }
    std::vector<uint8_t> Final() override {
        std::vector<uint8_t> out(md2_.DigestSize());
        md2_.Final(out.data());
        return out;
    }
    size_t Size() const override { return CryptoPP::Weak::MD2::DIGESTSIZE; }

private:
    CryptoPP::Weak::MD2 md2_;
};

class EvpDigest final : public Digest {
public:
    explicit EvpDigest(const char* name) : md_(FetchDigest(name)), context_(EVP_MD_CTX_new()) {
        // A null context is caught before OpenSSL is called with it. Throwing here means that an
        // EvpDigest which exists has been started.
        if (context_ == nullptr || EVP_DigestInit_ex2(context_.get(), md_.get(), nullptr) != 1) {
            throw std::runtime_error("digest does not start");
        }
    }
    void Update(std::span<const uint8_t> data) override {
        if (EVP_DigestUpdate(context_.get(), data.data(), data.size()) != 1) {
            throw std::runtime_error("digest update failed");
        }
    }
    std::vector<uint8_t> Final() override {
        std::vector<uint8_t> out(Size());
        unsigned int length = 0;
        if (EVP_DigestFinal_ex(context_.get(), out.data(), &length) != 1) {
            throw std::runtime_error("digest final failed");
        }
        // Trims the buffer, sized by Size(), to the length OpenSSL says it wrote.
        out.resize(length);
        return out;
    }
    size_t Size() const override { return static_cast<size_t>(EVP_MD_get_size(md_.get())); }

private:
    struct ContextDeleter {
        void operator()(EVP_MD_CTX* c) const noexcept { EVP_MD_CTX_free(c); }
    };
    // Declared before the context, so it is fetched first and freed last, after the context that
    // was started with it.
    EvpMdPtr md_;
    std::unique_ptr<EVP_MD_CTX, ContextDeleter> context_;
};

// DigestInfo ::= SEQUENCE { AlgorithmIdentifier { oid, NULL }, OCTET STRING digest }
constexpr uint8_t kMd2Prefix[] = {0x30, 0x20, 0x30, 0x0c, 0x06, 0x08, 0x2a, 0x86, 0x48,
                                  0x86, 0xf7, 0x0d, 0x02, 0x02, 0x05, 0x00, 0x04, 0x10};
constexpr uint8_t kMd5Prefix[] = {0x30, 0x20, 0x30, 0x0c, 0x06, 0x08, 0x2a, 0x86, 0x48,
                                  0x86, 0xf7, 0x0d, 0x02, 0x05, 0x05, 0x00, 0x04, 0x10};
constexpr uint8_t kSha1Prefix[] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e,
                                   0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14};
constexpr uint8_t kSha256Prefix[] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                     0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
constexpr uint8_t kSha384Prefix[] = {0x30, 0x41, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                     0x65, 0x03, 0x04, 0x02, 0x02, 0x05, 0x00, 0x04, 0x30};
constexpr uint8_t kSha512Prefix[] = {0x30, 0x51, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                     0x65, 0x03, 0x04, 0x02, 0x03, 0x05, 0x00, 0x04, 0x40};

}  // namespace

// An unknown mechanism gives null, which C_DigestInit turns into CKR_MECHANISM_INVALID. A known
// one that OpenSSL cannot supply throws instead, from FetchDigest.
std::unique_ptr<Digest> MakeDigest(CK_MECHANISM_TYPE mechanism) {
    switch (mechanism) {
        case CKM_MD2:
            return std::make_unique<Md2Digest>();
        case CKM_MD5:
            return std::make_unique<EvpDigest>("MD5");
        case CKM_SHA_1:
            return std::make_unique<EvpDigest>("SHA1");
        case CKM_SHA256:
            return std::make_unique<EvpDigest>("SHA256");
        case CKM_SHA384:
            return std::make_unique<EvpDigest>("SHA384");
        case CKM_SHA512:
            return std::make_unique<EvpDigest>("SHA512");
        default:
            return nullptr;
    }
}

// The returned span points into constant arrays that last as long as the process, so callers may
// keep it and need not free anything. The cases must stay in step with MakeDigest: a digest added
// there but not here would get an empty prefix.
std::span<const uint8_t> DigestInfoPrefix(CK_MECHANISM_TYPE digest) {
    switch (digest) {
        case CKM_MD2:
            return kMd2Prefix;
        case CKM_MD5:
            return kMd5Prefix;
        case CKM_SHA_1:
            return kSha1Prefix;
        case CKM_SHA256:
            return kSha256Prefix;
        case CKM_SHA384:
            return kSha384Prefix;
        case CKM_SHA512:
            return kSha512Prefix;
        default:
            return {};
    }
}

}  // namespace qvt::softtoken
