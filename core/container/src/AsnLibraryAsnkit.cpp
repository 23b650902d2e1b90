// The ASN.1 operations through asnkit's exports. asnkit compiles the container module with
// its other schema modules and serialises every call on its one library lock. Its values
// have the layout of the records this library compiles from the same module, so they pass
// through unchanged; the element, buffer and identifier types are asnkit's opaque ones.
#include "AsnLibrary.h"
#include "asnkit/asnkit.h"

namespace qvtff::asn {
namespace {

::PE* Kit(PE* pe) { return reinterpret_cast<::PE*>(pe); }
::qbuf* Kit(qbuf* qb) { return reinterpret_cast<::qbuf*>(qb); }
const ::OID* Kit(const OID* oid) { return reinterpret_cast<const ::OID*>(oid); }
::OID* Kit(OID* oid) { return reinterpret_cast<::OID*>(oid); }

}  // namespace

int EncodeObject(uint32_t code, const void* value, uint32_t* length, unsigned char** bytes,
                 char** fileName) {
    return AU_EncodeObject(code, value, length, bytes, fileName);
}

int DecodeObject(uint32_t code, uint32_t length, const unsigned char* bytes, const char* fileName,
                 void** value) {
    return AU_DecodeObject(code, length, bytes, fileName, value);
}

int ReleaseObject(uint32_t code, void* value) { return AU_ReleaseObject(code, value); }

int Convert2PE(const unsigned char* bytes, uint32_t length, const char* fileName, PE** pe) {
    return AU_Convert2PE(AUT_PRIM_ELEMENT, bytes, length, fileName, reinterpret_cast<::PE**>(pe));
}

int pe2str(PE* pe, uint32_t* length, unsigned char** bytes) {
    return AU_pe2str(AUT_PRIM_ELEMENT, Kit(pe), length, bytes, nullptr);
}

int pe2file(PE* pe, char** fileName) {
    return AU_pe2str(AUT_PRIM_ELEMENT, Kit(pe), nullptr, nullptr, fileName);
}

int peFree(PE* pe) { return AU_peFree(Kit(pe)); }

int Convert2qb(const unsigned char* bytes, uint32_t length, const char* fileName, qbuf** qb) {
    return AU_Convert2qb(bytes, length, fileName, reinterpret_cast<::qbuf**>(qb));
}

int qb2strl(qbuf* qb, uint32_t* length, unsigned char** bytes, const char* fileName) {
    return AU_qb2strl(Kit(qb), length, bytes, fileName);
}

int qbCmp(qbuf* a, qbuf* b) { return AU_qbCmp(Kit(a), Kit(b)); }

int qbFileRange(qbuf* qb, int* fd, int64_t* offset, int64_t* length) {
    return AU_qbFileRange(Kit(qb), fd, offset, length);
}

int qbFree(qbuf* qb) { return AU_qbFree(Kit(qb)); }

int str2oid(const char* text, OID** oid) {
    return AU_str2oid(text, reinterpret_cast<::OID**>(oid));
}

int oid2str(const OID* oid, char** text) { return AU_oid2str(Kit(oid), text); }

int oidFree(OID* oid) { return AU_oidFree(Kit(oid)); }

void Free(void* p) { AU_Free(p); }

}  // namespace qvtff::asn
