/*
 * Allocates and frees the C-style structures that carry texts, blobs and arrays, using malloc and
 * free. The release functions build on one another: a structure's function frees its members, and
 * the array functions apply it to each entry before freeing the array. Freed pointers held in a
 * structure or passed by reference are set to null, so releasing such a structure twice does no
 * harm. ReleaseOutput picks the matching function from a type tag for data passed as an untyped
 * pointer.
 */
#include "win/path_text.h"
#include "workbench/ProviderMemory.h"

#include <cstdlib>
#include <cstring>

namespace qvt::workbench {
namespace {

template <class T>
void Release(T*& pointer) {
    std::free(pointer);
    pointer = nullptr;
}

// Releases each of `count` entries with `entry`, then the array.
template <class T, class ReleaseEntry>
void ReleaseArray(T*& entries, DWORD& count, ReleaseEntry entry) {
    // The count is trusted only when there is an array; a null one with a stale count is not
    // walked.
    if (entries != nullptr) {
        for (DWORD i = 0; i < count; ++i) {
            entry(entries[i]);
        }
    }
    // Must follow the loop, since the entries hold the pointers to their own allocations.
    Release(entries);
    count = 0;
}

}  // namespace

LPSTR CopyText(std::string_view text) { return win::MallocCopy(text); }

// Overwrites the blob without freeing what it held, so release it first if it owns bytes. Empty
// input succeeds with a null pointer and size 0; a failed allocation returns false and leaves the
// blob in that same state.
bool CopyBlob(std::span<const BYTE> bytes, ZUL_DATA_BLOB& blob) {
    blob = ZUL_DATA_BLOB{};
    if (bytes.empty()) return true;
    blob.pbData = static_cast<BYTE*>(std::malloc(bytes.size()));
    if (blob.pbData == nullptr) return false;
    std::memcpy(blob.pbData, bytes.data(), bytes.size());
    blob.cbData = static_cast<DWORD>(bytes.size());
    return true;
}

void ReleaseText(LPSTR& text) { Release(text); }

// Leaves cbData as it was, so a caller whose blob lives on has to reset the size itself, as
// ReleaseOutput does.
void ReleaseBlobBytes(ZUL_DATA_BLOB& blob) { Release(blob.pbData); }

void ReleaseBlob(ZUL_DATA_BLOB*& blob) {
    if (blob != nullptr) {
        ReleaseBlobBytes(*blob);
    }
    Release(blob);
}

void ReleaseCspInfo(CSPINFO& info) { Release(info.cspName); }

void ReleaseCspInfoArr(CSPINFO_ARR& providers) {
    ReleaseArray(providers.pCSPs, providers.nCSPs, ReleaseCspInfo);
}

void ReleaseKeyInfo(_KEYINFO& info) {
    Release(info.cspName);
    Release(info.keyContainer);
    Release(info.keyDNName);
    Release(info.keyName);
    ReleaseBlob(info.keyCert);
    Release(info.keyCertInfo);
}

void ReleaseBlobList(st_VQ_DATA_BLOB_LIST& list) {
    ReleaseArray(list.pListOfBlob, list.dwSizeOfList, ReleaseBlobBytes);
}

void ReleaseHashInfo(HASHINFO& info) {
    Release(info.cspName);
    Release(info.hashName);
    Release(info.hashData);
}

void ReleaseHashInfoArr(HASHINFO_ARR& hashes) {
    ReleaseArray(hashes.pHashAlgs, hashes.nHashAlgs, ReleaseHashInfo);
}

void ReleaseEncKeyInfoArr(ENCKEYINFO_ARR& keys, CertificateBytes certificates) {
    if (keys.pkeyinfo == nullptr || keys.nkeys == 0) {
        return;
    }
    for (DWORD i = 0; i < keys.nkeys; ++i) {
        ENCKEYINFO& key = keys.pkeyinfo[i];
        Release(key.szname);
        Release(key.szcertstring);
        // Otherwise the certificate bytes stay allocated, and the caller must already hold their
        // pointers, because the array containing the blobs is freed below.
        if (certificates == CertificateBytes::Release) {
            ReleaseBlobBytes(key.certblob);
        }
    }
    Release(keys.pkeyinfo);
}

void ReleaseEncAlgArr(ENCALG_ARR& algorithms) {
    ReleaseArray(algorithms.pencAlgos, algorithms.nAlgos, [](ENCALG& algorithm) {
        Release(algorithm.lpszencAlg);
        Release(algorithm.lpszalgOID);
    });
}

// For most types only the contents are freed and the structure itself stays with the caller. With
// eByteArr and ePZULDataBlob the block at data is freed too, and since data is passed by value,
// the caller's pointer is then left dangling. False means a type not listed here, with nothing
// freed; null data succeeds whatever the type.
bool ReleaseOutput(eDataType type, LPSTR data) {
    if (data == nullptr) {
        return true;
    }
    switch (type) {
        case eByteArr:
            std::free(data);
            return true;
        case eCSPInfo:
            ReleaseCspInfo(*reinterpret_cast<CSPINFO*>(data));
            return true;
        case eCSPInfoArr:
            ReleaseCspInfoArr(*reinterpret_cast<CSPINFO_ARR*>(data));
            return true;
        case eHashInfo:
            ReleaseHashInfo(*reinterpret_cast<HASHINFO*>(data));
            return true;
        case eHashInfoArr:
            ReleaseHashInfoArr(*reinterpret_cast<HASHINFO_ARR*>(data));
            return true;
        case eZULDataBlob: {
            auto& blob = *reinterpret_cast<ZUL_DATA_BLOB*>(data);
            ReleaseBlobBytes(blob);
            blob.cbData = 0;
            return true;
        }
        case ePZULDataBlob: {
            auto* blob = reinterpret_cast<ZUL_DATA_BLOB*>(data);
            ReleaseBlob(blob);
            return true;
        }
        case eKeyLengthArr: {
            auto& lengths = *reinterpret_cast<KEYLENGTH_ARR*>(data);
            Release(lengths.pKeyLengths);
            lengths.nKeylengths = 0;
            return true;
        }
        case eEncAlgoArr:
            ReleaseEncAlgArr(*reinterpret_cast<ENCALG_ARR*>(data));
            return true;
        case eEncKeyInfo: {
            auto& key = *reinterpret_cast<ENCKEYINFO*>(data);
            Release(key.szname);
            Release(key.szcertstring);
            ReleaseBlobBytes(key.certblob);
            key.certblob.cbData = 0;
            return true;
        }
        case eEncKeyInfoArr:
            ReleaseEncKeyInfoArr(*reinterpret_cast<ENCKEYINFO_ARR*>(data),
                                 CertificateBytes::Release);
            return true;
        case eVQ_DATA_BLOB_LIST:
            ReleaseBlobList(*reinterpret_cast<st_VQ_DATA_BLOB_LIST*>(data));
            return true;
        default:
            return false;
    }
}

}  // namespace qvt::workbench
