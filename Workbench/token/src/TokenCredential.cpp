/*
 * Reads certificates, credentials and private keys from a PKCS #11 token and reports each outcome
 * as a CK_RV. Lookups build an attribute template, run it through FindObjects and read the values
 * of the matching objects with ReadAttribute. The longest path starts from an issuer and serial
 * number or a subject key identifier: a certificate is found first, its exact DER bytes then lead
 * to the credential, and the password of that credential becomes part of the search for the
 * private key. The object keeps one driver and the name shown in password prompts; on that path
 * the opened session passes to the caller on success.
 */
#include "token/TokenCredential.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "asnkit/asnkit.h"
#include "log/QvtLog.h"
#include "token/PKCS11DriverList.h"
#include "token/ScopedSession.h"
#include "token/SignedDataCodec.h"
#include "workbench/ProviderMemory.h"

namespace qvt::token {
namespace {

constexpr char kLogTag[] = QVT_LOG_TAG;

// One attribute's value: its length first, then the value into a zeroed buffer of that
// length. Buffer is std::vector<BYTE> or, for passwords, win::SecretBytes.
template <class Buffer>
CK_RV ReadAttribute(CPKCS11Driver& driver, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                    CK_ATTRIBUTE_TYPE type, Buffer& value) {
    // A null value pointer makes C_GetAttributeValue report only the length, which sizes the
    // buffer for the second call.
    CK_ATTRIBUTE attribute{type, nullptr, 0};
    CK_RV rv = driver.C_GetAttributeValue(session, object, &attribute, 1);
    if (rv != CKR_OK) {
        return rv;
    }
    value = Buffer(attribute.ulValueLen);
    attribute.pValue = value.data();
    rv = driver.C_GetAttributeValue(session, object, &attribute, 1);
    if (rv == CKR_OK) {
        // The second call reports the length again, and the buffer follows it in case the token
        // wrote fewer bytes than it first announced.
        value.resize(attribute.ulValueLen);
    }
    return rv;
}

// A text attribute's text: up to its terminating zero when it was kept with one (the token
// compares texts with or without it).
std::string_view TextBefore(std::span<const BYTE> value) {
    // The result is a view into the caller's buffer, valid only as long as that buffer. The bytes
    // "abc" and a zero give "abc"; without a zero, find returns npos and substr keeps the whole
    // text.
    const std::string_view text(reinterpret_cast<const char*>(value.data()), value.size());
    return text.substr(0, text.find('\0'));
}

// A malloc copy of a text the ASN.1 library handed out, which goes back to the library.
LPSTR TakeAsnText(char* text) {
    // Null stays null, so a caller that knows the library gave a text can tell a failed copy from
    // a text that was not there.
    LPSTR copy = text != nullptr ? workbench::CopyText(text) : nullptr;
    AU_Free(text);
    return copy;
}

// The DER certificates of `kind` on `slot`, in the token's order.
CK_RV ReadCertificates(CK_SLOT_ID slot, CK_CERTIFICATE_TYPE kind, CPKCS11Driver& driver,
                       std::vector<std::vector<BYTE>>& certificates) {
    ScopedSession session(driver, slot);
    if (session.Opened() != CKR_OK) {
        return session.Opened();
    }
    CK_OBJECT_CLASS certificateClass = CKO_CERTIFICATE;
    CK_ATTRIBUTE search[] = {{CKA_CLASS, &certificateClass, sizeof certificateClass},
                             {CKA_CERTIFICATE_TYPE, &kind, sizeof kind}};
    // FindObjects is called once with this capacity, so at most kMaxCertificateObjects
    // certificates are seen and further ones are left out without an error.
    CK_OBJECT_HANDLE found[kMaxCertificateObjects];
    CK_ULONG count = kMaxCertificateObjects;
    CK_RV rv = CTokenCredential::FindObjects(driver, session.Get(), search, 2, found, count);
    if (rv != CKR_OK) {
        return rv;
    }
    // One empty buffer for each handle, so certificates[i] belongs to found[i]. When a read fails,
    // the buffers filled so far stay in the vector, and callers must look at the result before
    // using it.
    certificates.assign(count, {});
    for (CK_ULONG i = 0; i < count; ++i) {
        rv = ReadAttribute(driver, session.Get(), found[i], CKA_VALUE, certificates[i]);
        if (rv != CKR_OK) {
            return rv;
        }
    }
    return CKR_OK;
}

// Fills an entry of a certificate list: names and texts of the ASN.1 library, as copies.
CK_RV DescribeCertificate(std::vector<BYTE>& der, ENCKEYINFO& entry) {
    AU_BLOB blob{static_cast<uint32_t>(der.size()), der.data()};
    // Both start as null because the second call below is skipped when the first one fails, and
    // the clean-up passes both pointers on regardless.
    char* subject = nullptr;
    char* text = nullptr;
    if (AU_GetCertSubjName(&blob, &subject) != 0 || AU_CertDisplayString(&blob, &text) != 0) {
        AU_Free(subject);
        AU_Free(text);
        return kNoSubjectName;
    }
    entry.szname = TakeAsnText(subject);
    entry.szcertstring = TakeAsnText(text);
    int32_t state = AU_CERT_VALID;
    // A failed expiry check is no error: lKeyExpired then keeps the zero it got from calloc, and
    // the certificate is still listed.
    if (AU_IsCertExpired(&blob, &state) == 0) {
        entry.lKeyExpired = state;
    }
    // A missing text is accepted, but a text that was there and has no copy means that memory ran
    // out.
    if ((subject != nullptr && entry.szname == nullptr) ||
        (text != nullptr && entry.szcertstring == nullptr) ||
        !workbench::CopyBlob(der, entry.certblob)) {
        return kHelperNoMemory;
    }
    return CKR_OK;
}

}  // namespace

CTokenCredential::CTokenCredential() = default;

CTokenCredential::~CTokenCredential() = default;

// The first driver stays for the life of this object, and a later one is destroyed on return.
// PrivateKeyOfCertificate hands out a plain pointer to the kept driver, which replacing it would
// leave dangling.
void CTokenCredential::SetDriver(std::unique_ptr<CPKCS11Driver> driver) {
    if (driver_ == nullptr) {
        driver_ = std::move(driver);
    }
}

void CTokenCredential::SetPromptName(const char* name) {
    promptName_ = name != nullptr ? name : "";
}

// On entry count is the capacity of handles, on return the number of handles written. Finding
// nothing is CKR_OK with a count of 0, so callers have to check both.
CK_RV CTokenCredential::FindObjects(CPKCS11Driver& driver, CK_SESSION_HANDLE session,
                                    CK_ATTRIBUTE* attributes, CK_ULONG attributeCount,
                                    CK_OBJECT_HANDLE* handles, CK_ULONG& count) {
    // The capacity is saved before count is cleared, so that count is already 0 when the search
    // cannot be started.
    const CK_ULONG capacity = count;
    count = 0;
    const CK_RV init = driver.C_FindObjectsInit(session, attributes, attributeCount);
    if (init != CKR_OK) {
        return init;
    }
    const CK_RV rv = driver.C_FindObjects(session, handles, capacity, &count);
    // Called even when C_FindObjects failed, because a session can have only one active search and
    // the next C_FindObjectsInit would otherwise be refused. Its own result is not reported.
    driver.C_FindObjectsFinal(session);
    return rv;
}

// Any result of the prompt other than 0 is reported as kUserCancelled, so a caller cannot tell a
// prompt that failed from one that was dismissed.
CK_RV CTokenCredential::GetUserPassword(win::SecretString& password) const {
    password.clear();
    return PromptCredentialPassword(promptName_.c_str(), password) == 0 ? CKR_OK : kUserCancelled;
}

// A token without matching certificates gives CKR_OK and an empty list. The caller's list is
// filled only after every entry is complete, so on failure it stays empty and there is nothing to
// release.
CK_RV CTokenCredential::GetCertificates(CK_SLOT_ID slot, CK_CERTIFICATE_TYPE kind,
                                        CPKCS11Driver& driver, ENCKEYINFO_ARR* certificates) {
    if (certificates == nullptr) {
        return CKR_ARGUMENTS_BAD;
    }
    *certificates = ENCKEYINFO_ARR{};
    std::vector<std::vector<BYTE>> ders;
    CK_RV rv = ReadCertificates(slot, kind, driver, ders);
    if (rv != CKR_OK || ders.empty()) {
        return rv;
    }
    // The zeroed memory gives each entry null pointers until it is filled, which the release of a
    // half-filled entry depends on. The count starts at 0 and grows with the loop: if the third of
    // five certificates fails, three entries are released.
    ENCKEYINFO_ARR list{0, static_cast<ENCKEYINFO*>(std::calloc(ders.size(), sizeof(ENCKEYINFO)))};
    if (list.pkeyinfo == nullptr) {
        return kHelperNoMemory;
    }
    for (std::vector<BYTE>& der : ders) {
        // Counted first, so that a half-filled entry is released with the others.
        ENCKEYINFO& entry = list.pkeyinfo[list.nkeys++];
        rv = DescribeCertificate(der, entry);
        if (rv != CKR_OK) {
            workbench::ReleaseEncKeyInfoArr(list, workbench::CertificateBytes::Release);
            return rv;
        }
    }
    *certificates = list;
    return CKR_OK;
}

// Works like GetCertificates, but returns only the DER bytes. No certificates is again CKR_OK with
// an empty list.
CK_RV CTokenCredential::GetCertsOfSpecifiedType(CK_CERTIFICATE_TYPE kind, CK_SLOT_ID slot,
                                                CPKCS11Driver& driver, st_VQ_DATA_BLOB_LIST* list) {
    if (list == nullptr) {
        return CKR_ARGUMENTS_BAD;
    }
    *list = st_VQ_DATA_BLOB_LIST{};
    std::vector<std::vector<BYTE>> ders;
    const CK_RV rv = ReadCertificates(slot, kind, driver, ders);
    if (rv != CKR_OK || ders.empty()) {
        return rv;
    }
    st_VQ_DATA_BLOB_LIST blobs{
        0, static_cast<ZUL_DATA_BLOB*>(std::calloc(ders.size(), sizeof(ZUL_DATA_BLOB)))};
    if (blobs.pListOfBlob == nullptr) {
        return kHelperNoMemory;
    }
    for (const std::vector<BYTE>& der : ders) {
        // The count grows only after a successful copy, unlike in GetCertificates. If the third of
        // four copies fails, the list is released with a count of 2.
        if (!workbench::CopyBlob(der, blobs.pListOfBlob[blobs.dwSizeOfList])) {
            workbench::ReleaseBlobList(blobs);
            return kHelperNoMemory;
        }
        ++blobs.dwSizeOfList;
    }
    *list = blobs;
    return CKR_OK;
}

// The whole DER encoding is the search key, so the credential must hold exactly these bytes. On
// failure credential is not reset here, so callers should start it at CK_INVALID_HANDLE.
CK_RV CTokenCredential::FindCredentialObjFromCertBlob(std::span<const BYTE> certificate,
                                                      CK_CERTIFICATE_TYPE kind,
                                                      CPKCS11Driver& driver,
                                                      CK_SESSION_HANDLE session,
                                                      CK_OBJECT_HANDLE& credential) {
    CK_OBJECT_CLASS credentialClass = CKO_QVT_CREDENTIAL;
    // CK_ATTRIBUTE takes a pointer to writable bytes, so the read-only span is copied.
    std::vector<BYTE> bytes(certificate.begin(), certificate.end());
    CK_ATTRIBUTE search[] = {{CKA_CLASS, &credentialClass, sizeof credentialClass},
                             {CKA_CERTIFICATE_TYPE, &kind, sizeof kind},
                             {CKA_QVT_CERTIFICATE, bytes.data(), bytes.size()}};
    // Room for one handle: when several credentials match, the first one the token returns is
    // used.
    CK_ULONG count = 1;
    // A failed search and a search without a match give the same code; the token's own error is
    // not passed on.
    if (FindObjects(driver, session, search, 3, &credential, count) != CKR_OK || count == 0) {
        return kCredentialNotFound;
    }
    return CKR_OK;
}

// Same search as by certificate, with the name as the key and its own code for a miss. The name is
// sent without a terminating zero.
CK_RV CTokenCredential::FindCredentialObjFromName(std::string_view name, CK_CERTIFICATE_TYPE kind,
                                                  CPKCS11Driver& driver, CK_SESSION_HANDLE session,
                                                  CK_OBJECT_HANDLE& credential) {
    CK_OBJECT_CLASS credentialClass = CKO_QVT_CREDENTIAL;
    std::string text(name);
    CK_ATTRIBUTE search[] = {{CKA_CLASS, &credentialClass, sizeof credentialClass},
                             {CKA_CERTIFICATE_TYPE, &kind, sizeof kind},
                             {CKA_QVT_NAME, text.data(), text.size()}};
    CK_ULONG count = 1;
    if (FindObjects(driver, session, search, 3, &credential, count) != CKR_OK || count == 0) {
        return kCredentialNameNotFound;
    }
    return CKR_OK;
}

// PKCS #11 lets a token object be changed only in a read/write session, so the session passed in
// has to be one.
CK_RV CTokenCredential::SetCredentialPassword(CK_OBJECT_HANDLE credential,
                                              const win::SecretString& password,
                                              CPKCS11Driver& driver, CK_SESSION_HANDLE session) {
    // The token reads the value and keeps its own copy; it does not write through it.
    CK_ATTRIBUTE attribute{CKA_QVT_PASSWORD, const_cast<char*>(password.c_str()), password.size()};
    return driver.C_SetAttributeValue(session, credential, &attribute, 1);
}

// Password is empty after any failure. A stored password that is itself empty still gives CKR_OK,
// so only the result tells the two apart.
CK_RV CTokenCredential::GetCredentialPassword(CK_OBJECT_HANDLE credential, CPKCS11Driver& driver,
                                              CK_SESSION_HANDLE session,
                                              win::SecretString& password) {
    password.clear();
    // The raw bytes go through SecretBytes rather than a plain vector, as they hold the password
    // too.
    win::SecretBytes value;
    const CK_RV rv = ReadAttribute(driver, session, credential, CKA_QVT_PASSWORD, value);
    if (rv == CKR_OK) {
        password.assign(TextBefore(value.view()));
    }
    return rv;
}

CK_RV CTokenCredential::GetCredentialName(CK_OBJECT_HANDLE credential, CPKCS11Driver& driver,
                                          CK_SESSION_HANDLE session, std::string& name) {
    name.clear();
    std::vector<BYTE> value;
    const CK_RV rv = ReadAttribute(driver, session, credential, CKA_QVT_NAME, value);
    if (rv != CKR_OK) {
        return rv;
    }
    name.assign(TextBefore(value));
    // A credential without a usable name counts as a failure, also when its value is just a
    // terminating zero.
    return name.empty() ? kEmptyAttribute : CKR_OK;
}

CK_RV CTokenCredential::GetCredentialType(CK_OBJECT_HANDLE credential, CPKCS11Driver& driver,
                                          CK_SESSION_HANDLE session, DWORD& type) {
    type = 0;
    std::vector<BYTE> value;
    const CK_RV rv = ReadAttribute(driver, session, credential, CKA_QVT_TYPE, value);
    // The value must be exactly as long as a DWORD, since memcpy below takes its bytes in the
    // machine's own order. A read error is reported as kEmptyAttribute as well, and type stays 0.
    if (rv != CKR_OK || value.size() != sizeof type) {
        return kEmptyAttribute;
    }
    std::memcpy(&type, value.data(), sizeof type);
    return CKR_OK;
}

// The blob receives its own copy of the bytes, which belongs to the caller. It is emptied first,
// so after a failed read it holds no old pointer.
CK_RV CTokenCredential::GetCredentialCertificate(CK_OBJECT_HANDLE credential, CPKCS11Driver& driver,
                                                 CK_SESSION_HANDLE session,
                                                 ZUL_DATA_BLOB* certificate) {
    if (certificate == nullptr) {
        return CKR_ARGUMENTS_BAD;
    }
    *certificate = ZUL_DATA_BLOB{};
    std::vector<BYTE> value;
    const CK_RV rv = ReadAttribute(driver, session, credential, CKA_QVT_CERTIFICATE, value);
    if (rv != CKR_OK) {
        return rv;
    }
    if (value.empty()) {
        return kEmptyAttribute;
    }
    return workbench::CopyBlob(value, *certificate) ? CKR_OK : kHelperNoMemory;
}

// Returns CKR_OK with key at CK_INVALID_HANDLE when the search ran but matched no key, so callers
// must check the handle as well as the result.
CK_RV CTokenCredential::FindPrivateKeyFromCert(CPKCS11Driver& driver, CK_SESSION_HANDLE session,
                                               std::span<const BYTE> certificate,
                                               CK_OBJECT_HANDLE& key,
                                               CK_MECHANISM_TYPE* unwrapMechanism) {
    key = CK_INVALID_HANDLE;
    void* decoded = nullptr;
    // Decoding only checks that the bytes are an X.509 certificate. The decoded object is released
    // at once, and the searches below use the original bytes.
    const int decodedResult =
        AU_DecodeObject(AUT_X509_Cert, static_cast<uint32_t>(certificate.size()),
                        certificate.data(), nullptr, &decoded);
    AU_ReleaseObject(AUT_X509_Cert, decoded);
    if (decodedResult != 0) {
        // The ASN.1 library's own code is passed through as a CK_RV, so results of this method are
        // not limited to token codes.
        return static_cast<CK_RV>(decodedResult);
    }
    // Set before any search, so the caller's mechanism changes even when no credential or key is
    // found later.
    if (unwrapMechanism != nullptr) {
        *unwrapMechanism = CKM_RSA_PKCS;
    }
    CK_OBJECT_HANDLE credential = CK_INVALID_HANDLE;
    if (FindCredentialObjFromCertBlob(certificate, CKC_QVT_OWN_CREDENTIAL, driver, session,
                                      credential) != CKR_OK) {
        return kCredentialNotFound;
    }
    win::SecretString password;
    // The prompt appears only if the stored password cannot be read and silent_ is 0. With silent_
    // set, the search goes on with the empty password that GetCredentialPassword left.
    if (GetCredentialPassword(credential, driver, session, password) != CKR_OK && silent_ == 0) {
        SetPromptName(kSoftTokenProviderName);
        if (GetUserPassword(password) != CKR_OK) {
            QVT_LOG_TRACE(kLogTag, "The credential password prompt was cancelled.");
            return kUserCancelled;
        }
    }
    CK_OBJECT_CLASS keyClass = CKO_PRIVATE_KEY;
    CK_KEY_TYPE keyType = CKK_RSA;
    std::vector<BYTE> bytes(certificate.begin(), certificate.end());
    // The password is part of the search template, next to the certificate that ties the key to
    // its credential. The token gets it as an attribute to match, with no separate login here.
    CK_ATTRIBUTE search[] = {
        {CKA_CLASS, &keyClass, sizeof keyClass},
        {CKA_KEY_TYPE, &keyType, sizeof keyType},
        {CKA_QVT_CERTIFICATE, bytes.data(), bytes.size()},
        {CKA_QVT_PASSWORD, const_cast<char*>(password.c_str()), password.size()}};
    CK_ULONG count = 1;
    const CK_RV rv = FindObjects(driver, session, search, 4, &key, count);
    if (count == 0) {
        key = CK_INVALID_HANDLE;
    }
    return rv;
}

// No match is CKR_OK with an empty certificate; PrivateKeyOfCertificate turns that into
// kCredentialNotFound. CKA_TOKEN limits the search to stored objects and leaves out those that
// live only in a session.
CK_RV CTokenCredential::FindCertByIssuerAndSerial(CPKCS11Driver& driver, CK_SESSION_HANDLE session,
                                                  std::span<const BYTE> issuer,
                                                  std::span<const BYTE> serialNumber,
                                                  std::vector<BYTE>& certificate) {
    certificate.clear();
    CK_OBJECT_CLASS certificateClass = CKO_CERTIFICATE;
    CK_BBOOL onToken = CK_TRUE;
    std::vector<BYTE> issuerBytes(issuer.begin(), issuer.end());
    std::vector<BYTE> serialBytes(serialNumber.begin(), serialNumber.end());
    CK_ATTRIBUTE search[] = {{CKA_CLASS, &certificateClass, sizeof certificateClass},
                             {CKA_TOKEN, &onToken, sizeof onToken},
                             {CKA_ISSUER, issuerBytes.data(), issuerBytes.size()},
                             {CKA_SERIAL_NUMBER, serialBytes.data(), serialBytes.size()}};
    CK_OBJECT_HANDLE found = CK_INVALID_HANDLE;
    CK_ULONG count = 1;
    CK_RV rv = FindObjects(driver, session, search, 4, &found, count);
    if (rv != CKR_OK || count == 0) {
        return rv;
    }
    rv = ReadAttribute(driver, session, found, CKA_VALUE, certificate);
    if (rv != CKR_OK) {
        // ReadAttribute may have sized the buffer before it failed, and callers take a certificate
        // that is not empty as found.
        certificate.clear();
    }
    return rv;
}

// The template does not contain the key identifier; every certificate found is read and its
// identifier decoded until one matches. As in the search by issuer and serial number, no match is
// CKR_OK with an empty certificate.
CK_RV CTokenCredential::FindCertBySubjectKeyId(CPKCS11Driver& driver, CK_SESSION_HANDLE session,
                                               std::span<const BYTE> keyId,
                                               std::vector<BYTE>& certificate) {
    certificate.clear();
    CK_OBJECT_CLASS certificateClass = CKO_CERTIFICATE;
    CK_BBOOL onToken = CK_TRUE;
    CK_ATTRIBUTE search[] = {{CKA_CLASS, &certificateClass, sizeof certificateClass},
                             {CKA_TOKEN, &onToken, sizeof onToken}};
    CK_OBJECT_HANDLE found[kMaxCertificateObjects];
    CK_ULONG count = kMaxCertificateObjects;
    CK_RV rv = FindObjects(driver, session, search, 2, found, count);
    if (rv != CKR_OK) {
        return rv;
    }
    for (CK_ULONG i = 0; i < count; ++i) {
        std::vector<BYTE> candidate;
        rv = ReadAttribute(driver, session, found[i], CKA_VALUE, candidate);
        // A certificate that cannot be read ends the whole search with an error, while one whose
        // identifier cannot be decoded is merely passed over.
        if (rv != CKR_OK) {
            return rv;
        }
        std::vector<BYTE> candidateKeyId;
        // With both ends given, std::equal compares the lengths too, so a 20-byte identifier does
        // not match one that has only its first 19 bytes.
        if (DecodeSubjectKeyIdentifier(candidate, &candidateKeyId) == AU_SUCCESS &&
            std::equal(candidateKeyId.begin(), candidateKeyId.end(), keyId.begin(), keyId.end())) {
            certificate = std::move(candidate);
            return CKR_OK;
        }
    }
    return CKR_OK;
}

CK_RV CTokenCredential::GetPvtKeyObjectFromIssuerAndSerialNo(
    std::span<const BYTE> issuer, std::span<const BYTE> serialNumber, CK_OBJECT_HANDLE& key,
    CK_MECHANISM_TYPE& unwrapMechanism, CK_SLOT_ID slot, CK_SESSION_HANDLE& session,
    CPKCS11Driver*& driver) {
    // The lambda captures the spans by reference. That is enough because PrivateKeyOfCertificate
    // calls it before returning and does not keep it.
    return PrivateKeyOfCertificate(
        [&](CPKCS11Driver& token, CK_SESSION_HANDLE opened, std::vector<BYTE>& certificate) {
            return FindCertByIssuerAndSerial(token, opened, issuer, serialNumber, certificate);
        },
        key, unwrapMechanism, slot, session, driver);
}

CK_RV CTokenCredential::GetPvtKeyObjectFromSubjectKeyId(std::span<const BYTE> keyId,
                                                        CK_OBJECT_HANDLE& key,
                                                        CK_MECHANISM_TYPE& unwrapMechanism,
                                                        CK_SLOT_ID slot, CK_SESSION_HANDLE& session,
                                                        CPKCS11Driver*& driver) {
    return PrivateKeyOfCertificate(
        [&](CPKCS11Driver& token, CK_SESSION_HANDLE opened, std::vector<BYTE>& certificate) {
            return FindCertBySubjectKeyId(token, opened, keyId, certificate);
        },
        key, unwrapMechanism, slot, session, driver);
}

// Shared by both lookups, which differ only in how find gets the certificate. Key, session and
// driver are set together at the end; on failure key is CK_INVALID_HANDLE, and session and driver
// keep the caller's values.
CK_RV CTokenCredential::PrivateKeyOfCertificate(const CertificateFinder& find,
                                                CK_OBJECT_HANDLE& key,
                                                CK_MECHANISM_TYPE& unwrapMechanism, CK_SLOT_ID slot,
                                                CK_SESSION_HANDLE& session,
                                                CPKCS11Driver*& driver) {
    key = CK_INVALID_HANDLE;
    // The driver is looked up on first use only. Later calls reuse it and open a new session on
    // the slot they are given.
    if (driver_ == nullptr) {
        CPKCS11DriverList providers;
        std::unique_ptr<CPKCS11Driver> found;
        const CK_RV rv = providers.GetPKCS11DriverFromSlotName(kSoftTokenProviderName, slot, found);
        if (rv != CKR_OK) {
            return rv;
        }
        SetDriver(std::move(found));
    }
    ScopedSession opened(*driver_, slot);
    if (opened.Opened() != CKR_OK) {
        return opened.Opened();
    }
    std::vector<BYTE> certificate;
    CK_RV rv = find(*driver_, opened.Get(), certificate);
    if (rv != CKR_OK) {
        return rv;
    }
    // The finders report a missing certificate as success with no bytes, which becomes an error
    // here.
    if (certificate.empty()) {
        return kCredentialNotFound;
    }
    SetPromptName(kSoftTokenProviderName);
    CK_OBJECT_HANDLE found = CK_INVALID_HANDLE;
    rv = FindPrivateKeyFromCert(*driver_, opened.Get(), certificate, found, &unwrapMechanism);
    if (rv != CKR_OK) {
        return rv;
    }
    if (found == CK_INVALID_HANDLE) {
        return kCredentialNotFound;
    }
    SetPromptName("");
    key = found;
    // Release hands the session to the caller, who has to close it after using the key. The driver
    // pointer is only lent: this object still owns the driver and must outlive both the session
    // and the key.
    session = opened.Release();
    driver = driver_.get();
    return CKR_OK;
}

}  // namespace qvt::token
