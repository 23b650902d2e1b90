// The authenticated attributes of a signature made under policy (SignatureAttributes.h).
#include "SignatureAttributes.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <functional>
#include <span>
#include <string>

#include "QVTPEImpl.h"
#include "asnkit/record_values.h"
#include "asnkit_schema/QVTFFModule.h"
#include "asnkit_schema/QVTSignDetails.h"
#include "log/QvtLog.h"

namespace qvt::polenf {
namespace {

namespace ff = ::asnkit::schema::QVTFFModule;
namespace sgd = ::asnkit::schema::QVTSignDetails;

// The value types of the attribute objects, in the order they are made.
constexpr DWORD kPolicyDigest = 0x911;
constexpr DWORD kSigningTime = 0x921;
constexpr DWORD kBitmap = 0x931;
constexpr DWORD kReason = 0x941;
constexpr DWORD kComments = 0x951;
constexpr DWORD kLocation = 0x961;
constexpr DWORD kEarlierResults = 0x971;
constexpr DWORD kSignerId = 0x981;
constexpr DWORD kLiveBitmap = 0x991;
constexpr DWORD kApplication = 0x9a1;

constexpr DWORD kObjectVersion = 2;

// Encodes a value through the ASN.1 library under the given type code and hands the library's
// buffer to `out`. `out` is emptied first, so after a failure it holds neither earlier bytes nor a
// stale length. Success without a buffer counts as a failure too, so S_OK means that `bytes` is
// not null.
HRESULT Encode(uint32_t code, const void* value, EncodedValue* out) {
    out->bytes.reset();
    out->length = 0;
    unsigned char* bytes = nullptr;
    uint32_t length = 0;
    if (AU_EncodeObject(code, value, &length, &bytes, nullptr) != AU_SUCCESS || bytes == nullptr) {
        // No owner holds the buffer yet at this point, so the failure path gives it back by hand.
        AU_Free(bytes);
        return QVTPE_E_VALUE_ENCODING;
    }
    out->bytes.reset(bytes);
    out->length = length;
    return S_OK;
}

// Wraps a byte range as the library's octet string, owned by the returned pointer. Null stands for
// failure, so callers have to test the result before they encode it.
asnkit::QbufPtr OctetsOf(const void* data, size_t size) {
    asnkit::QbufPtr made;
    const std::span<const unsigned char> bytes(static_cast<const unsigned char*>(data), size);
    return asnkit::MakeQbuf(bytes, nullptr, &made) == AU_SUCCESS ? std::move(made) : nullptr;
}

// A text attribute's value: the text with its terminating zero.
HRESULT EncodeText(const std::string& text, EncodedValue* out) {
    // The extra byte takes in the zero that c_str() guarantees: "abc" is encoded as the four
    // content octets 61 62 63 00.
    return EncodeOctetString(reinterpret_cast<const BYTE*>(text.c_str()),
                             static_cast<DWORD>(text.size() + 1), out);
}

}  // namespace

// The octet string is a temporary that goes on return; the encoding in `out` is a separate buffer.
HRESULT EncodeOctetString(const BYTE* data, DWORD size, EncodedValue* out) {
    const asnkit::QbufPtr octets = OctetsOf(data, size);
    if (!octets) return QVTPE_E_VALUE_ENCODING;
    return Encode(AUT_PRIM_OCTET_STRING, octets.get(), out);
}

HRESULT EncodeSigningTime(const SYSTEMTIME& time, EncodedValue* out) {
    std::tm calendar{};
    // std::tm counts years from 1900 and months from 0, so March 2024 becomes tm_year 124 and
    // tm_mon 2. The milliseconds and the weekday of `time` are not used.
    calendar.tm_year = time.wYear - 1900;
    calendar.tm_mon = time.wMonth - 1;
    calendar.tm_mday = time.wDay;
    calendar.tm_hour = time.wHour;
    calendar.tm_min = time.wMinute;
    calendar.tm_sec = time.wSecond;
    // A negative value means, as in standard C, that nothing is said about daylight saving; the
    // fields themselves go on without any zone shift.
    calendar.tm_isdst = -1;
    UTCtime universal{};
    if (AU_tm2ut(&calendar, &universal) != AU_SUCCESS) return QVTPE_E_VALUE_ENCODING;
    return Encode(AUT_TIME_UTCTime, &universal, out);
}

HRESULT EncodeResultList(const HRESULT* results, size_t count, EncodedValue* out) {
    // The schema's list: one node per result, linked in array order.
    std::vector<sgd::VerfResult> values(results, results + count);
    // Both vectors have their final size before the loop, so the pointers taken into them stay
    // valid until Encode returns. Three results are linked as nodes[0], nodes[1], nodes[2], null.
    std::vector<sgd::VerfResults> nodes(count);
    for (size_t i = 0; i < count; ++i) {
        nodes[i].element = &values[i];
        nodes[i].next = i + 1 < count ? &nodes[i + 1] : nullptr;
    }
    // data() of an empty vector need not be null, so the empty list is passed as an explicit null.
    return Encode(AUT_DETAILS_VerfResults, count != 0 ? nodes.data() : nullptr, out);
}

// Encodes one application attribute as a record of its OID, converted from text, and its value,
// taken by byte length. The record only points at `oid` and `value`, so both owners have to
// outlive the Encode call. There is a single exit, which lets the closing trace show the result of
// each path.
HRESULT EncodeAttribute(const AppAttribute& attribute, EncodedValue* out) {
    QVT_LOG_TRACE(kLogTag, "Entering EncodeAttribute");
    HRESULT hr = S_OK;
    asnkit::OidPtr oid;
    const asnkit::QbufPtr value =
        OctetsOf(attribute.bstrValue.get(), attribute.bstrValue.ByteLength());
    if (asnkit::MakeOid(attribute.szOID, &oid) != AU_SUCCESS || !value) {
        hr = QVTPE_E_VALUE_ENCODING;
    } else {
        ff::QVTAppAuthAttrId id{};
        id.choice = ff::QVTAppAuthAttrId::alt_objID;
        id.objID = asnkit::Rt(oid.get());
        const ff::QVTAppAuthAttr record{&id, asnkit::Rt(value.get())};
        hr = Encode(AUT_QVTFF_QVTAppAuthAttr, &record, out);
        if (FAILED(hr)) QVT_LOG_ERROR(kLogTag, "AUEncode Object %x", static_cast<unsigned>(hr));
    }
    QVT_LOG_TRACE(kLogTag, "Leaving EncodeAttribute 0x%x", static_cast<unsigned>(hr));
    return hr;
}

// Releases each handle through the container object and then forgets it, so a second call, such as
// the destructor's after a failed build, releases nothing twice. `files_` must outlive this
// object.
void AttributeHandles::Reset() {
    for (const QVT_HANDLE handle : handles_) files_->ReleaseQVTObject(handle);
    handles_.clear();
}

// Works in two passes: the first lists the sources that are present, each with its encoder, and
// the second encodes each one and makes its object. `out` is emptied at the start, so handles of
// an earlier build are released even when this one fails.
HRESULT BuildSignatureAttributes(IQVTFileMgmt* files, const std::optional<Bytes>& policyDigest,
                                 const QVT_OP_SIGN& details, AttributeHandles* out) {
    out->Reset();
    // Each present source, in the order of the table, with its encoder.
    struct Source {
        DWORD type;
        std::function<HRESULT(EncodedValue*)> encode;
    };
    std::vector<Source> sources;
    // The encoders made here hold references, not copies. The digest and `details` must therefore
    // stay unchanged until the second pass is over.
    const auto bytes = [](const Bytes& value) {
        return [&value](EncodedValue* encoded) {
            return EncodeOctetString(value.data(), static_cast<DWORD>(value.size()), encoded);
        };
    };
    const auto text = [](const std::string& value) {
        return [&value](EncodedValue* encoded) { return EncodeText(value, encoded); };
    };
    if (policyDigest && !policyDigest->empty())
        sources.push_back({kPolicyDigest, bytes(*policyDigest)});
    if (details.pSigningTime) {
        sources.push_back({kSigningTime, [&](EncodedValue* encoded) {
                               return EncodeSigningTime(*details.pSigningTime, encoded);
                           }});
    }
    if (details.pBitmapBlob && !details.pBitmapBlob->empty()) {
        sources.push_back({kBitmap, bytes(*details.pBitmapBlob)});
    }
    if (!details.szReason.empty()) sources.push_back({kReason, text(details.szReason)});
    if (!details.szComments.empty()) sources.push_back({kComments, text(details.szComments)});
    if (!details.szLocation.empty()) sources.push_back({kLocation, text(details.szLocation)});
    // The count is clamped to what the array holds: with 3 results and nVerifyPrev 5, 3 are
    // encoded; with nVerifyPrev -1 the count is 0 and no attribute is made.
    const size_t earlier = std::min(details.phrVerfOfPrevs.size(),
                                    static_cast<size_t>(std::max<LONG>(details.nVerifyPrev, 0)));
    if (earlier != 0) {
        sources.push_back({kEarlierResults, [&](EncodedValue* encoded) {
                               return EncodeResultList(details.phrVerfOfPrevs.data(), earlier,
                                                       encoded);
                           }});
    }
    if (!details.szSignerID.empty()) sources.push_back({kSignerId, text(details.szSignerID)});
    if (details.pBitmapData && !details.pBitmapData->empty()) {
        sources.push_back({kLiveBitmap, bytes(*details.pBitmapData)});
    }
    // `attribute` refers to the list element itself, so the captured reference stays valid after
    // its iteration. Entries are listed without a test for content, and one that cannot be encoded
    // fails the whole build.
    for (const AppAttribute& attribute : details.SigAttrs) {
        sources.push_back({kApplication, [&attribute](EncodedValue* encoded) {
                               return EncodeAttribute(attribute, encoded);
                           }});
    }

    HRESULT hr = S_OK;
    for (const Source& source : sources) {
        EncodedValue value;
        if (FAILED(source.encode(&value))) {
            // The encoder's own code gives way to the one code that callers see for a value
            // failure. Encoding comes before creation, so no object exists yet for this source.
            hr = QVTPE_E_ATTRIBUTE_ENCODING;
            break;
        }
        QVT_HANDLE attribute = 0;
        hr = files->CreateQVTObject(QVTOBJ_AUTH_ATTR, kObjectVersion, &attribute);
        if (FAILED(hr)) break;
        // Added before its value is set, so that the Reset at the end also releases this object
        // when setting the value fails.
        out->Add(attribute);
        // The value goes in as one blob descriptor, hence the count of 1, and not as the bytes
        // themselves.
        QVT_BLOB blob = value.Blob();
        hr = files->SetQVTObjectValues(attribute, source.type, reinterpret_cast<BYTE*>(&blob), 1);
        if (FAILED(hr)) break;
    }
    if (FAILED(hr)) out->Reset();
    return hr;
}

}  // namespace qvt::polenf
