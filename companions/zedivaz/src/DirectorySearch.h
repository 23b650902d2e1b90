// The recipients' directory: the LDAP server that the user's basic settings name for
// recipients ("LDAP Server", "LDAP Base DN", "LDAP Port" and "LDAP Secure" under the user's
// product key), and the LDAP certificate search (ldapfind, loaded from the installation) on
// it, from which "Choose Recipients" takes more recipients.
#pragma once

#include <string>
#include <vector>

#include "win/types.h"

namespace qvt::zedivaz {

struct RecipientDirectory {
    std::string server;
    std::string baseDn;
    int port = 0;  // 0: the standard port of the protocol
    bool ssl = false;
};

// The directory as the user's settings name it; empty fields where nothing is set.
RecipientDirectory ReadRecipientDirectory();

// Shows the certificate search, preset for `directory`; after "Select Recipient(s)"
// `certificates` holds the chosen certificates (DER). S_OK (with none after Cancel), or the
// failure: HRESULT_FROM_WIN32 of ERROR_MOD_NOT_FOUND when the search is not installed, of
// ERROR_PROC_NOT_FOUND when the installed module lacks an export, E_FAIL when the dialog
// cannot be shown.
HRESULT SearchDirectory(const RecipientDirectory& directory,
                        std::vector<std::string>* certificates);

}  // namespace qvt::zedivaz
