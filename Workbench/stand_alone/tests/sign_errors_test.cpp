// The token signing provider's map of its platform's results onto its codes, row by row.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "SignErrors.h"

namespace kqsign {
namespace {

// Passes pairs of kind and code to MapSignError and compares each answer with the row's result.
// The kind decides how a code is read: 6 becomes 0x8004b014 for kinds 2 and 4 but 0x8004b027 for
// kind 3.
struct Row {
    int kind;
    unsigned long code;
    unsigned long result;
};

// Code 0 maps to 0 for kinds 1, 3 and 4, but not for kind 2. The last three rows hold kinds
// outside 1 to 4.
constexpr Row kRows[] = {
    {1, 0, 0},
    {1, 1, 0x8004b025},
    {1, 2, 0x8004b025},
    {1, 7, 0x8004b025},
    {1, 3, 0x8004b027},
    {1, 12, 0x8004b027},
    {2, 6, 0x8004b014},
    {2, 9, 0x8004b010},
    {2, 0, 0x8004b027},
    {2, 2, 0x8004b027},
    {3, 0, 0},
    {3, 0x70, 0x8004b003},
    {3, 0xA0, 0x8004b026},
    {3, 0x80000007, 0x8004b02b},
    {3, 0x150, 0x8004b027},
    {3, 6, 0x8004b027},
    {4, 0, 0},
    {4, 1, 0x8004b010},
    {4, 9, 0x8004b010},
    {4, 5, 0x8004b003},
    {4, 6, 0x8004b014},
    {4, 10, 0x8004b027},
    {4, 13, 0x8004b006},
    {4, 14, 0x8004b004},
    {4, 11, 0x8004b005},
    {4, 2, 0x8004b005},
    {0, 0, 0x8004b027},
    {5, 1, 0x8004b027},
    {-1, 0x70, 0x8004b027},
};

class MapSignErrorTest : public ::testing::TestWithParam<Row> {};

TEST_P(MapSignErrorTest, MapsTheRow) {
    const Row& row = GetParam();
    // Going through DWORD prevents sign extension where unsigned long has 64 bits.
    EXPECT_EQ(static_cast<unsigned long>(static_cast<DWORD>(MapSignError(row.kind, row.code))),
              row.result);
}

INSTANTIATE_TEST_SUITE_P(Table, MapSignErrorTest, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) {
                             // A test name may not contain a minus sign, so kind -1 is written as
                             // 9, giving Kind9_0x70.
                             char name[48];
                             std::snprintf(name, sizeof name, "Kind%d_0x%lx",
                                           info.param.kind < 0 ? 9 : info.param.kind,
                                           info.param.code);
                             return std::string(name);
                         });

}  // namespace
}  // namespace kqsign
