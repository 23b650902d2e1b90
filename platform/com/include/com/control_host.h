// ControlHost: what a program needs to embed one ActiveX control, without windows of the
// control's own. The dialog layer uses it for a template control whose class is a CLSID;
// other hosts (pages, tests) use it directly.
//
//   qvt::com::ControlHost host;
//   if (SUCCEEDED(host.Create("{5B0D2E71-...}"))) {     // a CLSID in braces, or a ProgID
//       host.SetRect({10, 10, 110, 60});
//       host.Draw(hdc);                                    // the host's device context
//       host.SetFocus(true);
//       host.SendMessage(WM_KEYDOWN, VK_SPACE, 0, nullptr);
//       qvt::com::DispatchDriver driver(host.Dispatch(), false);
//   }
//
// Create makes the control through CoCreateInstance (the class must be registered), gives it
// a client site whose IDispatch answers the ambient properties below, and tells it its size.
// The host calls Draw whenever it paints; the control asks for a new paint through the
// site (OnViewChange), which calls the callback given to SetRedrawRequest. Messages go to
// the control's IOleInPlaceObjectWindowless when it has one (S_FALSE otherwise).
//
// One host per control, used on the thread that created it (an initialised apartment).
// Close (also run by the destructor) closes the control and releases it; the site then
// answers no more requests.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "com/com_ptr.h"
#include "com/ole.h"

namespace qvt::com {

// The container's ambient properties, as the client site answers them.
struct AmbientProperties {
    OLE_COLOR backColor = 0x8000000F;  // the system's button-face colour
    OLE_COLOR foreColor = 0x80000012;  // the system's button-text colour
    std::string displayName;
    LCID localeId = 0x0409;
    bool userMode = true;  // FALSE while a designer edits the container
    bool uiDead = false;   // TRUE while the control must not react to the user
};

class QVT_COM_API ControlHost {
public:
    ControlHost();
    ~ControlHost();
    ControlHost(const ControlHost&) = delete;
    ControlHost& operator=(const ControlHost&) = delete;

    HRESULT Create(REFCLSID clsid);
    // "{clsid}" or a ProgID; CO_E_CLASSSTRING when neither names a registered class.
    HRESULT Create(std::string_view classText);
    void Close();
    bool IsCreated() const { return static_cast<bool>(object_); }

    // Borrowed pointers (null when the control lacks the interface).
    IUnknown* Object() const { return object_.get(); }
    IDispatch* Dispatch() const { return dispatch_.get(); }

    // The control's rectangle in the host's device pixels.
    HRESULT SetRect(const RECTL& rect);
    const RECTL& Rect() const { return rect_; }
    // Draws the control at its rectangle (or at the one given); E_NOINTERFACE for a control
    // that cannot draw.
    HRESULT Draw(HDC hdc) const { return Draw(hdc, rect_); }
    HRESULT Draw(HDC hdc, const RECTL& rect) const;

    // Focus and other window messages, forwarded to a windowless control.
    HRESULT SetFocus(bool focused);
    HRESULT SendMessage(UINT msg, UINT_PTR wParam, LONG_PTR lParam, LONG_PTR* result);

    // The control's status flags (OLEMISC_...), 0 when it gives none.
    DWORD MiscStatus() const;

    AmbientProperties& Ambients();
    // Tells the control that an ambient property changed (DISPID_UNKNOWN: several).
    void AmbientChanged(DISPID dispid);
    // Called when the control asks to be drawn again.
    void SetRedrawRequest(std::function<void()> callback);

    // The state the site shares with its host (defined in the implementation).
    struct SiteState;

private:
    std::shared_ptr<SiteState> state_;
    ComPtr<IUnknown> site_;
    ComPtr<IUnknown> object_;
    ComPtr<IOleObject> ole_;
    ComPtr<IViewObject> view_;
    ComPtr<IOleInPlaceObjectWindowless> windowless_;
    ComPtr<IOleControl> control_;
    ComPtr<IDispatch> dispatch_;
    RECTL rect_{0, 0, 0, 0};
};

}  // namespace qvt::com
