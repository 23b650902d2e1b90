// The control as its hosts meet it: the registration of the module, the safety answers and
// the refusals to pages that are not trusted, the property page, the drawing, the protocol
// version and the status, and the members around a posted form.
#include <gtest/gtest.h>

#include <filesystem>

#include "WfqFixture.h"
#include "com/bstr.h"
#include "com/dispatch_driver.h"
#include "log/DirectLog.h"
#include "resource.h"
#include "testing/Files.h"
#include "testing/Registry.h"
#include "testing/Servers.h"
#include "ui/afxwin.h"
#include "win/paths.h"

namespace qvt::vqwfqdn::test {
namespace {

using com::ComPtr;
using com::Variant;
using qvt::test::ClassesText;

// Stands apart from the fixture with a system root of its own, because the module is registered,
// used through COM and unregistered again within the test.
TEST(ModuleTest, RegistersTheControlItsPageAndItsTypeLibrary) {
    qvt::test::ComSystemRoot root;
    // A copy of the classes before registration. The export at the end must equal it, so a key
    // left behind by unregistering fails the test.
    const std::string before = qvt::test::ExportClasses();
    ASSERT_EQ(qvt::test::CallServerExport(VQWFQDN_MODULE, "DllRegisterServer"), S_OK);
    // The expected module path is resolved first, so links or relative parts in VQWFQDN_MODULE do
    // not spoil the comparison.
    const std::string path = std::filesystem::canonical(VQWFQDN_MODULE).string();
    const std::string control = "CLSID\\{C271E6A6-BC7F-11D4-A2AB-0080ADA731F7}";
    const std::string libid = "{C271E6A3-BC7F-11D4-A2AB-0080ADA731F7}";
    // An empty `value` means the key's default value. The text "<no key>" expects the key to be
    // absent, which is how the test states that the control is not offered as insertable.
    struct Expected {
        std::string key;
        const char* value;
        std::string text;
    } expected[] = {
        {control, "", "VQWFQDN Control"},
        {control + "\\ProgID", "", "VQWFQDN.VQWFQDNCtrl.1"},
        {control + "\\InprocServer32", "", path},
        {control + "\\InprocServer32", "ThreadingModel", "Apartment"},
        {control + "\\Insertable", "", "<no key>"},
        {control + "\\MiscStatus\\1", "", "131473"},  // 0x20191
        {control + "\\ToolboxBitmap32", "", path + ", 1"},
        {control + "\\TypeLib", "", libid},
        {control + "\\Version", "", "1.0"},
        {"CLSID\\{C271E6A7-BC7F-11D4-A2AB-0080ADA731F7}", "", "VQWFQDN Property Page"},
        {"VQWFQDN.VQWFQDNPropPage.1\\CLSID", "", "{C271E6A7-BC7F-11D4-A2AB-0080ADA731F7}"},
        {"TypeLib\\" + libid + "\\1.0", "", "VQWFQDN ActiveX Control module"},
        {"Interface\\{C271E6A4-BC7F-11D4-A2AB-0080ADA731F7}", "", "_DVQWFQDN"},
        {"Interface\\{C271E6A5-BC7F-11D4-A2AB-0080ADA731F7}", "", "_DVQWFQDNEvents"},
    };
    for (const Expected& e : expected) {
        EXPECT_EQ(ClassesText(e.key, e.value), e.text) << e.key << " " << e.value;
    }

    // Made by its ProgID, its members are found by name at their DISPIDs.
    ComPtr<IDispatch> made;
    ASSERT_EQ(CoCreateInstance(CLSID_VQWFQDN, nullptr, CLSCTX_INPROC_SERVER, DIID__DVQWFQDN,
                               made.OutVoid()),
              S_OK);
    com::DispatchDriver driver(made.get(), false);
    // Hosts may bind by name at run time or have the numbers compiled in, so a member must keep
    // its DISPID even when others are added.
    const std::pair<const char*, DISPID> members[] = {
        {"DownloadURLToFile", 3},      {"GetStatus", 4},
        {"DetermineSecfrk", 5},        {"InstallClient", 6},
        {"CheckInstallCompletion", 7}, {"PostDataForPDFSignVerification", 10},
        {"DownloadURLToFileEx", 17},   {"SetVersion", 18},
        {"GetStatusString", 19},       {"SetUserAgent", 20},
        {"IsAcrobatPresent", 21},
    };
    for (const auto& [name, expected] : members) {
        // Reset in each round, so that a failed lookup cannot pass with the number of the member
        // before it.
        DISPID id = DISPID_UNKNOWN;
        EXPECT_EQ(driver.GetIDOfName(name, &id), S_OK) << name;
        EXPECT_EQ(id, expected) << name;
    }

    // The page: its caption, its template's size and its help.
    ComPtr<IPropertyPage> page;
    ASSERT_EQ(CoCreateInstance(CLSID_VQWFQDNPropPage, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IPropertyPage, page.OutVoid()),
              S_OK);
    PROPPAGEINFO info{};
    ASSERT_EQ(page->GetPageInfo(&info), S_OK);
    EXPECT_EQ(std::u16string(info.pszTitle), u"General");
    EXPECT_EQ(std::u16string(info.pszDocString), u"Names to appear in the control");
    EXPECT_EQ(std::u16string(info.pszHelpFile), u"VQWFQDN.HLP");
    EXPECT_EQ(info.size.cx, 250);
    EXPECT_EQ(info.size.cy, 62);
    // COM hands the strings of GetPageInfo over to the caller, who frees them with CoTaskMemFree.
    // The same goes for the array that GetPages fills in below.
    CoTaskMemFree(info.pszTitle);
    CoTaskMemFree(info.pszDocString);
    CoTaskMemFree(info.pszHelpFile);
    ComPtr<ISpecifyPropertyPages> pages;
    ASSERT_EQ(made->QueryInterface(IID_ISpecifyPropertyPages, pages.OutVoid()), S_OK);
    CAUUID ids{};
    ASSERT_EQ(pages->GetPages(&ids), S_OK);
    ASSERT_EQ(ids.cElems, 1u);
    EXPECT_EQ(ids.pElems[0], CLSID_VQWFQDNPropPage);
    CoTaskMemFree(ids.pElems);

    // The pointers into the module are given up before it is unregistered, so no object outlives
    // its server's registration.
    page.Reset();
    pages.Reset();
    driver.ReleaseDispatch();
    made.Reset();
    ASSERT_EQ(qvt::test::CallServerExport(VQWFQDN_MODULE, "DllUnregisterServer"), S_OK);
    EXPECT_EQ(qvt::test::ExportClasses(), before);
}

class ControlTest : public WfqTest {
protected:
    // Each call hands out a new reference to the same control. Options set through one pointer
    // therefore stay in force after that pointer is released.
    ComPtr<IObjectSafety> Safety() {
        ComPtr<IObjectSafety> safety;
        EXPECT_EQ(control_->QueryInterface(IID_IObjectSafety, safety.OutVoid()), S_OK);
        return safety;
    }
};

TEST_F(ControlTest, SafetyIsSupportedAndEnabledOnlyWhenTheHostAsks) {
    const ComPtr<IObjectSafety> safety = Safety();
    DWORD supported = 0;
    DWORD enabled = 0;
    ASSERT_EQ(safety->GetInterfaceSafetyOptions(IID_IDispatch, &supported, &enabled), S_OK);
    // 3 is the sum of INTERFACESAFE_FOR_UNTRUSTED_CALLER (1) and INTERFACESAFE_FOR_UNTRUSTED_DATA
    // (2). Both are supported from the start, yet neither is enabled until the host sets it.
    EXPECT_EQ(supported, 3u);
    EXPECT_EQ(enabled, 0u);
    ASSERT_EQ(safety->SetInterfaceSafetyOptions(IID_IDispatch, 3, 3), S_OK);
    ASSERT_EQ(safety->GetInterfaceSafetyOptions(IID_IDispatch, &supported, &enabled), S_OK);
    EXPECT_EQ(supported, 3u);
    EXPECT_EQ(enabled, 3u);
}

TEST_F(ControlTest, AnUntrustedCallerIsRefusedWhatReachesTheNetworkFilesOrInstalls) {
    // The server would answer with success, so an empty result can come only from the refusal, and
    // the request list can later show that nothing was sent.
    const auto server = Serve({Reply(200, "x")});
    // The caller option alone is enough to bring on the refusals. It is set through a temporary
    // pointer, and the control keeps it.
    ASSERT_EQ(Safety()->SetInterfaceSafetyOptions(IID_IDispatch, INTERFACESAFE_FOR_UNTRUSTED_CALLER,
                                                  INTERFACESAFE_FOR_UNTRUSTED_CALLER),
              S_OK);
    constexpr char kNotAllowed[] = "This page is not allowed to use the Quenda Pagewright Plug-In.";
    const std::string url = server->Url("/");
    EXPECT_EQ(DownloadURLToFileEx(url, 0, ""), "");
    EXPECT_EQ(Status(), kNotAllowed);
    SetVersion(50);
    EXPECT_EQ(PostData(url, 1, "a=1"), "");
    EXPECT_EQ(DownloadURLToFile(url), "");
    // DownloadURLToFile otherwise moves the control to version 40. Finding 50 shows that the
    // refused call stopped before that step.
    EXPECT_EQ(State().protocolVersion, 50);
    // Refused members answer with their result types, before their arguments are read.
    for (const auto& [id, type] : {std::pair<DISPID, VARTYPE>{dispid::InstallClient, VT_BOOL},
                                   {dispid::DownloadSEPageEx, VT_BSTR}}) {
        Variant result;
        // No arguments are passed although the members take some. S_OK with a result of the right
        // type shows that the refusal comes before the arguments are looked at.
        EXPECT_EQ(driver_.InvokeArgs(id, DISPATCH_METHOD, &result, nullptr, 0), S_OK);
        EXPECT_EQ(result.vt, type);
    }
    EXPECT_TRUE(server->Requests().empty());
    EXPECT_TRUE(TemporaryFiles().empty());
    // What only reads stays open.
    EXPECT_FALSE(SetUserAgent("agent"));
    // The status members still answer an untrusted caller, so a page can learn why its call gave
    // nothing.
    EXPECT_EQ(StatusString(), kNotAllowed);
    Variant framework;
    EXPECT_EQ(driver_.InvokeMethod(dispid::DetermineSecfrk, &framework, 0, true, false, false),
              S_OK);
    EXPECT_EQ(framework.lVal, 1);
}

TEST_F(ControlTest, TheOlderMethodSetsVersion40ForLaterCallsAndSetVersionStoresAnything) {
    EXPECT_EQ(Status(), "");
    EXPECT_EQ(State().protocolVersion, 50);
    const auto server = Serve({Reply(200, "old")});
    // The older method switches the version as a side effect, and the switch lasts:
    // DownloadURLToFileEx below runs in version 40 and leaves it there.
    const std::string path = DownloadURLToFile(server->Url("/old"));
    EXPECT_EQ(State().protocolVersion, 40);
    EXPECT_EQ(Status(), "Success");
    EXPECT_EQ(StatusString(), Status());
    // A "Zul*.tmp" file of the private temporary folder.
    const std::filesystem::path file(path);
    // parent_path() drops the separator at the end while TempFolder() keeps it, hence the added
    // slash.
    EXPECT_EQ(file.parent_path().string() + "/", win::TempFolder());
    EXPECT_TRUE(file.filename().string().starts_with("Zul")) << path;
    EXPECT_EQ(file.extension(), ".tmp");
    EXPECT_EQ(qvt::test::ReadText(file), "old");
    ASSERT_FALSE(DownloadURLToFileEx(server->Url("/new"), 0, "").empty());
    EXPECT_EQ(State().protocolVersion, 40);
    // There is no range check: 0 and -1 are stored just as they are given.
    for (const int version : {50, 0, -1}) {
        SetVersion(version);
        EXPECT_EQ(State().protocolVersion, version);
    }
    // SetVersion leaves the status alone, so it is still that of the last download.
    EXPECT_EQ(Status(), "Success");
    EXPECT_FALSE(SetUserAgent(""));
    EXPECT_EQ(State().userAgent, "");
}

TEST_F(ControlTest, PostingAnswersTheServersTextAndKeepsOnlyAForeignReceipt) {
    // The length is given because the text holds a null byte: 4 for "%PDF", 1 for the null and 4
    // for "tail" make 9. Without it the string would end after "%PDF".
    std::string receipt("%PDF\0tail", 9);
    // The replies match the three posts below in order: plain text, a receipt marked NonWFQRcpt,
    // and an error.
    const auto server =
        Serve({Reply(200, "C1&S1&H1&2&1"),
               Reply(200, receipt, {"Status: NonWFQRcpt", "Content-Type: application/pdf"}),
               Reply(200, "Form expired", {"Status: Error"})});
    // Starts from 40 so that the 50 found after the post can only have been set by the post
    // itself.
    SetVersion(40);
    EXPECT_EQ(PostData(server->Url("/verify"), 1, "sig=abc"), "C1&S1&H1&2&1");
    EXPECT_EQ(Status(), "Success");
    EXPECT_EQ(State().protocolVersion, 50);
    EXPECT_TRUE(TemporaryFiles().empty());

    // The answer stops at the null byte of the receipt, so only "%PDF" comes back, and the receipt
    // is kept as a file. The Status header of the reply becomes the control's status.
    EXPECT_EQ(PostData(server->Url("/verify"), 1, "sig=abc"), "%PDF");
    EXPECT_EQ(Status(), "NonWFQRcpt");
    const std::vector<std::string> kept = TemporaryFiles();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(kept[0].ends_with(".pdf"));

    // With "Status: Error" the body becomes the status text and the member answers nothing.
    EXPECT_EQ(PostData(server->Url("/verify"), 1, "sig=abc"), "");
    EXPECT_EQ(Status(), "Form expired");
    // The same list as before: the error adds no file, and the receipt kept earlier is still
    // there.
    EXPECT_EQ(TemporaryFiles(), kept);
}

// The receipt's parameters are a URL whose query holds what the receipt is fetched with: the
// log names the URL without it, as it names every other URL.
TEST_F(ControlTest, TheReceiptsParametersAreLoggedWithoutTheirQuery) {
    const std::string params = "https://receipts.example/r?token=T0K3N&sig=1";
    const auto server = Serve({Reply(200, params)});
    // The log level is a global that outlasts this test, so it is saved here and put back right
    // after the post.
    const DWORD level = g_dwDirectLogLevel;
    g_dwDirectLogLevel = kLogTrace | kLogWarning | kLogError;
    EXPECT_EQ(PostData(server->Url("/verify"), 1, "sig=abc"), params);
    g_dwDirectLogLevel = level;
    const std::string log = qvt::test::ReadText(qvt::win::MapPath(kDirectLogFile));
    // This check gives the next one its weight: the entry was written, so the missing token is not
    // just the sign of an empty log.
    EXPECT_NE(log.find("PDFReceiptParams: https://receipts.example/r"), std::string::npos) << log;
    EXPECT_EQ(log.find("T0K3N"), std::string::npos) << log;
}

TEST_F(ControlTest, AStatusIdWithoutTextEmptiesTheStatus) {
    WfqStatus status;
    status.SetStatus(IDS_FILE_SYSTEM);
    EXPECT_EQ(status.Text(), "File System Error. ");
    status.SetComposed(IDS_CANNOT_CREATE_FOLDER, "C:\\Archive");
    EXPECT_EQ(status.Text(), " Cannot create folder :  C:\\Archive");
    // The limit holds for the composed text as a whole, so of the 2000 characters only what fits
    // into 1023 after the leading words is left.
    status.SetComposed(IDS_CANNOT_CREATE_FOLDER, std::string(2000, 'x'));
    EXPECT_EQ(status.Text().size(), 1023u);
    // SetStatus takes the resource text without formatting it, so the "%s" stays in place; only
    // SetComposed fills something in.
    status.SetStatus(IDS_FOLDER_MISSING);
    EXPECT_EQ(status.Text(),
              "\"The folder:\n\n %s\n\n does not exist. Do you want the folder to be created?\"");
    // No text belongs to 999. The earlier status has to go, or it would pass for the result of the
    // later step.
    status.SetStatus(999);
    EXPECT_EQ(status.Text(), "");
}

TEST_F(ControlTest, DrawsAnEllipseOnWhite) {
    ComPtr<IViewObject> view;
    ASSERT_EQ(control_->QueryInterface(IID_IViewObject, view.OutVoid()), S_OK);
    HDC screen = CreateDC("DISPLAY", nullptr, nullptr, nullptr);
    HDC dc = CreateCompatibleDC(screen);
    // Made from the screen's context, not from the memory one: a new memory context holds a
    // one-pixel monochrome bitmap, and a bitmap compatible with it would be monochrome too.
    HBITMAP bitmap = CreateCompatibleBitmap(screen, 60, 40);
    DeleteDC(screen);
    // The previous bitmap is kept so that it can be selected again before the cleanup; GDI does
    // not allow a bitmap to be deleted while it is selected.
    HGDIOBJ old = SelectObject(dc, bitmap);
    RECT all{0, 0, 60, 40};
    // With a black ground, a white corner must have been painted by the control, and a black pixel
    // outside shows that it kept to its bounds.
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    // The centre lies at ((10 + 50) / 2, (10 + 30) / 2) = (30, 20). The outline therefore touches
    // the left edge at (10, 20), and (30, 20) is well inside.
    const RECTL bounds{10, 10, 50, 30};
    ASSERT_EQ(view->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, dc, &bounds, nullptr,
                         nullptr, 0),
              S_OK);
    EXPECT_EQ(GetPixel(dc, 5, 5), RGB(0, 0, 0));          // outside the control
    EXPECT_EQ(GetPixel(dc, 11, 11), RGB(255, 255, 255));  // a corner: white
    EXPECT_EQ(GetPixel(dc, 10, 20), RGB(0, 0, 0));        // the ellipse's left end
    EXPECT_EQ(GetPixel(dc, 30, 20), RGB(255, 255, 255));  // inside it
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
}

}  // namespace
}  // namespace qvt::vqwfqdn::test
