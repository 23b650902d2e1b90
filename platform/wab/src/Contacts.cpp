// The contact store: one vCard file per entry in the system root's "Contacts" folder.

#include <openssl/evp.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "capi/owners.h"
#include "capi/wincrypt.h"
#include "log/QvtLog.h"
#include "wab/contacts.h"
#include "win/files.h"
#include "win/paths.h"

namespace qvt::wab {
namespace {

// Keeps contacts as vCard files named after their UID and maps between those files and Contact
// values. Reading goes through ReadFile, which limits the size and leaves the parsing to
// ParseVCard; a contact counts only if the UID inside matches the file name. Saving checks the
// UIDs, puts the certificates into the certificate store, and then writes the file. The functions
// taking a UID check it before it becomes part of a path.
constexpr char kLogTag[] = "QVTWAB";
// A vCard file above this size is not a contact of ours (certificates are a few KiB).
constexpr std::uintmax_t kMaxFileSize = 1u << 20;

// The UID goes into the path unchanged, so callers must have passed it through IsValidUid first.
std::string PathOf(std::string_view uid) {
    return ContactsFolder() + "/" + std::string(uid) + ".vcf";
}

std::optional<Contact> ReadFile(const std::filesystem::path& path) {
    std::error_code error;
    // A missing file is reported here through the error code, which is how ReadContact learns that
    // a contact does not exist. Checking the size first also avoids loading an oversized file.
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (error || size > kMaxFileSize) {
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // A file that could not be opened has its fail bit set but not its end-of-file bit, and ends
    // here.
    if (!in.good() && !in.eof()) {
        return std::nullopt;
    }
    return ParseVCard(text);
}

// Puts a person's certificates into the user's "AddressBook" store (those already there are
// kept). False when a certificate cannot be decoded or the store refuses it.
bool AddToAddressBookStore(const Contact& contact) {
    if (contact.certificates.empty()) {
        return true;
    }
    const qvt::capi::StoreHandle store(CertOpenSystemStore(0, "AddressBook"));
    if (!store) {
        return false;
    }
    // Stops at the first certificate that is refused; those added before it stay in the store.
    return std::all_of(contact.certificates.begin(), contact.certificates.end(),
                       [&](const ContactCertificate& certificate) {
                           return CertAddEncodedCertificateToStore(
                                      store.Get(), X509_ASN_ENCODING,
                                      reinterpret_cast<const BYTE*>(certificate.der.data()),
                                      static_cast<DWORD>(certificate.der.size()),
                                      CERT_STORE_ADD_USE_EXISTING, nullptr) != FALSE;
                       });
}

}  // namespace

std::string ContactsFolder() { return qvt::win::SystemRoot() + "/Contacts"; }

std::vector<Contact> ReadContacts() {
    std::vector<Contact> contacts;
    std::error_code error;
    // If the folder cannot be opened, the error code is set and the loop has nothing to visit, so
    // the result is empty.
    for (const auto& file : std::filesystem::directory_iterator(ContactsFolder(), error)) {
        const std::filesystem::path& path = file.path();
        if (path.extension() != ".vcf" || !file.is_regular_file(error)) {
            continue;
        }
        std::optional<Contact> contact = ReadFile(path);
        // A file whose name differs from its UID could be listed here but not found again by
        // ReadContact, so it is left out.
        if (!contact || contact->uid != path.stem().string()) {
            QVT_LOG_WARNING(kLogTag, "skipping contact file %s: not a vCard of its own UID",
                            path.filename().c_str());
            continue;
        }
        contacts.push_back(std::move(*contact));
    }
    // Directory order is unspecified; sorting by UID gives callers a stable order.
    std::sort(contacts.begin(), contacts.end(),
              [](const Contact& a, const Contact& b) { return a.uid < b.uid; });
    return contacts;
}

std::optional<Contact> ReadContact(std::string_view uid) {
    if (!IsValidUid(uid)) {
        return std::nullopt;
    }
    std::optional<Contact> contact = ReadFile(PathOf(uid));
    if (contact && contact->uid != uid) {
        return std::nullopt;
    }
    return contact;
}

DWORD SaveContact(const Contact& contact) {
    if (!IsValidUid(contact.uid) ||
        !std::all_of(contact.members.begin(), contact.members.end(),
                     [](const std::string& member) { return IsValidUid(member); })) {
        return ERROR_INVALID_NAME;
    }
    // Certificates go first, so a refused one leaves the contact file as it was. If writing the
    // file fails afterwards, the certificates remain in the store.
    if (!AddToAddressBookStore(contact)) {
        return ERROR_INVALID_PARAMETER;
    }
    if (const DWORD error = qvt::win::MakeFolders(ContactsFolder()); error != ERROR_SUCCESS) {
        return error;
    }
    return qvt::win::ReplaceFile(PathOf(contact.uid), FormatVCard(contact));
}

// Deletes the file and nothing else: certificates stay in the store, and lists naming this UID
// keep it until they are saved without it.
DWORD RemoveContact(std::string_view uid) {
    if (!IsValidUid(uid)) {
        return ERROR_INVALID_NAME;
    }
    std::error_code error;
    if (!std::filesystem::remove(PathOf(uid), error)) {
        // remove also returns false without an error when there was no such file, which separates
        // the two codes.
        return error ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
    }
    return ERROR_SUCCESS;
}

std::string Thumbprint(std::string_view der) {
    // Sized for the largest digest and cut afterwards to the 20 bytes SHA-1 writes. A failed
    // digest gives an empty string.
    std::string digest(EVP_MAX_MD_SIZE, '\0');
    unsigned int size = 0;
    if (EVP_Digest(der.data(), der.size(), reinterpret_cast<unsigned char*>(digest.data()), &size,
                   EVP_sha1(), nullptr) != 1) {
        return {};
    }
    digest.resize(size);
    return digest;
}

}  // namespace qvt::wab
