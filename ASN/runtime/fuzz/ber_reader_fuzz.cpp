// Fuzz target for the BER reader: any bytes, read as a copied and as a borrowed memory
// stream. Whatever reads must write back under both writers, and the plain encoding must
// read again and reproduce itself; the element converters must cope with any element.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "asn1rt/runtime.h"

using namespace asn1rt;

namespace {

void Check(bool ok) {
    if (!ok) __builtin_trap();
}

// Runs the value converters over every element of a tree; only crashes and leaks matter.
void Exercise(PE* pe, int depth) {
    for (; pe != nullptr; pe = pe->next) {
        uint32_t len = 0;
        std::free(prim2str(pe, &len));
        qbuf* qb = prim2qb(pe);
        if (qb != nullptr) {
            qbuf* copy = qb_cpy(qb);
            Check(copy != nullptr);
            Check(qb_cmp(qb, copy) == 0);
            PE* back = qb2prim(copy, PE_CLASS_UNIV, UNIV_OCTET_STRING);
            pe_free(back);
            std::free(qb2str(qb));
            qb_free(copy);
            qb_free(qb);
        }
        if (pe->form == PE_FORM_PRIM) {
            prim2num(pe);
            prim2bool(pe);
            if (OID* oid = prim2oid(pe)) {
                OID* copy = oid_cpy(oid);
                PE* again = obj2prim(copy, PE_CLASS_UNIV, UNIV_OID);
                // A decodable identifier re-encodes to the same contents.
                Check(again != nullptr && again->len == pe->len &&
                      std::memcmp(again->prim, pe->prim, pe->len) == 0);
                pe_free(again);
                Check(str2oid(sprintoid(copy)) != nullptr || copy->count > kMaxDottedArcs);
                oid_free(copy);
            }
            prim2time(pe, 0);
            prim2time(pe, 1);
        }
        PE* bits = pe_cpy(pe);
        if (bits != nullptr && prim2bit(bits) != nullptr) {
            int n = 0;
            std::free(bitstr2strb(bits, &n));
            bit_on(bits, bits->count > 64 ? 64 : bits->count);
            bit2prim(bits);
        }
        pe_free(bits);
        if (pe->form == PE_FORM_CONS && depth < 8) Exercise(pe->cons, depth + 1);
    }
}

int CountElements(const PE* pe) {
    int n = 0;
    for (; pe != nullptr; pe = pe->next) {
        ++n;
        if (pe->form == PE_FORM_CONS) n += CountElements(pe->cons);
    }
    return n;
}

// Marks constructed elements as the codec would (SET OF, SET, OCTET STRING, BIT STRING),
// chosen by their tag numbers, so that the DER writer's orderings and joins run.
void AssignKinds(PE* pe) {
    static const int32_t kKinds[] = {0, PE_KIND_SET_OF, PE_KIND_SET, PE_KIND_OCTET_STRING,
                                     PE_KIND_BIT_STRING};
    for (; pe != nullptr; pe = pe->next) {
        if (pe->form != PE_FORM_CONS) continue;
        pe->kind = kKinds[pe->tag % 5];
        AssignKinds(pe->cons);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    static const uint8_t kNone = 0;
    const uint8_t* bytes = data != nullptr ? data : &kNone;

    PE* pe = str2pe(bytes, static_cast<int32_t>(size));
    if (pe != nullptr) {
        uint8_t* plain = nullptr;
        uint32_t plain_len = 0;
        Check(pe2buf(pe_cpy(pe), &plain, &plain_len) == 0);
        uint8_t* der = nullptr;
        uint32_t der_len = 0;
        Check(pe2der(pe_cpy(pe), &der, &der_len) == 0);

        // The plain encoding reads back and writes to the same bytes.
        PE* again = str2pe(plain, static_cast<int32_t>(plain_len));
        Check(again != nullptr);
        uint8_t* twice = nullptr;
        uint32_t twice_len = 0;
        Check(pe2buf(again, &twice, &twice_len) == 0);
        Check(twice_len == plain_len && std::memcmp(twice, plain, plain_len) == 0);
        // DER is stable: reading it and writing DER again changes nothing.
        PE* der_again = str2pe(der, static_cast<int32_t>(der_len));
        Check(der_again != nullptr);
        uint8_t* der_twice = nullptr;
        uint32_t der_twice_len = 0;
        Check(pe2der(der_again, &der_twice, &der_twice_len) == 0);
        Check(der_twice_len == der_len && std::memcmp(der_twice, der, der_len) == 0);
        std::free(plain);
        std::free(twice);
        std::free(der);
        std::free(der_twice);

        // With kinds: the DER writer writes exactly the size it computed, and its output reads.
        // Each SET OF member goes through a temporary file, so only small trees take part.
        if (CountElements(pe) <= 64) {
            PE* kinds = pe_cpy(pe);
            Check(kinds != nullptr);
            AssignKinds(kinds);
            int64_t expected = ps_get_abs_der(kinds);
            uint8_t* sorted = nullptr;
            uint32_t sorted_len = 0;
            Check(pe2der(kinds, &sorted, &sorted_len) == 0);
            Check(expected == static_cast<int64_t>(sorted_len));
            PE* reread = str2pe(sorted, static_cast<int32_t>(sorted_len));
            Check(reread != nullptr);
            pe_free(reread);
            std::free(sorted);
        }

        Exercise(pe, 0);
        pe_free(pe);
    }

    // The same bytes through a borrowed stream: elements point into the input.
    PS* ps = ps_alloc(ps_mem_open);
    if (ps != nullptr && ps_mem_setup(ps, bytes, static_cast<int32_t>(size), true) == 0) {
        while (PE* next = ps2pe(ps, 1)) pe_free(next);
    }
    ps_free(ps);
    return 0;
}
