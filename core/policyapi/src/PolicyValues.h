// Helpers over the library's own copy of the codec: the codec's owners, object identifiers
// from and to dotted text, octet buffers from and to bytes, and DER in and out.
//
// Codec values are C records made with asn1codec::asn_alloc and released as a whole with
// asn_free_value by their type descriptor. Runtime-owned results (sprintoid, str2oid) are
// copied at once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "asn1codec/codec.h"
#include "asn1codec/owners.h"
#include "asn1rt/runtime.h"
#include "policyasn/QVTEncrDetails.h"
#include "policyasn/QVTPolicyModule.h"
#include "policyasn/QVTProfileModule.h"
#include "policyasn/QVTSignDetails.h"

namespace qvtpolicy {

namespace pm = QVTPolicyModule;

// The codec's owners (asn1codec/owners.h).
using asn1codec::MallocPtr;
using asn1codec::NewValue;
using asn1codec::OwnValue;
using asn1codec::PePtr;
using asn1codec::ValuePtr;

// A zero-filled record for a slot of a value that is already owned; throws when short.
template <class T>
T* NewPart() {
    T* p = asn1codec::asn_new<T>();
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

// The OID of dotted text, as a new OID; null when the text is absent or does not parse.
asn1rt::OID* OidFromText(const char* text);
// Dotted text of an OID; empty for none.
std::string OidText(const asn1rt::OID* oid);
// A new octet buffer holding a copy of the bytes (none is an empty buffer); throws when
// short.
asn1rt::qbuf* QbufFromBytes(const void* bytes, size_t len);
asn1rt::qbuf* QbufFromText(const char* text);
// All bytes of a buffer (a file-backed one is read); false when they cannot be read.
bool QbufBytes(asn1rt::qbuf* qb, std::vector<uint8_t>* out);
std::string QbufText(asn1rt::qbuf* qb);

// DER of a value; false when the codec cannot encode it or the tree cannot be written.
bool EncodeDer(const asn1codec::TypeDesc* type, const void* value, std::vector<uint8_t>* der);
// A value decoded from BER bytes (the first element; the tag must be the type's); null
// when the bytes are not such a value.
void* DecodeDer(const asn1codec::TypeDesc* type, const uint8_t* bytes, size_t len);
// A private deep copy of a value, made by encoding and decoding it; null on failure.
void* CopyValue(const asn1codec::TypeDesc* type, const void* value);

}  // namespace qvtpolicy
