// EntProfileDesk: the Entrust profile manager, the adapter of the system to the Entrust
// toolkit. The records that cross the library's boundary and its exports by plain name.
//
// Texts and arrays that an export returns are allocated with the C heap (malloc) of this
// library and released by its own free exports, never by the caller's allocator. Results
// of type long are 0 for success or one of the ENT_E_ codes of the profile manager
// (0x83FF05xx); pEntError out-parameters receive the toolkit's own code of a failed login.
//
// Threading: the exports share process-wide state (the logged-in profiles, the last toolkit
// error) without a lock: a process calls them from one thread at a time.
#pragma once

#include "entrust/entapi.h"
#include "settings/PageProvider.h"
#include "win/types.h"
#include "workbench/ProviderRecords.h"

#define ENTPROFILEDESK_API __attribute__((visibility("default")))

// A profile: its INI file and profile file (full paths), and the login text handed to the
// toolkit with them (NULL: the toolkit's prompt asks).
struct EntrustProfile {
    char* lpszIniFile;
    char* lpszProfile;
    char* lpszPassword;
};

struct ProfileList {
    DWORD dwNoOfProfiles;
    EntrustProfile* pProfiles;
};

// A certificate identity: serial-number text and issuer name text.
struct Cert_ID {
    char* lpszSerialNo;
    char* lpszIssuer;
};

// Kinds of tAlgorithm::dwAlgType.
inline constexpr DWORD ENT_ALG_TYPE_HASH = 1;  // a hash algorithm for signing
inline constexpr DWORD ENT_ALG_TYPE_BULK = 2;  // a bulk encryption algorithm

// An algorithm: dotted OID, display name, kind, the toolkit's number and a key length in bits.
struct tAlgorithm {
    char* lpszOID;
    char* lpszName;
    DWORD dwAlgType;
    DWORD dwAlgId;
    DWORD dwKeyLength;
};

struct AlgList {
    DWORD dwNoOfAlgs;
    tAlgorithm* pAlgs;
};

// Kinds of Ent_GetSupportedAlgs: bulk encryption algorithms, and the hash algorithms for
// signing without and with MD2 in the default list.
inline constexpr DWORD BULK_ENC_ALG = 0;
inline constexpr DWORD SGN_ALG = 1;
inline constexpr DWORD SGN_ALG_WITH_MD2 = 2;

// The configuration manager's list of settings pages (CreatePages, DestroyPages).
using EntProfilePageList = qvt::settings::PageList;

// Results: 0, or 0x83FF0501 invalid argument, 0x83FF0502 a setting missing or the stored
// profile list not writable (a user without the list has stored no profile: the first one
// chosen makes it), 0x83FF0504 out of memory, 0x83FF0505 a chosen profile failed to log
// in, 0x83FF0506 not found, 0x83FF0507 a toolkit call failed (its code in pEntError where
// there is one), 0x800704C7 the user cancelled the profile selection dialog.

extern "C" {

// A caller's start and end of its use: the logged-in profiles live until the last
// Ent_UnInitialize (calls may nest). Both answer 0.
ENTPROFILEDESK_API long Ent_Initialize();
ENTPROFILEDESK_API long Ent_UnInitialize();
// Chooses profiles (silently from the settings, a logged-in one when bUseLoggedIn, or through
// the profile selection dialog for the operation dwOperation, 1 signing to 4 decryption, with
// the certificate identities listed and the stored profiles offered when bListStored), logs
// them in and records them.
ENTPROFILEDESK_API long Ent_GetProfiles(int bSingleProfile, int bUseLoggedIn, DWORD dwOperation,
                                        DWORD dwNoOfCertIds, Cert_ID* pCertIds, int bListStored,
                                        ProfileList* pProfileList, short* pEntError);
// The profile that owns a DER certificate (*pbOwnCert 1 out) or whose address book holds it
// (0 out); a nonzero *pbOwnCert on input accepts only the user's own certificates.
ENTPROFILEDESK_API long Ent_GetProfileFromCertificate(ZUL_DATA_BLOB* pCert, int bSearchAddressBook,
                                                      ProfileList* pProfileList, int* pbOwnCert,
                                                      short* pEntError);
ENTPROFILEDESK_API void Ent_FreeProfiles(ProfileList* pProfileList);
// The DER certificates of a type over the logged-in profiles, by DER subject name and/or DER
// IssuerAndSerialNumber (at least one), or all of them; each listed once.
ENTPROFILEDESK_API long Ent_GetCertFromDN(ZUL_DATA_BLOB* pSubjectName,
                                          ZUL_DATA_BLOB* pIssuerAndSerial, CERT_TYPE certType,
                                          st_VQ_DATA_BLOB_LIST* pCertList);
ENTPROFILEDESK_API long Ent_EnumCertsOfSpecifiedType(CERT_TYPE certType,
                                                     st_VQ_DATA_BLOB_LIST* pCertList);
// The "userCertificate" values that a directory search through the profile finds with an
// LDAP filter, each listed once.
ENTPROFILEDESK_API long Ent_EnumCertsOfProfile(SEARCH_LOCATION location, char* lpszFilter,
                                               EntrustProfile* pProfile,
                                               st_VQ_DATA_BLOB_LIST* pCertList);
ENTPROFILEDESK_API void Ent_FreeCerts(st_VQ_DATA_BLOB_LIST* pCertList);
// The algorithms of a kind (BULK_ENC_ALG needs a profile) that the profile allows.
ENTPROFILEDESK_API long Ent_GetSupportedAlgs(DWORD dwAlgKind, EntrustProfile* pProfile,
                                             AlgList* pAlgList, short* pEntError);
ENTPROFILEDESK_API void Ent_FreeAlgorithms(AlgList* pAlgList);
// 1 when the profile allows the record's OID; writes the record's type and toolkit number.
ENTPROFILEDESK_API int Ent_IsAlgSupported(EntrustProfile* pProfile, tAlgorithm* pAlgorithm);
// The profile's logged-in toolkit object, which stays the library's.
ENTPROFILEDESK_API long Ent_GetLoggedInObject(EntrustProfile* pProfile, EntFile** ppObject);

// The bulk encryption algorithms that the profile allows, one record per algorithm (its
// first key length's toolkit number, key length 0). Released with Ent_FreeAlgorithms' rules:
// each record's texts, then the array.
ENTPROFILEDESK_API long Ent_EnumBulkEncAlgs(EntrustProfile* pProfile, AlgList* pAlgList,
                                            short* pEntError);
// The key lengths (bits, longest first) that the profile allows for one bulk algorithm OID;
// the array is released with Ent_FreeBulkAlgKeyLengths.
ENTPROFILEDESK_API long Ent_EnumBulkAlgKeyLengths(EntrustProfile* pProfile, char* lpszOID,
                                                  DWORD* pdwCount, DWORD** ppKeyLengths,
                                                  short* pEntError);
ENTPROFILEDESK_API void Ent_FreeBulkAlgKeyLengths(void* pKeyLengths);
// Lets the user choose the machine's default Entrust INI file and stores it: nonzero when a
// file was chosen and stored.
ENTPROFILEDESK_API int GetDefaultINIFromUser();

// The settings-page provider: appends the "Entrust Settings" page, deletes the pages of the
// list (its nodes stay the host's), and opens the page's help. Both list calls answer 1.
ENTPROFILEDESK_API BYTE CreatePages(EntProfilePageList* pages);
ENTPROFILEDESK_API BYTE DestroyPages(EntProfilePageList* pages);
ENTPROFILEDESK_API void HelpDisplay();

}  // extern "C"
