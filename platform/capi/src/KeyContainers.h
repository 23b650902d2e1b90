// The user's key containers on disk (see capi/provider.h for where and how they are kept).
//
// A container file is text, one item a line:
//   QVT key container 1
//   name <the container's name, UTF-8, as hexadecimal>
//   key <slot: 1 AT_KEYEXCHANGE, 2 AT_SIGNATURE> <exportable: 0 or 1> <EncryptedPrivateKeyInfo
//       DER as hexadecimal>
// Changes (creation, deletion, a new key) are made under an exclusive lock of the folder
// (flock on "<folder>/.lock"), read the file afresh and replace it whole, so that processes
// never lose each other's changes; readers take no lock.
//
// Threading: every function may be called from any thread.
#pragma once

#include <string>
#include <string_view>

#include "Library.h"
#include "OpenSsl.h"

namespace qvt::capi {

// The name of the default container: the user's login name.
std::string DefaultContainerName();

// ERROR_SUCCESS when the container exists, else NTE_BAD_KEYSET (NTE_KEYSET_ENTRY_BAD when
// its file is damaged).
Status OpenContainer(std::string_view name);
// Creates an empty container; NTE_EXISTS when there is one of that name.
Status CreateContainer(std::string_view name);
// Deletes the container with its keys; NTE_BAD_KEYSET when there is none.
Status DeleteContainer(std::string_view name);

// Stores a key pair in a slot of an existing container, replacing the slot's key.
Status StoreKey(std::string_view name, DWORD slot, EVP_PKEY* key, bool exportable);
// Loads a slot's key pair; NTE_NO_KEY when the slot is empty. Decrypting a key at rest
// derives its protection afresh each time, which is most of a small signature's work, so
// the process keeps the keys it decrypted (a few, the least recently used going first) and
// uses one again only for the very encrypted key and protection key it was decrypted from:
// the container file and the protection key are read at every load as before, so a key
// replaced, a container deleted or a protection key gone (by this process or another) acts
// at once. Deleting a container or storing a key drops what was kept of it, and every load
// first drops what was kept of containers deleted or changed since (by any process).
Status LoadKey(std::string_view name, DWORD slot, EvpPkey* key, bool* exportable);

// The file that holds a container (for tests and diagnostics).
std::string ContainerPath(std::string_view name);

}  // namespace qvt::capi
