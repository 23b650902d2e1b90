// The CRL cache on disk. It lies in the private per-user temporary folder:
//
//   <temp>/crlCache/<KEYHEX><URLHEX>/latest.crl   a CRL of a CA's distribution point
//   <temp>/crlCache/<KEYHEX>/latest.crl           a CRL installed for a CA by crlinst
//   <temp>/crlTempCache/...                       the staging area of online-always checks
//
// KEYHEX: the 40 upper-case hexadecimal digits of the SHA-1 digest of the CA certificate's
// subjectPublicKey (the BIT STRING's contents without the unused-bits octet); URLHEX: those
// of the SHA-1 digest of the distribution point URL's DER IA5String. One spelling of every
// name serves the validation provider and the installation utility.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "win/paths.h"

namespace qvt::crlcache {

inline constexpr char kCacheFolder[] = "crlCache";
inline constexpr char kStagingFolder[] = "crlTempCache";
inline constexpr char kLatestCrl[] = "latest.crl";

// The cache folder without a trailing slash; empty when the temporary folder is unusable.
inline std::string CacheFolder() {
    const std::string temp = win::TempFolder();
    return temp.empty() ? std::string() : temp + kCacheFolder;
}

// Bytes as upper-case hexadecimal digits, high nibble first.
inline std::string BytesToHexUpper(std::span<const uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (const uint8_t byte : bytes) {
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 0x0F];
    }
    return hex;
}

}  // namespace qvt::crlcache
