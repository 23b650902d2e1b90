// The mapping of platform results onto a provider family, with a family table of the test's.
#include <gtest/gtest.h>

#include "token/ProviderErrors.h"

namespace token::test {
namespace {

using qvt::token::ErrorKind;

// The family's results all differ, so a code mapped to the wrong one cannot pass by coincidence.
constexpr HRESULT kEncoding = static_cast<HRESULT>(0x8004c023);
constexpr HRESULT kParameter = static_cast<HRESULT>(0x8004c024);
constexpr HRESULT kMemory = static_cast<HRESULT>(0x8004c026);
constexpr HRESULT kInvalid = static_cast<HRESULT>(0x8004c005);
constexpr HRESULT kInternal = static_cast<HRESULT>(0x8004c027);
constexpr HRESULT kData = static_cast<HRESULT>(0x8004c022);

// Each row lists single token codes and the result they share. They are not ranges: 0x21 lies
// between 0x02 and 0x150 and still gives kData.
const qvt::token::TokenErrorRow kRows[] = {{{0x02, 0x150}, kMemory}, {{0x20, 0x21}, kData}};
// Filled by position with five values of one type, so two swapped results would still compile and
// only the rows below would notice.
const qvt::token::ErrorFamily kFamily{0x8004c000UL, kEncoding, kParameter, kMemory,
                                      kInvalid,     kInternal, kRows};

// The kind decides how the code is read: 8 is kEncoding as an Asn code but kMemory as a System
// code.
struct Row {
    ErrorKind kind;
    CK_RV code;
    HRESULT expected;
};

class ProviderErrorTest : public ::testing::TestWithParam<Row> {};

TEST_P(ProviderErrorTest, MapsOntoTheFamily) {
    const Row& row = GetParam();
    // Zero is S_OK for every kind. A system error may arrive bare or as its HRESULT: 87 and
    // 0x80070057 both give kInvalid. A token code found in no row, such as 0x191, falls back to
    // kInternal.
    EXPECT_EQ(qvt::token::MapProviderError(kFamily, row.kind, row.code), row.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ProviderErrorTest,
    ::testing::Values(Row{ErrorKind::Asn, 0, S_OK}, Row{ErrorKind::Asn, 2, kEncoding},
                      Row{ErrorKind::Asn, 8, kEncoding}, Row{ErrorKind::Asn, 10, kParameter},
                      Row{ErrorKind::Asn, 6, kMemory}, Row{ErrorKind::Asn, 9, kInternal},
                      Row{ErrorKind::Asn, 11, kInternal}, Row{ErrorKind::System, 0, S_OK},
                      Row{ErrorKind::System, 87, kInvalid},
                      Row{ErrorKind::System, 0x80070057, kInvalid},
                      Row{ErrorKind::System, 8, kMemory},
                      // ERROR_FILE_NOT_FOUND as its HRESULT; an HRESULT passes.
                      Row{ErrorKind::System, 2, static_cast<HRESULT>(0x80070002)},
                      Row{ErrorKind::System, 0x80090016, static_cast<HRESULT>(0x80090016)},
                      Row{ErrorKind::Token, 0, S_OK}, Row{ErrorKind::Token, 0x150, kMemory},
                      Row{ErrorKind::Token, 0x21, kData}, Row{ErrorKind::Token, 0x191, kInternal},
                      // A code of the family passes; one of another family does not.
                      Row{ErrorKind::Token, 0x8004c003, static_cast<HRESULT>(0x8004c003)},
                      Row{ErrorKind::Token, 0x8004c803, kInternal}));

}  // namespace
}  // namespace token::test
