// The enveloping and password-based encryption of the token encryption provider.
//
// Enveloping: a session key is generated on the token for the content cipher (the session-key
// table below), wrapped on the token for each recipient's RSA public key (CKM_RSA_PKCS), and
// the content is encrypted on the token. The results are the DER EncryptedContentInfo (id-data,
// the cipher's OID with its parameters, the ciphertext) in the output file or blob, and the
// DER RecipientInfos (a KeyTransRecipientInfo by issuer and serial number per recipient) in
// the recipient blob. A file input is streamed; a file output is complete or untouched.
//
// Session keys (content mechanism of the cipher OID: key generation, key length in bits):
//   RC2-CBC-PAD   40 (default), 64 or 128; RC2-CBC parameter with the RFC 2268 version
//   RC4           any length, 40 by default; no parameters
//   DES-CBC       64; an 8-byte IV          (PKCS #5 padding added by the provider)
//   DES3-CBC-PAD  192; an 8-byte IV
//   RC5-CBC-PAD   any length, 40 by default; no parameters
//   AES-ECB       the OID's length; no parameters (PKCS #5 padding added by the provider)
//   AES-CBC-PAD   the OID's length; a 16-byte IV
// An AES length given by the caller must be 128, 192 or 256; the key has the length that the
// OID names, so that the algorithm identifier tells the truth. IVs come from Crypto++'s
// automatically seeded random pool.
#pragma once

#include <span>
#include <string_view>

#include "token/PKCS11Driver.h"
#include "workbench/ContentParts.h"
#include "workbench/ProviderRecords.h"

namespace kqencr {

// The key length in bits that an AES content OID names: 192 for .21 and .22, 256 for .41 and
// .42, 128 for any other.
DWORD AesKeyBits(std::string_view oid);

// Encrypt on `driver` (the software token, slot 2); with `parts` (and neither input file nor
// blob) the content is the parts joined; with `sink` (and neither output file nor blob) the
// EncryptedContentInfo goes there, the recipient information set before its first byte
// (IVqEncryptParts).
HRESULT EnvelopeOnToken(qvt::token::CPKCS11Driver& driver, const ENCR_OPN_PARAMS& params,
                        std::span<const CONTENT_PART> parts = {}, CONTENT_SINK* sink = nullptr);

// DoBlockEncryption: PKCS #12 password-based encryption with one of the two PBE identifiers
// (1.2.840.113549.1.12.1.6 RC2-40, 1.2.840.113549.1.12.1.3 triple DES) of the file or blob
// into `pEncptdDataBlob`: the ciphertext alone. Another identifier is refused. The token's
// code of the step that failed (CKR_MECHANISM_INVALID for a refused identifier), or the Win32
// error of a read.
HRESULT EncryptWithPassword(qvt::token::CPKCS11Driver& driver, const SYMM_ENCR_OPN_PARAMS& params);

}  // namespace kqencr
