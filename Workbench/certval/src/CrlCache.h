// The stored CRL files that certificate validation may open. A container names a stored CRL
// by path, and nothing signs that path, so only files of the private CRL cache are read: the
// cache (crlcache/CrlCacheLayout.h), its staging area "crlTempCache" in the private temporary
// folder (win/paths.h), and the validation provider's copies of cached CRLs, the "Zul" files
// directly in that folder. A path into the cache's earlier place, "crlCache" in the private
// temporary folder, names the file where the cache moved it. A path is resolved (links
// followed) before the check, and only a regular file is read.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "win/types.h"

namespace qvt::certval {

// The stored response's bytes as a path: up to the first zero, or all of them when the
// terminator is missing.
std::string StoredPathText(std::span<const BYTE> stored);

// The Linux path of a stored CRL file when it lies in the CRL cache; nullopt when it does
// not exist or lies elsewhere.
std::optional<std::string> ResolveCachedCrl(const std::string& storedPath);

// The bytes of a stored CRL file, read only when it lies in the CRL cache.
std::optional<std::vector<BYTE>> ReadCachedCrl(std::span<const BYTE> stored);

}  // namespace qvt::certval
