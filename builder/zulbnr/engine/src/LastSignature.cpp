// The last signature of a container (LastSignature.h).
#include "engine/LastSignature.h"

#include <utility>

#include "SignatureParts.h"
#include "engine/ContainerOwners.h"
#include "engine/SignatureAttributes.h"
#include "facades/UnionFacades.h"
#include "log/QvtLog.h"

namespace qvt::engine {
namespace {

// CRYPT_E_NOT_FOUND: no provider holds the certificate's key.
constexpr HRESULT kKeyNotFound = static_cast<HRESULT>(0x80092004);
// CUnionWbUtil::GetCertFramework: neither family knows the certificate's key.
constexpr LONG kNoFamily = 3;

// The operation lists of a datum, released when they go; a list removed from its datum is
// taken out first (the container object released its handle).
class OpLists {
public:
    explicit OpLists(IQVTFileMgmt* files) : files_(files) {}
    ~OpLists() { ReleaseOpListHandles(files_, &handles_, static_cast<LONG>(handles_.size()) - 1); }
    OpLists(const OpLists&) = delete;
    OpLists& operator=(const OpLists&) = delete;

    // The lists of `datum`; QVT_E_VALUE_NOT_SET when it has none.
    HRESULT Collect(QVT_HANDLE datum) {
        ReleaseOpListHandles(files_, &handles_, static_cast<LONG>(handles_.size()) - 1);
        LONG last = -1;
        const HRESULT hr = IntialiseVectorWithOpListHandles(files_, datum, &handles_, &last);
        if (FAILED(hr)) return hr;
        return handles_.empty() ? QVT_E_VALUE_NOT_SET : S_OK;
    }
    const std::vector<QVT_HANDLE>& Handles() const { return handles_; }
    void Forget(size_t index) { handles_[index] = 0; }

private:
    IQVTFileMgmt* files_;
    std::vector<QVT_HANDLE> handles_;
};

// The last signature found on a level: its list, its operation and what it holds.
struct Found {
    explicit Found(IQVTFileMgmt* files) : operation(files) {}
    size_t list = 0;
    Handle operation;
    DWORD kind = 0;
    std::vector<BYTE> signature;
};

// Reads the signatures of a level's lists in container order: counts them, or stops at the
// first (the last made). A list whose signature cannot be read, or holds none, is passed over.
HRESULT ScanLevel(IQVTFileMgmt* files, const OpLists& lists, LastSignatureOp op, DWORD* count,
                  std::optional<Found>* found) {
    for (size_t i = 0; i < lists.Handles().size(); ++i) {
        std::vector<BYTE> bytes;
        QVT_HANDLE operation = 0;
        DWORD kind = 0;
        const HRESULT read = GetSigBlob(files, lists.Handles()[i], &bytes, &operation, &kind);
        Handle owned(files);
        owned.Reset(operation);
        if (FAILED(read) || read == NR_S_NO_SIGNATURE || bytes.empty()) continue;
        if (op == LastSignatureOp::Count) {
            ++*count;
            continue;
        }
        found->emplace(files);
        Found& last = **found;
        last.list = i;
        last.operation.Reset(owned.Take());
        last.kind = kind;
        last.signature = kind == QVTOPLIST_OP_SIGNATURE_RECORD ? RecordSignature(files, bytes)
                                                               : std::move(bytes);
        return S_OK;
    }
    return S_OK;
}

// The results the last signer recorded for the signatures under it, combined with the
// current ones of those signatures over the value: the recorded one when it was a failure,
// else the current one. A signature that recorded none (a plain signing, also one that took
// a deleted sign-over's place beside the signatures it did not sign over) leaves the current
// ones. E_FAIL when a record's number differs from theirs.
HRESULT CombineEarlierResults(const VerificationContext& context, QVT_HANDLE file, QVT_HANDLE datum,
                              ZUL_DATA_BLOB* value, const char* valueFile,
                              const std::vector<DWORD>& recorded,
                              std::vector<HRESULT>* earlierResults) {
    Handle inner(context.files);
    HRESULT hr = FirstNestedDatum(context.files, datum, &inner);
    if (hr != S_OK) return FAILED(hr) ? hr : S_OK;  // nothing nested: nothing to check
    std::vector<HRESULT> current;
    hr = VerifyDataIntegrityOfSignersInADatum(context, file, inner.Get(), value, valueFile,
                                              &current);
    if (FAILED(hr)) return hr;
    if (recorded.empty()) {
        *earlierResults = std::move(current);
        return S_OK;
    }
    if (current.size() != recorded.size()) {
        QVT_LOG_ERROR(QVT_LOG_TAG, "%zu signatures under the last one, %zu results recorded",
                      current.size(), recorded.size());
        return E_FAIL;
    }
    for (size_t i = 0; i < current.size(); ++i) {
        const auto before = static_cast<HRESULT>(recorded[i]);
        earlierResults->push_back(FAILED(before) ? before : current[i]);
    }
    return S_OK;
}

// Whether the user holds the private key of the signer of `last`: the signer's certificate
// (among the container's for a signature record), then the provider that holds its key.
HRESULT CheckPermission(const VerificationContext& context, QVT_HANDLE file, const Found& last) {
    std::vector<std::vector<BYTE>> candidates;
    if (last.kind == QVTOPLIST_OP_SIGNATURE_RECORD) {
        candidates = ContainerCertificates(context.files, file);
    }
    const auto certificate = SignerCertificate(context.util, last.signature, candidates);
    if (!certificate) return NR_E_NO_PERMISSION;
    std::vector<BYTE> bytes = *certificate;
    ZUL_DATA_BLOB blob{static_cast<DWORD>(bytes.size()), bytes.data()};
    _KEYINFO key{};
    const HRESULT hr = context.util->GetCertCSPInfo(&blob, &key);
    if (hr == kKeyNotFound) return NR_E_NO_PERMISSION;
    if (FAILED(hr)) {
        // The providers answer a key they do not hold with codes of their own (the CryptoAPI
        // family's "Error in certificate store." among them): neither family knowing the key
        // is what counts.
        return context.util->GetCertFramework(&blob) == kNoFamily ? NR_E_NO_PERMISSION : hr;
    }
    const bool held = key.cspName != nullptr;
    context.util->VqWBUtilFree(eKeyInfo, reinterpret_cast<LPSTR>(&key));
    return held ? S_OK : NR_E_NO_PERMISSION;
}

// After the outermost datum lost its last operation list: when its value is nested data,
// the first datum of that data takes its place in the file's data part.
// *removed tells whether the outermost datum was taken out (its handle released).
HRESULT Unwrap(IQVTFileMgmt* files, QVT_HANDLE file, QVT_HANDLE data, QVT_HANDLE outermost,
               bool* removed) {
    Handle probe(files);
    const HRESULT lists =
        files->EnumerateQVTObjects(outermost, QVTDATUM_OPLISTS, 0, probe.Out(), 0);
    if (lists != QVT_E_VALUE_NOT_SET) return FAILED(lists) ? lists : S_OK;
    Handle inner(files);
    HRESULT hr = FirstNestedDatum(files, outermost, &inner);
    if (hr != S_OK) return FAILED(hr) ? hr : S_OK;
    // The container object moves only what belongs to nothing: the wrapped datum goes in as
    // a copy of itself.
    ObjectBytes encoded(files);
    hr = files->EncodeQVTObject(QVTOBJ_DATUM, inner.Get(), nullptr, encoded.DataOut(),
                                encoded.SizeOut());
    Handle copy(files);
    if (SUCCEEDED(hr)) {
        hr = files->DecodeQVTObject(QVTOBJ_DATUM, nullptr, encoded.Data(),
                                    static_cast<DWORD>(encoded.Bytes().size()), copy.Out());
    }
    // The wrapped datum was marked modified when the sign-over enveloped it; as the outermost
    // datum again it is as it was before.
    BYTE notModified = FALSE;
    if (SUCCEEDED(hr))
        hr = files->SetQVTObjectValues(copy.Get(), QVTDATUM_MODIFIED, &notModified, 1);
    if (FAILED(hr)) return hr;
    // The wrapped datum goes with the wrapper: no handle into it may outlive the removal.
    inner.Reset();
    Handle following(files);
    hr = files->RemoveQVTObject(data, outermost, following.Out());
    if (FAILED(hr)) return hr;
    *removed = true;
    QVT_HANDLE child = copy.Get();
    if (following.Get() != 0) {
        return files->AddBeforeQVTObject(data, QVTDATA_DATUM, following.Get(), &child, 1);
    }
    Handle made(files);
    hr = files->CreateQVTObject(QVTOBJ_DATA, 2, made.Out());
    if (SUCCEEDED(hr)) hr = files->AddAfterQVTObject(made.Get(), QVTDATA_DATUM, 0, &child, 1);
    if (FAILED(hr)) return hr;
    QVT_HANDLE madeHandle = made.Get();
    return files->SetQVTObjectValues(file, QVTFILE_DATA, reinterpret_cast<BYTE*>(&madeHandle),
                                     sizeof madeHandle);
}

// Removes the last signature found on the outermost level, its list when nothing else is
// left in it, and the sign-over wrapper it leaves empty.
HRESULT Delete(IQVTFileMgmt* files, FileData& fdd, OpLists& lists, Found& last) {
    const QVT_HANDLE list = lists.Handles()[last.list];
    Handle next(files);
    HRESULT hr = files->RemoveQVTObject(list, last.operation.Get(), next.Out());
    if (FAILED(hr)) return hr;
    last.operation.Take();  // the container object released it
    Handle remaining(files);
    hr = files->EnumerateQVTObjects(list, QVTOPLIST_OPERATIONS, 0, remaining.Out(), 0);
    if (hr == QVT_E_VALUE_NOT_SET || (SUCCEEDED(hr) && remaining.Get() == 0)) {
        Handle following(files);
        hr = files->RemoveQVTObject(fdd.Datum(), list, following.Out());
        if (FAILED(hr)) return hr;
        lists.Forget(last.list);
        bool removed = false;
        hr = Unwrap(files, fdd.File(), fdd.Data(), fdd.Datum(), &removed);
        if (removed) fdd.ForgetDatum();
    }
    return FAILED(hr) ? hr : S_OK;
}

}  // namespace

HRESULT OperateLastSignatureQVTBlob(const VerificationContext& context,
                                    zulbnr::OperationState& state, const EncodedContainer& in,
                                    const ContainerOutput* out, ZUL_DATA_BLOB* value,
                                    const char* valueFile, LastSignatureOp op, LastSignature* found,
                                    std::vector<HRESULT>* earlierResults) {
    *found = {};
    if ((in.bytes.empty() && in.file == nullptr) || (op == LastSignatureOp::Delete && !out) ||
        (value != nullptr && valueFile != nullptr)) {
        return E_INVALIDARG;
    }
    IQVTFileMgmt* files = context.files;
    FileData fdd(files);
    // Reading, counting and deleting signatures adds nothing to the container: the host's
    // attributes for its next signature stay out of it.
    zulbnr::OperationState plain;
    plain.silent = state.silent;
    HRESULT hr = InitFDD(files, plain, in, {}, nullptr, FddMode::Sign, nullptr, 0, &fdd);
    if (FAILED(hr)) return hr;

    OpLists outermostLists(files);
    std::optional<Found> last;
    std::vector<DWORD> recorded;
    Handle nested(files);
    QVT_HANDLE current = fdd.Datum();
    for (bool outermost = true;; outermost = false) {
        OpLists levelLists(files);
        OpLists& lists = outermost ? outermostLists : levelLists;
        hr = lists.Collect(current);
        if (FAILED(hr)) break;
        hr = ScanLevel(files, lists, op, &found->count, &last);
        if (FAILED(hr)) break;
        if (op == LastSignatureOp::Delete && outermost && !last) {
            hr = NR_E_NO_SIGNATURE_IN_OUTERMOST_LEVEL;
            break;
        }
        if (last) {
            if (last->kind == QVTOPLIST_OP_SIGNATURE_RECORD) {
                AuthAttrRecord attributes;  // its temporary image file goes with it
                const HRESULT read = GetAuthAttrsFromSignature(
                    files, last->operation.Get(), context.signatureType.c_str(), &attributes);
                if (SUCCEEDED(read)) {
                    found->signerId = attributes.signatureId;
                    recorded = attributes.earlierResults;
                } else if (read != QVT_E_VALUE_NOT_SET) {
                    hr = read;
                    break;
                }
            }
            if (value != nullptr || valueFile != nullptr) {
                hr = CombineEarlierResults(context, fdd.File(), current, value, valueFile, recorded,
                                           earlierResults);
            }
            break;
        }
        Handle inner(files);
        hr = FirstNestedDatum(files, current, &inner);
        if (hr != S_OK) {
            if (hr == S_FALSE) hr = S_OK;
            break;
        }
        nested.Reset(inner.Take());
        current = nested.Get();
    }

    if (SUCCEEDED(hr) && op == LastSignatureOp::Delete) {
        hr = CheckPermission(context, fdd.File(), *last);
        if (SUCCEEDED(hr)) hr = Delete(files, fdd, outermostLists, *last);
        if (SUCCEEDED(hr)) hr = fdd.Encode(*out);
    }
    if (last && op == LastSignatureOp::Get) {
        found->signature = last->signature;
        found->kind = last->kind;
    }
    if (FAILED(hr) && op != LastSignatureOp::Count) {
        found->signature.clear();
        found->kind = kNoSignatureKind;
        found->signerId.clear();
    }
    QVT_LOG_TRACE(QVT_LOG_TAG, "operateLastSignatureQVTBlob(%d): 0x%x", static_cast<int>(op),
                  static_cast<unsigned>(hr));
    return hr;
}

}  // namespace qvt::engine
