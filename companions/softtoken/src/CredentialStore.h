// The token's credentials: made by C_CreateObject of a credential object, kept in memory
// (temporary ones) or also in the persistent store, a per-user folder of mode 0700 under
// the system root ("<system root>/softtoken"), one record a file, each written whole with
// ReplaceFile. A record holds the name, the kind, the certificate and the password
// verifier; never the password or the key, which come from the credential file when the
// password is given again.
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

class CredentialStore {
public:
    explicit CredentialStore(ObjectTable& objects) : objects_(objects) {}

    // Reads the persistent store the first time it is called.
    void LoadOnce();
    // Opens the credential file the template names with its password and presents it.
    // CKR_QVT_WRONG_PASSWORD when the password does not open the file.
    CK_RV Create(const std::vector<Attribute>& attributes, CK_OBJECT_HANDLE& handle);
    // Removes the credential, its objects and its record.
    void Destroy(const std::shared_ptr<Credential>& credential);
    // Takes the password for a credential: CKR_QVT_WRONG_PASSWORD unless it is the one.
    CK_RV SetPassword(Credential& credential, std::string_view password);
    // True when `password` is the credential's; its key is then loaded.
    bool PasswordMatches(Credential& credential, std::string_view password);

    // The folder of the persistent store.
    static std::string Folder();

private:
    void Present(const std::shared_ptr<Credential>& credential);
    void Remove(const std::shared_ptr<Credential>& credential);
    void Save(const Credential& credential);
    // Loads the private key from the credential file with a password that matched.
    void LoadKey(Credential& credential, std::string_view password);

    ObjectTable& objects_;
    bool loaded_ = false;
    std::vector<std::shared_ptr<Credential>> credentials_;
};

}  // namespace qvt::softtoken
