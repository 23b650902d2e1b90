// crlinst installs a certificate revocation list into the CRL cache, so that CRL
// validation can work offline:
//
//   crlinst -crl <CRL file> -cer <issuer certificate file>   (either order)
//           [-cer <the issuer's issuer's certificate file>]
//   crlinst                                                   (both files asked for)
//   crlinst -d [-crl <CRL file> -cer <certificate file>]      (handed over, not installed)
//
// The CRL (crl, pem, der or b64) and the certificate of its issuer (cer, crt, pem, der or
// b64) are read by their content, as DER, PEM or base64; the CRL is installed only when its issuer
// is the certificate's subject (names compared as RFC 5280 §7.1 says) and its signature verifies
// with the certificate's key (a DSA key written without its parameters takes those of its own
// issuer, given with a second "-cer" or found in the user's CA and root stores, RFC 3279 §2.3.2),
// and never over a newer CRL of the same issuer. It lands as "latest.crl" in the cache folder named
// by the SHA-1 of the issuer's public key; a delta CRL lands there as "delta.crl", apart from the
// complete one, and a CRL of some revocation reasons only as "reasons-<MASK>.crl", beside the CRLs
// of other reasons (crlcache/CrlCacheLayout.h). Messages are shown in message boxes.
//
// Exit statuses (see the README of this folder): 0 installed or handed over; 1 a command
// line, dialog, conversion or component failure; 2 CRL file not found; 3 certificate dialog
// cancelled; 4 certificate file not found; 5 CRL file unreadable; 6 certificate file
// unreadable; 7 the check failed; 8 a cache folder could not be made; 9 the CRL could not be
// written; 10 a file size could not be determined; 11 the cache holds a newer CRL.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "win/types.h"

namespace qvt::crlinst {

enum ExitCode : int {
    kInstalled = 0,
    kFailed = 1,
    kCrlNotFound = 2,
    kCertificateDialogCancelled = 3,
    kCertificateNotFound = 4,
    kCrlUnreadable = 5,
    kCertificateUnreadable = 6,
    kCheckFailed = 7,
    kNoCacheFolder = 8,
    kNotCopied = 9,
    kNoFileSize = 10,
    kNewerCrlInstalled = 11,
};

// The program: its arguments without the program's name; the exit status.
int CrlinstMain(const std::vector<std::string>& arguments);

// The command line: 0 when the files are to be asked for, 1 when both names were given,
// -1 after showing what is wrong. Options are whole arguments; a name is the arguments
// between its option and the next one. "-cer" may come twice: the second names the
// certificate of the issuer of the first, which `issuerFile` receives when given (empty
// without one).
int ParseCrlinstArgs(const std::vector<std::string>& arguments, std::string& crlFile,
                     std::string& certFile, std::string* issuerFile = nullptr);

// Whether the CRL was issued under the certificate's name; on success `hexName` is the
// cache folder of the certificate's key (KEYHEX). Shows what failed.
HRESULT CheckCrlAgainstCert(std::span<const BYTE> crl, std::span<const BYTE> certificate,
                            std::string& hexName);

enum class PemMode { Crl = 0, Certificate = 1 };
// Writes the DER of a PEM file's object: in CRL mode the CRL of a privacy-enhanced message to
// `crlOut` (and its originator's certificate to `certOut` when one is named); in certificate
// mode the certificate to `certOut`. `certFound` tells whether the message carried a
// certificate. 1 on success, 0 after showing what failed.
int ExtractPemObject(const std::string& pemFile, const std::string& crlOut,
                     const std::string& certOut, bool& certFound, PemMode mode);

// Writes the bytes of a base64 file to `derFile`: 0, or an error code.
int Base64FileToDerFile(const std::string& base64File, const std::string& derFile);

// Shows the string-table message `id` in a message box.
void ShowMessage(UINT id);
std::string LoadText(UINT id);

}  // namespace qvt::crlinst
