// Limits on what a PKCS #12 file may ask of its reader, checked on the decoded file before
// any key is derived from a password.
#pragma once

#include <openssl/pkcs12.h>

namespace qvt::pkcs12 {

// The most key-derivation rounds a file may ask for. Writers use a few thousand; a count
// near 2^31 would cost minutes of work for every try of a password, so a file that asks for
// more is not one to read.
inline constexpr long kMaxIterations = 10'000'000;

// Whether every iteration count of the file stays within kMaxIterations: its MAC's
// (RFC 7292 §4, MacData), its encrypted contents' and its shrouded keys', in nested safe
// contents too. Parameters that do not decode are left to the parser.
bool IterationsWithin(const PKCS12* p12);

}  // namespace qvt::pkcs12
