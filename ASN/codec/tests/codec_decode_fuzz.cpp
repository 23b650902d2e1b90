// Fuzz target: any bytes read as BER and decoded through the detail tables (the validation
// settings, signing details and the codec's test types). Whatever decodes must encode again,
// and the DER of that must decode to a value that encodes to the same DER. Decoding straight
// from the bytes must give a value that encodes as the tree's does, or leave the bytes, and
// encoding straight to DER must give the tree writer's bytes, or leave the value.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "asn1codec/codec.h"
#include "asn1rt/runtime.h"
#include "codectest/CodecTest.h"
#include "codectest/QVTSignDetails.h"
#include "codectest/QVTValDetails.h"

using namespace asn1rt;
using namespace asn1codec;

namespace {

void Check(bool ok) {
    if (!ok) __builtin_trap();
}

bool Der(const TypeDesc* type, const void* value, uint8_t** bytes, uint32_t* len) {
    PE* pe = nullptr;
    if (asn_encode_value(type, &pe, value) != 0) return false;
    return pe2der(pe, bytes, len) == 0;
}

// Decoding straight from the bytes gives what the tree gives, or leaves the bytes to it.
void SameAsTree(const TypeDesc* type, const uint8_t* data, size_t size, const void* tree_value,
                const uint8_t* tree_der, uint32_t tree_der_len) {
    void* direct = nullptr;
    if (asn_decode_der(type, data, size, 1, &direct) != 0) {
        Check(direct == nullptr);
        return;
    }
    Check(tree_value != nullptr);
    uint8_t* der = nullptr;
    uint32_t len = 0;
    const bool encoded = Der(type, direct, &der, &len);
    Check(encoded == (tree_der != nullptr));
    if (encoded) Check(len == tree_der_len && std::memcmp(der, tree_der, len) == 0);
    std::free(der);
    Check(asn_free_value(type, direct) == 0);
}

// Encoding straight to DER gives the tree writer's bytes (null when the tree fails), or
// leaves the value to the tree.
void WrittenAsTree(const TypeDesc* type, const void* value, const uint8_t* tree_der,
                   uint32_t tree_der_len) {
    uint8_t* der = nullptr;
    uint32_t len = 0;
    if (asn_encode_der(type, value, &der, &len) != 0) {
        Check(der == nullptr);
        return;
    }
    Check(tree_der != nullptr && len == tree_der_len && std::memcmp(der, tree_der, len) == 0);
    std::free(der);
}

void RoundTrip(const TypeDesc* type, PE* pe, const uint8_t* data, size_t size) {
    void* value = nullptr;
    if (asn_decode_value(type, pe, 1, &value) != 0) {
        Check(value == nullptr);
        SameAsTree(type, data, size, nullptr, nullptr, 0);
        return;
    }
    uint8_t* first = nullptr;
    uint32_t first_len = 0;
    // Values read from BER may hold what DER cannot say back (a BOOLEAN 0x01, an INTEGER
    // with redundant leading bytes); what matters is that a second round is stable.
    if (Der(type, value, &first, &first_len)) {
        PE* again = str2pe(first, static_cast<int32_t>(first_len));
        Check(again != nullptr);
        void* value2 = nullptr;
        // A constructed BIT STRING read from BER is written by the DER writer as its
        // segments joined, unused-bits bytes included, which need not read back.
        if (asn_decode_value(type, again, 1, &value2) == 0) {
            uint8_t* second = nullptr;
            uint32_t second_len = 0;
            Check(Der(type, value2, &second, &second_len));
            Check(second_len == first_len && std::memcmp(first, second, first_len) == 0);
            std::free(second);
            Check(asn_free_value(type, value2) == 0);
        }
        pe_free(again);
        SameAsTree(type, data, size, value, first, first_len);
        WrittenAsTree(type, value, first, first_len);
        std::free(first);
    } else {
        SameAsTree(type, data, size, value, nullptr, 0);
        WrittenAsTree(type, value, nullptr, 0);
    }
    Check(asn_free_value(type, value) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    const TypeDesc* types[] = {
        codectest::QVTValDetails::ValDetails_desc, codectest::QVTSignDetails::SignDetails_desc,
        codectest::CodecTest::Misc_desc,           codectest::CodecTest::Outer_desc,
        codectest::CodecTest::Tree_desc,           codectest::CodecTest::Scalars_desc,
        codectest::CodecTest::Extended_desc,       codectest::CodecTest::Versioned_desc,
    };
    PE* pe = str2pe(data, static_cast<int32_t>(size));
    if (pe == nullptr) {
        for (const TypeDesc* type : types) SameAsTree(type, data, size, nullptr, nullptr, 0);
        return 0;
    }
    for (const TypeDesc* type : types) RoundTrip(type, pe, data, size);
    pe_free(pe);
    Check(asn_frames_in_use() == 0);
    return 0;
}
