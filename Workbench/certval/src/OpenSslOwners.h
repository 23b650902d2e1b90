// The OpenSSL owners of certificate validation: those of the OCSP checks it shares with the
// validation providers.
#pragma once

#include "ocspmatch/OpenSslOwners.h"

namespace qvt::certval {

using ocspmatch::AsnEnumeratedPtr;
using ocspmatch::AsnObjectPtr;
using ocspmatch::BasicResponsePtr;
using ocspmatch::OctetStringPtr;
using ocspmatch::X509CrlPtr;
using ocspmatch::X509Ptr;
using ocspmatch::X509StackView;
using ocspmatch::X509StorePtr;

}  // namespace qvt::certval
