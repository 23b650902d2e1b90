// Deep copies of provider outputs in the facades' heap, and their frees.
#include "facades/ProviderCopies.h"

#include <cstdlib>
#include <cstring>

namespace qvt::facades {
namespace {

// A zeroed array of count entries (null for none); count * sizeof(T) cannot overflow for
// the 32-bit counts of the provider records.
template <class T>
T* NewArray(DWORD count) {
    // The null for zero entries is not a failure, so a caller that can pass 0 has to look at the
    // count before it reads null as out of memory, as CopyEntries does.
    if (count == 0) return nullptr;
    // The zeroing matters to the cleanup paths: a field that a stopped copy never reached is null,
    // and freeing null does nothing.
    return static_cast<T*>(std::calloc(count, sizeof(T)));
}

// Copies one text field; false when the text was there but could not be copied.
bool Dup(const char* from, LPSTR& to) {
    // The old pointer is overwritten, not freed, so the target field must not own a text yet.
    to = CopyText(from);
    return from == nullptr || to != nullptr;
}

void Free(LPSTR& text) {
    std::free(text);
    text = nullptr;
}

void Clear(CSPINFO& entry) { Free(entry.cspName); }
// This overload and those for hash, algorithm and encryption-key entries can stop halfway with
// earlier fields already allocated. They leave the cleanup to the caller, which runs the matching
// Clear; a newly added allocated field therefore belongs in both functions.
bool Copy(const CSPINFO& from, CSPINFO& to) {
    to.cspType = from.cspType;
    return Dup(from.cspName, to.cspName);
}

void Clear(HASHINFO& entry) {
    Free(entry.cspName);
    Free(entry.hashName);
    Free(entry.hashData);
}
bool Copy(const HASHINFO& from, HASHINFO& to) {
    to.cspType = from.cspType;
    return Dup(from.cspName, to.cspName) && Dup(from.hashName, to.hashName) &&
           Dup(from.hashData, to.hashData);
}

void Clear(ENCALG& entry) {
    Free(entry.lpszencAlg);
    Free(entry.lpszalgOID);
}
bool Copy(const ENCALG& from, ENCALG& to) {
    return Dup(from.lpszencAlg, to.lpszencAlg) && Dup(from.lpszalgOID, to.lpszalgOID);
}

void Clear(ENCKEYINFO& entry) {
    Free(entry.szname);
    Free(entry.szcertstring);
    std::free(entry.certblob.pbData);
    entry.certblob = {};
}
bool Copy(const ENCKEYINFO& from, ENCKEYINFO& to) {
    to.lKeyExpired = from.lKeyExpired;
    return Dup(from.szname, to.szname) && Dup(from.szcertstring, to.szcertstring) &&
           CopyBytes(from.certblob, to.certblob);
}

// These two forwards let the entry templates below treat key records like the other entry types.
void Clear(_KEYINFO& entry) { FreeKeyInfo(entry); }
bool Copy(const _KEYINFO& from, _KEYINFO& to) { return CopyKeyInfo(from, to); }

// Copies count entries into a new array; on failure everything made is released.
template <class Entry>
bool CopyEntries(const Entry* from, DWORD count, Entry*& to) {
    Entry* entries = NewArray<Entry>(count);
    if (count != 0 && entries == nullptr) return false;
    for (DWORD i = 0; i < count; ++i) {
        if (!Copy(from[i], entries[i])) {
            // The bound includes entry i itself, because its copy may have made some texts before
            // failing. If entry 2 fails, entries 0, 1 and 2 are cleared, and the later ones hold
            // nothing yet.
            for (DWORD j = 0; j <= i; ++j) Clear(entries[j]);
            std::free(entries);
            return false;
        }
    }
    // The output is assigned only here, so a failed copy leaves the caller's pointer as it was.
    to = entries;
    return true;
}

// The count must be the number of entries the array was made with, since each one is cleared
// before the array goes. Both arguments are references and end as null and 0, which makes a
// repeated call harmless.
template <class Entry>
void FreeEntries(Entry*& entries, DWORD& count) {
    if (entries != nullptr) {
        for (DWORD i = 0; i < count; ++i) Clear(entries[i]);
    }
    std::free(entries);
    entries = nullptr;
    count = 0;
}

}  // namespace

char* CopyText(const char* text) {
    // A null result thus means either a null source or no memory; Dup compares it with the source
    // to tell the two apart.
    if (text == nullptr) return nullptr;
    const size_t size = std::strlen(text) + 1;
    char* copy = static_cast<char*>(std::malloc(size));
    if (copy != nullptr) std::memcpy(copy, text, size);
    return copy;
}

bool CopyBytes(const ZUL_DATA_BLOB& from, ZUL_DATA_BLOB& to) {
    // The output is emptied without a free, so it must not own bytes on entry. A null or
    // zero-length source succeeds and leaves it empty.
    to = {};
    if (from.pbData == nullptr || from.cbData == 0) return true;
    to.pbData = static_cast<BYTE*>(std::malloc(from.cbData));
    if (to.pbData == nullptr) return false;
    std::memcpy(to.pbData, from.pbData, from.cbData);
    // The size is set only once the bytes exist, so a failed allocation leaves null and 0 rather
    // than a length without data.
    to.cbData = from.cbData;
    return true;
}

bool CopyList(const CSPINFO_ARR& from, CSPINFO_ARR& to) {
    // Success here writes nothing to the output, so the caller must have initialised it; the other
    // CopyList overloads keep the same rule.
    if (from.nCSPs == 0 || from.pCSPs == nullptr) return true;
    if (!CopyEntries(from.pCSPs, from.nCSPs, to.pCSPs)) return false;
    to.nCSPs = from.nCSPs;
    return true;
}

bool MergeLists(const CSPINFO_ARR& first, const CSPINFO_ARR& second, CSPINFO_ARR& to) {
    // A null array counts as no entries whatever its count says, so the loop below never reads
    // through it.
    const DWORD firstCount = first.pCSPs != nullptr ? first.nCSPs : 0;
    const DWORD secondCount = second.pCSPs != nullptr ? second.nCSPs : 0;
    const DWORD total = firstCount + secondCount;
    // The merged array exists even for no entries.
    auto* entries = static_cast<CSPINFO*>(std::calloc(total == 0 ? 1 : total, sizeof(CSPINFO)));
    // An unsigned sum that wrapped is smaller than either operand: 0xFFFFFFFF + 2 gives 1, which
    // is below firstCount. Without this test the array would be too short for the two lists.
    if (entries == nullptr || total < firstCount) {
        std::free(entries);
        return false;
    }
    for (DWORD i = 0; i < total; ++i) {
        // With 3 entries in first and 2 in second, i = 3 reads second.pCSPs[0] and i = 4 reads
        // second.pCSPs[1].
        const CSPINFO& source = i < firstCount ? first.pCSPs[i] : second.pCSPs[i - firstCount];
        if (!Copy(source, entries[i])) {
            // FreeEntries resets the count it is given, so it gets a local one that covers the
            // entries made so far, including the partly copied one.
            DWORD made = i + 1;
            FreeEntries(entries, made);
            return false;
        }
    }
    to.pCSPs = entries;
    to.nCSPs = total;
    return true;
}

bool CopyList(const KEYINFO_ARR& from, KEYINFO_ARR& to) {
    if (from.nKeys == 0 || from.pKeys == nullptr) return true;
    if (!CopyEntries(from.pKeys, from.nKeys, to.pKeys)) return false;
    to.nKeys = from.nKeys;
    return true;
}

bool CopyList(const HASHINFO_ARR& from, HASHINFO_ARR& to) {
    if (from.nHashAlgs == 0 || from.pHashAlgs == nullptr) return true;
    if (!CopyEntries(from.pHashAlgs, from.nHashAlgs, to.pHashAlgs)) return false;
    to.nHashAlgs = from.nHashAlgs;
    return true;
}

bool CopyList(const ENCALG_ARR& from, ENCALG_ARR& to) {
    if (from.nAlgos == 0 || from.pencAlgos == nullptr) return true;
    if (!CopyEntries(from.pencAlgos, from.nAlgos, to.pencAlgos)) return false;
    to.nAlgos = from.nAlgos;
    return true;
}

bool CopyList(const KEYLENGTH_ARR& from, KEYLENGTH_ARR& to) {
    if (from.nKeylengths == 0 || from.pKeyLengths == nullptr) return true;
    DWORD* lengths = NewArray<DWORD>(from.nKeylengths);
    if (lengths == nullptr) return false;
    // Lengths are plain numbers that own nothing, so one block copy replaces the entry-by-entry
    // path.
    std::memcpy(lengths, from.pKeyLengths, from.nKeylengths * sizeof(DWORD));
    to.pKeyLengths = lengths;
    to.nKeylengths = from.nKeylengths;
    return true;
}

bool CopyList(const ENCKEYINFO_ARR& from, ENCKEYINFO_ARR& to) {
    if (from.nkeys == 0 || from.pkeyinfo == nullptr) return true;
    if (!CopyEntries(from.pkeyinfo, from.nkeys, to.pkeyinfo)) return false;
    to.nkeys = from.nkeys;
    return true;
}

bool CopyKeyInfo(const _KEYINFO& from, _KEYINFO& to) {
    // The record is built in a zeroed local, so a failure at any field can be undone with
    // FreeKeyInfo while the caller's record stays unchanged.
    _KEYINFO copy{};
    copy.cspType = from.cspType;
    copy.dwKeyUsage = from.dwKeyUsage;
    copy.lKeyExpired = from.lKeyExpired;
    bool ok = Dup(from.cspName, copy.cspName) && Dup(from.keyContainer, copy.keyContainer) &&
              Dup(from.keyDNName, copy.keyDNName) && Dup(from.keyName, copy.keyName) &&
              Dup(from.keyCertInfo, copy.keyCertInfo);
    if (ok && from.keyCert != nullptr) {
        // The blob record is zeroed so that FreeKeyInfo finds a null pbData if copying the bytes
        // fails.
        copy.keyCert = static_cast<ZUL_DATA_BLOB*>(std::calloc(1, sizeof(ZUL_DATA_BLOB)));
        ok = copy.keyCert != nullptr && CopyBytes(*from.keyCert, *copy.keyCert);
    }
    if (!ok) {
        FreeKeyInfo(copy);
        return false;
    }
    // This overwrites all fields, and pointers the target held before are not freed.
    to = copy;
    return true;
}

void FreeList(CSPINFO_ARR& list) { FreeEntries(list.pCSPs, list.nCSPs); }
void FreeList(KEYINFO_ARR& list) { FreeEntries(list.pKeys, list.nKeys); }
void FreeList(HASHINFO_ARR& list) { FreeEntries(list.pHashAlgs, list.nHashAlgs); }
void FreeList(ENCALG_ARR& list) { FreeEntries(list.pencAlgos, list.nAlgos); }
void FreeList(ENCKEYINFO_ARR& list) { FreeEntries(list.pkeyinfo, list.nkeys); }
void FreeList(KEYLENGTH_ARR& list) {
    std::free(list.pKeyLengths);
    list.pKeyLengths = nullptr;
    list.nKeylengths = 0;
}

void FreeKeyInfo(_KEYINFO& key) {
    Free(key.cspName);
    Free(key.keyContainer);
    Free(key.keyDNName);
    Free(key.keyName);
    Free(key.keyCertInfo);
    // The bytes have to go before the blob record that points to them.
    if (key.keyCert != nullptr) {
        std::free(key.keyCert->pbData);
        std::free(key.keyCert);
        key.keyCert = nullptr;
    }
}

}  // namespace qvt::facades
