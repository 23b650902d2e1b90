/*
 * Remembers SHA-256 names of signature and message pairs in a bounded, lock-guarded list. NameOf
 * derives a name without touching that list, Add records it and Verified looks it up. No signature
 * is checked here, so Add relies on its caller having done that.
 */
#include "polenf/VerifiedPolicySignatures.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>

namespace qvt::polenf {

std::optional<VerifiedPolicySignatures::Name> VerifiedPolicySignatures::NameOf(
    std::span<const uint8_t> signature, std::span<const uint8_t> signedBytes) {
    std::array<uint8_t, 8> length{};
    uint64_t size = signature.size();
    // Big-endian length, so 258 ends in bytes 1, 2. Hashing it first fixes where the signature
    // stops; otherwise "ab"+"c" and "a"+"bc" would share a name.
    for (size_t i = length.size(); i-- > 0; size >>= 8) length[i] = static_cast<uint8_t>(size);
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                          &EVP_MD_CTX_free);
    Name name{};
    unsigned int written = 0;
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1 ||
        EVP_DigestUpdate(context.get(), length.data(), length.size()) != 1 ||
        EVP_DigestUpdate(context.get(), signature.data(), signature.size()) != 1 ||
        EVP_DigestUpdate(context.get(), signedBytes.data(), signedBytes.size()) != 1 ||
        EVP_DigestFinal_ex(context.get(), name.data(), &written) != 1 || written != name.size()) {
        return std::nullopt;
    }
    return name;
}

bool VerifiedPolicySignatures::Verified(const Name& name) const {
    const std::lock_guard guard(lock_);
    return std::find(names_.begin(), names_.end(), name) != names_.end();
}

void VerifiedPolicySignatures::Add(const Name& name) {
    const std::lock_guard guard(lock_);
    // A repeated name keeps its old place, so eviction follows first insertion, not latest use.
    if (std::find(names_.begin(), names_.end(), name) != names_.end()) return;
    if (names_.size() == kMaxKept) names_.pop_front();
    names_.push_back(name);
}

}  // namespace qvt::polenf
