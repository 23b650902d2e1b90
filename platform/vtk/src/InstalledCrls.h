// The CRLs installed into the CRL cache folder: "<folder>/<KEYHEX>/latest.crl", KEYHEX 40
// hexadecimal digits (the SHA-1 of the key that signed the CRL, as the installation utility
// names the folder). The folders of distribution points (KEYHEX followed by URLHEX) are not
// among them.
//
// One index per process keeps each file's decoded CRL for as long as the file is the same
// (device, inode, size and modification time), so that a check reads only the files that
// changed; it is shared by every thread under one lock.
#pragma once

#include <string>
#include <vector>

#include "OpenSsl.h"

namespace qvt::vtk {

struct InstalledCrl {
    std::string path;
    CrlPtr crl;
};

// The CRLs installed in `folder` whose issuer is `issuer` (names compared as RFC 5280 §7.1
// says, X509_NAME_cmp), in the order of their folders' names. Files that cannot be read or
// decoded are passed over.
std::vector<InstalledCrl> InstalledCrlsOf(const std::string& folder, const X509_NAME* issuer);

}  // namespace qvt::vtk
