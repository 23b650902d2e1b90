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

#include "win/types.h"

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

extern "C" {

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

}  // extern "C"
