// The stored profile list under HKEY_CURRENT_USER
// "Software\Quenda Technologies\quenda QVT\EntProfiles": `CurrentNumber` records, record n
// in the values ProfileName<n>, IniFileName<n>, SgnCertSrNo<n>, SgnCertIssuer<n>,
// EncCertSrNo<n> and EncCertIssuer<n> (n in decimal). Records are only appended. Also the
// readers of the Entrust settings of the main key and the general value writer.
//
// Results: 0 (or another non-negative value) for success, ENT_E_REGISTRY when the key or a
// value is missing or cannot be opened, ENT_E_OUTOFMEMORY, or a Win32 error where stated.
#pragma once

#include <string>
#include <vector>

#include "ProfileState.h"
#include "win/registry.h"

namespace qvt::entprofile {

inline constexpr char kEntProfilesKey[] = "Software\\Quenda Technologies\\quenda QVT\\EntProfiles";
inline constexpr char kQvtMainKey[] = "Software\\Quenda Technologies\\quenda QVT";
// The named lock that serialises appends of all processes.
inline constexpr char kEntProfilesLock[] = "QVTEntProfilesSema";

// The four identity texts of a profile's signing and encryption certificates.
struct CertIdentities {
    std::string sgnSerial;
    std::string sgnIssuer;
    std::string encSerial;
    std::string encIssuer;
};

// Writes one value of an existing key under HKEY_CURRENT_USER: the Win32 status.
using ValueWriter = LONG (*)(const char* name, DWORD type, const char* keyPath, DWORD length,
                             const BYTE* bytes);
LONG AddToRegistry(const char* name, DWORD type, const char* keyPath, DWORD length,
                   const BYTE* bytes);

// Appends {INI file, profile} of every record, in order: none when the user has no list yet
// (the first append makes it). A record with a missing value
// leaves the list empty with a non-negative Win32 code.
long ReadStoredProfiles(std::vector<ProfileEntry>& profiles);
// Appends a record under the named lock: 0, ENT_E_REGISTRY, or the Win32 error of a failed
// read of `CurrentNumber` or of a failed write (the record's values written so far are
// removed; `CurrentNumber` keeps its value).
long AppendStoredProfile(const EntrustProfile& profile, const CertIdentities& ids,
                         ValueWriter write = AddToRegistry);
// Rewrites the four identities of record n when it names this profile (0 also when it does
// not): ENT_E_REGISTRY, or the Win32 error of a failed write, after the values it overwrote
// are put back.
long UpdateStoredProfileCerts(const EntrustProfile& profile, DWORD n, const CertIdentities& ids,
                              ValueWriter write = AddToRegistry);
// 1 when record n names this profile, with complete = 1 when both issuers are non-empty.
int IsStoredProfileComplete(const EntrustProfile& profile, DWORD n, int& complete);
// The first record whose signing or encryption identity is {serial, issuer} (compared
// without regard to case).
long SearchProfileFromCertificate(const std::string& serial, const std::string& issuer,
                                  ProfileEntry& profile, int& found);
// Always 0; mode = `EnableSingleProfileMode`, 0 when absent.
long IsSingleProfileMode(int& mode);
// 1 when `EnableEntProfileSelection` exists and is 0.
int IsSilentProfileMode();
// Reads a setting of the main key: kind 4 a DWORD, any other kind a text (at most 259
// bytes; the empty text when the value is missing, left untouched when the key cannot be
// opened). 0 or ENT_E_REGISTRY.
long ReadProfileSetting(const char* name, DWORD kind, DWORD& number, std::string& text);

}  // namespace qvt::entprofile
