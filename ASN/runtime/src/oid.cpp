// OBJECT IDENTIFIER records: copy, compare, release and dotted text.
#include "asn1rt/oid.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "asn1rt/last_error.h"
#include "runtime_internal.h"

namespace asn1rt {

using namespace detail;

namespace {
// Runtime-owned results of sprintoid and str2oid.
std::string g_oid_text;
uint32_t g_parsed_arcs[kMaxDottedArcs];
OID g_parsed_oid{};
}  // namespace

namespace {

// Where the arcs of a record that oid_cpy made lie: behind the record, in its allocation.
uint32_t* arcs_behind(OID* oid) { return reinterpret_cast<uint32_t*>(oid + 1); }

}  // namespace

OID* oid_cpy(const OID* oid) {
    if (oid == nullptr || oid->count <= 0 || oid->arcs == nullptr) {
        note_param();
        return nullptr;
    }
    const size_t arcs = sizeof(uint32_t) * static_cast<size_t>(oid->count);
    auto* copy = static_cast<OID*>(std::malloc(sizeof(OID) + arcs));
    if (copy == nullptr) {
        note_nomem();
        return nullptr;
    }
    copy->count = oid->count;
    copy->arcs = arcs_behind(copy);
    std::memcpy(copy->arcs, oid->arcs, arcs);
    return copy;
}

int oid_free(OID* oid) {
    if (oid == nullptr) return 0;
    if (oid->arcs != arcs_behind(oid)) std::free(oid->arcs);
    std::free(oid);
    return 0;
}

int oid_cmp(const OID* a, const OID* b) {
    if (a == nullptr || b == nullptr) return (a == nullptr && b == nullptr) ? 0 : 1;
    if (a->count != b->count) return 1;
    for (int32_t i = 0; i < a->count; ++i) {
        if (a->arcs[i] != b->arcs[i]) return 1;
    }
    return 0;
}

const char* sprintoid(const OID* oid) {
    try {
        g_oid_text.clear();
        if (oid != nullptr && oid->arcs != nullptr) {
            for (int32_t i = 0; i < oid->count; ++i) {
                if (i > 0) g_oid_text += '.';
                g_oid_text += std::to_string(oid->arcs[i]);
            }
        }
    } catch (const std::bad_alloc&) {
        g_oid_text.clear();
        note_nomem();
    }
    return g_oid_text.c_str();
}

OID* str2oid(const char* text) {
    auto fail = []() -> OID* {
        set_last_error(ASN_ERR_PARAM, "Bad object identifier");
        return nullptr;
    };
    if (text == nullptr || *text == '\0') return fail();
    int count = 0;
    const char* p = text;
    for (;;) {
        if (*p < '0' || *p > '9') return fail();  // empty arc or another character
        uint64_t arc = 0;
        while (*p >= '0' && *p <= '9') {
            arc = arc * 10 + static_cast<uint64_t>(*p - '0');
            if (arc > 0xFFFFFFFFull) return fail();
            ++p;
        }
        if (count == kMaxDottedArcs) return fail();
        g_parsed_arcs[count++] = static_cast<uint32_t>(arc);
        if (*p == '\0') break;
        if (*p != '.') return fail();
        ++p;
    }
    g_parsed_oid.count = count;
    g_parsed_oid.arcs = g_parsed_arcs;
    return &g_parsed_oid;
}

}  // namespace asn1rt
