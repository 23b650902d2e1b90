// Password-based keys as PKCS#12 derives them (RFC 7292 appendix B): the password as a
// big-endian BMPString with its two terminating zero bytes, SHA-1, and the diversifier ID 1
// (key), 2 (IV) or 3 (MAC key).
//
// Callers hand the password in whatever form they hold it. Bytes that end with a zero code
// unit are taken as UTF-16: big-endian when the zero bytes of the code units sit in their
// first byte, else little-endian (the form the system's own callers pass); anything else is
// taken as UTF-8 text. An empty password has two forms in PKCS#12 files (RFC 7292 B.1),
// both reachable: one zero code unit is the empty BMPString with its terminator, no bytes
// at all the password of no bytes.
#pragma once

#include <span>

#include "softtoken/cryptoki.h"
#include "win/secret.h"

namespace qvt::softtoken {

enum class Pkcs12Purpose { Key = 1, Iv = 2, Mac = 3 };

// The password as a BMPString with its terminator (none for no bytes).
qvt::win::SecretBytes Pkcs12Password(std::span<const uint8_t> password);

// `length` bytes derived from the password, salt and iteration count.
qvt::win::SecretBytes Pkcs12Derive(const qvt::win::SecretBytes& bmpPassword,
                                   std::span<const uint8_t> salt, CK_ULONG iterations,
                                   Pkcs12Purpose purpose, size_t length);

// The parameters of a PBE mechanism, read from the caller's record. The length the caller
// gives may be the record's size or 1 (what the system's providers pass).
struct PbeInput {
    qvt::win::SecretBytes password;  // as a BMPString
    std::span<const uint8_t> salt;
    CK_ULONG iterations = 0;
    CK_BYTE_PTR initVector = nullptr;  // where the caller wants the IV, if anywhere
};
CK_RV ReadPbeParameters(const void* parameter, CK_ULONG length, PbeInput& input);

}  // namespace qvt::softtoken
