// The records this provider hands out: a kind-0 chain and the response record, allocated
// from the C heap and released by VqVSP_FreeCertChain and VqVSP_FreeResponse. Each release
// accepts null and records filled only in part, so a record is owned from its allocation.
#pragma once

#include <memory>
#include <span>
#include <string>

#include "certval/ValidationRecords.h"

namespace qvt::vqqndvsp {

void FreeCertChain(VqVspCertChain* chain) noexcept;
void FreeValResponse(st_VQ_VAL_RESPONSE* response) noexcept;

struct ChainRelease {
    void operator()(VqVspCertChain* chain) const noexcept { FreeCertChain(chain); }
};
using ChainPtr = std::unique_ptr<VqVspCertChain, ChainRelease>;
struct ResponseRelease {
    void operator()(st_VQ_VAL_RESPONSE* response) const noexcept { FreeValResponse(response); }
};
using ResponsePtr = std::unique_ptr<st_VQ_VAL_RESPONSE, ResponseRelease>;

// A kind-0 copy of `entries`: each certificate's bytes copied, each valStatus taken over.
// Throws std::bad_alloc.
ChainPtr CopyChain(std::span<const st_VQ_ENCODED_CERT_STATUS> entries);

// Appends one response (its bytes and where it came from) to `record`, which is made (for
// `mechanism`, zero-filled) with the first one. Throws std::bad_alloc.
void AppendResponse(ResponsePtr& record, VAL_MECHANISM mechanism, std::span<const BYTE> bytes,
                    const char* serverName);

}  // namespace qvt::vqqndvsp
