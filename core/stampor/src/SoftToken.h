// The user's own credentials on the software token, where the signing wizard and
// `qvt-credential list` find them and where they sign from: a personal credential the
// manager imports is kept there, as one `qvt-credential new` makes is. The token keeps the
// file's place and certificate, and opens the file with its password when it signs.
#pragma once

#include <string>

#include "win/secret.h"
#include "win/types.h"

namespace qvt::stampor {

// Keeps the credential file on the software token as the user's own, opened with the
// password (none: an empty one; the token asks for nothing). S_OK, or the failure with the
// token's words for it (or the code in hexadecimal) in *why.
HRESULT KeepOnSoftToken(const std::string& file, const win::SecretString* password,
                        std::string* why);

}  // namespace qvt::stampor
