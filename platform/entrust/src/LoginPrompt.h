// The login prompt of the login form: the profile path (which the user may change) and the
// password.
#pragma once

#include <string>

#include "win/secret.h"

namespace qvt::entkit {

// Shows the prompt for `profile`: true on OK with the path and password the user gave,
// false on Cancel.
bool AskLogin(std::string& profile, win::SecretString& password);

}  // namespace qvt::entkit
