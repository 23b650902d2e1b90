// The user's keyring, through the Secret Service of the desktop session (freedesktop.org
// Secret Service API, over libsecret): where the protection key of the key containers is
// kept when the session has one, as Windows derives it from the user's logon secret. Each
// system root has its own item (attribute "root", the root folder).
//
// A process without a session bus (DBUS_SESSION_BUS_ADDRESS unset: a headless machine, CI)
// or whose bus has no Secret Service has no keyring; the key then stays in its file.
// Calls block while the Secret Service answers (it may ask the user to unlock the keyring).
#pragma once

#include <string>

#include "win/secret.h"

namespace qvt::capi {

enum class KeyringAnswer { Found, NotFound, Unavailable };

// The protection key stored for `root`.
KeyringAnswer KeyringLookup(const std::string& root, win::SecretBytes* key);

// Stores the protection key of `root`; false when there is no keyring or it refused.
bool KeyringStore(const std::string& root, const win::SecretBytes& key);

}  // namespace qvt::capi
