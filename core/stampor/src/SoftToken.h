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

// Takes the user's own credential that the software token keeps under the file's name off
// the token (before the file is removed: a credential left listed must still sign); S_OK also
// when it keeps none under that name. A failure is logged and answered.
HRESULT ForgetOnSoftToken(const std::string& file);

}  // namespace qvt::stampor
