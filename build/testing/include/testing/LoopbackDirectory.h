// An LDAP directory of its own for a test: slapd with a configuration and a database in a
// temporary folder, listening on 127.0.0.1 and a free port (and, when asked, with TLS on a
// second port, its server certificate issued by a test CA made at start). Stopped and
// removed when the object goes.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/Bytes.h"
#include "testing/Files.h"

namespace qvt::test {

// One value of an attribute ("userCertificate;binary", "cn", "userPassword", ...); an
// attribute of several values is given once per value.
struct DirectoryValue {
    std::string attribute;
    Bytes value;
};

struct DirectoryEntry {
    std::string dn;
    std::vector<std::string> objectClasses;
    std::vector<DirectoryValue> values;
};

// A value from a text.
DirectoryValue TextValue(std::string attribute, std::string_view text);
// An entry of object class cRLDistributionPoint holding a CRL (DER) as
// certificateRevocationList;binary.
DirectoryEntry CrlEntry(std::string dn, std::string cn, const Bytes& crl);

struct DirectoryOptions {
    // The entries, the suffix's own entry first (the suffix is its DN). The schemas core,
    // cosine and inetOrgPerson are known. A userPassword value lets its entry bind (simple
    // bind, the password in plain text) and is readable by nobody.
    std::vector<DirectoryEntry> entries;
    // Who may read the other attributes: slapd "access" directives, tried in order after the
    // one that keeps userPassword for binding, e.g.
    //   "to dn.subtree=\"ou=Staff,o=Test\" by users read by * none".
    std::vector<std::string> access = {"to * by * read"};
    // The most entries one search answers (slapd's sizelimit); 0: slapd's default.
    int sizeLimit = 0;
    // Also listen for LDAP over TLS (ldaps) with a certificate for 127.0.0.1 and localhost.
    bool tls = false;
};

class LoopbackDirectory {
public:
    // Throws std::runtime_error when slapd cannot be set up or started.
    explicit LoopbackDirectory(const DirectoryOptions& options);
    ~LoopbackDirectory();
    LoopbackDirectory(const LoopbackDirectory&) = delete;
    LoopbackDirectory& operator=(const LoopbackDirectory&) = delete;

    uint16_t Port() const { return port_; }
    // The ldaps port (0 without TLS) and the PEM file of the CA that issued its certificate.
    uint16_t TlsPort() const { return tlsPort_; }
    std::filesystem::path CaFile() const { return folder_.Path() / "ca.pem"; }

private:
    TempDir folder_{"slapd"};
    uint16_t port_ = 0;
    uint16_t tlsPort_ = 0;
    pid_t pid_ = 0;
};

}  // namespace qvt::test
