// OBJECT IDENTIFIER values: the record that decoded values and the library exports share,
// with copy, compare, release and the dotted-text conversions.
#pragma once

#include <cstdint>

namespace asn1rt {

struct OID {
    int32_t count;   // number of arcs
    uint32_t* arcs;  // `count` arcs, most significant first: behind the record in its own
                     // allocation (oid_cpy), or a malloc'd array of their own
};

// A new OID with the same arcs, record and arcs in one malloc'd allocation; null with
// "Invalid parameters" for an absent OID or one without arcs, "Out of memory" when short.
OID* oid_cpy(const OID* oid);
// Releases an OID made by oid_cpy (or by the codec), or a malloc'd record whose arcs are a
// malloc'd array of their own. Null is ignored. Returns 0.
int oid_free(OID* oid);
// 0 when both have the same arcs (or both are absent), 1 otherwise.
int oid_cmp(const OID* a, const OID* b);
// The arcs as dotted text in a runtime-owned buffer, valid until the next call; the empty
// text for an absent OID or one without arcs.
const char* sprintoid(const OID* oid);
// Dotted text (1 to 19 decimal arcs, each below 2^32, separated by single dots) as a
// runtime-owned OID valid until the next call; null with "Bad object identifier" otherwise.
OID* str2oid(const char* text);

inline constexpr int kMaxDottedArcs = 19;

}  // namespace asn1rt
