// The credentials held on the software token, as the provider asks about them: whether a
// certificate is an own or a public credential's, and the certificates of all of them. The
// token is the module that the provider registry names for the software token's provider
// and slot; it is opened through the driver layer and the token helper, with a session of
// this object's own for its life.
//
// Threading: one validation's; not shared between threads.
#pragma once

#include <p11-kit/pkcs11.h>

#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "token/PKCS11DriverList.h"
#include "token/ScopedSession.h"
#include "win/types.h"

namespace qvt::kqpinvsp {

using Bytes = std::vector<BYTE>;

class SoftTokenCredentials {
public:
    SoftTokenCredentials() = default;
    SoftTokenCredentials(const SoftTokenCredentials&) = delete;
    SoftTokenCredentials& operator=(const SoftTokenCredentials&) = delete;

    // Opens the token and a session on it: CKR_OK, or the driver layer's or token's code.
    CK_RV Open();
    // Whether an own or a public credential holds exactly these certificate bytes.
    bool Holds(std::span<const BYTE> certificate);
    // The DER certificates of the own credentials, then of the public ones. CKR_OK, or the
    // token helper's code.
    CK_RV Certificates(std::vector<Bytes>& certificates);

private:
    token::CPKCS11DriverList providers_;
    std::unique_ptr<token::CPKCS11Driver> driver_;
    std::optional<token::ScopedSession> session_;  // goes before the driver
};

}  // namespace qvt::kqpinvsp
