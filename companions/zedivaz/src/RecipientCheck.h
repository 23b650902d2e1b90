// Whether a certificate can be a recipient of an encryption now: within its validity period
// by the platform's clock (win/time.h), and, when it has a key usage extension, allowed to
// transport keys (keyEncipherment, RFC 5280 §4.2.1.3). What stands against it is said in words
// for the user: the recipient choice marks such a certificate and refuses to encrypt for it,
// and addRecipient refuses it.
#pragma once

#include <string>

#include "win/types.h"

namespace qvt::zedivaz {

struct RecipientCheck {
    HRESULT code = S_OK;  // CERT_E_EXPIRED, or CERT_E_WRONG_USAGE; S_OK when it can be one
    std::string mark;     // the list's short word: "Expired 2026-03-01", "Not for encryption"
    std::string reason;   // a sentence that names the certificate
};

// The check of the DER certificate `der`, named `name` in the words.
RecipientCheck CheckRecipient(const std::string& der, const std::string& name);

}  // namespace qvt::zedivaz
