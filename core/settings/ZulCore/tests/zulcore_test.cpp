// ZulCore's pages as the configuration manager shows them: the list CreatePages fills, in a
// property sheet, destroyed through DestroyPages, driven by the script; what they write read
// back from the user's registry and by the certificate and key utility.
#include <QColor>
#include <QImage>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Module.h"
#include "com/com_ptr.h"
#include "com/runtime.h"
#include "settings/PageProvider.h"
#include "testing/Files.h"
#include "testing/Registry.h"
#include "testing/SystemRoot.h"
#include "ui/afxdlgs.h"
#include "ui/recorder.h"
#include "ui/testing/scripted_test.h"
#include "ui/user.h"
#include "win/module.h"
#include "win/reg_key.h"
#include "win/registry.h"
#include "workbench/IVqWBUtil.h"

namespace {

namespace fs = std::filesystem;
using qvt::settings::PageList;
using qvt::ui::WindowSnapshot;

constexpr UINT kBasicPage = 1000;
constexpr UINT kValidationPage = 1001;
constexpr UINT kAppearancePage = 106;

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
    int picture;
    int frame;
    const char* position;
};
constexpr Cell kTop{1080, 1087, "Top"};
constexpr Cell kBottom{1081, 1086, "Bottom"};
constexpr Cell kRight{1079, 1084, "Right"};
constexpr Cell kLeft{1082, 1083, "Left"};
constexpr Cell kCells[] = {kTop, kBottom, kRight, kLeft};

constexpr char kVendorKey[] = "Software\\Quenda Technologies";
constexpr char kMainKey[] = "Software\\Quenda Technologies\\quenda QVT";
constexpr char kPositionKey[] = "Software\\Quenda Technologies\\quenda QVT\\SignBlockPosition";

constexpr uint32_t kBlue = 0xFF000080;
constexpr uint32_t kWhite = 0xFFFFFFFF;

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
    return picture.At(frame.left + offset, (frame.top + frame.bottom) / 2) | 0xFF000000;
}

class ZulCoreTest : public qvt::ui::testing::ScriptedTest {
protected:
    explicit ZulCoreTest(qvt::ui::BackendKind backend = qvt::ui::BackendKind::Scripted)
        : ScriptedTest(backend) {}

    void SetUp() override {
        ScriptedTest::SetUp();
        root_ = std::make_unique<qvt::test::SystemRoot>();
        SetFramework(1);
        RegisterFreshUtility();
        module_ = LoadLibrary(ZULCORE_MODULE);
        ASSERT_NE(module_, nullptr);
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
        if (module_ != nullptr) FreeLibrary(module_);
        root_.reset();
        ScriptedTest::TearDown();
    }

    // Sec_Frk under HKLM "Software\Quenda Technologies": a DWORD, or absent (the key stays).
    static void SetFramework(std::optional<DWORD> framework) {
        qvt::win::RegKey vendor;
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
        static int copies = 0;
        const fs::path copy = root_->Path() / ("VqWBUtil-" + std::to_string(++copies) + ".so");
        fs::copy_file(VQWBUTIL_SERVER, copy, fs::copy_options::overwrite_existing);
        ASSERT_EQ(qvt::test::RegisterServer(copy.string()), S_OK);
    }
    static void SetInstallDirectory(const std::string& folder) {
        qvt::win::RegKey product;
        ASSERT_EQ(product.Create(HKEY_LOCAL_MACHINE, kMainKey, KEY_ALL_ACCESS), ERROR_SUCCESS);
        product.WriteString("InstallDirectory", folder);
    }

    // The module's pages in a sheet, as the configuration manager shows them, starting at
    // page `start`; `shown` (when given) sees the list before the sheet shows it. The
    // sheet's answer.
    INT_PTR ShowPages(const std::function<void(PageList&)>& shown = {}, UINT start = 0) {
        PageList pages;
        EXPECT_EQ(create_(&pages), 1);
        if (shown) shown(pages);
        INT_PTR answer = 0;
        {
            CPropertySheet sheet("Configuration Manager", nullptr, start);
            for (CPropertyPage* page : pages) sheet.AddPage(page);
            answer = sheet.DoModal();
        }
        EXPECT_EQ(destroy_(&pages), 1);
        EXPECT_TRUE(script().Empty());
        return answer;
    }

    std::unique_ptr<qvt::test::SystemRoot> root_;
    HMODULE module_ = nullptr;
    qvt::settings::CreatePagesProc create_ = nullptr;
    qvt::settings::DestroyPagesProc destroy_ = nullptr;
    qvt::settings::HelpDisplayProc help_ = nullptr;
};

// ---- The provider contract
// ----------------------------------------------------------------------------

TEST_F(ZulCoreTest, TheSecurityFrameworkDecidesThePages) {
    const std::vector<UINT> all = {kBasicPage, kValidationPage, kAppearancePage};
    const std::vector<UINT> basic = {kBasicPage};
    // The validation page's certificate utility does not load under a framework other than
    // CryptoAPI's: its page tells so once, when it is built.
    const struct {
        const char* name;
        std::function<void()> set;
        std::vector<UINT> templates;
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
             const BYTE four[] = {4, 0, 0, 0, 9};
             vendor.WriteBinary("Sec_Frk", four);
         },
         basic, false},
        {"no vendor key", [] { RegDeleteTree(HKEY_LOCAL_MACHINE, kVendorKey); }, all, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetFramework(1);
        RegisterFreshUtility();
        c.set();
        if (c.internalError) script().ExpectMessageBox("Internal error.", IDOK);
        PageList pages;
        ASSERT_EQ(create_(&pages), 1);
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
    const std::vector<CPropertyPage*> made(pages.begin(), pages.end());
    // A page leaves the sheet that holds it when it is deleted.
    CPropertySheet sheet("Configuration Manager");
    for (CPropertyPage* page : pages) {
        if (page != nullptr) sheet.AddPage(page);
    }
    ASSERT_EQ(sheet.GetPageCount(), 3);
    EXPECT_EQ(destroy_(&pages), 1);
    EXPECT_EQ(sheet.GetPageCount(), 0);
    EXPECT_EQ(std::vector<CPropertyPage*>(pages.begin(), pages.end()), made);

    PageList empty;
    EXPECT_EQ(destroy_(&empty), 1);
    EXPECT_TRUE(empty.empty());
}

TEST_F(ZulCoreTest, HelpOpensTheTopicOfThePageThatSetItLast) {
    SetInstallDirectory("C:\\Program Files\\QVT");
    const std::string file = "C:\\Program Files\\QVT\\qvt.CHM>$global_show";
    std::vector<DWORD_PTR> opened;
    const auto help = [&](HWND) {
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
    script().On(kBasicPage).ShowPage(2);
    script().On(kAppearancePage).Do(help).ShowPage(1);  // the appearance page after the basic one
    script().On(kValidationPage).Do(help).ShowPage(2);
    script().On(kAppearancePage).Do(help).Click(IDCANCEL);
    ShowPages();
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
        RegDeleteTree(HKEY_CURRENT_USER, kVendorKey);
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
    key.WriteDword("ProxyInfo", 7);
    key.WriteString("HTTP Proxy", std::string(300, 'p'));
    key.WriteString("LDAP Server", std::string(259, 's'));
    key.WriteString("LDAP Base DN", std::string(260, 'b'));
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
            EXPECT_EQ(page.Control(kLdapBaseDn).text, std::string(259, 'x'));
        })
        .Click(IDOK);
    ShowPages();
    qvt::win::RegKey stored;
    ASSERT_EQ(stored.Open(HKEY_CURRENT_USER, kMainKey, KEY_READ), ERROR_SUCCESS);
    EXPECT_EQ(stored.ReadString("LDAP Base DN").ValueOr(""), std::string(259, 'x'));
    EXPECT_EQ(stored.ReadDword("LDAP Port").ValueOr(0), 70000u);  // left as it was
    EXPECT_EQ(stored.ReadDword("ProxyInfo").ValueOr(9), 0u);
}

TEST_F(ZulCoreTest, APortOutOfRangeKeepsTheStoredPort) {
    const struct {
        const char* typed;
        const char* shownNext;
    } steps[] = {
        {"389", "389"}, {"0", "389"}, {"70000", "389"}, {"", "389"}, {"65535", "65535"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.typed);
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
    EXPECT_EQ(proxyInfo(), "<absent>");
}

TEST_F(ZulCoreTest, WithoutPkiThePolicyControlsHideAndTheRestMovesUp) {
    SetFramework(4);
    qvt::win::RegKey key;
    ASSERT_EQ(key.Create(HKEY_CURRENT_USER, kMainKey, KEY_ALL_ACCESS), ERROR_SUCCESS);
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
            for (const int kept : {kProxyAuthDialog, kLdapServer, kLdapPort, kLdapSsl}) {
                EXPECT_TRUE(page.Control(kept).visible) << kept;
            }
        })
        .Check(kShredFiles)
        .Click(IDOK);
    ShowPages();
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
    if (page == nullptr || page->surface.Empty()) return "<nothing painted>";
    std::string outlines;
    for (const Cell& cell : kCells) {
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
    script().On(kBasicPage).ShowPage(2);
    script()
        .On(kAppearancePage)
        .Inspect([](const WindowSnapshot& sheet) {
            for (const int box : {kShowSignBmp, kShowSignText, kShowLabels, kShowTime, kShowReason,
                                  kShowLocation, kShowBorder}) {
                EXPECT_EQ(sheet.Control(box).check, BST_CHECKED) << box;
            }
            EXPECT_EQ(Outlines(sheet), "Top=blue Bottom=white Right=white Left=white ");
            EXPECT_FALSE(sheet.Control(ID_APPLY_NOW).enabled);
            EXPECT_EQ(sheet.Control(kLeft.picture).image.width, 144);
            EXPECT_EQ(sheet.Control(kLeft.picture).image.height, 50);
        })
        .Click(kLeft.picture)
        .Inspect([](const WindowSnapshot& sheet) {
            EXPECT_EQ(Outlines(sheet), "Top=white Bottom=white Right=white Left=blue ");
            EXPECT_TRUE(sheet.Control(ID_APPLY_NOW).enabled);
        })
        .Click(IDOK);
    ShowPages();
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
            for (const int item : {kShowLabels, kShowTime, kShowReason, kShowLocation}) {
                EXPECT_FALSE(sheet.Control(item).enabled) << item;
            }
            for (const Cell& cell : kCells) EXPECT_FALSE(sheet.Control(cell.picture).enabled);
        })
        .Check(kShowSignBmp, false)
        .Inspect([](const WindowSnapshot& sheet) {
            EXPECT_EQ(sheet.Control(kShowSignBmp).check, BST_CHECKED);
        })
        .Click(IDOK);
    ShowPages();
    EXPECT_EQ(UserValues(kPositionKey),
              "dwShowBorder=dword:1\ndwShowLabels=dword:0\ndwShowLocation=dword:1\n"
              "dwShowReason=dword:1\ndwShowSignBmp=dword:1\ndwShowSignText=dword:0\n"
              "dwShowTime=dword:1\nstrPosition=sz:top\n");
}

TEST_F(ZulCoreTest, TheStoredPositionIsFramedWithoutRegardToCase) {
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
        fs::remove(hive);
        fs::create_directory(hive);
        // Nor can the validation page's certificate utility be found then.
        script().ExpectMessageBox("Internal error.", IDOK);
        script().On(c.page).Click(IDOK);
        script().ExpectMessageBox("Internal error.", IDOK);
        script().On(c.page).Click(IDCANCEL);
        EXPECT_EQ(ShowPages({}, c.index), IDCANCEL);
        const auto& shown = qvt::ui::ShownMessageBoxes();
        ASSERT_FALSE(shown.empty());
        EXPECT_NE(shown.back().type & MB_ICONERROR, 0u);
        fs::remove(hive);
    }
}

// ---- What the pages write is what the system reads
// ----------------------------------------------------

TEST_F(ZulCoreTest, TheShredBoxDecidesWhetherAFileIsOverwrittenBeforeItGoes) {
    ASSERT_EQ(qvt::test::RegisterServer(VQWBUTIL_SERVER), S_OK);
    const struct {
        bool shred;
        bool overwritten;
    } cases[] = {{true, true}, {false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shred);
        script().On(kBasicPage).Check(kShredFiles, c.shred).Click(IDOK);
        ShowPages();

        const fs::path file = root_->Path() / "secret.txt";
        const fs::path link = root_->Path() / "second-link.txt";
        const std::string secret = "the plaintext of a signed document";
        qvt::test::WriteFile(file, secret);
        fs::remove(link);
        fs::create_hard_link(file, link);
        {
            ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
            qvt::com::ComPtr<IVqWBUtil> utility;
            ASSERT_EQ(CoCreateInstance(CLSID_VqWBUtil, nullptr, CLSCTX_INPROC_SERVER, IID_IVqWBUtil,
                                       utility.OutVoid()),
                      S_OK);
            EXPECT_EQ(utility->ShredFile(file.string().c_str()), S_OK);
            utility.Reset();
            CoUninitialize();
        }
        EXPECT_FALSE(fs::exists(file));
        EXPECT_EQ(qvt::test::ReadText(link) != secret, c.overwritten);
        EXPECT_EQ(qvt::test::ReadText(link).size(), secret.size());
    }
}

// ---- The signing certificates of all providers -----------------------------------------------

TEST_F(ZulCoreTest, TheCertificateListTellsWhyItIsEmpty) {
    st_VQ_DATA_BLOB_LIST list{};
    // No signing provider registered: its creation's failure, told as an internal error.
    script().ExpectMessageBox("Internal error.", IDOK);
    EXPECT_TRUE(FAILED(qvt::zulcore::GetAllSigningCertsForAllCSPs(&list)));
    EXPECT_EQ(list.dwSizeOfList, 0u);
    EXPECT_EQ(list.pListOfBlob, nullptr);

    // Registered, with providers that hold no signing key: an empty list and no message.
    ASSERT_EQ(qvt::test::RegisterServer(QVT_CAPI_CATALOGUE), S_OK);
    ASSERT_EQ(qvt::test::RegisterServer(VQSIGN_SERVER), S_OK);
    qvt::ui::ClearRecords();
    EXPECT_EQ(qvt::zulcore::GetAllSigningCertsForAllCSPs(&list), S_OK);
    EXPECT_EQ(list.dwSizeOfList, 0u);
    EXPECT_TRUE(qvt::ui::ShownMessageBoxes().empty());
    qvt::zulcore::FreeCertificateList(&list);
}

// ---- Pictures
// -------------------------------------------------------------------------------------------------

class ZulCorePictureTest : public ZulCoreTest {
protected:
    ZulCorePictureTest() : ZulCoreTest(qvt::ui::BackendKind::Qt) {}
};

// The sheet with the basic page and with the appearance page, saved beside the test program
// for people to look at; the chosen layout's blue frame shows around its picture.
TEST_F(ZulCorePictureTest, TheSheetWithTheBasicAndTheAppearancePages) {
    const fs::path basic = fs::path(ZULCORE_PICTURES) / "zulcore_basic_settings.png";
    const fs::path appearance = fs::path(ZULCORE_PICTURES) / "zulcore_signature_appearance.png";
    fs::remove(basic);
    fs::remove(appearance);
    std::vector<RECT> frames;
    script()
        .On(kBasicPage)
        .Do([&](HWND window) { EXPECT_TRUE(qvt::ui::SaveScreenshot(window, basic.string())); })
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
    ASSERT_EQ(frames.size(), std::size(kCells));
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(kCells[i].position);
        const RECT& frame = frames[i];
        const QColor outside = picture.pixelColor(frame.left - 1, (frame.top + frame.bottom) / 2);
        const QColor expected = kCells[i].picture == kRight.picture ? QColor(0, 0, 128) : Qt::white;
        // The view may shade a channel by a step or two.
        EXPECT_LE(std::abs(outside.red() - expected.red()) +
                      std::abs(outside.green() - expected.green()) +
                      std::abs(outside.blue() - expected.blue()),
                  12)
            << outside.name().toStdString();
    }
    EXPECT_FALSE(QImage(QString::fromStdString(basic.string())).isNull());
}

}  // namespace
