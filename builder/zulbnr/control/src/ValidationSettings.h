// The certificate-validation settings of the signing control: what the host or the policy
// chose for validating certificates. -1 (or null) means "not set". Reset returns every field
// but the trusted certificates to "not set": those stay until replaced or until the control
// goes.
#pragma once

#include <optional>
#include <string>

#include "engine/BstrArray.h"
#include "com/bstr.h"

namespace qvt::zulbnr {

class CValCertSettings {
public:
    CValCertSettings() = default;
    virtual ~CValCertSettings() = default;

    void Reset() {
        doOnline = -1;
        storeResponse = -1;
        showWarning = -1;
        provider.reset();
        mechanisms = com::Bstr();
        warningText.reset();
    }

    LONG doOnline = -1;
    LONG storeResponse = -1;
    std::optional<std::string> provider;
    com::Bstr mechanisms;  // the encoded list of validation mechanisms, a byte string
    CBstrArray trustedCerts;
    LONG showWarning = -1;
    std::optional<std::string> warningText;
};

}  // namespace qvt::zulbnr
