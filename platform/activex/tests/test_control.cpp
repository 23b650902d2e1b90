// A small ActiveX control for the frame's tests: a caption, a shape it draws, the stock
// back and fore colours, typed keys appended to its caption, and an empty property page.
#include "activex/afxctl.h"
#include "test_control.h"
#include "test_control_ids.h"

namespace {

// What the server registers for the control and the status bits it reports. The flags, the
// threading model, the ProgID and the library version 1.0 are repeated as literals in the tests,
// so a change here has to be made there too.
inline constexpr qvt::com::ControlClassInfo kTestCtrlClass = {
    CLSID_TestCtrl,
    "QvtTest.TestCtrl.1",
    IDS_TESTCTRL,
    IDB_TESTCTRL,
    OLEMISC_SETCLIENTSITEFIRST | OLEMISC_ACTIVATEWHENVISIBLE | OLEMISC_INSIDEOUT |
        OLEMISC_CANTLINKINSIDE | OLEMISC_RECOMPOSEONRESIZE,
    false,
    "Apartment",
    LIBID_QvtTestCtrlLib,
    1,
    0};
inline constexpr qvt::com::PropertyPageClassInfo kTestCtrlPageClass = {
    CLSID_TestCtrlPropPage, "QvtTest.TestCtrlPropPage.1", IDS_TESTCTRL_PPG};

// The control keeps two values, a caption and a shape, which are reached both by automation
// through DispatchMap and by window messages through OnWindowlessMessage. Changes to the shape
// call InvalidateControl, and the host then has OnDraw paint the new state.
class CTestCtrl : public COleControlImpl<CTestCtrl, DIID__DTestCtrl> {
public:
    // Both options are on from the start, so a host that asks without having set anything gets 3.
    CTestCtrl() : COleControlImpl(kTestCtrlClass) {
        SetObjectSafety(INTERFACESAFE_FOR_UNTRUSTED_CALLER | INTERFACESAFE_FOR_UNTRUSTED_DATA);
    }

    // Ties each DISPID and name to a member function. An entry with a getter alone is read-only.
    // BOOL is a plain int in C++, so the entries that must answer a VARIANT_BOOL name VT_BOOL
    // explicitly.
    static std::span<const qvt::com::DispatchEntry<CTestCtrl>> DispatchMap() {
        using namespace qvt::com;
        // Static because the returned span only points at the array.
        static const DispatchEntry<CTestCtrl> map[] = {
            DispProperty<&CTestCtrl::GetCaption, &CTestCtrl::SetCaption>(kDispCaption, "Caption"),
            DispProperty<&CTestCtrl::GetShape, &CTestCtrl::SetShape>(kDispShape, "Shape"),
            DispMethod<&CTestCtrl::AddText>(kDispAddText, "AddText"),
            DispMethod<&CTestCtrl::IsEmpty>(kDispIsEmpty, "IsEmpty", VT_BOOL),
            DispProperty<&CTestCtrl::Focused>(kDispFocused, "Focused", VT_BOOL),
            DispProperty<&CTestCtrl::HostName>(kDispHostName, "HostName"),
            qvt::activex::DispStockBackColor<CTestCtrl>(),
            qvt::activex::DispStockForeColor<CTestCtrl>(),
        };
        return map;
    }

    BSTR GetCaption() { return qvt::com::AllocBstrFromUtf8(caption_); }
    void SetCaption(LPCSTR caption) {
        // A null string counts as empty; assigning a null pointer to a std::string is undefined.
        caption_ = caption != nullptr ? caption : "";
        InvalidateControl();
    }
    int GetShape() { return shape_; }
    // Any number is stored, but OnDraw tests for 1 alone, so other values show just the back
    // colour.
    void SetShape(int shape) {
        shape_ = shape;
        InvalidateControl();
    }
    int AddText(LPCSTR text) {
        caption_ += text != nullptr ? text : "";
        // The length is in bytes of the stored string, not in characters.
        return static_cast<int>(caption_.size());
    }
    BOOL IsEmpty() { return caption_.empty() ? TRUE : FALSE; }
    BOOL Focused() { return HasFocus(); }
    BSTR HostName() {
        const CString name = AmbientDisplayName();
        return qvt::com::AllocBstrFromUtf8(static_cast<const char*>(name));
    }

    // The back colour fills the bounds; an ellipse in the fore colour when the shape says so.
    void OnDraw(CDC* pdc, const CRect& rcBounds, const CRect& rcInvalid) override {
        // The base class paints the background and has to come first, or it would cover the
        // ellipse.
        COleControl::OnDraw(pdc, rcBounds, rcInvalid);
        if (shape_ == 1) {
            // The stock colour is an OLE_COLOR, which may name a system colour, so it is
            // translated before a brush is made from it.
            CBrush brush(TranslateColor(GetForeColor()));
            CBrush* old = pdc->SelectObject(&brush);
            pdc->Ellipse(rcBounds.left, rcBounds.top, rcBounds.right, rcBounds.bottom);
            // The old brush goes back before the local brush is destroyed, since a GDI object must
            // not be deleted while selected.
            pdc->SelectObject(old);
        }
    }

    // Typed characters go to the caption; a click switches the shape.
    BOOL OnWindowlessMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) override {
        if (msg == WM_LBUTTONDOWN) {
            // Toggles between the two shapes: 0 becomes 1, and 1 becomes 0.
            SetShape(1 - shape_);
            *result = 0;
            return TRUE;
        }
        if (msg == WM_CHAR) {
            caption_ += static_cast<char>(wParam);
            InvalidateControl();
            *result = 0;
            return TRUE;
        }
        // What is not handled above is left to the base class, whose answer decides what the host
        // is told.
        return COleControl::OnWindowlessMessage(msg, wParam, lParam, result);
    }

    std::span<const CLSID> GetPropPageIDs() override {
        // Static for the same reason as the dispatch map: the span must stay valid after the
        // return.
        static const CLSID pages[] = {CLSID_TestCtrlPropPage};
        return pages;
    }

private:
    std::string caption_;
    int shape_ = 0;
};

// The empty page: no controls, nothing exchanged.
class CTestCtrlPropPage : public COlePropertyPageImpl<CTestCtrlPropPage> {
public:
    // Both ids are 200 without a clash, because dialogs and strings are numbered separately.
    CTestCtrlPropPage() : COlePropertyPageImpl(IDD_PROPPAGE_TESTCTRL, IDS_TESTCTRL_PPG_CAPTION) {}
};

// The classes this server can create; one left out here could be neither registered nor created.
const qvt::com::ObjectEntry kObjectMap[] = {
    qvt::activex::ControlMapEntry<CTestCtrl, kTestCtrlClass>(),
    qvt::activex::PropertyPageMapEntry<CTestCtrlPropPage, kTestCtrlPageClass>(),
};
const qvt::com::ServerModule g_module(kObjectMap, TEST_CONTROL_TYPELIB,
                                      qvt::com::Registration::Control);

}  // namespace

// Stands outside the unnamed namespace because exported functions need external linkage.
QVT_SERVER_EXPORTS(g_module)
