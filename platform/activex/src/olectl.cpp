// The control frame: drawing, site, size, messages, object safety and property pages of
// COleControl, and the property page objects.
#include <algorithm>

#include "activex/afxctl.h"
#include "com/runtime.h"
#include "res/resources.h"
#include "ui/gdi.h"
#include "win/strings.h"

using qvt::com::ComPtr;

// Only a reference to the class information is kept, so the ControlClassInfo must outlive every
// control made from it; a namespace-scope constant does.
COleControl::COleControl(const qvt::com::ControlClassInfo& info) : info_(info) {}

COleControl::~COleControl() = default;

// ---- Overridables ------------------------------------------------------------------------

void COleControl::OnDraw(CDC* pdc, const CRect& rcBounds, const CRect&) {
    CBrush brush(TranslateColor(backColor_));
    pdc->FillRect(rcBounds, &brush);
}

// The flag behind this answer is set by the first non-null client site and is not cleared when
// that site is taken away, so a control that has once been sited stays callable.
BOOL COleControl::IsInvokeAllowed(DISPID) { return initialised_ ? TRUE : FALSE; }

void COleControl::OnResetState() {}

void COleControl::OnAmbientPropertyChanged(DISPID) { InvalidateControl(); }

BOOL COleControl::OnSetExtent(LPSIZEL) { return TRUE; }

void COleControl::OnSetClientSite() {}

// HasFocus reports only what is recorded here, so an override that handles the focus messages
// itself must still call this version. When the answer is FALSE, *result is left untouched.
BOOL COleControl::OnWindowlessMessage(UINT msg, WPARAM, LPARAM, LRESULT* result) {
    if (msg == WM_SETFOCUS || msg == WM_KILLFOCUS) {
        focus_ = msg == WM_SETFOCUS;
        InvalidateControl();
        *result = 0;
        return TRUE;
    }
    return FALSE;
}

// Callers read the span after this returns, so an override must name storage that outlives the
// call, such as a static array. An empty span means no Properties sheet.
std::span<const CLSID> COleControl::GetPropPageIDs() { return {}; }

// ---- Stock properties --------------------------------------------------------------------

void COleControl::SetBackColor(OLE_COLOR color) {
    backColor_ = color;
    InvalidateControl();
}

void COleControl::SetForeColor(OLE_COLOR color) {
    foreColor_ = color;
    InvalidateControl();
}

void COleControl::SetEnabled(BOOL enabled) {
    // Any non-zero value is stored as TRUE, so 5 reads back as 1.
    enabled_ = enabled ? TRUE : FALSE;
    InvalidateControl();
}

COLORREF COleControl::TranslateColor(OLE_COLOR color) {
    // A high byte of 0x80 marks a system colour whose index is in the low byte: 0x80000005 becomes
    // GetSysColor(5). Any other value loses its high byte and is used as plain colour bits, so
    // 0x020000FF gives 0x0000FF.
    if ((color & 0xFF000000u) == 0x80000000u) {
        return GetSysColor(static_cast<int>(color & 0xFF));
    }
    return color & 0x00FFFFFFu;
}

// ---- Ambient properties ------------------------------------------------------------------

BOOL COleControl::GetAmbientProperty(DISPID dispid, VARTYPE vt, VARIANT* value) {
    if (!ambients_ || value == nullptr) {
        return FALSE;
    }
    qvt::com::Variant result;
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    // The site may answer in another type than the one wanted; ChangeType converts it, and a value
    // that cannot be converted counts as if the site had no such property.
    if (FAILED(ambients_->Invoke(dispid, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none,
                                 &result, nullptr, nullptr)) ||
        FAILED(result.ChangeType(vt))) {
        return FALSE;
    }
    *value = result.Detach();
    return TRUE;
}

namespace {

// Reads one ambient property or gives the fallback, which covers a missing site, a site without
// IDispatch, and a failed call or conversion alike. The reader runs while the local variant still
// holds the value, so it must return its own copy of anything the variant points to, as the
// display name does.
template <class R, class F>
R Ambient(COleControl& control, DISPID dispid, VARTYPE vt, R fallback, F read) {
    qvt::com::Variant value;
    return control.GetAmbientProperty(dispid, vt, &value) ? read(value) : fallback;
}

}  // namespace

OLE_COLOR COleControl::AmbientBackColor() {
    // The fallback is itself a system colour reference; TranslateColor must resolve it before
    // drawing, here to index 15.
    return Ambient<OLE_COLOR>(*this, DISPID_AMBIENT_BACKCOLOR, VT_I4, 0x8000000F,
                              [](const VARIANT& v) { return static_cast<OLE_COLOR>(v.lVal); });
}

OLE_COLOR COleControl::AmbientForeColor() {
    return Ambient<OLE_COLOR>(*this, DISPID_AMBIENT_FORECOLOR, VT_I4, 0x80000012,
                              [](const VARIANT& v) { return static_cast<OLE_COLOR>(v.lVal); });
}

CString COleControl::AmbientDisplayName() {
    return Ambient<CString>(
        *this, DISPID_AMBIENT_DISPLAYNAME, VT_BSTR, CString(),
        [](const VARIANT& v) { return CString(qvt::com::BstrToUtf8(v.bstrVal)); });
}

LCID COleControl::AmbientLocaleID() {
    return Ambient<LCID>(*this, DISPID_AMBIENT_LOCALEID, VT_I4, 0x0409,
                         [](const VARIANT& v) { return static_cast<LCID>(v.lVal); });
}

BOOL COleControl::AmbientUserMode() {
    // With no answer from the site the control takes itself to be running, not in design mode.
    return Ambient<BOOL>(*this, DISPID_AMBIENT_USERMODE, VT_BOOL, TRUE, [](const VARIANT& v) {
        return v.boolVal != VARIANT_FALSE ? TRUE : FALSE;
    });
}

BOOL COleControl::AmbientUIDead() {
    return Ambient<BOOL>(*this, DISPID_AMBIENT_UIDEAD, VT_BOOL, FALSE, [](const VARIANT& v) {
        return v.boolVal != VARIANT_FALSE ? TRUE : FALSE;
    });
}

// ---- Services ----------------------------------------------------------------------------

void COleControl::InvalidateControl() {
    // Nothing is sent before the host sets an advise sink, after Close, or while events are
    // frozen. A notice held back here is not queued.
    if (adviseSink_ && freezeCount_ == 0) {
        adviseSink_->OnViewChange(DVASPECT_CONTENT, -1);
    }
}

BOOL COleControl::GetControlSize(int* cx, int* cy) const {
    if (cx == nullptr || cy == nullptr) {
        return FALSE;
    }
    *cx = rect_.Width();
    *cy = rect_.Height();
    return TRUE;
}

BOOL COleControl::SetControlSize(int cx, int cy) {
    SIZEL size{cx, cy};
    // Going through SetExtent gives a size set by the control the same checks as one set by the
    // host: negative sizes are refused and OnSetExtent can veto.
    return SUCCEEDED(SetExtent(DVASPECT_CONTENT, &size)) ? TRUE : FALSE;
}

// ---- IOleObject --------------------------------------------------------------------------

STDMETHODIMP COleControl::SetClientSite(IOleClientSite* pClientSite) {
    site_ = ComPtr<IOleClientSite>(pClientSite);
    // The old site's dispatch interface must go before the new site is asked for its own;
    // otherwise a new site without IDispatch could leave ambient reads going to the old one.
    ambients_.Reset();
    if (site_) {
        site_.QueryInterface(IID_IDispatch, ambients_);
        // Set before the hook runs, so OnSetClientSite already sees a control that is sited, with
        // its ambient properties readable. A null site skips the hook.
        initialised_ = true;
        OnSetClientSite();
    }
    return S_OK;
}

STDMETHODIMP COleControl::GetClientSite(IOleClientSite** ppClientSite) {
    return site_.CopyTo(ppClientSite);
}

STDMETHODIMP COleControl::Close(DWORD) {
    // Dropping the sink ends redraw notices. The client site is kept until SetClientSite replaces
    // it.
    adviseSink_.Reset();
    return S_OK;
}

// The Properties verb shows the control's property pages in a sheet captioned with the
// control's type name; the other verbs need nothing of a windowless control.
STDMETHODIMP COleControl::DoVerb(LONG iVerb, IOleClientSite*) {
    if (iVerb != OLEIVERB_PROPERTIES) {
        return iVerb == OLEIVERB_PRIMARY || iVerb == OLEIVERB_SHOW ? S_OK : OLEOBJ_S_INVALIDVERB;
    }
    const std::span<const CLSID> pages = GetPropPageIDs();
    if (pages.empty()) {
        return OLEOBJ_E_NOVERBS;
    }
    // Declared before the sheet so that it is destroyed after it: these references keep the pages
    // alive for as long as the sheet uses them.
    std::vector<ComPtr<IPropertyPage>> objects;
    const qvt::res::StringResource* name = qvt::res::FindString(ResourceModule(), info_.typeNameId);
    CString caption = CString(name != nullptr ? name->text : "Control") + " Properties";
    CPropertySheet sheet(caption);
    // The control inherits IUnknown through several interfaces, so the conversion has to name one
    // of them to be unambiguous.
    IUnknown* self = static_cast<IOleObject*>(this);
    for (const CLSID& clsid : pages) {
        ComPtr<IPropertyPage> page;
        HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage,
                                      page.OutVoid());
        if (FAILED(hr)) {
            return hr;
        }
        // The sheet takes page objects of this framework, not bare IPropertyPage interfaces, so a
        // page implemented any other way ends the verb with E_NOINTERFACE before anything is
        // shown.
        auto* dialogPage = dynamic_cast<COlePropertyPage*>(page.get());
        if (dialogPage == nullptr) {
            return E_NOINTERFACE;
        }
        page->SetObjects(1, &self);
        sheet.AddPage(dialogPage);
        objects.push_back(std::move(page));
    }
    const INT_PTR answer = sheet.DoModal();
    // Pages are applied only after OK, and each one skips itself if unmodified. The objects are
    // taken back in either case, so that no page goes on holding a reference to the control.
    for (const ComPtr<IPropertyPage>& page : objects) {
        if (answer == IDOK) {
            page->Apply();
        }
        page->SetObjects(0, nullptr);
    }
    return S_OK;
}

STDMETHODIMP COleControl::GetUserClassID(CLSID* pClsid) {
    if (pClsid == nullptr) {
        return E_POINTER;
    }
    *pClsid = info_.clsid;
    return S_OK;
}

STDMETHODIMP COleControl::SetExtent(DWORD dwDrawAspect, SIZEL* psizel) {
    if (psizel == nullptr) {
        return E_POINTER;
    }
    if (dwDrawAspect != DVASPECT_CONTENT || psizel->cx < 0 || psizel->cy < 0) {
        return E_INVALIDARG;
    }
    // The hook gets the caller's structure and runs before it is read, so an override may adjust
    // the size as well as refuse it.
    if (!OnSetExtent(psizel)) {
        return E_FAIL;
    }
    // Only the far edges move. With the control at (10,20), an extent of 200 by 80 gives the
    // rectangle (10,20)-(210,100).
    rect_.right = rect_.left + psizel->cx;
    rect_.bottom = rect_.top + psizel->cy;
    return S_OK;
}

STDMETHODIMP COleControl::GetExtent(DWORD dwDrawAspect, SIZEL* psizel) {
    if (psizel == nullptr) {
        return E_POINTER;
    }
    if (dwDrawAspect != DVASPECT_CONTENT) {
        return E_INVALIDARG;
    }
    *psizel = SIZEL{rect_.Width(), rect_.Height()};
    return S_OK;
}

STDMETHODIMP COleControl::GetMiscStatus(DWORD, DWORD* pdwStatus) {
    if (pdwStatus == nullptr) {
        return E_POINTER;
    }
    *pdwStatus = info_.miscStatus;
    return S_OK;
}

// ---- IViewObject -------------------------------------------------------------------------

STDMETHODIMP COleControl::Draw(DWORD dwDrawAspect, LONG, void*, void*, HDC, HDC hdcDraw,
                               LPCRECTL lprcBounds, LPCRECTL, BOOL (*)(ULONG_PTR), ULONG_PTR) {
    if (dwDrawAspect != DVASPECT_CONTENT) {
        return DV_E_DVASPECT;
    }
    if (hdcDraw == nullptr || lprcBounds == nullptr) {
        return E_INVALIDARG;
    }
    CDC* dc = CDC::FromHandle(hdcDraw);
    if (dc == nullptr) {
        return E_INVALIDARG;
    }
    const CRect bounds(lprcBounds->left, lprcBounds->top, lprcBounds->right, lprcBounds->bottom);
    // The device context belongs to the host; saving and restoring around OnDraw keeps selected
    // objects, colours and modes from leaking into what the host draws next.
    const int saved = dc->SaveDC();
    // The whole bounds are passed as the invalid area too, so each call is a full redraw.
    OnDraw(dc, bounds, bounds);
    dc->RestoreDC(saved);
    return S_OK;
}

STDMETHODIMP COleControl::SetAdvise(DWORD, DWORD, IAdviseSink* pAdvSink) {
    // There is room for one sink: a new one replaces the last, and null ends the notices.
    adviseSink_ = ComPtr<IAdviseSink>(pAdvSink);
    return S_OK;
}

STDMETHODIMP COleControl::GetAdvise(DWORD* pAspects, DWORD* pAdvf, IAdviseSink** ppAdvSink) {
    if (pAspects != nullptr) {
        *pAspects = DVASPECT_CONTENT;
    }
    if (pAdvf != nullptr) {
        *pAdvf = 0;
    }
    return ppAdvSink != nullptr ? adviseSink_.CopyTo(ppAdvSink) : S_OK;
}

// ---- IOleControl -------------------------------------------------------------------------

STDMETHODIMP COleControl::OnAmbientPropertyChange(DISPID dispID) {
    OnAmbientPropertyChanged(dispID);
    return S_OK;
}

STDMETHODIMP COleControl::FreezeEvents(BOOL bFreeze) {
    // Freezes nest: two freezes and one thaw leave a count of 1, still frozen. The floor of 0
    // keeps a surplus thaw from cancelling a later freeze.
    freezeCount_ = std::max(0, freezeCount_ + (bFreeze ? 1 : -1));
    return S_OK;
}

// ---- IOleInPlaceObjectWindowless ---------------------------------------------------------

STDMETHODIMP COleControl::SetObjectRects(LPCRECTL lprcPosRect, LPCRECTL) {
    if (lprcPosRect == nullptr) {
        return E_POINTER;
    }
    // This replaces position and size together, so GetExtent and GetControlSize report the host's
    // rectangle from here on.
    rect_ = CRect(lprcPosRect->left, lprcPosRect->top, lprcPosRect->right, lprcPosRect->bottom);
    return S_OK;
}

STDMETHODIMP COleControl::OnWindowMessage(UINT msg, UINT_PTR wParam, LONG_PTR lParam,
                                          LONG_PTR* plResult) {
    LRESULT ignored = 0;
    // The local stands in when the host passes no result pointer, so handlers may write *result
    // without a check. S_FALSE tells the host that the message was not handled.
    return OnWindowlessMessage(msg, wParam, lParam, plResult ? plResult : &ignored) ? S_OK
                                                                                    : S_FALSE;
}

// ---- IObjectSafety -----------------------------------------------------------------------

STDMETHODIMP COleControl::GetInterfaceSafetyOptions(REFIID, DWORD* pdwSupportedOptions,
                                                    DWORD* pdwEnabledOptions) {
    if (pdwSupportedOptions == nullptr || pdwEnabledOptions == nullptr) {
        return E_POINTER;
    }
    *pdwSupportedOptions = safety_;
    *pdwEnabledOptions = enabledSafety_;
    return S_OK;
}

STDMETHODIMP COleControl::SetInterfaceSafetyOptions(REFIID, DWORD dwOptionSetMask,
                                                    DWORD dwEnabledOptions) {
    constexpr DWORD known = INTERFACESAFE_FOR_UNTRUSTED_CALLER | INTERFACESAFE_FOR_UNTRUSTED_DATA;
    const DWORD asked = dwOptionSetMask & dwEnabledOptions & known;
    // Only switching an option on needs support; switching one off is accepted whether supported
    // or not. The test comes before any change, so a refused request leaves the enabled options as
    // they were.
    if ((asked & ~safety_) != 0) {
        return E_FAIL;
    }
    const DWORD mask = dwOptionSetMask & known;
    // Options outside the mask keep their state. With 3 enabled, a mask of 1 and a value of 0,
    // asked is 0 and the result is 2.
    enabledSafety_ = (enabledSafety_ & ~mask) | asked;
    return S_OK;
}

// ---- ISpecifyPropertyPages ---------------------------------------------------------------

STDMETHODIMP COleControl::GetPages(CAUUID* pPages) {
    if (pPages == nullptr) {
        return E_POINTER;
    }
    const std::span<const CLSID> pages = GetPropPageIDs();
    // The result is made empty first, so a caller sees no pages and a null pointer if the
    // allocation fails.
    pPages->cElems = 0;
    pPages->pElems = nullptr;
    if (pages.empty()) {
        return S_OK;
    }
    // The array passes to the caller, who frees it with CoTaskMemFree, hence this allocator and
    // not new.
    auto* copy = static_cast<GUID*>(CoTaskMemAlloc(pages.size() * sizeof(GUID)));
    if (copy == nullptr) {
        return E_OUTOFMEMORY;
    }
    std::copy(pages.begin(), pages.end(), copy);
    pPages->cElems = static_cast<ULONG>(pages.size());
    pPages->pElems = copy;
    return S_OK;
}

// ---- COlePropertyPage --------------------------------------------------------------------

COlePropertyPage::COlePropertyPage(UINT templateId, UINT captionId)
    : CPropertyPage(templateId, captionId), templateId_(templateId) {}

COlePropertyPage::~COlePropertyPage() = default;

namespace {

// Returns a terminated UTF-16 copy that the receiver frees with CoTaskMemFree, or null when memory
// runs out. The size comes from the converted text, since UTF-8 byte counts differ: a two-byte "é"
// needs one unit plus the terminator.
LPOLESTR TaskMemoryText(const CString& text) {
    const std::u16string wide = qvt::win::Utf8ToUtf16(static_cast<const char*>(text));
    auto* copy = static_cast<LPOLESTR>(CoTaskMemAlloc((wide.size() + 1) * sizeof(OLECHAR)));
    if (copy != nullptr) {
        std::copy(wide.begin(), wide.end(), copy);
        copy[wide.size()] = 0;
    }
    return copy;
}

}  // namespace

STDMETHODIMP COlePropertyPage::GetPageInfo(PROPPAGEINFO* pPageInfo) {
    if (pPageInfo == nullptr) {
        return E_POINTER;
    }
    const qvt::res::DialogTemplate* dialog = qvt::res::FindDialog(ResourceModule(), templateId_);
    if (dialog == nullptr) {
        return E_UNEXPECTED;
    }
    *pPageInfo = PROPPAGEINFO{};
    pPageInfo->cb = sizeof(PROPPAGEINFO);
    // A caption held by the page wins over the one in the dialog template.
    pPageInfo->pszTitle =
        TaskMemoryText(m_strCaption.IsEmpty() ? CString(dialog->caption) : m_strCaption);
    if (pPageInfo->pszTitle == nullptr) {
        return E_OUTOFMEMORY;
    }
    pPageInfo->size = SIZEL{dialog->cx, dialog->cy};
    return S_OK;
}

STDMETHODIMP COlePropertyPage::SetObjects(ULONG cObjects, IUnknown** ppUnk) {
    if (cObjects != 0 && ppUnk == nullptr) {
        return E_POINTER;
    }
    // The new list replaces the old one whole. A count of 0 with a null array is valid and just
    // releases the objects, which is how DoVerb ends a sheet.
    objects_.clear();
    for (ULONG i = 0; i < cObjects; ++i) {
        objects_.emplace_back(ppUnk[i]);
    }
    return S_OK;
}

// S_FALSE is also a success code, so callers must compare with S_OK and not use SUCCEEDED.
STDMETHODIMP COlePropertyPage::IsPageDirty() { return IsModified() ? S_OK : S_FALSE; }

STDMETHODIMP COlePropertyPage::Apply() {
    if (!IsModified()) {
        return S_OK;
    }
    if (!OnApply()) {
        return E_FAIL;
    }
    // Cleared only after OnApply succeeds, so a page that failed stays dirty and can be applied
    // again.
    SetModified(FALSE);
    return S_OK;
}
