// DetermineSecfrk over the registry's contents (the stored framework, Entrust and Netscape
// installed or not) and the page's arguments, and IsAcrobatPresent over the viewers' keys.
#include <gtest/gtest.h>

#include <optional>

#include "WfqFixture.h"
#include "com/bstr.h"
#include "win/reg_key.h"

namespace qvt::vqwfqdn::test {
namespace {

constexpr char kSecfrkStatus[] =
    "The website you are trying to access does not allow downloading of Quenda Pagewright "
    "Plug-In for digital signing of web pages/forms for the current security framework.";

void MakeKey(const char* path) {
    win::RegKey key;
    ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, path, KEY_ALL_ACCESS), ERROR_SUCCESS);
}

struct Machine {
    std::optional<DWORD> secFrk;
    bool entrust = false;
    bool netscape = false;  // its key with "CurrentVersion"
};

struct FrameworkCase {
    const char* name;
    Machine machine;
    int browser;
    bool ie, ns, en;
    int expected;
};

class FrameworkTest : public WfqTest {
protected:
    void Prepare(const Machine& machine) {
        win::RegKey key;
        ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, "Software\\Quenda Technologies", KEY_ALL_ACCESS),
                  ERROR_SUCCESS);
        if (machine.secFrk) {
            ASSERT_EQ(key.WriteDword("Sec_Frk", *machine.secFrk), ERROR_SUCCESS);
        }
        if (machine.entrust) MakeKey("software\\entrust technologies\\entelligence\\install");
        if (machine.netscape) {
            win::RegKey netscape;
            ASSERT_EQ(netscape.Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Netscape\\Netscape Navigator",
                                      KEY_ALL_ACCESS),
                      ERROR_SUCCESS);
            ASSERT_EQ(netscape.WriteString("CurrentVersion", "4.7 (en)"), ERROR_SUCCESS);
        }
    }
    void Forget() {
        for (const char* path : {"Software\\Quenda Technologies", "software\\entrust technologies",
                                 "SOFTWARE\\Netscape"}) {
            RegDeleteTree(HKEY_LOCAL_MACHINE, path);
        }
    }
    int Determine(int browser, bool ie, bool ns, bool en) {
        com::Variant result;
        EXPECT_EQ(driver_.InvokeMethod(dispid::DetermineSecfrk, &result, browser, ie, ns, en),
                  S_OK);
        EXPECT_EQ(result.vt, VT_I4);
        return result.lVal;
    }
};

TEST_F(FrameworkTest, TheStoredSettingOrTheDecisionTablesChoose) {
    const Machine none{};
    const Machine entrust{std::nullopt, true, false};
    const Machine entrustNetscape{std::nullopt, true, true};
    const Machine netscape{std::nullopt, false, true};
    const FrameworkCase cases[] = {
        {"stored 1", {.secFrk = 1}, 1, false, true, false, 1},
        {"stored 2", {.secFrk = 2}, 0, true, false, false, 2},
        {"stored 3", {.secFrk = 3}, 0, false, false, false, 3},
        {"stored 4 works as IE, whatever the arguments", {.secFrk = 4}, 1, false, true, true, 1},
        {"stored 7 chooses nothing, even with every flag", {.secFrk = 7}, 0, true, true, true, 0},
        {"no setting, no flag", entrustNetscape, 1, false, false, false, 0},
        {"Entrust: offered", entrust, 7, false, false, true, 3},
        {"Entrust: Netscape offered in Netscape", entrust, 1, false, true, false, 2},
        {"Entrust: IE offered in IE", entrust, 0, true, false, false, 1},
        {"Entrust: in Netscape, IE offered", entrust, 1, true, false, false, 1},
        {"Entrust: Netscape installed", entrustNetscape, 0, false, true, false, 2},
        {"Entrust: nothing fits", entrust, 0, false, true, false, 0},
        {"Netscape offered in Netscape", none, 1, false, true, false, 2},
        {"IE offered in IE", none, 0, true, false, false, 1},
        {"in Netscape, only IE offered", none, 1, true, false, false, 1},
        {"in IE, only Netscape offered, Netscape installed", netscape, 0, false, true, false, 2},
        {"in IE, only Netscape offered, no Netscape", none, 0, false, true, false, 0},
        {"another browser, IE offered", none, 5, true, false, false, 0},
        {"only Entrust offered, in Netscape", none, 1, false, false, true, 2},
        {"only Entrust offered, in IE", none, 0, false, false, true, 1},
        {"only Entrust offered, another browser", none, 3, false, false, true, 1},
    };
    for (const FrameworkCase& c : cases) {
        SCOPED_TRACE(c.name);
        Forget();
        Prepare(c.machine);
        EXPECT_EQ(Determine(c.browser, c.ie, c.ns, c.en), c.expected);
        EXPECT_EQ(Status(), c.expected == 0 ? kSecfrkStatus : "Success");
    }
}

TEST_F(FrameworkTest, AcrobatIsPresentWithEitherViewersKey) {
    const char* reader = "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\AcroRd32.exe";
    const char* acrobat = "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Acrobat.exe";
    auto present = [&] {
        com::Variant result;
        EXPECT_EQ(driver_.InvokeMethod(dispid::IsAcrobatPresent, &result), S_OK);
        EXPECT_EQ(result.vt, VT_BOOL);
        return result.boolVal != VARIANT_FALSE;
    };
    EXPECT_FALSE(present());
    MakeKey(acrobat);
    EXPECT_TRUE(present());
    RegDeleteTree(HKEY_LOCAL_MACHINE, acrobat);
    MakeKey(reader);
    EXPECT_TRUE(present());
    EXPECT_EQ(Status(), "");
}

}  // namespace
}  // namespace qvt::vqwfqdn::test
