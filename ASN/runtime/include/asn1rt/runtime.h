// The ASN.1 runtime: elements, octet buffers, object identifiers, BER reading, DER writing
// and time texts. Compiled into each library that uses it as a private copy (hidden
// symbols), so two copies in one process never share state.
#pragma once

#include "asn1rt/arena.h"
#include "asn1rt/last_error.h"
#include "asn1rt/oid.h"
#include "asn1rt/pe.h"
#include "asn1rt/ps.h"
#include "asn1rt/qbuf.h"
#include "asn1rt/utctime.h"
