// Object identifiers: dotted text, copies and comparison.
#include "test_support.h"

namespace asn1rt::test {
namespace {

class OidTest : public RuntimeTest {};

TEST_F(OidTest, DottedText) {
    struct Case {
        const char* text;
        bool valid;
    } cases[] = {
        {"1.2.840.113549.1.7.2", true},
        {"0", true},
        {"1.2.3.4.5.6.7.8.9.10.11.12.13.14.15.16.17.18.19", true},  // 19 arcs
        {"1.2.3.4.5.6.7.8.9.10.11.12.13.14.15.16.17.18.19.20", false},
        {"", false},
        {".1.2", false},
        {"1.2.", false},
        {"1..2", false},
        {"1.2a", false},
        {"1. 2", false},
        {"1.4294967295", true},
        {"1.4294967296", false},  // beyond 32 bits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        OID* oid = str2oid(c.text);
        if (!c.valid) {
            EXPECT_EQ(oid, nullptr);
            continue;
        }
        ASSERT_NE(oid, nullptr);
        EXPECT_STREQ(sprintoid(oid), c.text);
    }
}

TEST_F(OidTest, RuntimeOwnedResultsAreReplacedByTheNextCall) {
    OID* first = str2oid("1.2.3");
    OID* copy = oid_cpy(first);
    OID* second = str2oid("2.5");
    EXPECT_EQ(first, second);
    EXPECT_STREQ(sprintoid(copy), "1.2.3");
    oid_free(copy);
}

TEST_F(OidTest, CopyCompareFree) {
    OID* a = oid_cpy(str2oid("1.2.840"));
    OID* b = oid_cpy(str2oid("1.2.840"));
    OID* c = oid_cpy(str2oid("1.2.841"));
    OID* d = oid_cpy(str2oid("1.2"));
    EXPECT_EQ(oid_cmp(a, b), 0);
    EXPECT_EQ(oid_cmp(a, c), 1);
    EXPECT_EQ(oid_cmp(a, d), 1);
    EXPECT_EQ(oid_cmp(nullptr, a), 1);
    EXPECT_EQ(oid_cmp(a, nullptr), 1);
    EXPECT_EQ(oid_cmp(nullptr, nullptr), 0);
    EXPECT_STREQ(sprintoid(nullptr), "");
    OID empty{0, nullptr};
    EXPECT_EQ(oid_cpy(&empty), nullptr);
    EXPECT_STREQ(last_error().message, "Invalid parameters");
    for (OID* o : {a, b, c, d}) oid_free(o);
}

}  // namespace
}  // namespace asn1rt::test
