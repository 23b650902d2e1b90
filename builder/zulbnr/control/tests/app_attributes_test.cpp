// The signing control's application attributes through IDispatch: set at each level, read
// back from the document and the section, never from the signature level.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "NrapiCtrl.h"
#include "VariantArrays.h"
#include "com/dispatch_driver.h"
#include "testing/Servers.h"

namespace qvt::zulbnr {
namespace {

using com::Variant;

// VT_ARRAY | VT_BSTR of byte strings holding the bytes of each text.
Variant ByteStrings(const std::vector<std::string>& values) {
    // strings owns the BSTRs while raw holds only their bare pointers, so strings has to stay
    // alive until StringsToSafeArray has returned.
    std::vector<com::Bstr> strings;
    std::vector<BSTR> raw;
    for (const std::string& v : values) {
        // The size is passed along because a value may contain zero bytes, such as "\0\1", which a
        // terminated string would cut short.
        strings.push_back(com::Bstr::FromBytes(v.data(), v.size()));
        raw.push_back(strings.back().get());
    }
    Variant out;
    EXPECT_EQ(StringsToSafeArray(raw.data(), static_cast<DWORD>(raw.size()), &out), S_OK);
    return out;
}

// The byte strings (or with asText the texts) of an array result; "(empty)" for VT_EMPTY.
std::vector<std::string> Values(const VARIANT& result, bool asText = false) {
    // The marker keeps a variant with no array apart from an array holding one empty string, which
    // comes back as {""}. The tests rely on that difference.
    if (result.vt == VT_EMPTY) return {"(empty)"};
    std::vector<std::string> values;
    // The expectation only records a failure, so the return after it is what keeps parray from
    // being read out of a variant of another type.
    EXPECT_EQ(result.vt, VT_ARRAY | VT_BSTR);
    if (result.vt != (VT_ARRAY | VT_BSTR)) return values;
    // The starting bounds describe an empty range, so an array without elements yields no values.
    LONG lower = 0, upper = -1;
    SafeArrayGetLBound(result.parray, 1, &lower);
    SafeArrayGetUBound(result.parray, 1, &upper);
    for (LONG i = lower; i <= upper; ++i) {
        BSTR element = nullptr;
        // SafeArrayGetElement hands out a copy of the BSTR that belongs to the caller, hence the
        // SysFreeString in every round.
        SafeArrayGetElement(result.parray, &i, &element);
        values.push_back(asText ? com::BstrToUtf8(element) : com::BstrBytes(element));
        SysFreeString(element);
    }
    return values;
}

// Holds one control per test and calls it by dispatch id, as a scripting host would. The helpers
// turn byte strings into variants and back, so that the tests compare plain vectors. What only the
// control's state can show is read through a cast to CnrapiCtrl.
class AppAttributesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(
            com::ComObject<CnrapiCtrl>::CreateInstance(nullptr, IID_IDispatch, control_.OutVoid()),
            S_OK);
        driver_.AttachDispatch(control_.get(), false);
    }
    void TearDown() override { driver_.ReleaseDispatch(); }

    // The two lists are passed on without comparing their lengths, because the refusal cases need
    // unequal ones to reach the control.
    LONG SetAll(const std::vector<std::string>& oids, const std::vector<std::string>& values,
                LONG where) {
        Variant oidArray = ByteStrings(oids);
        Variant valueArray = ByteStrings(values);
        return CallLong(dispid::setApplicationAttrs, &oidArray, &valueArray,
                        static_cast<int>(where));
    }
    // The OID travels as text but the value as a BSTR by reference. bytes owns that BSTR and must
    // outlive the call.
    LONG SetOne(const char* oid, const std::string& value, LONG where) {
        com::Bstr bytes = com::Bstr::FromBytes(value.data(), value.size());
        BSTR held = bytes.get();
        return CallLong(dispid::setApplicationAttr, oid, &held, static_cast<int>(where));
    }
    // Yields one entry for each OID asked for, in the order of the request. An OID that is not set
    // shows as "".
    std::vector<std::string> GetAll(LONG where, const std::vector<std::string>& oids) {
        Variant request = ByteStrings(oids);
        Variant result;
        EXPECT_EQ(driver_.InvokeMethod(dispid::getApplicationAttrs, &result,
                                       static_cast<int>(where), &request),
                  S_OK);
        return Values(result);
    }
    // Unlike the list form, an OID that is not set at a readable level comes back as VT_EMPTY,
    // which Values turns into "(empty)".
    std::vector<std::string> GetOne(LONG where, const char* oid) {
        Variant result;
        EXPECT_EQ(
            driver_.InvokeMethod(dispid::getApplicationAttr, &result, static_cast<int>(where), oid),
            S_OK);
        return Values(result);
    }
    // Two results are kept apart here: the HRESULT of the dispatch must be S_OK even when the
    // control refuses the arguments, and the method's own code arrives as a VT_I4 and is returned
    // for the test to judge.
    template <class... A>
    LONG CallLong(DISPID id, A&&... args) {
        Variant result;
        EXPECT_EQ(driver_.InvokeMethod(id, &result, std::forward<A>(args)...), S_OK) << id;
        EXPECT_EQ(result.vt, VT_I4);
        return result.lVal;
    }

    // Declared before control_, so it is destroyed after it and the control is released while the
    // root still exists.
    test::ComSystemRoot root_;
    com::ComPtr<IDispatch> control_;
    com::DispatchDriver driver_;
};

TEST_F(AppAttributesTest, EachLevelKeepsItsOwnAndTheFirstOfAnOidWins) {
    // "1.2.3" is given twice in one call, with "doc" and then "later"; the reads below must find
    // "doc".
    EXPECT_EQ(
        SetAll({"1.2.3", "APP.NAME", "1.2.3"}, {"doc", std::string("\0\1", 2), "later"}, DOCUMENT),
        S_OK);
    EXPECT_EQ(SetOne("1.2.3", "section", SECTION), S_OK);
    EXPECT_EQ(SetOne("1.2.3", "signature", SIGNATURE), S_OK);

    // "APP.NAME" was set and "app.name" is asked for, so the lookup must ignore case. "9.9" was
    // set nowhere and still takes its place in the answer.
    EXPECT_EQ(GetAll(DOCUMENT, {"1.2.3", "app.name", "9.9"}),
              (std::vector<std::string>{"doc", std::string("\0\1", 2), ""}));
    EXPECT_EQ(GetOne(DOCUMENT, "APP.NAME"), std::vector<std::string>{std::string("\0\1", 2)});
    EXPECT_EQ(GetOne(SECTION, "1.2.3"), std::vector<std::string>{"section"});
    EXPECT_EQ(GetOne(SECTION, "9.9"), std::vector<std::string>{"(empty)"});
    // The signature level is handed to signing only.
    EXPECT_EQ(GetAll(SIGNATURE, {"1.2.3"}), std::vector<std::string>{""});
    // Even the single read gives an array with an empty string here, not the VT_EMPTY of an
    // unknown OID.
    EXPECT_EQ(GetOne(SIGNATURE, "1.2.3"), std::vector<std::string>{""});
    // The getters do not reveal the signature level, so only the state can prove that the
    // attribute was stored.
    const auto& state = static_cast<CnrapiCtrl*>(control_.get())->State();
    ASSERT_EQ(state.sign.signatureAttributes.size(), 1U);
    EXPECT_EQ(state.sign.signatureAttributes.front().OID(), "1.2.3");
}

TEST_F(AppAttributesTest, SigningReceivesEachLevelAsAPairOfArrays) {
    ASSERT_EQ(SetAll({"1.2.3", "1.2.4"}, {"doc", "more"}, DOCUMENT), S_OK);
    ASSERT_EQ(SetOne("1.3", "section", SECTION), S_OK);
    ASSERT_EQ(SetOne("1.4.5", std::string("\0\xff", 2), SIGNATURE), S_OK);
    // The six results form three pairs: 0 and 1 for the document, 2 and 3 for the section, 4 and 5
    // for the signature. The first of a pair lists OIDs as texts, the second their values as
    // bytes.
    Variant out[6];
    EXPECT_EQ(CallLong(dispid::getApplicationAttributes, &out[0], &out[1], &out[2], &out[3],
                       &out[4], &out[5]),
              S_OK);
    EXPECT_EQ(Values(out[0], true), (std::vector<std::string>{"1.2.3", "1.2.4"}));
    EXPECT_EQ(Values(out[1]), (std::vector<std::string>{"doc", "more"}));
    // The section's attributes apply only while a section is signed.
    EXPECT_EQ(Values(out[2]), std::vector<std::string>{"(empty)"});
    EXPECT_EQ(Values(out[3]), std::vector<std::string>{"(empty)"});
    EXPECT_EQ(Values(out[4], true), std::vector<std::string>{"1.4.5"});
    EXPECT_EQ(Values(out[5]), std::vector<std::string>{std::string("\0\xff", 2)});

    // As the engine sets it while it signs a section.
    const_cast<ControlState&>(static_cast<CnrapiCtrl*>(control_.get())->State())
        .sectionAttributesApply = true;
    // Fresh variants, so that nothing from the first call can pass for a result of the second.
    Variant again[6];
    EXPECT_EQ(CallLong(dispid::getApplicationAttributes, &again[0], &again[1], &again[2], &again[3],
                       &again[4], &again[5]),
              S_OK);
    EXPECT_EQ(Values(again[2], true), std::vector<std::string>{"1.3"});
    EXPECT_EQ(Values(again[3]), std::vector<std::string>{"section"});
}

TEST_F(AppAttributesTest, EmptyListsLeaveTheirPairsAlone) {
    Variant out[6];
    // A 7 in each variant makes any write visible, even one that merely clears it. No attribute
    // has been set, so all of them must still hold 7 after a call that succeeds.
    for (Variant& v : out) v = Variant(7);
    EXPECT_EQ(CallLong(dispid::getApplicationAttributes, &out[0], &out[1], &out[2], &out[3],
                       &out[4], &out[5]),
              S_OK);
    for (const Variant& v : out) {
        EXPECT_EQ(v.vt, VT_I4);
        EXPECT_EQ(v.lVal, 7);
    }
}

struct RefusalCase {
    const char* name;
    std::vector<std::string> oids;
    std::vector<std::string> values;
    // A plain LONG rather than a fixed set of levels, so that a case can name one that does not
    // exist, such as 5.
    LONG where;
    LONG expected;
};

class SetApplicationAttrsTest : public AppAttributesTest,
                                public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(SetApplicationAttrsTest, NothingIsAddedUnlessPairsArrive) {
    const RefusalCase& c = GetParam();
    EXPECT_EQ(SetAll(c.oids, c.values, c.where), c.expected);
    // All three lists are checked, so a refused pair filed under another level would be noticed
    // too.
    const auto& state = static_cast<CnrapiCtrl*>(control_.get())->State();
    EXPECT_TRUE(state.documentAttributes.empty());
    EXPECT_TRUE(state.sectionAttributes.empty());
    EXPECT_TRUE(state.sign.signatureAttributes.empty());
}

// With three OIDs and two values, the first two could be paired, yet none may be added. The second
// case has a proper pair and fails on its level alone. Each name becomes part of a test name, so
// it may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Refusals, SetApplicationAttrsTest,
    ::testing::Values(RefusalCase{"MoreOidsThanValues",
                                  {"1.1", "1.2", "1.3"},
                                  {"a", "b"},
                                  DOCUMENT,
                                  kAppAttrInvalidArgument},
                      RefusalCase{"UnknownLevel", {"1.1"}, {"a"}, 5, kAppAttrInvalidArgument}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AppAttributesTest, ArgumentsOfOtherTypesAreRefused) {
    // A single text is not an array of byte strings, and it is refused in either position, even
    // though the other argument is valid.
    Variant oids = ByteStrings({"1.1"});
    Variant text(std::string_view("1.1"));
    EXPECT_EQ(CallLong(dispid::setApplicationAttrs, &oids, &text, 0), kAppAttrInvalidArgument);
    EXPECT_EQ(CallLong(dispid::setApplicationAttrs, &text, &oids, 0), kAppAttrInvalidArgument);
    BSTR noValue = nullptr;
    EXPECT_EQ(CallLong(dispid::setApplicationAttr, static_cast<BSTR>(nullptr), &noValue, 0),
              kAppAttrInvalidArgument);
    EXPECT_EQ(SetOne("1.2", "x", 5), kAppAttrInvalidArgument);  // no such level
    const auto& state = static_cast<CnrapiCtrl*>(control_.get())->State();
    EXPECT_TRUE(state.documentAttributes.empty());
}

}  // namespace
}  // namespace qvt::zulbnr
