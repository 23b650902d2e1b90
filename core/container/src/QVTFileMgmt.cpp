// The methods of IQVTFileMgmt that act on whole objects: creating, encoding, decoding,
// releasing, versions, the value dispatch, enveloping and comparing. The child lists are in
// ContainerLists.cpp, the value types in ContainerValues.cpp.
#include "QVTFileMgmt.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ContainerRecords.h"
#include "ContainerRules.h"
#include "ObjectKinds.h"
#include "log/QvtLog.h"
#include "win/paths.h"

namespace qvtff {

namespace {

// A code outside the table gets the fallback text, so the result is never null and FormatQVTError
// can measure it without a check.
const char* ErrorText(HRESULT code) {
    struct Row {
        HRESULT code;
        const char* text;
    };
    static constexpr Row kTexts[] = {
        {QVT_E_INVALID_PREVIOUS, "Invalid previous object"},
        {QVT_E_VALUE_NOT_SET, "The value requested is not set"},
        {QVT_E_UNEXPECTED_OBJECT, "The object passed is not of expected type"},
        {QVT_E_INVALID_OBJECT_TYPE, "The object type passed is not valid"},
        {QVT_E_UNEXPECTED_CHILD, "The child object passed is not of expected type"},
        {QVT_E_INVALID_CHILD_TYPE, "The child object type passed is not valid"},
        {QVT_E_VERSION, "The version passed is not supported"},
        {QVT_E_VALUE_TYPE, "The value type passed is unexpected"},
        {QVT_E_NOT_IMPLEMENTED, "The operation requested is not implemented"},
        {QVT_E_INVALID_PARAMETER, "Atleast one of the parameters passed is not valid"},
        {QVT_E_NO_MEMORY, "Memory allocation failed"},
        {QVT_E_ALREADY_MEMBER,
         "The object is already a member of an object, it can't be added to some other object"},
        {QVT_E_INVALID_OID, "The OID passed is not valid"},
        {QVT_E_ASN_ENCODE, "Error occured in ASN encoding"},
        {QVT_E_ASN_DECODE, "Error occured in ASN decoding"},
        {QVT_E_ASN_CONVERSION, "Error occured in ASN Conversion routine, Bad data"},
    };
    for (const Row& row : kTexts) {
        if (row.code == code) return row.text;
    }
    return "Can't format the error code";
}

// An encoding into a file that failed: for want of room (a full device, the user's quota, or
// a file size limit, which a write meets alike) the disk is full, as the caller must say;
// anything else is the encoding's own failure.
HRESULT WriteFailure(int error) {
    const bool noRoom = error == ENOSPC || error == EDQUOT || error == EFBIG;
    return noRoom ? HRESULT_FROM_WIN32(ERROR_DISK_FULL) : E_FAIL;
}

}  // namespace

// ---- Construction --------------------------------------------------------------------------

CQVTFileMgmt::CQVTFileMgmt() = default;

// The records this object made and still holds go with its table, each releasing the value
// it owns.
CQVTFileMgmt::~CQVTFileMgmt() = default;

// ---- Shared routines -----------------------------------------------------------------------

HRESULT CQVTFileMgmt::NewMemberHandle(DWORD kind, DWORD version, void** where, QVT_HANDLE* handle) {
    // The record's own value stays empty, so releasing this handle drops the record and leaves the
    // parent's value alone. The storage at `where` must stay in place while the handle is used,
    // because each read goes through it.
    auto record = std::make_unique<HandleRecord>();
    record->kind = kind;
    record->version = version;
    record->Refer(where);
    return AddRecord(std::move(record), handle);
}

// The record is given up whatever the outcome, so a caller must not touch it afterwards. *handle
// is written only when a number was issued.
HRESULT CQVTFileMgmt::AddRecord(std::unique_ptr<HandleRecord> record, QVT_HANDLE* handle) {
    const QVT_HANDLE added = handles_.Add(std::move(record));
    if (added == 0) return QVT_E_NO_MEMORY;
    *handle = added;
    return S_OK;
}

// For files and datums the version inside the value wins over the record's. A decoded file, for
// example, has record version 0 from its kind's row but reports the version field that was
// decoded. Without a value, the record's version is the answer.
DWORD CQVTFileMgmt::VersionOf(const HandleRecord& object) {
    if (object.kind == QVTOBJ_FILE && object.value() != nullptr) {
        return static_cast<DWORD>(object.as<schema::QVTFile>()->version);
    }
    if (object.kind == QVTOBJ_DATUM && object.value() != nullptr) {
        return static_cast<DWORD>(object.as<schema::QVTDatum>()->version);
    }
    return object.version;
}

// Compares addresses, not contents, and counts `outer` itself as contained. `inner` may also be
// the address of a list head field, which exists even while the list is empty; that is why
// &file->data and &value->qvtData are compared besides the values.
bool CQVTFileMgmt::Contains(DWORD outerKind, const void* outer, const void* inner) {
    // A walk with its own stack, so that it reaches every level however deep the values
    // are nested: a bounded walk would let a value into its own descendant below the bound.
    struct Place {
        DWORD kind;
        const void* value;
    };
    std::vector<Place> pending{{outerKind, outer}};
    auto pushList = [&](const schema::QVTData* list) {
        for (; list != nullptr; list = list->next) pending.push_back({QVTOBJ_DATUM, list->element});
    };
    // Taking from the back makes the walk depth first, though the order does not change the
    // answer. For a datum D that holds the list A, B, pending goes from D to A, B, and then B is
    // examined before A.
    while (!pending.empty()) {
        const Place place = pending.back();
        pending.pop_back();
        // Null places come from empty values and from list nodes without an element. Skipping them
        // before the comparison also means that a null `inner` never matches.
        if (place.value == nullptr) continue;
        if (place.value == inner) return true;
        switch (place.kind) {
            case QVTOBJ_FILE: {
                const auto* file = static_cast<const schema::QVTFile*>(place.value);
                if (&file->data == inner) return true;
                pushList(file->data);
                break;
            }
            case QVTOBJ_DATA:
                pushList(static_cast<const schema::QVTData*>(place.value));
                break;
            case QVTOBJ_DATUM: {
                const schema::QVTValue* value =
                    static_cast<const schema::QVTDatum*>(place.value)->value;
                if (value == nullptr) break;
                // Only these two alternatives lead on to further datums in this walk; a value of
                // another alternative ends its branch.
                if (value->choice == schema::QVTValue::alt_qvtData) {
                    if (&value->qvtData == inner) return true;
                    pushList(value->qvtData);
                } else if (value->choice == schema::QVTValue::alt_qvtFile) {
                    pending.push_back({QVTOBJ_FILE, value->qvtFile});
                }
                break;
            }
            default:
                break;
        }
    }
    return false;
}

// Counts the values that hold a data list or a file; the lists, datums and files between them add
// nothing. A datum holding a list of plain datums has depth 1. `limit` bounds the recursion: below
// zero the answer is 0, so the result is at most limit + 1. With limit 2, a chain of five nested
// values gives 1 + 1 + 1 + 0 = 3. Callers can therefore test only for "more than the limit" and
// must not take a larger result as the true depth.
int NestingDepth(DWORD kind, const void* value, int limit) {
    if (value == nullptr || limit < 0) return 0;
    auto listDepth = [&](const schema::QVTData* list) {
        int deepest = 0;
        // An element that exceeds the limit settles the outcome, so the siblings after it are not
        // walked.
        for (; list != nullptr && deepest <= limit; list = list->next) {
            deepest = std::max(deepest, NestingDepth(QVTOBJ_DATUM, list->element, limit));
        }
        return deepest;
    };
    switch (kind) {
        case QVTOBJ_FILE:
            return listDepth(static_cast<const schema::QVTFile*>(value)->data);
        case QVTOBJ_DATA:
            return listDepth(static_cast<const schema::QVTData*>(value));
        case QVTOBJ_DATUM:
            return NestingDepth(QVTDATUM_VALUE, static_cast<const schema::QVTDatum*>(value)->value,
                                limit);
        case QVTDATUM_VALUE: {
            const auto* v = static_cast<const schema::QVTValue*>(value);
            if (v->choice == schema::QVTValue::alt_qvtData) {
                // Only this step and the one for files spend a level of the limit; the other cases
                // pass it on unchanged.
                return 1 + NestingDepth(QVTOBJ_DATA, v->qvtData, limit - 1);
            }
            if (v->choice == schema::QVTValue::alt_qvtFile) {
                return 1 + NestingDepth(QVTOBJ_FILE, v->qvtFile, limit - 1);
            }
            return 0;
        }
        default:
            return 0;
    }
}

// ---- Creating, encoding, decoding ------------------------------------------------------------

STDMETHODIMP CQVTFileMgmt::CreateQVTObject(DWORD dwObjectType, DWORD dwVersion,
                                           QVT_HANDLE* phObject) {
    return Locked([&]() -> HRESULT {
        if (phObject == nullptr) return QVT_E_INVALID_PARAMETER;
        // Checked before the kind, so a call with both a bad version and a bad kind gets
        // QVT_E_VERSION.
        if (dwVersion != 2) return QVT_E_VERSION;
        const KindRow* row = FindKind(dwObjectType);
        if (row == nullptr) return QVT_E_INVALID_OBJECT_TYPE;
        // Owns the new value from the moment it is made, so it is still released if building the
        // record fails.
        OwnedValue value;
        if (!NewValue(*row, &value)) return QVT_E_NO_MEMORY;
        auto record = std::make_unique<HandleRecord>();
        record->kind = dwObjectType;
        record->version = 2;
        record->Own(std::move(value));
        return AddRecord(std::move(record), phObject);
    });
}

STDMETHODIMP CQVTFileMgmt::EncodeQVTObject(DWORD dwObjectType, QVT_HANDLE hObject,
                                           char** pszEncFileName, BYTE** ppbEncoded,
                                           DWORD* pdwEncodedSize) {
    return Locked([&]() -> HRESULT {
        HandleRecord* object = handles_.Find(hObject);
        // One of the two outputs is enough, but the size is required with either.
        if (object == nullptr || pdwEncodedSize == nullptr ||
            (pszEncFileName == nullptr && ppbEncoded == nullptr)) {
            return QVT_E_INVALID_PARAMETER;
        }
        // A datum's value alone is written as a QVTValue.
        const bool datumValue = dwObjectType == QVTDATUM_VALUE && object->kind == QVTOBJ_DATUM;
        // A datum handle thus accepts two type numbers, its own and QVTDATUM_VALUE; for other
        // handles the number must equal the record's kind.
        if (dwObjectType != object->kind && !datumValue) return QVT_E_UNEXPECTED_OBJECT;
        const KindRow* row = FindKind(object->kind);
        // Here the caller's type matched the handle, but the kind has no encoding of its own, as
        // with an operation list; hence E_FAIL and not an object type error.
        if (row == nullptr || !row->encodes) return E_FAIL;
        // The datum row's code describes a whole QVTDatum. When the value alone is written, the
        // code and the pointer must change together, or the encoder would read one structure as
        // another.
        const uint32_t code = datumValue ? AUT_QVTFF_QVTValue : row->code;
        const void* value = object->value();
        if (datumValue) value = value != nullptr ? object->as<schema::QVTDatum>()->value : nullptr;

        // What is written must read back: a container nested deeper than decoding accepts is
        // refused here rather than stored.
        if (NestingDepth(dwObjectType, value, kMaxNesting) > kMaxNesting) {
            QVT_LOG_ERROR(kLogTag, "EncodeQVTObject: datum values nested deeper than %d levels",
                          kMaxNesting);
            return E_FAIL;
        }

        uint32_t length = 0;
        // The memory form wins when the caller passes both outputs; no file is written then and
        // *pszEncFileName is left as it was.
        if (ppbEncoded != nullptr) {
            unsigned char* der = nullptr;
            if (asn::EncodeObject(code, value, &length, &der, nullptr) != asn::kSuccess)
                return E_FAIL;
            return HandOut(asn::BytesPtr(der), length, ppbEncoded, pdwEncodedSize);
        }
        char* written = nullptr;
        // Cleared so that a number left by an earlier call is not taken for the cause of this
        // failure. If the encoder fails without setting errno, WriteFailure gets 0 and answers
        // E_FAIL.
        errno = 0;
        if (asn::EncodeObject(code, value, &length, nullptr, &written) != asn::kSuccess) {
            // Saved before logging, which may itself change errno.
            const int error = errno;
            QVT_LOG_ERROR(kLogTag, "EncodeQVTObject: the file could not be written (errno %d)",
                          error);
            return WriteFailure(error);
        }
        const asn::TextPtr path(written);
        // The caller gets a malloc copy of the name, so that QVTFree can release it like other
        // returned data; the encoder's own string goes with `path`.
        BYTE* out = CopyOut(path.get(), std::strlen(path.get()));
        if (out == nullptr) {
            // Without the copy the caller would never learn the name, so the file is deleted and
            // not left behind.
            DeleteFile(path.get());
            return QVT_E_NO_MEMORY;
        }
        *pszEncFileName = reinterpret_cast<char*>(out);
        *pdwEncodedSize = length;
        return S_OK;
    });
}

STDMETHODIMP CQVTFileMgmt::DecodeQVTObject(DWORD dwObjectType, const char* szEncFile,
                                           BYTE* pbEncoded, DWORD dwEncodedSize,
                                           QVT_HANDLE* phObject) {
    return Locked([&]() -> HRESULT {
        // A file name wins over a buffer when both are given. The buffer counts only if it is
        // non-null and not empty, and is not checked when there is a file name.
        if (phObject == nullptr ||
            (szEncFile == nullptr && (pbEncoded == nullptr || dwEncodedSize == 0))) {
            return QVT_E_INVALID_PARAMETER;
        }
        const KindRow* row = FindKind(dwObjectType);
        if (row == nullptr || !row->decodes) return QVT_E_INVALID_OBJECT_TYPE;

        void* decoded = nullptr;
        // Kept in a local because DecodeObject is given only its c_str(), which must stay valid
        // during the call.
        const std::string path = szEncFile != nullptr ? LocalPath(szEncFile) : std::string();
        const int rc =
            szEncFile != nullptr
                ? asn::DecodeObject(row->code, 0, nullptr, path.c_str(), &decoded)
                : asn::DecodeObject(row->code, dwEncodedSize, pbEncoded, nullptr, &decoded);
        if (rc != asn::kSuccess) return QVT_E_ASN_DECODE;
        // Owned before the depth check, so a value refused as too deep is released on return.
        OwnedValue value = Owning(*row, decoded);
        if (NestingDepth(dwObjectType, value.Get(), kMaxNesting) > kMaxNesting) {
            QVT_LOG_ERROR(kLogTag, "DecodeQVTObject: datum values nested deeper than %d levels",
                          kMaxNesting);
            return QVT_E_ASN_DECODE;
        }
        auto record = std::make_unique<HandleRecord>();
        record->kind = dwObjectType;
        // This is 2 for signatures and application attributes and 0 for the other kinds that
        // decode. For files and datums the 0 does not show, since VersionOf reads the version in
        // the value.
        record->version = row->decodedVersion;
        record->Own(std::move(value));
        return AddRecord(std::move(record), phObject);
    });
}

// ---- Releasing and versions ----------------------------------------------------------------

STDMETHODIMP CQVTFileMgmt::ReleaseQVTObject(QVT_HANDLE hObject) {
    return Locked([&]() -> HRESULT {
        HandleRecord* object = handles_.Find(hObject);
        if (object == nullptr) return QVT_E_INVALID_PARAMETER;
        // Application attributes are not released by handle; the object releases them when
        // it goes.
        const KindRow* row = FindKind(object->kind);
        if (row == nullptr || !row->releasedByHandle) return QVT_E_INVALID_OBJECT_TYPE;
        // The record may be destroyed here, so `object` must not be read afterwards; the kind
        // check has to come first.
        handles_.Take(hObject);  // an owning record releases its value with it
        return S_OK;
    });
}

STDMETHODIMP CQVTFileMgmt::GetQVTObjectVersion(QVT_HANDLE hObject, DWORD* pdwVersion) {
    return Locked([&]() -> HRESULT {
        HandleRecord* object = handles_.Find(hObject);
        if (object == nullptr || pdwVersion == nullptr) return QVT_E_INVALID_PARAMETER;
        const KindRow* row = FindKind(object->kind);
        // Event tokens and application attributes have no version to report and are refused here.
        if (row == nullptr || !row->hasVersion) return QVT_E_UNEXPECTED_OBJECT;
        *pdwVersion = VersionOf(*object);
        return S_OK;
    });
}

// ---- Values --------------------------------------------------------------------------------

STDMETHODIMP CQVTFileMgmt::GetQVTObjectValues(QVT_HANDLE hObject, DWORD* pdwValueType,
                                              BYTE** ppbData, DWORD* pdwDataSize) {
    return Locked([&]() -> HRESULT {
        HandleRecord* object = handles_.Find(hObject);
        if (object == nullptr || pdwValueType == nullptr) return QVT_E_INVALID_PARAMETER;
        if (!KindHasValues(object->kind, true)) return QVT_E_UNEXPECTED_OBJECT;
        // *pdwValueType is an input first: it selects the rule. The getter receives the same
        // pointer, so it can also report a type back through it.
        const ValueRule* rule = FindValueRule(object->kind, *pdwValueType);
        if (rule == nullptr || rule->get == nullptr) return QVT_E_VALUE_TYPE;
        // Getters of other rules may rely on both pointers being non-null. A getter marked
        // readsTypeOnly may be called with either one null and must allow for that.
        if (!rule->readsTypeOnly && (ppbData == nullptr || pdwDataSize == nullptr)) {
            return QVT_E_INVALID_PARAMETER;
        }
        return (this->*rule->get)(*object, pdwValueType, ppbData, pdwDataSize);
    });
}

STDMETHODIMP CQVTFileMgmt::SetQVTObjectValues(QVT_HANDLE hObject, DWORD dwValueType, BYTE* pbData,
                                              DWORD dwDataSize) {
    return Locked([&]() -> HRESULT {
        HandleRecord* object = handles_.Find(hObject);
        if (object == nullptr) return QVT_E_INVALID_PARAMETER;
        if (!KindHasValues(object->kind, false)) return QVT_E_UNEXPECTED_OBJECT;
        const ValueRule* rule = FindValueRule(object->kind, dwValueType);
        if (rule == nullptr || rule->set == nullptr) return QVT_E_VALUE_TYPE;
        // A null pbData passes with whatever size, and its meaning is left to the setter. Data
        // with size 0 is refused, except for rules that take a handle, where the size is not
        // checked here.
        if (pbData != nullptr && dwDataSize == 0 && !rule->takesHandle)
            return QVT_E_INVALID_PARAMETER;
        return (this->*rule->set)(*object, dwValueType, pbData, dwDataSize);
    });
}

STDMETHODIMP CQVTFileMgmt::QVTFree(BYTE* pbData) {
    return Guarded([&]() -> HRESULT {
        // Returned buffers come from malloc in CopyOut, so they must go back through free, not
        // delete. Null is allowed, as free ignores it.
        std::free(pbData);
        return S_OK;
    });
}

STDMETHODIMP CQVTFileMgmt::FormatQVTError(HRESULT hrError, char** pszErrorMsg) {
    return Guarded([&]() -> HRESULT {
        if (pszErrorMsg == nullptr) return QVT_E_INVALID_PARAMETER;
        const char* text = ErrorText(hrError);
        // The table's text is constant storage, so the caller gets a copy that it can pass to
        // QVTFree.
        BYTE* out = CopyOut(text, std::strlen(text));
        if (out == nullptr) return QVT_E_NO_MEMORY;
        *pszErrorMsg = reinterpret_cast<char*>(out);
        return S_OK;
    });
}

// ---- Enveloping and comparing --------------------------------------------------------------

STDMETHODIMP CQVTFileMgmt::EnvelopQVTObject(QVT_HANDLE hQVTObject) {
    // Wraps a datum in place. A datum of version 2 with value V becomes a datum of version 2 whose
    // value is a list of one element, and that element is a datum with version 2, V and the rest
    // of the old content. Each call adds one level, which counts towards kMaxNesting when the
    // object is encoded.
    return Locked([&]() -> HRESULT {
        HandleRecord* object = handles_.Find(hQVTObject);
        if (object == nullptr) return QVT_E_INVALID_PARAMETER;
        if (object->kind != QVTOBJ_DATUM) return QVT_E_UNEXPECTED_OBJECT;
        if (object->value() == nullptr) return QVT_E_INVALID_PARAMETER;
        auto* datum = object->as<schema::QVTDatum>();

        RecordPtr<schema::QVTDatum> inner = NewRecord<schema::QVTDatum>();
        RecordPtr<schema::QVTValue> value = NewRecord<schema::QVTValue>();
        RecordPtr<schema::QVTData> list = NewRecord<schema::QVTData>();
        // All three records are obtained before the datum is touched, so a shortage of memory
        // leaves it unchanged.
        if (inner == nullptr || value == nullptr || list == nullptr) return QVT_E_NO_MEMORY;
        // The old datum with everything it held moves into the new record; the datum left
        // behind keeps only its version and wraps that record.
        *inner = *datum;
        // The plain copy above leaves two datums pointing at the same members until *datum is
        // cleared. Nothing in between may fail or return early, or both would release those
        // members.
        list->element = inner.release();
        value->choice = schema::QVTValue::alt_qvtData;
        value->qvtData = list.release();
        // Read before the reset below wipes it.
        const int32_t version = datum->version;
        *datum = schema::QVTDatum{};
        // The datum's address does not change, so a parent's list element and other handles to
        // this datum now name the wrapper, not the inner datum.
        datum->version = version;
        datum->value = value.release();
        // A cursor may remember nodes of lists that have moved into the inner datum; going on from
        // them would enumerate lists this handle no longer names.
        object->cursors = {};
        return S_OK;
    });
}

STDMETHODIMP CQVTFileMgmt::IsSameQVTObjects(QVT_HANDLE hObject1, QVT_HANDLE hObject2) {
    return Locked([&]() -> HRESULT {
        HandleRecord* a = handles_.Find(hObject1);
        HandleRecord* b = handles_.Find(hObject2);
        if (a == nullptr || b == nullptr) return QVT_E_INVALID_PARAMETER;
        // Two valid handles of different kinds are an ordinary "not the same", not a bad
        // parameter.
        if (a->kind != b->kind) return QVT_E_NOT_SAME;
        const KindRow* row = FindKind(a->kind);
        const Sameness sameness = row != nullptr ? row->sameness : Sameness::Never;
        // Values are compared by address, not content: decoding one encoded file twice gives two
        // handles that are not the same, while two handles to the same list element are. Kinds
        // marked Never fail both tests, even when a handle is compared with itself.
        const bool same = (sameness == Sameness::Value && a->value() == b->value()) ||
                          (sameness == Sameness::VersionAndValue && a->version == b->version &&
                           a->value() == b->value());
        return same ? S_OK : QVT_E_NOT_SAME;
    });
}

// ---- Helpers shared with the rule tables -----------------------------------------------------

BYTE* CopyOut(const void* bytes, size_t size) {
    // The extra byte ends text with a zero and keeps the request above zero bytes, so null can
    // only mean that memory is short. Copying the 2 bytes of "Hi" takes 3: H, i and 0.
    auto* out = static_cast<BYTE*>(std::malloc(size + 1));
    if (out == nullptr) return nullptr;
    // With size 0 the source may be null, which memcpy must not be given.
    if (size != 0) std::memcpy(out, bytes, size);
    out[size] = 0;
    return out;
}

// `counted` is the size reported to the caller and may differ from the bytes copied. For a text of
// 5 characters, size 5 with counted 6 includes the end zero, which is there because the copy has
// size + 1 bytes. On failure neither output is written.
HRESULT CopyOut(const void* bytes, size_t size, DWORD counted, BYTE** ppbData, DWORD* pdwDataSize) {
    BYTE* out = CopyOut(bytes, size);
    if (out == nullptr) return QVT_E_NO_MEMORY;
    *ppbData = out;
    *pdwDataSize = counted;
    return S_OK;
}

// Takes the library's buffer by value, so it is freed on return whether or not the copy succeeds.
HRESULT HandOut(asn::BytesPtr bytes, uint32_t length, BYTE** ppbData, DWORD* pdwDataSize) {
    return CopyOut(bytes.get(), length, length, ppbData, pdwDataSize);
}

std::string LocalPath(const char* path) { return qvt::win::MapPath(path); }

}  // namespace qvtff
