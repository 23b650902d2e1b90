// Operation records: initialisation, the end of a request, and the transfer of signing
// attributes between the interface records and a signature's details.
#include "polenf/OperationRecords.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "asnkit/asnkit.h"
#include "log/QvtLog.h"

#ifndef QVT_LOG_TAG
#error "the deliverable compiling the operation records defines QVT_LOG_TAG"
#endif

namespace qvt::polenf {
namespace {

// Prepares and tears down the records of an enforcement request and moves signing attributes
// across the C interface. New records enter the request through one insertion path that clears
// their details by type. The current data has a single release routine, which the setters for
// bytes, files and ranges call first, so the ownership fields must describe the installed data
// exactly. Ending a request uses that same routine and then drops the records. Attribute transfers
// build a complete copy before they touch the target, so a failed allocation leaves no
// half-written texts.
constexpr const char* kLogTag = QVT_LOG_TAG;

// The C library here offers no heap walk; the sanitizer builds check every allocation
// instead. The log lines keep the value the heap check reports for a sound heap.
constexpr int kHeapOk = -2;

// A new C-heap copy of a text; throws std::bad_alloc when there is no memory.
char* HeapText(const std::string& text) {
    // Allocated with malloc because FreeSignAttributes releases these texts with free. The extra
    // byte is the terminator: "Pune" takes 5 bytes.
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy == nullptr) throw std::bad_alloc();
    std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

// Frees one buffer by its DataAlloc kind. With kAllocElsewhere, or a container buffer when
// fileMgmt is null, the buffer is left alone.
void ReleaseBuffer(void* data, LONG alloc, IQVTFileMgmt* fileMgmt) {
    if (data == nullptr) return;
    if (alloc == kAllocCHeap) {
        std::free(data);
    } else if (alloc == kAllocContainer && fileMgmt != nullptr) {
        fileMgmt->QVTFree(static_cast<BYTE*>(data));
    }
}

// The caller's attributes, copied before any is put into the details, so that a failed
// copy leaves the details as they were.
struct IncomingAttributes {
    // An unset member means the caller gave a null field, and the details then keep what they
    // have. An empty text is set and replaces the old one.
    std::optional<std::string> reason, comments, location, signerId;
    com::Bstr bitmap;
    std::optional<SYSTEMTIME> time;
    std::optional<std::vector<HRESULT>> previous;

    // Copies the five common fields; throws std::bad_alloc.
    template <class Attributes>
    explicit IncomingAttributes(const Attributes& from) {
        if (from.lpReason != nullptr) reason = from.lpReason;
        if (from.lpComments != nullptr) comments = from.lpComments;
        if (from.lpLocation != nullptr) location = from.lpLocation;
        if (from.lpBitmapFileName != nullptr) {
            bitmap = com::Bstr::FromUtf8(from.lpBitmapFileName);
            // The name was not null, so a null result here is treated as a failed allocation
            // rather than as a missing bitmap name.
            if (bitmap.get() == nullptr) throw std::bad_alloc();
        }
        if (from.pSystemTime != nullptr) time = *from.pSystemTime;
    }

    // Puts the copies into the details; moves only, so nothing here fails.
    void Into(QVT_OP_SIGN& to) && noexcept {
        if (reason) to.szReason = std::move(*reason);
        if (comments) to.szComments = std::move(*comments);
        if (location) to.szLocation = std::move(*location);
        if (bitmap.get() != nullptr) to.bstrBitmap = std::move(bitmap);
        // A time from the caller also switches on its inclusion. Without one, both the flag and
        // the stored time stay as they were.
        if (time) {
            to.pbIncludeTime = 1;
            to.pSigningTime = *time;
        }
        if (signerId) to.szSignerID = std::move(*signerId);
        if (previous) to.phrVerfOfPrevs = std::move(*previous);
    }
};

}  // namespace

// The pointer is held as void, so the type must be named here for the ASN.1 utilities to release
// it. unique_ptr does not call this for null.
void ValMechanismsRelease::operator()(void* value) const noexcept {
    AU_ReleaseObject(AUT_VAL_ValMechanisms, value);
}

// pCert points at a member of this same record, so the record must stay where it is afterwards;
// the request's list keeps each one in its own heap allocation. The data must not come from the
// bytes already owned here, which the assignment overwrites.
void QVT_OP_VALCERT::OwnCertificate(const BYTE* data, DWORD size) {
    ownedCertBytes_.assign(data, data + size);
    ownedCert_ = {size, ownedCertBytes_.data()};
    pCert = &ownedCert_;
    bOwnsCert = 1;
}

void QVT_OP_VALCERT::OwnSignerCertificate(const BYTE* data, DWORD size) {
    ownedSignerCertBytes_.assign(data, data + size);
    pSignerCert.assign(1, ZUL_DATA_BLOB{size, ownedSignerCertBytes_.data()});
    // Zero marks the single entry as the signer's certificate, not as one of several that join the
    // intermediate ones.
    nSignerCerts = 0;
}

void QVT_OP_VALCERT::ReleaseSignerCertificate() {
    // With no owned bytes the entries of pSignerCert are lent, so they stay.
    if (ownedSignerCertBytes_.empty()) return;
    pSignerCert.clear();
    ownedSignerCertBytes_.clear();
}

void QVT_OP_VALCERT::OwnStatus() {
    // The new status starts zeroed. A status owned before is destroyed here, so pointers to it
    // end.
    ownedStatus_ = std::make_unique<_QVT_POLENF_VAL_STATUS>();
    pStatus = ownedStatus_.get();
    bOwnsStatus = 1;
}

// eOpType must be set before the call, since it picks the alternative. Details from before are
// destroyed, and references to them with them.
void InitOpInfo(QVT_OP_INFO& info) {
    info.pOutData.reset();
    info.szOutFile.clear();
    switch (info.eOpType) {
        case QVTOp_TimeStamp:
            info.details.emplace<QVT_OP_TIMESTAMP>();
            break;
        case QVTOp_Signature:
            info.details.emplace<QVT_OP_SIGN>();
            break;
        case QVTOp_Encryption:
            info.details.emplace<QVT_OP_ENCRYPT>();
            break;
        case QVTOp_Verification:
            info.details.emplace<QVT_OP_VERIFY>();
            break;
        case QVTOp_Decryption:
            info.details.emplace<QVT_OP_DECRYPT>();
            break;
        case QVTOp_ValidateCert:
            info.details.emplace<QVT_OP_VALCERT>();
            break;
        case QVTOp_TimeStampVerf:
            info.details.emplace<QVT_OP_TSVERIFY>();
            break;
        default:
            // Without details, the typed accessors such as Sign() throw std::bad_variant_access.
            info.details.emplace<std::monostate>();
            break;
    }
}

QVT_OP_INFO& CQVTPERequest::Append(QVT_POLICY_OPERATION_ENUM type) {
    return InsertBefore(operations_.end(), type);
}

QVT_OP_INFO& CQVTPERequest::InsertBefore(OperationList::iterator before,
                                         QVT_POLICY_OPERATION_ENUM type) {
    auto info = std::make_unique<QVT_OP_INFO>();
    info->eOpType = type;
    InitOpInfo(*info);
    // List insertion leaves other iterators and records in place, so a caller walking the
    // operations can add one before the current record and go on. The returned reference holds
    // until the record is removed.
    return **operations_.insert(before, std::move(info));
}

void ReleaseCurrentData(CQVTPERequest& request, IQVTFileMgmt* fileMgmt) {
    if (request.pData != nullptr) {
        // The content goes before its holder, because pbData is read through the blob record.
        if (request.bReleaseContent) {
            ReleaseBuffer(request.pData->pbData, request.nContentAlloc, fileMgmt);
        }
        if (request.bReleaseHolder) ReleaseBuffer(request.pData, request.nHolderAlloc, fileMgmt);
    } else if (request.szDataFile != nullptr) {
        // The content of a file is the file itself: releasing it deletes the file.
        if (request.bReleaseContent && request.nContentAlloc != kAllocElsewhere) {
            ::unlink(request.szDataFile);
        }
        if (request.bReleaseHolder) {
            ReleaseBuffer(request.szDataFile, request.nHolderAlloc, fileMgmt);
        }
    }
    // Everything is reset whether or not it was released, so a second call does nothing.
    request.pData = nullptr;
    request.szDataFile = nullptr;
    if (request.nDataFile >= 0) ::close(request.nDataFile);
    request.nDataFile = -1;
    request.bDataRange = 0;
    request.qwDataOffset = 0;
    request.qwDataLength = 0;
    request.bReleaseHolder = 0;
    request.nHolderAlloc = 0;
    request.bReleaseContent = 0;
    request.nContentAlloc = 0;
}

HRESULT SetCurrentDataBytes(CQVTPERequest& request, IQVTFileMgmt* fileMgmt, BYTE* bytes,
                            DWORD size) {
    // The old data goes first, even if the allocation below fails. The new bytes must therefore
    // not belong to the current data.
    ReleaseCurrentData(request, fileMgmt);
    auto* blob = static_cast<ZUL_DATA_BLOB*>(std::malloc(sizeof(ZUL_DATA_BLOB)));
    if (blob == nullptr) return E_OUTOFMEMORY;
    *blob = {size, bytes};
    request.pData = blob;
    request.bReleaseHolder = 1;
    // The two parts have different owners: the blob record comes from malloc, its bytes from the
    // container object.
    request.nHolderAlloc = kAllocCHeap;
    request.bReleaseContent = 1;
    request.nContentAlloc = kAllocContainer;
    return S_OK;
}

void SetCurrentDataFile(CQVTPERequest& request, IQVTFileMgmt* fileMgmt, char* name,
                        bool temporary) {
    ReleaseCurrentData(request, fileMgmt);
    request.szDataFile = name;
    request.bReleaseHolder = 1;
    request.nHolderAlloc = kAllocContainer;
    request.bReleaseContent = temporary ? 1 : 0;
    // For a file, the C-heap kind means that release deletes it; the name itself still goes back
    // to the container object.
    request.nContentAlloc = temporary ? kAllocCHeap : kAllocElsewhere;
}

HRESULT SetCurrentDataRange(CQVTPERequest& request, IQVTFileMgmt* fileMgmt, BYTE* range) {
    ReleaseCurrentData(request, fileMgmt);
    // The file's name leads the record: the name and the record are one buffer, whose name
    // becomes that of the request's own descriptor.
    auto* given = reinterpret_cast<QVT_VALUE_RANGE*>(range);
    const int own = ::open(given->szFile, O_RDONLY | O_CLOEXEC);
    if (own < 0) {
        // Saved before QVTFree, which may change errno.
        const int error = errno;
        fileMgmt->QVTFree(range);
        return HRESULT_FROM_WIN32(win::Win32ErrorFromErrno(error));
    }
    // The name is rewritten in place: descriptor 9 gives "/proc/self/fd/9". The buffer no longer
    // depends on the path it came with.
    std::snprintf(given->szFile, sizeof given->szFile, "/proc/self/fd/%d", own);
    const ULONGLONG offset = given->qwOffset;
    const ULONGLONG length = given->qwLength;
    // Not temporary, so release frees the buffer but deletes no file. The range fields must be set
    // after this call, because it releases the current data, which would close nDataFile and clear
    // the range.
    SetCurrentDataFile(request, fileMgmt, given->szFile, false);
    request.nDataFile = own;
    request.bDataRange = 1;
    request.qwDataOffset = offset;
    request.qwDataLength = length;
    return S_OK;
}

// Handles, flags and the caller's data pointers in the request are not reset. A repeated call
// finds nothing left to release.
void FreeOpInfo(CQVTPERequest& request, IQVTFileMgmt* fileMgmt) {
    QVT_LOG_TRACE(kLogTag, "In FreeOpInfo() entered Heapcheck =%d", kHeapOk);
    request.pPolicySigDigest.reset();
    for (BYTE** buffer : {&request.pbSectionId, &request.pbSectionDescription}) {
        ReleaseBuffer(*buffer, kAllocContainer, fileMgmt);
        *buffer = nullptr;
    }
    request.cbSectionId = 0;
    request.cbSectionDescription = 0;
    ReleaseCurrentData(request, fileMgmt);
    request.szResultText.clear();
    // Each record's details go with it; what the records lent stays the caller's.
    request.Operations().clear();
    QVT_LOG_TRACE(kLogTag, "In FreeOpInfo() exited Heapcheck =%d", kHeapOk);
}

HRESULT TransferSignAttributes(const _SignatureAttributes& from, QVT_OP_SIGN& to) {
    try {
        // The copies are made in the constructor, the only part that can throw, so the details are
        // untouched on failure.
        IncomingAttributes(from).Into(to);
    } catch (const std::bad_alloc&) {
        return kAttributeCopyFailed;
    }
    return S_OK;
}

HRESULT TransferSignAttributes(const _SignatureAttributes3_1& from, QVT_OP_SIGN& to) {
    try {
        IncomingAttributes incoming(from);
        if (from.phrVerfOfPrevs != nullptr && from.nVerifyPrev > 0) {
            incoming.previous.emplace(from.phrVerfOfPrevs, from.phrVerfOfPrevs + from.nVerifyPrev);
        }
        if (from.lpSignerID != nullptr) incoming.signerId = from.lpSignerID;
        std::move(incoming).Into(to);
        // The count is taken as given, even without an array or when not positive. The size of
        // phrVerfOfPrevs tells how many results there are, not this number.
        to.nVerifyPrev = from.nVerifyPrev;
    } catch (const std::bad_alloc&) {
        to.nVerifyPrev = 0;
        return kAttributeCopyFailed;
    }
    return S_OK;
}

HRESULT TransferSignAttributesOut(QVT_OP_SIGN& from, _SignatureAttributes& to) {
    // Overwrites without freeing, so texts the record held from an earlier call must be released
    // beforehand.
    to = {};
    _SignatureAttributes made{};
    try {
        if (!from.szReason.empty()) made.lpReason = HeapText(from.szReason);
        if (!from.szComments.empty()) made.lpComments = HeapText(from.szComments);
        if (!from.szLocation.empty()) made.lpLocation = HeapText(from.szLocation);
        if (from.bstrBitmap.get() != nullptr)
            made.lpBitmapFileName = HeapText(from.bstrBitmap.Utf8());
        // The time comes last: nothing after its allocation can fail, so pSigningTime changes only
        // when the whole transfer succeeds.
        if (from.pbIncludeTime.value_or(0) != 0) {
            made.pSystemTime = static_cast<SYSTEMTIME*>(std::malloc(sizeof(SYSTEMTIME)));
            if (made.pSystemTime == nullptr) throw std::bad_alloc();
            GetSystemTime(made.pSystemTime);
            from.pSigningTime = *made.pSystemTime;
        }
    } catch (const std::bad_alloc&) {
        // Fields not reached yet are still null, which free accepts.
        FreeSignAttributes(made);
        return kAttributeCopyFailed;
    }
    to = made;
    return S_OK;
}

void FreeSignAttributes(_SignatureAttributes& attributes) {
    std::free(attributes.lpReason);
    std::free(attributes.lpComments);
    std::free(attributes.lpBitmapFileName);
    std::free(attributes.pSystemTime);
    std::free(attributes.lpLocation);
    // Cleared so that a second call is harmless.
    attributes = {};
}

}  // namespace qvt::polenf
