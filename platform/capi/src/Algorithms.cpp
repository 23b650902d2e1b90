#include "Algorithms.h"

#include <array>
#include <vector>

#include "win/strings.h"

namespace qvt::capi {
namespace {

using enum AlgorithmKind;

// Names as CryptoAPI's providers report them in PP_ENUMALGS.
constexpr Algorithm kAlgorithms[] = {
    {CALG_RC2, Cipher, "RC2", "RC2", 8, 0, 0},
    {CALG_RC4, StreamCipher, "RC4", "RC4", 0, 0, 0},
    {CALG_DES, Cipher, "DES", "DES", 8, 8, 0},
    {CALG_3DES_112, Cipher, "3DES TWO KEY", "DES-EDE", 8, 16, 0},
    {CALG_3DES, Cipher, "3DES", "DES-EDE3", 8, 24, 0},
    {CALG_AES_128, Cipher, "AES 128", "AES-128", 16, 16, 0},
    {CALG_AES_192, Cipher, "AES 192", "AES-192", 16, 24, 0},
    {CALG_AES_256, Cipher, "AES 256", "AES-256", 16, 32, 0},
    {CALG_SHA1, Hash, "SHA-1", "SHA1", 0, 0, 20},
    {CALG_MD5, Hash, "MD5", "MD5", 0, 0, 16},
    {CALG_SHA_256, Hash, "SHA-256", "SHA256", 0, 0, 32},
    {CALG_SHA_384, Hash, "SHA-384", "SHA384", 0, 0, 48},
    {CALG_SHA_512, Hash, "SHA-512", "SHA512", 0, 0, 64},
    {CALG_HMAC, Hmac, "HMAC", "HMAC", 0, 0, 0},
    {CALG_RSA_SIGN, RsaSignature, "RSA_SIGN", "RSA", 0, 0, 0},
    {CALG_RSA_KEYX, RsaKeyExchange, "RSA_KEYX", "RSA", 0, 0, 0},
};

// Which provider offers which algorithm, with its key lengths in bits (default, smallest,
// largest); {} where a provider does not offer it. Base makes 40-bit RC2 and RC4 keys by
// default and takes up to 56 bits; the others make 128-bit keys. Enhanced holds the keys
// imported from PKCS #12 files, so it signs with the SHA-2 digests as AES does: a new
// signature is never SHA-1 for want of them. RSA keys are made from
// 512 bits (the smallest OpenSSL makes) in steps of 8 bits. The rows are in the order
// PP_ENUMALGS lists them.
struct Lengths {
    DWORD defaultBits = 0;
    DWORD minBits = 0;
    DWORD maxBits = 0;
    bool offered = false;
};
constexpr Lengths L(DWORD defaultBits, DWORD minBits, DWORD maxBits) {
    return {defaultBits, minBits, maxBits, true};
}
constexpr Lengths kNo{};

constexpr size_t kProviderCount = 3;
struct Offer {
    ALG_ID id = 0;
    std::array<Lengths, kProviderCount> lengths;  // Base, Enhanced, AES
};

constexpr Offer kOffers[] = {
    {CALG_RC2, {L(40, 40, 56), L(128, 40, 128), L(128, 40, 128)}},
    {CALG_RC4, {L(40, 40, 56), L(128, 40, 128), L(128, 40, 128)}},
    {CALG_DES, {L(56, 56, 56), L(56, 56, 56), L(56, 56, 56)}},
    {CALG_3DES_112, {kNo, L(112, 112, 112), L(112, 112, 112)}},
    {CALG_3DES, {kNo, L(168, 168, 168), L(168, 168, 168)}},
    {CALG_AES_128, {kNo, kNo, L(128, 128, 128)}},
    {CALG_AES_192, {kNo, kNo, L(192, 192, 192)}},
    {CALG_AES_256, {kNo, kNo, L(256, 256, 256)}},
    {CALG_SHA1, {L(160, 160, 160), L(160, 160, 160), L(160, 160, 160)}},
    {CALG_MD5, {L(128, 128, 128), L(128, 128, 128), L(128, 128, 128)}},
    {CALG_SHA_256, {kNo, L(256, 256, 256), L(256, 256, 256)}},
    {CALG_SHA_384, {kNo, L(384, 384, 384), L(384, 384, 384)}},
    {CALG_SHA_512, {kNo, L(512, 512, 512), L(512, 512, 512)}},
    {CALG_HMAC, {L(0, 0, 0), L(0, 0, 0), L(0, 0, 0)}},
    {CALG_RSA_SIGN, {L(512, 512, 16384), L(1024, 512, 16384), L(1024, 512, 16384)}},
    {CALG_RSA_KEYX, {L(512, 512, 16384), L(1024, 512, 16384), L(1024, 512, 16384)}},
};

constexpr ProviderDefinition kProviders[kProviderCount] = {
    {MS_DEF_PROV, PROV_RSA_FULL, 0},
    {MS_ENHANCED_PROV, PROV_RSA_FULL, 1},
    {MS_ENH_RSA_AES_PROV, PROV_RSA_AES, 2},
};

// Each provider's column of the table, as a list.
const std::array<std::vector<ProviderAlgorithm>, kProviderCount>& ProviderAlgorithms() {
    static const auto lists = [] {
        std::array<std::vector<ProviderAlgorithm>, kProviderCount> made;
        for (size_t column = 0; column < kProviderCount; ++column) {
            for (const Offer& offer : kOffers) {
                const Lengths& lengths = offer.lengths[column];
                if (lengths.offered) {
                    made[column].push_back(
                        {offer.id, lengths.defaultBits, lengths.minBits, lengths.maxBits});
                }
            }
        }
        return made;
    }();
    return lists;
}

}  // namespace

const Algorithm* FindAlgorithm(ALG_ID id) {
    for (const Algorithm& algorithm : kAlgorithms) {
        if (algorithm.id == id) return &algorithm;
    }
    return nullptr;
}

std::string CipherName(const Algorithm& algorithm, DWORD mode) {
    if (algorithm.kind == StreamCipher) return algorithm.openssl;
    if (algorithm.kind != Cipher) return {};
    // CFB feeds back 8 bits at a time, CryptoAPI's default; OpenSSL has no such RC2 or
    // two-key triple DES.
    const std::string base = algorithm.openssl;
    switch (mode) {
        case CRYPT_MODE_CBC:
            return base + "-CBC";
        case CRYPT_MODE_ECB:
            return base + "-ECB";
        case CRYPT_MODE_OFB:
            return base + "-OFB";
        case CRYPT_MODE_CFB:
            if (algorithm.id == CALG_RC2 || algorithm.id == CALG_3DES_112) return {};
            return base + "-CFB8";
        default:
            return {};
    }
}

std::span<const ProviderAlgorithm> ProviderDefinition::Algorithms() const {
    return ProviderAlgorithms()[column];
}

const ProviderAlgorithm* ProviderDefinition::Find(ALG_ID id) const {
    for (const ProviderAlgorithm& algorithm : Algorithms()) {
        if (algorithm.id == id) return &algorithm;
    }
    return nullptr;
}

std::span<const ProviderDefinition> Providers() { return kProviders; }

const ProviderDefinition* FindProvider(std::string_view name) {
    for (const ProviderDefinition& provider : kProviders) {
        if (win::EqualsNoCase(provider.name, name)) return &provider;
    }
    return nullptr;
}

}  // namespace qvt::capi
