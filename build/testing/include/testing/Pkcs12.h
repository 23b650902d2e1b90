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

// The PFX with every INTEGER of the value `from` set to `to`: those of the file's own
// structure and those of the DER that its octet strings hold (the AuthenticatedSafe, the safe
// contents of a Data content, a bag's parameters), lengths made anew. It gives an iteration
// count that `openssl pkcs12` would take minutes to write. The MAC is left as it was.
Bytes ReplacePfxIntegers(const Bytes& pfx, long from, long to);

// The PFX sealed again with a SHA-1 MAC of `password` over `iterations` rounds (after
// ReplacePfxIntegers changed what the MAC covers). Throws std::runtime_error when OpenSSL fails.
Bytes ResealPfx(const Bytes& pfx, const std::string& password, int iterations);

}  // namespace qvt::test
