// The encryption provider's operations on content: enveloping for recipient certificates
// (InternalEncrypt) and encryption with a caller's key blob (EncryptData).
//
// InternalEncrypt makes a random session key of the cipher the OID names (envelope/
// CipherTable.h) in the caller's provider, sets its mode and parameters, wraps it for each
// recipient (RecipientInfos into pRcptBlob), encrypts the content in 1 MiB pieces and
// writes the EncryptedContentInfo into the output file (the ciphertext straight after the
// fields, through a replacement of the file) or blob. Outputs are handed out only when
// everything succeeded; an output file is replaced as a whole.
#pragma once

#include <span>

#include "workbench/ContentParts.h"
#include "workbench/ProviderRecords.h"

namespace vqencr {

// With `parts` (and neither input file nor blob) the content is the parts joined; with `sink`
// (and neither output file nor blob) the EncryptedContentInfo goes there, the recipient
// information set before its first byte (IVqEncryptParts).
HRESULT InternalEncrypt(ENCR_OPN_PARAMS* params, std::span<const CONTENT_PART> parts = {},
                        CONTENT_SINK* sink = nullptr);
HRESULT EncryptData(SYMM_ENCR_OPN_PARAMS* params);

// `length` random bytes from a verification context of the default full-RSA provider.
// E_INVALIDARG for no buffer or no length; a CryptoAPI failure as an HRESULT.
HRESULT GenIV(BYTE* buffer, DWORD length);

}  // namespace vqencr
