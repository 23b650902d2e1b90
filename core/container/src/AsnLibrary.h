// The ASN.1 operations the container object uses: encoding, decoding and releasing the
// container module's values by type code, and the conversions of the values they hold
// (octet buffers, elements, object identifiers). The functions mirror the library exports
// of the same names (AU_EncodeObject, ...) and give the same small result codes; values are
// the container module's records (QVTFFModule.h), made and released only through here.
//
// Every function serialises on the library's lock, so the object may call them from any
// thread. Nothing partial is handed out on failure.
#pragma once

#include <cstdint>
#include <memory>

#include "asnkit/asnkit.h"  // the AUT_QVTFF_ type codes
#include "qvtff_schema/QVTFFModule.h"

namespace qvtff::asn {

using qbuf = ::asn1rt::qbuf;
using PE = ::asn1rt::PE;
using OID = ::asn1rt::OID;
namespace schema = ::qvtffasn::QVTFFModule;

// Result codes, as the library's.
inline constexpr int kSuccess = 0;
inline constexpr int kEncodeFailed = 1;
inline constexpr int kDecodeFailed = 2;
inline constexpr int kInvalidParameter = 4;
inline constexpr int kBadOid = 5;
inline constexpr int kNoMemory = 6;
inline constexpr int kConversionFailed = 7;
inline constexpr int kDifferent = 9;
inline constexpr int kNotSupported = 10;

// The DER of a value: into a new "Zul" temporary file whose path is returned when
// `fileName` is given, else as new bytes. 0; 1 (errno: why the file could not be written, 0
// when the encoding failed); 4; 10.
int EncodeObject(uint32_t code, const void* value, uint32_t* length, unsigned char** bytes,
                 char** fileName);
// A new value from the first BER element of the file (only read) or of the bytes. 0; 2; 4; 10.
int DecodeObject(uint32_t code, uint32_t length, const unsigned char* bytes, const char* fileName,
                 void** value);
// Releases a value and everything it owns; null is ignored. 0, or 10.
int ReleaseObject(uint32_t code, void* value);

// One complete BER element from the bytes, or the first one of a file. 0; 4; 7.
int Convert2PE(const unsigned char* bytes, uint32_t length, const char* fileName, PE** pe);
// The element's complete DER as new bytes (zero-terminated; the length does not count it).
int pe2str(PE* pe, uint32_t* length, unsigned char** bytes);
// The element's complete DER written into a new "Zul" temporary file whose path is returned
// (the caller deletes the file); contents that lie in a file are copied from it in pieces.
int pe2file(PE* pe, char** fileName);
int peFree(PE* pe);

// An octet buffer holding a copy of the bytes, or naming the caller's file (which the
// buffer reads when used and never deletes). 0; 4; 7.
int Convert2qb(const unsigned char* bytes, uint32_t length, const char* fileName, qbuf** qb);
// The buffer's octets as new zero-terminated bytes, or written into the named file.
int qb2strl(qbuf* qb, uint32_t* length, unsigned char** bytes, const char* fileName);
// 0 when both hold the same octets; 9 otherwise; 4 when one is absent.
int qbCmp(qbuf* a, qbuf* b);
// The part of the file a buffer decoded from it stands for: the library's descriptor of that
// file (open while the buffer lives), the offset and the length. 0; 4; 7 when it is no range.
int qbFileRange(qbuf* qb, int* fd, int64_t* offset, int64_t* length);
int qbFree(qbuf* qb);

// Dotted text to a new OID (0; 4; 5) and back (a new text; 0; 4; 6).
int str2oid(const char* text, OID** oid);
int oid2str(const OID* oid, char** text);
int oidFree(OID* oid);

// Releases bytes and texts handed out above.
void Free(void* p);

// ---- Owners --------------------------------------------------------------------------------
// The library's buffers, elements, identifiers and bytes live in its own runtime, so they
// are released through the functions above, never by the codec's owners of this process.

template <auto Release>
struct ReleaseWith {
    template <class T>
    void operator()(T* p) const noexcept {
        if (p != nullptr) Release(p);
    }
};
// An owner that releases its pointer with `Release` (null is left alone).
template <class T, auto Release>
using Owned = std::unique_ptr<T, ReleaseWith<Release>>;

using QbufPtr = Owned<qbuf, &qbFree>;
using PePtr = Owned<PE, &peFree>;
using OidPtr = Owned<OID, &oidFree>;
using BytesPtr = Owned<unsigned char, &Free>;
using TextPtr = Owned<char, &Free>;

}  // namespace qvtff::asn
