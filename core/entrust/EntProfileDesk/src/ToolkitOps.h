// The profile manager's operations on the Entrust toolkit: logins and the list of logged-in
// objects, a profile's certificate identities, the silent-mode login, directory and
// address-book searches, search filters, and the choosing of Entrust files.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ProfileRegistry.h"
#include "ProfileState.h"
#include "workbench/ProviderRecords.h"

namespace qvt::entprofile {

// String ids of the module's texts.
inline constexpr UINT IDS_ENT_CAPTION = 31;
inline constexpr UINT IDS_ENT_WRONG_INI = 32;
inline constexpr UINT IDS_ENT_OTHER_PROFILE = 33;
inline constexpr UINT IDS_ENT_CHOOSE_PROFILES = 40;
inline constexpr UINT IDS_ENT_CHOOSE_INI = 41;

// The INI file's section that marks an Entrust INI file.
inline constexpr char kEntrustSection[] = "[Entrust Settings]";

// A module text, empty when missing.
std::string LoadEntText(UINT id);
// Shows the module's message `id` with the caption 31.
void ShowEntrustMessage(UINT id);

// The place in the list of the first object that holds the profile (profile and INI file
// compared without regard to case), or none.
std::optional<size_t> FindLoggedInObject(const EntrustProfile& profile);
// Logs the profile in and appends the object to the list: 0, ENT_E_OUTOFMEMORY, or
// ENT_E_TOOLKIT (a cancelled or failed login; the code is the last toolkit error). A login
// to another profile than the one asked for shows message 33 and prompts again.
long LoginLoop(const EntrustProfile& profile, EntFile** object = nullptr);
// 0 at once when the profile's object is still logged in; otherwise the object (when one is
// left) goes and the profile is logged in anew.
long EnsureProfileLogin(const EntrustProfile& profile);
// The profile's four certificate identities, through its object (with loginAnew 0, when it
// has one) or a new login.
long ExportCertificates(const EntrustProfile& profile, int loginAnew, CertIdentities& ids);
// Deletes every logged-in object.
void DeleteProfileObjs();
// Appends the profile of the first logged-in object: 1, or 0 when there is none.
int GetAnyExistingProfile(std::vector<ProfileEntry>& profiles);
// Logs the silent-mode profile in (`EntINIFile`, and `EntDefProfile` when nothing is
// logged in yet) and appends it: 0, ENT_E_REGISTRY, ENT_E_OUTOFMEMORY, ENT_E_LOGIN (-8598)
// or ENT_E_TOOLKIT.
long GetProfileInSilentMode(std::vector<ProfileEntry>& profiles);
// The serial-number text of a toolkit certificate; left as it was when none can be had.
void GetCertSerialText(const EntCertificate& certificate, std::string& text);

// Certificates of one profile of a type, matching the DER subject name and the DER
// IssuerAndSerialNumber when given (null: none): 0, ENT_E_OUTOFMEMORY or ENT_E_TOOLKIT.
long SearchCertificateForProfile(CERT_TYPE type, const ZUL_DATA_BLOB* subject,
                                 const ZUL_DATA_BLOB* issuerSerial, const EntrustProfile& profile,
                                 CertBufferList& certs);
// A directory search through an object for the values of `attribute`: 0 or ENT_E_TOOLKIT;
// a search that found nothing (-498) is 0.
long SearchDirectory(EntFile& object, const std::string& filter, const ZUL_DATA_BLOB* subject,
                     const ZUL_DATA_BLOB* issuerSerial, const char* attribute,
                     SEARCH_LOCATION location, CertBufferList& certs);
// The certificates of a type over every logged-in object (or the silent-mode profile), each
// once in the order found. Always 0.
long GetCertificates(const ZUL_DATA_BLOB* subject, const ZUL_DATA_BLOB* issuerSerial,
                     CERT_TYPE type, CertBufferList& certs);
// The first logged-in object whose address book holds the DN: 0, ENT_E_NOTFOUND (notFound
// 1), ENT_E_OUTOFMEMORY or ENT_E_TOOLKIT.
long SearchCertificate(const std::string& subjectDn, ProfileEntry& profile, int& notFound);
// Whether the profile's directory holds the certificate's subject (also true when that
// cannot be checked).
bool IsCertInProfileDirectory(const ZUL_DATA_BLOB& cert, const EntrustProfile& profile);

// The filter that finds a DER subject name below the object's search base; empty when the
// name does not decode or lies outside the base.
void BuildSearchFilter(EntFile& object, const ZUL_DATA_BLOB& subject, std::string& filter);
// The same from the DN text and the search base text.
std::string SearchFilterFromTexts(const std::string& dn, const std::string& searchBase);
// A value escaped for an LDAP filter (RFC 4515 §3).
std::string EscapeFilterValue(const std::string& value);
// The DN text without blanks around "=", "," and "+".
std::string NormalizeDN(const std::string& dn);

// Lets the user choose Entrust files (extension "epf" or "ini", or none), appending each
// full path: nonzero when files were chosen. In INI mode the first file must hold the
// Entrust section, or message 32 shows and the dialog opens again.
int ChooseEntrustFiles(std::vector<std::string>& paths, const char* extension, int iniMode,
                       int several);

}  // namespace qvt::entprofile
