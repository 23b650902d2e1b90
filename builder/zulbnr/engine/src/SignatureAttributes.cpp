// The authenticated attributes of a signature record (SignatureAttributes.h).
#include "engine/SignatureAttributes.h"

#include "AttributeReading.h"
#include "engine/ContainerOwners.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <span>

#include "asnkit/owners.h"
#include "asnkit/record_values.h"
#include "asnkit_schema/QVTFFModule.h"
#include "asnkit_schema/QVTSignDetails.h"
#include "engine/Conversions.h"
#include "engine/SignatureData.h"
#include "engine/TimeTexts.h"
#include "log/QvtLog.h"
#include "win/paths.h"

namespace qvt::engine {
namespace {

namespace ff = ::asnkit::schema::QVTFFModule;
namespace sgd = ::asnkit::schema::QVTSignDetails;

// The attribute kinds, by the value type the container object gives them.
constexpr DWORD kSigningTime = 0x921;
constexpr DWORD kImage = 0x931;
constexpr DWORD kReason = 0x941;
constexpr DWORD kComments = 0x951;
constexpr DWORD kLocation = 0x961;
constexpr DWORD kEarlierResults = 0x971;
constexpr DWORD kSignatureId = 0x981;
constexpr DWORD kSignatureData = 0x991;
constexpr DWORD kApplication = 0x9a1;

// Decodes the values in turn, keeping the last; the first that does not decode answers its
// code, and so do no values at all.
template <class T, uint32_t Code>
int DecodeEach(std::span<const QVT_BLOB> values, asnkit::Decoded<T, Code>* last) {
    if (values.empty()) return AU_ERR_DECODE;
    // Every value has to decode although only the last is kept: a good value followed by a bad one
    // answers the bad one's code, so callers test the result before they use last.
    for (const QVT_BLOB& value : values) {
        const int result = asnkit::DecodeInto({value.pbData, value.cbData}, nullptr, last);
        if (result != AU_SUCCESS) return result;
    }
    return AU_SUCCESS;
}

// The bytes of an octet buffer of the schema's records; nothing when they cannot be had.
std::optional<std::vector<BYTE>> BytesOf(::asn1rt::qbuf* qb) {
    std::vector<BYTE> bytes;
    // An optional keeps a buffer that is missing or unreadable apart from one with no bytes.
    if (qb == nullptr || asnkit::QbufBytes(asnkit::Au(qb), &bytes) != AU_SUCCESS) {
        return std::nullopt;
    }
    return bytes;
}

// A text attribute: its bytes up to the terminating zero, which is supplied when missing.
std::string TextOf(const std::vector<BYTE>& bytes) {
    const auto end = std::find(bytes.begin(), bytes.end(), BYTE{0});
    return std::string(bytes.begin(), end);
}

// The last value as a UTCTime, as the signing-time text; nothing when a value does not
// decode.
std::optional<std::string> ReadSigningTime(std::span<const QVT_BLOB> values) {
    asnkit::Decoded<::UTCtime, AUT_TIME_UTCTime> time;
    if (DecodeEach(values, &time) != AU_SUCCESS) return std::nullopt;
    struct tm* utc = nullptr;
    if (AU_ut2tm(time.get(), &utc) != AU_SUCCESS || utc == nullptr) return std::nullopt;
    // AU_ut2tm hands over a structure that the caller must free, here with std::free on every way
    // out.
    const std::unique_ptr<struct tm, decltype(&std::free)> owner(utc, &std::free);
    // timegm reads the fields as UTC; mktime would shift them by the local time zone.
    return SigningTimeText(static_cast<int64_t>(timegm(utc)));
}

// The earlier signatures' results of the last value; nothing when a value does not decode.
std::optional<std::vector<DWORD>> ReadEarlierResults(std::span<const QVT_BLOB> values) {
    asnkit::Decoded<sgd::VerfResults, AUT_DETAILS_VerfResults> list;
    if (DecodeEach(values, &list) != AU_SUCCESS) return std::nullopt;
    std::vector<DWORD> results;
    for (const sgd::VerfResults* node = list.get(); node != nullptr; node = node->next) {
        // A node without an element is skipped, so positions in the result match those in the list
        // only when each node carries one.
        if (node->element != nullptr) results.push_back(static_cast<DWORD>(*node->element));
    }
    return results;
}

// The identification of an application attribute as text: the dotted OID, or the text of a
// string identification.
std::optional<std::string> AppAttrId(const ff::QVTAppAuthAttrId* id) {
    // Only the field that choice selects may be read. Another choice, a null pointer or a text in
    // a wide form gives nothing, and ReadAppAttrs then drops the whole list.
    if (id == nullptr) return std::nullopt;
    if (id->choice == ff::QVTAppAuthAttrId::alt_objID) {
        char* text = nullptr;
        if (id->objID == nullptr || AU_oid2str(asnkit::Au(id->objID), &text) != AU_SUCCESS) {
            return std::nullopt;
        }
        // Takes over the text from AU_oid2str, so it is freed after the string has been copied.
        const asnkit::AuText owner(text);
        return std::string(text != nullptr ? text : "");
    }
    if (id->choice == ff::QVTAppAuthAttrId::alt_strID && id->strID != nullptr) {
        // 8-bit texts only; the wide forms name no attribute the system writes.
        const ff::QVTString& name = *id->strID;
        if (name.choice == ff::QVTString::alt_ansi) {
            if (const auto bytes = BytesOf(name.ansi)) return TextOf(*bytes);
        } else if (name.choice == ff::QVTString::alt_utf8) {
            if (const auto bytes = BytesOf(name.utf8)) return TextOf(*bytes);
        }
    }
    return std::nullopt;
}

// A decoded application attribute, which the library decodes but does not release: its
// fields are released one by one.
struct AppAttrRelease {
    void operator()(ff::QVTAppAuthAttr* attr) const noexcept {
        // The parts go before the records that point to them, and choice decides how the
        // identification is released. Each pointer is tested first, so a record with parts missing
        // can be released too.
        if (attr == nullptr) return;
        if (ff::QVTAppAuthAttrId* id = attr->id) {
            if (id->choice == ff::QVTAppAuthAttrId::alt_objID && id->objID != nullptr) {
                AU_oidFree(asnkit::Au(id->objID));
            } else if (id->choice == ff::QVTAppAuthAttrId::alt_strID && id->strID != nullptr) {
                // The alternatives of the text share one slot.
                if (id->strID->choice != 0 && id->strID->ansi != nullptr) {
                    AU_qbFree(asnkit::Au(id->strID->ansi));
                }
                AU_Free(id->strID);
            }
            AU_Free(id);
        }
        if (attr->value != nullptr) AU_qbFree(asnkit::Au(attr->value));
        AU_Free(attr);
    }
};

// The signature's application attributes, one per value, in order; nothing when a value
// does not decode.
std::optional<AppAttributeList> ReadAppAttrs(std::span<const QVT_BLOB> values) {
    AppAttributeList read;
    // All or nothing: one value that cannot be read discards the entries already gathered. No
    // values at all give an empty list, not a failure as in DecodeEach.
    for (const QVT_BLOB& value : values) {
        void* decoded = nullptr;
        const int result = AU_DecodeObject(AUT_QVTFF_QVTAppAuthAttr, value.cbData, value.pbData,
                                           nullptr, &decoded);
        // The owner is set up before the result is tested, so a record handed back along with an
        // error is released as well.
        const std::unique_ptr<ff::QVTAppAuthAttr, AppAttrRelease> record(
            static_cast<ff::QVTAppAuthAttr*>(decoded));
        if (result != AU_SUCCESS || record == nullptr) return std::nullopt;
        auto id = AppAttrId(record->id);
        auto bytes = BytesOf(record->value);
        if (!id || !bytes) return std::nullopt;
        read.emplace_back(std::move(*id), std::move(*bytes));
    }
    return read;
}

// The values of one attribute, released through the container object.
class AttributeValues {
public:
    // An object serves one Read: a second would overwrite blobs_ and leave the first array
    // unreleased. The span from Values only borrows from the object and must not outlive it.
    explicit AttributeValues(IQVTFileMgmt* files) : files_(files) {}
    ~AttributeValues() {
        // Each value has its own buffer; the array that points to them has to go last.
        for (DWORD i = 0; i < count_; ++i) files_->QVTFree(blobs_[i].pbData);
        files_->QVTFree(reinterpret_cast<BYTE*>(blobs_));
    }
    AttributeValues(const AttributeValues&) = delete;
    AttributeValues& operator=(const AttributeValues&) = delete;

    HRESULT Read(QVT_HANDLE attribute) {
        // kind_ goes in as the request for the values and comes back as the value type of the
        // attribute, which ReadAttribute switches on.
        kind_ = QVTAUTH_ATTR_VALUES;
        BYTE* data = nullptr;
        const HRESULT hr = files_->GetQVTObjectValues(attribute, &kind_, &data, &count_);
        blobs_ = reinterpret_cast<QVT_BLOB*>(data);
        // The destructor and Values rely on count_ being 0 whenever there is no array.
        if (FAILED(hr) || blobs_ == nullptr) count_ = 0;
        return hr;
    }
    DWORD Kind() const { return kind_; }
    std::span<const QVT_BLOB> Values() const { return {blobs_, count_}; }

private:
    IQVTFileMgmt* files_;
    DWORD kind_ = 0;
    QVT_BLOB* blobs_ = nullptr;
    DWORD count_ = 0;
};

// Decodes the signature record that the operation's value holds.
HRESULT DecodeSignatureRecord(IQVTFileMgmt* files, QVT_HANDLE signingOp, Handle* signature) {
    DWORD type = QVTOP_VALUE;
    BYTE* value = nullptr;
    DWORD size = 0;
    HRESULT hr = files->GetQVTObjectValues(signingOp, &type, &value, &size);
    if (SUCCEEDED(hr)) {
        hr = files->DecodeQVTObject(QVTOBJ_SIGNATURE, nullptr, value, size, signature->Out());
    }
    // The encoded bytes are needed only for the decoding and are freed whether it succeeded or
    // not.
    files->QVTFree(value);
    return hr;
}

}  // namespace

BitmapPath WriteImageFile(const std::vector<BYTE>& bytes) {
    char folder[MAX_PATH] = {};
    char name[MAX_PATH] = {};
    BitmapPath path;
    const DWORD n = GetTempPath(sizeof folder, folder);
    // GetTempPath answers 0 on failure and the needed size when the folder does not fit, so both
    // ends are checked. GetTempFileName creates the file along with the name.
    if (n == 0 || n >= sizeof folder || GetTempFileName(folder, "Zul", 0, name) == 0) {
        return path;
    }
    path.Own(name);  // from here the file goes with the path, also when writing fails
    if (!WriteBlobToFile(name, bytes.data(), static_cast<DWORD>(bytes.size()), TRUE)) {
        path.Reset();
    }
    return path;
}

// Values that do not decode leave their field as it was and raise no error, so one unreadable
// attribute does not cost the others. When a kind occurs twice the later one replaces the earlier,
// except for application attributes, which add up.
void ReadAttribute(DWORD kind, std::span<const QVT_BLOB> values, AttributeReading* reading) {
    // The contents of the last value, when there are values and all decode.
    const auto contents = [&]() -> std::optional<std::vector<BYTE>> {
        std::vector<BYTE> bytes;
        // The test for no values is needed because GetDecodedStr reports success for them and
        // leaves bytes untouched, which would pass for empty contents.
        if (values.empty() ||
            GetDecodedStr(values.data(), static_cast<DWORD>(values.size()), &bytes) != AU_SUCCESS) {
            return std::nullopt;
        }
        return bytes;
    };
    const auto text = [&](std::string* field) {
        if (const auto bytes = contents()) *field = TextOf(*bytes);
    };
    switch (kind) {
        case kSigningTime:
            if (auto time = ReadSigningTime(values)) reading->record.signingTime = *time;
            break;
        case kImage: {
            QVT_LOG_TRACE(QVT_LOG_TAG, "GetAuthAttrsFromSignature: Before GetDecodedStr");
            const auto bytes = contents();
            QVT_LOG_TRACE(QVT_LOG_TAG, "GetAuthAttrsFromSignature: After GetDecodedStr");
            // The record keeps the image as the path of a temporary file, not as bytes; the path
            // comes back empty when the file could not be written.
            if (bytes) reading->record.imageFile = WriteImageFile(*bytes);
            break;
        }
        case kReason:
            text(&reading->record.reason);
            break;
        case kComments:
            text(&reading->record.comments);
            break;
        case kLocation:
            text(&reading->record.location);
            break;
        case kSignatureId:
            text(&reading->record.signatureId);
            break;
        case kEarlierResults:
            if (auto results = ReadEarlierResults(values)) {
                reading->record.earlierResults = std::move(*results);
            }
            break;
        case kSignatureData: {
            // Strokes are decoded and parsed only if the caller gave a place for them.
            if (!reading->wantSignatureData) break;
            zulbnr::StrokeRecord parsed;
            const auto bytes = contents();
            if (bytes && SUCCEEDED(ReadFlatSigData(*bytes, &parsed))) {
                reading->signatureData = std::move(parsed);
            }
            break;
        }
        case kApplication:
            if (auto list = ReadAppAttrs(values)) {
                reading->appAttributes.splice(reading->appAttributes.end(), *list);
            }
            break;
        default:
            break;
    }
}

int GetDecodedStr(const QVT_BLOB* values, DWORD count, std::vector<BYTE>* contents) {
    std::optional<std::vector<BYTE>> last;
    // contents is written once, after the loop, so it keeps its old bytes when a value fails or
    // count is 0.
    for (DWORD i = 0; i < count; ++i) {
        QVT_LOG_TRACE(QVT_LOG_TAG, "Before DECODE Object : OCTET String i = %d",
                      static_cast<int>(i));
        asnkit::Decoded<::qbuf, AUT_PRIM_OCTET_STRING> octets;
        const int result =
            asnkit::DecodeInto({values[i].pbData, values[i].cbData}, nullptr, &octets);
        QVT_LOG_TRACE(QVT_LOG_TAG, "After DECODE Object : OCTET String i = %d",
                      static_cast<int>(i));
        if (result != AU_SUCCESS) return result;
        std::vector<BYTE> bytes;
        if (asnkit::QbufBytes(octets.get(), &bytes) != AU_SUCCESS) return AU_ERR_DECODE;
        last = std::move(bytes);
    }
    if (last) *contents = std::move(*last);
    return AU_SUCCESS;
}

HRESULT GetAuthAttrsFromSignature(IQVTFileMgmt* files, QVT_HANDLE signingOp,
                                  const char* signatureType, AuthAttrRecord* record,
                                  const AuthAttrOutputs& outputs) {
    if (files == nullptr || record == nullptr) return E_INVALIDARG;
    Handle signature(files);
    HRESULT hr = DecodeSignatureRecord(files, signingOp, &signature);
    if (FAILED(hr)) {
        QVT_LOG_ERROR(QVT_LOG_TAG,
                      "GetAuthAttrsFromSignature: the signature record does not "
                      "decode: 0x%x",
                      static_cast<unsigned>(hr));
        return hr;
    }

    // Everything is gathered here first and handed out only after the walk has ended well, so a
    // failure midway leaves the caller's record and outputs untouched.
    AttributeReading reading;
    reading.wantSignatureData = outputs.signatureData != nullptr;
    QVT_HANDLE attribute = 0;
    for (;;) {
        // attribute is cursor and result at once. It starts at 0, and with 1 as the last argument
        // the call is relied on to release the previous handle, so the loop releases none itself.
        hr = files->EnumerateQVTObjects(signature.Get(), QVTSIGNATURE_AUTH_ATTRS, attribute,
                                        &attribute, 1);
        if (FAILED(hr) || attribute == 0) break;
        AttributeValues values(files);
        hr = values.Read(attribute);
        if (FAILED(hr)) break;
        ReadAttribute(values.Kind(), values.Values(), &reading);
    }
    // After a full walk attribute is 0; a handle is left only when the loop was broken off, and
    // then it is released here.
    if (attribute != 0) files->ReleaseQVTObject(attribute);
    if (SUCCEEDED(hr)) {
        *record = std::move(reading.record);
        if (reading.signatureData && outputs.signatureData != nullptr) {
            *outputs.signatureData = std::move(*reading.signatureData);
            // signatureDataFound is only ever set to 1 here, so the caller has to clear it
            // beforehand.
            if (outputs.signatureDataFound != nullptr) *outputs.signatureDataFound = 1;
        }
        if (outputs.appAttributes != nullptr) {
            outputs.appAttributes->splice(outputs.appAttributes->end(), reading.appAttributes);
        }
        // The type is compared by its text, and a null type gives 0.
        if (outputs.nonPKI != nullptr) {
            *outputs.nonPKI =
                signatureType != nullptr && std::string_view(signatureType) == "NPKI" ? 1 : 0;
        }
    }
    QVT_LOG_TRACE(QVT_LOG_TAG, "Leaving function: GetAuthAttrsFromSignature");
    return hr;
}

}  // namespace qvt::engine
