// What the host asks of the system's components, in the calling thread's apartment: the
// credential file control ("VQCREDS.VqcredsCtrl.1", late-bound by DISPID as its hosts drive
// it) makes a credential, and the software token's certificate utility (KQWBUtil) imports it
// for good and lists the token's own credentials. No key, certificate or credential file is
// made here. Passwords go to the components in cleansing memory and are never logged.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "win/secret.h"
#include "win/types.h"

namespace qvt::credential {

using Bytes = std::vector<uint8_t>;

// A new credential file in the user's temporary folder, made by the control's
// CreateCredential for the subject text with a unique id, the password and no signature
// image: its full name, or empty with the control's status text (or why the control could
// not be created) in *status, and in *writeError the system's error when the control could not
// write the file (a file-size limit, a full disk), else ERROR_SUCCESS.
std::string CreateCredentialFile(const std::string& subject, const win::SecretString& password,
                                 std::string* status, DWORD* writeError);

// Imports the credential file at `path` onto the software token for good, as the user's own
// credential (kind 0x80000001), and gives its certificate. On failure the code's text is in
// *error.
HRESULT ImportOntoToken(const std::string& path, const win::SecretString& password,
                        Bytes* certificate, std::string* error);

// The certificates of the token's credentials that have a private key.
HRESULT ListSigningCertificates(std::vector<Bytes>* certificates, std::string* error);

}  // namespace qvt::credential
