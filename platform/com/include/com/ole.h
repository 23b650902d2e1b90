// Controls and their containers: the interfaces between an ActiveX control and the program
// that hosts it (a dialog, a page, another component), with their identifiers, flags and the
// stock and ambient property numbers.
//
// Each interface declares the slots that the controls and hosts of this system call, under
// their usual names and in their usual order; a control and its host are always built
// against this header, so the slots agree. Drawing takes a device context of the dialog
// layer by handle (HDC) and rectangles in device pixels (RECTL), so this layer needs nothing
// of the dialog layer itself.
#pragma once

#include "com/dispatch.h"
#include "com/unknown.h"

// A device context of the dialog layer, only carried here.
struct HDC__;
using HDC = HDC__*;

struct RECTL {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};
using LPRECTL = RECTL*;
using LPCRECTL = const RECTL*;

struct SIZEL {
    LONG cx;
    LONG cy;
};
using LPSIZEL = SIZEL*;

// A colour of a control property: 0x00bbggrr, or 0x800000nn for the system colour nn.
using OLE_COLOR = DWORD;

// A counted array of GUIDs in task memory (CoTaskMemAlloc); the receiver frees pElems.
struct CAUUID {
    ULONG cElems;
    GUID* pElems;
};

// ---- Flags -----------------------------------------------------------------------------------
inline constexpr DWORD DVASPECT_CONTENT = 1;

// Registered under CLSID\{clsid}\MiscStatus and answered by IOleObject::GetMiscStatus.
inline constexpr DWORD OLEMISC_RECOMPOSEONRESIZE = 0x1;
inline constexpr DWORD OLEMISC_ONLYICONIC = 0x2;
inline constexpr DWORD OLEMISC_INSERTNOTREPLACE = 0x4;
inline constexpr DWORD OLEMISC_STATIC = 0x8;
inline constexpr DWORD OLEMISC_CANTLINKINSIDE = 0x10;
inline constexpr DWORD OLEMISC_CANLINKBYOLE1 = 0x20;
inline constexpr DWORD OLEMISC_ISLINKOBJECT = 0x40;
inline constexpr DWORD OLEMISC_INSIDEOUT = 0x80;
inline constexpr DWORD OLEMISC_ACTIVATEWHENVISIBLE = 0x100;
inline constexpr DWORD OLEMISC_RENDERINGISDEVICEINDEPENDENT = 0x200;
inline constexpr DWORD OLEMISC_INVISIBLEATRUNTIME = 0x400;
inline constexpr DWORD OLEMISC_ALWAYSRUN = 0x800;
inline constexpr DWORD OLEMISC_ACTSLIKEBUTTON = 0x1000;
inline constexpr DWORD OLEMISC_ACTSLIKELABEL = 0x2000;
inline constexpr DWORD OLEMISC_NOUIACTIVATE = 0x4000;
inline constexpr DWORD OLEMISC_ALIGNABLE = 0x8000;
inline constexpr DWORD OLEMISC_SIMPLEFRAME = 0x10000;
inline constexpr DWORD OLEMISC_SETCLIENTSITEFIRST = 0x20000;

inline constexpr DWORD OLECLOSE_SAVEIFDIRTY = 0;
inline constexpr DWORD OLECLOSE_NOSAVE = 1;

inline constexpr LONG OLEIVERB_PRIMARY = 0;
inline constexpr LONG OLEIVERB_SHOW = -1;
inline constexpr LONG OLEIVERB_PROPERTIES = -7;

// IObjectSafety options.
inline constexpr DWORD INTERFACESAFE_FOR_UNTRUSTED_CALLER = 0x1;
inline constexpr DWORD INTERFACESAFE_FOR_UNTRUSTED_DATA = 0x2;

inline constexpr HRESULT OLE_E_NOCONNECTION = static_cast<HRESULT>(0x80040004);
inline constexpr HRESULT DV_E_DVASPECT = static_cast<HRESULT>(0x8004006B);
inline constexpr HRESULT OLEOBJ_S_INVALIDVERB = static_cast<HRESULT>(0x00040180);
inline constexpr HRESULT OLEOBJ_E_NOVERBS = static_cast<HRESULT>(0x80040180);

// ---- Stock and ambient properties ------------------------------------------------------------
inline constexpr DISPID DISPID_BACKCOLOR = -501;
inline constexpr DISPID DISPID_BORDERSTYLE = -504;
inline constexpr DISPID DISPID_FONT = -512;
inline constexpr DISPID DISPID_FORECOLOR = -513;
inline constexpr DISPID DISPID_ENABLED = -514;
inline constexpr DISPID DISPID_HWND = -515;
inline constexpr DISPID DISPID_TEXT = -517;
inline constexpr DISPID DISPID_CAPTION = -518;

inline constexpr DISPID DISPID_AMBIENT_BACKCOLOR = -701;
inline constexpr DISPID DISPID_AMBIENT_DISPLAYNAME = -702;
inline constexpr DISPID DISPID_AMBIENT_FONT = -703;
inline constexpr DISPID DISPID_AMBIENT_FORECOLOR = -704;
inline constexpr DISPID DISPID_AMBIENT_LOCALEID = -705;
inline constexpr DISPID DISPID_AMBIENT_MESSAGEREFLECT = -706;
inline constexpr DISPID DISPID_AMBIENT_USERMODE = -709;
inline constexpr DISPID DISPID_AMBIENT_UIDEAD = -710;

// ---- Identifiers -----------------------------------------------------------------------------
inline constexpr IID IID_IOleObject = qvt::com::MakeGuid("{00000112-0000-0000-C000-000000000046}");
inline constexpr IID IID_IOleClientSite =
    qvt::com::MakeGuid("{00000118-0000-0000-C000-000000000046}");
inline constexpr IID IID_IViewObject = qvt::com::MakeGuid("{0000010D-0000-0000-C000-000000000046}");
inline constexpr IID IID_IAdviseSink = qvt::com::MakeGuid("{0000010F-0000-0000-C000-000000000046}");
inline constexpr IID IID_IOleControl = qvt::com::MakeGuid("{B196B288-BAB4-101A-B69C-00AA00341D07}");
inline constexpr IID IID_IOleInPlaceObjectWindowless =
    qvt::com::MakeGuid("{1C2056CC-5EF4-101B-8BC8-00AA003E3B29}");
inline constexpr IID IID_ISpecifyPropertyPages =
    qvt::com::MakeGuid("{B196B28B-BAB4-101A-B69C-00AA00341D07}");
inline constexpr IID IID_IPropertyPage =
    qvt::com::MakeGuid("{B196B28D-BAB4-101A-B69C-00AA00341D07}");
inline constexpr IID IID_IObjectSafety =
    qvt::com::MakeGuid("{CB5BDC81-93C1-11CF-8F20-00805F2CD064}");

// ---- Interfaces ------------------------------------------------------------------------------
struct IOleClientSite;
struct IAdviseSink;

// The container's side of one embedded control. Hosts that give ambient properties answer
// IDispatch on the same object (property gets by the DISPID_AMBIENT_ numbers).
struct IOleClientSite : IUnknown {
    STDMETHOD(SaveObject)() PURE;
    STDMETHOD(ShowObject)() PURE;
    STDMETHOD(OnShowWindow)(BOOL fShow) PURE;
    STDMETHOD(RequestNewObjectLayout)() PURE;

protected:
    ~IOleClientSite() = default;
};

// Told when the control's picture changed and the host should draw it again.
struct IAdviseSink : IUnknown {
    STDMETHOD_(void, OnViewChange)(DWORD dwAspect, LONG lindex) PURE;

protected:
    ~IAdviseSink() = default;
};

// The embedding of a control: its site, its size (HIMETRIC in OLE; here device pixels, as the
// hosts of this system draw at one resolution), its verbs and its status flags.
struct IOleObject : IUnknown {
    STDMETHOD(SetClientSite)(IOleClientSite* pClientSite) PURE;
    STDMETHOD(GetClientSite)(IOleClientSite** ppClientSite) PURE;
    STDMETHOD(Close)(DWORD dwSaveOption) PURE;
    STDMETHOD(DoVerb)(LONG iVerb, IOleClientSite* pActiveSite) PURE;
    STDMETHOD(GetUserClassID)(CLSID* pClsid) PURE;
    STDMETHOD(SetExtent)(DWORD dwDrawAspect, SIZEL* psizel) PURE;
    STDMETHOD(GetExtent)(DWORD dwDrawAspect, SIZEL* psizel) PURE;
    STDMETHOD(GetMiscStatus)(DWORD dwAspect, DWORD* pdwStatus) PURE;

protected:
    ~IOleObject() = default;
};

// Drawing a control into a device context at a rectangle.
struct IViewObject : IUnknown {
    STDMETHOD(Draw)
    (DWORD dwDrawAspect, LONG lindex, void* pvAspect, void* ptd, HDC hdcTargetDev, HDC hdcDraw,
     LPCRECTL lprcBounds, LPCRECTL lprcWBounds, BOOL (*pfnContinue)(ULONG_PTR),
     ULONG_PTR dwContinue) PURE;
    STDMETHOD(SetAdvise)(DWORD aspects, DWORD advf, IAdviseSink* pAdvSink) PURE;
    STDMETHOD(GetAdvise)(DWORD* pAspects, DWORD* pAdvf, IAdviseSink** ppAdvSink) PURE;

protected:
    ~IViewObject() = default;
};

struct IOleControl : IUnknown {
    STDMETHOD(OnAmbientPropertyChange)(DISPID dispID) PURE;
    STDMETHOD(FreezeEvents)(BOOL bFreeze) PURE;

protected:
    ~IOleControl() = default;
};

// Window messages for a control without a window of its own: focus, keyboard and mouse
// messages of the host's window for the control's rectangle (message numbers and
// parameters as the dialog layer's). S_FALSE when the control does not handle the message.
struct IOleInPlaceObjectWindowless : IUnknown {
    STDMETHOD(SetObjectRects)(LPCRECTL lprcPosRect, LPCRECTL lprcClipRect) PURE;
    STDMETHOD(OnWindowMessage)(UINT msg, UINT_PTR wParam, LONG_PTR lParam, LONG_PTR* plResult) PURE;

protected:
    ~IOleInPlaceObjectWindowless() = default;
};

struct ISpecifyPropertyPages : IUnknown {
    STDMETHOD(GetPages)(CAUUID* pPages) PURE;

protected:
    ~ISpecifyPropertyPages() = default;
};

struct PROPPAGEINFO {
    ULONG cb;
    LPOLESTR pszTitle;  // task memory
    SIZEL size;         // dialog units of the page's template
    LPOLESTR pszDocString;
    LPOLESTR pszHelpFile;
    DWORD dwHelpContext;
};

// A property page object: its title and size, the objects it edits, applying its values.
struct IPropertyPage : IUnknown {
    STDMETHOD(GetPageInfo)(PROPPAGEINFO* pPageInfo) PURE;
    STDMETHOD(SetObjects)(ULONG cObjects, IUnknown** ppUnk) PURE;
    STDMETHOD(IsPageDirty)() PURE;
    STDMETHOD(Apply)() PURE;

protected:
    ~IPropertyPage() = default;
};

// Which kinds of untrusted use an object declares itself safe for, per interface.
struct IObjectSafety : IUnknown {
    STDMETHOD(GetInterfaceSafetyOptions)
    (REFIID riid, DWORD* pdwSupportedOptions, DWORD* pdwEnabledOptions) PURE;
    STDMETHOD(SetInterfaceSafetyOptions)
    (REFIID riid, DWORD dwOptionSetMask, DWORD dwEnabledOptions) PURE;

protected:
    ~IObjectSafety() = default;
};
