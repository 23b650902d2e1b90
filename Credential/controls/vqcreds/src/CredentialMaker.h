// The operations of the control that make new cryptographic material: a new private
// credential for a subject (a key pair and a self-issued certificate from the token
// certificate utility), and an administrator's counter-signature over a user credential's
// public elements.
#pragma once

#include <string>

#include "CredentialFiles.h"
#include "CredentialStatus.h"
#include "Credentials.h"

namespace qvt::vqcreds {

// An image argument of CreateCredential: given when it holds a non-empty string (directly or
// through a VARIANT it refers to).
BSTR ImageOf(const VARIANT& value);

class CCredentialMaker {
public:
    CCredentialMaker(CCredentialStatus& status, CCredentialFiles& files)
        : status_(status), files_(files) {}

    // A new credential file in the temporary folder: its full name, or empty.
    std::string CreateCredential(LPCSTR lpszSubjectDN, LPCSTR lpszUniqueID,
                                 const win::SecretString& password, const VARIANT& handwritten,
                                 const VARIANT& preview, LONG bBase64Encoded);
    // Why the last CreateCredential could not write its file (the system's error), else
    // ERROR_SUCCESS.
    DWORD WriteError() const { return writeError_; }
    // Signs the user credential's certificate and preview with the administrator credential
    // and stores the signature as the user credential's element 9.
    LONG CounterSign(LPCSTR lpszUserCredName, LPCSTR lpszAdminCredName,
                     const win::SecretString& adminPassword);
    // A detached PKCS #7 signature (SHA-1, the signer's certificate only) over `data` by the
    // administrator credential's key, through the software token; the credential is brought
    // onto the token for the call when it is not there, and removed again afterwards.
    bool SignFile(const Bytes& data, LPCSTR adminFile, const win::SecretString& adminPassword,
                  Bytes* signature);

private:
    void SetStatus(UINT id) { status_.SetStatus(id); }

    CCredentialStatus& status_;
    CCredentialFiles& files_;
    DWORD writeError_ = ERROR_SUCCESS;
};

}  // namespace qvt::vqcreds
