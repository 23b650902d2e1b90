// The credential server's address: the check of a URL the user typed, and the request URL that
// carries the credential name and the access password to the server's page.
#pragma once

#include <string>
#include <string_view>

#include "win/secret.h"

namespace qvt::vqcredc {

// TRUE when the URL names the server's page "StampelServer/retrieve.asp" over https: its case
// aside, with '\' read as '/', one trailing '/' allowed. The URL itself is used as typed.
bool ValidateServerURL(std::string_view url);

// Whether the URL's scheme is https (its case aside, '\\' read as '/'): the request carries
// the access password.
bool IsHttps(std::string_view url);

// RFC 3986 §2.1 and §2.3: every byte outside the unreserved characters as '%' and two
// upper-case hexadecimal digits.
void AppendQueryComponent(std::string_view value, win::SecretString* out);

// The server URL as given, "?Userid=", the name, "&AccessPass=", the password; never logged.
win::SecretString RequestUrl(std::string_view serverUrl, std::string_view name,
                             const win::SecretString& password);

}  // namespace qvt::vqcredc
