// The records certificate validation hands out: allocated from the C heap, field by field,
// and released by one routine per kind (what eWardenFree runs). Every release routine
// accepts null and records that were only partly filled (unfilled fields are zero), so a
// record is owned by a RecordPtr from the moment it is allocated and a failure halfway
// through building it leaks nothing.
#pragma once

#include <cstdlib>
#include <memory>
#include <new>
#include <span>
#include <vector>

#include "certval/ValidationRecords.h"

namespace qvt::certval {

void FreeCertStatusChain(st_VQ_ENCODED_CERT_STATUS_CHAIN* chain) noexcept;
// A response record and what it holds; the CRL copies it names are deleted (CrlCopies.h).
void FreeValResponse(st_VQ_VAL_RESPONSE* response) noexcept;
// What a response record that is a field of another record holds, released as
// FreeValResponse releases it; the record is left empty.
void ReleaseValResponseFields(st_VQ_VAL_RESPONSE& response) noexcept;
void FreeDecodedResponseList(st_VQ_DECODED_RESPONSE_LIST* list) noexcept;
// A provider's chain: of kind 0 each certificate buffer, of kind 1 the two owned buffers of
// each extended entry, then the entry array and the record; null and other kinds: nothing.
void FreeProviderChain(VqVspCertChain* chain) noexcept;
// eWardenFree: releases `data` by its kind; null and unknown kinds release nothing.
void FreeByType(VQ_EWARDEN_FREETYPE type, void* data) noexcept;

template <class T>
struct RecordRelease;
template <>
struct RecordRelease<st_VQ_ENCODED_CERT_STATUS_CHAIN> {
    void operator()(st_VQ_ENCODED_CERT_STATUS_CHAIN* r) const noexcept { FreeCertStatusChain(r); }
};
template <>
struct RecordRelease<st_VQ_VAL_RESPONSE> {
    void operator()(st_VQ_VAL_RESPONSE* r) const noexcept { FreeValResponse(r); }
};
template <>
struct RecordRelease<VqVspCertChain> {
    void operator()(VqVspCertChain* r) const noexcept { FreeProviderChain(r); }
};
template <>
struct RecordRelease<st_VQ_DECODED_RESPONSE_LIST> {
    void operator()(st_VQ_DECODED_RESPONSE_LIST* r) const noexcept { FreeDecodedResponseList(r); }
};
template <class T>
using RecordPtr = std::unique_ptr<T, RecordRelease<T>>;

// `count` zeroed elements from the C heap (null for none); throws std::bad_alloc.
template <class T>
T* AllocateZeroed(size_t count = 1) {
    if (count == 0) return nullptr;
    void* memory = std::calloc(count, sizeof(T));
    if (memory == nullptr) throw std::bad_alloc();
    return static_cast<T*>(memory);
}

// A new record, zeroed and owned.
template <class T>
RecordPtr<T> NewRecord() {
    return RecordPtr<T>(AllocateZeroed<T>());
}

// A copy of `bytes` in a new C-heap buffer (an empty blob for no bytes).
ZUL_DATA_BLOB CopyBlob(std::span<const BYTE> bytes);
// A copy of a NUL-terminated text (null for null).
LPSTR CopyText(const char* text);

// The bytes of a blob (empty for a null blob or buffer).
inline std::span<const BYTE> BytesOf(const ZUL_DATA_BLOB* blob) {
    if (blob == nullptr || blob->pbData == nullptr) return {};
    return {blob->pbData, blob->cbData};
}

// A response record of `mechanism` holding copies of `responses`, without server URLs or
// issuer names (both arrays null).
RecordPtr<st_VQ_VAL_RESPONSE> NewValResponse(VAL_MECHANISM mechanism,
                                             const std::vector<std::span<const BYTE>>& responses);
// A copy of a provider's response record: every response, URL text and (when the provider
// gave them) issuer name. A CRL copy that a response names is copied into a file of the new
// record's own; a response whose copy cannot be made is left out, as a CRL check leaves out
// a CRL it could not copy.
RecordPtr<st_VQ_VAL_RESPONSE> CopyValResponse(const st_VQ_VAL_RESPONSE& source);
// The same copy into `target`, a record held by its holder; on failure (std::bad_alloc) the
// target is left empty.
void CopyValResponseFields(const st_VQ_VAL_RESPONSE& source, st_VQ_VAL_RESPONSE& target);
// A chain record with a copy of each certificate and its status word.
RecordPtr<st_VQ_ENCODED_CERT_STATUS_CHAIN> CopyCertStatusChain(
    std::span<const st_VQ_ENCODED_CERT_STATUS> entries);

}  // namespace qvt::certval
