// The test control answers a late-bound call the way a control does: it sees the caller's
// arguments in order, writes its answers into the caller's variables, and records what was
// sent in.
#include <gtest/gtest.h>

#include "PresetControl.h"
#include "com/dispatch_driver.h"

namespace {

using namespace qvt::polenf::testing;
using qvt::com::Variant;

// The handler is given references to the caller's variants, so its writes land in type, name and
// values in the order InvokeMethod lists them. A count other than three fails the call at once.
TEST(PresetControlTest, HandlerWritesIntoTheCallersVariablesInArgumentOrder) {
    auto control = PresetControl::Create();
    control->On(67, [](PresetControl::Args args) {
        if (args.size() != 3) return DISP_E_BADPARAMCOUNT;
        SetLong(args[0], 24);
        SetText(args[1], "Enhanced Provider");
        // The length 3 is given because the text holds a zero byte; without it the string would
        // end after the first byte.
        SetBytesArray(args[2], {std::string("\x30\x00\x01", 3), "b"});
        return S_OK;
    });
    qvt::com::DispatchDriver driver(control.get(), false);
    Variant type;
    Variant name(std::string_view("sent in"));
    Variant values;
    ASSERT_EQ(driver.InvokeMethod(67, nullptr, &type, &name, &values), S_OK);

    EXPECT_EQ(type.vt, VT_I4);
    EXPECT_EQ(type.lVal, 24);
    EXPECT_EQ(TextOf(name), "Enhanced Provider");
    ASSERT_EQ(values.vt, VT_ARRAY | VT_BSTR);
    EXPECT_EQ(TextsOf(values).size(), 2U);
    // What came in is kept as it was sent.
    const auto* call = control->LastCall(67);
    ASSERT_NE(call, nullptr);
    ASSERT_EQ(call->args.size(), 3U);
    // The record was taken before the handler ran: the caller's variable now holds 24, while the
    // recorded argument is still empty.
    EXPECT_EQ(call->args[0].vt, VT_EMPTY);
    EXPECT_EQ(TextOf(call->args[1]), "sent in");
}

TEST(PresetControlTest, BytesSurviveAsByteStrings) {
    auto control = PresetControl::Create();
    // Five bytes with a zero at the end, which a conversion through a zero-terminated string would
    // drop.
    const std::string der("\x30\x03\x02\x01\x00", 5);
    control->On(5, [&](PresetControl::Args args) {
        SetBytes(args[0], der);
        return S_OK;
    });
    qvt::com::DispatchDriver driver(control.get(), false);
    Variant out;
    ASSERT_EQ(driver.InvokeMethod(5, nullptr, &out), S_OK);
    EXPECT_EQ(BytesOf(out), der);
}

TEST(PresetControlTest, EmptyVariantsKeepTheFlagTheyCarry) {
    auto control = PresetControl::Create();
    control->On(68, [](PresetControl::Args) { return S_OK; });
    qvt::com::DispatchDriver driver(control.get(), false);
    VARIANT flag;
    VariantInit(&flag);
    // Set after VariantInit, which prepares the variant.
    flag.boolVal = 1;  // the type tag stays empty
    ASSERT_EQ(driver.InvokeMethod(68, nullptr, &flag), S_OK);
    const auto* call = control->LastCall(68);
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(call->args[0].vt, VT_EMPTY);
    EXPECT_EQ(call->args[0].boolVal, 1);
}

TEST(PresetControlTest, MemberWithoutHandlerIsNotFound) {
    auto control = PresetControl::Create();
    qvt::com::DispatchDriver driver(control.get(), false);
    EXPECT_EQ(driver.InvokeMethod(111, nullptr), DISP_E_MEMBERNOTFOUND);
    // The call is recorded even though no handler answered it, so a test can tell "asked but
    // unanswered" from "not asked".
    ASSERT_NE(control->LastCall(111), nullptr);
}

}  // namespace
