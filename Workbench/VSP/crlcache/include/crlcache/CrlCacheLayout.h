// The CRL cache on disk. It lies in the private per-user temporary folder:
//
//   <temp>/crlCache/<KEYHEX><URLHEX>/latest.crl   a CRL of a CA's distribution point
//   <temp>/crlCache/<KEYHEX>/latest.crl           a CRL installed for a CA by crlinst
//   <temp>/crlCache/<KEYHEX>/delta.crl            a delta CRL installed by crlinst, kept
//                                                 apart: it never stands for a complete CRL
//   <temp>/crlCache/<KEYHEX>/reasons-<MASK>.crl   a CRL installed by crlinst that covers some
//                                                 revocation reasons only, one file per set
//                                                 of reasons: several together may cover
//                                                 them all (RFC 5280 §6.3.3)
//   <temp>/crlTempCache/...                       the staging area of online-always checks
//
// KEYHEX: the 40 upper-case hexadecimal digits of the SHA-1 digest of the CA certificate's
// subjectPublicKey (the BIT STRING's contents without the unused-bits octet); URLHEX: those
// of the SHA-1 digest of the distribution point URL's DER IA5String (both written with
// `win::BytesToHexUpper`). One spelling of every name serves the validation provider and the
// installation utility. MASK: the onlySomeReasons flags of the CRL's issuing distribution
// point (ReasonFlags bits 1 to 8, keyCompromise the lowest) as four upper-case hexadecimal
// digits of (1 << bit).
#pragma once

#include <string>

#include "win/paths.h"

namespace qvt::crlcache {

inline constexpr char kCacheFolder[] = "crlCache";
inline constexpr char kStagingFolder[] = "crlTempCache";
inline constexpr char kLatestCrl[] = "latest.crl";
inline constexpr char kDeltaCrl[] = "delta.crl";
inline constexpr char kSomeReasonsPrefix[] = "reasons-";

// The cache folder without a trailing slash; empty when the temporary folder is unusable.
inline std::string CacheFolder() {
    const std::string temp = win::TempFolder();
    return temp.empty() ? std::string() : temp + kCacheFolder;
}

}  // namespace qvt::crlcache
