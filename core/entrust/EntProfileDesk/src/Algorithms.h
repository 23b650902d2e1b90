// The algorithms that a profile allows: the bulk encryption algorithms with their key
// lengths, and the signing hash algorithms, each named by its dotted OID and the toolkit's
// number.
//
// Hash numbers of the manager: 0 SHA-1, 1 MD5, 2 MD2, 3 SHA-1 of a DSA user, 4 SHA-1 of an
// ECDSA user. Bulk numbers are the toolkit's ENCRYPTION_ALGORITHM.
#pragma once

#include "ProfileState.h"

namespace qvt::entprofile {

// The type written for an OID outside the mapping.
inline constexpr DWORD kUnknownAlgType = 0xFFFFFFFF;

// Fills a record from a number (a hash number when `hash`, else a toolkit number): the OID
// (a new copy), type, number and key length, and the name of a hash. False, with the record
// untouched, for a number outside the table.
bool MakeAlgorithmRecord(bool hash, long number, tAlgorithm& record);
// The type and toolkit number of an OID (compared without regard to case) and key length:
// 1, or 0 for an OID outside the mapping (type and number untouched).
int MapAlgorithmToToolkit(const char* oid, DWORD keyLength, DWORD& type, DWORD& id);

// The bulk algorithms of the profile, in the order of the profile's list: 0,
// ENT_E_OUTOFMEMORY or ENT_E_TOOLKIT. The array (released with FreeAlgorithmArray) is
// written only on success.
long GetEncALgos(const EntrustProfile& profile, DWORD& count, tAlgorithm*& algorithms);
// The signing hash algorithms of the profile for a kind (SGN_ALG or SGN_ALG_WITH_MD2).
long GetSgnALgos(DWORD kind, const EntrustProfile& profile, DWORD& count, tAlgorithm*& algorithms);
// Whether the profile allows the record's OID (its key length is not compared); writes the
// record's type and number as MapAlgorithmToToolkit gives them.
int IsAlgSupported(const EntrustProfile& profile, tAlgorithm& algorithm);
// Releases each record's texts, then the array.
void FreeAlgorithmArray(tAlgorithm* algorithms, DWORD count);

// The exports' bodies.
long EnumBulkEncAlgs(EntrustProfile* profile, AlgList* list, short* entError);
long EnumBulkAlgKeyLengths(EntrustProfile* profile, const char* oid, DWORD* count,
                           DWORD** keyLengths, short* entError);

}  // namespace qvt::entprofile
