// The vqcreds module as its hosts meet it: registered into a fresh system root, created by
// its ProgID without a site, its members found by name at their DISPIDs; the five members it
// does not support answer without reading an argument; the status texts; the about box.
#include <gtest/gtest.h>

#include <string>

#include "VqcredsCtrl.h"
#include "com/com.h"
#include "com/dispatch_driver.h"
#include "resource.h"
#include "testing/Servers.h"
#include "ui/testing/scripted_test.h"
#include "win/reg_key.h"
#include "win/strings.h"

namespace qvt::vqcreds {
namespace {

using com::ComPtr;
using com::Variant;

// Holds one control for each test, created as a host would create it. gtest builds a fresh fixture
// for every TEST_F, so registration, object and status text never carry over from one test to the
// next.
class ModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(qvt::test::RegisterServer(VQCREDS_MODULE), S_OK);
        CLSID clsid{};
        ASSERT_EQ(CLSIDFromProgID(u"VQCREDS.VqcredsCtrl.1", &clsid), S_OK);
        // The ProgID has to lead to this control's class; otherwise the tests below would exercise
        // whichever class the registry named.
        ASSERT_EQ(clsid, CLSID_Vqcreds);
        ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, DIID__DVqcreds,
                                   control_.OutVoid()),
                  S_OK);
        // control_ holds the reference and the driver only works through it, so TearDown detaches
        // the driver before control_ lets go.
        driver_.AttachDispatch(control_.get(), false);
    }
    void TearDown() override {
        driver_.ReleaseDispatch();
        control_.Reset();
    }

    // Asks for the status through IDispatch, as a host does. bstrVal is read without a look at vt,
    // so this relies on GetStatus answering with a BSTR.
    std::string Status() {
        Variant status;
        EXPECT_EQ(driver_.InvokeMethod(dispid::GetStatus, &status), S_OK);
        return com::BstrToUtf8(status.bstrVal);
    }

    // Declared first so that it is destroyed last: members go in reverse order, and the control
    // and driver must not outlive the root they were registered in.
    qvt::test::ComSystemRoot root_;
    ComPtr<IDispatch> control_;
    com::DispatchDriver driver_;
};

TEST_F(ModuleTest, MembersAreFoundByNameAtTheirDispids) {
    // The numbers are written out instead of taken from the dispid constants, so renumbering a
    // constant fails here. Hosts may have bound to these values. -552 is the standard DISPID of an
    // about box.
    const std::pair<const char*, DISPID> members[] = {
        {"CreateCredentials", 1}, {"CreatePartialCredentials", 2},
        {"IsAdminCredential", 3}, {"AttestPartialCredential", 4},
        {"VerifyCredential", 5},  {"GetElement", 6},
        {"GetCredentialType", 7}, {"ImportCredential", 8},
        {"GetStatus", 9},         {"CreatePublicCredential", 10},
        {"CounterSign", 11},      {"AddSignature", 12},
        {"CreateCredential", 13}, {"AboutBox", -552},
    };
    for (const auto& [name, expected] : members) {
        // Reset for each name, so a failed lookup cannot pass on the id left by the name before
        // it.
        DISPID id = DISPID_UNKNOWN;
        EXPECT_EQ(driver_.GetIDOfName(name, &id), S_OK) << name;
        EXPECT_EQ(id, expected) << name;
    }
    // The property page is registered under its ProgID.
    CLSID page{};
    EXPECT_EQ(CLSIDFromProgID(u"VQCREDS.VqcredsPropPage.1", &page), S_OK);
    EXPECT_EQ(page, CLSID_VqcredsPropPage);
}

TEST_F(ModuleTest, UnsupportedMembersAnswerWithoutReadingTheirArguments) {
    // A value no member could read as text or number.
    Variant unreadable;
    // An object pointer that is null converts to neither text nor number, and the plain VARIANT
    // copies made below hold no reference that would need releasing.
    unreadable.vt = VT_UNKNOWN;
    unreadable.punkVal = nullptr;
    struct Case {
        DISPID id;
        int arguments;
        VARTYPE result;
    } cases[] = {
        {dispid::CreateCredentials, 10, VT_BSTR}, {dispid::CreatePartialCredentials, 7, VT_BSTR},
        {dispid::IsAdminCredential, 2, VT_I4},    {dispid::AttestPartialCredential, 3, VT_I4},
        {dispid::AddSignature, 3, VT_I4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // Each member gets the argument count from its table row, for example ten for
        // CreateCredentials, so that a wrong count cannot be what decides the answer.
        std::vector<VARIANT> arguments(static_cast<size_t>(c.arguments), unreadable);
        Variant result;
        ASSERT_EQ(driver_.InvokeArgs(c.id, DISPATCH_METHOD, &result, arguments.data(),
                                     static_cast<UINT>(arguments.size())),
                  S_OK);
        // Asserted before the value is read, because lVal and bstrVal share one union.
        ASSERT_EQ(result.vt, c.result);
        if (c.result == VT_I4) {
            EXPECT_EQ(result.lVal, 18);
        } else {
            EXPECT_EQ(com::BstrToUtf8(result.bstrVal), "");
        }
        EXPECT_EQ(Status(), "Function not supported");
    }
}

TEST(StatusTest, UnknownIdLeavesTheStatusAndClearingEmptiesIt) {
    CCredentialStatus status;
    status.SetStatus(IDS_INVALID_PASSWORD);
    EXPECT_EQ(status.Text(), "Invalid password.");
    // 999 has no status text, so the message set before it must survive; IDS_CLEAR_STATUS below is
    // what empties it.
    status.SetStatus(999);
    EXPECT_EQ(status.Text(), "Invalid password.");
    status.SetStatus(IDS_COUNTER_SIGNER);
    EXPECT_EQ(status.Text(), "Failure in getting signer cert from counter-signature");
    status.SetStatus(IDS_CLEAR_STATUS);
    EXPECT_EQ(status.Text(), "");
}

using AboutBoxTest = ui::testing::ScriptedTest;

TEST_F(AboutBoxTest, ShowsTheAboutDialogModally) {
    com::ComPtr<IDispatch> control;
    ASSERT_EQ(
        com::ComObject<CVqcredsCtrl>::CreateInstance(nullptr, IID_IDispatch, control.OutVoid()),
        S_OK);
    com::DispatchDriver driver(control.get(), false);
    // The script must be in place before the call: the dialog is modal, so InvokeMethod returns
    // only once the scripted OK has closed it.
    script().On(IDD_ABOUTBOX_VQCREDS).Click(IDOK);
    EXPECT_EQ(driver.InvokeMethod(dispid::AboutBox, nullptr), S_OK);
}

}  // namespace
}  // namespace qvt::vqcreds
