// The CRL cache on disk. It lies in the user's system root ($QVT_ROOT), so that the CRLs a
// user installed outlast a reboot, which empties the private temporary folder; only the
// staging area of online-always checks, scratch by nature, lies in that folder:
//
//   <root>/crlCache/<KEYHEX><URLHEX>/latest.crl   a CRL of a CA's distribution point
//   <root>/crlCache/<KEYHEX>/latest.crl           a CRL installed for a CA by crlinst
//   <root>/crlCache/<KEYHEX>/delta.crl            a delta CRL installed by crlinst, kept
//                                                 apart: it never stands for a complete CRL
//   <root>/crlCache/<KEYHEX>/reasons-<MASK>.crl   a CRL installed by crlinst that covers some
//                                                 revocation reasons only, one file per set
//                                                 of reasons: several together may cover
//                                                 them all (RFC 5280 §6.3.3)
//   <root>/crlCache/x2.cer, x2a.cer               an extra trusted root and an extra CA
//                                                 certificate (DER) for validation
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

namespace qvt::crlcache {

inline constexpr char kCacheFolder[] = "crlCache";
inline constexpr char kStagingFolder[] = "crlTempCache";
inline constexpr char kLatestCrl[] = "latest.crl";
inline constexpr char kDeltaCrl[] = "delta.crl";
inline constexpr char kSomeReasonsPrefix[] = "reasons-";

inline constexpr char kExtraRootFile[] = "x2.cer";
inline constexpr char kExtraCaFile[] = "x2a.cer";

// The cache folder, "<root>/crlCache", without a trailing slash; not made here. Every reader
// and writer of the cache asks this for it. A cache left in the private temporary folder,
// where it lay before ("crlCache", and "crlcache" of the extra certificates), is moved into it
// first, entry by entry: an entry the cache holds already stays as it is, and one that could
// not be moved stays where it was, to be moved at the next call.
std::string CacheFolder();

// The staging area, "<temp>/crlTempCache"; empty when the temporary folder is unusable.
std::string StagingFolder();

// Moves the folder `from` (the staging area's folder of a CA) into the cache as `to`, in place
// of that folder's "latest.crl": within a file system one rename; across file systems (a
// temporary folder in memory) its files are first copied and flushed into a folder of their
// own in the cache, which then takes the place of `to`, so that the CRL `to` held goes only
// once its successor is whole. False when the move failed; `from` is then left where it was.
bool ReplaceFolder(const std::string& from, const std::string& to);

// Where a stored path into the cache's earlier place now lies: the same entry of
// CacheFolder() for a path below the private temporary folder's "crlCache/", any other path
// as it is.
std::string MovedCachePath(const std::string& path);

}  // namespace qvt::crlcache
