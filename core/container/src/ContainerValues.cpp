// Value types: what GetQVTObjectValues and SetQVTObjectValues read and write for each kind,
// as one table of routines, and the routines themselves.
//
// Rules common to all routines: a field to be read that is absent gives "value not set"; a
// conversion between bytes and a library value that fails gives the conversion code (the
// decoding code where DER is decoded, the encoding code where a value is encoded); a failed
// write leaves the field as it was. Buffers handed out are C-heap allocations that the
// client frees with QVTFree.
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <type_traits>
#include <vector>

#include "ContainerRules.h"
#include "asn1rt/pe.h"
#include "asn1rt/qbuf.h"
#include "win/paths.h"

namespace qvtff {

namespace {

using M = CQVTFileMgmt;

// ---- The table -----------------------------------------------------------------------------

const std::vector<ValueRule>& Rules() {
    // Rows are matched on kind and value type together. For texts the middle hex digit is the form
    // to write: 0x111, 0x121 and 0x131 store a file name as form 1, 2 or 3, while 0x101 reads it
    // in whatever form it has. The table is built on the first call and lives until the program
    // ends, so pointers to its rows stay valid.
    static const std::vector<ValueRule> rules = {
        // File.
        {QVTOBJ_FILE, 0x101, &M::GetText, nullptr, false},
        {QVTOBJ_FILE, 0x111, nullptr, &M::SetText, false},
        {QVTOBJ_FILE, 0x121, nullptr, &M::SetText, false},
        {QVTOBJ_FILE, 0x131, nullptr, &M::SetText, false},
        {QVTOBJ_FILE, 0x102, &M::GetText, nullptr, false},
        {QVTOBJ_FILE, 0x112, nullptr, &M::SetText, false},
        {QVTOBJ_FILE, 0x122, nullptr, &M::SetText, false},
        {QVTOBJ_FILE, 0x132, nullptr, &M::SetText, false},
        {QVTOBJ_FILE, 0x103, &M::GetField<&schema::QVTFile::policy>,
         &M::SetField<&schema::QVTFile::policy>, false},
        {QVTOBJ_FILE, 0x104, &M::FileGetData, &M::FileSetData, true},
        {QVTOBJ_FILE, 0x115, &M::FileGetCerts, &M::FileSetCerts, false},
        {QVTOBJ_FILE, 0x116, &M::FileGetAppAuthAttrs, nullptr, false},
        {QVTOBJ_FILE, 0x118, &M::FileGetCertStatusList, &M::FileSetCertStatusList, false},
        // Operation.
        {QVTOBJ_OPERATION, 0x401, &M::OperationGetValue, nullptr, false},
        {QVTOBJ_OPERATION, 0x411, nullptr, &M::OperationSetValue, false},
        {QVTOBJ_OPERATION, 0x421, nullptr, &M::OperationSetValue, false},
        {QVTOBJ_OPERATION, 0x431, nullptr, &M::OperationSetValue, false},
        {QVTOBJ_OPERATION, 0x441, nullptr, &M::OperationSetValue, false},
        {QVTOBJ_OPERATION, 0x451, nullptr, &M::OperationSetValue, false},
        {QVTOBJ_OPERATION, 0x461, nullptr, &M::OperationSetValue, false},
        {QVTOBJ_OPERATION, 0x471, nullptr, &M::OperationSetValue, false},
        // Datum.
        {QVTOBJ_DATUM, 0x501, &M::GetText, nullptr, false},
        {QVTOBJ_DATUM, 0x511, nullptr, &M::SetText, false},
        {QVTOBJ_DATUM, 0x521, nullptr, &M::SetText, false},
        {QVTOBJ_DATUM, 0x531, nullptr, &M::SetText, false},
        {QVTOBJ_DATUM, 0x502, &M::GetText, nullptr, false},
        {QVTOBJ_DATUM, 0x512, nullptr, &M::SetText, false},
        {QVTOBJ_DATUM, 0x522, nullptr, &M::SetText, false},
        {QVTOBJ_DATUM, 0x532, nullptr, &M::SetText, false},
        {QVTOBJ_DATUM, 0x503, &M::DatumGetValue, nullptr, false, true},
        {QVTOBJ_DATUM, 0x505, &M::DatumGetValueFile, nullptr, false},
        {QVTOBJ_DATUM, 0x50A, &M::DatumGetValueRange, nullptr, false},
        {QVTOBJ_DATUM, 0x513, nullptr, &M::DatumSetValue, false},
        {QVTOBJ_DATUM, 0x523, nullptr, &M::DatumSetValue, false},
        {QVTOBJ_DATUM, 0x533, nullptr, &M::DatumSetValue, false},
        {QVTOBJ_DATUM, 0x543, nullptr, &M::DatumSetValue, true},
        {QVTOBJ_DATUM, 0x553, nullptr, &M::DatumSetValue, true},
        {QVTOBJ_DATUM, 0x563, nullptr, &M::DatumSetValue, false},
        {QVTOBJ_DATUM, 0x573, nullptr, &M::DatumSetValue, false},
        {QVTOBJ_DATUM, 0x506, &M::DatumGetSectionId, &M::DatumSetSectionId, false},
        {QVTOBJ_DATUM, 0x507, &M::DatumGetSectionDescription, &M::DatumSetSectionDescription,
         false},
        {QVTOBJ_DATUM, 0x508, &M::DatumGetAppAuthAttrs, nullptr, false},
        {QVTOBJ_DATUM, 0x509, &M::DatumGetModified, &M::DatumSetModified, false},
        // Event token, certificate, certificate status.
        {QVTOBJ_EVENT_TOKEN, 0x601, &M::EventTokenGetValue, &M::EventTokenSetValue, false},
        {QVTOBJ_CERT, 0x701, &M::CertGetValue, &M::CertSetValue, false},
        {QVTOBJ_CERT_STATUS, 0x801, &M::CertStatusGetValue, nullptr, false},
        {QVTOBJ_CERT_STATUS, 0x811, nullptr, &M::CertStatusSetValue, false},
        {QVTOBJ_CERT_STATUS, 0x821, nullptr, &M::CertStatusSetValue, false},
        // Attributes.
        {QVTOBJ_AUTH_ATTR, 0x901, &M::AttributeGetValues, nullptr, false},
        {QVTOBJ_AUTH_ATTR, 0x911, nullptr, &M::AttributeSetValues, false},
        {QVTOBJ_AUTH_ATTR, 0x921, nullptr, &M::AttributeSetValues, false},
        {QVTOBJ_AUTH_ATTR, 0x931, nullptr, &M::AttributeSetValues, false},
        {QVTOBJ_AUTH_ATTR, 0x941, nullptr, &M::AttributeSetValues, false},
        {QVTOBJ_AUTH_ATTR, 0x951, nullptr, &M::AttributeSetValues, false},
        {QVTOBJ_AUTH_ATTR, 0x961, nullptr, &M::AttributeSetValues, false},
        {QVTOBJ_AUTH_ATTR, 0x971, nullptr, &M::AttributeSetValues, false},
        {QVTOBJ_AUTH_ATTR, 0x981, nullptr, &M::AttributeSetValues, false},
        {QVTOBJ_AUTH_ATTR, 0x991, nullptr, &M::AttributeSetValues, false},
        {QVTOBJ_AUTH_ATTR, 0x9A1, nullptr, &M::AttributeSetValues, false},
        {QVTOBJ_UNAUTH_ATTR, 0xA01, &M::AttributeGetValues, nullptr, false},
        {QVTOBJ_UNAUTH_ATTR, 0xA11, nullptr, &M::AttributeSetValues, false},
        // Signature, TBS value, application attribute.
        {QVTOBJ_SIGNATURE, 0xB03, &M::GetField<&schema::QVTSignature::dig_sig>,
         &M::SetField<&schema::QVTSignature::dig_sig>, false},
        {QVTOBJ_TBS_VALUE, 0xC01, nullptr, &M::TbsSetValue, false},
        {QVTOBJ_TBS_VALUE, 0xC02, nullptr, &M::TbsSetValue, false},
        {QVTOBJ_APP_AUTH_ATTR, 0xD01, &M::AppAttrGetOid, &M::AppAttrSetOid, false},
        {QVTOBJ_APP_AUTH_ATTR, 0xD02, &M::AppAttrGetString, nullptr, false},
        {QVTOBJ_APP_AUTH_ATTR, 0xD11, nullptr, &M::AppAttrSetString, false},
        {QVTOBJ_APP_AUTH_ATTR, 0xD21, nullptr, &M::AppAttrSetString, false},
        {QVTOBJ_APP_AUTH_ATTR, 0xD31, nullptr, &M::AppAttrSetString, false},
        {QVTOBJ_APP_AUTH_ATTR, 0xD03, &M::GetField<&schema::QVTAppAuthAttr::value>,
         &M::AppAttrSetValue, false},
    };
    return rules;
}

// Identifiers of the private arc.
struct OidRow {
    // The same number serves as the value type in the rule table, so a code added there with
    // OperationSetValue or AttributeSetValues needs a row here too: those setters turn the code
    // into an identifier without testing for null.
    DWORD code;
    DWORD kind;
    const char* oid;
};
// The last arc is the middle digit of the code less one: 0x411 ends in 0 and 0x471 ends in 6. The
// lookups do not use that pattern; they search the rows in both directions.
constexpr OidRow kOperationOids[] = {
    {0x411, QVTOBJ_OPERATION, "1.3.6.1.4.1.32473.0.4.0"},
    {0x421, QVTOBJ_OPERATION, "1.3.6.1.4.1.32473.0.4.1"},
    {0x431, QVTOBJ_OPERATION, "1.3.6.1.4.1.32473.0.4.2"},
    {0x441, QVTOBJ_OPERATION, "1.3.6.1.4.1.32473.0.4.3"},
    {0x451, QVTOBJ_OPERATION, "1.3.6.1.4.1.32473.0.4.4"},
    {0x461, QVTOBJ_OPERATION, "1.3.6.1.4.1.32473.0.4.5"},
    {0x471, QVTOBJ_OPERATION, "1.3.6.1.4.1.32473.0.4.6"},
};
// Here the arcs do not follow the codes: 0x911 ends in 3.2 but 0x941 in 3.0, and two rows lie
// outside the private arc. A code can't be computed from an identifier, so both directions go
// through this table.
constexpr OidRow kAttributeOids[] = {
    {0x911, QVTOBJ_AUTH_ATTR, "1.3.6.1.4.1.32473.0.3.2"},
    {0x921, QVTOBJ_AUTH_ATTR, "1.2.840.113549.1.9.5"},
    {0x931, QVTOBJ_AUTH_ATTR, "1.3.6.1.4.1.32473.0.3.1"},
    {0x941, QVTOBJ_AUTH_ATTR, "1.3.6.1.4.1.32473.0.3.0"},
    {0x951, QVTOBJ_AUTH_ATTR, "1.3.6.1.4.1.32473.0.3.3"},
    {0x961, QVTOBJ_AUTH_ATTR, "1.3.6.1.4.1.32473.0.3.4"},
    {0x971, QVTOBJ_AUTH_ATTR, "1.3.6.1.4.1.32473.0.3.5"},
    {0x981, QVTOBJ_AUTH_ATTR, "1.3.6.1.4.1.32473.0.3.6"},
    {0x991, QVTOBJ_AUTH_ATTR, "1.3.6.1.4.1.32473.0.3.7"},
    {0x9A1, QVTOBJ_AUTH_ATTR, "1.3.6.1.4.1.32473.0.3.8"},
    {0xA11, QVTOBJ_UNAUTH_ATTR, "1.2.840.113549.1.9.1"},
};

// ---- Small helpers -------------------------------------------------------------------------

// A new QVTString of the form (1 ansi, 2 unicode, 3 univ) holding a copy of the bytes.
HRESULT NewText(DWORD form, const BYTE* bytes, size_t size, StringPtr* out) {
    // Makes the buffer first and the record second, each under an owner, and fills `out` only when
    // both exist. A caller can therefore give up on any failure without cleaning up.
    asn::qbuf* made = nullptr;
    if (asn::Convert2qb(bytes, static_cast<uint32_t>(size), nullptr, &made) != asn::kSuccess) {
        return QVT_E_ASN_CONVERSION;
    }
    // From here the owner frees the buffer if the record can't be allocated.
    asn::QbufPtr qb(made);
    RecordPtr<schema::QVTString> text = NewRecord<schema::QVTString>();
    if (text == nullptr) return QVT_E_NO_MEMORY;
    // The form is stored unchanged as the union's selector, so the form digits of the value types
    // must stay equal to the numbers of the alternatives.
    text->choice = static_cast<int32_t>(form);
    text->ansi = qb.release();  // the alternatives share one slot
    out->reset(text.release());
    return S_OK;
}

// An octet buffer holding a copy of the bytes, or naming a file; none for null bytes and
// no file.
HRESULT NewBuffer(const BYTE* bytes, DWORD size, const char* fileName, asn::QbufPtr* out) {
    // Stays null when there is nothing to convert. The result is then an empty owner with S_OK,
    // which is how the setters built on this routine clear a field. Non-null bytes with size 0 do
    // go to the library, and SectionOf relies on that for an empty but present identifier.
    asn::qbuf* made = nullptr;
    if ((bytes != nullptr || fileName != nullptr) &&
        asn::Convert2qb(bytes, size, fileName, &made) != asn::kSuccess) {
        return QVT_E_ASN_CONVERSION;
    }
    out->reset(made);
    return S_OK;
}

// Replaces an octet-buffer field with a copy of the bytes, or clears it for null bytes.
HRESULT ReplaceBuffer(asn::qbuf** field, const BYTE* bytes, DWORD size) {
    // The new buffer is complete before the old one is released, so a failed conversion leaves the
    // field alone.
    asn::QbufPtr made;
    const HRESULT hr = NewBuffer(bytes, size, nullptr, &made);
    if (SUCCEEDED(hr)) Store(*field, std::move(made));
    return hr;
}

// One DER element made from the bytes (or read from a file), which must be a SEQUENCE: the
// check that stands for decoding a structure kept as an undecoded element.
HRESULT SequenceElement(const BYTE* bytes, DWORD size, const char* fileName, asn::PePtr* out) {
    // Bytes that are no DER and DER of the wrong outer type get the same answer. Only the
    // outermost element is looked at here; what lies inside the SEQUENCE is not compared with the
    // structure it stands for.
    asn::PE* made = nullptr;
    if (asn::Convert2PE(bytes, size, fileName, &made) != asn::kSuccess) return QVT_E_ASN_DECODE;
    asn::PePtr pe(made);
    // Class, tag and form must all match. The bytes 30 03 02 01 05 pass, being a SEQUENCE that
    // holds an INTEGER; 04 01 05 is one well-formed element too, but an OCTET STRING, and is
    // refused.
    if (pe->cls != asn1rt::PE_CLASS_UNIV || pe->tag != asn1rt::UNIV_SEQUENCE ||
        pe->form != asn1rt::PE_FORM_CONS) {
        return QVT_E_ASN_DECODE;
    }
    *out = std::move(pe);
    return S_OK;
}

// One DER element made from the bytes, whatever it is; none for null bytes.
HRESULT AnyElement(const BYTE* bytes, DWORD size, asn::PePtr* out) {
    // Unlike SequenceElement this accepts a primitive element, and a failure gives the conversion
    // code instead of the decoding code. Null bytes give an empty owner and S_OK, so storing the
    // result clears the field.
    asn::PE* made = nullptr;
    if (bytes != nullptr && asn::Convert2PE(bytes, size, nullptr, &made) != asn::kSuccess) {
        return QVT_E_ASN_CONVERSION;
    }
    out->reset(made);
    return S_OK;
}

// A value written out into a file that failed: a write the system refused (a full disk, a
// file-size limit, an I/O error) is that error; anything else is the conversion's failure.
HRESULT FileWriteFailure(int error) {
    // `error` is errno as the caller found it after the failed call. It means something only if
    // the caller set errno to 0 beforehand; otherwise an older error would be reported as the
    // reason.
    return error != 0 ? HRESULT_FROM_WIN32(qvt::win::Win32ErrorFromErrno(error))
                      : QVT_E_ASN_CONVERSION;
}

// A new "Zul" file in the temporary folder.
std::string NewTempFile() {
    // An empty string tells the caller that no file could be made. After success the file belongs
    // to the caller, who has to delete it when a later step fails.
    char folder[MAX_PATH] = {};
    char name[MAX_PATH] = {};
    if (GetTempPath(sizeof folder, folder) == 0) return {};
    if (GetTempFileName(folder, "Zul", 0, name) == 0) return {};
    return name;
}

// Hands the bytes of the handle itself to the client, with the handle's size as the count. A
// caller that made the handle for this purpose has to take it back when this fails, since the
// client never learns its number.
HRESULT ReturnHandle(QVT_HANDLE handle, BYTE** ppbData, DWORD* pdwDataSize) {
    return CopyOut(&handle, sizeof handle, sizeof handle, ppbData, pdwDataSize);
}

// A text with its terminator, counted.
HRESULT ReturnText(const std::string& text, BYTE** ppbData, DWORD* pdwDataSize) {
    // Only the characters are copied, but the count includes the zero byte that CopyOut adds
    // behind them: "abc" copies 3 bytes and reports 4.
    return CopyOut(text.data(), text.size(), static_cast<DWORD>(text.size() + 1), ppbData,
                   pdwDataSize);
}

// Works for the schema's list records, which share a `next` link that is null at the end; an empty
// list counts 0.
template <class List>
size_t Count(const List* list) {
    size_t n = 0;
    for (; list != nullptr; list = list->next) ++n;
    return n;
}

// A blob array on its way to the caller: its items and the array go with it unless it is
// handed out.
class BlobArray {
public:
    // The zero-filled array makes every pbData null at the start, so the destructor can run over
    // an array that is only partly filled.
    explicit BlobArray(size_t count)
        : blobs_(static_cast<QVT_BLOB*>(std::calloc(count, sizeof(QVT_BLOB)))), count_(count) {}
    ~BlobArray() {
        // Null here means either that the allocation failed or that HandOut gave the array away;
        // in both cases there is nothing left to free.
        if (blobs_ == nullptr) return;
        for (size_t i = 0; i < count_; ++i) std::free(blobs_[i].pbData);
        std::free(blobs_);
    }
    // A copy would free the same items a second time.
    BlobArray(const BlobArray&) = delete;
    BlobArray& operator=(const BlobArray&) = delete;

    // To be asked before the first use of operator[], which does not check the array.
    bool Made() const { return blobs_ != nullptr; }
    QVT_BLOB& operator[](size_t i) { return blobs_[i]; }
    // Taking the pointer out of the object is what stops the destructor from freeing what the
    // client now holds. The size reported is the number of blobs, not of bytes: three certificates
    // give 3.
    void HandOut(BYTE** ppbData, DWORD* pdwDataSize) {
        *ppbData = reinterpret_cast<BYTE*>(std::exchange(blobs_, nullptr));
        *pdwDataSize = static_cast<DWORD>(count_);
    }

private:
    QVT_BLOB* blobs_;
    size_t count_;
};

// The elements of a list, each turned into bytes by `out`, as a blob array; "value not set"
// for an empty list.
template <class List, class Out>
HRESULT BlobsOut(const List* list, Out out, BYTE** ppbData, DWORD* pdwDataSize) {
    // Tested before counting, so the array below has at least one item.
    if (list == nullptr) return QVT_E_VALUE_NOT_SET;
    BlobArray blobs(Count(list));
    if (!blobs.Made()) return QVT_E_NO_MEMORY;
    // One element that fails, an absent one included, fails the whole read. If the second of three
    // fails, the destructor frees the bytes of the first, and the caller's pointers have not been
    // written.
    for (size_t i = 0; list != nullptr; list = list->next, ++i) {
        const HRESULT hr = out(list->element, &blobs[i].pbData, &blobs[i].cbData);
        if (FAILED(hr)) return hr;
    }
    blobs.HandOut(ppbData, pdwDataSize);
    return S_OK;
}

// The application attributes of a list, each as its DER.
HRESULT AppAttrsOut(const schema::QVTAppAuthAttrList* list, BYTE** ppbData, DWORD* pdwDataSize) {
    // Fixes the type code, so that EncodedOut has the three-argument shape BlobsOut calls for each
    // element.
    auto encoded = [](const schema::QVTAppAuthAttr* attr, BYTE** bytes, DWORD* size) {
        return EncodedOut(AUT_QVTFF_QVTAppAuthAttr, attr, bytes, size);
    };
    return BlobsOut(list, encoded, ppbData, pdwDataSize);
}

// Blobs that must all hold bytes.
bool AllBlobsHoldBytes(const QVT_BLOB* blobs, DWORD count) {
    // An empty array passes, as no blob breaks the rule; callers must be ready for a count of 0.
    for (DWORD i = 0; i < count; ++i) {
        if (blobs[i].pbData == nullptr || blobs[i].cbData == 0) return false;
    }
    return true;
}

// Appends a chain to a list.
template <class List>
void Append(List** list, List* chain) {
    while (*list != nullptr) list = &(*list)->next;
    *list = chain;
}

// ---- Fields read and written as they are -----------------------------------------------------

template <class Member>
struct FieldOf;
// Takes a pointer to member apart: for &schema::QVTFile::policy the Owner is QVTFile and the Value
// is what the field points to. The primary template has no body, so a field that is not a pointer
// does not compile.
template <class Record, class T>
struct FieldOf<T * Record::*> {
    using Owner = Record;
    using Value = T;
};

// A new value for a field from the caller's bytes (none for null bytes): an element as it
// is, or an octet buffer holding a copy.
HRESULT NewField(const BYTE* bytes, DWORD size, asn::PePtr* out) {
    // The overload is picked by the owner type that SetField declares for the field, so both field
    // types share one setter.
    return AnyElement(bytes, size, out);
}
HRESULT NewField(const BYTE* bytes, DWORD size, asn::QbufPtr* out) {
    return NewBuffer(bytes, size, nullptr, out);
}

// Likewise picked by the type of the field, for GetField.
HRESULT FieldOut(asn::qbuf* qb, BYTE** ppbData, DWORD* pdwDataSize) {
    return BufferOut(qb, ppbData, pdwDataSize);
}
HRESULT FieldOut(asn::PE* pe, BYTE** ppbData, DWORD* pdwDataSize) {
    return ElementOut(pe, ppbData, pdwDataSize);
}

}  // namespace

// One instance exists for each field named in the rule table. The value type parameter is ignored,
// because such a field has a single form and the type the caller asked for is already the right
// one.
template <auto Field>
HRESULT CQVTFileMgmt::GetField(HandleRecord& object, DWORD*, BYTE** ppbData, DWORD* pdwDataSize) {
    using Record = typename FieldOf<decltype(Field)>::Owner;
    // A handle whose object does not give a record of the field's type is refused before the field
    // is touched.
    Record* record = object.as<Record>();
    if (record == nullptr) return QVT_E_INVALID_OBJECT_TYPE;
    return FieldOut(record->*Field, ppbData, pdwDataSize);
}

// The counterpart of GetField. Null bytes make an empty owner, so storing it clears the field and
// releases the old value.
template <auto Field>
HRESULT CQVTFileMgmt::SetField(HandleRecord& object, DWORD, BYTE* pbData, DWORD dwDataSize) {
    using Of = FieldOf<decltype(Field)>;
    auto* record = object.as<typename Of::Owner>();
    if (record == nullptr) return QVT_E_INVALID_OBJECT_TYPE;
    // Fields holding an element get an element owner and the rest a buffer owner. Store needs the
    // field and the owner to agree on the type, so a field of a third type fails to compile
    // instead of being released the wrong way.
    std::conditional_t<std::is_same_v<typename Of::Value, asn::PE>, asn::PePtr, asn::QbufPtr> made;
    const HRESULT hr = NewField(pbData, dwDataSize, &made);
    if (SUCCEEDED(hr)) Store(record->*Field, std::move(made));
    return hr;
}

// ---- Shared helpers ------------------------------------------------------------------------

const ValueRule* FindValueRule(DWORD kind, DWORD valueType) {
    // A plain search, as the table is short. Null means that the pair is unknown; a row that is
    // found may still lack the getter or the setter, so the caller has to test the one it needs.
    for (const ValueRule& rule : Rules()) {
        if (rule.kind == kind && rule.valueType == valueType) return &rule;
    }
    return nullptr;
}

// Lets a caller tell a kind that has no values in this direction from a value type the kind does
// not know. A TBS value, for example, has two setters and no getter: false for reading, true for
// writing.
bool KindHasValues(DWORD kind, bool reading) {
    for (const ValueRule& rule : Rules()) {
        if (rule.kind == kind && (reading ? rule.get != nullptr : rule.set != nullptr)) return true;
    }
    return false;
}

// The result points into the constant table and must not be freed.
const char* OperationOid(DWORD code) {
    for (const OidRow& row : kOperationOids) {
        if (row.code == code) return row.oid;
    }
    return nullptr;
}

// The identifiers are compared as text, so they must be in the plain dotted form: the one ending
// in 0.4.2 gives 0x431.
DWORD OperationCodeOf(const char* dottedOid) {
    for (const OidRow& row : kOperationOids) {
        if (std::strcmp(row.oid, dottedOid) == 0) return row.code;
    }
    return 0;
}

// `kind` is written only when the code is found. The code alone selects the row, because no code
// appears twice.
const char* AttributeOid(DWORD code, DWORD* kind) {
    for (const OidRow& row : kAttributeOids) {
        if (row.code == code) {
            *kind = row.kind;
            return row.oid;
        }
    }
    return nullptr;
}

// The kind must match as well: the identifier of 0x921 gives 0 on an unauthenticated attribute,
// although the table has it for the authenticated kind.
DWORD AttributeCodeOf(const char* dottedOid, DWORD kind) {
    for (const OidRow& row : kAttributeOids) {
        if (row.kind == kind && std::strcmp(row.oid, dottedOid) == 0) return row.code;
    }
    return 0;
}

// A failed conversion looks the same as a missing identifier. The lookups that take this text
// answer 0 for it, so the getters fall back to their general value type instead of failing.
std::string OidText(const asn::OID* oid) {
    if (oid == nullptr) return {};
    char* made = nullptr;
    if (asn::oid2str(oid, &made) != asn::kSuccess) return {};
    // The library allocated the text; the owner frees it after the string returned below has taken
    // its copy.
    const asn::TextPtr text(made);
    return std::string(text.get());
}

// The library puts the content of the buffer into one new block. That block goes to HandOut under
// its owner, so it is freed whether or not the client's copy can be made.
HRESULT BufferOut(asn::qbuf* qb, BYTE** ppbData, DWORD* pdwDataSize) {
    if (qb == nullptr) return QVT_E_VALUE_NOT_SET;
    unsigned char* bytes = nullptr;
    uint32_t length = 0;
    if (asn::qb2strl(qb, &length, &bytes, nullptr) != asn::kSuccess) return QVT_E_ASN_CONVERSION;
    return HandOut(asn::BytesPtr(bytes), length, ppbData, pdwDataSize);
}

// The same path as BufferOut, but the bytes are the whole element with its tag and length, not its
// content alone.
HRESULT ElementOut(asn::PE* pe, BYTE** ppbData, DWORD* pdwDataSize) {
    if (pe == nullptr) return QVT_E_VALUE_NOT_SET;
    unsigned char* bytes = nullptr;
    uint32_t length = 0;
    if (asn::pe2str(pe, &length, &bytes) != asn::kSuccess) return QVT_E_ASN_CONVERSION;
    return HandOut(asn::BytesPtr(bytes), length, ppbData, pdwDataSize);
}

// `value` has lost its type, so `code` must be the type code of the record it points to; the
// compiler can't check the pair.
HRESULT EncodedOut(uint32_t code, const void* value, BYTE** ppbData, DWORD* pdwDataSize) {
    unsigned char* der = nullptr;
    uint32_t length = 0;
    if (asn::EncodeObject(code, value, &length, &der, nullptr) != asn::kSuccess) {
        return QVT_E_ASN_ENCODE;
    }
    return HandOut(asn::BytesPtr(der), length, ppbData, pdwDataSize);
}

// Only checks the candidate and moves nothing. The caller performs the move with MoveTo once its
// own remaining steps can no longer fail, so a refused or failed call leaves the handle and its
// value as they were.
HRESULT CQVTFileMgmt::HandleToAdopt(const BYTE* pbData, DWORD kind, const void* into,
                                    HandleRecord** child) {
    QVT_HANDLE handle = 0;
    // Copied byte by byte because the client's buffer need not be aligned for a handle.
    std::memcpy(&handle, pbData, sizeof handle);
    HandleRecord* record = handles_.Find(handle);
    if (record == nullptr) return QVT_E_INVALID_PARAMETER;
    if (record->kind != kind) return QVT_E_UNEXPECTED_CHILD;
    // Only a value that its handle still owns may be taken, as one that is already a member would
    // end up with two parents. The second test keeps a value from being put inside itself, which
    // would close a loop in the tree.
    if (!record->owns() || Contains(kind, record->value(), into)) return QVT_E_ALREADY_MEMBER;
    *child = record;
    // The handle remains the owner until the caller moves the value.
    return S_OK;
}

// ---- Texts ---------------------------------------------------------------------------------

namespace {

// The low digit picks the text and the kind picks the record: 0x121 on a file ends in 1 and gives
// the file name, 0x122 gives the description. Every kind other than a file is taken for a datum,
// so only rows of these two kinds may lead here. The address of the field is returned so that
// SetText can replace it.
schema::QVTString** TextField(HandleRecord& object, DWORD valueType) {
    const bool first = (valueType & 0xF) == 1;
    if (object.kind == QVTOBJ_FILE) {
        auto* file = object.as<schema::QVTFile>();
        return first ? &file->fileName : &file->fileDescription;
    }
    auto* datum = object.as<schema::QVTDatum>();
    return first ? &datum->datumDescription : &datum->datumType;
}

}  // namespace

// Reads a text in whatever form it is stored and reports that form through the value type: a file
// name held as form 2 is asked for as 0x101 and comes back as 0x121, the very type that would
// write it again.
HRESULT CQVTFileMgmt::GetText(HandleRecord& object, DWORD* pdwValueType, BYTE** ppbData,
                              DWORD* pdwDataSize) {
    const schema::QVTString* text = *TextField(object, *pdwValueType);
    if (text == nullptr) return QVT_E_VALUE_NOT_SET;
    // The utf8 alternative is kept but neither read nor written.
    if (text->choice < schema::QVTString::alt_ansi || text->choice > schema::QVTString::alt_univ) {
        return QVT_E_ASN_CONVERSION;
    }
    // Reading through `ansi` serves all three forms, since they share one slot.
    const HRESULT hr = BufferOut(text->ansi, ppbData, pdwDataSize);
    if (FAILED(hr)) return hr;
    *pdwValueType = object.kind | static_cast<DWORD>(text->choice) << 4 | (*pdwValueType & 0xF);
    return S_OK;
}

// The form is the middle digit of the value type, so 0x131 gives 3. Null bytes leave `made` empty,
// and storing it removes the text.
HRESULT CQVTFileMgmt::SetText(HandleRecord& object, DWORD dwValueType, BYTE* pbData,
                              DWORD dwDataSize) {
    StringPtr made;
    if (pbData != nullptr) {
        const HRESULT hr = NewText((dwValueType >> 4) & 0xF, pbData, dwDataSize, &made);
        if (FAILED(hr)) return hr;
    }
    // Reached only with a finished text or a wish to clear, so the old text survives every failure
    // above.
    Store(*TextField(object, dwValueType), std::move(made));
    return S_OK;
}

// ---- File ----------------------------------------------------------------------------------

HRESULT CQVTFileMgmt::FileGetData(HandleRecord& object, DWORD*, BYTE** ppbData,
                                  DWORD* pdwDataSize) {
    auto* file = object.as<schema::QVTFile>();
    if (file->data == nullptr) return QVT_E_VALUE_NOT_SET;
    QVT_HANDLE data = 0;
    // The handle is made for the address of the file's own field: the client gets access to the
    // member in place, not to a copy.
    HRESULT hr = NewMemberHandle(QVTOBJ_DATA, 2, reinterpret_cast<void**>(&file->data), &data);
    if (FAILED(hr)) return hr;
    hr = ReturnHandle(data, ppbData, pdwDataSize);
    // The client never received this handle and could not close it, so it is taken out of the
    // table again.
    if (FAILED(hr)) handles_.Take(data);
    return hr;
}

// Moves a whole data object into the file. The checks all come first; from the line that takes the
// old data on, nothing can stop the exchange halfway.
HRESULT CQVTFileMgmt::FileSetData(HandleRecord& object, DWORD, BYTE* pbData, DWORD) {
    auto* file = object.as<schema::QVTFile>();
    if (pbData == nullptr) {
        Store(file->data, DataPtr());
        return S_OK;
    }
    HandleRecord* data = nullptr;
    const HRESULT hr = HandleToAdopt(pbData, QVTOBJ_DATA, file, &data);
    if (FAILED(hr)) return hr;
    // A handle may exist without a value; moving it would silently clear the field, so it is
    // refused.
    if (data->value() == nullptr) return QVT_E_EMPTY_DATA;
    // The old data must be picked up before MoveTo overwrites the field. In the other order this
    // owner would hold the new value and release it on return.
    const DataPtr replaced(file->data);
    data->MoveTo(&file->data);
    return S_OK;
}

HRESULT CQVTFileMgmt::FileGetCerts(HandleRecord& object, DWORD*, BYTE** ppbData,
                                   DWORD* pdwDataSize) {
    return BlobsOut(object.as<schema::QVTFile>()->certList, &BufferOut, ppbData, pdwDataSize);
}

// Adds certificates and never removes any: null bytes change nothing, and neither does an array of
// 0 blobs. The size counts blobs. With A in the file, an array of B, A, B adds a single B: the
// first B is new, A is found in the file, and the second B is found among the new ones.
HRESULT CQVTFileMgmt::FileSetCerts(HandleRecord& object, DWORD, BYTE* pbData, DWORD dwDataSize) {
    if (pbData == nullptr) return S_OK;
    auto* file = object.as<schema::QVTFile>();
    const auto* blobs = reinterpret_cast<const QVT_BLOB*>(pbData);
    if (!AllBlobsHoldBytes(blobs, dwDataSize)) return QVT_E_INVALID_PARAMETER;
    // The certificates not yet in the list (nor earlier in this array), as new buffers.
    std::vector<asn::QbufPtr> fresh;
    // Every blob is converted and compared before the file is changed, so a bad one late in the
    // array does not leave the earlier ones added.
    for (DWORD i = 0; i < dwDataSize; ++i) {
        asn::QbufPtr qb;
        const HRESULT hr = NewBuffer(blobs[i].pbData, blobs[i].cbData, nullptr, &qb);
        if (FAILED(hr)) return hr;
        bool present = false;
        for (const schema::QVTCertList* n = file->certList; n != nullptr && !present; n = n->next) {
            present = n->element != nullptr && asn::qbCmp(n->element, qb.get()) == asn::kSuccess;
        }
        // Catches repeats within the array, which the file's own list can't show yet.
        for (const asn::QbufPtr& f : fresh) {
            present = present || asn::qbCmp(f.get(), qb.get()) == asn::kSuccess;
        }
        if (!present) fresh.push_back(std::move(qb));
    }
    // All list nodes are allocated before the first is linked, so running out of memory adds
    // nothing; the vectors free what was made.
    std::vector<RecordPtr<schema::QVTCertList>> nodes;
    for (size_t i = 0; i < fresh.size(); ++i) {
        nodes.push_back(NewRecord<schema::QVTCertList>());
        if (nodes.back() == nullptr) return QVT_E_NO_MEMORY;
    }
    // Nothing fails from here: the nodes take the buffers and join the list.
    schema::QVTCertList** end = &file->certList;
    while (*end != nullptr) end = &(*end)->next;
    // Each node gets its buffer before it joins the list, so the file's list never shows a node
    // without a certificate.
    for (size_t i = 0; i < nodes.size(); ++i) {
        nodes[i]->element = fresh[i].release();
        *end = nodes[i].release();
        // The new node's link is null, as the record came zero-filled, so the list stays properly
        // ended after every step.
        end = &(*end)->next;
    }
    return S_OK;
}

HRESULT CQVTFileMgmt::FileGetAppAuthAttrs(HandleRecord& object, DWORD*, BYTE** ppbData,
                                          DWORD* pdwDataSize) {
    return AppAttrsOut(object.as<schema::QVTFile>()->appAuthAttrs, ppbData, pdwDataSize);
}

// The whole list is encoded as one DER value, unlike the certificates, which go out as one blob
// each.
HRESULT CQVTFileMgmt::FileGetCertStatusList(HandleRecord& object, DWORD*, BYTE** ppbData,
                                            DWORD* pdwDataSize) {
    const schema::QVTCertStatusList* list = object.as<schema::QVTFile>()->certStatusList;
    if (list == nullptr) return QVT_E_VALUE_NOT_SET;
    return EncodedOut(AUT_QVTFF_QVTCertStatusList, list, ppbData, pdwDataSize);
}

// Decodes a whole list and joins it to the end of the present one: a file with 2 entries given a
// list of 3 has 5. Null bytes change nothing, and entries are not compared, so repeats are kept.
HRESULT CQVTFileMgmt::FileSetCertStatusList(HandleRecord& object, DWORD, BYTE* pbData,
                                            DWORD dwDataSize) {
    if (pbData == nullptr) return S_OK;
    void* decoded = nullptr;
    if (asn::DecodeObject(AUT_QVTFF_QVTCertStatusList, dwDataSize, pbData, nullptr, &decoded) !=
        asn::kSuccess) {
        return QVT_E_ASN_DECODE;
    }
    // The decoded chain is linked in as it is, so from here it belongs to the file and is released
    // with it.
    Append(&object.as<schema::QVTFile>()->certStatusList,
           static_cast<schema::QVTCertStatusList*>(decoded));
    return S_OK;
}

// ---- Operation -----------------------------------------------------------------------------

HRESULT CQVTFileMgmt::OperationGetValue(HandleRecord& object, DWORD* pdwValueType, BYTE** ppbData,
                                        DWORD* pdwDataSize) {
    // The value decides whether there is an answer at all. The identifier only refines the value
    // type, and one that the table does not know is reported as QVTOP_VALUE along with the bytes.
    const auto* op = object.as<schema::QVTOperation>();
    const HRESULT hr = ElementOut(op->value, ppbData, pdwDataSize);
    if (FAILED(hr)) return hr;
    const DWORD code = OperationCodeOf(OidText(op->opId).c_str());
    *pdwValueType = code != 0 ? code : QVTOP_VALUE;
    return S_OK;
}

HRESULT CQVTFileMgmt::OperationSetValue(HandleRecord& object, DWORD dwValueType, BYTE* pbData,
                                        DWORD dwDataSize) {
    // The earlier form of a time stamp is read, never written.
    if (dwValueType == QVTOPLIST_OP_441) return QVT_E_VERSION;
    auto* op = object.as<schema::QVTOperation>();
    // Both owners stay empty for null bytes, so the two Store calls below then clear the value and
    // its identifier together.
    asn::PePtr value;
    asn::OidPtr opId;
    if (pbData != nullptr) {
        const HRESULT hr = AnyElement(pbData, dwDataSize, &value);
        if (FAILED(hr)) return hr;
        asn::OID* made = nullptr;
        // The text is a constant from the table, not the client's input, so a failure here is
        // answered as a shortage of memory and not as a bad value.
        if (asn::str2oid(OperationOid(dwValueType), &made) != asn::kSuccess) return QVT_E_NO_MEMORY;
        opId.reset(made);
    }
    // Value and identifier are replaced only when both are ready. Storing either one earlier could
    // leave a value under the identifier of another operation.
    Store(op->value, std::move(value));
    Store(op->opId, std::move(opId));
    return S_OK;
}

// ---- Datum ---------------------------------------------------------------------------------

namespace {

// The number of bytes application data holds, as its buffer is laid out: the lengths of its
// segments (a head with bytes of its own is the only segment), or for a file-backed buffer
// its file's size. UINT32_MAX when that cannot be told or is 4 GiB or more.
DWORD ApplicationDataSize(const asn::qbuf* qb) {
    // The largest DWORD doubles as the answer for an unknown size, so a reader has to treat it as
    // "large or unknown" and not as a length.
    constexpr DWORD kUntold = UINT32_MAX;
    if (qb == nullptr) return 0;
    uint64_t total = 0;
    // This must be asked first: the segment of a file-backed buffer holds a record about the file,
    // so adding up segment lengths would measure that record and not the data.
    if (asn1rt::qb_is_file(qb)) {
        const asn::qbuf* segment = qb->next;
        // The file record sits in the segment after the head. An end or a way straight back to the
        // head means there is none.
        if (segment == nullptr || segment == qb || segment->data == nullptr) return kUntold;
        const auto* record = reinterpret_cast<const asn1rt::FileRecord*>(segment->data);
        if (record->source != nullptr) {
            // A range of the file the container was read from.
            total = static_cast<uint64_t>(record->length);
        } else {
            struct stat st {};
            if (::stat(record->path, &st) != 0) return kUntold;
            total = static_cast<uint64_t>(st.st_size);
        }
    } else if (qb->data != nullptr) {
        // A head with bytes of its own is complete, so its links are not followed.
        total = qb->len;
    } else {
        // The loop ends at a null link or on coming back to the head, so it handles a plain chain
        // as well as a ring.
        for (const asn::qbuf* segment = qb->next; segment != nullptr && segment != qb;
             segment = segment->next) {
            total += segment->len;
        }
    }
    // The sum is kept in 64 bits, so it can't wrap: 5,000,000,000 bytes give the unknown mark, not
    // the remainder 705,032,704. A size of exactly 4,294,967,295 gives the mark too, as the two
    // values are the same.
    return total >= kUntold ? kUntold : static_cast<DWORD>(total);
}

}  // namespace

HRESULT CQVTFileMgmt::DatumGetValue(HandleRecord& object, DWORD* pdwValueType, BYTE** ppbData,
                                    DWORD* pdwDataSize) {
    schema::QVTValue* value = object.as<schema::QVTDatum>()->value;
    // An alternative outside this range counts as no value, so the code built below always has a
    // form digit that belongs to the datum.
    if (value == nullptr || value->choice < schema::QVTValue::alt_applicationData ||
        value->choice > schema::QVTValue::alt_qvtFile) {
        return QVT_E_VALUE_NOT_SET;
    }
    // Puts the alternative into the middle digit: alternative 1 gives 0x513, the value type that
    // would write the same form.
    const DWORD alternative = QVTOBJ_DATUM | static_cast<DWORD>(value->choice) << 4 | 3;
    // Without a data pointer this is a question about the type, allowed by the flag in the datum's
    // 0x503 row. It converts nothing and makes no handle, and the size pointer may be null as
    // well.
    if (ppbData == nullptr) {
        // Application data tells its size as well, so that a reader can choose between its
        // bytes and its file form without reading it.
        if (pdwDataSize != nullptr && value->choice == schema::QVTValue::alt_applicationData) {
            *pdwDataSize = ApplicationDataSize(value->applicationData);
        }
        *pdwValueType = alternative;
        return S_OK;
    }
    // Past the type question both pointers are needed, and only the data pointer has been tested
    // so far.
    if (pdwDataSize == nullptr) return QVT_E_INVALID_PARAMETER;
    HRESULT hr = S_OK;
    switch (value->choice) {
        case schema::QVTValue::alt_applicationData:
            hr = BufferOut(value->applicationData, ppbData, pdwDataSize);
            break;
        case schema::QVTValue::alt_encryptedData:
            hr = ElementOut(value->encryptedData, ppbData, pdwDataSize);
            break;
        case schema::QVTValue::alt_compressedData:
            return QVT_E_NOT_IMPLEMENTED;
        default: {
            // The two nested forms answer with a handle to the member in place. The slot's address
            // and the kind must be chosen together, because the handle's kind decides how the slot
            // is read from then on.
            const bool data = value->choice == schema::QVTValue::alt_qvtData;
            QVT_HANDLE nested = 0;
            hr = NewMemberHandle(data ? QVTOBJ_DATA : QVTOBJ_FILE, 2,
                                 data ? reinterpret_cast<void**>(&value->qvtData)
                                      : reinterpret_cast<void**>(&value->qvtFile),
                                 &nested);
            if (FAILED(hr)) return hr;
            hr = ReturnHandle(nested, ppbData, pdwDataSize);
            // Withdrawn for the same reason as in FileGetData: the client did not get its number.
            if (FAILED(hr)) handles_.Take(nested);
            break;
        }
    }
    // The type is reported only with a value, so after a failure the caller's variable still holds
    // what was asked for.
    if (SUCCEEDED(hr)) *pdwValueType = alternative;
    return hr;
}

// Tells where the bytes lie in a file instead of copying them. It answers only for application
// data for which the library can name a descriptor, an offset and a length; everything else is
// "value not set", whatever value the datum may have in another form.
HRESULT CQVTFileMgmt::DatumGetValueRange(HandleRecord& object, DWORD* pdwValueType, BYTE** ppbData,
                                         DWORD* pdwDataSize) {
    const schema::QVTValue* value = object.as<schema::QVTDatum>()->value;
    int fd = -1;
    int64_t offset = 0;
    int64_t length = 0;
    if (value == nullptr || value->choice != schema::QVTValue::alt_applicationData ||
        asn::qbFileRange(value->applicationData, &fd, &offset, &length) != asn::kSuccess) {
        return QVT_E_VALUE_NOT_SET;
    }
    if (ppbData == nullptr || pdwDataSize == nullptr) return QVT_E_INVALID_PARAMETER;
    QVT_VALUE_RANGE range{};
    // The path names the descriptor, not the file's place on disk. It works only inside this
    // process and only while the descriptor is open, but it does not depend on the file's name.
    std::snprintf(range.szFile, sizeof range.szFile, "/proc/self/fd/%d", fd);
    range.qwOffset = static_cast<ULONGLONG>(offset);
    range.qwLength = static_cast<ULONGLONG>(length);
    *pdwValueType = QVTDATUM_VALUE_RANGE;
    // The structure goes out as raw bytes, so the client must read it with the same layout of
    // QVT_VALUE_RANGE.
    return CopyOut(&range, sizeof range, sizeof range, ppbData, pdwDataSize);
}

// Writes the value into a file and answers with the file's name. *ppbData is also an input here:
// for application data it must be null or name the file to fill, so a caller may not leave it
// unset.
HRESULT CQVTFileMgmt::DatumGetValueFile(HandleRecord& object, DWORD* pdwValueType, BYTE** ppbData,
                                        DWORD* pdwDataSize) {
    schema::QVTValue* value = object.as<schema::QVTDatum>()->value;
    if (value == nullptr) return QVT_E_VALUE_NOT_SET;
    if (value->choice == schema::QVTValue::alt_applicationData) {
        // Into the caller's file when one is named, else into a new temporary file.
        const char* named = reinterpret_cast<const char*>(*ppbData);
        const std::string path = named != nullptr ? LocalPath(named) : NewTempFile();
        // Covers a name that could not be mapped as well as a temporary file that could not be
        // made.
        if (path.empty()) return QVT_E_INVALID_PARAMETER;
        // Cleared so that FileWriteFailure sees only an error from this write.
        errno = 0;
        if (asn::qb2strl(value->applicationData, nullptr, nullptr, path.c_str()) != asn::kSuccess) {
            const HRESULT failure = FileWriteFailure(errno);
            // Only the file made here is removed; one that the client named stays, even if it was
            // partly written.
            if (named == nullptr) DeleteFile(path.c_str());
            return failure;
        }
        // With a named file *ppbData remains the client's own pointer and only the size is set,
        // counting the terminator: "out.bin" gives 8.
        if (named != nullptr) {
            *pdwDataSize = static_cast<DWORD>(std::strlen(named) + 1);
        } else {
            const HRESULT hr = ReturnText(path, ppbData, pdwDataSize);
            if (FAILED(hr)) {
                // Nobody would know the name of this file, so it can't be left behind.
                DeleteFile(path.c_str());
                return hr;
            }
        }
        *pdwValueType = QVTDATUM_VALUE_BYTES_FILE;
        return S_OK;
    }
    if (value->choice == schema::QVTValue::alt_encryptedData) {
        if (value->encryptedData == nullptr) return QVT_E_VALUE_NOT_SET;
        // Written out a piece at a time: a large ciphertext never passes through memory whole.
        char* written = nullptr;
        errno = 0;
        // The library picks the name of the file itself and hands it back, so this form does not
        // look at a name given by the client.
        if (asn::pe2file(value->encryptedData, &written) != asn::kSuccess || written == nullptr) {
            return FileWriteFailure(errno);
        }
        // The library's text is freed on return; `path` keeps a copy for the answer and for
        // deleting the file.
        const asn::TextPtr name(written);
        const std::string path(name.get());
        const HRESULT hr = ReturnText(path, ppbData, pdwDataSize);
        if (FAILED(hr)) {
            DeleteFile(path.c_str());
            return hr;
        }
        *pdwValueType = QVTDATUM_VALUE_ENCRYPTED_FILE;
        return S_OK;
    }
    // Nested data and files have no file form, so they are answered as an ordinary read, with a
    // handle and their own value type.
    return DatumGetValue(object, pdwValueType, ppbData, pdwDataSize);
}

// Works in three steps: make or check the new content, put it into a new value record, and replace
// the old value. The datum, and a handle to be adopted, are untouched until the last allocation
// has succeeded.
HRESULT CQVTFileMgmt::DatumSetValue(HandleRecord& object, DWORD dwValueType, BYTE* pbData,
                                    DWORD dwDataSize) {
    auto* datum = object.as<schema::QVTDatum>();
    // Refused even for null bytes, so this value type can't be used to clear the datum.
    if (dwValueType == QVTDATUM_VALUE_COMPRESSED) return QVT_E_NOT_IMPLEMENTED;
    if (pbData == nullptr) {
        Store(datum->value, ValuePtr());
        return S_OK;
    }

    // The switch below fills exactly one of these three, and the second switch takes that same one
    // out. A value type added to the first must lead to the matching alternative in the second.
    HandleRecord* adopted = nullptr;
    asn::QbufPtr bytes;
    asn::PePtr element;
    HRESULT hr = S_OK;
    // Meaningful only for the two file forms, where the bytes are a zero-terminated path and
    // dwDataSize is not used.
    const char* path = reinterpret_cast<const char*>(pbData);
    switch (dwValueType) {
        case QVTDATUM_VALUE_BYTES:
            hr = NewBuffer(pbData, dwDataSize, nullptr, &bytes);
            break;
        case QVTDATUM_VALUE_BYTES_FILE:
            // The value names the caller's file; releasing it leaves the file in place.
            hr = NewBuffer(nullptr, 0, LocalPath(path).c_str(), &bytes);
            break;
        case QVTDATUM_VALUE_ENCRYPTED:
            // The encrypted forms must be a SEQUENCE, and a failure gives the decoding code. The
            // plain bytes above are taken without a look at their content.
            hr = SequenceElement(pbData, dwDataSize, nullptr, &element);
            break;
        case QVTDATUM_VALUE_ENCRYPTED_FILE:
            hr = SequenceElement(nullptr, 0, LocalPath(path).c_str(), &element);
            break;
        case QVTDATUM_VALUE_DATA:
            // Passing the datum as the destination lets the check refuse data that already has
            // this datum somewhere inside it.
            hr = HandleToAdopt(pbData, QVTOBJ_DATA, datum, &adopted);
            break;
        default:
            hr = HandleToAdopt(pbData, QVTOBJ_FILE, datum, &adopted);
            break;
    }
    if (FAILED(hr)) return hr;
    // Allocated before anything is adopted, so a shortage of memory leaves the client's handle
    // still owning its value.
    RecordPtr<schema::QVTValue> value = NewRecord<schema::QVTValue>();
    if (value == nullptr) return QVT_E_NO_MEMORY;
    value->choice = static_cast<int32_t>((dwValueType >> 4) & 0xF);
    // 0x563 gives 6, which is past the last alternative, and 6 - 5 = 1 is the same as for 0x513;
    // 0x573 gives 7 and so 2, the same as 0x523. The stored value does not record which of the two
    // forms wrote it.
    if (value->choice > schema::QVTValue::alt_qvtFile) value->choice -= 5;  // the file forms
    switch (value->choice) {
        case schema::QVTValue::alt_applicationData:
            value->applicationData = bytes.release();
            break;
        case schema::QVTValue::alt_encryptedData:
            value->encryptedData = element.release();
            break;
        case schema::QVTValue::alt_qvtData:
            // This is the point where the value passes from the client's handle to the datum's
            // record.
            adopted->MoveTo(&value->qvtData);
            break;
        default:
            adopted->MoveTo(&value->qvtFile);
            break;
    }
    // Changes the kind of owner: until now freeing the bare block was enough, but the record has
    // content, which only the release by type code takes along.
    Store(datum->value, ValuePtr(value.release()));
    return S_OK;
}

namespace {

// The datum's section, made (with an empty identifier and the empty text as description)
// when it has none.
HRESULT SectionOf(schema::QVTDatum* datum, schema::QVTSection** section) {
    // An existing section is returned untouched. A new one is linked to the datum only when both
    // of its members exist, and the datum owns it, so callers must not free it.
    if (datum->datumSection != nullptr) {
        *section = datum->datumSection;
        return S_OK;
    }
    const BYTE terminator = 0;
    StringPtr description;
    HRESULT hr = NewText(schema::QVTString::alt_ansi, &terminator, 1, &description);
    if (FAILED(hr)) return hr;
    asn::QbufPtr identifier;
    // The pointer is not null although the size is 0. With null, NewBuffer would make no buffer at
    // all and the section would lack its identifier.
    hr = NewBuffer(&terminator, 0, nullptr, &identifier);
    if (FAILED(hr)) return hr;
    RecordPtr<schema::QVTSection> made = NewRecord<schema::QVTSection>();
    if (made == nullptr) return QVT_E_NO_MEMORY;
    made->description = description.release();
    made->identifier = identifier.release();
    datum->datumSection = made.release();
    *section = datum->datumSection;
    return S_OK;
}

}  // namespace

HRESULT CQVTFileMgmt::DatumGetSectionId(HandleRecord& object, DWORD*, BYTE** ppbData,
                                        DWORD* pdwDataSize) {
    const schema::QVTSection* section = object.as<schema::QVTDatum>()->datumSection;
    if (section == nullptr) return QVT_E_VALUE_NOT_SET;
    return BufferOut(section->identifier, ppbData, pdwDataSize);
}

HRESULT CQVTFileMgmt::DatumSetSectionId(HandleRecord& object, DWORD, BYTE* pbData,
                                        DWORD dwDataSize) {
    auto* datum = object.as<schema::QVTDatum>();
    // Clearing an identifier that isn't there must not create a section as a side effect.
    if (pbData == nullptr && datum->datumSection == nullptr) return S_OK;
    schema::QVTSection* section = nullptr;
    HRESULT hr = SectionOf(datum, &section);
    if (FAILED(hr)) return hr;
    // The identifier is required, so clearing leaves an empty one.
    const BYTE none = 0;
    // `none` only supplies a non-null address; with size 0 its byte is not part of the identifier.
    return ReplaceBuffer(&section->identifier, pbData != nullptr ? pbData : &none,
                         pbData != nullptr ? dwDataSize : 0);
}

HRESULT CQVTFileMgmt::DatumGetSectionDescription(HandleRecord& object, DWORD*, BYTE** ppbData,
                                                 DWORD* pdwDataSize) {
    const schema::QVTSection* section = object.as<schema::QVTDatum>()->datumSection;
    if (section == nullptr || section->description == nullptr) return QVT_E_VALUE_NOT_SET;
    // A description in another form is answered with success, a null pointer and size 0, so a
    // caller must test the pointer before using the text.
    if (section->description->choice != schema::QVTString::alt_ansi) {
        *ppbData = nullptr;
        *pdwDataSize = 0;
        return S_OK;
    }
    BYTE* text = nullptr;
    DWORD size = 0;
    // The stored bytes may or may not include a terminator. "abc" kept with its zero has 4 bytes
    // and kept without it 3; in both cases the text is 3 long and 4 is reported, the zero behind
    // the copy serving as the terminator in the second case.
    const HRESULT hr = BufferOut(section->description->ansi, &text, &size);
    if (FAILED(hr)) return hr;
    // The text up to its terminator, counting the terminator.
    *ppbData = text;
    *pdwDataSize = static_cast<DWORD>(strnlen(reinterpret_cast<const char*>(text), size) + 1);
    return S_OK;
}

HRESULT CQVTFileMgmt::DatumSetSectionDescription(HandleRecord& object, DWORD, BYTE* pbData, DWORD) {
    auto* datum = object.as<schema::QVTDatum>();
    // As for the identifier, clearing does not create a section.
    if (pbData == nullptr && datum->datumSection == nullptr) return S_OK;
    // The text is stored with its terminating zero.
    const BYTE empty = 0;
    const BYTE* text = pbData != nullptr ? pbData : &empty;
    // The length comes from the text itself and the size parameter is ignored, so the bytes must
    // end in a zero. Null is stored as the empty text, which has size 1.
    const size_t size = std::strlen(reinterpret_cast<const char*>(text)) + 1;
    // Made before the section, so a text that fails does not leave a new, empty section on the
    // datum.
    StringPtr made;
    HRESULT hr = NewText(schema::QVTString::alt_ansi, text, size, &made);
    if (FAILED(hr)) return hr;
    schema::QVTSection* section = nullptr;
    hr = SectionOf(datum, &section);
    if (FAILED(hr)) return hr;
    Store(section->description, std::move(made));
    return S_OK;
}

HRESULT CQVTFileMgmt::DatumGetAppAuthAttrs(HandleRecord& object, DWORD*, BYTE** ppbData,
                                           DWORD* pdwDataSize) {
    return AppAttrsOut(object.as<schema::QVTDatum>()->appAuthAttrs, ppbData, pdwDataSize);
}

HRESULT CQVTFileMgmt::DatumGetModified(HandleRecord& object, DWORD*, BYTE** ppbData,
                                       DWORD* pdwDataSize) {
    // Always exactly 0 or 1, whatever nonzero number the record holds.
    const BYTE flag = object.as<schema::QVTDatum>()->bModified != 0 ? 1 : 0;
    return CopyOut(&flag, 1, 1, ppbData, pdwDataSize);
}

HRESULT CQVTFileMgmt::DatumSetModified(HandleRecord& object, DWORD, BYTE* pbData, DWORD) {
    // Only the first byte counts. Null clears the mark, and so does a zero byte.
    object.as<schema::QVTDatum>()->bModified = pbData != nullptr && pbData[0] != 0 ? 1 : 0;
    return S_OK;
}

// ---- Event token, certificate, certificate status ------------------------------------------

HRESULT CQVTFileMgmt::EventTokenGetValue(HandleRecord& object, DWORD*, BYTE** ppbData,
                                         DWORD* pdwDataSize) {
    // The object behind the handle is the element itself, with no record around it, which is why
    // this kind can't use the GetField routine.
    return ElementOut(object.as<asn::PE>(), ppbData, pdwDataSize);
}

HRESULT CQVTFileMgmt::EventTokenSetValue(HandleRecord& object, DWORD, BYTE* pbData,
                                         DWORD dwDataSize) {
    // An event token is a SEQUENCE (eventId, docId, policyIdList), checked as the other
    // values kept as undecoded elements are.
    asn::PePtr made;
    if (pbData != nullptr) {
        const HRESULT hr = SequenceElement(pbData, dwDataSize, nullptr, &made);
        if (FAILED(hr)) return hr;
    }
    // Replaces the element through the pointer that holds it, since there is no record with a
    // named field. Null bytes leave that pointer null.
    Store(*reinterpret_cast<asn::PE**>(object.slot), std::move(made));
    return S_OK;
}

HRESULT CQVTFileMgmt::CertGetValue(HandleRecord& object, DWORD*, BYTE** ppbData,
                                   DWORD* pdwDataSize) {
    return BufferOut(object.as<asn::qbuf>(), ppbData, pdwDataSize);
}

HRESULT CQVTFileMgmt::CertSetValue(HandleRecord& object, DWORD, BYTE* pbData, DWORD dwDataSize) {
    // A certificate is a bare buffer reached through its slot. The new bytes are not compared with
    // the file's other certificates, as FileSetCerts does for the ones it adds.
    return ReplaceBuffer(reinterpret_cast<asn::qbuf**>(object.slot), pbData, dwDataSize);
}

namespace {

// The choice says which type lies in the shared slot, so it has to be read before it is reset: an
// element released as a buffer, or the reverse, would go to the wrong library routine.
void ClearStatus(schema::QVTCertStatus* status) {
    if (status->choice == schema::QVTCertStatus::alt_ocspResponse) {
        Store(status->ocspResponse, asn::PePtr());
    } else if (status->choice != 0) {
        Store(status->crl, asn::QbufPtr());  // the other alternatives share the slot
    }
    // Leaves the record as a new one is, so a status without a value reads as "value not set".
    status->choice = 0;
}

}  // namespace

// The choice alone selects the form. It is reported through the value type only when the bytes
// were handed out, so a failed read leaves the caller's variable as it was.
HRESULT CQVTFileMgmt::CertStatusGetValue(HandleRecord& object, DWORD* pdwValueType, BYTE** ppbData,
                                         DWORD* pdwDataSize) {
    const auto* status = object.as<schema::QVTCertStatus>();
    HRESULT hr = QVT_E_VALUE_NOT_SET;
    switch (status->choice) {
        case schema::QVTCertStatus::alt_ocspResponse:
            hr = ElementOut(status->ocspResponse, ppbData, pdwDataSize);
            if (SUCCEEDED(hr)) *pdwValueType = QVTCERT_STATUS_OCSP;
            return hr;
        case schema::QVTCertStatus::alt_crl:
            hr = BufferOut(status->crl, ppbData, pdwDataSize);
            if (SUCCEEDED(hr)) *pdwValueType = QVTCERT_STATUS_CRL;
            return hr;
        // This alternative is recognised but has no value type here, so it gets its own answer,
        // apart from an empty status.
        case schema::QVTCertStatus::alt_cam:
            return QVT_E_UNEXPECTED_OBJECT;
        default:
            return QVT_E_VALUE_NOT_SET;
    }
}

HRESULT CQVTFileMgmt::CertStatusSetValue(HandleRecord& object, DWORD dwValueType, BYTE* pbData,
                                         DWORD dwDataSize) {
    auto* status = object.as<schema::QVTCertStatus>();
    // Either value type clears the status, whatever form it holds at the time.
    if (pbData == nullptr) {
        ClearStatus(status);
        return S_OK;
    }
    if (dwValueType == QVTCERT_STATUS_OCSP) {
        asn::PePtr response;
        // Checked before the old value is dropped, so a response that does not decode leaves the
        // status intact.
        const HRESULT hr = SequenceElement(pbData, dwDataSize, nullptr, &response);
        if (FAILED(hr)) return hr;
        ClearStatus(status);
        // The choice is set only after ClearStatus, which relies on the old one to release the
        // slot.
        status->choice = schema::QVTCertStatus::alt_ocspResponse;
        status->ocspResponse = response.release();
        return S_OK;
    }
    asn::QbufPtr crl;
    // Every value type other than the OCSP one ends here. The bytes are stored without a look at
    // their structure, so a list that does not decode is not noticed at this point.
    const HRESULT hr = NewBuffer(pbData, dwDataSize, nullptr, &crl);
    if (FAILED(hr)) return hr;
    ClearStatus(status);
    status->choice = schema::QVTCertStatus::alt_crl;
    status->crl = crl.release();
    return S_OK;
}

// ---- Attributes, signature, TBS value ------------------------------------------------------

HRESULT CQVTFileMgmt::AttributeGetValues(HandleRecord& object, DWORD* pdwValueType, BYTE** ppbData,
                                         DWORD* pdwDataSize) {
    // Serves both attribute kinds. Each value goes out as its own blob of DER, and all must
    // convert before the type is looked at.
    const auto* attribute = object.as<schema::QVTAttribute>();
    const HRESULT hr = BlobsOut(attribute->values, &ElementOut, ppbData, pdwDataSize);
    if (FAILED(hr)) return hr;
    const DWORD code = AttributeCodeOf(OidText(attribute->type).c_str(), object.kind);
    // An identifier that the table does not have for this kind leaves the caller's value type as
    // it was; the values are still returned.
    if (code != 0) *pdwValueType = code;
    return S_OK;
}

HRESULT CQVTFileMgmt::AttributeSetValues(HandleRecord& object, DWORD dwValueType, BYTE* pbData,
                                         DWORD dwDataSize) {
    auto* attribute = object.as<schema::QVTAttribute>();
    // Both stay empty for null bytes, so the attribute then loses its values and its type
    // together.
    asn::OidPtr type;
    AttributeValuesPtr values;
    if (pbData != nullptr) {
        const auto* blobs = reinterpret_cast<const QVT_BLOB*>(pbData);
        // An array of 0 blobs passes. The attribute then gets the type but an empty list, which
        // AttributeGetValues answers with "value not set".
        if (!AllBlobsHoldBytes(blobs, dwDataSize)) return QVT_E_INVALID_PARAMETER;
        // The end of the new chain, kept so that values stay in the client's order without walking
        // the chain for each one.
        schema::QVTAttribute_values* last = nullptr;
        for (DWORD i = 0; i < dwDataSize; ++i) {
            RecordPtr<schema::QVTAttribute_values> node = NewRecord<schema::QVTAttribute_values>();
            if (node == nullptr) return QVT_E_NO_MEMORY;
            // Linked at once: the chain's owner releases it from here on.
            schema::QVTAttribute_values* linked = node.release();
            if (last == nullptr) {
                values.reset(linked);
            } else {
                last->next = linked;
            }
            last = linked;
            // The element is made straight in the linked node. If the third of four blobs fails,
            // the chain's owner releases three nodes and two elements, and the attribute keeps its
            // old values.
            if (asn::Convert2PE(blobs[i].pbData, blobs[i].cbData, nullptr, &linked->element) !=
                asn::kSuccess) {
                return QVT_E_ASN_CONVERSION;
            }
        }
        // Only there because the lookup reports it. The rule table already leads each code to the
        // kind that the identifier table gives it.
        DWORD kind = 0;
        asn::OID* made = nullptr;
        if (asn::str2oid(AttributeOid(dwValueType, &kind), &made) != asn::kSuccess) {
            return QVT_E_NO_MEMORY;
        }
        type.reset(made);
    }
    // Past this point nothing can fail, so the values never stand under the type of an earlier
    // call.
    Store(attribute->values, std::move(values));
    Store(attribute->type, std::move(type));
    return S_OK;
}

HRESULT CQVTFileMgmt::TbsSetValue(HandleRecord& object, DWORD dwValueType, BYTE* pbData,
                                  DWORD dwDataSize) {
    auto* tbs = object.as<schema::QVTTBSValue>();
    // Null clears the value for the file form too, so the path below is never null.
    if (dwValueType == QVTTBS_VALUE_BYTES || pbData == nullptr) {
        return ReplaceBuffer(&tbs->value, pbData, dwDataSize);
    }
    // The value names the caller's file, which must be readable and not empty; releasing the
    // value leaves the file in place.
    const std::string path = LocalPath(reinterpret_cast<const char*>(pbData));
    // The checks are made now because the stored value merely names the file; otherwise a wrong
    // path would show up only when the content is needed.
    struct stat info {};
    std::ifstream probe(path, std::ios::binary);
    // Opening the file tests the right to read it, which stat alone does not tell. The mode test
    // is needed as well, since a folder may open without an error.
    if (!probe || ::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size == 0) {
        return QVT_E_INVALID_PARAMETER;
    }
    asn::QbufPtr made;
    const HRESULT hr = NewBuffer(nullptr, 0, path.c_str(), &made);
    if (SUCCEEDED(hr)) Store(tbs->value, std::move(made));
    return hr;
}

// ---- Application attribute -----------------------------------------------------------------

HRESULT CQVTFileMgmt::AppAttrGetOid(HandleRecord& object, DWORD*, BYTE** ppbData,
                                    DWORD* pdwDataSize) {
    // The identifier is either an OID or a text. When it is the text, this value type answers
    // "value not set" and AppAttrGetString gives it.
    const schema::QVTAppAuthAttrId* id = object.as<schema::QVTAppAuthAttr>()->id;
    if (id == nullptr || id->choice != schema::QVTAppAuthAttrId::alt_objID ||
        id->objID == nullptr) {
        return QVT_E_VALUE_NOT_SET;
    }
    return ReturnText(OidText(id->objID), ppbData, pdwDataSize);
}

HRESULT CQVTFileMgmt::AppAttrSetOid(HandleRecord& object, DWORD, BYTE* pbData, DWORD) {
    // Null changes nothing, so the identifier can be replaced but not cleared; AppAttrSetString
    // and AppAttrSetValue keep to the same rule.
    if (pbData == nullptr) return S_OK;
    // Moved at once to the owner that knows the members, because a RecordPtr would free only the
    // block and not the identifier put into it below.
    AppAttrIdPtr id(NewRecord<schema::QVTAppAuthAttrId>().release());
    if (id == nullptr) return QVT_E_NO_MEMORY;
    if (asn::str2oid(reinterpret_cast<const char*>(pbData), &id->objID) != asn::kSuccess) {
        return QVT_E_ASN_CONVERSION;
    }
    // Set after the conversion has succeeded, since the owner goes by the choice when it releases
    // the member.
    id->choice = schema::QVTAppAuthAttrId::alt_objID;
    Store(object.as<schema::QVTAppAuthAttr>()->id, std::move(id));
    return S_OK;
}

HRESULT CQVTFileMgmt::AppAttrGetString(HandleRecord& object, DWORD* pdwValueType, BYTE** ppbData,
                                       DWORD* pdwDataSize) {
    // The mirror of AppAttrGetOid: an identifier held as an OID counts as not set here.
    const schema::QVTAppAuthAttrId* id = object.as<schema::QVTAppAuthAttr>()->id;
    if (id == nullptr || id->choice != schema::QVTAppAuthAttrId::alt_strID ||
        id->strID == nullptr) {
        return QVT_E_VALUE_NOT_SET;
    }
    const schema::QVTString* text = id->strID;
    // The same limit as in GetText: only the three forms that have a value type can be returned.
    if (text->choice < schema::QVTString::alt_ansi || text->choice > schema::QVTString::alt_univ) {
        return QVT_E_ASN_CONVERSION;
    }
    const HRESULT hr = BufferOut(text->ansi, ppbData, pdwDataSize);
    // The request carries no form, so the answer supplies it: a text of form 2 asked for as 0xD02
    // is reported as 0xD21, the type that would write it.
    if (SUCCEEDED(hr))
        *pdwValueType = QVTOBJ_APP_AUTH_ATTR | static_cast<DWORD>(text->choice) << 4 | 1;
    return hr;
}

HRESULT CQVTFileMgmt::AppAttrSetString(HandleRecord& object, DWORD dwValueType, BYTE* pbData,
                                       DWORD dwDataSize) {
    if (pbData == nullptr) return S_OK;
    AppAttrIdPtr id(NewRecord<schema::QVTAppAuthAttrId>().release());
    if (id == nullptr) return QVT_E_NO_MEMORY;
    StringPtr text;
    // The middle digit is the form, so 0xD31 gives 3.
    const HRESULT hr = NewText((dwValueType >> 4) & 0xF, pbData, dwDataSize, &text);
    if (FAILED(hr)) return hr;
    id->choice = schema::QVTAppAuthAttrId::alt_strID;
    id->strID = text.release();
    // Replaces the identifier as a whole, so an OID set earlier is released with its record and
    // the two forms never exist side by side.
    Store(object.as<schema::QVTAppAuthAttr>()->id, std::move(id));
    return S_OK;
}

HRESULT CQVTFileMgmt::AppAttrSetValue(HandleRecord& object, DWORD, BYTE* pbData, DWORD dwDataSize) {
    // This test is the reason the attribute has its own setter: the general SetField would clear
    // the value for null bytes, while here they leave it as it is.
    if (pbData == nullptr) return S_OK;
    return ReplaceBuffer(&object.as<schema::QVTAppAuthAttr>()->value, pbData, dwDataSize);
}

}  // namespace qvtff
