// Signed and digested data through the ASN.1 library's object codec
// (signeddata/SignedDataCodec.h).
//
// Decoded values are the library's records (its compiled CMS schema), released as a whole by
// their type code. A member this file puts into a decoded record for one encoding (a content
// read from a file) is its own and is taken out again before the record is released.
#include "signeddata/SignedDataCodec.h"

#include <cstdio>
#include <memory>
#include <string>

#include "asnkit/asnkit.h"
#include "asnkit/owners.h"
#include "asnkit/record_values.h"
#include "asnkit_schema/CryptographicMessageSyntax.h"

namespace qvt::signeddata {
namespace {

namespace cms = ::asnkit::schema::CryptographicMessageSyntax;

using ::asnkit::Au;
using ::asnkit::OidPtr;
using ::asnkit::QbufPtr;
using ::asnkit::Rt;

// A decoded SignedData or DigestedData, released by the code it was decoded with.
struct ReleaseValue {
    uint32_t code;
    void operator()(void* value) const noexcept { AU_ReleaseObject(code, value); }
};
using DecodedValue = std::unique_ptr<void, ReleaseValue>;

int Decode(uint32_t code, const ContentSource& source, DecodedValue* value) {
    void* made = nullptr;
    const int result = AU_DecodeObject(code, static_cast<uint32_t>(source.bytes.size()),
                                       source.bytes.data(), source.file, &made);
    *value = DecodedValue(made, ReleaseValue{code});
    if (result == AU_SUCCESS && made == nullptr) return AU_ERR_DECODE;
    return result;
}

uint32_t SignedCode(bool bare) { return bare ? AUT_PKCS_7_SignedData : AUT_PKCS_7_SignedDataCI; }

// The encapsulated content of a decoded SignedData, or null when it has none.
cms::EncapsulatedContentInfo* EncapsulatedOf(void* signedData) {
    return signedData == nullptr ? nullptr
                                 : static_cast<cms::SignedData*>(signedData)->encapContentInfo;
}

// Puts `content` into the encapsulated content for one encoding and takes it out again.
int EncodeWithContent(cms::EncapsulatedContentInfo* encapsulated, ::asn1rt::qbuf* content,
                      uint32_t code, const void* value, bool toFile, Encoding* out) {
    ::asn1rt::qbuf* const own = encapsulated->eContent;
    encapsulated->eContent = content;
    const int result = ::asnkit::EncodeInto(code, value, toFile, out);
    encapsulated->eContent = own;
    return result;
}

}  // namespace

int BareContent(MessageKind kind, std::span<const BYTE> contentInfo, Encoding* out) {
    const bool isSigned = kind == MessageKind::Signed;
    DecodedValue value;
    const int result = Decode(isSigned ? AUT_PKCS_7_SignedDataCI : AUT_PKCS_7_DigestedDataCI,
                              ContentSource{nullptr, contentInfo}, &value);
    if (result != AU_SUCCESS) return result;
    return ::asnkit::EncodeInto(isSigned ? AUT_PKCS_7_SignedData : AUT_PKCS_7_DigestedData,
                                value.get(), false, out);
}

int AttachContent(std::span<const BYTE> detachedSignature, const char* contentFile, bool bare,
                  Encoding* out) {
    if (contentFile == nullptr) return AU_ERR_INVALID_PARAM;
    DecodedValue value;
    int result = Decode(AUT_PKCS_7_SignedDataCI, ContentSource{nullptr, detachedSignature}, &value);
    if (result != AU_SUCCESS) return result;
    cms::EncapsulatedContentInfo* encapsulated = EncapsulatedOf(value.get());
    if (encapsulated == nullptr) return AU_ERR_DECODE;
    QbufPtr content;
    result = ::asnkit::MakeQbuf({}, contentFile, &content);
    if (result != AU_SUCCESS) return result;
    return EncodeWithContent(encapsulated, Rt(content.get()), SignedCode(bare), value.get(), true,
                             out);
}

int EncodeUnsigned(std::string_view innerOid, const ContentSource* content, bool bare, bool toFile,
                   Encoding* out) {
    OidPtr contentType;
    int result = ::asnkit::MakeOid(
        innerOid.empty() ? std::string_view(envelope::kDataContentType) : innerOid, &contentType);
    if (result != AU_SUCCESS) return result;
    QbufPtr octets;
    if (content != nullptr) {
        result = ::asnkit::MakeQbuf(content->bytes, content->file, &octets);
        if (result != AU_SUCCESS) return result;
    }
    cms::CMSVersion version = 1;
    cms::EncapsulatedContentInfo encapsulated{Rt(contentType.get()), Rt(octets.get())};
    cms::SignedData signedData{&version, nullptr, &encapsulated, nullptr, nullptr, nullptr};
    return ::asnkit::EncodeInto(SignedCode(bare), &signedData, toFile, out);
}

int SplitAttachedSignature(const char* signatureFile, bool bare, const char* contentFile,
                           Encoding* detached) {
    if (signatureFile == nullptr || contentFile == nullptr) return AU_ERR_INVALID_PARAM;
    DecodedValue value;
    int result = Decode(SignedCode(bare), ContentSource{signatureFile, {}}, &value);
    if (result != AU_SUCCESS) return result;
    cms::EncapsulatedContentInfo* encapsulated = EncapsulatedOf(value.get());
    if (encapsulated == nullptr) return AU_ERR_DECODE;
    if (encapsulated->eContent != nullptr) {
        result = AU_qb2strl(Au(encapsulated->eContent), nullptr, nullptr, contentFile);
    } else {
        std::FILE* empty = std::fopen(contentFile, "wb");
        result = empty != nullptr && std::fclose(empty) == 0 ? AU_SUCCESS : AU_ERR_CONVERSION;
    }
    if (result != AU_SUCCESS) return result;
    return EncodeWithContent(encapsulated, nullptr, SignedCode(bare), value.get(), false, detached);
}

bool UnwrapOctetString(std::span<const BYTE> content, std::vector<BYTE>* octets) {
    // Primitive OCTET STRING with a definite length, short or long form.
    if (content.size() < 2 || content[0] != 0x04 || content[1] == 0x80) return false;
    size_t header = 2;
    size_t length = content[1];
    if (length > 0x80) {
        const size_t digits = length & 0x7F;
        if (digits > sizeof(size_t) - 1 || content.size() < 2 + digits) return false;
        length = 0;
        for (size_t i = 0; i < digits; ++i) length = length << 8 | content[2 + i];
        header += digits;
    }
    if (content.size() - header != length) return false;
    octets->assign(content.begin() + static_cast<ptrdiff_t>(header), content.end());
    return true;
}

}  // namespace qvt::signeddata
