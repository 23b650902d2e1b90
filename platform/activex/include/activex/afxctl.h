// The ActiveX control frame: COleControl (a control object that draws into the dialog
// layer's device contexts, answers its host through the control interfaces of com/ole.h and
// its callers through a dispatch map), COlePropertyPage (a property page object on a dialog
// template), and the object-map entries that create and register both.
//
// A control class:
//
//   inline constexpr qvt::com::ControlClassInfo kDidovClass = {
//       CLSID_didov, "DIDOV.didovCtrl.1", 1 /* type name string */, 1 /* toolbox bitmap */,
//       0x20491 /* OLEMISC_ */, false /* insertable */, "Apartment", LIBID_DIDOVLib, 1, 0};
//
//   class CnrapiCtrl : public COleControlImpl<CnrapiCtrl, DIID__Dnrapi> {
//   public:
//       CnrapiCtrl() : COleControlImpl(kDidovClass) { SetObjectSafety(3); }
//       static std::span<const qvt::com::DispatchEntry<CnrapiCtrl>> DispatchMap();
//       void OnDraw(CDC* pdc, const CRect& rcBounds, const CRect& rcInvalid) override;
//       BOOL IsInvokeAllowed(DISPID) override { return TRUE; }
//   };
//
//   const qvt::com::ObjectEntry kObjectMap[] = {
//       qvt::activex::ControlMapEntry<CnrapiCtrl, kDidovClass>(),
//       qvt::activex::PropertyPageMapEntry<CnrapiPropPage, kDidovPageClass>(),
//   };
//   const qvt::com::ServerModule g_module(kObjectMap, 1, qvt::com::Registration::Control);
//   QVT_SERVER_EXPORTS(g_module)
//
// The control is windowless: its host draws it (IViewObject::Draw calls OnDraw with the
// host's device context and the control's rectangle) and forwards focus, keyboard and mouse
// messages (OnWindowlessMessage). Before a host has given it a client site (or called
// InitNew-style initialisation through SetClientSite), IsInvokeAllowed answers FALSE and
// dispatch calls fail with E_UNEXPECTED; controls that must be callable when made by ProgID
// alone override it. IObjectSafety answers what SetObjectSafety configured (nothing by
// default): the supported options, and the options enabled until a host changes them (by
// default all the supported ones). A request to enable an option outside the supported ones
// fails with E_FAIL; an accepted request is kept, and EnabledSafetyOptions tells the control
// what its host asked of it: a host that scripts the control for a page it does not trust
// enables INTERFACESAFE_FOR_UNTRUSTED_CALLER (and ..._DATA for its initialisation).
//
// The status flags (IOleObject::GetMiscStatus), the class identifier and the registration
// come from the class's ControlClassInfo. Stock properties BackColor, ForeColor and Enabled
// are held here (DispStockBackColor and the like add their dispatch entries); ambient
// properties are read from the client site's IDispatch.
//
// Objects of these classes live on the thread of their host (apartment threading).
#pragma once

#include <span>
#include <vector>

#include "com/com_ptr.h"
#include "com/ole.h"
#include "com/registrar.h"
#include "com/server.h"
#include "com/typeinfo.h"
#include "ui/afxdlgs.h"
#include "ui/afxwin.h"

#define QVT_ACTIVEX_API __attribute__((visibility("default")))

class QVT_ACTIVEX_API COleControl : public IOleObject,
                                    public IViewObject,
                                    public IOleControl,
                                    public IOleInPlaceObjectWindowless,
                                    public IObjectSafety,
                                    public ISpecifyPropertyPages {
public:
    explicit COleControl(const qvt::com::ControlClassInfo& info);
    virtual ~COleControl();
    COleControl(const COleControl&) = delete;
    COleControl& operator=(const COleControl&) = delete;

    // ---- Overridables ------------------------------------------------------------------
    // Draws the control; the default fills the bounds with the back colour.
    virtual void OnDraw(CDC* pdc, const CRect& rcBounds, const CRect& rcInvalid);
    // Whether a dispatch call may run now; the default: once the control has a client site.
    virtual BOOL IsInvokeAllowed(DISPID dispid);
    virtual void OnResetState();
    // An ambient property of the site changed (DISPID_UNKNOWN: several).
    virtual void OnAmbientPropertyChanged(DISPID dispid);
    virtual BOOL OnSetExtent(LPSIZEL size);
    virtual void OnSetClientSite();
    // Focus changes and other messages of a windowless control; TRUE when handled (with
    // *result set). The default takes WM_SETFOCUS and WM_KILLFOCUS and redraws.
    virtual BOOL OnWindowlessMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result);
    // The property pages the Properties verb and ISpecifyPropertyPages name.
    virtual std::span<const CLSID> GetPropPageIDs();

    // ---- Stock properties --------------------------------------------------------------
    OLE_COLOR GetBackColor() const { return backColor_; }
    void SetBackColor(OLE_COLOR color);
    OLE_COLOR GetForeColor() const { return foreColor_; }
    void SetForeColor(OLE_COLOR color);
    BOOL GetEnabled() const { return enabled_; }
    void SetEnabled(BOOL enabled);
    // An OLE_COLOR as the colour to draw with (system colours through GetSysColor).
    static COLORREF TranslateColor(OLE_COLOR color);

    // ---- Ambient properties (defaults when the site gives none) -------------------------
    BOOL GetAmbientProperty(DISPID dispid, VARTYPE vt, VARIANT* value);
    OLE_COLOR AmbientBackColor();
    OLE_COLOR AmbientForeColor();
    CString AmbientDisplayName();
    LCID AmbientLocaleID();
    BOOL AmbientUserMode();
    BOOL AmbientUIDead();

    // ---- Services ----------------------------------------------------------------------
    // Asks the host to draw the control again.
    void InvalidateControl();
    BOOL GetControlSize(int* cx, int* cy) const;
    BOOL SetControlSize(int cx, int cy);
    CRect GetControlRect() const { return rect_; }
    BOOL HasFocus() const { return focus_; }
    IOleClientSite* ClientSite() const { return site_.get(); }
    const qvt::com::ControlClassInfo& ControlClass() const { return info_; }
    void SetObjectSafety(DWORD supported) { SetObjectSafety(supported, supported); }
    void SetObjectSafety(DWORD supported, DWORD enabled) {
        safety_ = supported;
        enabledSafety_ = enabled & supported;
    }
    // The INTERFACESAFE_ options the host has enabled.
    DWORD EnabledSafetyOptions() const { return enabledSafety_; }

    // ---- IOleObject --------------------------------------------------------------------
    STDMETHODIMP SetClientSite(IOleClientSite* pClientSite) override;
    STDMETHODIMP GetClientSite(IOleClientSite** ppClientSite) override;
    STDMETHODIMP Close(DWORD dwSaveOption) override;
    STDMETHODIMP DoVerb(LONG iVerb, IOleClientSite* pActiveSite) override;
    STDMETHODIMP GetUserClassID(CLSID* pClsid) override;
    STDMETHODIMP SetExtent(DWORD dwDrawAspect, SIZEL* psizel) override;
    STDMETHODIMP GetExtent(DWORD dwDrawAspect, SIZEL* psizel) override;
    STDMETHODIMP GetMiscStatus(DWORD dwAspect, DWORD* pdwStatus) override;
    // ---- IViewObject -------------------------------------------------------------------
    STDMETHODIMP Draw(DWORD dwDrawAspect, LONG lindex, void* pvAspect, void* ptd, HDC hdcTargetDev,
                      HDC hdcDraw, LPCRECTL lprcBounds, LPCRECTL lprcWBounds,
                      BOOL (*pfnContinue)(ULONG_PTR), ULONG_PTR dwContinue) override;
    STDMETHODIMP SetAdvise(DWORD aspects, DWORD advf, IAdviseSink* pAdvSink) override;
    STDMETHODIMP GetAdvise(DWORD* pAspects, DWORD* pAdvf, IAdviseSink** ppAdvSink) override;
    // ---- IOleControl -------------------------------------------------------------------
    STDMETHODIMP OnAmbientPropertyChange(DISPID dispID) override;
    STDMETHODIMP FreezeEvents(BOOL bFreeze) override;
    // ---- IOleInPlaceObjectWindowless ---------------------------------------------------
    STDMETHODIMP SetObjectRects(LPCRECTL lprcPosRect, LPCRECTL lprcClipRect) override;
    STDMETHODIMP OnWindowMessage(UINT msg, UINT_PTR wParam, LONG_PTR lParam,
                                 LONG_PTR* plResult) override;
    // ---- IObjectSafety -----------------------------------------------------------------
    STDMETHODIMP GetInterfaceSafetyOptions(REFIID riid, DWORD* pdwSupportedOptions,
                                           DWORD* pdwEnabledOptions) override;
    STDMETHODIMP SetInterfaceSafetyOptions(REFIID riid, DWORD dwOptionSetMask,
                                           DWORD dwEnabledOptions) override;
    // ---- ISpecifyPropertyPages ---------------------------------------------------------
    STDMETHODIMP GetPages(CAUUID* pPages) override;

protected:
    // The module whose resources (strings, page templates) the control uses.
    virtual HMODULE ResourceModule() const = 0;

private:
    const qvt::com::ControlClassInfo& info_;
    qvt::com::ComPtr<IOleClientSite> site_;
    qvt::com::ComPtr<IAdviseSink> adviseSink_;
    qvt::com::ComPtr<IDispatch> ambients_;
    CRect rect_;
    OLE_COLOR backColor_ = 0x80000005;  // the system's window colour
    OLE_COLOR foreColor_ = 0x80000008;  // the system's window-text colour
    BOOL enabled_ = TRUE;
    bool initialised_ = false;
    bool focus_ = false;
    int freezeCount_ = 0;
    DWORD safety_ = 0;
    DWORD enabledSafety_ = 0;
};

// A property page object over a dialog template of the control's module: IPropertyPage
// answers its caption and size, keeps the objects it edits, and applies through OnApply.
class QVT_ACTIVEX_API COlePropertyPage : public CPropertyPage, public IPropertyPage {
public:
    COlePropertyPage(UINT templateId, UINT captionId);
    ~COlePropertyPage() override;

    // The objects the page edits (the controls of the sheet that shows it).
    const std::vector<qvt::com::ComPtr<IUnknown>>& GetObjects() const { return objects_; }

    STDMETHODIMP GetPageInfo(PROPPAGEINFO* pPageInfo) override;
    STDMETHODIMP SetObjects(ULONG cObjects, IUnknown** ppUnk) override;
    STDMETHODIMP IsPageDirty() override;
    STDMETHODIMP Apply() override;

protected:
    virtual HMODULE ResourceModule() const = 0;

private:
    UINT templateId_;
    std::vector<qvt::com::ComPtr<IUnknown>> objects_;
};

// A control class T with its dispatch interface DispIid; T lists its dispatch map. Its type
// information (IDispatch::GetTypeInfo) is the DispIid interface of the module's type
// library resource TypeLibResource.
template <class T, const IID& DispIid, UINT TypeLibResource = 1>
class COleControlImpl : public COleControl, public qvt::com::DispatchImpl<T, IDispatch> {
public:
    using Interfaces = qvt::com::InterfaceMap<
        qvt::com::InterfaceEntry<IID_IDispatch, IDispatch>,
        qvt::com::InterfaceEntry<DispIid, IDispatch>,
        qvt::com::InterfaceEntry<IID_IOleObject, IOleObject>,
        qvt::com::InterfaceEntry<IID_IViewObject, IViewObject>,
        qvt::com::InterfaceEntry<IID_IOleControl, IOleControl>,
        qvt::com::InterfaceEntry<IID_IOleInPlaceObjectWindowless, IOleInPlaceObjectWindowless>,
        qvt::com::InterfaceEntry<IID_IObjectSafety, IObjectSafety>,
        qvt::com::InterfaceEntry<IID_ISpecifyPropertyPages, ISpecifyPropertyPages>>;

    using COleControl::COleControl;

    HRESULT GetDispatchTypeInfo(ITypeInfo** info) {
        return qvt::com::LoadModuleTypeInfo(qvt::com::ThisModule(), TypeLibResource, DispIid, info);
    }

    // Every call through the control's dispatch interface runs with the control's module as
    // the resource module, so the dialogs and strings it shows come from its own server
    // whatever module its caller made current.
    STDMETHODIMP Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags,
                        DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo,
                        UINT* puArgErr) override {
        AFX_MANAGE_STATE(AfxGetStaticModuleState());
        return qvt::com::DispatchImpl<T, IDispatch>::Invoke(
            dispIdMember, riid, lcid, wFlags, pDispParams, pVarResult, pExcepInfo, puArgErr);
    }

protected:
    HMODULE ResourceModule() const override { return qvt::com::ThisModule(); }
};

template <class T>
class COlePropertyPageImpl : public COlePropertyPage {
public:
    using Interfaces =
        qvt::com::InterfaceMap<qvt::com::InterfaceEntry<IID_IPropertyPage, IPropertyPage>>;
    using COlePropertyPage::COlePropertyPage;

protected:
    HMODULE ResourceModule() const override { return qvt::com::ThisModule(); }
};

namespace qvt::activex {

// Stock property entries for a control's dispatch map.
template <class T>
int GetStockBackColor(T& control) {
    return static_cast<int>(control.GetBackColor());
}
template <class T>
void SetStockBackColor(T& control, int color) {
    control.SetBackColor(static_cast<OLE_COLOR>(color));
}
template <class T>
int GetStockForeColor(T& control) {
    return static_cast<int>(control.GetForeColor());
}
template <class T>
void SetStockForeColor(T& control, int color) {
    control.SetForeColor(static_cast<OLE_COLOR>(color));
}
template <class T>
int GetStockEnabled(T& control) {
    return control.GetEnabled();
}
template <class T>
void SetStockEnabled(T& control, int enabled) {
    control.SetEnabled(enabled != 0);
}

template <class T>
constexpr qvt::com::DispatchEntry<T> DispStockBackColor() {
    return qvt::com::DispProperty<&GetStockBackColor<T>, &SetStockBackColor<T>>(DISPID_BACKCOLOR,
                                                                                "BackColor");
}
template <class T>
constexpr qvt::com::DispatchEntry<T> DispStockForeColor() {
    return qvt::com::DispProperty<&GetStockForeColor<T>, &SetStockForeColor<T>>(DISPID_FORECOLOR,
                                                                                "ForeColor");
}
template <class T>
constexpr qvt::com::DispatchEntry<T> DispStockEnabled() {
    return qvt::com::DispProperty<&GetStockEnabled<T>, &SetStockEnabled<T>>(DISPID_ENABLED,
                                                                            "Enabled", VT_BOOL);
}

// Pages are made with their module as the resource module, so their templates and strings
// come from the server that holds them.
template <class T>
class PropertyPageFactory : public qvt::com::ClassFactoryImpl<T> {
public:
    STDMETHODIMP CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) override {
        AFX_MANAGE_STATE(AfxGetStaticModuleState());
        return qvt::com::ComObject<T>::CreateInstance(pUnkOuter, riid, ppvObject);
    }
};

template <class T>
HRESULT GetPropertyPageFactory(REFIID riid, void** ppv) {
    return qvt::com::ComObject<PropertyPageFactory<T>, false>::CreateInstance(nullptr, riid, ppv);
}

template <const qvt::com::ControlClassInfo& Info>
HRESULT UpdateControlRegistry(HMODULE module, bool registering) {
    return qvt::com::RegisterControlClass(module, Info, registering);
}
template <const qvt::com::PropertyPageClassInfo& Info>
HRESULT UpdatePropertyPageRegistry(HMODULE module, bool registering) {
    return qvt::com::RegisterPropertyPageClass(module, Info, registering);
}

// Object-map entries: the class factory and the registration of a control or page class.
template <class T, const qvt::com::ControlClassInfo& Info>
constexpr qvt::com::ObjectEntry ControlMapEntry() {
    return qvt::com::ObjectEntry{&Info.clsid, &qvt::com::GetClassFactory<T>, 0,
                                 &UpdateControlRegistry<Info>};
}
template <class T, const qvt::com::PropertyPageClassInfo& Info>
constexpr qvt::com::ObjectEntry PropertyPageMapEntry() {
    return qvt::com::ObjectEntry{&Info.clsid, &GetPropertyPageFactory<T>, 0,
                                 &UpdatePropertyPageRegistry<Info>};
}

}  // namespace qvt::activex
