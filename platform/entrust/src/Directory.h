// Directory searches of the stand-in over the Windows LDAP client: the entries holding
// certificates ("userCertificate;binary") under a base, as name-list entries.
#pragma once

#include <string>
#include <vector>

#include "Settings.h"
#include "entrust/entapi.h"

namespace qvt::entkit {

struct DirectoryQuery {
    std::string filter;  // an LDAP filter, with or without its outer parentheses; empty: all
    std::string base;
    bool oneLevel = false;  // the entries directly below the base, else the whole subtree
};

// Appends one entry per certificate found: 0 (also when none), ENT_DIRECTORY_UNREACHABLE or
// ENT_SEARCH_FAILED.
short SearchCertificates(const Settings& settings, const DirectoryQuery& query,
                         std::vector<EntrustName>& found);

}  // namespace qvt::entkit
