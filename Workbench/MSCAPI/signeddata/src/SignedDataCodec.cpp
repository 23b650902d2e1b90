// Signed and digested data through the ASN.1 library's object codec
// (signeddata/SignedDataCodec.h).
//
// Decoded values are the library's records (its compiled CMS schema), released as a whole by
// their type code.
#include "signeddata/SignedDataCodec.h"

#include <memory>
#include <string>

#include "asnkit/asnkit.h"
#include "asnkit/owners.h"
#include "asnkit/record_values.h"
#include "asnkit_schema/CryptographicMessageSyntax.h"

namespace qvt::signeddata {
namespace {

namespace cms = ::asnkit::schema::CryptographicMessageSyntax;

using ::asnkit::OidPtr;
using ::asnkit::QbufPtr;
using ::asnkit::Rt;

// A decoded SignedData or DigestedData, released by the code it was decoded with.
struct ReleaseValue {
    // Must be the code the value was decoded with, since the library frees a record according to
    // its type.
    uint32_t code;
    void operator()(void* value) const noexcept { AU_ReleaseObject(code, value); }
};
using DecodedValue = std::unique_ptr<void, ReleaseValue>;

// Reads from the bytes or the file of `source`. The object is handed to its owner before the
// result is looked at, so whatever a failed call left behind is released too. Success without an
// object is turned into a decoding error, so callers may use the value after AU_SUCCESS.
int Decode(uint32_t code, const ContentSource& source, DecodedValue* value) {
    void* made = nullptr;
    const int result = AU_DecodeObject(code, static_cast<uint32_t>(source.bytes.size()),
                                       source.bytes.data(), source.file, &made);
    *value = DecodedValue(made, ReleaseValue{code});
    if (result == AU_SUCCESS && made == nullptr) return AU_ERR_DECODE;
    return result;
}

uint32_t SignedCode(bool bare) { return bare ? AUT_PKCS_7_SignedData : AUT_PKCS_7_SignedDataCI; }

}  // namespace

// Decodes the ContentInfo and encodes the same record again under the code of the bare type, in
// memory. The result is thus a new encoding rather than a slice of the input bytes.
int BareContent(MessageKind kind, std::span<const BYTE> contentInfo, Encoding* out) {
    const bool isSigned = kind == MessageKind::Signed;
    DecodedValue value;
    const int result = Decode(isSigned ? AUT_PKCS_7_SignedDataCI : AUT_PKCS_7_DigestedDataCI,
                              ContentSource{nullptr, contentInfo}, &value);
    if (result != AU_SUCCESS) return result;
    return ::asnkit::EncodeInto(isSigned ? AUT_PKCS_7_SignedData : AUT_PKCS_7_DigestedData,
                                value.get(), false, out);
}

int EncodeUnsigned(std::string_view innerOid, const ContentSource* content, bool bare, bool toFile,
                   Encoding* out) {
    OidPtr contentType;
    int result = ::asnkit::MakeOid(
        innerOid.empty() ? std::string_view(envelope::kDataContentType) : innerOid, &contentType);
    if (result != AU_SUCCESS) return result;
    QbufPtr octets;
    // A null pointer is what leaves the content out of the encoding.
    if (content != nullptr) {
        result = ::asnkit::MakeQbuf(content->bytes, content->file, &octets);
        if (result != AU_SUCCESS) return result;
    }
    // These records live on the stack and only point at the OID and octets, so their owners must
    // stay in scope until EncodeInto returns.
    cms::CMSVersion version = 1;
    cms::EncapsulatedContentInfo encapsulated{Rt(contentType.get()), Rt(octets.get())};
    cms::SignedData signedData{&version, nullptr, &encapsulated, nullptr, nullptr, nullptr};
    return ::asnkit::EncodeInto(SignedCode(bare), &signedData, toFile, out);
}

// Checks the tag and length by hand and leaves `octets` alone unless the answer is true. For 04 03
// 61 62 63 the header is 2 and the length 3, which fits the 5 bytes exactly. 04 00 is accepted too
// and gives no octets.
bool UnwrapOctetString(std::span<const BYTE> content, std::vector<BYTE>* octets) {
    // Primitive OCTET STRING with a definite length, short or long form.
    if (content.size() < 2 || content[0] != 0x04 || content[1] == 0x80) return false;
    size_t header = 2;
    size_t length = content[1];
    // Above 0x80 the low seven bits count the length bytes that follow: 04 81 80 means one such
    // byte, a length of 128 and a header of 3.
    if (length > 0x80) {
        const size_t digits = length & 0x7F;
        // The limit keeps the shifts below from overflowing size_t, and the size check keeps the
        // loop inside `content`.
        if (digits > sizeof(size_t) - 1 || content.size() < 2 + digits) return false;
        length = 0;
        for (size_t i = 0; i < digits; ++i) length = length << 8 | content[2 + i];
        header += digits;
    }
    // The header is known to fit by now, so the subtraction cannot wrap. Bytes missing or left
    // over both fail here.
    if (content.size() - header != length) return false;
    octets->assign(content.begin() + static_cast<ptrdiff_t>(header), content.end());
    return true;
}

}  // namespace qvt::signeddata
