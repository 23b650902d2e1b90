// The token helper: the first module of every token provider server. CTokenCredential holds
// the provider object's open driver, asks the user for credential passwords, and finds the
// credential, certificate and key objects of the software token; beside it, the tables from
// algorithm identifiers to PKCS#11 mechanisms and the credential password prompt.
//
// The software token's objects: a credential object (class CKO_QVT_CREDENTIAL) stands for a
// credential file opened with its password; CKA_CERTIFICATE_TYPE tells its kind (own, with a
// private key, or public, a recipient's certificate). Each credential presents a certificate
// object of the same kind, and an own credential an RSA private key found by its certificate
// and password.
//
// Passwords live only in SecretString (empty means none) and never reach the log.
// Outputs handed to a provider's caller (certificate lists, blobs) come from malloc and go
// back through the provider's free method.
//
// Threading: one provider object's (apartment-threaded); the prompt is modal.
#pragma once

#include <p11-kit/pkcs11.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "softtoken/cryptoki.h"
#include "token/PKCS11Driver.h"
#include "win/secret.h"
#include "workbench/ProviderRecords.h"

namespace qvt::token {

// Results of the helper besides the token's own codes.
inline constexpr CK_RV kUserCancelled = 0xA0;             // the password prompt was cancelled
inline constexpr CK_RV kHelperNoMemory = 0x80000002;      // an output could not be allocated
inline constexpr CK_RV kCredentialNotFound = 0x80000006;  // no credential of that certificate
inline constexpr CK_RV kEmptyAttribute = 0x8000000A;      // the token gave an empty value
inline constexpr CK_RV kNoSubjectName = 0x8000000F;       // a certificate cannot be described
inline constexpr CK_RV kCredentialNameNotFound = 1;       // no credential of that name

// At most this many objects come from one certificate search; credential and key searches
// take the first object.
inline constexpr CK_ULONG kMaxCertificateObjects = 128;

class CTokenCredential {
public:
    CTokenCredential();
    // Destroys the driver (the module is finalised at its last use in the process).
    ~CTokenCredential();
    CTokenCredential(const CTokenCredential&) = delete;
    CTokenCredential& operator=(const CTokenCredential&) = delete;

    // Keeps the first driver it is given until it is destroyed; a driver offered while one is
    // held is destroyed at once.
    void SetDriver(std::unique_ptr<CPKCS11Driver> driver);
    CPKCS11Driver* GetDriver() const { return driver_.get(); }
    // The name the password prompt is for (copied; null for none).
    void SetPromptName(const char* name);
    const std::string& PromptName() const { return promptName_; }
    // Non-zero forbids password prompts where a caller honours it.
    void SetSilentFlag(int silent) { silent_ = silent; }
    int SilentFlag() const { return silent_; }

    // Runs a search: `count` gives the handles' capacity and receives how many were found.
    // The C_FindObjects result; a failing C_FindObjectsInit is answered at once.
    static CK_RV FindObjects(CPKCS11Driver& driver, CK_SESSION_HANDLE session,
                             CK_ATTRIBUTE* attributes, CK_ULONG attributeCount,
                             CK_OBJECT_HANDLE* handles, CK_ULONG& count);

    // Asks the user for the password of the prompt name. CKR_OK with the text typed (empty
    // for none), or kUserCancelled.
    CK_RV GetUserPassword(win::SecretString& password) const;

    // The certificates of `kind` on `slot` with their names, texts and validity, in the
    // token's order (a session of its own). CKR_OK, a token code, kNoSubjectName when a
    // certificate cannot be described, or kHelperNoMemory.
    static CK_RV GetCertificates(CK_SLOT_ID slot, CK_CERTIFICATE_TYPE kind, CPKCS11Driver& driver,
                                 ENCKEYINFO_ARR* certificates);
    // The same search, only the DER certificates.
    static CK_RV GetCertsOfSpecifiedType(CK_CERTIFICATE_TYPE kind, CK_SLOT_ID slot,
                                         CPKCS11Driver& driver, st_VQ_DATA_BLOB_LIST* list);

    // The credential of `kind` holding the certificate: CKR_OK or kCredentialNotFound.
    static CK_RV FindCredentialObjFromCertBlob(std::span<const BYTE> certificate,
                                               CK_CERTIFICATE_TYPE kind, CPKCS11Driver& driver,
                                               CK_SESSION_HANDLE session,
                                               CK_OBJECT_HANDLE& credential);
    // The credential of `kind` with the file name (compared as text): CKR_OK or
    // kCredentialNameNotFound.
    static CK_RV FindCredentialObjFromName(std::string_view name, CK_CERTIFICATE_TYPE kind,
                                           CPKCS11Driver& driver, CK_SESSION_HANDLE session,
                                           CK_OBJECT_HANDLE& credential);

    // Gives the token the credential's password (the token checks it). The token's code.
    static CK_RV SetCredentialPassword(CK_OBJECT_HANDLE credential,
                                       const win::SecretString& password, CPKCS11Driver& driver,
                                       CK_SESSION_HANDLE session);
    // The password the token remembers (empty when it remembers an empty one). The token's
    // code; a failure means it remembers none.
    static CK_RV GetCredentialPassword(CK_OBJECT_HANDLE credential, CPKCS11Driver& driver,
                                       CK_SESSION_HANDLE session, win::SecretString& password);
    // The credential file's name. The token's code, or kEmptyAttribute.
    static CK_RV GetCredentialName(CK_OBJECT_HANDLE credential, CPKCS11Driver& driver,
                                   CK_SESSION_HANDLE session, std::string& name);
    // The credential's 32-bit type (1 or 7: it holds a private key). The token's code, or
    // kEmptyAttribute when the value is not 4 bytes.
    static CK_RV GetCredentialType(CK_OBJECT_HANDLE credential, CPKCS11Driver& driver,
                                   CK_SESSION_HANDLE session, DWORD& type);
    // The credential's DER certificate as new bytes in `certificate`. The token's code,
    // kEmptyAttribute, or kHelperNoMemory.
    static CK_RV GetCredentialCertificate(CK_OBJECT_HANDLE credential, CPKCS11Driver& driver,
                                          CK_SESSION_HANDLE session, ZUL_DATA_BLOB* certificate);

    // The private key of an own credential's certificate: the password the token remembers,
    // or (unless silent) the one the user types. `unwrapMechanism`, when given, receives
    // CKM_RSA_PKCS. CKR_OK with the key (CK_INVALID_HANDLE when the search found none), the
    // ASN.1 library's code for a certificate that does not decode, kCredentialNotFound, the
    // search's failure (CKR_QVT_WRONG_PASSWORD for a wrong password), or kUserCancelled.
    CK_RV FindPrivateKeyFromCert(CPKCS11Driver& driver, CK_SESSION_HANDLE session,
                                 std::span<const BYTE> certificate, CK_OBJECT_HANDLE& key,
                                 CK_MECHANISM_TYPE* unwrapMechanism);

    // The token's certificate with the issuer (DER Name) and serial number, given as the DER
    // INTEGER that PKCS#11 keeps in CKA_SERIAL_NUMBER (as the ASN.1 library encodes a serial
    // number). CKR_OK with the certificate's DER, or empty when there is none; the token's
    // code.
    static CK_RV FindCertByIssuerAndSerial(CPKCS11Driver& driver, CK_SESSION_HANDLE session,
                                           std::span<const BYTE> issuer,
                                           std::span<const BYTE> serialNumber,
                                           std::vector<BYTE>& certificate);

    // The token's certificate whose subjectKeyIdentifier extension holds `keyId` (RFC 5652
    // §5.3, §6.2.1: signers and recipients may be named so): CKR_OK with its DER, or empty
    // when there is none; the token's code.
    static CK_RV FindCertBySubjectKeyId(CPKCS11Driver& driver, CK_SESSION_HANDLE session,
                                        std::span<const BYTE> keyId,
                                        std::vector<BYTE>& certificate);

    // The private key of the token certificate with the issuer (DER Name) and serial number
    // (DER INTEGER), in a new session on `slot` that the caller closes. Uses the helper's
    // driver, or looks the software token up on `slot` (a failed lookup, also one that answers
    // CKR_CRYPTOKI_ALREADY_INITIALIZED, is returned and no driver is kept). The password is
    // the one the token remembers or, unless silent, the one the user types. CKR_OK with
    // session, key, driver and `unwrapMechanism` (CKM_RSA_PKCS); otherwise the session is
    // closed and the result is the lookup's, the token's, kCredentialNotFound (no such
    // certificate or no key for it), FindPrivateKeyFromCert's, or kUserCancelled.
    CK_RV GetPvtKeyObjectFromIssuerAndSerialNo(std::span<const BYTE> issuer,
                                               std::span<const BYTE> serialNumber,
                                               CK_OBJECT_HANDLE& key,
                                               CK_MECHANISM_TYPE& unwrapMechanism, CK_SLOT_ID slot,
                                               CK_SESSION_HANDLE& session, CPKCS11Driver*& driver);
    // The same for the token certificate with that subject key identifier.
    CK_RV GetPvtKeyObjectFromSubjectKeyId(std::span<const BYTE> keyId, CK_OBJECT_HANDLE& key,
                                          CK_MECHANISM_TYPE& unwrapMechanism, CK_SLOT_ID slot,
                                          CK_SESSION_HANDLE& session, CPKCS11Driver*& driver);

private:
    // Finds a certificate on the token in a session (FindCertByIssuerAndSerial's protocol).
    using CertificateFinder =
        std::function<CK_RV(CPKCS11Driver&, CK_SESSION_HANDLE, std::vector<BYTE>&)>;
    // The private key of the certificate `find` finds, as GetPvtKeyObjectFromIssuerAndSerialNo.
    CK_RV PrivateKeyOfCertificate(const CertificateFinder& find, CK_OBJECT_HANDLE& key,
                                  CK_MECHANISM_TYPE& unwrapMechanism, CK_SLOT_ID slot,
                                  CK_SESSION_HANDLE& session, CPKCS11Driver*& driver);

    std::unique_ptr<CPKCS11Driver> driver_;
    std::string promptName_;
    int silent_ = 0;
};

// The signature mechanism or cipher of an algorithm identifier (dotted text, compared
// exactly). CKR_OK, or CKR_MECHANISM_INVALID (0x70).
CK_RV GetMechanismTypeFromOID(const char* oid, CK_MECHANISM_TYPE& mechanism);
// The secret-key type of a content cipher's identifier: RC2, RC4, RC5, DES, triple DES, and
// AES for the AES arc 2.16.840.1.101.3.4.1 and every identifier under it. CKR_OK, or
// CKR_MECHANISM_INVALID (0x70).
CK_RV GetKeyTypeFromOID(const char* oid, CK_KEY_TYPE& keyType);
// The digest mechanism of a hash algorithm: MD2, MD5, SHA-1. CKR_OK or CKR_MECHANISM_INVALID.
CK_RV GetDigestMechanism(const char* oid, CK_MECHANISM_TYPE& mechanism);

// Shows the modal "Credential password" dialog (resource 201 of the calling module's
// resources). 0 with the text typed (empty for none) on OK; 1 when cancelled.
int PromptCredentialPassword(const char* promptName, win::SecretString& password);

}  // namespace qvt::token
