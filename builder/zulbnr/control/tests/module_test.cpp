// The zulbnr module as its hosts meet it: registered into a fresh system root, created by
// its ProgID without a site, and its dispatch interface checked against the table of the
// interface's members (tests/data/dnrapi_members.txt: DISPID, name, parameter count, result
// type of every member).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "com/com.h"
#include "com/dispatch_driver.h"
#include "com/ole.h"
#include "com/typeinfo.h"
#include "testing/Files.h"
#include "testing/Registry.h"
#include "testing/Servers.h"
#include "win/reg_key.h"
#include "win/strings.h"
#include "zulbnr/Dnrapi.h"

namespace qvt::zulbnr {
namespace {

using com::ComPtr;
using com::Variant;

// One row of the members table. The fields are read in this order and split at whitespace, so no
// value in the table can contain a space.
struct Member {
    DISPID dispid;
    std::string name;
    int parameters;
    std::string result;
};

// Reads the table anew on each call. A file that can't be opened gives an empty vector instead of
// an error, and the size check in SetUp turns that into a failure.
std::vector<Member> Members() {
    std::ifstream file(test::DataPath("dnrapi_members.txt"));
    std::vector<Member> members;
    for (std::string line; std::getline(file, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        Member m;
        fields >> m.dispid >> m.name >> m.parameters >> m.result;
        members.push_back(m);
    }
    return members;
}

// The type library spells these two members differently from the dispatch table.
struct Spelling {
    DISPID dispid;
    const char* name;
};
// Names that must resolve in addition to those in the table: for example, a lookup of
// "getSignerInfo" has to give 67.
constexpr Spelling kTypeLibrarySpellings[] = {{67, "getSignerInfo"}, {68, "getSigningPreferences"}};

class SigningModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Without this check an empty or shortened table would let the loops over Members() pass
        // while testing little or nothing.
        ASSERT_EQ(Members().size(), 147u);
        // Registration has to come before the ProgID lookup, which reads what it wrote.
        ASSERT_EQ(test::RegisterServer(ZULBNR_MODULE), S_OK);
        CLSID clsid{};
        ASSERT_EQ(CLSIDFromProgID(u"DIDOV.didovCtrl.1", &clsid), S_OK);
        ASSERT_EQ(clsid, CLSID_didov);
        ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, DIID__Dnrapi,
                                   control_.OutVoid()),
                  S_OK);
    }

    // Looks a name up through the control itself. A failed lookup is recorded without ending the
    // test, so a loop over the table goes on to report the other names too.
    DISPID IdOf(const std::string& name) {
        const std::u16string wide = win::Utf8ToUtf16(name);
        LPOLESTR names[] = {const_cast<LPOLESTR>(wide.c_str())};
        // Starts at a value that means "no member", so that a failed call is not mistaken for
        // DISPID 0.
        DISPID id = DISPID_UNKNOWN;
        EXPECT_EQ(control_->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK) << name;
        return id;
    }

    // Declared before the control and so destroyed after it: the control is released while the
    // system root still exists.
    test::ComSystemRoot root_;
    ComPtr<IDispatch> control_;
};

// Made by ProgID and never sited, the control still answers its members.
TEST_F(SigningModuleTest, AnswersWithoutASite) {
    com::DispatchDriver driver(control_.get(), false);
    Variant result;
    EXPECT_EQ(driver.InvokeMethod(dispid::setProvName, &result, "provider"), S_OK);
    // The driver's return value tells whether the dispatch call went through; the method's own
    // result comes back in the VARIANT.
    EXPECT_EQ(result.lVal, S_OK);
    EXPECT_EQ(driver.InvokeMethod(dispid::getProvName, &result), S_OK);
    EXPECT_EQ(com::BstrToUtf8(result.bstrVal), "provider");
    ComPtr<IOleObject> ole;
    ASSERT_EQ(control_.QueryInterface(IID_IOleObject, ole), S_OK);
    DWORD status = 0;
    ASSERT_EQ(ole->GetMiscStatus(DVASPECT_CONTENT, &status), S_OK);
    // The same value as the registered MiscStatus text: 0x20491 is 132241 in decimal.
    EXPECT_EQ(status, 0x20491u);
}

TEST_F(SigningModuleTest, EveryMemberNameResolvesToItsDispid) {
    for (const Member& m : Members()) {
        EXPECT_EQ(IdOf(m.name), m.dispid) << m.name;
        std::string upper = m.name;
        // The cast keeps the argument in the range toupper accepts, since a plain char may be
        // negative.
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_EQ(IdOf(upper), m.dispid) << upper;
    }
    for (const Spelling& s : kTypeLibrarySpellings) EXPECT_EQ(IdOf(s.name), s.dispid) << s.name;
    LPOLESTR unknown[] = {const_cast<LPOLESTR>(u"signEverything")};
    DISPID id = 0;
    EXPECT_EQ(control_->GetIDsOfNames(IID_NULL, unknown, 1, 0, &id), DISP_E_UNKNOWNNAME);
}

// The type library describes every member with its parameters; the parameters that return
// values are declared as outputs.
TEST_F(SigningModuleTest, TypeLibraryDescribesEveryMember) {
    ComPtr<ITypeInfo> info;
    ASSERT_EQ(control_->GetTypeInfo(0, 0, &info), S_OK);
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr->guid, DIID__Dnrapi);
    ASSERT_EQ(attr->cFuncs, 147);
    // Copied out because the TYPEATTR may not be read after its release.
    const UINT count = attr->cFuncs;
    info->ReleaseTypeAttr(attr);
    const std::vector<Member> members = Members();
    std::vector<DISPID> order;
    for (UINT i = 0; i < count; ++i) {
        FUNCDESC* func = nullptr;
        ASSERT_EQ(info->GetFuncDesc(i, &func), S_OK);
        order.push_back(func->memid);
        // Matched by DISPID, not by position, because the library's order is not the numeric one.
        const auto m = std::find_if(members.begin(), members.end(),
                                    [&](const Member& x) { return x.dispid == func->memid; });
        ASSERT_NE(m, members.end()) << func->memid;
        EXPECT_EQ(func->cParams, m->parameters) << m->name;
        // Room for one name gets the member's own name without its parameters' names. The caller
        // owns the returned BSTR and frees it.
        BSTR name = nullptr;
        UINT got = 0;
        ASSERT_EQ(info->GetNames(func->memid, &name, 1, &got), S_OK);
        const std::string spelled = com::BstrToUtf8(name);
        SysFreeString(name);
        EXPECT_TRUE(win::EqualsNoCase(spelled, m->name)) << spelled;
        info->ReleaseFuncDesc(func);
    }
    // DISPIDs 25 and 26 stand after DISPID 30 in the library's list.
    EXPECT_EQ(order[27], 30);
    EXPECT_EQ(order[28], 25);
    EXPECT_EQ(order[29], 26);

    // signQVTFile(szQVTFileName, szValueFileName, szTextToBeDisplayed,
    //             [out] pVarResultDescription, dwTypeAttach)
    LPOLESTR name[] = {const_cast<LPOLESTR>(u"signQVTFile")};
    MEMBERID memid = 0;
    ASSERT_EQ(info->GetIDsOfNames(name, 1, &memid), S_OK);
    // GetFuncDesc takes a position, not a member ID, so the function is found by a scan.
    for (UINT i = 0; i < count; ++i) {
        FUNCDESC* func = nullptr;
        ASSERT_EQ(info->GetFuncDesc(i, &func), S_OK);
        if (func->memid == memid) {
            // One entry for each parameter in order. The flags are compared whole, so an input
            // flag on the other four would fail as well.
            const USHORT expected[] = {0, 0, 0, PARAMFLAG_FOUT, 0};
            for (int p = 0; p < 5; ++p) {
                EXPECT_EQ(func->lprgelemdescParam[p].wParamFlags, expected[p]) << p;
            }
        }
        info->ReleaseFuncDesc(func);
    }
}

TEST_F(SigningModuleTest, RegistrationNamesTheControlAndItsPage) {
    win::RegKey key;
    ASSERT_EQ(
        key.Open(HKEY_CLASSES_ROOT, "CLSID\\{1D290E46-4B60-11D3-B0E7-004005273027}", KEY_READ),
        ERROR_SUCCESS);
    EXPECT_EQ(key.ReadString("").ValueOr(""), "didov Control");
    // Opened relative to the control's CLSID key. The subkey "1" is the number of
    // DVASPECT_CONTENT, the aspect GetMiscStatus is asked for above.
    win::RegKey misc;
    ASSERT_EQ(misc.Open(key.Get(), "MiscStatus\\1", KEY_READ), ERROR_SUCCESS);
    EXPECT_EQ(misc.ReadString("").ValueOr(""), "132241");
    win::RegKey page;
    ASSERT_EQ(
        page.Open(HKEY_CLASSES_ROOT, "CLSID\\{1D290E47-4B60-11D3-B0E7-004005273027}", KEY_READ),
        ERROR_SUCCESS);
    EXPECT_EQ(page.ReadString("").ValueOr(""), "didov Property Page");

    // The test lets go of its control first, so it holds no object of the module while the module
    // unregisters.
    control_.Reset();
    ASSERT_EQ(test::CallServerExport(ZULBNR_MODULE, "DllUnregisterServer"), S_OK);
    CLSID clsid{};
    // The ProgID that SetUp resolved must no longer lead to a class.
    EXPECT_NE(CLSIDFromProgID(u"DIDOV.didovCtrl.1", &clsid), S_OK);
}

}  // namespace
}  // namespace qvt::zulbnr
