/*
 * Reads, counts and deletes the last signature of a container given as a file or as bytes. The
 * public methods check their arguments and pass on to DeleteInFile, DeleteInBlob, Get or Count;
 * these make sure the engine objects exist, map the path or copy the bytes, and call Operate.
 * Operate is the one place that runs the engine's walk and records its outcome in the shared
 * control state. A file and a blob never come together: a null file or path selects the bytes.
 */
#include "LastSignatureArea.h"

#include <string>
#include <utility>
#include <vector>

#include "VariantArrays.h"
#include "VerificationArea.h"
#include "com/bstr.h"
#include "engine/Conversions.h"
#include "log/QvtLog.h"
#include "win/files.h"
#include "win/paths.h"

namespace qvt::zulbnr {
namespace {

constexpr char kLogTag[] = "DIDOV";

// Puts raw bytes into the caller's VARIANT as a byte string. VariantClear frees what the VARIANT
// held, so `bytes` must not point into that old value, and the VARIANT must be a valid one, which
// the callers test with IsTextResult beforehand.
void SetBytes(VARIANT* out, std::span<const BYTE> bytes) {
    VariantClear(out);
    out->vt = VT_BSTR;
    out->bstrVal = com::AllocBstrFromBytes(bytes.data(), bytes.size());
}

void SetText(VARIANT* out, const std::string& text) { SetBytes(out, BytesOf(text)); }

}  // namespace

// Runs one operation over the container and updates the control state that depends on it. `value`
// and `valueFile` are two forms of the same optional data, used by deletions; `found` must not be
// null, because a count is read from it.
HRESULT CLastSignatureArea::Operate(const char* path, std::span<const BYTE> bytes,
                                    ZUL_DATA_BLOB* value, const char* valueFile,
                                    engine::LastSignatureOp op, engine::LastSignature* found,
                                    engine::ObjectBytes* deleted) {
    const engine::VerificationContext context =
        VerificationContextOf(state_, host_.ControlDispatch(), state_.silent != 0);
    // The bytes are only viewed, so the caller's string has to live until Operate returns.
    const engine::EncodedContainer in =
        path != nullptr ? engine::EncodedContainer::InFile(path) : engine::EncodedContainer(bytes);
    // A deletion has one target: the `deleted` buffer when there is one, else the file it was read
    // from. Reading and counting pass no output to the engine at all.
    const engine::ContainerOutput out{deleted, deleted == nullptr ? path : nullptr};
    // A delete with data leaves the combined results of this container's signatures, in
    // place of any an earlier call left.
    std::vector<HRESULT> combined;
    const HRESULT hr = engine::OperateLastSignatureQVTBlob(
        context, state_, in, op == engine::LastSignatureOp::Delete ? &out : nullptr, value,
        valueFile, op, found, &combined);
    // A deletion without data leaves earlierResults as it was; one with data replaces it, and
    // empties it on failure so that results of another container are not taken for this one's.
    if (op == engine::LastSignatureOp::Delete && (value != nullptr || valueFile != nullptr)) {
        state_.sign.earlierResults = SUCCEEDED(hr) ? std::move(combined) : std::vector<HRESULT>{};
    }
    // Count takes its answer from this field, not from its own `found`.
    if (op == engine::LastSignatureOp::Count) state_.signatureCount = found->count;
    QVT_LOG_TRACE(kLogTag, "last signature (%d): 0x%x", static_cast<int>(op),
                  static_cast<unsigned>(hr));
    return hr;
}

// ---- Deleting ------------------------------------------------------------------------------

LONG CLastSignatureArea::deleteLastSignatureQVTFile(LPCSTR szQVTFileName) {
    return DeleteInFile(szQVTFileName, nullptr);
}

LONG CLastSignatureArea::deleteLastSignatureQVTFileWithData(LPCSTR szQVTFileName,
                                                            LPCSTR szValueFileName) {
    // A value name that is not a file name becomes null, and the deletion then runs as one without
    // data.
    return DeleteInFile(szQVTFileName, IsFileName(szValueFileName) ? szValueFileName : nullptr);
}

LONG CLastSignatureArea::deleteLastSignatureQVTFileBlob(VARIANT* pVarQVTFile) {
    return DeleteInBlob(pVarQVTFile, nullptr);
}

LONG CLastSignatureArea::deleteLastSignatureQVTFileBlobWithData(BSTR* blobValue,
                                                                VARIANT* pVarQVTFile) {
    return DeleteInBlob(pVarQVTFile, blobValue);
}

// Checks run from cheap to costly, and the lock is taken last, once the file is known to be
// readable.
LONG CLastSignatureArea::DeleteInFile(LPCSTR file, LPCSTR valueFile) {
    if (!IsFileName(file)) return E_INVALIDARG;
    HRESULT hr = state_.engine.CreateInstances();
    if (FAILED(hr)) return hr;
    const std::string path = win::MapPath(file);
    if (!engine::IsReadableFile(path.c_str())) return static_cast<HRESULT>(GetLastError());
    // Writers of one container take turns from reading it to replacing it.
    win::WriterLock lock;
    // Locks the mapped path, the same one Operate reads and replaces; `lock` is a local so that it
    // lasts until Operate has returned.
    if (const DWORD locked = lock.Acquire(path); locked != ERROR_SUCCESS) {
        return HRESULT_FROM_WIN32(locked);
    }
    engine::LastSignature found;
    // The container is rewritten through a replacement, only when the deletion succeeded.
    return Operate(path.c_str(), {}, nullptr, valueFile, engine::LastSignatureOp::Delete, &found);
}

LONG CLastSignatureArea::DeleteInBlob(VARIANT* container, BSTR* value) {
    if (container == nullptr || !IsTextResult(container)) return E_INVALIDARG;
    HRESULT hr = state_.engine.CreateInstances();
    if (FAILED(hr)) return hr;
    // This copy is needed because SetBytes clears the container at the end, and a failed deletion
    // hands the same bytes back. VT_EMPTY and VT_NULL count as a container of no bytes.
    const std::string bytes =
        container->vt == VT_BSTR ? com::BstrBytes(container->bstrVal) : std::string();
    std::string valueBytes;
    ZUL_DATA_BLOB valueBlob{};
    if (value != nullptr && *value != nullptr) {
        valueBytes = com::BstrBytes(*value);
        // valueBlob points into valueBytes, which must stay in scope and unchanged until Operate
        // returns.
        valueBlob = {static_cast<DWORD>(valueBytes.size()),
                     reinterpret_cast<BYTE*>(valueBytes.data())};
    }
    engine::LastSignature found;
    // Built on the container file object, so CreateInstances has to succeed first.
    engine::ObjectBytes deleted(state_.engine.Files());
    hr = Operate(nullptr, BytesOf(bytes),
                 value != nullptr && *value != nullptr ? &valueBlob : nullptr, nullptr,
                 engine::LastSignatureOp::Delete, &found, &deleted);
    // Copies the result out while `deleted` still holds it. Given VT_EMPTY and a failed deletion,
    // the caller gets back an empty VT_BSTR.
    SetBytes(container, SUCCEEDED(hr) ? deleted.Bytes() : BytesOf(bytes));
    return hr;
}

// ---- Reading -------------------------------------------------------------------------------

LONG CLastSignatureArea::getLastSignatureQVTFile(LPCSTR szQVTFileName, VARIANT* pVarSignature) {
    if (!IsFileName(szQVTFileName)) return E_INVALIDARG;
    return Get(szQVTFileName, nullptr, pVarSignature, false);
}

LONG CLastSignatureArea::getLastSignatureQVTFileBlob(BSTR* blobQVTFile, VARIANT* pVarSignature) {
    // Get dereferences the blob without a test of its own, so both null checks belong here.
    if (blobQVTFile == nullptr || *blobQVTFile == nullptr) return E_INVALIDARG;
    return Get(nullptr, blobQVTFile, pVarSignature, false);
}

LONG CLastSignatureArea::getSignerIdOfLastSignerQVTFile(LPCSTR szQVTFileName,
                                                        VARIANT* pVarSignerId) {
    if (!IsFileName(szQVTFileName)) return E_INVALIDARG;
    return Get(szQVTFileName, nullptr, pVarSignerId, true);
}

LONG CLastSignatureArea::getSignerIdOfLastSignerQVTFileBlob(BSTR* blobQVTFile,
                                                            VARIANT* pVarSignerId) {
    if (blobQVTFile == nullptr || *blobQVTFile == nullptr) return E_INVALIDARG;
    return Get(nullptr, blobQVTFile, pVarSignerId, true);
}

// Shared by the four reading methods; `signerId` chooses which field of `found` is answered.
// Returns ahead of the walk, for a bad argument or failed creation, leave `out` untouched.
LONG CLastSignatureArea::Get(LPCSTR file, BSTR* blob, VARIANT* out, bool signerId) {
    if (out == nullptr || !IsTextResult(out)) return E_INVALIDARG;
    HRESULT hr = state_.engine.CreateInstances();
    if (FAILED(hr)) return hr;
    engine::LastSignature found;
    if (file != nullptr) {
        const std::string path = win::MapPath(file);
        hr = engine::IsReadableFile(path.c_str())
                 ? Operate(path.c_str(), {}, nullptr, nullptr, engine::LastSignatureOp::Get, &found)
                 : static_cast<HRESULT>(GetLastError());
    } else {
        const std::string bytes = com::BstrBytes(*blob);
        hr = Operate(nullptr, BytesOf(bytes), nullptr, nullptr, engine::LastSignatureOp::Get,
                     &found);
    }
    if (!signerId) {
        SetBytes(out, found.signature);
    } else if (SUCCEEDED(hr)) {
        SetText(out, found.signerId);
    }
    return hr;
}

// ---- Counting ------------------------------------------------------------------------------

LONG CLastSignatureArea::getSignatureCountQVTFile(LPCSTR szQVTFileName, LONG* pCount) {
    if (!IsFileName(szQVTFileName) || pCount == nullptr) return E_INVALIDARG;
    return Count(szQVTFileName, nullptr, pCount);
}

LONG CLastSignatureArea::getSignatureCountQVTFileBlob(BSTR* blobQVTFile, LONG* pCount) {
    QVT_LOG_TRACE(kLogTag, "Entered getSignatureCountQVTFile");
    // Stricter than the reading methods, which let an empty byte string through to the engine: a
    // count refuses it at once and leaves *pCount alone.
    if (blobQVTFile == nullptr || *blobQVTFile == nullptr || SysStringByteLen(*blobQVTFile) == 0 ||
        pCount == nullptr) {
        return E_INVALIDARG;
    }
    return Count(nullptr, blobQVTFile, pCount);
}

LONG CLastSignatureArea::Count(LPCSTR file, BSTR* blob, LONG* count) {
    // There is no early return on failure here, unlike in Get: control must reach the assignment
    // of *count below, so that a failed creation also answers 0.
    HRESULT hr = state_.engine.CreateInstances();
    engine::LastSignature found;
    if (SUCCEEDED(hr) && file != nullptr) {
        const std::string path = win::MapPath(file);
        hr = engine::IsReadableFile(path.c_str()) ? Operate(path.c_str(), {}, nullptr, nullptr,
                                                            engine::LastSignatureOp::Count, &found)
                                                  : static_cast<HRESULT>(GetLastError());
    } else if (SUCCEEDED(hr)) {
        const std::string bytes = com::BstrBytes(*blob);
        hr = Operate(nullptr, BytesOf(bytes), nullptr, nullptr, engine::LastSignatureOp::Count,
                     &found);
    }
    // A failed count answers 0, not what an earlier count left.
    *count = SUCCEEDED(hr) ? static_cast<LONG>(state_.signatureCount) : 0;
    return hr;
}

}  // namespace qvt::zulbnr
