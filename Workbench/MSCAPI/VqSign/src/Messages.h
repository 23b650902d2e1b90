// The encoding of a signed or hashed message that VqSign made. CryptoAPI gives the whole
// ContentInfo whatever the bare flag said when the message was opened (its calculated
// length is then the bare one's, so a buffer of that length is too small); the bare form
// is taken out of the ContentInfo by the ASN.1 library's codec.
#pragma once

#include <span>
#include <vector>

#include "capi/wincrypt.h"
#include "signeddata/SignedDataCodec.h"
#include "workbench/ProviderRecords.h"

namespace vqsign {

using qvt::signeddata::MessageKind;

// The message's ContentInfo, or with `bare` the SignedData or DigestedData alone. A failed
// fetch is the system's error; a ContentInfo the codec cannot re-encode VQSIGN_E_CRYPTO.
HRESULT FetchEncoding(HCRYPTMSG message, MessageKind kind, bool bare, std::vector<BYTE>* out);

// A copy of the bytes in the C heap into the caller's blob; VQSIGN_E_NOMEMORY.
HRESULT HandOut(std::span<const BYTE> bytes, ZUL_DATA_BLOB* out);

}  // namespace vqsign
