// The verification routines of VqVerf.
//
// VerifyMessage checks a PKCS #7 signed-data message: a detached signature with its data,
// or an attached signature that carries its content; VerifyMessageParts a detached signature
// with its data in parts. The signer's certificate comes from
// the message, else from the caller. Signatures and data are fed to CryptoAPI in chunks of
// at most 256 KiB; the content of an attached signature of 256 KiB or more is spliced out
// of it (signeddata/AttachedContent.h) and read once, in chunks, into the digest and the
// output, so it is never loaded whole. The content of an attached signature goes to the
// caller (an output file, replaced whole, or a buffer of the C heap) only once the
// signature and the inner content type have been checked; on failure nothing is delivered
// and no partial file is left. Signatures and data the caller hands in memory are read
// where they lie; only an attached signature of 256 KiB or more in memory goes through a
// temporary file (not flushed to disk), removed before the call returns.
//
// CheckCertSignature checks a certificate's signature with its issuer's public key.
#pragma once

#include <span>

#include "workbench/ContentParts.h"
#include "workbench/ProviderRecords.h"

namespace vqverf {

HRESULT VerifyMessage(const VERF_OPN_PARAMS& params);

// A detached signature (params' signature file or blob) over the parts joined, read once in
// chunks (IVqVerifyParts). A request with data of its own or for the content is refused.
HRESULT VerifyMessageParts(const VERF_OPN_PARAMS& params, std::span<const CONTENT_PART> parts);

// bValid: 1 when the subject's signature verifies with the issuer's key, else 0.
HRESULT CheckCertSignature(const ZUL_DATA_BLOB& subject, const ZUL_DATA_BLOB& issuer, BOOL* bValid);

}  // namespace vqverf
