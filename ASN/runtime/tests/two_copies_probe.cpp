// A shared object that carries its own copy of the runtime, as asnkit and the policy
// library do. The test loads two of them into one process.
#include "asn1rt/runtime.h"

#define PROBE_EXPORT extern "C" __attribute__((visibility("default")))

PROBE_EXPORT void probe_set_error(int code) { asn1rt::set_last_error(code, "probe %d", code); }
PROBE_EXPORT int probe_error_code() { return asn1rt::last_error().code; }
// The runtime-owned dotted text of the last OID parsed by this copy.
PROBE_EXPORT const char* probe_parse_oid(const char* text) {
    return asn1rt::sprintoid(asn1rt::str2oid(text));
}
