// The opening of enveloped content on the token and the password-based decryption of the
// token decryption provider.
//
// Opening: the EncryptedContentInfo is read (a file input's ciphertext read in place in the
// file, or staged in a temporary "Zul" file for the BER forms other than DER); the
// RecipientInfos entries are tried in order until one names a certificate on
// the token whose private key is there (the password the token remembers, or the one the user
// types); the content key is unwrapped on the token (CKM_RSA_PKCS, its length the unwrapped
// value's) and the content decrypted on the token into the output file or blob, or handed
// to a caller's sink (IVqDecryptParts). Nothing is handed out when any step fails (a sink's
// owner drops what it was given); the session and the temporary files go before the return.
#pragma once

#include "token/PKCS11DriverList.h"
#include "token/TokenCredential.h"
#include "workbench/ContentParts.h"
#include "workbench/ProviderRecords.h"

namespace kqdecr {

// InternalDecrypt. With `encrypted` and `sink` (and neither input nor output file or blob in
// `params`), the EncryptedContentInfo is that part of a file and the content goes to the sink.
HRESULT OpenOnToken(qvt::token::CTokenCredential& helper, const DECR_OPN_PARAMS& params,
                    const CONTENT_PART* encrypted = nullptr, CONTENT_SINK* sink = nullptr);

// DoBlockDecryption: PKCS #12 password-based decryption of `pEncptdDataBlob` into `pDataBlob`
// with one of the two PBE identifiers (1.2.840.113549.1.12.1.6 RC2-40, 1.2.840.113549.1.12.1.3
// triple DES), the password, salt and count; another identifier is refused. `driver` is the
// software token's.
HRESULT DecryptWithPassword(qvt::token::CPKCS11Driver& driver, const SYMM_DECR_OPN_PARAMS& params);

}  // namespace kqdecr
