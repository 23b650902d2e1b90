// The content ciphers of the CryptoAPI encryption and decryption providers: how a content
// encryption OID selects the session key's algorithm, the cipher mode set on the key, and
// the parameters that travel in the AlgorithmIdentifier.
//
//   1.2.840.113549.3.2 (RC2-CBC)          RC2, provider mode, RC2-CBC parameter (8-byte IV)
//   1.2.840.113549.3.4 (RC4)              RC4, no parameters
//   1.2.840.113549.3.7 (DES-EDE3-CBC)     triple DES, provider mode, 8-byte IV
//   1.3.14.3.2.7 (DES-CBC)                DES, provider mode, 8-byte IV
//   2.16.840.1.101.3.4.1.1 .2 .3 .4       AES-128 in ECB, CBC, OFB, CFB
//   2.16.840.1.101.3.4.1.21 .22 .23 .24   AES-192 likewise
//   2.16.840.1.101.3.4.1.41 .42 .43 .44   AES-256 likewise
//   any other OID CryptoAPI knows         its algorithm, provider mode, no parameters
//
// The AES CBC and CFB OIDs carry a 16-byte IV; ECB and OFB carry none. Every AES OID is
// served by the provider's AES algorithm of its key length, whatever OID (if any) the
// provider names that algorithm by.
#pragma once

#include <optional>
#include <string_view>

#include "capi/wincrypt.h"

namespace qvt::envelope {

enum class CipherParameters {
    None,  // the AlgorithmIdentifier has no parameters
    Rc2,   // RC2-CBC parameter: the effective-key-length version and the IV
    Iv,    // OCTET STRING holding the IV
};

struct Cipher {
    ALG_ID algorithm;
    DWORD mode;  // KP_MODE to set; 0 keeps the provider's default
    CipherParameters parameters;
    DWORD ivBytes;  // the IV's length when parameters carry one
};

// The cipher of a content-encryption OID; nothing for an OID no table knows.
std::optional<Cipher> FindCipher(std::string_view oid);

// The AES algorithm of one of the twelve AES OIDs, else 0.
ALG_ID AesAlgorithmOf(std::string_view oid);

// Whether a provider's data-encryption algorithm serves a content OID: its own OID
// (CertAlgIdToOID) equals it without regard to case, or the OID is one of the AES OIDs of
// that algorithm.
bool AlgorithmServes(ALG_ID algorithm, std::string_view oid);

}  // namespace qvt::envelope
