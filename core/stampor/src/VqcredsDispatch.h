// CVqcredsDispatch: the dispatch driver of the credential file control
// "VQCREDS.VqcredsCtrl.1", called late-bound by DISPID. Texts go as BSTRs made from the
// program's UTF-8 texts; an absent password goes as a null string. Passwords are copied
// into BSTRs that are wiped before they are freed.
#pragma once

#include <optional>
#include <string>

#include "com/dispatch_driver.h"
#include "win/secret.h"

namespace qvt::stampor {

class CVqcredsDispatch : public com::DispatchDriver {
public:
    // Nonzero when the file opens and verifies with the password.
    LONG VerifyCredential(const std::string& file, const win::SecretString* password);
    // 0 with the element's bytes in *data, else the control's result code.
    LONG GetElement(LONG elementId, const std::string& file, const win::SecretString* password,
                    std::string* data);
    // CredentialType: 0 unreadable, 1 private with a counter-signature, 7 private, 8 public.
    LONG GetCredentialType(const std::string& file);
    LONG ImportCredential(const std::string& file, const win::SecretString* password,
                          const std::string& destination);
    // The name of a new public credential file; empty on failure.
    std::string CreatePublicCredential(const std::string& file, const win::SecretString* password);
    LONG CounterSign(const std::string& credential, const std::string& counterSigner,
                     const win::SecretString* password);
    // The name of the new credential file; empty on failure. Each image goes as a byte
    // string when given and as an empty value otherwise.
    std::string CreateCredential(const std::string& subjectDn, const std::string& uniqueId,
                                 const win::SecretString* password,
                                 const std::optional<std::string>& handwritten,
                                 const std::optional<std::string>& preview, LONG base64);
};

// The subject name (its common name) of a credential's certificate element (0 the
// credential's own, 5 its counter-signer's): 0 with the name, else the failing code. A
// certificate without a subject name gives 0 and an empty name.
int ExtractCredentialName(CVqcredsDispatch& control, const std::string& file, std::string* name,
                          LONG elementId);

}  // namespace qvt::stampor
