// Whether a certificate can be a recipient of an encryption now: within its validity period
// by the platform's clock (win/time.h), not listed as revoked by a CRL installed for its
// issuer (crlinst, crlcache/CrlCacheLayout.h), and, when it has a key usage extension,
// allowed to transport keys (keyEncipherment, RFC 5280 §4.2.1.3). What stands against it is
// said in words for the user: the recipient choice marks such a certificate and refuses to
// encrypt for it, and addRecipient refuses it.
//
// An installed CRL counts as validation counts it: it lies in the folder of an issuer
// certificate's key, among the user's CA and trusted root certificates (the CryptoAPI
// certificate utility, and the cache's extra ones), names the certificate's issuer and
// verifies with that key. Its "latest.crl" and the CRLs of some reasons are read; a
// certificate listed in one (and not as removed from it) is revoked, even when the CRL is past
// its next update: a later CRL may lift a hold, but until one is installed the listing
// stands. The digests that name the folders are the signing provider's, so the calling
// thread's apartment is initialised.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "win/types.h"

namespace qvt::zedivaz {

struct RecipientCheck {
    HRESULT code = S_OK;  // CERT_E_EXPIRED, CRYPT_E_REVOKED or CERT_E_WRONG_USAGE; S_OK when it
                          // can be one
    std::string mark;     // the list's short word: "Expired 2026-03-01", "Not for encryption"
    std::string reason;   // a sentence that names the certificate
};

// Checks certificates one after the other; the issuer certificates are read at the first one
// that needs them and kept for the next.
class RecipientChecker {
public:
    // The check of the DER certificate `der`, named `name` in the words.
    RecipientCheck Check(const std::string& der, const std::string& name);

private:
    struct Issuer {
        std::vector<BYTE> der;
        std::optional<std::string> keyHex;  // its cache folder's name, once asked for
    };
    // The date (YYYY-MM-DD) on which an installed CRL says the DER certificate was revoked.
    std::optional<std::string> RevokedOn(const std::string& der);
    void ReadIssuers();

    bool issuersRead_ = false;
    std::vector<Issuer> issuers_;
    std::vector<std::vector<BYTE>> issuerDers_;  // the same, where a DSA key finds parameters
};

// One certificate's check.
RecipientCheck CheckRecipient(const std::string& der, const std::string& name);

// The certificate's common name, else its whole subject; `valid` tells whether the bytes are
// one DER certificate and nothing more (the name is empty when they are not).
std::string CertificateName(const std::string& der, bool* valid);

}  // namespace qvt::zedivaz
