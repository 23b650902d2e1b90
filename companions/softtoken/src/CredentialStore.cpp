/*
 * Keeps the token's credentials as a list in memory and, unless they are temporary, as one text
 * record each on disk. Records are read back into the list by LoadOnce, while Create adds a
 * credential from a credential file the caller names; both hand the result to Present, which
 * publishes it as token objects, and Forget takes those objects away again. A record holds the
 * certificate and a password verifier but no private key, so the key is read again from the
 * credential file once a password is known to match. Login and SetPassword therefore both pass
 * through PasswordMatches, which loads a key not yet in memory.
 */
#include "CredentialStore.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "CredentialFile.h"
#include "CryptoContext.h"
#include "Rsa.h"
#include "log/QvtLog.h"
#include "win/files.h"
#include "win/paths.h"

namespace qvt::softtoken {

// The attributes of the certificate and key objects that come from the certificate.
struct CertificateFields {
    // Issuer, subject and serial are whole DER encodings, tag and length included, while modulus
    // and exponent are bare big-endian numbers. The last two stay empty and modulusBits stays 0
    // when rsa is false.
    Bytes issuer, subject, serial, modulus, exponent, id;
    CK_ULONG modulusBits = 0;
    bool rsa = false;
};

namespace {

constexpr char kLogTag[] = QVT_LOG_TAG;
// LoadOnce compares a record's whole first line with this text and passes over a file that
// differs, so changing it makes the records already on disk unread.
constexpr char kRecordHeader[] = "QVT-SOFTTOKEN-CREDENTIAL 1";

// Records are split into lines and at spaces, so names and binary values are written as hex, which
// contains neither. The digits are lower case, the only case FromHex accepts.
std::string ToHex(const Bytes& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        text.push_back(digits[b >> 4]);
        text.push_back(digits[b & 15]);
    }
    return text;
}

// Gives nullopt for an odd length or a character outside 0-9 and a-f. Empty text is valid and
// gives empty bytes, so a caller can tell an empty field from a broken one. For example, "2f"
// gives the nibbles 2 and 15, and 2 << 4 | 15 is 47.
std::optional<Bytes> FromHex(std::string_view text) {
    if (text.size() % 2 != 0) return std::nullopt;
    Bytes bytes;
    bytes.reserve(text.size() / 2);
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    for (size_t i = 0; i < text.size(); i += 2) {
        const int hi = nibble(text[i]), lo = nibble(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        bytes.push_back(static_cast<uint8_t>(hi << 4 | lo));
    }
    return bytes;
}

// The record's file name: SHA-1 of the kind and the certificate, so that one certificate
// has one record per kind.
std::string RecordName(CK_CERTIFICATE_TYPE kind, const Bytes& certificate) {
    auto md = FetchDigest("SHA1");
    Bytes input = UlongBytes(kind);
    input.insert(input.end(), certificate.begin(), certificate.end());
    Bytes digest(20);
    unsigned int length = 0;
    if (EVP_Digest(input.data(), input.size(), digest.data(), &length, md.get(), nullptr) != 1) {
        throw std::runtime_error("SHA-1 failed");
    }
    // The 20 bytes of digest become 40 hex digits. The extension must stay the one LoadOnce
    // filters by, or the record would not be found again.
    return ToHex(digest) + ".cred";
}

struct X509Deleter {
    void operator()(X509* x) const noexcept { X509_free(x); }
};

// Runs an OpenSSL i2d function twice: with a null target it only returns the length, then it
// writes the bytes. The second call moves the pointer it is given past the end of the output,
// hence the separate p.
template <class Encode, class Value>
Bytes Der(Encode encode, Value* value) {
    const int length = encode(value, nullptr);
    if (length <= 0) throw std::runtime_error("a certificate field does not encode");
    Bytes out(static_cast<size_t>(length));
    unsigned char* p = out.data();
    encode(value, &p);
    return out;
}

// OpenSSL allocates the number because the pointer passed in is null, so it is freed here. The
// bytes are big-endian without leading zeros: an exponent of 65537 takes 17 bits and comes out as
// the three bytes 01 00 01.
Bytes BigNumber(const EVP_PKEY* key, const char* name) {
    BIGNUM* number = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &number) != 1) {
        throw std::runtime_error("an RSA key without its numbers");
    }
    Bytes out(static_cast<size_t>(BN_num_bytes(number)));
    BN_bn2bin(number, out.data());
    BN_free(number);
    return out;
}

// The CKA_ID of a credential's objects: the certificate's subject key identifier, or the
// SHA-1 of the subjectPublicKey bits when it has none (RFC 5280 §4.2.1.2, method (1)).
Bytes KeyIdentifier(X509* cert) {
    // The identifier belongs to the certificate, so its content is copied out, without the OCTET
    // STRING header around it.
    if (const ASN1_OCTET_STRING* ski = X509_get0_subject_key_id(cert)) {
        const unsigned char* data = ASN1_STRING_get0_data(ski);
        return Bytes(data, data + ASN1_STRING_length(ski));
    }
    const ASN1_BIT_STRING* key = X509_get0_pubkey_bitstr(cert);
    if (key == nullptr) throw std::runtime_error("a certificate without its public key");
    auto md = FetchDigest("SHA1");
    Bytes digest(20);
    unsigned int length = 0;
    // Hashes only the content of the bit string, without its tag, length and count of unused bits.
    if (EVP_Digest(ASN1_STRING_get0_data(key), static_cast<size_t>(ASN1_STRING_length(key)),
                   digest.data(), &length, md.get(), nullptr) != 1) {
        throw std::runtime_error("SHA-1 failed");
    }
    return digest;
}

// Throws std::runtime_error when the certificate or one of its fields cannot be read. LoadOnce
// catches that and skips the record; Create calls this before it changes the list or the objects,
// so a throw there leaves the store as it was.
CertificateFields ReadCertificate(const Bytes& der) {
    const unsigned char* p = der.data();
    std::unique_ptr<X509, X509Deleter> cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    if (cert == nullptr) throw std::runtime_error("the credential's certificate does not decode");
    CertificateFields fields;
    fields.issuer = Der(i2d_X509_NAME, X509_get_issuer_name(cert.get()));
    fields.subject = Der(i2d_X509_NAME, X509_get_subject_name(cert.get()));
    fields.serial = Der(i2d_ASN1_INTEGER, X509_get0_serialNumber(cert.get()));
    fields.id = KeyIdentifier(cert.get());
    // The key is borrowed from the certificate and must not be freed. A certificate whose key is
    // missing or not RSA is still accepted: rsa stays false, and Present then publishes no key
    // objects for it.
    const EVP_PKEY* key = X509_get0_pubkey(cert.get());
    if (key != nullptr && EVP_PKEY_is_a(key, "RSA")) {
        fields.rsa = true;
        fields.modulus = BigNumber(key, OSSL_PKEY_PARAM_RSA_N);
        fields.exponent = BigNumber(key, OSSL_PKEY_PARAM_RSA_E);
        fields.modulusBits = static_cast<CK_ULONG>(EVP_PKEY_get_bits(key));
    }
    return fields;
}

// Four bytes in the machine's own order, for an attribute that is narrower than the CK_ULONG of
// 64-bit Linux: on a little-endian machine 1 becomes 01 00 00 00.
Bytes Uint32Bytes(uint32_t value) {
    Bytes bytes(sizeof value);
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}

}  // namespace

std::string CredentialStore::Folder() { return qvt::win::SystemRoot() + "/softtoken"; }

// The mapped path only decides whether the name is absolute; if it is, the name is kept just as
// the caller wrote it. Otherwise the mapped path is joined to the current folder: certs/a.p12 in
// /srv/app becomes /srv/app/certs/a.p12. An empty result means that the name maps to nothing or
// that the current folder cannot be found.
std::string CredentialStore::KeptName(std::string_view name) {
    const std::string path = qvt::win::MapPath(name);
    if (path.empty() || path.front() == '/') {
        return path.empty() ? std::string() : std::string(name);
    }
    std::error_code error;
    const std::filesystem::path current = std::filesystem::current_path(error);
    if (error) {
        return {};
    }
    // Joining "." would give a name ending in "/.", so the folder is returned by itself.
    return path == "." ? current.string() : (current / path).string();
}

void CredentialStore::LoadOnce() {
    if (loaded_) {
        return;
    }
    // Set before the reading starts, so a missing folder or a bad record is not tried again on
    // later calls.
    loaded_ = true;
    std::error_code error;
    // With the error code passed in, a folder that cannot be opened, as before the first kept
    // credential, gives an empty loop instead of an exception.
    for (const auto& entry : std::filesystem::directory_iterator(Folder(), error)) {
        if (entry.path().extension() != ".cred") continue;
        std::ifstream in(entry.path());
        std::string header;
        if (!std::getline(in, header) || header != kRecordHeader) continue;
        auto credential = std::make_shared<Credential>();
        std::optional<Bytes> name, certificate, salt, hash;
        std::string line;
        bool holdsKey = false;
        while (std::getline(in, line)) {
            // Splits at the first space. A line without one becomes a key with an empty value, and
            // keys not named below are ignored. The order of the lines does not matter, and a
            // repeated key takes its last value.
            const auto space = line.find(' ');
            const std::string key = line.substr(0, space);
            const std::string value = space == std::string::npos ? "" : line.substr(space + 1);
            if (key == "name")
                name = FromHex(value);
            else if (key == "kind")
                credential->kind = std::strtoul(value.c_str(), nullptr, 10);
            else if (key == "certificate")
                certificate = FromHex(value);
            else if (key == "salt")
                salt = FromHex(value);
            else if (key == "verifier")
                hash = FromHex(value);
            else if (key == "key")
                holdsKey = value == "1";
        }
        // A field that failed to decode is nullopt here, just like one that is absent, so both
        // reject the record. An empty name, salt or verifier passes this test; an empty
        // certificate does not.
        if (!name || !certificate || !salt || !hash || certificate->empty()) {
            QVT_LOG_WARNING(kLogTag, "credential record %s is incomplete; skipped",
                            entry.path().c_str());
            continue;
        }
        credential->name.assign(name->begin(), name->end());
        credential->certificate = std::move(*certificate);
        credential->verifier = PasswordVerifier(std::move(*salt), std::move(*hash));
        credential->holdsKey = holdsKey;
        // The path where the record was found is kept rather than computed again, so that removal
        // deletes this very file.
        credential->storeFile = entry.path().string();
        CertificateFields fields;
        try {
            // Decoded before the credential joins the list, so a skipped record leaves neither an
            // entry nor objects behind.
            fields = ReadCertificate(credential->certificate);
        } catch (const std::runtime_error&) {
            QVT_LOG_WARNING(kLogTag, "credential record %s holds no certificate; skipped",
                            entry.path().c_str());
            continue;
        }
        // A credential without a password needs nobody to type one.
        if (credential->verifier.Matches("")) {
            credential->password.emplace("");
            // If the key cannot be loaded, the credential is still presented, with holdsKey set
            // and a null key; a later matching password tries again.
            LoadKey(*credential, "");
        }
        credentials_.push_back(credential);
        Present(credential, fields);
    }
}

// Checks the template, opens the file, writes the record and only then removes the credential
// being replaced, so a failure on the way leaves the earlier one in place. On success the handle
// is that of the credential object, not of the certificate or a key.
CK_RV CredentialStore::Create(const std::vector<Attribute>& attributes, CK_OBJECT_HANDLE& handle) {
    const Attribute* name = FindIn(attributes, CKA_QVT_NAME);
    const Attribute* kind = FindIn(attributes, CKA_CERTIFICATE_TYPE);
    if (name == nullptr || kind == nullptr) {
        return CKR_TEMPLATE_INCOMPLETE;
    }
    const auto kindValue = AsUlong(kind->value);
    if (!kindValue ||
        (*kindValue != CKC_QVT_OWN_CREDENTIAL && *kindValue != CKC_QVT_PUBLIC_CREDENTIAL)) {
        return CKR_ATTRIBUTE_VALUE_INVALID;
    }
    const std::string_view nameText = AsText(name->value);
    // A name with a zero byte inside is refused because system calls would take the path as ending
    // there, while the record would hold the longer name.
    if (nameText.empty() || nameText.find('\0') != std::string_view::npos) {
        return CKR_ATTRIBUTE_VALUE_INVALID;
    }
    bool temporary = false;
    if (const Attribute* flag = FindIn(attributes, CKA_QVT_TEMPORARY)) {
        // A PKCS #11 boolean is one byte, and a nonzero value counts as true. Without the
        // attribute the credential is kept on disk.
        if (flag->value.size() != 1) return CKR_ATTRIBUTE_VALUE_INVALID;
        temporary = flag->value[0] != 0;
    }
    // A template without a password is treated as one with the empty password.
    qvt::win::SecretString password;
    if (const Attribute* given = FindIn(attributes, CKA_QVT_PASSWORD)) {
        password.assign(AsText(given->value));
    }
    // The path is mapped from the kept name rather than from the caller's text, since LoadKey
    // later maps credential->name in the same way to find the file again.
    const std::string keptName = KeptName(nameText);
    const std::string path = keptName.empty() ? std::string() : qvt::win::MapPath(keptName);
    if (path.empty()) {
        return CKR_ATTRIBUTE_VALUE_INVALID;
    }
    CredentialContents contents;
    switch (OpenCredentialFile(path, password.view(), contents)) {
        case CredentialOpen::Opened:
            break;
        case CredentialOpen::WrongPassword:
            QVT_LOG_TRACE(kLogTag, "the password does not open credential %s", path.c_str());
            return CKR_QVT_WRONG_PASSWORD;
        case CredentialOpen::Unreadable:
            QVT_LOG_ERROR(kLogTag, "credential file %s cannot be read", path.c_str());
            return CKR_ATTRIBUTE_VALUE_INVALID;
    }
    auto credential = std::make_shared<Credential>();
    credential->name = keptName;
    credential->kind = *kindValue;
    credential->certificate = std::move(contents.certificate);
    credential->temporary = temporary;
    // A private key found while importing a public credential is not taken over; it is freed
    // together with contents. An own credential whose file has no key is accepted with holdsKey
    // false.
    credential->holdsKey = *kindValue == CKC_QVT_OWN_CREDENTIAL && contents.key != nullptr;
    if (credential->holdsKey) {
        credential->TakeKey(std::move(contents.key));
    }
    const CertificateFields fields = ReadCertificate(credential->certificate);

    // One credential per certificate and kind: a new one replaces the old, except that a
    // temporary import of a kept credential leaves the kept one (its record and its objects)
    // as it is, and only gives the process the password when it is the kept one's.
    const auto same = std::find_if(credentials_.begin(), credentials_.end(), [&](const auto& c) {
        return c->kind == credential->kind && c->certificate == credential->certificate;
    });
    // Holds the credential by its own pointer, because Forget erases the list entry below and
    // makes the iterator unusable, while storeFile is still needed afterwards.
    const std::shared_ptr<Credential> previous = same != credentials_.end() ? *same : nullptr;
    if (temporary && previous != nullptr && !previous->temporary) {
        // The result is not passed on: a password that opens the file but does not match the kept
        // verifier changes nothing in the kept credential, and the caller still gets its handle.
        SetPassword(*previous, password.view());
        handle = previous->credentialObject;
        QVT_LOG_TRACE(kLogTag, "credential %s is kept already", path.c_str());
        return CKR_OK;
    }
    // Must come before the password is moved into the credential on the next line, as the verifier
    // is computed from the same text.
    credential->verifier = PasswordVerifier::Make(password.view());
    credential->password = std::move(password);
    if (!temporary) {
        // The same record as the previous one's, if it was kept: replaced whole, or not at all.
        credential->storeFile =
            Folder() + "/" + RecordName(credential->kind, credential->certificate);
        // Written before the previous credential is forgotten, so that an error can return with
        // that one still listed and its objects still present.
        if (const DWORD error = Save(*credential); error != ERROR_SUCCESS) {
            QVT_LOG_ERROR(kLogTag, "the record of credential %s cannot be written, error %u",
                          path.c_str(), static_cast<unsigned>(error));
            return CKR_DEVICE_ERROR;
        }
    }
    if (previous != nullptr) {
        Forget(previous);
        // A kept credential that replaces a kept one normally has the same record name, because
        // kind and certificate are equal; unlinking it then would delete the record just written.
        // Only a record loaded under another file name is removed here. A temporary predecessor
        // has no record at all.
        if (!previous->storeFile.empty() && previous->storeFile != credential->storeFile) {
            ::unlink(previous->storeFile.c_str());
        }
    }
    credentials_.push_back(credential);
    Present(credential, fields);
    handle = credential->credentialObject;
    QVT_LOG_TRACE(kLogTag, "credential %s opened (%s)", path.c_str(),
                  temporary ? "temporary" : "kept");
    return CKR_OK;
}

// Removes the objects and the token's own record; the credential file that the user named is left
// alone. A temporary credential has no record to delete.
void CredentialStore::Destroy(std::shared_ptr<Credential> credential) {
    Forget(credential);
    if (!credential->storeFile.empty()) {
        ::unlink(credential->storeFile.c_str());
    }
}

// A password that does not match leaves the one already known untouched. A match also loads the
// private key if it is not in memory yet.
CK_RV CredentialStore::SetPassword(Credential& credential, std::string_view password) {
    if (!PasswordMatches(credential, password)) {
        return CKR_QVT_WRONG_PASSWORD;
    }
    credential.password.emplace(password);
    return CKR_OK;
}

// Goes on after the first match, because each matching credential must get its key loaded: two
// files with the same password are both opened by one login. Credentials without a private key do
// not count, so a store with only those returns false. The password is not kept in the
// credentials, unlike in SetPassword.
bool CredentialStore::Login(std::string_view password) {
    bool matched = false;
    for (const auto& credential : credentials_) {
        if (credential->holdsKey && PasswordMatches(*credential, password)) {
            matched = true;
        }
    }
    return matched;
}

// The verifier alone decides the answer. If the key then fails to load, the result is still true,
// and the key stays null, so the next matching call tries once more. With the key in memory the
// file is not opened again.
bool CredentialStore::PasswordMatches(Credential& credential, std::string_view password) {
    if (!credential.verifier.Matches(password)) {
        return false;
    }
    if (credential.holdsKey && credential.key == nullptr) {
        LoadKey(credential, password);
    }
    return true;
}

void CredentialStore::LoadKey(Credential& credential, std::string_view password) {
    if (!credential.holdsKey) {
        return;
    }
    CredentialContents contents;
    const std::string path = qvt::win::MapPath(credential.name);
    // The file may have been replaced since the import. Comparing certificates keeps a key that
    // came with another certificate from being used under this credential's objects.
    if (OpenCredentialFile(path, password, contents) == CredentialOpen::Opened &&
        contents.certificate == credential.certificate) {
        credential.TakeKey(std::move(contents.key));
    } else {
        QVT_LOG_ERROR(kLogTag, "the private key of credential %s cannot be read", path.c_str());
    }
}

// Publishes two objects for a certificate without an RSA key, three with one, and four when the
// credential also holds its private key. Each object points back to the credential, which stores
// the handles so that Forget can find the objects; a handle for an object not made stays 0.
void CredentialStore::Present(const std::shared_ptr<Credential>& credential,
                              const CertificateFields& fields) {
    auto object = std::make_shared<TokenObject>();
    object->credential = credential;
    AttributeSet& c = object->attributes;
    c.SetUlong(CKA_CLASS, CKO_QVT_CREDENTIAL);
    c.SetBool(CKA_TOKEN, true);
    c.SetBool(CKA_PRIVATE, false);
    c.SetUlong(CKA_CERTIFICATE_TYPE, credential->kind);
    c.Set(CKA_QVT_CERTIFICATE, credential->certificate);
    c.Set(CKA_QVT_NAME, TextBytes(credential->name));
    c.Set(CKA_QVT_TYPE, Uint32Bytes(static_cast<uint32_t>(credential->Type())));
    c.Set(CKA_QVT_TEMPORARY, Bytes{static_cast<uint8_t>(credential->temporary ? 1 : 0)});
    credential->credentialObject = objects_.Add(std::move(object));

    // What the certificate and the keys share, by which applications pair them.
    auto common = [&](AttributeSet& a, CK_OBJECT_CLASS cls) {
        a.SetUlong(CKA_CLASS, cls);
        a.SetBool(CKA_TOKEN, true);
        a.SetBool(CKA_PRIVATE, false);
        a.SetBool(CKA_MODIFIABLE, false);
        a.Set(CKA_ID, fields.id);
        a.Set(CKA_LABEL, TextBytes(credential->name));
        a.Set(CKA_SUBJECT, fields.subject);
    };

    // Found by the credential's kind too (FindObjects), as the token's providers look for it.
    auto certificate = std::make_shared<TokenObject>();
    certificate->credential = credential;
    AttributeSet& a = certificate->attributes;
    common(a, CKO_CERTIFICATE);
    // The same attribute holds the credential's kind on the credential object, but the standard
    // X.509 type here.
    a.SetUlong(CKA_CERTIFICATE_TYPE, CKC_X_509);
    a.Set(CKA_VALUE, credential->certificate);
    a.Set(CKA_ISSUER, fields.issuer);
    a.Set(CKA_SERIAL_NUMBER, fields.serial);
    credential->certificateObject = objects_.Add(std::move(certificate));

    if (!fields.rsa) {
        return;
    }
    auto publicKey = std::make_shared<TokenObject>();
    publicKey->credential = credential;
    publicKey->rsa = RsaPublicKey(fields.modulus, fields.exponent);
    AttributeSet& p = publicKey->attributes;
    common(p, CKO_PUBLIC_KEY);
    p.SetUlong(CKA_KEY_TYPE, CKK_RSA);
    p.SetBool(CKA_LOCAL, false);
    p.SetBool(CKA_DERIVE, false);
    p.SetBool(CKA_VERIFY, true);
    p.SetBool(CKA_ENCRYPT, true);
    p.SetBool(CKA_WRAP, true);
    p.Set(CKA_MODULUS, fields.modulus);
    p.SetUlong(CKA_MODULUS_BITS, fields.modulusBits);
    p.Set(CKA_PUBLIC_EXPONENT, fields.exponent);
    credential->publicKeyObject = objects_.Add(std::move(publicKey));

    if (credential->holdsKey) {
        // Made from holdsKey and not from the loaded key, so the object is there before a password
        // is known. The key itself stays in the credential, where LoadKey can fill it in later; of
        // its numbers only the public ones become attributes.
        auto key = std::make_shared<TokenObject>();
        key->credential = credential;
        AttributeSet& k = key->attributes;
        common(k, CKO_PRIVATE_KEY);
        k.SetUlong(CKA_KEY_TYPE, CKK_RSA);
        k.SetBool(CKA_LOCAL, false);
        k.SetBool(CKA_DERIVE, false);
        k.SetBool(CKA_ALWAYS_AUTHENTICATE, false);
        k.SetBool(CKA_SENSITIVE, true);
        k.SetBool(CKA_ALWAYS_SENSITIVE, true);
        k.SetBool(CKA_EXTRACTABLE, false);
        k.SetBool(CKA_NEVER_EXTRACTABLE, true);
        k.SetBool(CKA_SIGN, true);
        k.SetBool(CKA_DECRYPT, true);
        k.SetBool(CKA_UNWRAP, true);
        k.Set(CKA_MODULUS, fields.modulus);
        k.Set(CKA_PUBLIC_EXPONENT, fields.exponent);
        k.Set(CKA_QVT_CERTIFICATE, credential->certificate);
        credential->keyObject = objects_.Add(std::move(key));
    }
}

// Takes the pointer by value: a reference to the list's own entry would change while std::remove
// shifts the entries, and the credential could be destroyed during the call.
void CredentialStore::Forget(std::shared_ptr<Credential> credential) {
    for (CK_OBJECT_HANDLE handle : {credential->credentialObject, credential->certificateObject,
                                    credential->publicKeyObject, credential->keyObject}) {
        if (handle != 0) objects_.Remove(handle);
    }
    // Others may still hold the credential, so its handles are cleared and no longer name removed
    // objects.
    credential->credentialObject = credential->certificateObject = 0;
    credential->publicKeyObject = credential->keyObject = 0;
    credentials_.erase(std::remove(credentials_.begin(), credentials_.end(), credential),
                       credentials_.end());
}

// Writes the lines that LoadOnce reads, with the header first. Of the password only the salt and
// the verifier's hash go to disk. The caller must have set storeFile, and an error is returned as
// a code with the list untouched.
DWORD CredentialStore::Save(const Credential& credential) {
    const std::string folder = Folder();
    if (const DWORD error = qvt::win::MakeFolders(folder, 0700); error != ERROR_SUCCESS) {
        return error;
    }
    // The folder is the user's alone, also when it was made earlier with another mode.
    ::chmod(folder.c_str(), 0700);
    std::ostringstream record;
    record << kRecordHeader << "\n"
           << "name " << ToHex(Bytes(credential.name.begin(), credential.name.end())) << "\n"
           << "kind " << credential.kind << "\n"
           << "certificate " << ToHex(credential.certificate) << "\n"
           << "salt " << ToHex(credential.verifier.Salt()) << "\n"
           << "verifier " << ToHex(credential.verifier.Hash()) << "\n"
           << "key " << (credential.holdsKey ? 1 : 0) << "\n";
    return qvt::win::ReplaceFile(credential.storeFile, record.str(), 0600);
}

}  // namespace qvt::softtoken
