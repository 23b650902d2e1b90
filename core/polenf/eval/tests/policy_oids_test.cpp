// The identifier tables of policies and the small conversions the enforcement steps share.
#include <gtest/gtest.h>

#include <ctime>

#include "asnkit/asnkit.h"
#include "polenf/EvalStmtPol.h"
#include "polenf/QVTOpDet.h"

namespace qvt::polenf {
namespace {

// Pins down the conversions that policy evaluation and the operation detector share: identifier
// text to operation, operator or relation, arcs to dotted text, and calendar time to SYSTEMTIME.
// The lookups differ in how they refuse input, through an error code or a default value, and the
// tests hold both styles in place. Each test builds its own input and shares no state, so they can
// run in any order.
TEST(PolicyOids, OperationsMapByTheTableInItsOrder) {
    const struct {
        const char* oid;
        HRESULT result;
        QVT_POLICY_OPERATION_ENUM operation;
    } cases[] = {
        {"1.3.6.1.4.1.32473.0.4.2", S_OK, QVTOp_Signature},
        {"1.3.6.1.4.1.32473.0.4.6", S_OK, QVTOp_Signature},
        {"1.3.6.1.4.1.32473.0.0.2.0.1.2", S_OK, QVTOp_Signature},
        {"1.3.6.1.4.1.32473.0.0.7.0.3", S_OK, QVTOp_Signature},
        {"1.3.6.1.4.1.32473.0.0.2.0.1.4", S_OK, QVTOp_ValidateCert},
        {"1.3.6.1.4.1.32473.0.4.3", S_OK, QVTOp_Encryption},
        {"1.3.6.1.4.1.32473.0.4.5", S_OK, QVTOp_Encryption},
        {"1.3.6.1.4.1.32473.0.0.2.0.1.3", S_OK, QVTOp_Encryption},
        {"1.3.6.1.4.1.32473.0.0.7.1", S_OK, QVTOp_Encryption},
        {"1.3.6.1.4.1.32473.0.0.2.0.1.5", S_OK, QVTOp_Decryption},
        {"1.3.6.1.4.1.32473.0.0.2.0.1.6", S_OK, QVTOp_AttachPolicy},
        {"1.3.6.1.4.1.32473.0.0.2.0.1.0", S_OK, QVTOp_TimeStamp},
        // No identifier stands for verification or time-stamp verification.
        {"1.3.6.1.4.1.32473.0.0.2.0.1.8", QVTPE_E_UNSUPPORTED, QVTOp_DCS},
        {"1.3.6.1.4.1.32473.0.4.2.1", QVTPE_E_UNSUPPORTED, QVTOp_DCS},
        {nullptr, QVTPE_E_INVALIDARG, QVTOp_DCS},
    };
    // The output starts at QVTOp_DCS for each row, and the refused rows expect that same value, so
    // an operation left from the row before cannot pass.
    for (const auto& c : cases) {
        QVT_POLICY_OPERATION_ENUM operation = QVTOp_DCS;
        EXPECT_EQ(OperationFromOid(c.oid, &operation), c.result) << (c.oid ? c.oid : "null");
        EXPECT_EQ(operation, c.operation) << (c.oid ? c.oid : "null");
    }
}

TEST(PolicyOids, OperatorsAndRelations) {
    LONG op = -1;
    EXPECT_EQ(OperatorFromOid("1.3.6.1.4.1.32473.0.0.2.0.0.1", &op), S_OK);
    EXPECT_EQ(op, kOperatorOr);
    // An operator outside the table gives the same code as null, unlike the operations, where an
    // unknown identifier is QVTPE_E_UNSUPPORTED.
    EXPECT_EQ(OperatorFromOid("1.3.6.1.4.1.32473.0.0.2.0.0.3", &op), QVTPE_E_INVALIDARG);
    EXPECT_EQ(OperatorFromOid(nullptr, &op), QVTPE_E_INVALIDARG);
    EXPECT_EQ(RelationFromOid("1.3.6.1.4.1.32473.0.0.2.0.2.2"), kRelationGreater);
    EXPECT_EQ(RelationFromOid("1.3.6.1.4.1.32473.0.0.2.0.2.1"), kRelationLess);
    // Relations have no error path: an unknown or null identifier reads as equality.
    EXPECT_EQ(RelationFromOid("1.2.3"), kRelationEqual);
    EXPECT_EQ(RelationFromOid(nullptr), kRelationEqual);
}

TEST(OpDetUtilities, OidToTextJoinsTheArcs) {
    uint32_t arcs[] = {1, 2, 840, 113549, 2, 5};
    const ::OID oid{6, arcs};
    std::string text;
    ASSERT_EQ(CQVTOpDet::OidToText(&oid, &text), S_OK);
    EXPECT_EQ(text, "1.2.840.113549.2.5");
    // A text longer than the working buffer is refused.
    std::vector<uint32_t> many(200, 4000000000u);
    // 200 arcs of ten digits and 199 dots make 2199 characters.
    const ::OID longOid{200, many.data()};
    EXPECT_EQ(CQVTOpDet::OidToText(&longOid, &text), QVTPE_E_OUTOFMEMORY);
}

TEST(OpDetUtilities, TmToSystemTimeKeepsWeekdayAndMilliseconds) {
    std::tm calendar{};
    // tm_year counts from 1900 and tm_mon from zero, so 126 and 11 must come out as 2026 and 12.
    calendar.tm_year = 126;
    calendar.tm_mon = 11;
    calendar.tm_mday = 15;
    calendar.tm_hour = 1;
    calendar.tm_min = 2;
    calendar.tm_sec = 3;
    SYSTEMTIME time{};
    // Both values are seeded to show they survive: calendar.tm_wday is 0, and 15 December 2026 is
    // a Tuesday, so neither copying nor computing the weekday would give 6.
    time.wDayOfWeek = 6;
    time.wMilliseconds = 999;
    CQVTOpDet::TmToSystemTime(&time, &calendar);
    EXPECT_EQ(time.wYear, 2026);
    EXPECT_EQ(time.wMonth, 12);
    EXPECT_EQ(time.wDay, 15);
    EXPECT_EQ(time.wHour, 1);
    EXPECT_EQ(time.wMinute, 2);
    EXPECT_EQ(time.wSecond, 3);
    EXPECT_EQ(time.wDayOfWeek, 6);
    EXPECT_EQ(time.wMilliseconds, 999);
    // A null destination must be tolerated; returning at all is the check.
    CQVTOpDet::TmToSystemTime(nullptr, &calendar);
}

}  // namespace
}  // namespace qvt::polenf
