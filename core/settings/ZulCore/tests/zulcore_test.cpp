// ZulCore's pages as the configuration manager shows them: the list CreatePages fills, in a
// property sheet, destroyed through DestroyPages, driven by the script; what they write read
// back from the user's registry and by the certificate and key utility.
#include <QColor>
#include <QImage>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "KitPki.h"
#include "Module.h"
#include "capi/wincrypt.h"
#include "certval/ICertValidation.h"
#include "com/com_ptr.h"
#include "com/runtime.h"
#include "settings/PageProvider.h"
#include "testing/Files.h"
#include "testing/LoopbackHttp.h"
#include "testing/Registry.h"
#include "testing/SystemRoot.h"
#include "testing/Tool.h"
#include "ui/afxdlgs.h"
#include "ui/recorder.h"
#include "ui/testing/pictures.h"
#include "ui/testing/scripted_test.h"
#include "ui/user.h"
#include "win/module.h"
#include "win/reg_key.h"
#include "win/strings.h"
#include "win/registry.h"
#include "workbench/IVqWBUtil.h"

namespace {

namespace fs = std::filesystem;
using qvt::settings::PageList;
using qvt::test::HttpReply;
using qvt::test::HttpRequest;
using qvt::test::LoopbackHttpServer;
using qvt::ui::WindowSnapshot;
using qvt::vtk::test::KitPki;

// The dialog templates and, below, their controls are repeated here as plain numbers, so that the
// script addresses the pages by resource id. A number changed in the module's resources has to be
// changed here too, or the steps wait for a dialog that never comes.
constexpr UINT kBasicPage = 1000;
constexpr UINT kValidationPage = 1001;
constexpr UINT kAppearancePage = 106;
constexpr UINT kCamDialog = 1002;
constexpr UINT kAdvancedDialog = 1003;
constexpr UINT kTrustDialog = 1004;
constexpr UINT kOcspDialog = 1005;
// The place of the validation page in the list CreatePages fills, used to start a sheet on it. It
// holds only while the module offers all three pages; with the basic page alone there is no page
// 1.
constexpr UINT kValidationIndex = 1;

enum ValidationControl : int {
    kListExpired = 1009,
    kOnlinePrompt = 1010,
    kPolicySigner = 1011,
    kCamButton = 1024,
    kCompleteChain = 1026,
    kAdvancedButton = 1044,
    kCrlFallback = 1045,
    kTrustButton = 1048,
    kOcspButton = 1059,
};

// Ids are unique within one dialog only. 1025 is a box in this dialog and a different box in the
// advanced one, and 1026 is also a switch of the validation page, so a step has to be queued for
// the dialog that is open when it runs.
enum CamControl : int {
    kCamAces = 1025,
    kCamServer = 1026,
    kCamPort = 1027,
    kCamAgencyId = 1028,
};

enum AdvancedControl : int {
    kIgnoreBasicConstraints = 1025,
    kIgnoreNote = 1033,
    kPolicyProcessing = 1029,
    kExplicitPolicy = 1031,
    kInhibitAnyPolicy = 1032,
    kPolicyOid = 1034,
    kPolicyList = 1036,
    kPolicyAdd = 1037,
    kPolicyRemove = 1038,
    kCrlServer = 1040,
    kCrlPort = 1041,
    kPolicyListLabel = 1043,
    kAdvancedHelp = 1046,
};

enum TrustControl : int {
    kTrustHelp = 1049,
    kRestrict = 1050,
    kTrustedList = 1051,
    kAvailableList = 1053,
    kTrustAdd = 1054,
    kTrustRemove = 1055,
};

enum OcspControl : int {
    kNeverSign = 1004,
    kAlwaysSign = 1005,
    kSignIfRequired = 1006,
    kFilterUrlLabel = 1008,
    kFilterUrl = 1012,
    kProxyUrl = 1013,
    kSignerList = 1018,
    kSignerDetails = 1019,
    kSendAll = 1060,
    kUseFilter = 1061,
    kSignerListLabel = 1062,
    kSignerDetailsLabel = 1063,
    kProxyUrlLabel = 1064,
};

// The numbers of these controls overlap with the template ids above (1000 to 1005); the two are
// looked up separately, a template by On and a control within it.
enum BasicControl : int {
    kHttpProxy = 1000,
    kHttpProxyLabel = 1001,
    kSigningGroup = 1002,
    kNoPolicySelection = 1003,
    kNoProfileSelection = 1004,
    kEncryptionPrefs = 1006,
    kShredFiles = 1008,
    kNeverShow = 1014,
    kAlwaysShow = 1015,
    kIfRequired = 1016,
    kProxyAuthDialog = 1047,
    kLdapServer = 1089,
    kLdapBaseDn = 1090,
    kLdapPort = 1091,
    kLdapSsl = 1092,
};

enum AppearanceControl : int {
    kShowLabels = 1071,
    kShowTime = 1073,
    kShowLocation = 1074,
    kShowReason = 1075,
    kShowSignBmp = 1076,
    kShowSignText = 1077,
    kShowBorder = 1088,
};

// A layout cell: its picture, its frame and the position it stands for.
struct Cell {
    // The picture is what a step clicks; the frame is the place whose edge the tests measure for
    // the highlight.
    int picture;
    int frame;
    const char* position;
};
constexpr Cell kTop{1080, 1087, "Top"};
constexpr Cell kBottom{1081, 1086, "Bottom"};
constexpr Cell kRight{1079, 1084, "Right"};
constexpr Cell kLeft{1082, 1083, "Left"};
// This order fixes the order of the words in the text Outlines builds, so the expected texts all
// begin with Top and end with Left. It differs from the page's own table, which the tests do not
// depend on.
constexpr Cell kCells[] = {kTop, kBottom, kRight, kLeft};

// Both hives use this path: the machine's holds Sec_Frk and the install directory, the user's
// holds what the pages write. Deleting the tree under HKEY_CURRENT_USER makes the next sheet start
// as for a user with no settings.
constexpr char kVendorKey[] = "Software\\Quenda Technologies";
constexpr char kMainKey[] = "Software\\Quenda Technologies\\quenda QVT";
constexpr char kPositionKey[] = "Software\\Quenda Technologies\\quenda QVT\\SignBlockPosition";
constexpr char kCamKey[] = "Software\\Quenda Technologies\\quenda QVT\\QVT Validation\\CAM";
constexpr char kCrlKey[] = "Software\\Quenda Technologies\\quenda QVT\\QVT Validation\\crl";
constexpr char kOcspKey[] =
    "Software\\Quenda Technologies\\quenda QVT\\QVT Validation\\Signing OCSP Req";

// Alpha, red, green, blue from the high byte down: 0xFF000080 is opaque with a blue of 128, the
// page's RGB(0, 0, 128). A COLORREF keeps blue in the third byte, so the two constants cannot be
// compared as numbers.
constexpr uint32_t kBlue = 0xFF000080;
constexpr uint32_t kWhite = 0xFFFFFFFF;

// One line for each value, sorted by name, with numbers in decimal. A missing key gives "<no key>"
// while a key without values gives an empty text, and several tests rely on that difference.
// Comparing the whole text also catches a value nobody expected.
std::string UserValues(const std::string& key) {
    return qvt::test::ValuesText(HKEY_CURRENT_USER, key);
}

// The page of a template among a sheet's windows.
const WindowSnapshot* FindPage(const WindowSnapshot& window, UINT templateId) {
    if (window.templateId == templateId) return &window;
    for (const WindowSnapshot& child : window.children) {
        if (const WindowSnapshot* found = FindPage(child, templateId)) return found;
    }
    return nullptr;
}

// The colour at the middle of a frame's left edge in a picture of the page, `offset` pixels
// to its right.
uint32_t LeftEdge(const qvt::ui::ImageCopy& picture, const RECT& frame, int offset) {
    // The sample is taken at half height, away from the corners: a frame from 20 to 70 is read at
    // 45. Setting the top byte makes the pixel opaque, so it equals kBlue or kWhite whatever alpha
    // the surface stored.
    return picture.At(frame.left + offset, (frame.top + frame.bottom) / 2) | 0xFF000000;
}

class ZulCoreTest : public qvt::ui::testing::ScriptedTest {
protected:
    // The scripted backend is the default; the tests that save pictures pass the Qt one.
    explicit ZulCoreTest(qvt::ui::BackendKind backend = qvt::ui::BackendKind::Scripted)
        : ScriptedTest(backend) {}

    void SetUp() override {
        ScriptedTest::SetUp();
        // The system root has to stand before anything is registered or written: the user's hive
        // and the copies of the utility lie in it. It also gives each test its own empty registry
        // to begin with.
        root_ = std::make_unique<qvt::test::SystemRoot>();
        // The framework value and the utility are in place before a page is built, because the
        // validation page creates the utility then and shows a message box when it cannot. Tests
        // that want the failure change the value afterwards.
        SetFramework(1);
        RegisterFreshUtility();
        module_ = LoadLibrary(ZULCORE_MODULE);
        ASSERT_NE(module_, nullptr);
        // The pages are reached only through the three exported procedures, found by name as a
        // host would find them. The assertions below stop a test before it calls a null pointer.
        create_ = reinterpret_cast<qvt::settings::CreatePagesProc>(
            GetProcAddress(module_, qvt::settings::kCreatePages));
        destroy_ = reinterpret_cast<qvt::settings::DestroyPagesProc>(
            GetProcAddress(module_, qvt::settings::kDestroyPages));
        help_ = reinterpret_cast<qvt::settings::HelpDisplayProc>(
            GetProcAddress(module_, qvt::settings::kHelpDisplay));
        ASSERT_NE(create_, nullptr);
        ASSERT_NE(destroy_, nullptr);
        ASSERT_NE(help_, nullptr);
    }
    void TearDown() override {
        // Runs after a failed SetUp too, so the module may be null. The module goes before the
        // root its servers and registry lie in, and the base class comes last, the reverse of
        // SetUp.
        if (module_ != nullptr) FreeLibrary(module_);
        root_.reset();
        ScriptedTest::TearDown();
    }

    // Sec_Frk under HKLM "Software\Quenda Technologies": a DWORD, or absent (the key stays).
    static void SetFramework(std::optional<DWORD> framework) {
        qvt::win::RegKey vendor;
        // A failing ASSERT leaves only this helper and the test goes on, so the failure shows up
        // as a report here and perhaps as a second one in the caller. GoogleTest allows it only in
        // functions that return void, which is why these helpers answer nothing.
        ASSERT_EQ(vendor.Create(HKEY_LOCAL_MACHINE, kVendorKey, KEY_ALL_ACCESS), ERROR_SUCCESS);
        if (framework) {
            vendor.WriteDword("Sec_Frk", *framework);
        } else {
            vendor.DeleteValue("Sec_Frk");
        }
    }
    // The certificate utility of the validation page, registered from a copy of its own:
    // a server stays mapped a while after its last object goes, and a fresh copy is loaded
    // (and its security-framework gate run) anew.
    void RegisterFreshUtility() {
        // Static, so the numbering continues through the tests of one process and no two copies
        // share a file name. A repeated name could bring back a server that is still mapped, whose
        // framework test has already run.
        static int copies = 0;
        const fs::path copy = root_->Path() / ("VqWBUtil-" + std::to_string(++copies) + ".so");
        fs::copy_file(VQWBUTIL_SERVER, copy, fs::copy_options::overwrite_existing);
        ASSERT_EQ(qvt::test::RegisterServer(copy.string()), S_OK);
    }
    // The CryptoAPI signing provider, which lists the signing certificates of all providers.
    static void RegisterSigningProvider() {
        ASSERT_EQ(qvt::test::RegisterServer(QVT_CAPI_CATALOGUE), S_OK);
        ASSERT_EQ(qvt::test::RegisterServer(VQSIGN_SERVER), S_OK);
    }
    static void SetInstallDirectory(const std::string& folder) {
        qvt::win::RegKey product;
        // Written to the machine's hive, although the path is the one the user's settings have in
        // the other hive. The help tests need it, since the help file is looked for under this
        // folder.
        ASSERT_EQ(product.Create(HKEY_LOCAL_MACHINE, kMainKey, KEY_ALL_ACCESS), ERROR_SUCCESS);
        product.WriteString("InstallDirectory", folder);
    }

    // The module's pages in a sheet, as the configuration manager shows them, starting at
    // page `start`; `shown` (when given) sees the list before the sheet shows it. The
    // sheet's answer.
    INT_PTR ShowPages(const std::function<void(PageList&)>& shown = {}, UINT start = 0) {
        // The script must be complete before this is called: DoModal returns only when some step
        // closes the sheet. The list is declared outside the inner block because the pages have to
        // live longer than the sheet that shows them.
        PageList pages;
        EXPECT_EQ(create_(&pages), 1);
        if (shown) shown(pages);
        INT_PTR answer = 0;
        {
            // The block ends the sheet before destroy_ deletes the pages, so no sheet is left
            // holding a deleted page.
            CPropertySheet sheet("Configuration Manager", nullptr, start);
            for (CPropertyPage* page : pages) sheet.AddPage(page);
            answer = sheet.DoModal();
        }
        EXPECT_EQ(destroy_(&pages), 1);
        // A step or message box that was queued but never came fails the test here, which is how
        // an expected message that did not appear is noticed.
        EXPECT_TRUE(script().Empty());
        return answer;
    }

    std::unique_ptr<qvt::test::SystemRoot> root_;
    // Null until SetUp has succeeded, which TearDown checks.
    HMODULE module_ = nullptr;
    qvt::settings::CreatePagesProc create_ = nullptr;
    qvt::settings::DestroyPagesProc destroy_ = nullptr;
    qvt::settings::HelpDisplayProc help_ = nullptr;
};

// ---- The provider contract
// ----------------------------------------------------------------------------

TEST_F(ZulCoreTest, TheSecurityFrameworkDecidesThePages) {
    // In the order the module creates them. Page numbers elsewhere rest on it: ShowPage(2) means
    // the appearance page.
    const std::vector<UINT> all = {kBasicPage, kValidationPage, kAppearancePage};
    const std::vector<UINT> basic = {kBasicPage};
    // The validation page's certificate utility does not load under a framework other than
    // CryptoAPI's: its page tells so once, when it is built.
    const struct {
        const char* name;
        // Changes the registry from the common state of Sec_Frk 1 that the loop sets up before
        // each case.
        std::function<void()> set;
        std::vector<UINT> templates;
        // Whether building the pages shows exactly one message. Under 4 there is none, because the
        // validation page is not built at all.
        bool internalError;
    } cases[] = {
        {"Sec_Frk absent", [] { SetFramework(std::nullopt); }, all, true},
        {"Sec_Frk 1", [] { SetFramework(1); }, all, false},
        {"Sec_Frk 4", [] { SetFramework(4); }, basic, false},
        {"Sec_Frk 7", [] { SetFramework(7); }, all, true},
        {"Sec_Frk 4 as binary data",
         [] {
             qvt::win::RegKey vendor;
             vendor.Create(HKEY_LOCAL_MACHINE, kVendorKey, KEY_ALL_ACCESS);
             // Read as a little-endian number the first four bytes are 4, and the fifth changes
             // nothing. The basic page alone is expected, so the value counts even though its type
             // is not DWORD.
             const BYTE four[] = {4, 0, 0, 0, 9};
             vendor.WriteBinary("Sec_Frk", four);
         },
         basic, false},
        {"no vendor key", [] { RegDeleteTree(HKEY_LOCAL_MACHINE, kVendorKey); }, all, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An earlier case may have left a binary value or no vendor key at all, so each one starts
        // from a DWORD of 1. The new utility copy is needed because one already loaded would not
        // test the framework again.
        SetFramework(1);
        RegisterFreshUtility();
        c.set();
        // Queued before create_, since the message appears while the pages are being built and no
        // sheet is open yet.
        if (c.internalError) script().ExpectMessageBox("Internal error.", IDOK);
        PageList pages;
        ASSERT_EQ(create_(&pages), 1);
        // Without a sheet nothing else checks the script, so the expected message is confirmed
        // here, before the pages are looked at.
        EXPECT_TRUE(script().Empty());
        std::vector<UINT> templates;
        for (CPropertyPage* page : pages) templates.push_back(page->GetTemplateId());
        EXPECT_EQ(templates, c.templates);
        EXPECT_EQ(destroy_(&pages), 1);
    }
}

TEST_F(ZulCoreTest, DestroyPagesDeletesEachPageAndLeavesTheListToItsHost) {
    PageList pages;
    ASSERT_EQ(create_(&pages), 1);
    pages.push_back(nullptr);  // a node without a page is passed over
    // Only the addresses are kept, for the comparison at the end; the pages behind them are
    // deleted by then and must not be used.
    const std::vector<CPropertyPage*> made(pages.begin(), pages.end());
    // A page leaves the sheet that holds it when it is deleted.
    CPropertySheet sheet("Configuration Manager");
    for (CPropertyPage* page : pages) {
        if (page != nullptr) sheet.AddPage(page);
    }
    // Three although the list has four nodes: the null one was not added.
    ASSERT_EQ(sheet.GetPageCount(), 3);
    EXPECT_EQ(destroy_(&pages), 1);
    // The count falls to 0 without a call to the sheet, which shows that every page really was
    // deleted and not just dropped.
    EXPECT_EQ(sheet.GetPageCount(), 0);
    // The nodes stay, pointing at deleted pages. A host has to clear or discard its list after
    // DestroyPages and must not call it twice on the same one.
    EXPECT_EQ(std::vector<CPropertyPage*>(pages.begin(), pages.end()), made);

    PageList empty;
    // An empty list is a success, not an error.
    EXPECT_EQ(destroy_(&empty), 1);
    EXPECT_TRUE(empty.empty());
}

TEST_F(ZulCoreTest, HelpOpensTheTopicOfThePageThatSetItLast) {
    SetInstallDirectory("C:\\Program Files\\QVT");
    // The expected name is the install directory, the help file and the window name after ">", put
    // together by the module.
    const std::string file = "C:\\Program Files\\QVT\\qvt.CHM>$global_show";
    // One entry for each request, with 0 standing for a request that opened nothing.
    std::vector<DWORD_PTR> opened;
    const auto help = [&](HWND) {
        // The record of help calls only grows here, so an unchanged size means that help_ returned
        // without opening anything.
        const size_t before = qvt::ui::HelpCalls().size();
        help_();
        const auto& calls = qvt::ui::HelpCalls();
        if (calls.size() == before) {
            opened.push_back(0);
            return;
        }
        EXPECT_EQ(calls.back().api, "HtmlHelp");
        EXPECT_EQ(calls.back().file, file);
        EXPECT_EQ(calls.back().command, HH_HELP_CONTEXT);
        opened.push_back(calls.back().data);
    };
    help(nullptr);  // before any page was shown
    // The scripted way is basic, appearance, validation, appearance, with help asked for on the
    // last three. The appearance page is visited twice, each time after a different page.
    script().On(kBasicPage).ShowPage(2);
    script().On(kAppearancePage).Do(help).ShowPage(1);  // the appearance page after the basic one
    script().On(kValidationPage).Do(help).ShowPage(2);
    script().On(kAppearancePage).Do(help).Click(IDCANCEL);
    ShowPages();
    // 2102 belongs to the basic page and 2104 to the validation page. The appearance page sets no
    // topic, so it answers 2102 the first time and 2104 the second. The leading 0 is the request
    // made before any page was shown.
    EXPECT_EQ(opened, (std::vector<DWORD_PTR>{0, 2102, 2104, 2104}));

    // Without an install directory nothing is opened.
    RegDeleteTree(HKEY_LOCAL_MACHINE, kMainKey);
    const size_t before = qvt::ui::HelpCalls().size();
    help_();
    EXPECT_EQ(qvt::ui::HelpCalls().size(), before);
}

// ---- The basic settings page
// ------------------------------------------------------------------------

TEST_F(ZulCoreTest, BasicPageShowsTheDefaultsAndOkWritesEveryValue) {
    // LDAP Port and ProxyInfo are missing on purpose: an empty port writes nothing, and a ticked
    // proxy authentication box means that the value is absent. The first two boxes are worded
    // negatively, so ticked they store 0.
    const std::string defaults =
        "EnableEncryptionPreferences=dword:0\nEnablePolicySelection=dword:0\n"
        "EnableProfileSelection=dword:0\nEnableSigningPreferences=dword:0\nHTTP Proxy=sz:\n"
        "LDAP Base DN=sz:\nLDAP Secure=dword:0\nLDAP Server=sz:\nSecureDelete=dword:0\n";
    const struct {
        const char* name;
        std::function<void(qvt::ui::Script::Steps&)> act;
        std::string values;
    } cases[] = {
        {"unchanged", [](qvt::ui::Script::Steps&) {}, defaults},
        {"every control changed",
         [](qvt::ui::Script::Steps& steps) {
             // Unticking the two negative boxes stores 1 for each. The three signing options store
             // 0 for never, 1 for always and 2 for if required, so this click gives
             // EnableSigningPreferences 2. Unticking proxy authentication is what makes ProxyInfo
             // appear, as 0.
             steps.Check(kNoPolicySelection, false)
                 .Check(kNoProfileSelection, false)
                 .Check(kEncryptionPrefs)
                 .Click(kIfRequired)
                 .Check(kShredFiles)
                 .Type(kHttpProxy, "proxy.example:8080")
                 .Check(kProxyAuthDialog, false)
                 .Type(kLdapServer, "ldap.example")
                 .Type(kLdapBaseDn, "o=Example,c=DE")
                 .Type(kLdapPort, "636")
                 .Check(kLdapSsl);
         },
         "EnableEncryptionPreferences=dword:1\nEnablePolicySelection=dword:1\n"
         "EnableProfileSelection=dword:1\nEnableSigningPreferences=dword:2\n"
         "HTTP Proxy=sz:proxy.example:8080\nLDAP Base DN=sz:o=Example,c=DE\nLDAP Port=dword:636\n"
         "LDAP Secure=dword:1\nLDAP Server=sz:ldap.example\nProxyInfo=dword:0\n"
         "SecureDelete=dword:1\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case begins without any stored value; otherwise the second one would show what the
        // first had saved. The result is ignored because the key need not exist.
        RegDeleteTree(HKEY_CURRENT_USER, kVendorKey);
        // This check runs when the page opens, ahead of the case's own steps, so both cases prove
        // the same starting state before anything is changed.
        auto steps = script().On(kBasicPage).Inspect([](const WindowSnapshot& page) {
            EXPECT_EQ(page.Control(kNoPolicySelection).check, BST_CHECKED);
            EXPECT_EQ(page.Control(kNoProfileSelection).check, BST_CHECKED);
            EXPECT_EQ(page.Control(kNeverShow).check, BST_CHECKED);
            EXPECT_EQ(page.Control(kAlwaysShow).check, BST_UNCHECKED);
            EXPECT_EQ(page.Control(kIfRequired).check, BST_UNCHECKED);
            EXPECT_EQ(page.Control(kEncryptionPrefs).check, BST_UNCHECKED);
            EXPECT_EQ(page.Control(kShredFiles).check, BST_UNCHECKED);
            EXPECT_EQ(page.Control(kProxyAuthDialog).check, BST_CHECKED);
            EXPECT_EQ(page.Control(kLdapSsl).check, BST_UNCHECKED);
            for (const int edit : {kHttpProxy, kLdapServer, kLdapBaseDn, kLdapPort}) {
                EXPECT_EQ(page.Control(edit).text, "") << edit;
            }
        });
        c.act(steps);
        // Added after the case's steps, so they are all in effect when the sheet applies the page.
        steps.Click(IDOK);
        EXPECT_EQ(ShowPages(), IDOK);
        EXPECT_EQ(UserValues(kMainKey), c.values);
    }
}

TEST_F(ZulCoreTest, BasicPageShowsTheStoredValuesAndKeepsALongLdapTextOut) {
    qvt::win::RegKey key;
    ASSERT_EQ(key.Create(HKEY_CURRENT_USER, kMainKey, KEY_ALL_ACCESS), ERROR_SUCCESS);
    key.WriteDword("EnablePolicySelection", 1);
    key.WriteDword("EnableSigningPreferences", 1);
    key.WriteDword("SecureDelete", 1);
    // 7 unticks the box just as 0 does, and the OK below stores 0 in its place.
    key.WriteDword("ProxyInfo", 7);
    key.WriteString("HTTP Proxy", std::string(300, 'p'));
    // The limit for the two LDAP texts lies between these lines: 259 characters are shown and 260
    // are not. The proxy text above has no such limit at 300.
    key.WriteString("LDAP Server", std::string(259, 's'));
    key.WriteString("LDAP Base DN", std::string(260, 'b'));
    // Above 65535, so no port. The edit stays empty, and an empty edit leaves the stored number
    // untouched.
    key.WriteDword("LDAP Port", 70000);
    script()
        .On(kBasicPage)
        .Inspect([](const WindowSnapshot& page) {
            EXPECT_EQ(page.Control(kNoPolicySelection).check, BST_UNCHECKED);
            EXPECT_EQ(page.Control(kAlwaysShow).check, BST_CHECKED);
            EXPECT_EQ(page.Control(kShredFiles).check, BST_CHECKED);
            EXPECT_EQ(page.Control(kProxyAuthDialog).check, BST_UNCHECKED);
            EXPECT_EQ(page.Control(kHttpProxy).text, std::string(300, 'p'));
            EXPECT_EQ(page.Control(kLdapServer).text, std::string(259, 's'));
            EXPECT_EQ(page.Control(kLdapBaseDn).text, "");
            EXPECT_EQ(page.Control(kLdapPort).text, "");  // out of range
        })
        // The edits take no more than the stored form holds.
        .Type(kLdapBaseDn, std::string(300, 'x'))
        .Inspect([](const WindowSnapshot& page) {
            // Of the 300 characters typed the edit keeps 259, so what the user sees is exactly
            // what gets stored and can be shown again.
            EXPECT_EQ(page.Control(kLdapBaseDn).text, std::string(259, 'x'));
        })
        .Click(IDOK);
    ShowPages();
    qvt::win::RegKey stored;
    ASSERT_EQ(stored.Open(HKEY_CURRENT_USER, kMainKey, KEY_READ), ERROR_SUCCESS);
    // The fallback given to ValueOr differs from the number or text expected, here and below. A
    // missing value therefore fails the comparison and cannot pass for the right one.
    EXPECT_EQ(stored.ReadString("LDAP Base DN").ValueOr(""), std::string(259, 'x'));
    EXPECT_EQ(stored.ReadDword("LDAP Port").ValueOr(0), 70000u);  // left as it was
    EXPECT_EQ(stored.ReadDword("ProxyInfo").ValueOr(9), 0u);
}

// A stored LDAP text too long to be shown is not erased by an OK that did not touch it.
TEST_F(ZulCoreTest, BasicPageKeepsALongLdapTextTheUserLeftAlone) {
    // Both lengths are over the 259 that can be shown, so the edits open empty. An empty edit
    // could also mean that the user cleared it, and the page has to tell the two apart.
    const std::string server(300, 's'), baseDn(400, 'b');
    qvt::win::RegKey key;
    ASSERT_EQ(key.Create(HKEY_CURRENT_USER, kMainKey, KEY_ALL_ACCESS), ERROR_SUCCESS);
    key.WriteString("LDAP Server", server);
    key.WriteString("LDAP Base DN", baseDn);
    // One unrelated change, so that the page has something to save.
    script().On(kBasicPage).Check(kShredFiles).Click(IDOK);
    ShowPages();
    qvt::win::RegKey stored;
    ASSERT_EQ(stored.Open(HKEY_CURRENT_USER, kMainKey, KEY_READ), ERROR_SUCCESS);
    // Proves that the save took place. Without it the two texts below could be intact merely
    // because nothing was written.
    EXPECT_EQ(stored.ReadDword("SecureDelete").ValueOr(0), 1u);
    EXPECT_EQ(stored.ReadString("LDAP Server").ValueOr(""), server);
    EXPECT_EQ(stored.ReadString("LDAP Base DN").ValueOr(""), baseDn);
}

TEST_F(ZulCoreTest, APortOutOfRangeKeepsTheStoredPort) {
    // The steps build on one another, since the registry is not cleared between them. 389 is
    // stored first; 0, 70000 and the empty text then leave it as it is, and 65535, the highest
    // port, replaces it.
    const struct {
        const char* typed;
        const char* shownNext;
    } steps[] = {
        {"389", "389"}, {"0", "389"}, {"70000", "389"}, {"", "389"}, {"65535", "65535"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.typed);
        // One sheet types and saves, and a second one opens to show what was really kept. The
        // second is cancelled so that looking at it changes nothing.
        script().On(kBasicPage).Type(kLdapPort, step.typed).Click(IDOK);
        ShowPages();
        script()
            .On(kBasicPage)
            .Inspect([&](const WindowSnapshot& page) {
                EXPECT_EQ(page.Control(kLdapPort).text, step.shownNext);
            })
            .Click(IDCANCEL);
        ShowPages();
    }
}

TEST_F(ZulCoreTest, TheProxyAuthenticationBoxWritesAndRemovesProxyInfo) {
    // Keeps 0 and absent apart, because the box uses both: unticked it stores 0, ticked it deletes
    // the value.
    const auto proxyInfo = [] {
        qvt::win::RegKey key;
        key.Open(HKEY_CURRENT_USER, kMainKey, KEY_READ);
        const auto stored = key.ReadDword("ProxyInfo");
        return stored ? std::to_string(*stored) : std::string("<absent>");
    };
    script().On(kBasicPage).Check(kProxyAuthDialog, false).Click(IDOK);
    ShowPages();
    EXPECT_EQ(proxyInfo(), "0");
    script()
        .On(kBasicPage)
        .Inspect([](const WindowSnapshot& page) {
            EXPECT_EQ(page.Control(kProxyAuthDialog).check, BST_UNCHECKED);
        })
        .Check(kProxyAuthDialog)
        .Click(IDOK);
    ShowPages();
    // Ticking the box again removes the value and does not store 1, so a reader has to take
    // absence as the normal state.
    EXPECT_EQ(proxyInfo(), "<absent>");
}

TEST_F(ZulCoreTest, WithoutPkiThePolicyControlsHideAndTheRestMovesUp) {
    // The module was loaded while the value was 1. Changing it now is enough, as the framework is
    // looked at when the pages are created.
    SetFramework(4);
    qvt::win::RegKey key;
    ASSERT_EQ(key.Create(HKEY_CURRENT_USER, kMainKey, KEY_ALL_ACCESS), ERROR_SUCCESS);
    // The next three belong to controls that will be hidden. They are set away from their defaults
    // so that an OK that reset them would show in the text at the end.
    key.WriteDword("EnablePolicySelection", 1);
    key.WriteDword("EnableSigningPreferences", 2);
    key.WriteDword("EnableEncryptionPreferences", 1);
    script()
        .On(kBasicPage)
        .Inspect([](const WindowSnapshot& page) {
            for (const int hidden : {kNoPolicySelection, kNoProfileSelection, kEncryptionPrefs,
                                     kNeverShow, kAlwaysShow, kIfRequired, kSigningGroup}) {
                EXPECT_FALSE(page.Control(hidden).visible) << hidden;
            }
            // Places in the page's own pixels: left, top, right, bottom. The shred box takes 90 to
            // 115 and the proxy line follows at 123 to 140, where the label ends at 70 and the
            // edit begins.
            const struct {
                int control;
                RECT place;
            } moved[] = {
                {kShredFiles, {11, 90, 200, 115}},
                {kHttpProxyLabel, {11, 123, 70, 140}},
                {kHttpProxy, {70, 123, 320, 140}},
            };
            for (const auto& m : moved) {
                const RECT& rect = page.Control(m.control).rect;
                EXPECT_EQ(rect.left, m.place.left) << m.control;
                EXPECT_EQ(rect.top, m.place.top) << m.control;
                EXPECT_EQ(rect.right, m.place.right) << m.control;
                EXPECT_EQ(rect.bottom, m.place.bottom) << m.control;
                EXPECT_TRUE(page.Control(m.control).visible) << m.control;
            }
            // These stay where they are; only their being visible is of interest.
            for (const int kept : {kProxyAuthDialog, kLdapServer, kLdapPort, kLdapSsl}) {
                EXPECT_TRUE(page.Control(kept).visible) << kept;
            }
        })
        .Check(kShredFiles)
        .Click(IDOK);
    ShowPages();
    // The three hidden settings come back as they were stored. EnableProfileSelection was absent
    // and is written with its default of 0, so OK writes the hidden controls' values too.
    EXPECT_EQ(UserValues(kMainKey),
              "EnableEncryptionPreferences=dword:1\nEnablePolicySelection=dword:1\n"
              "EnableProfileSelection=dword:0\nEnableSigningPreferences=dword:2\n"
              "HTTP Proxy=sz:\nLDAP Base DN=sz:\nLDAP Secure=dword:0\nLDAP Server=sz:\n"
              "SecureDelete=dword:1\n");
}

// ---- The signature appearance page
// -----------------------------------------------------------------

// Which frames the page's painting outlines in blue, and which in white.
std::string Outlines(const WindowSnapshot& sheet) {
    const WindowSnapshot* page = FindPage(sheet, kAppearancePage);
    // Kept apart from "none": here the page is missing or has no surface, while "none" means it
    // was painted without a highlight.
    if (page == nullptr || page->surface.Empty()) return "<nothing painted>";
    std::string outlines;
    for (const Cell& cell : kCells) {
        // Offset 0 is the frame's own left edge. The page's pen is 5 wide and centred there,
        // covering two pixels on each side, so this column lies in the middle of the line.
        const uint32_t edge = LeftEdge(page->surface, page->Control(cell.frame).rect, 0);
        outlines += std::string(cell.position) + "=" +
                    (edge == kBlue    ? "blue"
                     : edge == kWhite ? "white"
                                      : "none") +
                    " ";
    }
    return outlines;
}

TEST_F(ZulCoreTest, AppearanceDefaultsFrameTopAndAClickedPictureIsChosen) {
    // The sheet opens on the basic page, which therefore needs a step of its own before the
    // appearance page gets its turn. The expected texts below end in a space because Outlines adds
    // one after each cell.
    script().On(kBasicPage).ShowPage(2);
    script()
        .On(kAppearancePage)
        .Inspect([](const WindowSnapshot& sheet) {
            for (const int box : {kShowSignBmp, kShowSignText, kShowLabels, kShowTime, kShowReason,
                                  kShowLocation, kShowBorder}) {
                EXPECT_EQ(sheet.Control(box).check, BST_CHECKED) << box;
            }
            // With no key the page holds "top" in lower case, which the painting matches with the
            // cell "Top".
            EXPECT_EQ(Outlines(sheet), "Top=blue Bottom=white Right=white Left=white ");
            // Loading the page must not count as a change; the same button is enabled after the
            // click below.
            EXPECT_FALSE(sheet.Control(ID_APPLY_NOW).enabled);
            EXPECT_EQ(sheet.Control(kLeft.picture).image.width, 144);
            EXPECT_EQ(sheet.Control(kLeft.picture).image.height, 50);
        })
        .Click(kLeft.picture)
        .Inspect([](const WindowSnapshot& sheet) {
            // The old frame has to turn white and not just stop being blue, since the page erases
            // by drawing over it.
            EXPECT_EQ(Outlines(sheet), "Top=white Bottom=white Right=white Left=blue ");
            EXPECT_TRUE(sheet.Control(ID_APPLY_NOW).enabled);
        })
        .Click(IDOK);
    ShowPages();
    // "Left" has a capital because the click took the cell's own word. A position that was never
    // clicked is stored as loaded, such as the "top" of the next test.
    EXPECT_EQ(UserValues(kPositionKey),
              "dwShowBorder=dword:1\ndwShowLabels=dword:1\ndwShowLocation=dword:1\n"
              "dwShowReason=dword:1\ndwShowSignBmp=dword:1\ndwShowSignText=dword:1\n"
              "dwShowTime=dword:1\nstrPosition=sz:Left\n");
}

TEST_F(ZulCoreTest, TheBlockKeepsTheSignatureWhenTheTextGoes) {
    script().On(kBasicPage).ShowPage(2);
    script()
        .On(kAppearancePage)
        .Check(kShowLabels, false)
        .Check(kShowSignText, false)
        .Inspect([](const WindowSnapshot& sheet) {
            // All four items are disabled, the one already unticked and the three still ticked.
            // They keep their marks, so the stored text below has 0 for the labels and 1 for the
            // others.
            for (const int item : {kShowLabels, kShowTime, kShowReason, kShowLocation}) {
                EXPECT_FALSE(sheet.Control(item).enabled) << item;
            }
            // One part alone leaves no layout to choose.
            for (const Cell& cell : kCells) EXPECT_FALSE(sheet.Control(cell.picture).enabled);
        })
        .Check(kShowSignBmp, false)
        .Inspect([](const WindowSnapshot& sheet) {
            // The user unticks the last remaining part and the page ticks it again, within the
            // same click.
            EXPECT_EQ(sheet.Control(kShowSignBmp).check, BST_CHECKED);
        })
        .Click(IDOK);
    ShowPages();
    // The position is still written although no picture could be clicked, so the choice is there
    // when the text comes back.
    EXPECT_EQ(UserValues(kPositionKey),
              "dwShowBorder=dword:1\ndwShowLabels=dword:0\ndwShowLocation=dword:1\n"
              "dwShowReason=dword:1\ndwShowSignBmp=dword:1\ndwShowSignText=dword:0\n"
              "dwShowTime=dword:1\nstrPosition=sz:top\n");
}

TEST_F(ZulCoreTest, TheStoredPositionIsFramedWithoutRegardToCase) {
    // A known word is framed in any mix of case and written back exactly as it was stored.
    // "Middle" names no cell and gets no frame, yet it has only six characters, so it is read and
    // survives the OK.
    const struct {
        const char* stored;
        const char* outlines;
        const char* written;
    } cases[] = {
        {"bottom", "Top=white Bottom=blue Right=white Left=white ", "bottom"},
        {"RIGHT", "Top=white Bottom=white Right=blue Left=white ", "RIGHT"},
        {"Middle", "Top=none Bottom=none Right=none Left=none ", "Middle"},
        // Longer than the stored form: not read, the default stands.
        {"Upper left", "Top=blue Bottom=white Right=white Left=white ", "top"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        qvt::win::RegKey key;
        // The key stays open while the sheet runs and is read again after it, so the last check
        // sees what the page wrote through a handle of its own.
        ASSERT_EQ(key.Create(HKEY_CURRENT_USER, kPositionKey, KEY_ALL_ACCESS), ERROR_SUCCESS);
        key.WriteString("strPosition", c.stored);
        script().On(kBasicPage).ShowPage(2);
        script()
            .On(kAppearancePage)
            .Inspect([&](const WindowSnapshot& sheet) { EXPECT_EQ(Outlines(sheet), c.outlines); })
            .Click(IDOK);
        ShowPages();
        EXPECT_EQ(key.ReadString("strPosition").ValueOr(""), c.written);
    }
}

TEST_F(ZulCoreTest, AFailedSaveIsToldAndThePageStays) {
    // Each page alone in the sheet: only the pages shown are applied.
    const struct {
        const char* name;
        UINT page;
        // The page the sheet starts on. The template alone would not do, since the sheet counts
        // its pages from 0.
        UINT index;
    } cases[] = {
        {"basic settings", kBasicPage, 0},
        {"validation settings", kValidationPage, 1},
        {"signature appearance", kAppearancePage, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A hive that cannot be replaced: a folder stands at its place.
        const fs::path hive = root_->Path() / "user.reg";
        // The hive may not exist yet, in which case this does nothing. Afterwards the folder takes
        // the place of the file, and writes to the user's hive fail.
        fs::remove(hive);
        fs::create_directory(hive);
        // Nor can the validation page's certificate utility be found then.
        script().ExpectMessageBox("Internal error.", IDOK);
        // The order of events is the point: OK fails, the message comes, and the same page is
        // still there to take the Cancel that follows.
        script().On(c.page).Click(IDOK);
        script().ExpectMessageBox("Internal error.", IDOK);
        script().On(c.page).Click(IDCANCEL);
        // IDCANCEL shows that the failed OK did not close the sheet; the later Cancel did.
        EXPECT_EQ(ShowPages({}, c.index), IDCANCEL);
        const auto& shown = qvt::ui::ShownMessageBoxes();
        ASSERT_FALSE(shown.empty());
        // The last message is the one about the save, as the one from building the pages came
        // earlier.
        EXPECT_NE(shown.back().type & MB_ICONERROR, 0u);
        // The folder is empty and can be removed like a file, which lets the next case begin with
        // a working hive.
        fs::remove(hive);
    }
}

// ---- The validation settings page
// ------------------------------------------------------------------

constexpr char kValidationDefaults[] =
    "DoOnlinePrompt=dword:1\nFallbackToCRLValidation=dword:1\nListExpiredCerts=dword:0\n"
    "ValidateCompleteCertChain=dword:1\nValidatePolSignerCert=dword:0\n";

TEST_F(ZulCoreTest, ValidationPageShowsItsSwitchesAndApplyWritesAllFive) {
    // Makes a check from the boxes that should be ticked; the others of the five must be unticked.
    // The list is copied into the returned function, which runs long after this call has ended.
    const auto check = [](const std::vector<int>& on) {
        return [on](const WindowSnapshot& page) {
            for (const int box :
                 {kListExpired, kOnlinePrompt, kPolicySigner, kCrlFallback, kCompleteChain}) {
                const bool expected = std::find(on.begin(), on.end(), box) != on.end();
                EXPECT_EQ(page.Control(box).check, expected ? BST_CHECKED : BST_UNCHECKED) << box;
            }
        };
    };
    // Each of the five is the opposite of its default, so a switch that is not saved, or is mixed
    // up with another, changes the text.
    const std::string flipped =
        "DoOnlinePrompt=dword:0\nFallbackToCRLValidation=dword:0\nListExpiredCerts=dword:1\n"
        "ValidateCompleteCertChain=dword:0\nValidatePolSignerCert=dword:1\n";
    // A user without the key, then every box changed, then what that stored shown again.
    script()
        .On(kValidationPage)
        .Inspect(check({kOnlinePrompt, kCrlFallback, kCompleteChain}))
        .Click(IDOK);
    ShowPages({}, kValidationIndex);
    // OK without any change still writes all five, defaults included.
    EXPECT_EQ(UserValues(kMainKey), kValidationDefaults);

    script()
        .On(kValidationPage)
        .Check(kListExpired)
        .Check(kOnlinePrompt, false)
        .Check(kPolicySigner)
        .Check(kCrlFallback, false)
        .Check(kCompleteChain, false)
        .Click(IDOK);
    ShowPages({}, kValidationIndex);
    EXPECT_EQ(UserValues(kMainKey), flipped);

    // The two boxes ticked here are the two that are off by default, so the page must have read
    // the key and not fallen back. The OK afterwards proves that a second save changes nothing.
    script().On(kValidationPage).Inspect(check({kListExpired, kPolicySigner})).Click(IDOK);
    ShowPages({}, kValidationIndex);
    EXPECT_EQ(UserValues(kMainKey), flipped);
}

TEST_F(ZulCoreTest, ASwitchEnablesApplyAndTheFourDialogsDoNot) {
    // The OCSP dialog lists signing certificates, and these come through this provider. Without it
    // a message box would break into the scripted order.
    RegisterSigningProvider();
    const auto applyIs = [](bool enabled) {
        return [enabled](const WindowSnapshot& sheet) {
            EXPECT_EQ(sheet.Control(ID_APPLY_NOW).enabled, enabled);
        };
    };
    // The order of opening, which the list of closed dialogs is compared with at the end.
    const struct {
        int button;
        UINT dialog;
    } dialogs[] = {{kOcspButton, kOcspDialog},
                   {kCamButton, kCamDialog},
                   {kTrustButton, kTrustDialog},
                   {kAdvancedButton, kAdvancedDialog}};
    for (const auto& d : dialogs) {
        // Each round queues two turns: the page's click opens the dialog, and the dialog's Cancel
        // hands control back to the page. All four rounds run in one sheet, so the check that
        // Apply is still disabled covers all of them.
        script().On(kValidationPage).Click(d.button);
        script().On(d.dialog).Click(IDCANCEL);
    }
    script()
        .On(kValidationPage)
        .Inspect(applyIs(false))
        .Check(kCompleteChain, false)
        .Inspect(applyIs(true))
        .Click(IDCANCEL);
    ShowPages({}, kValidationIndex);
    std::vector<UINT> closed;
    for (const auto& dialog : qvt::ui::ClosedDialogs()) {
        // The sheet itself is recorded with template 0 and would otherwise end the list.
        if (dialog.templateId != 0) closed.push_back(dialog.templateId);  // not the sheet
    }
    EXPECT_EQ(closed, (std::vector<UINT>{kOcspDialog, kCamDialog, kTrustDialog, kAdvancedDialog}));
    // Nothing applied.
    EXPECT_EQ(UserValues(kMainKey), "<no key>");
}

// Basic constraints and key usage are always checked, whatever the switch holds: the dialog
// says so beside it.
TEST_F(ZulCoreTest, TheAdvancedDialogSaysTheIgnoreSwitchIsNotFollowed) {
    script().On(kValidationPage).Click(kAdvancedButton);
    script()
        .On(kAdvancedDialog)
        .Inspect([](const WindowSnapshot& s) {
            EXPECT_EQ(s.Control(kIgnoreNote).text, "Not followed: both are always checked.");
        })
        .Click(IDCANCEL);
    script().On(kValidationPage).Click(IDCANCEL);
    EXPECT_EQ(ShowPages({}, kValidationIndex), IDCANCEL);
}

TEST_F(ZulCoreTest, WhatADialogSavedStaysWhenTheSheetIsCancelled) {
    script().On(kValidationPage).Click(kCamButton);
    // The dialogs save at their own OK, the page only when the sheet applies it. The test confirms
    // two dialogs, changes a switch on the page and then cancels the sheet.
    script().On(kCamDialog).Type(kCamServer, "cam.example").Click(IDOK);
    script().On(kValidationPage).Click(kAdvancedButton);
    script().On(kAdvancedDialog).Check(kIgnoreBasicConstraints, false).Click(IDOK);
    script().On(kValidationPage).Check(kListExpired).Click(IDCANCEL);
    EXPECT_EQ(ShowPages({}, kValidationIndex), IDCANCEL);
    // The default port is stored along with the typed server, since the dialog writes its four
    // values together.
    EXPECT_EQ(UserValues(kCamKey),
              "AA_ID=sz:\nACESCertCheck=dword:0\nPortNo=sz:7777\nServerName=sz:cam.example\n");
    qvt::win::RegKey main;
    ASSERT_EQ(main.Open(HKEY_CURRENT_USER, kMainKey, KEY_READ), ERROR_SUCCESS);
    EXPECT_EQ(main.ReadDword("IgnoreBasicConstraints").ValueOr(9), 0u);
    // The value must be absent, which the stored result converts to false; a stored 0 would mean
    // that the cancelled page had written after all.
    EXPECT_FALSE(main.ReadDword("ListExpiredCerts"));  // the page itself was not applied
}

TEST_F(ZulCoreTest, WithoutTheCertificateUtilityThePageTellsOnceAndStillEditsItsSwitches) {
    // The CryptoAPI servers do not load under this framework.
    SetFramework(5);
    script().ExpectMessageBox("Internal error.", IDOK);
    // The trust dialog borrows the page's utility, here null. It opens with an empty list and
    // without a second message.
    script().On(kValidationPage).Check(kListExpired).Click(kTrustButton);
    // The trusted roots dialog lists nothing then.
    script()
        .On(kTrustDialog)
        .Inspect([](const WindowSnapshot& dialog) {
            EXPECT_TRUE(dialog.Control(kAvailableList).entries.empty());
        })
        .Click(IDCANCEL);
    script().On(kValidationPage).Click(IDOK);
    ShowPages({}, kValidationIndex);
    // Counted by hand because the dialog could have reported the same failure again. Exactly one
    // message, from building the page, is allowed.
    size_t told = 0;
    for (const auto& box : qvt::ui::ShownMessageBoxes()) {
        if (box.text == "Internal error.") {
            ++told;
            EXPECT_NE(box.type & MB_ICONERROR, 0u);
        }
    }
    EXPECT_EQ(told, 1u);
    // The page saves its switches without the utility, including the one that was ticked.
    EXPECT_EQ(UserValues(kMainKey),
              "DoOnlinePrompt=dword:1\nFallbackToCRLValidation=dword:1\nListExpiredCerts=dword:1\n"
              "ValidateCompleteCertChain=dword:1\nValidatePolSignerCert=dword:0\n");
}

// ---- The CAM and advanced validation dialogs
// --------------------------------------------------------

class ValidationDialogTest : public ZulCoreTest {
protected:
    using Act = std::function<void(qvt::ui::Script::Steps&)>;
    // Opens the dialog with its button on the validation page, acts in it (the act closes
    // it), then cancels the sheet: only the dialog saves.
    void RunDialog(int button, UINT dialog, const Act& act) {
        script().On(kValidationPage).Click(button);
        // The dialog's steps stand between two turns of the page: the click that opens it and the
        // Cancel that follows. If the act does not close the dialog, the last turn is never
        // reached.
        auto steps = script().On(dialog);
        act(steps);
        script().On(kValidationPage).Click(IDCANCEL);
        ShowPages({}, kValidationIndex);
    }
};

TEST_F(ValidationDialogTest, CamSettingsKeepTheirDefaultPortOnlyWithoutTheKey) {
    // The port 7777 is offered only while the whole key is missing. In the second case the key
    // exists without PortNo, so the edit is empty and OK stores an empty text. A default therefore
    // never appears beside settings that somebody has saved.
    const struct {
        const char* name;
        std::function<void()> stored;
        const char* server;
        const char* port;
        Act act;
        std::string values;
    } cases[] = {
        {"no key", [] {}, "", "7777", [](auto&) {},
         "AA_ID=sz:\nACESCertCheck=dword:0\nPortNo=sz:7777\nServerName=sz:\n"},
        {"a key holding only the server",
         [] {
             qvt::win::RegKey key;
             key.Create(HKEY_CURRENT_USER, kCamKey, KEY_ALL_ACCESS);
             key.WriteString("ServerName", "cam.example");
         },
         "cam.example", "", [](auto&) {},
         "AA_ID=sz:\nACESCertCheck=dword:0\nPortNo=sz:\nServerName=sz:cam.example\n"},
        {"texts typed with spaces around them", [] {}, "", "7777",
         [](qvt::ui::Script::Steps& steps) {
             // Only spaces are cut off: "  cam.example " loses three, while the tab before "agency
             // 7" is kept and stored. The port is a text here and is not checked for digits, so
             // "80a" is accepted.
             steps.Type(kCamServer, "  cam.example ")
                 .Type(kCamPort, " 80a ")  // stored as typed, only trimmed
                 .Type(kCamAgencyId, "\tagency 7  ")
                 .Check(kCamAces);
         },
         "AA_ID=sz:\tagency 7\nACESCertCheck=dword:1\nPortNo=sz:80a\nServerName=sz:cam.example\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Needed for the default port in particular, which would not be offered if a case before
        // had left the key.
        RegDeleteTree(HKEY_CURRENT_USER, kVendorKey);
        c.stored();
        RunDialog(kCamButton, kCamDialog, [&](qvt::ui::Script::Steps& steps) {
            steps.Inspect([&](const WindowSnapshot& dialog) {
                EXPECT_EQ(dialog.Control(kCamServer).text, c.server);
                EXPECT_EQ(dialog.Control(kCamPort).text, c.port);
                EXPECT_EQ(dialog.Control(kCamAgencyId).text, "");
                EXPECT_EQ(dialog.Control(kCamAces).check, BST_UNCHECKED);
            });
            // The case's steps come after the look at the opening state and before OK.
            c.act(steps);
            steps.Click(IDOK);
        });
        EXPECT_EQ(UserValues(kCamKey), c.values);
    }
}

TEST_F(ValidationDialogTest, PolicyOidsAreCheckedTrimmedAndKeptOnceInOrder) {
    const std::string refused =
        "Incorrect Policy format. Please specify policy as decimal "
        "digits separated by periods.";
    RunDialog(kAdvancedButton, kAdvancedDialog, [&](qvt::ui::Script::Steps& steps) {
        steps.Check(kPolicyProcessing);
        // Three of the five are added. "1..2" passes, since only digits with periods between them
        // are asked for; the spaces and the tab around the third are cut off; the second "1.2.3"
        // and the blank text add nothing, without a message.
        for (const char* oid : {"1.2.3", "1..2", "  2.5.29.32.0\t", "1.2.3", "   "}) {
            steps.Type(kPolicyOid, oid).Click(kPolicyAdd);
        }
        steps.Inspect([](const WindowSnapshot& dialog) {
            const WindowSnapshot& list = dialog.Control(kPolicyList);
            // Sorted as text and not in the order typed: a period comes before the digit 2, so
            // "1..2" stands ahead of "1.2.3".
            EXPECT_EQ(list.entries, (std::vector<std::string>{"1..2", "1.2.3", "2.5.29.32.0"}));
            // Row 2 is 2.5.29.32.0. The repeated and the blank text that came after it did not
            // move the selection.
            EXPECT_EQ(list.curSel, 2);  // the one added last
        });
        // A period at the start, a period at the end, a letter and a comma: each is refused with
        // the same message.
        for (const char* oid : {".1", "1.", "1.a", "1,2"}) {
            // A new turn is queued for each, because the message box interrupts the dialog's own
            // steps.
            script().On(kAdvancedDialog).Type(kPolicyOid, oid).Click(kPolicyAdd);
            script().ExpectMessageBox(refused, IDOK);
        }
        script()
            .On(kAdvancedDialog)
            .Inspect([](const WindowSnapshot& dialog) {
                EXPECT_EQ(dialog.Control(kPolicyList).entries.size(), 3u);
            })
            .Click(IDOK);
    });
    for (const auto& box : qvt::ui::ShownMessageBoxes()) EXPECT_NE(box.type & MB_ICONERROR, 0u);
    // Four messages for four refusals, so the repeated and the blank text were passed over
    // silently.
    EXPECT_EQ(qvt::ui::ShownMessageBoxes().size(), 4u);
    // The numbers follow the sorted list, starting at 1 without gaps.
    EXPECT_EQ(UserValues(kMainKey),
              "EnablePolicyProcessing=dword:1\nExplicitPolicy=dword:0\n"
              "IgnoreBasicConstraints=dword:1\nInhibitAnyPolicy=dword:0\n"
              "InitialPolicy1=sz:1..2\nInitialPolicy2=sz:1.2.3\nInitialPolicy3=sz:2.5.29.32.0\n");
}

TEST_F(ValidationDialogTest, RemoveSelectsTheEntryBeforeAndTheStoredNumbersCloseUp) {
    qvt::win::RegKey key;
    ASSERT_EQ(key.Create(HKEY_CURRENT_USER, kMainKey, KEY_ALL_ACCESS), ERROR_SUCCESS);
    key.WriteDword("EnablePolicyProcessing", 1);
    // A gap in the numbers is passed over; numbers beyond ten are never read nor deleted.
    key.WriteString("InitialPolicy1", "1.1");
    // Number 3 is missing, and the values are out of order on purpose: the list below shows 1.1 to
    // 1.4 sorted, so its rows do not match the stored numbers.
    key.WriteString("InitialPolicy2", "1.4");
    key.WriteString("InitialPolicy4", "1.2");
    key.WriteString("InitialPolicy5", "1.3");
    key.WriteString("InitialPolicy11", "9.9");
    const auto shows = [](const std::vector<std::string>& entries, int selected) {
        return [entries, selected](const WindowSnapshot& dialog) {
            EXPECT_EQ(dialog.Control(kPolicyList).entries, entries);
            EXPECT_EQ(dialog.Control(kPolicyList).curSel, selected);
        };
    };
    RunDialog(kAdvancedButton, kAdvancedDialog, [&](qvt::ui::Script::Steps& steps) {
        // Removing row 2 selects row 1, the entry before it. Removing row 0 has none before it,
        // and row 0 stays selected, now holding 1.2.
        steps.Inspect(shows({"1.1", "1.2", "1.3", "1.4"}, 0))
            .SelectRow(kPolicyList, "1.3")
            .Click(kPolicyRemove)
            .Inspect(shows({"1.1", "1.2", "1.4"}, 1))
            .SelectRow(kPolicyList, 0)
            .Click(kPolicyRemove)
            .Inspect(shows({"1.2", "1.4"}, 0))
            .Click(IDOK);
    });
    // Two entries remain and become numbers 1 and 2; the old 4 and 5 are deleted. Number 11 is
    // untouched, and it stands before number 2 because the text is sorted by name and not by
    // number.
    EXPECT_EQ(UserValues(kMainKey),
              "EnablePolicyProcessing=dword:1\nExplicitPolicy=dword:0\n"
              "IgnoreBasicConstraints=dword:1\nInhibitAnyPolicy=dword:0\n"
              "InitialPolicy1=sz:1.2\nInitialPolicy11=sz:9.9\nInitialPolicy2=sz:1.4\n");
}

TEST_F(ValidationDialogTest, PolicyProcessingOffDisablesItsControlsButTheirValuesAreWritten) {
    qvt::win::RegKey key;
    ASSERT_EQ(key.Create(HKEY_CURRENT_USER, kMainKey, KEY_ALL_ACCESS), ERROR_SUCCESS);
    // The three switches are each set to the opposite of what an untouched dialog stores.
    // EnablePolicyProcessing is left out, so the dialog opens with processing off.
    key.WriteDword("IgnoreBasicConstraints", 0);
    key.WriteDword("InhibitAnyPolicy", 1);
    key.WriteDword("ExplicitPolicy", 1);
    key.WriteString("InitialPolicy1", "1.2.3");
    const int controls[] = {kPolicyOid, kInhibitAnyPolicy, kExplicitPolicy, kPolicyRemove,
                            kPolicyAdd, kPolicyList,       kPolicyListLabel};
    // The inner function refers to the array outside and copies the flag. The array stays valid
    // because RunDialog finishes before this test ends.
    const auto enabled = [&](bool on) {
        return [&controls, on](const WindowSnapshot& dialog) {
            for (const int control : controls) {
                EXPECT_EQ(dialog.Control(control).enabled, on) << control;
            }
        };
    };
    RunDialog(kAdvancedButton, kAdvancedDialog, [&](qvt::ui::Script::Steps& steps) {
        // Off, on and off again: the controls follow the box each time, not just when the dialog
        // opens.
        steps
            .Inspect([](const WindowSnapshot& dialog) {
                EXPECT_EQ(dialog.Control(kIgnoreBasicConstraints).check, BST_UNCHECKED);
                EXPECT_EQ(dialog.Control(kInhibitAnyPolicy).check, BST_CHECKED);
                EXPECT_EQ(dialog.Control(kExplicitPolicy).check, BST_CHECKED);
            })
            .Inspect(enabled(false))
            .Check(kPolicyProcessing)
            .Inspect(enabled(true))
            .Check(kPolicyProcessing, false)
            .Inspect(enabled(false))
            .Click(IDOK);
    });
    // Disabled does not mean dropped. The policy and both switches are written as shown, so
    // turning processing on again later finds them unchanged.
    EXPECT_EQ(
        UserValues(kMainKey),
        "EnablePolicyProcessing=dword:0\nExplicitPolicy=dword:1\n"
        "IgnoreBasicConstraints=dword:0\nInhibitAnyPolicy=dword:1\nInitialPolicy1=sz:1.2.3\n");
}

TEST_F(ValidationDialogTest, TheListStopsAtTenPolicies) {
    qvt::win::RegKey key;
    ASSERT_EQ(key.Create(HKEY_CURRENT_USER, kMainKey, KEY_ALL_ACCESS), ERROR_SUCCESS);
    key.WriteDword("EnablePolicyProcessing", 1);
    // Nine entries leave room for exactly one more, which puts the limit within a single click.
    for (int n = 1; n <= 9; ++n) {
        key.WriteString(("InitialPolicy" + std::to_string(n)).c_str(), "1." + std::to_string(n));
    }
    const auto addIs = [](bool enabled) {
        return [enabled](const WindowSnapshot& dialog) {
            EXPECT_EQ(dialog.Control(kPolicyAdd).enabled, enabled);
        };
    };
    RunDialog(kAdvancedButton, kAdvancedDialog, [&](qvt::ui::Script::Steps& steps) {
        // At nine Add is enabled and the tenth entry disables it. Remove takes the entry just
        // added, which is the selected one, and Add returns. 2.11 then fills the last place. As
        // text it sorts after 1.1 to 1.9, so it is stored as number 10.
        steps.Inspect(addIs(true))
            .Type(kPolicyOid, "2.10")
            .Click(kPolicyAdd)
            .Inspect(addIs(false))
            .Click(kPolicyRemove)
            .Inspect(addIs(true))
            .Type(kPolicyOid, "2.11")
            .Click(kPolicyAdd)
            .Inspect(addIs(false))
            .Click(IDOK);
    });
    // Ten stored, and shown again with Add disabled.
    EXPECT_EQ(key.ReadString("InitialPolicy10").ValueOr(""), "2.11");
    // Add has to be disabled when a full list is loaded as well, not only after a click on it.
    RunDialog(kAdvancedButton, kAdvancedDialog, [&](qvt::ui::Script::Steps& steps) {
        steps
            .Inspect([&](const WindowSnapshot& dialog) {
                EXPECT_EQ(dialog.Control(kPolicyList).entries.size(), 10u);
                addIs(false)(dialog);
            })
            .Click(IDCANCEL);
    });
}

TEST_F(ValidationDialogTest, TheCrlServerAndItsPort) {
    const auto storeServer = [](std::optional<DWORD> port) {
        qvt::win::RegKey key;
        key.Create(HKEY_CURRENT_USER, kCrlKey, KEY_ALL_ACCESS);
        key.WriteString("ServerName", "ldap.example");
        // Without a port the value is left absent, which the dialog treats differently from a
        // stored 0.
        if (port) key.WriteDword("PortNumber", *port);
    };
    // An absent port is shown as 389 and then stored, while a stored 0 is shown as an empty edit
    // and stays 0. An empty or unreadable port is written as 0 and does not stop the save.
    const struct {
        const char* name;
        std::function<void()> stored;
        const char* server;
        const char* port;
        Act act;
        // "<no key>" means that an empty server created nothing. The empty text of the cleared
        // server means that both values were deleted and the key itself remained.
        std::string values;
    } cases[] = {
        {"no crl key", [] {}, "", "", [](auto&) {}, "<no key>"},
        {"a server without a port", [&] { storeServer(std::nullopt); }, "ldap.example", "389",
         [](auto&) {}, "PortNumber=dword:389\nServerName=sz:ldap.example\n"},
        {"a stored port 0 is not shown", [&] { storeServer(0); }, "ldap.example", "", [](auto&) {},
         "PortNumber=dword:0\nServerName=sz:ldap.example\n"},
        {"the server cleared", [&] { storeServer(636); }, "ldap.example", "636",
         [](qvt::ui::Script::Steps& steps) { steps.Type(kCrlServer, ""); }, ""},
        {"an empty port", [] {}, "", "",
         [](qvt::ui::Script::Steps& steps) { steps.Type(kCrlServer, "ldap.example"); },
         "PortNumber=dword:0\nServerName=sz:ldap.example\n"},
        {"a port that is no number", [] {}, "", "",
         [](qvt::ui::Script::Steps& steps) {
             // "38x" is not read as 38: a text with anything but digits in it counts as no port
             // and stores 0.
             steps.Type(kCrlServer, "ldap.example").Type(kCrlPort, "38x");
         },
         "PortNumber=dword:0\nServerName=sz:ldap.example\n"},
        {"a port typed", [] {}, "", "",
         [](qvt::ui::Script::Steps& steps) {
             steps.Type(kCrlServer, "ldap.example").Type(kCrlPort, "3269");
         },
         "PortNumber=dword:3269\nServerName=sz:ldap.example\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The first case needs the key to be missing, and the later ones must not inherit a server
        // from the case before.
        RegDeleteTree(HKEY_CURRENT_USER, kVendorKey);
        c.stored();
        RunDialog(kAdvancedButton, kAdvancedDialog, [&](qvt::ui::Script::Steps& steps) {
            steps.Inspect([&](const WindowSnapshot& dialog) {
                EXPECT_EQ(dialog.Control(kCrlServer).text, c.server);
                EXPECT_EQ(dialog.Control(kCrlPort).text, c.port);
            });
            c.act(steps);
            steps.Click(IDOK);
        });
        EXPECT_EQ(UserValues(kCrlKey), c.values);
    }
}

TEST_F(ValidationDialogTest, TheDialogsHelpButtonsOpenTheirTopics) {
    // Without an install directory no help is opened and nothing would be recorded.
    SetInstallDirectory("C:\\Program Files\\QVT");
    RunDialog(kAdvancedButton, kAdvancedDialog,
              [](qvt::ui::Script::Steps& steps) { steps.Click(kAdvancedHelp).Click(IDCANCEL); });
    RunDialog(kTrustButton, kTrustDialog,
              [](qvt::ui::Script::Steps& steps) { steps.Click(kTrustHelp).Click(IDCANCEL); });
    std::vector<DWORD_PTR> topics;
    for (const auto& call : qvt::ui::HelpCalls()) topics.push_back(call.data);
    // 2105 belongs to the advanced dialog and 2106 to the trusted roots one. The page beneath has
    // a topic of its own, which must not be opened in their place.
    EXPECT_EQ(topics, (std::vector<DWORD_PTR>{2105, 2106}));
}

TEST_F(ValidationDialogTest, AFailedSaveIsToldAndTheDialogStays) {
    const struct {
        int button;
        UINT dialog;
    } dialogs[] = {
        {kCamButton, kCamDialog}, {kAdvancedButton, kAdvancedDialog}, {kTrustButton, kTrustDialog}};
    // The trusted roots dialog saves only into an existing key.
    qvt::win::RegKey main;
    ASSERT_EQ(main.Create(HKEY_CURRENT_USER, kMainKey, KEY_ALL_ACCESS), ERROR_SUCCESS);
    // Closed before the dialogs run, so that no handle of the test is open when the hive is
    // replaced.
    main.Close();
    for (const auto& d : dialogs) {
        SCOPED_TRACE(d.dialog);
        script().On(kValidationPage).Click(d.button);
        script()
            .On(d.dialog)
            .Do([&](HWND) {
                // A hive that cannot be replaced: a folder stands at its place.
                const fs::path hive = root_->Path() / "user.reg";
                // Done from inside the open dialog. The page and the dialog have already been
                // loaded from a working registry, so the one thing that can fail is the save, and
                // just one message is expected.
                fs::remove(hive);
                fs::create_directory(hive);
            })
            .Click(IDOK);
        // After the message the same dialog takes another turn, which shows that it stayed open.
        // That turn removes the folder before it cancels, clearing the way for the next dialog.
        script().ExpectMessageBox("Internal error.", IDOK);
        script()
            .On(d.dialog)
            .Do([&](HWND) { fs::remove(root_->Path() / "user.reg"); })
            .Click(IDCANCEL);
        script().On(kValidationPage).Click(IDCANCEL);
        ShowPages({}, kValidationIndex);
    }
}

// ---- The OCSP settings and trusted roots dialogs
// ---------------------------------------------------

using qvt::test::Bytes;

// Certificates made by openssl for the user's stores, and what the dialogs store of them.
class CertificateDialogTest : public ValidationDialogTest {
protected:
    // Small keys: the certificates are only listed, named and stored.
    static constexpr int kKeyBits = 1024;

    void SetUp() override {
        // The base comes first, since registering needs the root and the registry it sets up.
        ValidationDialogTest::SetUp();
        RegisterSigningProvider();
    }

    // A self-signed certificate (DER) of `subject` over the cached key `key`, known by `name`
    // in the texts of StoredSigner and TrustValues.
    Bytes MakeCertificate(const std::string& name, const std::string& subject,
                          const std::string& key) {
        const fs::path der = root_->Path() / (name + ".der");
        // Every certificate gets its own serial number. Two of the same subject and even the same
        // key still differ in their bytes, and the bytes are what the dialogs have to tell apart.
        // The key is cached because making one is slow.
        qvt::test::OpensslExpectingSuccess(
            {"req", "-x509", "-key", qvt::test::CachedKey(key, kKeyBits).string(), "-subj", subject,
             "-days", "30", "-set_serial", std::to_string(++serial_), "-outform", "DER", "-out",
             der.string()});
        Bytes bytes = qvt::test::ReadFile(der);
        // Remembers the bytes under the short name, so that later checks can print "one" where the
        // registry holds binary data.
        names_.emplace_back(bytes, name);
        return bytes;
    }

    // In the user's "MY" store with a signing key of the AES provider: a signing certificate.
    static void AddSigningCertificate(const Bytes& der, const std::string& container) {
        HCERTSTORE my = CertOpenSystemStore(0, "MY");
        ASSERT_NE(my, nullptr);
        // The store hands back its own context of the certificate. The key property must be set on
        // that one, because the encoded bytes passed in carry no properties.
        PCCERT_CONTEXT stored = nullptr;
        ASSERT_TRUE(CertAddEncodedCertificateToStore(my, X509_ASN_ENCODING, der.data(),
                                                     static_cast<DWORD>(der.size()),
                                                     CERT_STORE_ADD_NEW, &stored));
        // The structure takes pointers to writable text, so both strings are variables here. They
        // must stay alive until the property has been set.
        std::u16string containerName = qvt::win::Utf8ToUtf16(container);
        std::u16string provider = qvt::win::Utf8ToUtf16(MS_ENH_RSA_AES_PROV);
        // Links the certificate to a key container and a provider; no key is made here.
        // AT_SIGNATURE names the container's signing key.
        CRYPT_KEY_PROV_INFO info{containerName.data(), provider.data(), PROV_RSA_AES, 0, 0, nullptr,
                                 AT_SIGNATURE};
        EXPECT_TRUE(
            CertSetCertificateContextProperty(stored, CERT_KEY_PROV_INFO_PROP_ID, 0, &info));
        CertFreeCertificateContext(stored);
        CertCloseStore(my, 0);
    }

    // In the user's "ROOT" store: a trusted certificate.
    static void AddTrustedCertificate(const Bytes& der) {
        HCERTSTORE root = CertOpenSystemStore(0, "ROOT");
        ASSERT_NE(root, nullptr);
        // CERT_STORE_ADD_NEW refuses a certificate that is already there, so a test that adds the
        // same one twice fails here.
        ASSERT_TRUE(CertAddEncodedCertificateToStore(root, X509_ASN_ENCODING, der.data(),
                                                     static_cast<DWORD>(der.size()),
                                                     CERT_STORE_ADD_NEW, nullptr));
        CertCloseStore(root, 0);
    }

    // The name a test gave these bytes, "<empty>", or "<unknown>".
    std::string NameOf(const std::vector<BYTE>& bytes) const {
        // Tested first, because an empty stored value is a meaningful answer: it is what the OCSP
        // dialog writes when no signer is wanted.
        if (bytes.empty()) return "<empty>";
        for (const auto& [der, name] : names_) {
            if (der == bytes) return name;
        }
        return "<unknown>";
    }

    std::string StoredSigner() const {
        qvt::win::RegKey key;
        // Three answers without a certificate are kept apart: no key, a key without the value
        // ("<absent>"), and a value without bytes ("<empty>" from NameOf).
        if (key.Open(HKEY_CURRENT_USER, kOcspKey, KEY_READ) != ERROR_SUCCESS) return "<no key>";
        const auto signer = key.ReadData("SignerCertData1");
        return signer ? NameOf(*signer) : "<absent>";
    }

    // RestrictTrust, nTrustAnchors and the anchors 1 to 5 by name.
    std::string TrustValues() const {
        qvt::win::RegKey key;
        if (key.Open(HKEY_CURRENT_USER, kMainKey, KEY_READ) != ERROR_SUCCESS) return "<no key>";
        std::string text;
        for (const char* name : {"RestrictTrust", "nTrustAnchors"}) {
            const auto value = key.ReadDword(name);
            // An absent number prints as "-", which a stored 0 cannot be confused with. A full
            // text looks like "RestrictTrust=1 nTrustAnchors=1 1=one ".
            text += std::string(name) + "=" + (value ? std::to_string(*value) : "-") + " ";
        }
        // Reads five numbers whatever nTrustAnchors says, so an anchor left behind beyond the
        // count turns up in the text. Numbers that are missing print nothing.
        for (int n = 1; n <= 5; ++n) {
            const auto anchor = key.ReadData(("TrustAnchor" + std::to_string(n)).c_str());
            if (anchor) text += std::to_string(n) + "=" + NameOf(*anchor) + " ";
        }
        return text;
    }

    static void StoreAnchors(std::optional<DWORD> restrict, DWORD count,
                             const std::vector<std::pair<int, Bytes>>& anchors) {
        qvt::win::RegKey key;
        ASSERT_EQ(key.Create(HKEY_CURRENT_USER, kMainKey, KEY_ALL_ACCESS), ERROR_SUCCESS);
        if (restrict) key.WriteDword("RestrictTrust", * restrict);
        // The count is given separately from the anchors and need not agree with them. That is how
        // a test makes a gap: a count of 3 with only the numbers 1 and 3.
        key.WriteDword("nTrustAnchors", count);
        for (const auto& [number, der] : anchors) {
            key.WriteBinary(("TrustAnchor" + std::to_string(number)).c_str(), der);
        }
    }

private:
    // Searched from the front by comparing bytes; a test makes few enough certificates for that.
    std::vector<std::pair<Bytes, std::string>> names_;
    int serial_ = 0;
};

TEST_F(CertificateDialogTest, OcspSettingsWithoutTheKeyNeverSignAndDisableTheRest) {
    // One signer is present so that the list has an entry to show while it is disabled.
    AddSigningCertificate(MakeCertificate("a", "/O=Quenda Test/CN=Signer A", "signer-a"), "a");
    RunDialog(kOcspButton, kOcspDialog, [](qvt::ui::Script::Steps& steps) {
        steps
            .Inspect([](const WindowSnapshot& dialog) {
                EXPECT_EQ(dialog.Control(kNeverSign).check, BST_CHECKED);
                EXPECT_EQ(dialog.Control(kSendAll).check, BST_UNCHECKED);
                EXPECT_EQ(dialog.Control(kUseFilter).check, BST_UNCHECKED);
                // The filter box is in this list but the box for all requests is not: that one can
                // be used even when requests are never signed.
                for (const int control :
                     {kProxyUrl, kProxyUrlLabel, kFilterUrl, kFilterUrlLabel, kSignerList,
                      kSignerListLabel, kSignerDetails, kSignerDetailsLabel, kUseFilter}) {
                    EXPECT_FALSE(dialog.Control(control).enabled) << control;
                }
                EXPECT_EQ(dialog.Control(kProxyUrl).text, "");
                EXPECT_EQ(dialog.Control(kFilterUrl).text, "");
                // The entry shows the common name only, without the organisation. Nothing is
                // selected, as no signer has been stored.
                EXPECT_EQ(dialog.Control(kSignerList).entries,
                          std::vector<std::string>{"Signer A"});
                EXPECT_EQ(dialog.Control(kSignerList).curSel, -1);
            })
            // Each box opens its URL field; unchecked again, the field is emptied.
            .Check(kSendAll)
            .Type(kProxyUrl, "http://va.example/")
            .Check(kSendAll, false)
            .Click(kSignIfRequired)
            .Check(kUseFilter)
            .Type(kFilterUrl, "http://filter.example/")
            .Check(kUseFilter, false)
            .Inspect([](const WindowSnapshot& dialog) {
                EXPECT_EQ(dialog.Control(kProxyUrl).text, "");
                EXPECT_FALSE(dialog.Control(kProxyUrl).enabled);
                EXPECT_EQ(dialog.Control(kFilterUrl).text, "");
                EXPECT_FALSE(dialog.Control(kFilterUrl).enabled);
                // Signing if required opens the signer list, and it stays open after the filter
                // box has been unticked again.
                EXPECT_TRUE(dialog.Control(kSignerList).enabled);
            })
            .Click(IDCANCEL);
    });
    // Everything above was tried and then cancelled, so not even an empty key may exist.
    EXPECT_EQ(UserValues(kOcspKey), "<no key>");
}

TEST_F(CertificateDialogTest, OcspOkChecksInOrderThenStoresTheChosenSigner) {
    const Bytes a = MakeCertificate("a", "/O=Quenda Test/CN=Signer A", "signer-a");
    AddSigningCertificate(a, "a");
    // A second signer makes the choice matter: with only one, storing the first entry would look
    // the same as storing the selected one.
    AddSigningCertificate(MakeCertificate("b", "/O=Quenda Test/CN=Signer B", "signer-b"), "b");
    // Queues the expected message and then a new turn of the dialog, which has to be there still.
    // Calls can be chained to it like the steps of any other turn.
    const auto refused = [&](const std::string& text) {
        script().ExpectMessageBox(text, IDOK);
        return script().On(kOcspDialog);
    };
    script().On(kValidationPage).Click(kOcspButton);
    // Everything is missing at once, so the order of the messages gives away the order of the
    // checks: the URL for all requests, the certificate URL, then the signer.
    script().On(kOcspDialog).Check(kSendAll).Click(kAlwaysSign).Check(kUseFilter).Click(IDOK);
    refused("Please enter OCSP request VA URL").Type(kProxyUrl, "http://127.0.0.1:1/").Click(IDOK);
    refused("Please enter certificate VA URL").Type(kFilterUrl, "http://va.example/").Click(IDOK);
    refused("Please select a certificate.")
        .SelectRow(kSignerList, "Signer A")
        .Inspect([](const WindowSnapshot& dialog) {
            EXPECT_NE(dialog.Control(kSignerDetails).text.find("Signer A"), std::string::npos)
                << dialog.Control(kSignerDetails).text;
        })
        .Check(kSendAll, false)
        .Check(kUseFilter, false)
        .Click(IDOK);
    // With a signer chosen but both boxes unticked there is no URL at all, and that is refused
    // last. Unticking has emptied the fields, so the URL is typed again before the final OK.
    refused("Please select the appropriate checkbox to set the OCSP or certificate VA URL.")
        .Check(kSendAll)
        .Type(kProxyUrl, "http://127.0.0.1:1/")
        .Click(IDOK);
    script().On(kValidationPage).Click(IDCANCEL);
    ShowPages({}, kValidationIndex);
    for (const auto& box : qvt::ui::ShownMessageBoxes()) {
        EXPECT_EQ(box.caption, "OCSP Settings");
        EXPECT_NE(box.type & MB_ICONWARNING, 0u);
    }
    // One message for each refused OK. The fifth OK is accepted without one.
    EXPECT_EQ(qvt::ui::ShownMessageBoxes().size(), 4u);
    qvt::win::RegKey key;
    ASSERT_EQ(key.Open(HKEY_CURRENT_USER, kOcspKey, KEY_READ), ERROR_SUCCESS);
    EXPECT_EQ(key.ReadDword("EnableSigningOCSPRequest").ValueOr(9), 1u);
    EXPECT_EQ(key.ReadDword("UseProxyVAURL").ValueOr(9), 1u);
    EXPECT_EQ(key.ReadString("ProxyVAURL").ValueOr(""), "http://127.0.0.1:1/");
    EXPECT_EQ(key.ReadDword("UseFilterVAURL").ValueOr(9), 0u);
    // The unused URL is stored as an empty text and not left out; the fallback "-" would show if
    // it were missing.
    EXPECT_EQ(key.ReadString("VAURL1").ValueOr("-"), "");
    // The row named Signer A was selected, and its certificate is stored, not the other one.
    EXPECT_EQ(StoredSigner(), "a");
}

TEST_F(CertificateDialogTest, NeverSignStoresAnEmptyUrlAndSigner) {
    const Bytes a = MakeCertificate("a", "/O=Quenda Test/CN=Signer A", "signer-a");
    AddSigningCertificate(a, "a");
    {
        // The block closes the key before the dialog opens it.
        qvt::win::RegKey key;
        ASSERT_EQ(key.Create(HKEY_CURRENT_USER, kOcspKey, KEY_ALL_ACCESS), ERROR_SUCCESS);
        // A signer and a certificate URL are stored in mode 2, so switching to never has something
        // to clear.
        key.WriteDword("EnableSigningOCSPRequest", 2);
        key.WriteDword("UseFilterVAURL", 1);
        key.WriteString("VAURL1", "http://va.example/");
        key.WriteBinary("SignerCertData1", a);
    }
    RunDialog(kOcspButton, kOcspDialog, [](qvt::ui::Script::Steps& steps) {
        steps
            .Inspect([](const WindowSnapshot& dialog) {
                EXPECT_EQ(dialog.Control(kSignIfRequired).check, BST_CHECKED);
                EXPECT_EQ(dialog.Control(kUseFilter).check, BST_CHECKED);
                EXPECT_EQ(dialog.Control(kFilterUrl).text, "http://va.example/");
                EXPECT_TRUE(dialog.Control(kFilterUrl).enabled);
                // The stored bytes were found among the listed certificates, and their entry is
                // selected with its details shown.
                EXPECT_EQ(dialog.Control(kSignerList).curSel, 0);
                EXPECT_NE(dialog.Control(kSignerDetails).text.find("Signer A"), std::string::npos);
            })
            .Click(kNeverSign)
            .Inspect([](const WindowSnapshot& dialog) {
                // Choosing never unticks the box, disables it and empties its URL in a single
                // click.
                EXPECT_EQ(dialog.Control(kUseFilter).check, BST_UNCHECKED);
                EXPECT_FALSE(dialog.Control(kUseFilter).enabled);
                EXPECT_EQ(dialog.Control(kFilterUrl).text, "");
                EXPECT_FALSE(dialog.Control(kSignerList).enabled);
            })
            .Click(IDOK);
    });
    qvt::win::RegKey key;
    ASSERT_EQ(key.Open(HKEY_CURRENT_USER, kOcspKey, KEY_READ), ERROR_SUCCESS);
    EXPECT_EQ(key.ReadDword("EnableSigningOCSPRequest").ValueOr(9), 0u);
    EXPECT_EQ(key.ReadDword("UseFilterVAURL").ValueOr(9), 0u);
    EXPECT_EQ(key.ReadString("VAURL1").ValueOr("-"), "");
    // The value stays with no bytes in it and is not deleted, so a reader meets an empty signer
    // and never the previous one.
    EXPECT_EQ(StoredSigner(), "<empty>");
}

TEST_F(CertificateDialogTest, AStoredSignerNoLongerPresentIsTold) {
    AddSigningCertificate(MakeCertificate("a", "/O=Quenda Test/CN=Signer A", "signer-a"), "a");
    // This certificate is in no store; only its bytes go into the registry. The name in the
    // message can therefore come only from those bytes.
    const Bytes gone = MakeCertificate("gone", "/O=Quenda Test/CN=Former Signer", "signer-b");
    const std::string told =
        "Former Signer certificate selected for OCSP signing is no longer "
        "present : please select another certificate or import one for "
        "OCSP signing.";
    // Both signing modes report the missing signer. Mode 0 needs none and must keep quiet,
    // although the same bytes are stored.
    for (const DWORD mode : {1u, 2u, 0u}) {
        SCOPED_TRACE(mode);
        // Each round counts its own messages, so those of the round before are cleared.
        qvt::ui::ClearRecords();
        {
            qvt::win::RegKey key;
            ASSERT_EQ(key.Create(HKEY_CURRENT_USER, kOcspKey, KEY_ALL_ACCESS), ERROR_SUCCESS);
            key.WriteDword("EnableSigningOCSPRequest", mode);
            key.WriteBinary("SignerCertData1", gone);
        }
        script().On(kValidationPage).Click(kOcspButton);
        // Queued ahead of the dialog's turn: the message comes while the dialog is being set up,
        // before its steps can run.
        if (mode != 0) script().ExpectMessageBox(told, IDOK);
        script()
            .On(kOcspDialog)
            .Inspect([&](const WindowSnapshot& dialog) {
                // No other entry is picked in place of the missing one; the user has to choose.
                EXPECT_EQ(dialog.Control(kSignerList).curSel, -1);
                EXPECT_EQ(dialog.Control(kSignerList).enabled, mode != 0);
            })
            .Click(IDCANCEL);
        script().On(kValidationPage).Click(IDCANCEL);
        ShowPages({}, kValidationIndex);
        // The script proves that an expected message came; the count also proves that there was no
        // second one, and none at all for mode 0.
        ASSERT_EQ(qvt::ui::ShownMessageBoxes().size(), mode != 0 ? 1u : 0u);
        if (mode != 0) {
            EXPECT_EQ(qvt::ui::ShownMessageBoxes()[0].caption, "OCSP Settings");
            EXPECT_NE(qvt::ui::ShownMessageBoxes()[0].type & MB_ICONWARNING, 0u);
        }
    }
}

TEST_F(CertificateDialogTest, OfTwoSignersOfOneSubjectTheChosenOneIsStored) {
    AddSigningCertificate(MakeCertificate("first", "/O=Quenda Test/CN=Twin Signer", "signer-a"),
                          "first");
    AddSigningCertificate(MakeCertificate("second", "/O=Quenda Test/CN=Twin Signer", "signer-b"),
                          "second");
    std::vector<std::string> stored;
    // Chosen by row, since both entries read the same and a selection by text could not reach the
    // second one reliably.
    for (const int row : {0, 1}) {
        SCOPED_TRACE(row);
        RunDialog(kOcspButton, kOcspDialog, [&](qvt::ui::Script::Steps& steps) {
            steps.Click(kAlwaysSign)
                .SelectRow(kSignerList, row)
                .Check(kSendAll)
                .Type(kProxyUrl, "http://va.example/")
                .Click(IDOK);
        });
        stored.push_back(StoredSigner());
        // Shown again: the entry of the stored certificate is the one selected.
        RunDialog(kOcspButton, kOcspDialog, [&](qvt::ui::Script::Steps& steps) {
            steps
                .Inspect([&](const WindowSnapshot& dialog) {
                    // Selecting by name would stop at row 0 both times. Only a comparison of the
                    // certificates finds row 1 again.
                    EXPECT_EQ(dialog.Control(kSignerList).curSel, row);
                })
                .Click(IDCANCEL);
        });
    }
    // Which twin stands first depends on the store's order, so the answers are sorted. Each must
    // appear once, which rules out one twin being stored for both rows.
    std::sort(stored.begin(), stored.end());
    EXPECT_EQ(stored, (std::vector<std::string>{"first", "second"}));
}

TEST_F(CertificateDialogTest, TrustedRootsListTheStoredAnchorsAndTheRestrictBoxEnablesTheLists) {
    const Bytes one = MakeCertificate("one", "/O=Quenda Test/CN=Root One", "root-one");
    AddTrustedCertificate(one);
    AddTrustedCertificate(MakeCertificate("two", "/O=Quenda Test/CN=Root Two", "root-two"));
    // The restriction value is left out: the stored anchor is listed even though the box is
    // unticked, so it is not lost when the box is ticked again.
    StoreAnchors(std::nullopt, 1, {{1, one}});
    // Both lists and both buttons go together with the restrict box.
    const auto lists = [](bool enabled) {
        return [enabled](const WindowSnapshot& dialog) {
            for (const int control : {kAvailableList, kTrustAdd, kTrustedList, kTrustRemove}) {
                EXPECT_EQ(dialog.Control(control).enabled, enabled) << control;
            }
        };
    };
    RunDialog(kTrustButton, kTrustDialog, [&](qvt::ui::Script::Steps& steps) {
        steps
            .Inspect([](const WindowSnapshot& dialog) {
                EXPECT_EQ(dialog.Control(kRestrict).check, BST_UNCHECKED);
                // Trusted already: in both lists.
                EXPECT_EQ(dialog.Control(kAvailableList).entries,
                          (std::vector<std::string>{"Root One", "Root Two"}));
                EXPECT_EQ(dialog.Control(kAvailableList).curSel, 0);
                EXPECT_EQ(dialog.Control(kTrustedList).entries,
                          std::vector<std::string>{"Root One"});
            })
            .Inspect(lists(false))
            .Do([](HWND dialog) {
                // Both lists scroll as far as the widest name needs.
                const LRESULT available =
                    SendDlgItemMessage(dialog, kAvailableList, LB_GETHORIZONTALEXTENT, 0, 0);
                // The trusted list holds one name less, yet both lists are expected to scroll
                // equally far.
                EXPECT_GT(available, 0);
                EXPECT_EQ(SendDlgItemMessage(dialog, kTrustedList, LB_GETHORIZONTALEXTENT, 0, 0),
                          available);
            })
            .Check(kRestrict)
            .Inspect(lists(true))
            // Added again: it only leaves the available list.
            .SelectRow(kAvailableList, "Root One")
            .Click(kTrustAdd)
            .Inspect([](const WindowSnapshot& dialog) {
                // Adding a root that is already trusted takes it out of the available list and
                // leaves the trusted one with a single entry.
                EXPECT_EQ(dialog.Control(kAvailableList).entries,
                          std::vector<std::string>{"Root Two"});
                EXPECT_EQ(dialog.Control(kTrustedList).entries,
                          std::vector<std::string>{"Root One"});
            })
            .Click(IDOK);
    });
    // The count is 1, so the certificate added twice is stored once.
    EXPECT_EQ(TrustValues(), "RestrictTrust=1 nTrustAnchors=1 1=one ");
}

TEST_F(CertificateDialogTest, TrustedRootsOkStoresTheListAsShown) {
    const Bytes one = MakeCertificate("one", "/O=Quenda Test/CN=Root One", "root-one");
    const Bytes two = MakeCertificate("two", "/O=Quenda Test/CN=Root Two", "root-two");
    const Bytes twinA = MakeCertificate("twin-a", "/O=Quenda Test/CN=Twin Root", "root-one");
    const Bytes twinB = MakeCertificate("twin-b", "/O=Quenda Test/CN=Twin Root", "root-two");
    // Four roots, two of them with the same subject but different keys, so that names alone cannot
    // tell the entries apart.
    for (const Bytes* der : {&one, &two, &twinA, &twinB}) AddTrustedCertificate(*der);
    using Act = ValidationDialogTest::Act;
    const struct {
        const char* name;
        std::function<void()> stored;
        Act act;
        // Empty for the twins, whose order is not fixed; the end of the loop then accepts both
        // orders.
        std::string values;
    } cases[] = {
        {"a restriction value of 2: nothing listed, everything cleared",
         [&] {
             // Only 1 ticks the box. A value of 2 opens unticked with an empty list, and since the
             // dialog does not regard that list as incomplete, OK stores 0 and deletes both
             // anchors.
             StoreAnchors(2, 2, {{1, one}, {2, two}});
         },
         [](qvt::ui::Script::Steps& steps) {
             steps.Inspect([](const WindowSnapshot& dialog) {
                 EXPECT_EQ(dialog.Control(kRestrict).check, BST_UNCHECKED);
                 EXPECT_TRUE(dialog.Control(kTrustedList).entries.empty());
             });
         },
         "RestrictTrust=0 nTrustAnchors=0 "},
        {"two certificates of one subject", [] {},
         [](qvt::ui::Script::Steps& steps) {
             // The first click moves one twin away, so the same text then selects the other. The
             // trusted list has to accept both, because they are different certificates under one
             // name.
             steps.Check(kRestrict)
                 .SelectRow(kAvailableList, "Twin Root")
                 .Click(kTrustAdd)
                 .SelectRow(kAvailableList, "Twin Root")
                 .Click(kTrustAdd)
                 .Inspect([](const WindowSnapshot& dialog) {
                     EXPECT_EQ(dialog.Control(kTrustedList).entries,
                               (std::vector<std::string>{"Twin Root", "Twin Root"}));
                 });
         },
         ""},
        {"moved, back and again", [] {},
         [](qvt::ui::Script::Steps& steps) {
             steps.Check(kRestrict)
                 .SelectRow(kAvailableList, "Root Two")
                 .Click(kTrustAdd)
                 .Inspect([](const WindowSnapshot& dialog) {
                     // Once the entry has left, the list selects its first row, so Add has
                     // something to work on at once.
                     EXPECT_EQ(dialog.Control(kAvailableList).curSel, 0);
                 })
                 .SelectRow(kTrustedList, "Root Two")
                 .Click(kTrustRemove)
                 .SelectRow(kAvailableList, "Root Two")
                 .Click(kTrustAdd);
         },
         "RestrictTrust=1 nTrustAnchors=1 1=two "},
        {"a gap in the stored numbers",
         [&] {
             // The count promises three, but number 2 is missing. Only the first anchor is listed,
             // and OK writes the list as shown, which removes number 3.
             StoreAnchors(1, 3, {{1, one}, {3, two}});
         },
         [](qvt::ui::Script::Steps& steps) {
             steps.Inspect([](const WindowSnapshot& dialog) {
                 EXPECT_EQ(dialog.Control(kTrustedList).entries,
                           std::vector<std::string>{"Root One"});
             });
         },
         "RestrictTrust=1 nTrustAnchors=1 1=one "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RegDeleteTree(HKEY_CURRENT_USER, kVendorKey);
        // The dialog saves only into an existing key.
        qvt::win::RegKey main;
        ASSERT_EQ(main.Create(HKEY_CURRENT_USER, kMainKey, KEY_ALL_ACCESS), ERROR_SUCCESS);
        c.stored();
        RunDialog(kTrustButton, kTrustDialog, [&](qvt::ui::Script::Steps& steps) {
            c.act(steps);
            steps.Click(IDOK);
        });
        // The text with the numbers is compared directly where only one order is possible.
        if (!c.values.empty()) {
            EXPECT_EQ(TrustValues(), c.values);
        } else {
            // Each twin with its own bytes, in either order.
            const std::string values = TrustValues();
            // Both certificates must be there, each under its own number. One twin stored twice
            // fits neither text.
            EXPECT_TRUE(values == "RestrictTrust=1 nTrustAnchors=2 1=twin-a 2=twin-b " ||
                        values == "RestrictTrust=1 nTrustAnchors=2 1=twin-b 2=twin-a ")
                << values;
        }
    }
}

TEST_F(CertificateDialogTest, TrustedRootsKeepTheStoredAnchorsWhenTheyCannotBeListed) {
    const Bytes one = MakeCertificate("one", "/O=Quenda Test/CN=Root One", "root-one");
    const Bytes two = MakeCertificate("two", "/O=Quenda Test/CN=Root Two", "root-two");
    AddTrustedCertificate(one);
    // The second anchor is not in the user's root store. It is kept in the registry only, so
    // deleting it could not be undone from the store.
    StoreAnchors(1, 2, {{1, one}, {2, two}});
    // Cancel changes nothing.
    RunDialog(kTrustButton, kTrustDialog,
              [](qvt::ui::Script::Steps& steps) { steps.Check(kRestrict, false).Click(IDCANCEL); });
    // The box was unticked before the Cancel, and the stored 1 shows that nothing of it was
    // written.
    EXPECT_EQ(TrustValues(), "RestrictTrust=1 nTrustAnchors=2 1=one 2=two ");

    // Without the certificate utility nothing can be listed, nor named: OK writes the box
    // alone.
    RegisterFreshUtility();
    // The new copy has not been loaded yet, so the framework value of 5 is met when the page
    // creates it. The copy used above has passed its test already and could have gone on working.
    SetFramework(5);
    script().ExpectMessageBox("Internal error.", IDOK);
    RunDialog(kTrustButton, kTrustDialog, [](qvt::ui::Script::Steps& steps) {
        steps
            .Inspect([](const WindowSnapshot& dialog) {
                // The box needs only the registry and is still shown correctly; the lists need the
                // utility to name a certificate.
                EXPECT_EQ(dialog.Control(kRestrict).check, BST_CHECKED);
                EXPECT_TRUE(dialog.Control(kAvailableList).entries.empty());
                EXPECT_TRUE(dialog.Control(kTrustedList).entries.empty());
            })
            .Check(kRestrict, false)
            .Click(IDOK);
    });
    // Just the restriction changes. An empty list written back here would have destroyed both
    // anchors, because the dialog could not show them.
    EXPECT_EQ(TrustValues(), "RestrictTrust=0 nTrustAnchors=2 1=one 2=two ");
}

// ---- What the validation dialogs store is what the validation provider acts on
// --------------------

class ValidationProviderTest : public CertificateDialogTest {
protected:
    void SetUp() override {
        // The root, the registry and the signing provider come from the bases; the validation
        // settings below are added to that registry.
        CertificateDialogTest::SetUp();
        // The validation object with the CryptoAPI validation provider, and a user who trusts
        // the kit's PKI.
        ASSERT_EQ(qvt::test::RegisterServer(VQCERTVAL_SERVER), S_OK);
        qvt::win::RegKey validation;
        ASSERT_EQ(validation.Create(HKEY_LOCAL_MACHINE, kValidationKey, KEY_ALL_ACCESS),
                  ERROR_SUCCESS);
        // Names the provider the validation object is to load, under the machine's hive. The
        // dialogs write what that provider reads under the user's.
        validation.WriteString("Valicert", VQVALVSP_PROVIDER);
        KitPki::Get().FillUsersStores();
    }

    // The status the validation object gives the PKI's certificate `name`, online and without
    // a mechanism of the caller's: the provider chooses where to ask.
    DWORD ValidateOnline(const std::string& name) {
        // COM is needed in the test's own right here, as it calls the object directly and no page
        // is open.
        EXPECT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        DWORD status = 0;
        {
            qvt::com::ComPtr<ICertValidation> validation;
            EXPECT_EQ(CoCreateInstance(CLSID_CertValidation, nullptr, CLSCTX_INPROC_SERVER,
                                       IID_ICertValidation, validation.OutVoid()),
                      S_OK);
            if (!validation) return 0;
            // The blob holds only a pointer to these bytes, so they must live until the call is
            // over.
            Bytes certificate = KitPki::Get().Der(name);
            ZUL_DATA_BLOB blob{static_cast<DWORD>(certificate.size()), certificate.data()};
            st_VQ_VAL_UI silent{1, nullptr, nullptr, nullptr};
            st_VQ_ENCODED_CERT_STATUS_CHAIN* chain = nullptr;
            st_VQ_VAL_RESPONSE* response = nullptr;
            const HRESULT validated = validation->eWardenValidateCertificate(
                &blob, nullptr, VQ_CHECK_ONLINE, nullptr, nullptr, nullptr, &silent, 0, &chain, 0,
                &response, &status);
            EXPECT_TRUE(SUCCEEDED(validated)) << std::hex << validated;
            // Both results were allocated by the object and go back to it, each with the constant
            // that tells it which structure it gets.
            validation->eWardenFree(VQ_TRUST_ENCODED_CERT_STATUS_CHAIN, chain);
            validation->eWardenFree(VQ_TRUST_VAL_RESPONSE, response);
        }
        CoUninitialize();
        return status;
    }

    static constexpr char kValidationKey[] =
        "Software\\Quenda Technologies\\quenda QVT\\QVT Validation";
    // A member, so it is listening before SetUp runs and for the whole test. It answers from the
    // body of each request, which ties the answer to the certificate asked about, and it counts
    // what it received.
    LoopbackHttpServer responder_{[](const HttpRequest& request) {
        HttpReply reply;
        reply.headers = {"Content-Type: application/ocsp-response"};
        reply.body = KitPki::Get().OcspAnswer(request.body, "responder");
        return reply;
    }};
};

TEST_F(ValidationProviderTest, TheResponderForAllRequestsAnswersAndTheRestrictedTrustDecides) {
    // "good" names an OCSP location that answers nowhere; the chain is its issuer's concern.
    script()
        .On(kValidationPage)
        .Check(kCompleteChain, false)
        .Check(kOnlinePrompt, false)
        .Click(kOcspButton);
    // The address of the test's own server is typed into the dialog like any other URL, so the
    // setting goes the whole way from the edit through the registry to the provider.
    script().On(kOcspDialog).Check(kSendAll).Type(kProxyUrl, responder_.Url("/")).Click(IDOK);
    // Here the sheet is confirmed, because the two switches unticked on the page must be saved as
    // well.
    script().On(kValidationPage).Click(IDOK);
    ShowPages({}, kValidationIndex);
    EXPECT_EQ(ValidateOnline("good"),
              VAL_STATUS_NOT_EXPIRED | VAL_STATUS_TRUSTED | VAL_STATUS_GOOD);
    // One request reached this server, so the good status came from the URL set in the dialog and
    // not from the location named in the certificate.
    EXPECT_EQ(responder_.Requests().size(), 1u);

    // Trust restricted to another root: the same certificate is no longer trusted.
    AddTrustedCertificate(MakeCertificate("other", "/O=Quenda Test/CN=Other Root", "root-one"));
    script().On(kValidationPage).Click(kTrustButton);
    script()
        .On(kTrustDialog)
        .Check(kRestrict)
        .SelectRow(kAvailableList, "Other Root")
        .Click(kTrustAdd)
        .Click(IDOK);
    // The sheet is cancelled, yet the restriction stands: the dialog saved it at its own OK.
    script().On(kValidationPage).Click(IDCANCEL);
    ShowPages({}, kValidationIndex);
    EXPECT_EQ(TrustValues(), "RestrictTrust=1 nTrustAnchors=1 1=other ");
    // Just the trust bit is tested. The certificate and the responder are the same as before, and
    // the other bits are not the subject here.
    EXPECT_EQ(ValidateOnline("good") & VAL_STATUS_TRUSTED, 0u);
}

// ---- What the pages write is what the system reads
// ----------------------------------------------------

TEST_F(ZulCoreTest, TheShredBoxDecidesWhetherAFileIsOverwrittenBeforeItGoes) {
    // Replaces the registered copy from SetUp with the server at its regular path.
    ASSERT_EQ(qvt::test::RegisterServer(VQWBUTIL_SERVER), S_OK);
    // Both directions are needed: without the box the bytes must stay as they were, or the
    // overwriting would not depend on the setting.
    const struct {
        bool shred;
        bool overwritten;
    } cases[] = {{true, true}, {false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shred);
        script().On(kBasicPage).Check(kShredFiles, c.shred).Click(IDOK);
        ShowPages();

        const fs::path file = root_->Path() / "secret.txt";
        // A second name for the same data. Deleting the file takes away just one name, so the
        // bytes can still be read through this one after the file is gone.
        const fs::path link = root_->Path() / "second-link.txt";
        const std::string secret = "the plaintext of a signed document";
        qvt::test::WriteFile(file, secret);
        // Left over from the round before; a hard link cannot be made over an existing name.
        fs::remove(link);
        fs::create_hard_link(file, link);
        {
            ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
            qvt::com::ComPtr<IVqWBUtil> utility;
            ASSERT_EQ(CoCreateInstance(CLSID_VqWBUtil, nullptr, CLSCTX_INPROC_SERVER, IID_IVqWBUtil,
                                       utility.OutVoid()),
                      S_OK);
            EXPECT_EQ(utility->ShredFile(file.string().c_str()), S_OK);
            // The last reference has to go before COM is shut down.
            utility.Reset();
            CoUninitialize();
        }
        // Gone in both cases: the box decides how the file is deleted and not whether.
        EXPECT_FALSE(fs::exists(file));
        EXPECT_EQ(qvt::test::ReadText(link) != secret, c.overwritten);
        // The overwriting keeps the length, so it wrote over the data in place and did not simply
        // cut the file to nothing.
        EXPECT_EQ(qvt::test::ReadText(link).size(), secret.size());
    }
}

// ---- The signing certificates of all providers -----------------------------------------------

TEST_F(ZulCoreTest, TheCertificateListTellsWhyItIsEmpty) {
    // Starts zeroed, so the checks after the failing call show that it left nothing for a caller
    // to free.
    st_VQ_DATA_BLOB_LIST list{};
    // No signing provider registered: its creation's failure, told as an internal error.
    script().ExpectMessageBox("Internal error.", IDOK);
    // Called directly and not through the module's exports, without a page around it. The function
    // reports the failure itself and also returns it.
    EXPECT_TRUE(FAILED(qvt::zulcore::GetAllSigningCertsForAllCSPs(&list)));
    EXPECT_EQ(list.dwSizeOfList, 0u);
    EXPECT_EQ(list.pListOfBlob, nullptr);

    // Registered, with providers that hold no signing key: an empty list and no message.
    RegisterSigningProvider();
    // Drops the message of the first half, so that the check below speaks for the second call
    // alone.
    qvt::ui::ClearRecords();
    // Finding no certificate is a success. A caller has to look at the size to learn that the list
    // is empty.
    EXPECT_EQ(qvt::zulcore::GetAllSigningCertsForAllCSPs(&list), S_OK);
    EXPECT_EQ(list.dwSizeOfList, 0u);
    EXPECT_TRUE(qvt::ui::ShownMessageBoxes().empty());
    // An empty list is released like a filled one.
    qvt::zulcore::FreeCertificateList(&list);
}

// ---- Pictures
// -------------------------------------------------------------------------------------------------

class ZulCorePictureTest : public ZulCoreTest {
protected:
    // Real drawing is needed here, as the tests read pixels from saved images.
    ZulCorePictureTest() : ZulCoreTest(qvt::ui::BackendKind::Qt) {}
};

// The sheet with the basic page and with the appearance page, saved beside the test program
// for people to look at; the chosen layout's blue frame shows around its picture.
TEST_F(ZulCorePictureTest, TheSheetWithTheBasicAndTheAppearancePages) {
    const fs::path basic = fs::path(ZULCORE_PICTURES) / "zulcore_basic_settings.png";
    const fs::path appearance = fs::path(ZULCORE_PICTURES) / "zulcore_signature_appearance.png";
    // Old pictures are removed first; otherwise a failed save could pass on the file of an earlier
    // run.
    fs::remove(basic);
    fs::remove(appearance);
    // Filled by the steps while the windows exist and used after the sheet has closed, together
    // with the saved picture.
    std::vector<RECT> frames;
    // The place of the basic page's first check box within the sheet's picture.
    RECT firstOption{};
    script()
        .On(kBasicPage)
        .Do([&](HWND window) {
            // The page's first check box ("Do not show Policy selection dialog").
            firstOption = qvt::ui::testing::PlaceInPicture(qvt::ui::TakeSnapshot(window), 1003);
            EXPECT_TRUE(qvt::ui::SaveScreenshot(window, basic.string()));
        })
        .ShowPage(2);
    script()
        .On(kAppearancePage)
        .Click(kRight.picture)
        .Do([&](HWND window) {
            // The frames' places in the sheet's picture.
            const WindowSnapshot snapshot = qvt::ui::TakeSnapshot(window);
            const WindowSnapshot* page = FindPage(snapshot, kAppearancePage);
            ASSERT_NE(page, nullptr);
            for (const Cell& cell : kCells) {
                // A frame's place is relative to its page and the picture shows the whole sheet,
                // so the page's own place is added. With a page at 10 and a frame at 30 the left
                // edge is at 40. It is a copy; the snapshot stays as it is.
                RECT place = page->Control(cell.frame).rect;
                place.left += page->rect.left;
                place.right += page->rect.left;
                place.top += page->rect.top;
                place.bottom += page->rect.top;
                frames.push_back(place);
            }
            EXPECT_TRUE(qvt::ui::SaveScreenshot(window, appearance.string()));
        })
        .Click(IDCANCEL);
    ShowPages();
    const QImage picture(QString::fromStdString(appearance.string()));
    ASSERT_FALSE(picture.isNull());
    // The loop pairs the two by index, so the counts have to agree before any element is used.
    ASSERT_EQ(frames.size(), std::size(kCells));
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(kCells[i].position);
        const RECT& frame = frames[i];
        // One pixel left of the frame. The pen reaches two pixels out, so this lies in its outer
        // half, which the picture inside does not cover.
        const QColor outside = picture.pixelColor(frame.left - 1, (frame.top + frame.bottom) / 2);
        // The layout clicked above is blue and the others are white. The three channel differences
        // may add up to 12; white and this blue are 255 + 255 + 127 = 637 apart, so the tolerance
        // cannot confuse them.
        const QColor expected = kCells[i].picture == kRight.picture ? QColor(0, 0, 128) : Qt::white;
        // The view may shade a channel by a step or two.
        EXPECT_LE(std::abs(outside.red() - expected.red()) +
                      std::abs(outside.green() - expected.green()) +
                      std::abs(outside.blue() - expected.blue()),
                  12)
            << outside.name().toStdString();
    }
    // The basic page's first option is drawn where it lies, its label in black.
    const QImage basicPicture(QString::fromStdString(basic.string()));
    ASSERT_FALSE(basicPicture.isNull());
    // An empty place would leave the count below without any pixels to look at; this says so more
    // clearly.
    ASSERT_GT(firstOption.right, firstOption.left);
    // A little over twenty dark pixels is enough to show that a label was drawn, without depending
    // on a font.
    EXPECT_GT(qvt::ui::testing::CountPixels(basicPicture, firstOption, qvt::ui::testing::DarkInk),
              20);
}

// The validation page and the advanced, trusted roots and OCSP dialogs it opens, saved beside
// the test program for people to look at.
TEST_F(ZulCorePictureTest, TheValidationPageAndItsDialogs) {
    // The OCSP dialog would otherwise have no provider to list signers from, and a message would
    // interrupt the script.
    RegisterSigningProvider();
    const fs::path folder(ZULCORE_PICTURES);
    // Works in two steps: the old file is removed while the script is being written, and the
    // returned function saves the new one when its turn comes. The file name is copied into that
    // function, while the folder is only referred to and outlives the sheet.
    const auto save = [&](const char* file) {
        fs::remove(folder / file);
        return [&folder, file](HWND window) {
            EXPECT_TRUE(qvt::ui::SaveScreenshot(window, (folder / file).string())) << file;
        };
    };
    // One sheet opens all three dialogs in turn, each from its button on this page, and everything
    // is cancelled.
    script().On(kValidationPage).Do(save("zulcore_validation_settings.png")).Click(kAdvancedButton);
    script()
        .On(kAdvancedDialog)
        .Check(kPolicyProcessing)
        .Type(kPolicyOid, "2.5.29.32.0")
        .Click(kPolicyAdd)
        .Type(kCrlServer, "ldap.example")
        .Do(save("zulcore_advanced_validation.png"))
        .Click(IDCANCEL);
    script().On(kValidationPage).Click(kTrustButton);
    script().On(kTrustDialog).Do(save("zulcore_trusted_roots.png")).Click(IDCANCEL);
    script().On(kValidationPage).Click(kOcspButton);
    script()
        .On(kOcspDialog)
        .Check(kSendAll)
        .Type(kProxyUrl, "http://va.example/")
        .Do(save("zulcore_ocsp_settings.png"))
        .Click(IDCANCEL);
    script().On(kValidationPage).Click(IDCANCEL);
    ShowPages({}, kValidationIndex);
    // Checked after the sheet has closed, so each file must have been written completely.
    for (const char* file : {"zulcore_validation_settings.png", "zulcore_advanced_validation.png",
                             "zulcore_trusted_roots.png", "zulcore_ocsp_settings.png"}) {
        const QImage picture(QString::fromStdString((folder / file).string()));
        ASSERT_FALSE(picture.isNull()) << file;
        // The controls are drawn: more than the dialog's face shows.
        std::set<QRgb> colours;
        // Every second pixel in both directions, a quarter of the picture, is plenty for counting
        // colours.
        for (int y = 0; y < picture.height(); y += 2) {
            for (int x = 0; x < picture.width(); x += 2) colours.insert(picture.pixel(x, y));
        }
        // A blank or uniformly filled window would give a handful of colours at most, so more than
        // eight means that text and controls were drawn.
        EXPECT_GT(colours.size(), 8u) << file;
    }
}

}  // namespace
