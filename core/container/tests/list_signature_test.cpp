// The signature of an operation list holding the signature forms in any order and number:
// the first signature record wins, else the first encoded signature.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "QvtffFixture.h"
#include "qvtff/SignatureOperation.h"

namespace qvtff_test {
namespace {

struct ListCase {
    const char* name;
    // Selector and value (an OCTET STRING of the text), in order.
    std::vector<std::pair<DWORD, std::string>> operations;
    HRESULT expected;
    DWORD selector;
    std::string value;
};

class ListSignatureTest : public QvtffTest, public ::testing::WithParamInterface<ListCase> {};

TEST_P(ListSignatureTest, RecordFormComesFirst) {
    const ListCase& c = GetParam();
    const QVT_HANDLE list = Create(QVTOBJ_OPERATION_LIST);
    for (const auto& [selector, value] : c.operations) {
        QVT_HANDLE operation = Create(QVTOBJ_OPERATION);
        ASSERT_EQ(Set(operation, selector, Tlv(0x04, Bytes(value.begin(), value.end()))), S_OK);
        ASSERT_EQ(ff_->AddAfterQVTObject(list, QVTOPLIST_OPERATIONS, 0, &operation, 1), S_OK);
        ff_->ReleaseQVTObject(operation);
    }
    QVT_HANDLE found = 0;
    DWORD selector = 0;
    EXPECT_EQ(qvt::qvtff::FindListSignature(ff_, list, &found, &selector), c.expected);
    if (c.expected == S_OK) {
        EXPECT_EQ(selector, c.selector);
        EXPECT_EQ(Get(found, QVTOP_VALUE), Tlv(0x04, Bytes(c.value.begin(), c.value.end())));
        ff_->ReleaseQVTObject(found);
    } else {
        EXPECT_EQ(found, 0U);
    }
    ff_->ReleaseQVTObject(list);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, ListSignatureTest,
    ::testing::Values(
        ListCase{"RecordOnly", {{0x471, "record"}}, S_OK, 0x471, "record"},
        ListCase{"EncodedOnly", {{0x431, "encoded"}}, S_OK, 0x431, "encoded"},
        ListCase{
            "EncodedBeforeRecord", {{0x431, "encoded"}, {0x471, "record"}}, S_OK, 0x471, "record"},
        ListCase{
            "RecordBeforeEncoded", {{0x471, "record"}, {0x431, "encoded"}}, S_OK, 0x471, "record"},
        ListCase{"TwoRecords",
                 {{0x411, "token"}, {0x471, "first"}, {0x471, "second"}},
                 S_OK,
                 0x471,
                 "first"},
        ListCase{"TokenOnly", {{0x411, "token"}}, QVT_E_VALUE_NOT_SET, 0, ""},
        ListCase{"Empty", {}, QVT_E_VALUE_NOT_SET, 0, ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qvtff_test
