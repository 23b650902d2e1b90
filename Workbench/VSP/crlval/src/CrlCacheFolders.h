// The provider's side of the CRL cache (crlcache/CrlCacheLayout.h): the folders of an
// issuing CA, the copy of a CRL installed for a CA into the folder of a distribution
// point, and the promotion of the staging area after an online-always check.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "vsp/KitPreparation.h"

namespace qvt::vsp {

// The whole of a file; nullopt when it cannot be read. `identity`, when given, receives the
// device and inode of the file read.
std::optional<std::string> ReadWholeFile(const std::string& path, FileIdentity* identity = nullptr);

// The cache and its staging area (crlcache/CrlCacheLayout.h); empty when unusable.
std::string CrlCacheFolder();
std::string CrlStagingFolder();

// URLHEX of the URL as given. S_OK or the signing provider's failure.
HRESULT computeHashOfCRLDPUrl(std::string_view url, std::string* urlHex);

// The folder of CRLs installed for the certificate's issuer, T + "crlCache/" + KEYHEX, into
// `path` whenever it can be named (the issuer's DER into `issuer` likewise); 1 when that
// folder exists, else 0.
int isCRLcacheDirPresent(VTK_CTX context, VTK_CERT certificate, std::string* path,
                         Blob* issuer = nullptr);

// Copies `source`/latest.crl, when there is one, to `target`/latest.crl (the folder made
// when missing, a file there replaced unless it is the same CRL or a later one). A failure
// is only logged.
void copyCRLInValicertDir(const std::string& source, const std::string& target);

// Moves each folder of the staging area into the cache in place of the cache's folder of the
// same name. A path under the staging area in `usedCrl` is rewritten to where it now lies.
void PromoteStagingArea(std::string* usedCrl);

// The cached CRL of a CA's key folder `keyFolder` (T + "crlCache/" + KEYHEX) for the
// distribution point of `urlHex`: its own folder when there is one, else the first folder
// of the cache (by name) that belongs to the CA. Empty when there is none.
std::string FindCachedCrl(const std::string& keyFolder, const std::string& urlHex);

}  // namespace qvt::vsp
