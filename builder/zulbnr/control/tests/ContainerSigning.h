// Containers for the tests that sign them through the control: a new container, its datums
// and operation lists read back, and openssl's verdict on a datum's signature.
#pragma once

#include <string>
#include <vector>

#include "SignerCallbackFixture.h"

namespace qvt::zulbnr::test {

// The encoding of a container of one datum without a value.
std::string NewContainer(IQVTFileMgmt* files);
// The datums of an encoded container, in order (handles the host releases).
std::vector<QVT_HANDLE> DatumsOf(SigningHost& host, const std::string& container);
// The number of operation lists of a datum.
size_t OpListsOf(SigningHost& host, QVT_HANDLE datum);
// The DER certificates a CMS signature carries (SIZE_MAX when it does not decode).
size_t CarriedCertificates(const std::string& cms);
// openssl's verdict on the first signature of the datum over `value` by `certificate` (0
// when it verifies).
int VerifyDatum(SigningHost& host, QVT_HANDLE datum, const std::string& value,
                const std::string& certificate);

}  // namespace qvt::zulbnr::test
