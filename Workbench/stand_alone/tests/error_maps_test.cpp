// The token providers' maps of their platform's results onto their codes, row by row: a
// kind (1 the ASN.1 library, 2 files, 3 PKCS#11, 4 the provider's own, others unknown), a
// code, and the provider's result.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "SignErrors.h"
#include "VerifyErrors.h"

namespace {

struct Row {
    int kind;
    unsigned long code;
    unsigned long result;
};

// Test names may hold only letters, digits and underscores, so a negative kind is written as 9:
// {-1, 0x70} becomes Kind9_0x70. Names must also be unique within a table, so two rows may not
// share kind and code.
std::string RowName(const ::testing::TestParamInfo<Row>& info) {
    char name[48];
    std::snprintf(name, sizeof name, "Kind%d_0x%lx", info.param.kind < 0 ? 9 : info.param.kind,
                  info.param.code);
    return name;
}

// Going through DWORD prevents sign extension where unsigned long has 64 bits: 0x8004b025 would
// otherwise become 0xffffffff8004b025 and match no row.
unsigned long Code(HRESULT hr) { return static_cast<DWORD>(hr); }

// Zero means success for kinds 1, 3 and 4 but not for kind 2, where it gives the general
// 0x8004b027. Code 6 shows why the kind matters: 0x8004b014 for kinds 2 and 4, 0x8004b027 for kind
// 3.
constexpr Row kSignRows[] = {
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

// Unlike the signing map, kind 4 with code 0 is a failure here, 0x8004b82a, the same result
// unknown kinds get.
constexpr Row kVerifyRows[] = {
    {1, 0, 0},
    {1, 1, 0x8004b827},
    {1, 2, 0x8004b826},
    {1, 3, 0x8004b82a},
    {1, 6, 0x8004b82a},
    {3, 0, 0},
    {3, 2, 0x8004b829},
    {3, 6, 0x8004b817},
    {3, 0x70, 0x8004b817},
    {3, 0x62, 0x8004b828},
    {3, 0xC0, 0x8004b824},
    {3, 5, 0x8004b824},
    {4, 1, 0x8004b801},
    {4, 6, 0x8004b829},
    {4, 9, 0x8004b817},
    {4, 10, 0x8004b812},
    {4, 11, 0x8004b813},
    {4, 16, 0x8004b823},
    {4, 0, 0x8004b82a},
    {4, 2, 0x8004b82a},
    {2, 0, 0x8004b82a},
    {0, 1, 0x8004b82a},
    {7, 0x70, 0x8004b82a},
};

// Separate fixture types keep each table tied to its own map, since a suite's rows run through
// every TEST_P of that suite.
class MapSignErrorTest : public ::testing::TestWithParam<Row> {};
class MapVerifyErrorTest : public ::testing::TestWithParam<Row> {};

TEST_P(MapSignErrorTest, MapsTheRow) {
    EXPECT_EQ(Code(kqsign::MapSignError(GetParam().kind, GetParam().code)), GetParam().result);
}

TEST_P(MapVerifyErrorTest, MapsTheRow) {
    EXPECT_EQ(Code(kqverf::MapVerifyError(GetParam().kind, GetParam().code)), GetParam().result);
}

INSTANTIATE_TEST_SUITE_P(Table, MapSignErrorTest, ::testing::ValuesIn(kSignRows), RowName);
INSTANTIATE_TEST_SUITE_P(Table, MapVerifyErrorTest, ::testing::ValuesIn(kVerifyRows), RowName);

}  // namespace
