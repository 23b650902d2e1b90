// An LDAP directory of its own for a test: slapd with a configuration and a database in a
// temporary folder, listening on 127.0.0.1 and a free port, holding one entry of object class
// cRLDistributionPoint per CRL under the suffix of the first one. Stopped and removed when
// the object goes.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "testing/Bytes.h"
#include "testing/Files.h"

namespace qvt::vtk::test {

struct DirectoryEntry {
    std::string dn;        // e.g. "cn=Kit Test Intermediate"
    std::string cn;        // its cn value
    qvt::test::Bytes crl;  // DER, as certificateRevocationList;binary
};

class LoopbackDirectory {
public:
    // Throws std::runtime_error when slapd cannot be set up or started.
    explicit LoopbackDirectory(const std::vector<DirectoryEntry>& entries);
    ~LoopbackDirectory();
    LoopbackDirectory(const LoopbackDirectory&) = delete;
    LoopbackDirectory& operator=(const LoopbackDirectory&) = delete;

    uint16_t Port() const { return port_; }

private:
    qvt::test::TempDir folder_{"vtk_slapd"};
    uint16_t port_ = 0;
    pid_t pid_ = 0;
};

}  // namespace qvt::vtk::test
