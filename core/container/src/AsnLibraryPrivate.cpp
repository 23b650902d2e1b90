// The ASN.1 operations over a private copy of the runtime, the codec and the container
// module's tables, compiled into this library with hidden symbols. The runtime serves one
// thread at a time, so every operation holds one process-wide lock, as the library's own
// exports do. The type-code rows are those of the library's 0x0A group.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "AsnLibrary.h"
#include "asn1codec/codec.h"
#include "asn1rt/runtime.h"

namespace qvtff::asn {
namespace {

std::recursive_mutex& LibraryLock() {
    static std::recursive_mutex lock;
    return lock;
}
using Guard = std::lock_guard<std::recursive_mutex>;

constexpr uint8_t kEncode = 1, kDecode = 2, kRelease = 4;
constexpr uint8_t EDR = kEncode | kDecode | kRelease;

struct TypeCode {
    uint32_t code;
    const asn1codec::TypeDesc* type;
    uint8_t accepts;
};

// Sorted by code. Lists and attributes are released only; an application attribute is
// encoded and decoded but not released by code.
constexpr auto kTypeCodes = std::to_array<TypeCode>({
    {AUT_QVTFF_QVTFile, schema::QVTFile_desc, EDR},
    {AUT_QVTFF_QVTData, schema::QVTData_desc, EDR},
    {AUT_QVTFF_QVTDatum, schema::QVTDatum_desc, EDR},
    {AUT_QVTFF_QVTTBSValue, schema::QVTTBSValue_desc, EDR},
    {AUT_QVTFF_QVTSignature, schema::QVTSignature_desc, EDR},
    {AUT_QVTFF_QVTValue, schema::QVTValue_desc, EDR},
    {AUT_QVTFF_QVTAttribute, schema::QVTAttribute_desc, kRelease},
    {AUT_QVTFF_QVTUnauthAttrs, schema::QVTUnauthAttrs_desc, kRelease},
    {AUT_QVTFF_QVTAuthAttrs, schema::QVTAuthAttrs_desc, kRelease},
    {AUT_QVTFF_QVTOperation, schema::QVTOperation_desc, kRelease},
    {AUT_QVTFF_QVTCertStatus, schema::QVTCertStatus_desc, EDR},
    {AUT_QVTFF_QVTCert, schema::QVTCert_desc, EDR},
    {AUT_QVTFF_QVTCertStatusList, schema::QVTCertStatusList_desc, EDR},
    {AUT_QVTFF_QVTCertList, schema::QVTCertList_desc, kRelease},
    {AUT_QVTFF_QVTOperationList, schema::QVTOperationList_desc, kRelease},
    {AUT_QVTFF_QVTOperationLists, schema::QVTOperationLists_desc, kRelease},
    {AUT_QVTFF_QVTOperations, schema::QVTOperations_desc, kRelease},
    {AUT_QVTFF_QVTAppAuthAttr, schema::QVTAppAuthAttr_desc, kEncode | kDecode},
    {AUT_QVTFF_TSTokenInfo, schema::TSTokenInfo_desc, EDR},
});

const asn1codec::TypeDesc* Find(uint32_t code, uint8_t operation) {
    auto it = std::lower_bound(kTypeCodes.begin(), kTypeCodes.end(), code,
                               [](const TypeCode& row, uint32_t c) { return row.code < c; });
    if (it == kTypeCodes.end() || it->code != code || (it->accepts & operation) == 0) {
        return nullptr;
    }
    return it->type;
}

// A copy with one terminating zero that the length does not count.
unsigned char* CopyBytes(const void* bytes, size_t size) {
    auto* out = static_cast<unsigned char*>(std::malloc(size + 1));
    if (out == nullptr) return nullptr;
    if (size != 0) std::memcpy(out, bytes, size);
    out[size] = 0;
    return out;
}

}  // namespace

int EncodeObject(uint32_t code, const void* value, uint32_t* length, unsigned char** bytes,
                 char** fileName) {
    if (fileName == nullptr && (length == nullptr || bytes == nullptr)) return kInvalidParameter;
    Guard lock(LibraryLock());
    const asn1codec::TypeDesc* type = Find(code, kEncode);
    if (type == nullptr) return kNotSupported;
    asn1rt::PE* tree = nullptr;
    if (asn1codec::asn_encode_value(type, &tree, value) != 0) return kEncodeFailed;
    if (fileName != nullptr) {
        char* path = nullptr;
        uint32_t size = 0;
        if (asn1rt::pe2tmpfile_der(tree, &path, &size) != 0) return kEncodeFailed;
        *fileName = path;
        if (length != nullptr) *length = size;
        return kSuccess;
    }
    uint8_t* out = nullptr;
    uint32_t size = 0;
    if (asn1rt::pe2der(tree, &out, &size) != 0) return kEncodeFailed;
    *bytes = out;
    *length = size;
    return kSuccess;
}

int DecodeObject(uint32_t code, uint32_t length, const unsigned char* bytes, const char* fileName,
                 void** value) {
    if (value == nullptr) return kInvalidParameter;
    *value = nullptr;
    Guard lock(LibraryLock());
    const asn1codec::TypeDesc* type = Find(code, kDecode);
    if (type == nullptr) return kNotSupported;
    if (fileName == nullptr && (bytes == nullptr || length > INT32_MAX)) return kDecodeFailed;
    asn1rt::PE* tree = fileName != nullptr
                           ? asn1rt::file2pe(fileName)
                           : asn1rt::str2pe(bytes, static_cast<int32_t>(length));
    if (tree == nullptr) return kDecodeFailed;
    const int rc = asn1codec::asn_decode_value(type, tree, 1, value);
    asn1rt::pe_free(tree);
    return rc == 0 ? kSuccess : kDecodeFailed;
}

int ReleaseObject(uint32_t code, void* value) {
    Guard lock(LibraryLock());
    const asn1codec::TypeDesc* type = Find(code, kRelease);
    if (type == nullptr) return kNotSupported;
    asn1codec::asn_free_value(type, value);
    return kSuccess;
}

int Convert2PE(const unsigned char* bytes, uint32_t length, const char* fileName, PE** pe) {
    if (pe == nullptr || (bytes == nullptr && fileName == nullptr)) return kInvalidParameter;
    Guard lock(LibraryLock());
    if (fileName == nullptr && length > INT32_MAX) return kConversionFailed;
    PE* made = fileName != nullptr ? asn1rt::file2pe(fileName)
                                   : asn1rt::str2pe(bytes, static_cast<int32_t>(length));
    if (made == nullptr) return kConversionFailed;
    *pe = made;
    return kSuccess;
}

int pe2str(PE* pe, uint32_t* length, unsigned char** bytes) {
    if (pe == nullptr || length == nullptr || bytes == nullptr) return kInvalidParameter;
    Guard lock(LibraryLock());
    // The writer releases the tree it writes, so it writes a copy.
    PE* copy = asn1rt::pe_cpy(pe);
    uint8_t* der = nullptr;
    uint32_t size = 0;
    if (copy == nullptr || asn1rt::pe2der(copy, &der, &size) != 0) return kConversionFailed;
    unsigned char* out = CopyBytes(der, size);
    std::free(der);
    if (out == nullptr) return kConversionFailed;
    *bytes = out;
    *length = size;
    return kSuccess;
}

int peFree(PE* pe) {
    if (pe == nullptr) return kInvalidParameter;
    Guard lock(LibraryLock());
    asn1rt::pe_free(pe);
    return kSuccess;
}

int Convert2qb(const unsigned char* bytes, uint32_t length, const char* fileName, qbuf** qb) {
    if (qb == nullptr || (bytes == nullptr && fileName == nullptr)) return kInvalidParameter;
    Guard lock(LibraryLock());
    qbuf* made = fileName != nullptr ? asn1rt::file2qb(fileName) : asn1rt::str2qb(bytes, length, 1);
    if (made == nullptr) return kConversionFailed;
    *qb = made;
    return kSuccess;
}

int qb2strl(qbuf* qb, uint32_t* length, unsigned char** bytes, const char* fileName) {
    if (qb == nullptr || (bytes == nullptr && fileName == nullptr)) return kInvalidParameter;
    Guard lock(LibraryLock());
    if (fileName != nullptr) {
        return asn1rt::qb2file(qb, fileName) == 0 ? kSuccess : kConversionFailed;
    }
    uint32_t count = 0;
    char* out = asn1rt::qb2buf(qb, &count);
    if (out == nullptr) return kConversionFailed;
    *bytes = reinterpret_cast<unsigned char*>(out);
    if (length != nullptr) *length = count;
    return kSuccess;
}

int qbCmp(qbuf* a, qbuf* b) {
    if (a == nullptr || b == nullptr) return kInvalidParameter;
    Guard lock(LibraryLock());
    return asn1rt::qb_cmp(a, b) == 0 ? kSuccess : kDifferent;
}

int qbFree(qbuf* qb) {
    if (qb == nullptr) return kInvalidParameter;
    Guard lock(LibraryLock());
    asn1rt::qb_free(qb);
    return kSuccess;
}

int str2oid(const char* text, OID** oid) {
    if (text == nullptr || oid == nullptr) return kInvalidParameter;
    Guard lock(LibraryLock());
    const OID* shared = asn1rt::str2oid(text);
    if (shared == nullptr) return kBadOid;
    OID* copy = asn1rt::oid_cpy(shared);
    if (copy == nullptr) return kNoMemory;
    *oid = copy;
    return kSuccess;
}

int oid2str(const OID* oid, char** text) {
    if (text == nullptr) return kInvalidParameter;
    Guard lock(LibraryLock());
    const char* shared = asn1rt::sprintoid(oid);
    auto* copy = reinterpret_cast<char*>(CopyBytes(shared, std::strlen(shared)));
    if (copy == nullptr) return kNoMemory;
    *text = copy;
    return kSuccess;
}

int oidFree(OID* oid) {
    if (oid == nullptr) return kInvalidParameter;
    Guard lock(LibraryLock());
    asn1rt::oid_free(oid);
    return kSuccess;
}

void Free(void* p) { std::free(p); }

}  // namespace qvtff::asn
