// The decryption provider's operations: opening the two halves of an enveloped message
// (InternalDecrypt) and decryption with a caller's key blob (DecryptData).
//
// InternalDecrypt reads the EncryptedContentInfo (of a file input, the ciphertext is read in
// place in the file, or from a temporary copy for the BER forms other than DER; else into
// memory), finds the first recipient of the RecipientInfos whose certificate is in the
// current user's "MY" store with its private key, unwraps the content key with that key,
// sets the cipher's parameters and decrypts in 1 MiB pieces. The user's
// private key never leaves its provider: when that provider lacks the content cipher, the
// content key is decrypted with the user's key and only the content key is imported into a
// software provider that has the cipher. A failed decryption leaves no plaintext behind.
//
// With `encrypted` and `sink` (IVqDecryptParts; neither input nor output file or blob in
// `params`), the EncryptedContentInfo is that part of a file, read in place, and the content
// goes to the sink, whose owner drops it when the call fails.
#pragma once

#include "workbench/ContentParts.h"
#include "workbench/ProviderRecords.h"

namespace vqdecr {

HRESULT InternalDecrypt(DECR_OPN_PARAMS* params, const CONTENT_PART* encrypted = nullptr,
                        CONTENT_SINK* sink = nullptr);
HRESULT DecryptData(SYMM_DECR_OPN_PARAMS* params);

}  // namespace vqdecr
