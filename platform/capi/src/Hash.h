// A hash behind an HCRYPTHASH: a digest (MD5, SHA-1, SHA-2) or an HMAC keyed with a
// session key's bytes. Data goes in until the value is first taken; from then on the value
// is fixed.
//
// Threading: every member may be called from any thread; one lock per hash serialises them.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "Algorithms.h"
#include "Library.h"
#include "OpenSsl.h"
#include "ProviderContext.h"
#include "win/secret.h"

namespace qvt::capi {

class Hash {
public:
    // A digest of `algorithm`.
    Hash(std::shared_ptr<ProviderContext> provider, const Algorithm& algorithm);
    // An HMAC with `key`; its inner digest comes with HP_HMAC_INFO.
    Hash(std::shared_ptr<ProviderContext> provider, win::SecretBytes key);

    const std::shared_ptr<ProviderContext>& Provider() const { return provider_; }

    Status Update(const BYTE* data, DWORD size);
    Status SetParam(DWORD param, const BYTE* data);
    Status GetParam(DWORD param, BYTE* data, DWORD* size);
    // The value (fixing it), and the digest it was made with (for a DigestInfo).
    Status Value(std::vector<BYTE>* value, const Algorithm** digest);

private:
    Status Start();
    Status Finish();

    const std::shared_ptr<ProviderContext> provider_;
    const ALG_ID id_;
    mutable std::mutex mutex_;
    const Algorithm* digest_ = nullptr;  // null for an HMAC until HP_HMAC_INFO
    win::SecretBytes hmacKey_;
    EvpMdCtx digestContext_;
    EvpMacCtx macContext_;
    bool finished_ = false;
    std::vector<BYTE> value_;
};

// An RSASSA-PKCS1-v1_5 operation (sign, or verify) over a hash value: over its DigestInfo
// under `digest`, or over the bare value when digest is null. Null when OpenSSL refuses.
EvpPkeyCtx RsaSignatureContext(EVP_PKEY* key, bool sign, const Algorithm* digest);

}  // namespace qvt::capi
