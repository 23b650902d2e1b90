// The public records of asnkit.h are the runtime's own records under their C names: the
// exports pass pointers through unchanged. The checks below keep the two layouts equal.
#pragma once

#include <cstddef>

#include "asn1rt/runtime.h"
#include "asnkit/asnkit.h"

namespace asnkit {

static_assert(sizeof(::OID) == sizeof(asn1rt::OID));
static_assert(offsetof(::OID, count) == offsetof(asn1rt::OID, count));
static_assert(offsetof(::OID, arcs) == offsetof(asn1rt::OID, arcs));

static_assert(sizeof(::UTCtime) == sizeof(asn1rt::UTCtime));
static_assert(offsetof(::UTCtime, year) == offsetof(asn1rt::UTCtime, year));
static_assert(offsetof(::UTCtime, usec) == offsetof(asn1rt::UTCtime, usec));
static_assert(offsetof(::UTCtime, zone) == offsetof(asn1rt::UTCtime, zone));
static_assert(offsetof(::UTCtime, flags) == offsetof(asn1rt::UTCtime, flags));
static_assert(AU_UT_ZONE == asn1rt::UT_ZONE && AU_UT_SEC == asn1rt::UT_SEC &&
              AU_UT_USEC == asn1rt::UT_USEC);

inline asn1rt::OID* Rt(::OID* p) { return reinterpret_cast<asn1rt::OID*>(p); }
inline const asn1rt::OID* Rt(const ::OID* p) { return reinterpret_cast<const asn1rt::OID*>(p); }
inline ::OID* Pub(asn1rt::OID* p) { return reinterpret_cast<::OID*>(p); }

inline asn1rt::UTCtime* Rt(::UTCtime* p) { return reinterpret_cast<asn1rt::UTCtime*>(p); }
inline const asn1rt::UTCtime* Rt(const ::UTCtime* p) {
    return reinterpret_cast<const asn1rt::UTCtime*>(p);
}
inline ::UTCtime* Pub(asn1rt::UTCtime* p) { return reinterpret_cast<::UTCtime*>(p); }

// Elements and octet buffers are opaque to callers.
inline asn1rt::PE* Rt(::PE* p) { return reinterpret_cast<asn1rt::PE*>(p); }
inline ::PE* Pub(asn1rt::PE* p) { return reinterpret_cast<::PE*>(p); }
inline asn1rt::qbuf* Rt(::qbuf* p) { return reinterpret_cast<asn1rt::qbuf*>(p); }
inline ::qbuf* Pub(asn1rt::qbuf* p) { return reinterpret_cast<::qbuf*>(p); }

}  // namespace asnkit
