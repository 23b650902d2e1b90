// The current container of the signing control (CurrentContainer.h).
#include "engine/CurrentContainer.h"

#include <cstring>
#include <new>
#include <utility>

#include "engine/FileData.h"
#include "log/QvtLog.h"

namespace qvt::engine {
namespace {

// The kind of a datum's value, asked without reading the value itself.
HRESULT ValueKind(IQVTFileMgmt* files, QVT_HANDLE datum, DWORD* kind) {
    *kind = QVTDATUM_VALUE;
    // `kind` goes in as the general selector and comes back as the specific kind, such as
    // QVTDATUM_VALUE_DATA, which the callers compare.
    return files->GetQVTObjectValues(datum, kind, nullptr, nullptr);
}

// The datum of a section of the container, looked up by its identifier: S_OK with the datum
// in `datum` (the caller's), NR_E_SECTION_ID_ABSENT, or a failure of the look-up.
HRESULT FindSection(IQVTFileMgmt* files, bool silent, QVT_HANDLE file, QVT_HANDLE data,
                    std::span<const BYTE> sectionId, Handle* datum) {
    bool found = false;
    // The empty container argument makes the look-up search the given data part instead of
    // decoding a container, which is also why it can hand out the datum it finds.
    const HRESULT hr =
        SectionIdAlreadyPresent(files, silent, {}, sectionId, file, data, datum->Out(), &found);
    if (FAILED(hr)) return hr;
    // The look-up reports a missing section as success with `found` false; as a failure code here,
    // it lets callers test one result.
    return found ? S_OK : NR_E_SECTION_ID_ABSENT;
}

bool IsSignatureKind(DWORD kind) {
    return kind == QVTOPLIST_OP_SIGNATURE || kind == QVTOPLIST_OP_SIGNATURE_RECORD;
}

// A datum's entry in a listing of sub-sections.
HRESULT DescribeDatum(IQVTFileMgmt* files, QVT_HANDLE datum, SubSection* entry) {
    ObjectBytes value(files);
    DWORD kind = QVTDATUM_VALUE;
    HRESULT hr = value.Read(datum, &kind);
    // A datum without a value is a normal entry. Its index of -1 is also what an unlisted kind
    // gets, so only valueSet tells the two apart.
    if (hr == QVT_E_VALUE_NOT_SET) {
        entry->valueSet = false;
        entry->kindIndex = -1;
    } else if (FAILED(hr)) {
        return hr;
    } else {
        entry->valueSet = true;
        entry->kindIndex = ValueKindIndex(kind);
    }
    ObjectBytes id(files);
    DWORD type = QVTDATUM_SECTION_ID;
    hr = id.Read(datum, &type);
    // A datum without an identifier stays in the listing, with an empty id.
    if (hr == QVT_E_VALUE_NOT_SET) return S_OK;
    if (FAILED(hr)) return hr;
    entry->id.assign(id.Bytes().begin(), id.Bytes().end());
    return S_OK;
}

}  // namespace

// The indexes are fixed by this switch and do not depend on the values of the constants; a nested
// data part, for example, is 3.
LONG ValueKindIndex(DWORD kind) {
    switch (kind) {
        case QVTDATUM_VALUE_BYTES:
            return 0;
        case QVTDATUM_VALUE_ENCRYPTED:
            return 1;
        case QVTDATUM_VALUE_COMPRESSED:
            return 2;
        case QVTDATUM_VALUE_DATA:
            return 3;
        case QVTDATUM_VALUE_QVTFILE:
            return 4;
        default:
            return -1;
    }
}

// *sectionDatum is both input and output: 0 asks for a look-up by identifier, anything else is a
// datum handle to be used directly. Returns NR_S_SECTION_CREATED when a datum was made and S_OK
// when one was reused. The identifier must not be empty even when a datum is remembered.
HRESULT SetSectionData(IQVTFileMgmt* files, bool silent, QVT_HANDLE file,
                       std::span<const BYTE> sectionId,
                       const std::optional<std::string>& description, std::span<const BYTE> value,
                       QVT_HANDLE* sectionDatum) {
    if (file == 0 || sectionId.empty()) return NR_E_INCONSISTENT_STATE;
    Handle datum(files);
    HRESULT result = S_OK;
    // Ownership moves into `datum` and the caller's variable is zeroed, so the handle has a single
    // owner until it is handed back at the end.
    if (*sectionDatum != 0) {
        // The datum found or made before, which a datum made without identifier is only
        // found through.
        datum.Reset(std::exchange(*sectionDatum, 0));
    } else {
        Handle data(files);
        HRESULT hr = ReadHandleValue(files, file, QVTFILE_DATA, &data);
        if (FAILED(hr)) return hr;
        hr = FindSection(files, silent, file, data.Get(), sectionId, &datum);
        // Only a section that is truly absent is created; any other failure of the look-up is
        // returned, since creating then could duplicate an existing section.
        if (hr == NR_E_SECTION_ID_ABSENT) {
            hr = files->CreateQVTObject(QVTOBJ_DATUM, 2, datum.Out());
            // The datum is labelled only when the control holds both an identifier and a
            // description; the description is stored with its terminating zero.
            if (SUCCEEDED(hr) && description) {
                std::vector<BYTE> id(sectionId.begin(), sectionId.end());
                hr = files->SetQVTObjectValues(datum.Get(), QVTDATUM_SECTION_ID, id.data(),
                                               static_cast<DWORD>(id.size()));
                if (SUCCEEDED(hr)) {
                    std::string text = *description;
                    // The length counts the terminating zero: a description of 3 bytes is stored
                    // as 4.
                    hr = files->SetQVTObjectValues(datum.Get(), QVTDATUM_SECTION_DESCRIPTION,
                                                   reinterpret_cast<BYTE*>(text.data()),
                                                   static_cast<DWORD>(text.size() + 1));
                }
            }
            // The datum joins the container only after labelling succeeded, so a failure up to
            // there leaves no half-labelled section behind.
            if (SUCCEEDED(hr)) {
                QVT_HANDLE child = datum.Get();
                hr = files->AddAfterQVTObject(data.Get(), QVTDATA_DATUM, 0, &child, 1);
            }
            if (FAILED(hr)) return hr;
            // Kept apart from `hr`, so that the success of the value write below does not hide
            // that the section is new.
            result = NR_S_SECTION_CREATED;
        } else if (FAILED(hr)) {
            return hr;
        }
    }
    std::vector<BYTE> bytes(value.begin(), value.end());
    const HRESULT hr = files->SetQVTObjectValues(datum.Get(), QVTDATUM_VALUE_BYTES, bytes.data(),
                                                 static_cast<DWORD>(bytes.size()));
    // The datum stays remembered either way: it is in the container now.
    *sectionDatum = datum.Take();
    // A failed write takes precedence over the creation code. A repeated call then finds the datum
    // remembered and reports S_OK, not a creation.
    return FAILED(hr) ? hr : result;
}

// A remembered datum is read at once and `sectionId` is then ignored, so the caller must zero
// *sectionDatum when it turns to another section or container.
HRESULT GetSectionData(IQVTFileMgmt* files, bool silent, QVT_HANDLE file,
                       std::span<const BYTE> sectionId, QVT_HANDLE* sectionDatum,
                       ObjectBytes* value) {
    if (file == 0) return NR_E_INCONSISTENT_STATE;
    if (*sectionDatum == 0) {
        Handle data(files);
        HRESULT hr = ReadHandleValue(files, file, QVTFILE_DATA, &data);
        if (FAILED(hr)) return hr;
        Handle datum(files);
        // Without an identifier the first datum of the container is meant. An enumeration that
        // finds nothing succeeds with a zero handle, which is turned into the absent code.
        if (sectionId.empty()) {
            hr = files->EnumerateQVTObjects(data.Get(), QVTDATA_DATUM, 0, datum.Out(), 0);
            if (SUCCEEDED(hr) && datum.Get() == 0) hr = NR_E_SECTION_ID_ABSENT;
        } else {
            hr = FindSection(files, silent, file, data.Get(), sectionId, &datum);
        }
        // On failure *sectionDatum stays 0, so the next call searches again.
        if (FAILED(hr)) return hr;
        *sectionDatum = datum.Take();
    }
    // From here the datum stays remembered even when reading its value fails.
    DWORD kind = QVTDATUM_VALUE;
    return value->Read(*sectionDatum, &kind);
}

// Without an identifier the container's own top-level datums are listed, otherwise those nested in
// the named section. On failure `out` is left empty, never partly filled.
HRESULT EnumSubSections(IQVTFileMgmt* files, bool silent, QVT_HANDLE file,
                        std::span<const BYTE> sectionId, std::vector<SubSection>* out) {
    out->clear();
    if (file == 0) return NR_E_INCONSISTENT_STATE;
    Handle data(files);
    HRESULT hr = ReadHandleValue(files, file, QVTFILE_DATA, &data);
    if (FAILED(hr)) return hr;
    Handle listed(files);  // the nested data of the section, when one is named
    if (!sectionId.empty()) {
        Handle datum(files);
        hr = FindSection(files, silent, file, data.Get(), sectionId, &datum);
        if (FAILED(hr)) return hr;
        DWORD kind = 0;
        hr = ValueKind(files, datum.Get(), &kind);
        // Only a section whose value is itself a data part has sub-sections; any other kind, or a
        // value that was never set, ends in E_FAIL.
        if (FAILED(hr) || kind != QVTDATUM_VALUE_DATA) return E_FAIL;
        hr = ReadHandleValue(files, datum.Get(), QVTDATUM_VALUE, &listed);
        if (FAILED(hr)) return hr;
    }
    const QVT_HANDLE parent = listed.Get() != 0 ? listed.Get() : data.Get();
    std::vector<SubSection> entries;
    Handle datum(files);
    // `datum` holds the previous entry because the enumeration continues from it. The last
    // argument 0 leaves that handle with its owner, so it is let go by the Reset to the next one.
    for (;;) {
        QVT_HANDLE next = 0;
        hr = files->EnumerateQVTObjects(parent, QVTDATA_DATUM, datum.Get(), &next, 0);
        if (FAILED(hr) || next == 0) break;
        datum.Reset(next);
        SubSection entry;
        hr = DescribeDatum(files, next, &entry);
        if (FAILED(hr)) break;
        entries.push_back(std::move(entry));
    }
    // Reached both at the end of the list, with a success code, and after a failure, where the
    // entries collected so far are dropped.
    if (FAILED(hr)) return hr;
    *out = std::move(entries);
    return S_OK;
}

// Fills `result` from the list's first signature operation and marks it selected when its signer
// id equals `selectedId`. S_OK does not mean a match: callers have to look at m_bSelected.
HRESULT ProcessOpListWithNoVerification(const VerificationContext& context, QVT_HANDLE file,
                                        QVT_HANDLE list, const std::string& selectedId,
                                        CVerfResult& result) {
    IQVTFileMgmt* files = context.files;
    Handle operation(files);
    bool sawSignature = false;
    HRESULT hr = S_OK;
    for (;;) {
        QVT_HANDLE next = 0;
        // Each step releases the operation before it.
        hr = files->EnumerateQVTObjects(list, QVTOPLIST_OPERATIONS, operation.Get(), &next, 1);
        if (FAILED(hr)) break;
        // The enumeration has already released the old operation, so the owner gives it up without
        // releasing it a second time. After a failed step the break above comes first and the
        // owner still releases it.
        operation.Take();
        if (next == 0) break;
        operation.Reset(next);
        DWORD kind = QVTOP_VALUE;
        ObjectBytes value(files);
        hr = value.Read(next, &kind);
        if (FAILED(hr)) break;
        if (!IsSignatureKind(kind)) continue;
        // Further signature operations in the same list are only logged; `result` keeps describing
        // the first.
        if (sawSignature) {
            QVT_LOG_TRACE(QVT_LOG_TAG,
                          "processOpListWithNoVerification: Unidentified token (may be "
                          "encryption) found in ProcessAListOfOpList");
            continue;
        }
        sawSignature = true;

        std::vector<BYTE> signature;
        QVT_HANDLE tokenHandle = 0;
        DWORD tokenKind = 0;
        hr = GetSigBlob(files, list, &signature, &tokenHandle, &tokenKind);
        Handle token(files);
        // Owned before the result is checked, so every return below releases the token.
        token.Reset(tokenHandle);
        if (FAILED(hr)) return hr;
        // NR_S_NO_SIGNATURE is a success code, so ProcessQVTFile carries on with the next list.
        if (hr == NR_S_NO_SIGNATURE || signature.empty()) return NR_S_NO_SIGNATURE;
        // Stored before the signer is compared, so it ends up as the last signature read, whether
        // or not it was the selected one.
        if (context.lastSignature != nullptr) *context.lastSignature = signature;

        // Nothing of an earlier list may remain; without a match, `result` describes the last
        // signature read.
        result.Clear();
        InitialseVerfResultFromSigBlob(context, file, token.Get(), signature, result, nullptr,
                                       tokenKind);
        token.Reset();
        result.m_pOwnerDispatch = context.control;
        // An empty `selectedId` selects nothing, even when the signer id is empty too.
        if (!selectedId.empty() && selectedId == result.m_strSignerId) {
            result.m_bSelected = 1;
            return S_OK;
        }
        if (result.m_strSignerId.empty()) {
            // The heap check's answer for a sound heap (_HEAPOK): the sanitizers check it here.
            QVT_LOG_TRACE(QVT_LOG_TAG,
                          "ProcessAListOfOpList : no signer ID in AuthAttrs! heapchk=%d", -2);
        }
    }
    return hr;
}

// Searches the datum's operation lists, then those of the first datum nested in its value, level
// by level, until a signer matches. With two lists outside and one inside, the order is outer 0,
// outer 1, inner 0. S_OK is also the answer when nothing matched.
HRESULT ProcessQVTFile(const VerificationContext& context, QVT_HANDLE file, QVT_HANDLE datum,
                       const std::string& selectedId, CVerfResult& result) {
    IQVTFileMgmt* files = context.files;
    Handle nested(files);  // the current level's datum when it is not `datum`
    QVT_HANDLE current = datum;
    for (;;) {
        std::vector<QVT_HANDLE> lists;
        LONG lastIndex = -1;
        HRESULT hr = IntialiseVectorWithOpListHandles(files, current, &lists, &lastIndex);
        if (FAILED(hr)) {
            // Released on failure too, since some handles may have been collected before it.
            ReleaseOpListHandles(files, &lists, lastIndex);
            return hr;
        }
        // lastIndex is inclusive, so -1 runs no round and 1 runs two. m_bSelected must be 0 on
        // entry, or no list is looked at.
        for (LONG i = 0; i <= lastIndex && result.m_bSelected == 0; ++i) {
            hr = ProcessOpListWithNoVerification(context, file, lists[static_cast<size_t>(i)],
                                                 selectedId, result);
            if (FAILED(hr)) {
                ReleaseOpListHandles(files, &lists, lastIndex);
                return hr;
            }
        }
        ReleaseOpListHandles(files, &lists, lastIndex);
        if (result.m_bSelected != 0) return S_OK;

        DWORD kind = 0;
        hr = ValueKind(files, current, &kind);
        if (hr == QVT_E_VALUE_NOT_SET) return S_OK;
        if (FAILED(hr)) return hr;
        // Only a nested data part leads further down; any other value is the innermost content and
        // ends the search without error.
        if (kind != QVTDATUM_VALUE_DATA) return S_OK;
        Handle data(files);
        hr = ReadHandleValue(files, current, QVTDATUM_VALUE, &data);
        if (FAILED(hr)) return hr;
        Handle inner(files);
        hr = files->EnumerateQVTObjects(data.Get(), QVTDATA_DATUM, 0, inner.Out(), 0);
        if (FAILED(hr)) return hr;
        if (inner.Get() == 0) return S_OK;
        // Lets go of the previous level's datum, no longer needed at this point. The caller's
        // `datum` is never put into `nested`, so it is not released here.
        nested.Reset(inner.Take());
        current = nested.Get();
    }
}

}  // namespace qvt::engine
