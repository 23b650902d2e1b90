// The control frame through a real control server: registration, creation by ProgID,
// object safety, drawing into a bitmap, hosting, and the property page verb.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "com/com.h"
#include "com/control_host.h"
#include "com/ole.h"
#include "com/typeinfo.h"
#include "host_dialog_ids.h"
#include "test_control.h"
#include "testing/Servers.h"
#include "ui/afxwin.h"
#include "ui/axhost.h"
#include "ui/gdi.h"
#include "ui/testing/scripted_test.h"
#include "win/registry.h"

namespace {

using qvt::com::ComPtr;
using qvt::com::Variant;

using qvt::test::CallServerExport;
using qvt::test::ExportClasses;

// A fresh system root per test, COM initialised, dialogs scripted.
class ControlTest : public qvt::ui::testing::ScriptedTest {
protected:
    // GoogleTest builds a new fixture object for each test, so registry entries made by one test
    // are not seen by the next. That is why the tests that create the control first call
    // DllRegisterServer themselves.
    qvt::test::ComSystemRoot root_;
};

// Key of the control's class; the table of expected entries appends its subkeys to this prefix.
const std::string kCtrlKey = "CLSID\\" + qvt::com::GuidToString(CLSID_TestCtrl);

// Compares text exports of the classes registry taken at three moments: before, after the first
// registration and after unregistering. The table in between checks single entries, so a failure
// there names the key, while the exports catch any entry the table does not list.
TEST_F(ControlTest, RegistersTheControlKeysAndUnregistersToTheStateBefore) {
    const std::string before = ExportClasses();
    ASSERT_EQ(CallServerExport(TEST_CONTROL, "DllRegisterServer"), S_OK);
    // The server registers its resolved absolute path, so the expected text must be resolved too;
    // a relative path or a symbolic link in TEST_CONTROL would otherwise not match InprocServer32
    // and ToolboxBitmap32.
    const std::string path = std::filesystem::canonical(TEST_CONTROL).string();
    const std::string libid = qvt::com::GuidToString(LIBID_QvtTestCtrlLib);
    // An empty value name stands for the key's default value. The texts "<no value>" and "<no
    // key>" keep two cases apart: Control must exist without a default value, Insertable must not
    // exist at all.
    struct Expected {
        std::string key;
        const char* value;
        std::string text;
    };
    // MiscStatus\1 is the entry for DVASPECT_CONTENT, which is 1. Its number is the sum of the
    // OLEMISC flags in kTestCtrlClass: 0x20000 + 0x100 + 0x80 + 0x10 + 0x1 = 0x20191, or 131473 in
    // decimal. The ", 1" after the toolbox bitmap's path is the resource id IDB_TESTCTRL.
    const Expected expected[] = {
        {kCtrlKey, "", "TestCtrl Control"},
        {kCtrlKey + "\\ProgID", "", "QvtTest.TestCtrl.1"},
        {kCtrlKey + "\\InprocServer32", "", path},
        {kCtrlKey + "\\InprocServer32", "ThreadingModel", "Apartment"},
        {kCtrlKey + "\\Control", "", "<no value>"},
        {kCtrlKey + "\\Insertable", "", "<no key>"},
        {kCtrlKey + "\\MiscStatus", "", "0"},
        {kCtrlKey + "\\MiscStatus\\1", "", "131473"},  // 0x20191
        {kCtrlKey + "\\ToolboxBitmap32", "", path + ", 1"},
        {kCtrlKey + "\\TypeLib", "", libid},
        {kCtrlKey + "\\Version", "", "1.0"},
        {"QvtTest.TestCtrl.1\\CLSID", "", qvt::com::GuidToString(CLSID_TestCtrl)},
        {"CLSID\\" + qvt::com::GuidToString(CLSID_TestCtrlPropPage), "", "TestCtrl Property Page"},
        {"QvtTest.TestCtrlPropPage.1\\CLSID", "", qvt::com::GuidToString(CLSID_TestCtrlPropPage)},
        {"TypeLib\\" + libid + "\\1.0", "", "QvtTestCtrl ActiveX Control module"},
        {"Interface\\" + qvt::com::GuidToString(DIID__DTestCtrl), "", "_DTestCtrl"},
    };
    // EXPECT rather than ASSERT lets the loop go on after a mismatch, so one run reports all wrong
    // entries.
    for (const Expected& e : expected) {
        EXPECT_EQ(qvt::test::ClassesText(e.key, e.value), e.text) << e.key << " " << e.value;
    }
    // Registering again changes nothing; unregistering leaves the registry as it was.
    const std::string registered = ExportClasses();
    ASSERT_EQ(CallServerExport(TEST_CONTROL, "DllRegisterServer"), S_OK);
    EXPECT_EQ(ExportClasses(), registered);
    // Two registrations came before this, yet a single unregistration must restore the first
    // export: registering overwrites and does not count.
    ASSERT_EQ(CallServerExport(TEST_CONTROL, "DllUnregisterServer"), S_OK);
    EXPECT_EQ(ExportClasses(), before);
}

// Uses a second module whose type library cannot be found. Both entry points must report that with
// the self-registration code instead of a general failure.
TEST_F(ControlTest, AModuleWithoutItsTypeLibraryAnswersTheSelfRegistrationCode) {
    const std::string before = ExportClasses();
    EXPECT_EQ(CallServerExport(TEST_CONTROL_NO_TYPELIB, "DllRegisterServer"), SELFREG_E_TYPELIB);
    // A failed registration must leave no partial entries behind, neither class keys nor ProgIDs.
    EXPECT_EQ(ExportClasses(), before);
    EXPECT_EQ(CallServerExport(TEST_CONTROL_NO_TYPELIB, "DllUnregisterServer"), SELFREG_E_TYPELIB);
}

// Drives the bare object without a ControlHost, so no client site is ever set. Safety options,
// property pages and the status bits must be available in that state, because a container may ask
// for them before it decides to site the control.
TEST_F(ControlTest, MadeByProgIdItAnswersSafetyAndPagesButNoCallsBeforeASite) {
    ASSERT_EQ(CallServerExport(TEST_CONTROL, "DllRegisterServer"), S_OK);
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(u"QvtTest.TestCtrl.1", &clsid), S_OK);
    ComPtr<IDispatch> control;
    ASSERT_EQ(
        CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, DIID__DTestCtrl, control.OutVoid()),
        S_OK);
    // The driver works on the raw pointer; control is declared earlier and so outlives it.
    qvt::com::DispatchDriver driver(control.get(), false);
    Variant result;
    // AddText is a valid member and the argument fits, so the missing site is the reason for the
    // refusal. The same call succeeds in the hosted test.
    EXPECT_EQ(driver.InvokeMethod(kDispAddText, &result, "x"), E_UNEXPECTED);

    ComPtr<IObjectSafety> safety;
    ASSERT_EQ(control.QueryInterface(IID_IObjectSafety, safety), S_OK);
    // 3 is INTERFACESAFE_FOR_UNTRUSTED_CALLER (1) plus INTERFACESAFE_FOR_UNTRUSTED_DATA (2), the
    // two bits the control's constructor turns on. The answer must be the same for each of the
    // three interfaces asked about.
    for (const IID* iid : {&IID_IDispatch, &DIID__DTestCtrl, &IID_IUnknown}) {
        DWORD supported = 0, enabled = 0;
        ASSERT_EQ(safety->GetInterfaceSafetyOptions(*iid, &supported, &enabled), S_OK);
        EXPECT_EQ(supported, 3u);
        EXPECT_EQ(enabled, 3u);
    }
    EXPECT_EQ(safety->SetInterfaceSafetyOptions(IID_IDispatch, 3, 3), S_OK);
    // The second argument is the mask of options to change and the third their new values. Mask 3
    // with value 0 therefore turns both bits off, while the supported set stays 3.
    EXPECT_EQ(safety->SetInterfaceSafetyOptions(IID_IDispatch, 3, 0), S_OK);
    // What the host enabled last is what the control reports (and acts on).
    DWORD supported = 0, enabled = 0;
    ASSERT_EQ(safety->GetInterfaceSafetyOptions(IID_IDispatch, &supported, &enabled), S_OK);
    EXPECT_EQ(supported, 3u);
    EXPECT_EQ(enabled, 0u);
    // Only bit 1 is in the mask here, so the data bit keeps the 0 from the call before: enabled
    // goes from 0 to 1, not back to 3.
    EXPECT_EQ(safety->SetInterfaceSafetyOptions(IID_IDispatch, INTERFACESAFE_FOR_UNTRUSTED_CALLER,
                                                INTERFACESAFE_FOR_UNTRUSTED_CALLER),
              S_OK);
    ASSERT_EQ(safety->GetInterfaceSafetyOptions(IID_IDispatch, &supported, &enabled), S_OK);
    EXPECT_EQ(enabled, INTERFACESAFE_FOR_UNTRUSTED_CALLER);

    ComPtr<ISpecifyPropertyPages> specify;
    ASSERT_EQ(control.QueryInterface(IID_ISpecifyPropertyPages, specify), S_OK);
    // The control allocates the array of page ids and the caller owns it, hence the CoTaskMemFree
    // once the single id has been compared.
    CAUUID pages{};
    ASSERT_EQ(specify->GetPages(&pages), S_OK);
    ASSERT_EQ(pages.cElems, 1u);
    EXPECT_EQ(pages.pElems[0], CLSID_TestCtrlPropPage);
    CoTaskMemFree(pages.pElems);

    ComPtr<IOleObject> ole;
    ASSERT_EQ(control.QueryInterface(IID_IOleObject, ole), S_OK);
    DWORD status = 0;
    // The object must report the same bits that registration wrote under MiscStatus\1, so a
    // container gets one answer from the registry and from the control.
    ASSERT_EQ(ole->GetMiscStatus(DVASPECT_CONTENT, &status), S_OK);
    EXPECT_EQ(status, 0x20191u);
}

// Names, DISPIDs, parameters, help strings and enumeration values, as the type library
// declares them, through the control's own IDispatch::GetTypeInfo and by registration.
TEST_F(ControlTest, ItsTypeInformationComesFromTheTypeLibrary) {
    ASSERT_EQ(CallServerExport(TEST_CONTROL, "DllRegisterServer"), S_OK);
    ComPtr<IDispatch> control;
    ASSERT_EQ(CoCreateInstance(CLSID_TestCtrl, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                               control.OutVoid()),
              S_OK);
    // A count of 1 means that type information exists, and index 0 is then the sole valid index;
    // index 1 must give DISP_E_BADINDEX.
    UINT count = 0;
    ASSERT_EQ(control->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
    ComPtr<ITypeInfo> info;
    ASSERT_EQ(control->GetTypeInfo(0, 0, &info), S_OK);
    ComPtr<ITypeInfo> none;
    EXPECT_EQ(control->GetTypeInfo(1, 0, &none), DISP_E_BADINDEX);

    TYPEATTR* attr = nullptr;
    ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr->guid, DIID__DTestCtrl);
    EXPECT_EQ(attr->typekind, TKIND_DISPATCH);
    // The two functions are AddText and IsEmpty. The six variables are the properties: Caption,
    // Shape, Focused, HostName and the two stock colours. Together they match the eight entries of
    // CTestCtrl::DispatchMap, so a member added to one side must be added to the other and counted
    // here.
    EXPECT_EQ(attr->cFuncs, 2);
    EXPECT_EQ(attr->cVars, 6);
    info->ReleaseTypeAttr(attr);

    // Every member's DISPID, by name, matches what the dispatch map answers.
    struct Member {
        const char16_t* name;
        MEMBERID memid;
    };
    // Each name is looked up twice, in the type library and in the control's dispatch map, because
    // the two are written separately and could drift apart. The lower-case "addtext" checks that
    // both lookups ignore case.
    for (const Member& m :
         {Member{u"Caption", kDispCaption}, Member{u"addtext", kDispAddText},
          Member{u"IsEmpty", kDispIsEmpty}, Member{u"BackColor", DISPID_BACKCOLOR},
          Member{u"HostName", kDispHostName}}) {
        // GetIDsOfNames takes an array of non-const string pointers, hence the cast.
        LPOLESTR name = const_cast<LPOLESTR>(m.name);
        MEMBERID fromInfo = 0;
        DISPID fromDispatch = 0;
        ASSERT_EQ(info->GetIDsOfNames(&name, 1, &fromInfo), S_OK);
        ASSERT_EQ(control->GetIDsOfNames(IID_NULL, &name, 1, 0, &fromDispatch), S_OK);
        EXPECT_EQ(fromInfo, m.memid);
        EXPECT_EQ(fromDispatch, m.memid);
    }

    FUNCDESC* func = nullptr;
    // Functions are indexed by their position in the library, not by DISPID: index 0 is AddText,
    // whose DISPID is 3. Its types are the automation ones, BSTR and VT_I4, although the C++
    // method takes an LPCSTR and returns an int.
    ASSERT_EQ(info->GetFuncDesc(0, &func), S_OK);
    EXPECT_EQ(func->memid, kDispAddText);
    EXPECT_EQ(func->invkind, INVOKE_FUNC);
    ASSERT_EQ(func->cParams, 1);
    EXPECT_EQ(func->lprgelemdescParam[0].tdesc.vt, VT_BSTR);
    EXPECT_EQ(func->elemdescFunc.tdesc.vt, VT_I4);
    info->ReleaseFuncDesc(func);
    // GetNames puts the member's own name first and its parameters after it. There is room for
    // three, but AddText has one parameter, so two are filled, and the caller frees each of them.
    BSTR names[3] = {};
    UINT got = 0;
    ASSERT_EQ(info->GetNames(kDispAddText, names, 3, &got), S_OK);
    ASSERT_EQ(got, 2u);
    EXPECT_EQ(qvt::com::BstrToUtf8(names[0]), "AddText");
    EXPECT_EQ(qvt::com::BstrToUtf8(names[1]), "text");
    SysFreeString(names[0]);
    SysFreeString(names[1]);
    BSTR help = nullptr;
    // Null is passed for the parts of the documentation that are not wanted, so the help string is
    // the one string to free.
    ASSERT_EQ(info->GetDocumentation(kDispAddText, nullptr, &help, nullptr, nullptr), S_OK);
    EXPECT_EQ(qvt::com::BstrToUtf8(help), "Appends text to the caption");
    SysFreeString(help);

    // The Shape property is of the enumeration, whose values the library holds.
    VARDESC* var = nullptr;
    // Variables have their own index, separate from that of the functions; index 1 is Shape.
    // VT_USERDEFINED says that the type is given by hreftype, a handle that has meaning only to
    // the type information it came from, so it is resolved through info.
    ASSERT_EQ(info->GetVarDesc(1, &var), S_OK);
    EXPECT_EQ(var->memid, kDispShape);
    ASSERT_EQ(var->elemdescVar.tdesc.vt, VT_USERDEFINED);
    ComPtr<ITypeInfo> shapes;
    ASSERT_EQ(info->GetRefTypeInfo(var->elemdescVar.tdesc.hreftype, &shapes), S_OK);
    ASSERT_EQ(info->GetVarDesc(2, &var), S_OK);  // Focused
    EXPECT_EQ(var->memid, kDispFocused);
    // Focused has a getter and no setter in the dispatch map, and the library must declare the
    // same.
    EXPECT_EQ(var->wVarFlags & VARFLAG_FREADONLY, VARFLAG_FREADONLY);
    ASSERT_EQ(shapes->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr->typekind, TKIND_ENUM);
    ASSERT_EQ(attr->cVars, 2);
    // An enumeration keeps each value as a constant variable. Index 1 holds the value 1, the
    // number for which CTestCtrl::OnDraw paints the ellipse.
    ASSERT_EQ(shapes->GetVarDesc(1, &var), S_OK);
    EXPECT_EQ(var->varkind, VAR_CONST);
    EXPECT_EQ(var->lpvarValue->lVal, 1);
    BSTR valueName = nullptr;
    // The name of an enumeration value is found by its member id in the enumeration's own type
    // information, not in that of the dispatch interface.
    ASSERT_EQ(shapes->GetDocumentation(var->memid, &valueName, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(qvt::com::BstrToUtf8(valueName), "ELLIPSE");
    SysFreeString(valueName);

    // The registered library: its coclass names the dispatch and event interfaces.
    ComPtr<ITypeLib> library;
    ASSERT_EQ(LoadRegTypeLib(LIBID_QvtTestCtrlLib, 1, 0, 0, &library), S_OK);
    // The four are the dispatch interface, the event interface, the shape enumeration and the
    // coclass.
    EXPECT_EQ(library->GetTypeInfoCount(), 4u);
    ComPtr<ITypeInfo> coclass;
    ASSERT_EQ(library->GetTypeInfoOfGuid(CLSID_TestCtrl, &coclass), S_OK);
    ASSERT_EQ(coclass->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr->typekind, TKIND_COCLASS);
    ASSERT_EQ(attr->cImplTypes, 2);
    INT flags = 0;
    // Implemented interface 1 is the event interface: SOURCE means the control calls it and the
    // container implements it. Interface 0 is the dispatch interface, which is resolved next.
    ASSERT_EQ(coclass->GetImplTypeFlags(1, &flags), S_OK);
    EXPECT_EQ(flags, IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE);
    HREFTYPE href = 0;
    ASSERT_EQ(coclass->GetRefTypeOfImplType(0, &href), S_OK);
    ComPtr<ITypeInfo> dispatchInfo;
    ASSERT_EQ(coclass->GetRefTypeInfo(href, &dispatchInfo), S_OK);
    BSTR libName = nullptr;
    // Index -1 asks for the documentation of the library itself instead of one of its types.
    ASSERT_EQ(library->GetDocumentation(-1, &libName, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(qvt::com::BstrToUtf8(libName), "QVTTESTCTRLLib");
    SysFreeString(libName);
    // Version 1.0 is the registered one, so asking for major version 2 must fail and not fall back
    // to it.
    EXPECT_EQ(LoadRegTypeLib(LIBID_QvtTestCtrlLib, 2, 0, 0, &library), TYPE_E_LIBNOTREGISTERED);
}

// The host draws the control into a bitmap: the back colour everywhere, and the ellipse in
// the fore colour where the shape asks for one.
TEST_F(ControlTest, HostedItDrawsReadsAmbientsAndTakesFocusAndKeys) {
    ASSERT_EQ(CallServerExport(TEST_CONTROL, "DllRegisterServer"), S_OK);
    qvt::com::ControlHost host;
    // Set before the control is created; the control reads it back through its HostName property
    // further down.
    host.Ambients().displayName = "Signature box";
    int redraws = 0;
    // Counting starts before Create, so the total of 3 after the three property changes also shows
    // that creating and placing the control asked for no redraw.
    host.SetRedrawRequest([&] { ++redraws; });
    ASSERT_EQ(host.Create(std::string_view("QvtTest.TestCtrl.1")), S_OK);
    // The control is 60 wide and 40 high with its centre at (40, 30). The pixels sampled below
    // follow from these numbers.
    ASSERT_EQ(host.SetRect({10, 10, 70, 50}), S_OK);
    qvt::com::DispatchDriver driver(host.Dispatch(), false);

    ASSERT_EQ(driver.SetProperty(DISPID_BACKCOLOR, static_cast<int>(RGB(255, 0, 0))), S_OK);
    ASSERT_EQ(driver.SetProperty(DISPID_FORECOLOR, static_cast<int>(RGB(0, 0, 255))), S_OK);
    ASSERT_EQ(driver.SetProperty(kDispShape, 1), S_OK);
    EXPECT_EQ(redraws, 3);

    HDC screen = CreateDC("DISPLAY", nullptr, nullptr, nullptr);
    HDC dc = CreateCompatibleDC(screen);
    // The bitmap must be made compatible with the screen. A new memory DC holds a monochrome
    // bitmap, and one made compatible with it would lose the colours.
    HBITMAP bitmap = CreateCompatibleBitmap(screen, 80, 60);
    DeleteDC(screen);
    HGDIOBJ old = SelectObject(dc, bitmap);
    RECT all{0, 0, 80, 60};
    HBRUSH white = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    // The white ground makes it visible whether the control paints outside its rectangle.
    FillRect(dc, &all, white);
    ASSERT_EQ(host.Draw(dc), S_OK);
    EXPECT_EQ(GetPixel(dc, 5, 5), RGB(255, 255, 255));    // outside the control
    // (11, 11) lies inside the rectangle but outside the ellipse with half-axes 30 and 20, so it
    // shows that the back colour is painted under the shape as well.
    EXPECT_EQ(GetPixel(dc, 11, 11), RGB(255, 0, 0));      // a corner: back colour
    EXPECT_EQ(GetPixel(dc, 40, 30), RGB(0, 0, 255));      // the middle: the ellipse
    EXPECT_EQ(GetPixel(dc, 75, 55), RGB(255, 255, 255));  // outside again
    // A bitmap cannot be deleted while it is selected into a DC, so the old one goes back first.
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);

    Variant result;
    ASSERT_EQ(driver.GetProperty(kDispHostName, &result), S_OK);
    EXPECT_EQ(qvt::com::BstrToUtf8(result.bstrVal), "Signature box");

    ASSERT_EQ(driver.GetProperty(kDispFocused, &result), S_OK);
    EXPECT_EQ(result.vt, VT_BOOL);
    EXPECT_EQ(result.boolVal, VARIANT_FALSE);
    EXPECT_EQ(host.SetFocus(true), S_OK);
    ASSERT_EQ(driver.GetProperty(kDispFocused, &result), S_OK);
    // VARIANT_TRUE is -1 whereas the control's BOOL is 1. This passes because the map entry names
    // VT_BOOL, which makes the dispatch layer convert the value.
    EXPECT_EQ(result.boolVal, VARIANT_TRUE);

    ASSERT_EQ(driver.InvokeMethod(kDispIsEmpty, &result), S_OK);
    EXPECT_EQ(result.vt, VT_BOOL);
    EXPECT_EQ(result.boolVal, VARIANT_TRUE);
    // S_OK means the control handled the message, S_FALSE that it did not. The two characters are
    // taken by OnWindowlessMessage, while the mouse move falls through to the base class.
    EXPECT_EQ(host.SendMessage(WM_CHAR, 'o', 0, nullptr), S_OK);
    EXPECT_EQ(host.SendMessage(WM_CHAR, 'k', 0, nullptr), S_OK);
    EXPECT_EQ(host.SendMessage(WM_MOUSEMOVE, 0, 0, nullptr), S_FALSE);
    ASSERT_EQ(driver.InvokeMethod(kDispAddText, &result, "!"), S_OK);
    // AddText returns the new length: the typed "ok" plus "!" gives 3, so typed and added text
    // share one caption.
    EXPECT_EQ(result.lVal, 3);
    ASSERT_EQ(driver.GetProperty(kDispCaption, &result), S_OK);
    EXPECT_EQ(qvt::com::BstrToUtf8(result.bstrVal), "ok!");
    EXPECT_EQ(host.MiscStatus(), 0x20191u);
}

// The Properties verb shows the empty "General" page in a sheet named after the control.
TEST_F(ControlTest, ThePropertiesVerbShowsTheEmptyPage) {
    ASSERT_EQ(CallServerExport(TEST_CONTROL, "DllRegisterServer"), S_OK);
    qvt::com::ControlHost host;
    ASSERT_EQ(host.Create(CLSID_TestCtrl), S_OK);
    ComPtr<IOleObject> ole;
    ASSERT_EQ(ComPtr<IUnknown>(host.Object()).QueryInterface(IID_IOleObject, ole), S_OK);

    ComPtr<IPropertyPage> page;
    ASSERT_EQ(CoCreateInstance(CLSID_TestCtrlPropPage, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IPropertyPage, page.OutVoid()),
              S_OK);
    PROPPAGEINFO info{};
    ASSERT_EQ(page->GetPageInfo(&info), S_OK);
    // The title string was allocated by the page and belongs to the caller, who frees it after the
    // comparison.
    EXPECT_EQ(std::u16string(info.pszTitle), u"General");
    EXPECT_EQ(info.size.cx, 250);
    EXPECT_EQ(info.size.cy, 62);
    CoTaskMemFree(info.pszTitle);
    EXPECT_EQ(page->IsPageDirty(), S_FALSE);

    // The script is queued before the verb runs, because the sheet is modal: DoVerb returns only
    // when the scripted click on OK has closed it. 200 is the id of the page's dialog template.
    script()
        .On(200)
        .Inspect([](const qvt::ui::WindowSnapshot& page) {
            EXPECT_TRUE(page.children.empty() || page.Find(1000) == nullptr);
        })
        .Click(IDOK);
    EXPECT_EQ(ole->DoVerb(OLEIVERB_PROPERTIES, nullptr), S_OK);
    // Shows that the sheet really appeared; a DoVerb that returned S_OK without opening anything
    // would leave these steps unused.
    EXPECT_TRUE(script().Empty());
}

// A dialog template names the control by CLSID: the dialog creates and draws it, and a
// dialog script drives it with a click and typed characters.
TEST_F(ControlTest, ADialogTemplateHostsTheControlByClsid) {
    ASSERT_EQ(CallServerExport(TEST_CONTROL, "DllRegisterServer"), S_OK);
    // The mask drops the top byte of a pixel. The image keeps red in the high byte, unlike a
    // COLORREF: RGB(255, 0, 0) is 0x0000FF as a COLORREF and reads as 0xFF0000 here.
    auto colour = [](const qvt::ui::ImageCopy& image, int x, int y) {
        return image.At(x, y) & 0xFFFFFFu;
    };
    // The steps run in order inside DoModal below, while this function is still active, so the
    // lambdas may capture the local colour by reference.
    script()
        .On(IDD_HOST)
        .Do([](HWND dialog) {
            HWND hosted = GetDlgItem(dialog, IDC_HOSTED);
            // A failing ASSERT leaves only the lambda it stands in; the later steps of the script
            // still run.
            ASSERT_NE(GetHostedControl(hosted), nullptr);
            EXPECT_EQ(GetHostedControl(GetDlgItem(dialog, IDC_MISSING)), nullptr);
            ComPtr<IDispatch> control;
            ASSERT_EQ(
                ComPtr<IUnknown>(GetHostedControl(hosted)).QueryInterface(IID_IDispatch, control),
                S_OK);
            qvt::com::DispatchDriver driver(control.get(), false);
            EXPECT_EQ(driver.SetProperty(DISPID_BACKCOLOR, static_cast<int>(RGB(255, 0, 0))), S_OK);
            EXPECT_EQ(driver.SetProperty(DISPID_FORECOLOR, static_cast<int>(RGB(0, 0, 255))), S_OK);
        })
        .Inspect([&](const qvt::ui::WindowSnapshot& dialog) {
            const qvt::ui::ImageCopy& surface = dialog.Control(IDC_HOSTED).surface;
            ASSERT_FALSE(surface.Empty());
            EXPECT_EQ(colour(surface, 2, 2), 0xFF0000u);
            // The shape is still 0, so the centre has the back colour just as the corner does.
            EXPECT_EQ(colour(surface, surface.width / 2, surface.height / 2), 0xFF0000u);
        })
        .Mouse(IDC_HOSTED, WM_LBUTTONDOWN, 5, 5)
        .Inspect([&](const qvt::ui::WindowSnapshot& dialog) {
            // The click has turned shape 0 into 1, so the centre now shows the fore colour.
            const qvt::ui::ImageCopy& surface = dialog.Control(IDC_HOSTED).surface;
            EXPECT_EQ(colour(surface, surface.width / 2, surface.height / 2),
                      0x0000FFu);  // ellipse
        })
        .Do([](HWND dialog) {
            HWND hosted = GetDlgItem(dialog, IDC_HOSTED);
            // The characters are sent to the hosting window, which has to pass them on to the
            // windowless control; the caption read back below proves that it did.
            SendMessage(hosted, WM_CHAR, 'o', 0);
            SendMessage(hosted, WM_CHAR, 'k', 0);
            ComPtr<IDispatch> control;
            ASSERT_EQ(
                ComPtr<IUnknown>(GetHostedControl(hosted)).QueryInterface(IID_IDispatch, control),
                S_OK);
            Variant caption;
            ASSERT_EQ(
                qvt::com::DispatchDriver(control.get(), false).GetProperty(kDispCaption, &caption),
                S_OK);
            EXPECT_EQ(qvt::com::BstrToUtf8(caption.bstrVal), "ok");
        })
        .Click(IDOK);
    CDialog dialog(IDD_HOST);
    EXPECT_EQ(dialog.DoModal(), IDOK);
}

}  // namespace
