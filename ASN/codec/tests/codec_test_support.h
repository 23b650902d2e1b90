// Helpers for the codec tests: encoding values to DER, decoding DER to values,
// octet buffers and identifiers from literals, and values released by their type.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "asn1codec/codec.h"
#include "asn1codec/owners.h"
#include "asn1rt/runtime.h"
#include "testing/Bytes.h"

namespace codectest {

using qvt::test::Bytes;
using qvt::test::Hex;
using qvt::test::ToHex;

// Encodes a value and writes the tree as DER. rc is the codec's result; der is empty on
// failure.
struct Encoded {
    int rc;
    Bytes der;
};
Encoded Encode(const asn1codec::TypeDesc* type, const void* value);

// Reads the bytes as BER and decodes them with the tag check on; the input tree is
// released before returning (values keep what they share through ANY slots).
int Decode(const asn1codec::TypeDesc* type, const Bytes& ber, void** out);

asn1rt::qbuf* Octets(const std::string& text);
std::string Text(asn1rt::qbuf* qb);
asn1rt::OID* Oid(const char* dotted);

// Values are held by the codec's owner, released with their type's descriptor.
using asn1codec::OwnValue;
using asn1codec::ValuePtr;

// An empty owner of a value of `type`, for a decoding to fill.
template <class T>
ValuePtr<T> Empty(const asn1codec::TypeDesc* type) {
    return OwnValue<T>(type, nullptr);
}

// Decode into an owner, which takes whatever the decoding left in its slot.
template <class T>
int Decode(const asn1codec::TypeDesc* type, const Bytes& ber, ValuePtr<T>& out) {
    void* value = nullptr;
    const int rc = Decode(type, ber, &value);
    out.reset(static_cast<T*>(value));
    return rc;
}

// The last-error record as "code: message".
std::string LastError();

// Runs `openssl asn1parse -i` over DER bytes and returns its lines without the offset and
// length columns ("d=1 prim: INTEGER :05"); empty on failure.
std::vector<std::string> Asn1Parse(const Bytes& der);

}  // namespace codectest
