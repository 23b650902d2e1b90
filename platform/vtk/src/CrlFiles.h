// CRL files read for the process: decoded once per state of the file, with the keys their
// signatures were found to verify with.
//
// A file is known by its path and its identity (device, inode, size, modification and change
// times): a cache file replaced by rename, or any file written in place, is read again. The
// kit reads the same few files (the CRLs of a CA and of its distribution points) for every
// certificate it checks, and a CRL of tens of thousands of entries costs far more to decode
// and verify than the rest of a check.
#pragma once

#include <string>

#include "Kit.h"

namespace qvt::vtk {

// The CRL of the regular file at `path` (DER or PEM, at most 64 MiB; win::ReadRegularFile), a new
// reference to the process's decoded copy; null when the file is missing, unreadable or holds
// no CRL.
CrlPtr LoadCrlFile(const std::string& path);

// Whether the signature of `crl` verifies with `key` (X509_CRL_verify). A success is
// remembered with a CRL that LoadCrlFile gave, for as long as the process keeps it.
bool CrlVerifies(X509_CRL* crl, EVP_PKEY* key);

// Forgets every file (the tests' way to start afresh).
void ForgetCrlFiles();

}  // namespace qvt::vtk
