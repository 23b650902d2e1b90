// The credential file operations of the control that make no new key: checking a password,
// telling the kind of a credential, reading an element, importing a credential and writing
// its public copy. Each sets the control's status as it goes; passwords stay in cleansing
// memory and never reach the log.
#pragma once

#include <string>

#include "CredentialStatus.h"
#include "Credentials.h"
#include "com/bstr.h"

namespace qvt::vqcreds {

class CCredentialFiles {
public:
    explicit CCredentialFiles(CCredentialStatus& status) : status_(status) {}

    // TRUE when the file's MAC verifies with the password; else status 223. The status is
    // not cleared first.
    BOOL VerifyCredential(LPCSTR lpszFilename, const win::SecretString& password);
    // A CredentialType.
    LONG GetCredentialType(LPCSTR strFilename);
    // Element `id` (0 to 11; 5: the counter-signer's certificate) as a byte string.
    LONG GetElement(LONG nElementID, LPCSTR lpszFilename, const win::SecretString& password,
                    BSTR* bstrData, LONG* size);
    // Copies a credential that the password opens to the destination; one whose MAC predates
    // a counter-signature that verifies is sealed anew under the password.
    LONG ImportCredential(LPCSTR lpszFilename, const win::SecretString& password,
                          LPCSTR lpszDestFilename);
    // A copy holding only elements 0 and 8, without password, in the credential store
    // folder; its full name, or empty.
    std::string CreatePublicCredential(LPCSTR lpszCredentialName,
                                       const win::SecretString& password);

    // Elements 0 and 8 of a credential, read without its password; either output may be
    // null. A credential without a preview leaves it empty.
    bool GetPublicElements(LPCSTR file, Bytes* certificate, Bytes* preview);

private:
    void SetStatus(UINT id) { status_.SetStatus(id); }

    CCredentialStatus& status_;
};

}  // namespace qvt::vqcreds
