/*
 * Turns dotted text, bytes and DER into codec values and back. Input passes through runtime
 * objects such as the octet buffer or the PE tree, and results are copied into standard containers
 * so that runtime memory can be released before the return. CopyValue stops at the PE tree, while
 * EncodeDer and DecodeDer go on to bytes.
 */
#include "PolicyValues.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

namespace qvtpolicy {

using asn1rt::OID;
using asn1rt::PE;
using asn1rt::qbuf;

OID* OidFromText(const char* text) {
    if (text == nullptr) return nullptr;
    const OID* parsed = asn1rt::str2oid(text);
    return parsed == nullptr ? nullptr : asn1rt::oid_cpy(parsed);
}

std::string OidText(const OID* oid) {
    if (oid == nullptr) return {};
    return asn1rt::sprintoid(oid);
}

qbuf* QbufFromBytes(const void* bytes, size_t len) {
    static const uint8_t kEmpty = 0;
    // The runtime takes a 32-bit length, so a larger one is refused here, before the cast could
    // cut it short.
    if (len > UINT32_MAX - 1) throw std::bad_alloc();
    // Zero bytes may come with a null pointer, so the call gets the address of a real byte
    // instead.
    qbuf* qb = asn1rt::str2qb(len == 0 ? &kEmpty : bytes, static_cast<uint32_t>(len), 1);
    if (qb == nullptr) throw std::bad_alloc();
    return qb;
}

qbuf* QbufFromText(const char* text) { return QbufFromBytes(text, std::strlen(text)); }

bool QbufBytes(qbuf* qb, std::vector<uint8_t>* out) {
    out->clear();
    // No buffer counts as zero bytes and succeeds, which keeps false for a failed read. QbufText
    // returns empty text for both.
    if (qb == nullptr) return true;
    uint32_t len = 0;
    MallocPtr<char> flat(asn1rt::qb2buf(qb, &len));
    if (flat == nullptr) return false;
    out->assign(flat.get(), flat.get() + len);
    return true;
}

std::string QbufText(qbuf* qb) {
    std::vector<uint8_t> bytes;
    if (!QbufBytes(qb, &bytes)) return {};
    return std::string(bytes.begin(), bytes.end());
}

bool EncodeDer(const asn1codec::TypeDesc* type, const void* value, std::vector<uint8_t>* der) {
    PE* pe = nullptr;
    if (asn1codec::asn_encode_value(type, &pe, value) != 0) return false;
    uint8_t* bytes = nullptr;
    uint32_t len = 0;
    if (asn1rt::pe2der(pe, &bytes, &len) != 0) return false;  // releases pe in every case
    MallocPtr<uint8_t> owned(bytes);
    der->assign(bytes, bytes + len);
    return true;
}

void* DecodeDer(const asn1codec::TypeDesc* type, const uint8_t* bytes, size_t len) {
    if (bytes == nullptr || len == 0 || len > INT32_MAX) return nullptr;
    PePtr pe(asn1rt::str2pe(bytes, static_cast<int32_t>(len)));
    if (pe == nullptr) return nullptr;
    void* value = nullptr;
    if (asn1codec::asn_decode_value(type, pe.get(), 1, &value) != 0) return nullptr;
    return value;
}

void* CopyValue(const asn1codec::TypeDesc* type, const void* value) {
    PE* raw = nullptr;
    if (asn1codec::asn_encode_value(type, &raw, value) != 0) return nullptr;
    PePtr pe(raw);
    void* copy = nullptr;
    if (asn1codec::asn_decode_value(type, pe.get(), 1, &copy) != 0) return nullptr;
    return copy;
}

}  // namespace qvtpolicy
