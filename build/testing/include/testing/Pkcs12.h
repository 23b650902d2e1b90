// PKCS #12 (PFX) files for tests, made from those `openssl pkcs12 -export` writes.
#pragma once

#include <string>
#include <vector>

#include "testing/Bytes.h"

namespace qvt::test {

// One PFX (RFC 7292 §4.1) whose AuthenticatedSafe holds the safe contents of every file of
// `files` in turn, taken over as they are (still encrypted): PFX files that share `password`.
// Sealed with a SHA-256 MAC of `password`. It gives a file of several keys with their
// certificates, which `openssl pkcs12` does not write. Throws std::runtime_error when a file
// is not a PFX or OpenSSL fails.
Bytes JoinPfx(const std::vector<Bytes>& files, const std::string& password);

}  // namespace qvt::test
