// The records this provider hands out, as certificate validation's C-heap records
// (certval/RecordMemory.h): a kind-0 chain and the response record, released by
// VqVSP_FreeCertChain and VqVSP_FreeResponse through the same routines.
#pragma once

#include <span>

#include "certval/RecordMemory.h"
#include "certval/ValidationRecords.h"

namespace qvt::vqqndvsp {

using ChainPtr = certval::RecordPtr<VqVspCertChain>;
using ResponsePtr = certval::RecordPtr<st_VQ_VAL_RESPONSE>;

// A kind-0 copy of `entries`: each certificate's bytes copied, each valStatus taken over.
// Throws std::bad_alloc.
ChainPtr CopyChain(std::span<const st_VQ_ENCODED_CERT_STATUS> entries);

// Appends one response (its bytes and where it came from) to `record`, which is made (for
// `mechanism`, zero-filled) with the first one. Throws std::bad_alloc.
void AppendResponse(ResponsePtr& record, VAL_MECHANISM mechanism, std::span<const BYTE> bytes,
                    const char* serverName);

}  // namespace qvt::vqqndvsp
