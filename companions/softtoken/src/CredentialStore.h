// The token's credentials: made by C_CreateObject of a credential object, kept in memory
// (temporary ones) or also in the persistent store, a per-user folder of mode 0700 under
// the system root ("<system root>/softtoken"), one record a file. A record holds the name,
// the kind, the certificate and the password verifier; never the password or the key, which
// come from the credential file when the password is given again.
//
// One credential per certificate and kind. A record is named by both, so a kept credential
// imported again replaces its record by ReplaceFile (a temporary file beside it, flushed and
// renamed over it): a kill or a failed write at any step leaves the old record or the new
// one whole, and a failed write leaves the old credential as it was. A temporary import of a
// credential that is kept leaves the kept one in place.
//
// Each credential presents its objects with one CKA_ID (the certificate's subject key
// identifier, or the SHA-1 of its public key, as RFC 5280 §4.2.1.2 (1) makes one) and its
// name as CKA_LABEL, so that PKCS #11 applications pair a key with its certificate.
//
// Callers hold the token's lock.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Credential.h"
#include "ObjectTable.h"

namespace qvt::softtoken {

struct CertificateFields;

class CredentialStore {
public:
    explicit CredentialStore(ObjectTable& objects) : objects_(objects) {}

    // Reads the persistent store the first time it is called.
    void LoadOnce();
    // Opens the credential file the template names with its password and presents it.
    // CKR_QVT_WRONG_PASSWORD when the password does not open the file, CKR_DEVICE_ERROR when
    // the record of a kept credential cannot be written (nothing changed then).
    CK_RV Create(const std::vector<Attribute>& attributes, CK_OBJECT_HANDLE& handle);
    // Removes the credential, its objects and its record.
    void Destroy(std::shared_ptr<Credential> credential);
    // Takes the password for a credential: CKR_QVT_WRONG_PASSWORD unless it is the one.
    CK_RV SetPassword(Credential& credential, std::string_view password);
    // True when `password` is the credential's; its key is then loaded.
    bool PasswordMatches(Credential& credential, std::string_view password);
    // Loads the key of every credential whose password `password` is (C_Login). False when
    // it is the password of no credential that holds a key.
    bool Login(std::string_view password);

    // The folder of the persistent store.
    static std::string Folder();
    // The name a credential file is kept under: a relative name as the absolute path of the
    // file it names from the current folder, any other as given; "" for a name the path map
    // refuses.
    static std::string KeptName(std::string_view name);

private:
    // Adds the credential's objects to the object table.
    void Present(const std::shared_ptr<Credential>& credential, const CertificateFields& fields);
    // Removes the credential's objects and drops it from memory; its record stays.
    void Forget(std::shared_ptr<Credential> credential);
    // Writes the credential's record; ERROR_SUCCESS or the Win32 error of the failed step.
    DWORD Save(const Credential& credential);
    // Loads the private key from the credential file with a password that matched.
    void LoadKey(Credential& credential, std::string_view password);

    ObjectTable& objects_;
    bool loaded_ = false;
    std::vector<std::shared_ptr<Credential>> credentials_;
};

}  // namespace qvt::softtoken
