// The names of the CRL cache's folders and the check that lets a CRL into them, shared by
// the validation provider and the CRL installation utility (see CrlCacheLayout.h).
//
// Digests are made by the CryptoAPI signing provider (hashData with SHA-1), created in the
// calling thread's apartment, which the caller has initialised.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "win/types.h"

namespace qvt::crlcache {

// The step of a digest that failed.
enum class DigestFailure {
    kNone,
    kNoSigner,  // the signing provider could not be created
    kHash,      // hashData failed
    kDigest,    // its DigestedData gave no digest
};

// The SHA-1 of `data` as 40 upper-case hexadecimal digits. S_OK, or the HRESULT of the step
// named in `failure` (E_FAIL for kDigest).
HRESULT Sha1Hex(std::span<const BYTE> data, std::string* hex, DigestFailure* failure = nullptr);

// KEYHEX of a DER certificate: the SHA-1 of its subjectPublicKey (the BIT STRING's contents
// without the unused-bits octet). E_INVALIDARG when the certificate gives no key.
HRESULT KeyHex(std::span<const BYTE> certificate, std::string* hex);

// URLHEX of a distribution point URL: the SHA-1 of its DER IA5String (tag, length, text).
HRESULT UrlHex(std::string_view url, std::string* hex);

// Whether the DER certificate's key is a DSA key written without its parameters, which it
// takes from its issuer's key (RFC 3279 §2.3.2).
bool InheritsKeyParameters(std::span<const BYTE> certificate);

// Whether the DER CRL's signature verifies with the public key of the DER certificate. A DSA
// key written without its parameters takes them as path validation does (RFC 3279 §2.3.2):
// from the key of the certificate among `issuers` (DER) named as its issuer whose key, with
// parameters of its own or inherited in turn from another of them, verifies its signature.
bool CrlSignatureVerifies(std::span<const BYTE> crl, std::span<const BYTE> certificate,
                          std::span<const std::vector<BYTE>> issuers = {});

// The user's CA and trusted root certificates (DER), read through the certificate utility as
// validation reads them: the issuers a stored CRL's signature is checked with. S_OK, or why
// the utility could not be had (`certificates` is then left as it was).
HRESULT AddUserAuthorityCertificates(std::vector<std::vector<BYTE>>* certificates);

// Whether the DER CRL `installed` was issued after `candidate` (its thisUpdate is later): a
// cached CRL is never replaced by an earlier one. A CRL that cannot be read counts as not
// newer.
bool IsNewerCrl(std::span<const BYTE> installed, std::span<const BYTE> candidate);

// Whether the DER CRL is a delta CRL: one with a delta CRL indicator (RFC 5280 §5.2.4),
// which lists only the changes since a complete CRL. One that cannot be read is not.
bool IsDeltaCrl(std::span<const BYTE> crl);

// The file name under which a DER CRL is installed in its KEYHEX folder: "delta.crl" for a
// delta CRL, "reasons-<MASK>.crl" for a CRL whose issuing distribution point covers some
// reasons only (see CrlCacheLayout.h), "latest.crl" for any other (and one that cannot be
// read).
std::string InstalledCrlFileName(std::span<const BYTE> crl);

// Whether two DER Names are the same name as RFC 5280 §7.1 compares them (OpenSSL's
// X509_NAME_cmp: attribute values compared in a canonical form, whatever string type each is
// encoded in). Names that cannot be read are not the same.
bool SameName(std::span<const BYTE> a, std::span<const BYTE> b);

// Whether the DER CRL, of the DER certificate's issuer, tells the certificate's status by its
// entries alone: a complete CRL for every certificate of its issuer and every reason (no
// issuing distribution point, no delta CRL indicator, no critical extension beyond the
// authority key identifier and the CRL number, RFC 5280 §5.2), for a certificate none of
// whose distribution points asks for some reasons only. The scope of any other CRL is the
// validation kit's to weigh.
bool CoversEveryCertificate(std::span<const BYTE> crl, std::span<const BYTE> certificate);

// A CRL the installation utility placed in the cache: its KEYHEX folder and its DER.
struct InstalledCrl {
    std::string folder;
    std::vector<BYTE> der;
};

// The installed CRL that stands for the DER certificate's issuer, found by the issuer's name
// under whichever of its keys signed it: of the CRLs in the KEYHEX folders of `cacheFolder`
// of the keys of `signers` (DER certificates) named as the certificate's issuer (RFC 5280
// §7.1), whose issuer is that name and whose signature verifies with that key, the one issued
// last (thisUpdate); of two issued at once, the one whose authority key identifier is the
// certificate's (signed by the key that signed the certificate). nullopt when there is none.
// The digests are made as KeyHex makes them.
std::optional<InstalledCrl> InstalledCrlFor(const std::string& cacheFolder,
                                            std::span<const BYTE> certificate,
                                            std::span<const std::vector<BYTE>> signers);

}  // namespace qvt::crlcache
