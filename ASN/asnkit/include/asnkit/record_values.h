// For code that builds or reads the records of asnkit's compiled schema (the generated
// asnkit_schema headers): the library's exports name its runtime's values by opaque types of
// their own (asnkit.h), while the records point to the same values under the runtime's names.
// These casts move between the two names; the values stay what they are.
#pragma once

#include "asn1rt/oid.h"
#include "asn1rt/pe.h"
#include "asn1rt/qbuf.h"
#include "asnkit/asnkit.h"

namespace asnkit {

inline ::asn1rt::OID* Rt(::OID* oid) { return reinterpret_cast<::asn1rt::OID*>(oid); }
inline ::asn1rt::qbuf* Rt(::qbuf* qb) { return reinterpret_cast<::asn1rt::qbuf*>(qb); }
inline ::asn1rt::PE* Rt(::PE* pe) { return reinterpret_cast<::asn1rt::PE*>(pe); }
inline ::OID* Au(::asn1rt::OID* oid) { return reinterpret_cast<::OID*>(oid); }
inline ::qbuf* Au(::asn1rt::qbuf* qb) { return reinterpret_cast<::qbuf*>(qb); }
inline ::PE* Au(::asn1rt::PE* pe) { return reinterpret_cast<::PE*>(pe); }

}  // namespace asnkit
