// The user's contacts: the entries the address book shows.
//
// Each entry is one vCard file (RFC 6350, version 4.0) in the folder "Contacts" under the
// system root: a person (KIND:individual, the default) with a display name (FN), e-mail
// addresses (EMAIL) and certificates (KEY as a data URI of type application/pkix-cert; the
// default one carries PREF=1), or a distribution list (KIND:group) whose members (MEMBER)
// name other entries by their UID. The file name is the entry's UID plus ".vcf"; a UID is
// letters, digits, '-', '_' and '.' only (at most 64, not starting with '.'), so that it can
// never name a file outside the folder.
//
// Saving a person also adds its certificates to the user's "AddressBook" certificate store,
// where the system looks certificates up by their thumbprints, as the address book does on
// Windows when a contact's digital identity is added.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "win/types.h"

#if defined(QVT_WAB_BUILD)
#define QVT_WAB_API __attribute__((visibility("default")))
#else
#define QVT_WAB_API
#endif

namespace qvt::wab {

struct ContactCertificate {
    std::string der;  // the certificate's encoding
    bool isDefault = false;
};

struct Contact {
    enum class Kind { Person, List };
    Kind kind = Kind::Person;
    std::string uid;
    std::string name;
    std::vector<std::string> emails;               // persons
    std::vector<ContactCertificate> certificates;  // persons
    std::vector<std::string> members;              // lists: the members' UIDs, in order
};

// True when uid may name an entry (see above).
QVT_WAB_API bool IsValidUid(std::string_view uid);

// The vCard text of an entry, and an entry read from a vCard text (nullopt when the text is
// not one vCard of version 4.0 or 3.0 with a valid UID). Unknown properties are ignored.
QVT_WAB_API std::string FormatVCard(const Contact& contact);
QVT_WAB_API std::optional<Contact> ParseVCard(std::string_view text);

// The folder of the user's contacts.
QVT_WAB_API std::string ContactsFolder();

// Every entry of the folder, ordered by UID; files that do not hold a valid vCard, or whose
// UID differs from their name, are skipped (and logged).
QVT_WAB_API std::vector<Contact> ReadContacts();
QVT_WAB_API std::optional<Contact> ReadContact(std::string_view uid);

// Writes (or replaces) an entry's file; ERROR_SUCCESS or a Win32 error (ERROR_INVALID_NAME
// for a UID that is not valid, ERROR_INVALID_PARAMETER for a certificate that cannot be
// decoded or added to the "AddressBook" store).
QVT_WAB_API DWORD SaveContact(const Contact& contact);
// Removes an entry's file (its certificates stay in the store); ERROR_FILE_NOT_FOUND when
// there is none.
QVT_WAB_API DWORD RemoveContact(std::string_view uid);

// The SHA-1 thumbprint of a certificate's encoding (20 bytes).
QVT_WAB_API std::string Thumbprint(std::string_view der);

}  // namespace qvt::wab
