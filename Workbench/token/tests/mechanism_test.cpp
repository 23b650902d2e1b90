// The tables from algorithm identifiers to mechanisms.
#include <gtest/gtest.h>

#include "token/TokenCredential.h"

namespace token::test {
namespace {

using Lookup = CK_RV (*)(const char*, CK_MECHANISM_TYPE&);

// One case of a table: the identifier handed to the lookup, the code it must return and the value
// its out parameter must hold afterwards. Refusals are rows like the others, so a new identifier
// or a new refusal needs a row and no new test body.
struct MechanismRow {
    // May be nullptr, which the lookups must refuse with the same code as an unknown identifier.
    const char* oid;
    CK_RV expected;
    // Compared for refusals as well as for successes. In the GetKeyTypeFromOID rows it holds a key
    // type, because the three lookups share the signature of Lookup.
    CK_MECHANISM_TYPE mechanism;  // 0xFFFF: left untouched
};

// Each table's rows run through its lookup.
class MechanismTableTest : public ::testing::TestWithParam<std::tuple<Lookup, MechanismRow>> {};

// Both checks run for a refused identifier too, so a lookup that writes its out parameter before
// it returns CKR_MECHANISM_INVALID fails here.
TEST_P(MechanismTableTest, MapsTheIdentifier) {
    // The binding follows the order of the arguments to Combine: the lookup first, then the row.
    const auto& [lookup, row] = GetParam();
    // No successful row expects 0xFFFF, so a lookup that returns CKR_OK without writing a value is
    // caught as well. A new row that expects 0xFFFF with CKR_OK would lose that check.
    CK_MECHANISM_TYPE mechanism = 0xFFFF;
    EXPECT_EQ(lookup(row.oid, mechanism), row.expected);
    EXPECT_EQ(mechanism, row.mechanism);
}

// Rows are named by their place in the table.
std::string RowName(const ::testing::TestParamInfo<std::tuple<Lookup, MechanismRow>>& info) {
    // The identifiers contain dots and one of them is null, so they cannot serve as test names,
    // which take letters, digits and underscores. The index counts from 0, so the first
    // GetDigestMechanism row is Row0. A row inserted in the middle shifts the names after it, and
    // a test filter by name then picks another row.
    return "Row" + std::to_string(info.index);
}

// Combine crosses one lookup with its rows, which gives one test per row. Several identifiers may
// share a mechanism: those ending in 4.1.1, 4.1.21 and 4.1.41 give 0x1081, and those ending in
// 4.1.2, 4.1.22 and 4.1.42 give 0x1085, so the result does not tell them apart.
INSTANTIATE_TEST_SUITE_P(
    GetMechanismTypeFromOID, MechanismTableTest,
    ::testing::Combine(
        ::testing::Values(&qvt::token::GetMechanismTypeFromOID),
        ::testing::Values(MechanismRow{"1.2.840.113549.1.12.1.6", CKR_OK, 0x3AB},
                          MechanismRow{"1.2.840.113549.1.12.1.3", CKR_OK, 0x3A8},
                          MechanismRow{"1.2.840.113549.3.2", CKR_OK, 0x105},
                          MechanismRow{"1.2.840.113549.3.4", CKR_OK, 0x111},
                          MechanismRow{"1.2.840.113549.3.9", CKR_OK, 0x335},
                          MechanismRow{"1.3.14.3.2.7", CKR_OK, 0x122},
                          MechanismRow{"1.2.840.113549.3.7", CKR_OK, 0x136},
                          MechanismRow{"1.2.840.113549.2.2", CKR_OK, 0x4},
                          MechanismRow{"1.2.840.113549.2.5", CKR_OK, 0x5},
                          MechanismRow{"1.3.14.3.2.26", CKR_OK, 0x6},
                          MechanismRow{"2.16.840.1.101.3.4.2.1", CKR_OK, 0x40},
                          MechanismRow{"2.16.840.1.101.3.4.2.2", CKR_OK, 0x41},
                          MechanismRow{"2.16.840.1.101.3.4.2.3", CKR_OK, 0x42},
                          MechanismRow{"2.16.840.1.101.3.4.1.1", CKR_OK, 0x1081},
                          MechanismRow{"2.16.840.1.101.3.4.1.21", CKR_OK, 0x1081},
                          MechanismRow{"2.16.840.1.101.3.4.1.41", CKR_OK, 0x1081},
                          MechanismRow{"2.16.840.1.101.3.4.1.2", CKR_OK, 0x1085},
                          MechanismRow{"2.16.840.1.101.3.4.1.22", CKR_OK, 0x1085},
                          MechanismRow{"2.16.840.1.101.3.4.1.42", CKR_OK, 0x1085},
                          // Exact text only: no prefixes, no longer arcs, no other hashes
                          // (SHA-224 has no mechanism here); the bare AES arc names neither
                          // mode nor key length.
                          MechanismRow{"2.16.840.1.101.3.4.1", CKR_MECHANISM_INVALID, 0xFFFF},
                          MechanismRow{"2.16.840.1.101.3.4.1.4", CKR_MECHANISM_INVALID, 0xFFFF},
                          MechanismRow{"2.16.840.1.101.3.4", CKR_MECHANISM_INVALID, 0xFFFF},
                          MechanismRow{"1.3.14.3.2.26.1", CKR_MECHANISM_INVALID, 0xFFFF},
                          MechanismRow{"2.16.840.1.101.3.4.2.4", CKR_MECHANISM_INVALID, 0xFFFF},
                          MechanismRow{"", CKR_MECHANISM_INVALID, 0xFFFF},
                          MechanismRow{nullptr, CKR_MECHANISM_INVALID, 0xFFFF})),
    RowName);

// The hash identifiers also stand in the table above but give other values there: 1.3.14.3.2.26 is
// 0x220 here and 0x6 from GetMechanismTypeFromOID, so one lookup cannot replace the other.
// 1.2.840.113549.3.7 succeeds there with 0x136 and is refused here.
INSTANTIATE_TEST_SUITE_P(
    GetDigestMechanism, MechanismTableTest,
    ::testing::Combine(
        ::testing::Values(&qvt::token::GetDigestMechanism),
        ::testing::Values(MechanismRow{"1.2.840.113549.2.2", CKR_OK, 0x200},
                          MechanismRow{"1.2.840.113549.2.5", CKR_OK, 0x210},
                          MechanismRow{"1.3.14.3.2.26", CKR_OK, 0x220},
                          MechanismRow{"2.16.840.1.101.3.4.2.1", CKR_OK, 0x250},
                          MechanismRow{"2.16.840.1.101.3.4.2.2", CKR_OK, 0x260},
                          MechanismRow{"2.16.840.1.101.3.4.2.3", CKR_OK, 0x270},
                          // SHA-224 and the signature algorithms are no digests here.
                          MechanismRow{"2.16.840.1.101.3.4.2.4", CKR_MECHANISM_INVALID, 0xFFFF},
                          MechanismRow{"1.2.840.113549.1.1.5", CKR_MECHANISM_INVALID, 0xFFFF},
                          MechanismRow{"1.2.840.113549.3.7", CKR_MECHANISM_INVALID, 0xFFFF},
                          MechanismRow{nullptr, CKR_MECHANISM_INVALID, 0xFFFF})),
    RowName);

// Unlike the other two tables, this one accepts a whole arc: 2.16.840.1.101.3.4.1 itself and what
// follows it after a dot. 2.16.840.1.101.3.4.10 starts with the same characters, but a "0" stands
// where the dot must be, so a plain prefix comparison would wrongly accept it. A mechanism does
// not imply a key type either: 1.2.840.113549.1.12.1.3 gives 0x3A8 in the first table and is
// refused here.
INSTANTIATE_TEST_SUITE_P(
    GetKeyTypeFromOID, MechanismTableTest,
    ::testing::Combine(
        ::testing::Values(&qvt::token::GetKeyTypeFromOID),
        ::testing::Values(MechanismRow{"1.2.840.113549.3.2", CKR_OK, 0x11},
                          MechanismRow{"1.2.840.113549.3.4", CKR_OK, 0x12},
                          MechanismRow{"1.2.840.113549.3.9", CKR_OK, 0x19},
                          MechanismRow{"1.3.14.3.2.7", CKR_OK, 0x13},
                          MechanismRow{"1.2.840.113549.3.7", CKR_OK, 0x15},
                          // Every AES identifier, also those without a token mechanism.
                          MechanismRow{"2.16.840.1.101.3.4.1", CKR_OK, 0x1F},
                          MechanismRow{"2.16.840.1.101.3.4.1.2", CKR_OK, 0x1F},
                          MechanismRow{"2.16.840.1.101.3.4.1.43", CKR_OK, 0x1F},
                          // Not under the arc: a longer last number, another arc.
                          MechanismRow{"2.16.840.1.101.3.4.10", CKR_MECHANISM_INVALID, 0xFFFF},
                          MechanismRow{"2.16.840.1.101.3.4.2.1", CKR_MECHANISM_INVALID, 0xFFFF},
                          MechanismRow{"1.2.840.113549.1.12.1.3", CKR_MECHANISM_INVALID, 0xFFFF},
                          MechanismRow{nullptr, CKR_MECHANISM_INVALID, 0xFFFF})),
    RowName);

}  // namespace
}  // namespace token::test
