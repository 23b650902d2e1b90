// Deep copies of what the providers hand out, made in the facades' own heap, and the frees
// of those copies.
//
// A facade copies every list, text, hash, certificate or credential it fetched from a
// provider and gives the provider's own copy back to that provider at once, so the caller
// never has to know which family answered. Every string and buffer of a copy is a separate
// C-heap allocation of its exact size (a string one byte longer, for its terminator).
//
// The Copy functions answer false, leaving the output untouched and nothing allocated, when
// memory runs out. A copy of a list without entries leaves the output untouched (the count
// the caller initialised, normally 0); a merge always allocates its entry array.
#pragma once

#include "workbench/ProviderRecords.h"

namespace qvt::facades {

char* CopyText(const char* text);
bool CopyBytes(const ZUL_DATA_BLOB& from, ZUL_DATA_BLOB& to);

bool CopyList(const CSPINFO_ARR& from, CSPINFO_ARR& to);
// The entries of first, then those of second.
bool MergeLists(const CSPINFO_ARR& first, const CSPINFO_ARR& second, CSPINFO_ARR& to);
bool CopyList(const KEYINFO_ARR& from, KEYINFO_ARR& to);
bool CopyList(const HASHINFO_ARR& from, HASHINFO_ARR& to);
bool CopyList(const ENCALG_ARR& from, ENCALG_ARR& to);
bool CopyList(const KEYLENGTH_ARR& from, KEYLENGTH_ARR& to);
bool CopyList(const ENCKEYINFO_ARR& from, ENCKEYINFO_ARR& to);
// Into the caller's record: the texts and the certificate (blob record and bytes) copied.
bool CopyKeyInfo(const _KEYINFO& from, _KEYINFO& to);

// Frees of the copies: what each releases is what the matching Copy made; the record the
// caller holds stays the caller's (its fields are cleared).
void FreeList(CSPINFO_ARR& list);
void FreeList(KEYINFO_ARR& list);
void FreeList(HASHINFO_ARR& list);
void FreeList(ENCALG_ARR& list);
void FreeList(KEYLENGTH_ARR& list);
void FreeList(ENCKEYINFO_ARR& list);
void FreeKeyInfo(_KEYINFO& key);

}  // namespace qvt::facades
