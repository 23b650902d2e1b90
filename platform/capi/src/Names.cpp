/*
 * Turns a DER-encoded distinguished name into a CERT_NAME_INFO structure, and a single attribute
 * value into UTF-8 text. Decoding has two stages: the DER is first parsed into vectors of
 * attributes, with each value already converted to the form callers receive, and only then is the
 * result laid out in the caller's buffer. The text conversion works on those converted values, not
 * on DER, so the two sides must agree on the layout of each value type. If one changes how it
 * stores a type, the other has to follow.
 */
#include "Names.h"

#include <cstring>
#include <optional>
#include <vector>

#include "Der.h"
#include "FlatBuffer.h"
#include "win/strings.h"

namespace qvt::capi {
namespace {

// One attribute as decoded, before it is laid out.
struct Attribute {
    std::string oid;
    DWORD type = CERT_RDN_ENCODED_BLOB;
    std::vector<BYTE> value;
};
using Rdn = std::vector<Attribute>;

// Picks the value type from the DER tag of the attribute value. Tags without a string type of
// their own, such as INTEGER, become CERT_RDN_ENCODED_BLOB, for which ValueBytes keeps the whole
// element so that its tag is not lost.
DWORD TypeOfTag(uint8_t tag) {
    switch (tag) {
        case der::kOctetString:
            return CERT_RDN_OCTET_STRING;
        case der::kNumericString:
            return CERT_RDN_NUMERIC_STRING;
        case der::kPrintableString:
            return CERT_RDN_PRINTABLE_STRING;
        case der::kTeletexString:
            return CERT_RDN_TELETEX_STRING;
        case der::kVideotexString:
            return CERT_RDN_VIDEOTEX_STRING;
        case der::kIa5String:
            return CERT_RDN_IA5_STRING;
        case der::kGraphicString:
            return CERT_RDN_GRAPHIC_STRING;
        case der::kVisibleString:
            return CERT_RDN_VISIBLE_STRING;
        case der::kGeneralString:
            return CERT_RDN_GENERAL_STRING;
        case der::kUniversalString:
            return CERT_RDN_UNIVERSAL_STRING;
        case der::kBmpString:
            return CERT_RDN_BMP_STRING;
        case der::kUtf8String:
            return CERT_RDN_UTF8_STRING;
        default:
            return CERT_RDN_ENCODED_BLOB;
    }
}

template <class Unit>
std::vector<BYTE> AsBytes(const std::vector<Unit>& units) {
    std::vector<BYTE> bytes(units.size() * sizeof(Unit));
    // The data pointer of an empty vector may be null, which memcpy does not allow even for zero
    // bytes.
    if (!units.empty()) std::memcpy(bytes.data(), units.data(), bytes.size());
    return bytes;
}

// The value as CryptoAPI hands it out: 8-bit strings as they are, UTF8String and BMPString
// as UTF-16, UniversalString as 32-bit characters, in the machine's byte order.
std::optional<std::vector<BYTE>> ValueBytes(DWORD type, const der::Element& value) {
    const der::Bytes c = value.content;
    switch (type) {
        case CERT_RDN_ENCODED_BLOB:
            return std::vector<BYTE>(value.whole.begin(), value.whole.end());
        case CERT_RDN_UTF8_STRING: {
            const std::string_view text(reinterpret_cast<const char*>(c.data()), c.size());
            // Malformed text gives no value at all, which makes ParseName refuse the whole name
            // instead of passing on a damaged attribute.
            if (!win::IsValidUtf8(text)) return std::nullopt;
            const std::u16string wide = win::Utf8ToUtf16(text);
            return AsBytes(std::vector<char16_t>(wide.begin(), wide.end()));
        }
        case CERT_RDN_BMP_STRING: {
            if (c.size() % 2 != 0) return std::nullopt;
            std::vector<char16_t> units;
            // DER stores each character high byte first. The bytes 20 AC become the unit 0x20AC,
            // which AsBytes then writes as AC 20 on a little-endian machine.
            for (size_t i = 0; i < c.size(); i += 2)
                units.push_back(static_cast<char16_t>(c[i] << 8 | c[i + 1]));
            return AsBytes(units);
        }
        case CERT_RDN_UNIVERSAL_STRING: {
            if (c.size() % 4 != 0) return std::nullopt;
            std::vector<uint32_t> units;
            for (size_t i = 0; i < c.size(); i += 4) {
                // The top byte is widened before the shift because it would otherwise be promoted
                // to int, where a byte of 0x80 or more shifted by 24 does not fit.
                units.push_back(static_cast<uint32_t>(c[i]) << 24 | c[i + 1] << 16 | c[i + 2] << 8 |
                                c[i + 3]);
            }
            return AsBytes(units);
        }
        default:
            return std::vector<BYTE>(c.begin(), c.end());
    }
}

// Name ::= SEQUENCE OF RelativeDistinguishedName; RelativeDistinguishedName ::= SET OF
// AttributeTypeAndValue; AttributeTypeAndValue ::= SEQUENCE { type OID, value ANY }
// (RFC 5280 section 4.1.2.4).
Status ParseName(std::span<const BYTE> encoded, std::vector<Rdn>* rdns) {
    der::Reader outer(encoded);
    const auto name = outer.Next();
    if (!name) return CRYPT_E_ASN1_EOD;
    // The name must fill the input exactly; bytes after the outer SEQUENCE are an error.
    if (name->tag != der::kSequence || !outer.AtEnd()) return CRYPT_E_ASN1_BADTAG;
    der::Reader sets(name->content);
    // An empty SEQUENCE is a valid name and leaves the list empty with ERROR_SUCCESS.
    while (!sets.AtEnd()) {
        const auto set = sets.NextIf(der::kSet);
        if (!set) return CRYPT_E_ASN1_BADTAG;
        Rdn rdn;
        der::Reader members(set->content);
        while (!members.AtEnd()) {
            const auto member = members.NextIf(der::kSequence);
            if (!member) return CRYPT_E_ASN1_BADTAG;
            der::Reader parts(member->content);
            const auto oid = parts.NextIf(der::kOid);
            const auto value = parts.Next();
            const auto text = oid ? der::OidText(oid->content) : std::nullopt;
            // One test covers a missing or unreadable OID, a missing value and extra elements. It
            // has to come before the dereferences of text and value below.
            if (!text || !value || !parts.AtEnd()) return CRYPT_E_ASN1_BADTAG;
            Attribute attribute{*text, TypeOfTag(value->tag), {}};
            auto bytes = ValueBytes(attribute.type, *value);
            if (!bytes) return CRYPT_E_ASN1_BADTAG;
            attribute.value = std::move(*bytes);
            rdn.push_back(std::move(attribute));
        }
        rdns->push_back(std::move(rdn));
    }
    return ERROR_SUCCESS;
}

}  // namespace

Status DecodeName(std::span<const BYTE> encoded, void* output, DWORD* size) {
    std::vector<Rdn> rdns;
    // Parsing finishes before the layout starts, so a malformed name returns its error without
    // output or size being touched.
    if (const Status status = ParseName(encoded, &rdns); status != ERROR_SUCCESS) return status;
    return LayOut(
        [&](FlatBuffer& buffer) {
            auto* info = buffer.Array<CERT_NAME_INFO>(1);
            info->cRDN = static_cast<DWORD>(rdns.size());
            info->rgRDN = buffer.Array<CERT_RDN>(rdns.size());
            for (size_t i = 0; i < rdns.size(); ++i) {
                CERT_RDN& rdn = info->rgRDN[i];
                rdn.cRDNAttr = static_cast<DWORD>(rdns[i].size());
                rdn.rgRDNAttr = buffer.Array<CERT_RDN_ATTR>(rdns[i].size());
                for (size_t j = 0; j < rdns[i].size(); ++j) {
                    const Attribute& from = rdns[i][j];
                    CERT_RDN_ATTR& to = rdn.rgRDNAttr[j];
                    to.pszObjId = buffer.Text(from.oid);
                    to.dwValueType = from.type;
                    // The count is the exact number of bytes, while the storage is rounded up to
                    // whole 32-bit units: 6 bytes of UTF-16 take (6 + 3) / 4 = 2 units, or 8
                    // bytes.
                    to.Value.cbData = static_cast<DWORD>(from.value.size());
                    // Wide values keep the alignment of their characters.
                    to.Value.pbData = reinterpret_cast<BYTE*>(
                        buffer.Array<uint32_t>((from.value.size() + 3) / 4));
                    if (!from.value.empty())
                        std::memcpy(to.Value.pbData, from.value.data(), from.value.size());
                }
            }
        },
        output, size);
}

std::string RdnValueText(DWORD valueType, const CERT_RDN_VALUE_BLOB& value) {
    if (value.pbData == nullptr || value.cbData == 0) return {};
    switch (valueType) {
        case CERT_RDN_NUMERIC_STRING:
        case CERT_RDN_PRINTABLE_STRING:
        case CERT_RDN_TELETEX_STRING:
        case CERT_RDN_VIDEOTEX_STRING:
        case CERT_RDN_IA5_STRING:
        case CERT_RDN_GRAPHIC_STRING:
        case CERT_RDN_VISIBLE_STRING:
        case CERT_RDN_GENERAL_STRING:
            // The length comes from cbData, so the value needs no terminator.
            return std::string(reinterpret_cast<const char*>(value.pbData), value.cbData);
        case CERT_RDN_BMP_STRING:
        // UTF8String shares this branch because ValueBytes has already turned it into UTF-16;
        // reading it as UTF-8 here would give wrong text.
        case CERT_RDN_UTF8_STRING: {
            // Whole units only: with cbData 5, two units are copied and the last byte is ignored.
            // Copying also avoids relying on the alignment of pbData.
            std::u16string wide(value.cbData / 2, u'\0');
            std::memcpy(wide.data(), value.pbData, wide.size() * 2);
            return win::Utf16ToUtf8(wide);
        }
        case CERT_RDN_UNIVERSAL_STRING: {
            std::u32string wide(value.cbData / 4, U'\0');
            std::memcpy(wide.data(), value.pbData, wide.size() * 4);
            std::u16string utf16;
            for (char32_t c : wide) {
                // Values that are not Unicode characters, meaning those past 0x10FFFF and lone
                // surrogates, become U+FFFD, so the UTF-16 built here is always well formed.
                if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
                    utf16 += u'\uFFFD';
                } else if (c >= 0x10000) {
                    // Splits a character beyond the 16-bit range into a surrogate pair. For
                    // 0x1F600 the offset is 0xF600, giving 0xD800 + 0x3D = 0xD83D and 0xDC00 +
                    // 0x200 = 0xDE00.
                    utf16 += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
                    utf16 += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
                } else {
                    utf16 += static_cast<char16_t>(c);
                }
            }
            return win::Utf16ToUtf8(utf16);
        }
        // Encoded blobs and octet strings end up here, since their bytes are not text.
        default:
            return {};
    }
}

}  // namespace qvt::capi
