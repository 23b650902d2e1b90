// Owners of CryptoAPI contexts and stores for the providers' code: each releases what it
// holds through the matching CryptoAPI call when it goes.
#pragma once

#include <memory>

#include "capi/wincrypt.h"

namespace qvt::mscapi {

struct CertContextRelease {
    void operator()(PCCERT_CONTEXT context) const noexcept { CertFreeCertificateContext(context); }
};
using CertContextPtr = std::unique_ptr<const CERT_CONTEXT, CertContextRelease>;

struct CtlContextRelease {
    void operator()(PCCTL_CONTEXT context) const noexcept { CertFreeCTLContext(context); }
};
using CtlContextPtr = std::unique_ptr<const CTL_CONTEXT, CtlContextRelease>;

struct CertStoreClose {
    void operator()(HCERTSTORE store) const noexcept { CertCloseStore(store, 0); }
};
using CertStorePtr = std::unique_ptr<void, CertStoreClose>;

}  // namespace qvt::mscapi
