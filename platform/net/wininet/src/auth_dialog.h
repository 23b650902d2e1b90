// The credential dialog of InternetErrorDlg.
#pragma once

#include <string>

#include "handles.h"

namespace qvt::net {

// Asks for a user name and password for `site` ("host:port", and "(proxy)" for a proxy):
// true with *answer filled on OK, false on Cancel.
bool AskCredentials(const std::string& site, Credentials* answer);

}  // namespace qvt::net
