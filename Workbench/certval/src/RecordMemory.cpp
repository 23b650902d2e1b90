/*
 * Builds, deep-copies and releases the plain C records that validation exchanges. Each nested
 * buffer is an allocation of its own, released with std::free before the array that points to it.
 * A VQ_CRL response may also own a file in the temporary folder: copying a record gives the new
 * one its own file, and releasing a record deletes it. Copies keep their entry count in step with
 * what is filled, so a record abandoned halfway can go through the ordinary release.
 */
#include "certval/RecordMemory.h"

#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>

#include "certval/CrlCopies.h"

namespace qvt::certval {

void FreeCertStatusChain(st_VQ_ENCODED_CERT_STATUS_CHAIN* chain) noexcept {
    if (chain == nullptr) return;
    if (chain->encodedCertChainStatus != nullptr) {
        for (DWORD i = 0; i < chain->countOfCerts; ++i) {
            std::free(chain->encodedCertChainStatus[i].certEncoded.pbData);
        }
    }
    std::free(chain->encodedCertChainStatus);
    std::free(chain);
}

// The kind decides which array is valid and what its entries own: one certificate buffer for kind
// 0, two buffers for kind 1. With another kind even the chain record itself is left allocated.
void FreeProviderChain(VqVspCertChain* chain) noexcept {
    if (chain == nullptr) return;
    if (chain->kind == 0) {
        for (DWORD i = 0; chain->entries != nullptr && i < chain->count; ++i) {
            std::free(chain->entries[i].certEncoded.pbData);
        }
        std::free(chain->entries);
    } else if (chain->kind == 1) {
        for (DWORD i = 0; chain->extEntries != nullptr && i < chain->count; ++i) {
            std::free(chain->extEntries[i].buffer2);
            std::free(chain->extEntries[i].buffer4);
        }
        std::free(chain->extEntries);
    } else {
        return;  // a kind no provider of this system makes: released by no one
    }
    std::free(chain);
}

void ReleaseValResponseFields(st_VQ_VAL_RESPONSE& response) noexcept {
    // Has to come before the loop, which frees the buffers holding the file paths.
    DeleteCrlCopies(response);
    for (LONG i = 0; i < response.NoOfResponses; ++i) {
        if (response.Responses != nullptr) std::free(response.Responses[i].pbData);
        if (response.pServerURL != nullptr) std::free(response.pServerURL[i]);
        if (response.pBlobCertIssuerDNs != nullptr) {
            std::free(response.pBlobCertIssuerDNs[i].pbData);
        }
    }
    std::free(response.Responses);
    std::free(response.pServerURL);
    std::free(response.pBlobCertIssuerDNs);
    // With the count and pointers cleared, a second release finds nothing to free. The record
    // itself stays with the caller, so this also suits a record that is not an allocation of its
    // own.
    response.NoOfResponses = 0;
    response.Responses = nullptr;
    response.pServerURL = nullptr;
    response.pBlobCertIssuerDNs = nullptr;
}

void FreeValResponse(st_VQ_VAL_RESPONSE* response) noexcept {
    if (response == nullptr) return;
    ReleaseValResponseFields(*response);
    std::free(response);
}

void FreeDecodedResponseList(st_VQ_DECODED_RESPONSE_LIST* list) noexcept {
    if (list == nullptr) return;
    // One count serves both the OCSP and the CRL array, and either may be null. The entries of
    // camResponses are not visited; only their array is freed.
    for (LONG i = 0; i < list->NoOfResponses; ++i) {
        if (list->ocspResponses != nullptr) {
            std::free(list->ocspResponses[i].szResponderID);
            std::free(list->ocspResponses[i].enOcspResponse.pbData);
        }
        if (list->crlResponses != nullptr) {
            std::free(list->crlResponses[i].szResponderID);
            std::free(list->crlResponses[i].enCrlResponseFileName.pbData);
        }
    }
    std::free(list->ocspResponses);
    std::free(list->crlResponses);
    std::free(list->camResponses);
    std::free(list);
}

// The type must match what the pointer really is, since the cast is unchecked. Null is accepted
// for each type, and a value outside these cases frees nothing.
void FreeByType(VQ_EWARDEN_FREETYPE type, void* data) noexcept {
    switch (type) {
        case VQ_TRUST_BYTE_ARR:
            std::free(data);
            break;
        case VQ_TRUST_ENCODED_CERT_STATUS_CHAIN:
            FreeCertStatusChain(static_cast<st_VQ_ENCODED_CERT_STATUS_CHAIN*>(data));
            break;
        case VQ_TRUST_VAL_RESPONSE:
            FreeValResponse(static_cast<st_VQ_VAL_RESPONSE*>(data));
            break;
        case VQ_TRUST_DECODED_RESPONSE_LIST:
            FreeDecodedResponseList(static_cast<st_VQ_DECODED_RESPONSE_LIST*>(data));
            break;
    }
}

// Empty input gives a null pointer with size 0, without allocating.
ZUL_DATA_BLOB CopyBlob(std::span<const BYTE> bytes) {
    ZUL_DATA_BLOB blob{};
    if (bytes.empty()) return blob;
    blob.pbData = AllocateZeroed<BYTE>(bytes.size());
    std::memcpy(blob.pbData, bytes.data(), bytes.size());
    blob.cbData = static_cast<DWORD>(bytes.size());
    return blob;
}

LPSTR CopyText(const char* text) {
    if (text == nullptr) return nullptr;
    const size_t length = std::strlen(text);
    // The extra zeroed byte is the terminator: "abc" takes four bytes, of which three are copied.
    LPSTR copy = AllocateZeroed<char>(length + 1);
    std::memcpy(copy, text, length);
    return copy;
}

RecordPtr<st_VQ_VAL_RESPONSE> NewValResponse(VAL_MECHANISM mechanism,
                                             const std::vector<std::span<const BYTE>>& responses) {
    auto record = NewRecord<st_VQ_VAL_RESPONSE>();
    record->mechanismType = mechanism;
    record->Responses = AllocateZeroed<ZUL_DATA_BLOB>(responses.size());
    // The count is set before the entries are filled. Those not reached yet are zeroed, so
    // releasing a half-built record meets only null pointers there.
    record->NoOfResponses = static_cast<LONG>(responses.size());
    for (size_t i = 0; i < responses.size(); ++i) record->Responses[i] = CopyBlob(responses[i]);
    return record;
}

void CopyValResponseFields(const st_VQ_VAL_RESPONSE& source, st_VQ_VAL_RESPONSE& target) {
    // Overwrites the target without freeing what it held, so it must own nothing when passed in.
    target = {};
    target.mechanismType = source.mechanismType;
    try {
        // A negative count is treated as zero.
        const size_t count =
            source.NoOfResponses > 0 ? static_cast<size_t>(source.NoOfResponses) : 0;
        target.Responses = AllocateZeroed<ZUL_DATA_BLOB>(count);
        // Allocated even when the source has no URL array; its entries then stay null. The issuer
        // array, by contrast, is made only if the source has one.
        target.pServerURL = AllocateZeroed<LPSTR>(count);
        if (source.pBlobCertIssuerDNs != nullptr) {
            target.pBlobCertIssuerDNs = AllocateZeroed<ZUL_DATA_BLOB>(count);
        }
        // The entries filled so far are counted, so that a failure releases them.
        LONG& kept = target.NoOfResponses;
        for (size_t i = 0; i < count; ++i) {
            const std::span<const BYTE> response = source.Responses != nullptr
                                                       ? BytesOf(&source.Responses[i])
                                                       : std::span<const BYTE>();
            ZUL_DATA_BLOB& copied = target.Responses[kept];
            // Only a path that resolves to an existing CRL copy gets a new file. Other responses,
            // such as a path elsewhere or a copy already gone, are duplicated as plain bytes.
            if (source.mechanismType == VQ_CRL && CrlCopyOf(response)) {
                // A copy of a CRL copy: a file of its own, or no entry at all.
                const std::optional<std::string> own = DuplicateCrlCopy(response);
                // Skipping leaves kept behind i, so the arrays close up without a gap. If the
                // second of three entries is dropped, the third lands in slot 1 with its URL and
                // issuer, and the count ends at 2.
                if (!own) continue;
                // Until its path is in the record, nothing else knows of the new file, so a
                // failure here has to delete it.
                try {
                    copied =
                        CopyBlob({reinterpret_cast<const BYTE*>(own->c_str()), own->size() + 1});
                } catch (...) {
                    ::unlink(own->c_str());
                    throw;
                }
            } else {
                copied = CopyBlob(response);
            }
            // Counted as soon as the response is in place, before the URL and issuer are copied:
            // if one of those fails, the release below still frees this entry and deletes its
            // file.
            ++kept;
            if (source.pServerURL != nullptr) {
                target.pServerURL[kept - 1] = CopyText(source.pServerURL[i]);
            }
            if (source.pBlobCertIssuerDNs != nullptr) {
                target.pBlobCertIssuerDNs[kept - 1] =
                    CopyBlob(BytesOf(&source.pBlobCertIssuerDNs[i]));
            }
        }
    } catch (...) {
        // Leaves the target empty with only its mechanism type set, and deletes the files
        // duplicated so far.
        ReleaseValResponseFields(target);
        throw;
    }
}

RecordPtr<st_VQ_VAL_RESPONSE> CopyValResponse(const st_VQ_VAL_RESPONSE& source) {
    auto record = NewRecord<st_VQ_VAL_RESPONSE>();
    CopyValResponseFields(source, *record);
    return record;
}

// Copies each certificate's bytes along with its status, so the chain does not depend on the
// entries' buffers afterwards.
RecordPtr<st_VQ_ENCODED_CERT_STATUS_CHAIN> CopyCertStatusChain(
    std::span<const st_VQ_ENCODED_CERT_STATUS> entries) {
    auto chain = NewRecord<st_VQ_ENCODED_CERT_STATUS_CHAIN>();
    chain->encodedCertChainStatus = AllocateZeroed<st_VQ_ENCODED_CERT_STATUS>(entries.size());
    chain->countOfCerts = static_cast<DWORD>(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        chain->encodedCertChainStatus[i].certEncoded = CopyBlob(BytesOf(&entries[i].certEncoded));
        chain->encodedCertChainStatus[i].valStatus = entries[i].valStatus;
    }
    return chain;
}

}  // namespace qvt::certval
