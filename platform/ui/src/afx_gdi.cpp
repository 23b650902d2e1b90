// The GDI wrappers: CGdiObject, CPen, CBrush, CFont, CBitmap, CDC, CPaintDC, CClientDC, and
// the temporary wrappers FromHandle gives.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>

#include "afx_internal.h"
#include "backend.h"
#include "gdi_internal.h"
#include "model.h"
#include "res/resources.h"
#include "ui/afxcmn.h"
#include "ui/afxdlgs.h"
#include "win/strings.h"

using namespace qvt::ui;
using namespace qvt::ui::detail;

// ---- Temporary wrappers
// ------------------------------------------------------------------------------ FromHandle of a
// GDI object or device context gives a wrapper owned here, which never deletes the handle; the
// wrappers are dropped when the handle is gone.

namespace {

// The temporary wrappers of one class (CDC, or one GDI object class), one per handle. They
// never own their handles: they are detached before they go.
template <typename T>
class TempWrappers {
public:
    // A wrapper belongs to one map for its whole life, so the map itself can be neither copied nor
    // assigned.
    TempWrappers() = default;
    TempWrappers(const TempWrappers&) = delete;
    TempWrappers& operator=(const TempWrappers&) = delete;
    // Detach clears the handle inside each wrapper first. Without it, the destructor of a CPen or
    // CFont wrapper would run CGdiObject::DeleteObject on a handle that somebody else still owns.
    ~TempWrappers() {
        for (auto& [handle, wrapper] : map_) wrapper->Detach();
    }

    // The wrapper of a handle, made on first use; the wrappers of handles that no longer
    // exist are dropped first.
    T* For(void* handle) {
        // A null handle gives a null wrapper. The SelectObject overloads rely on this to return
        // null when there was no previous object.
        if (!handle) return nullptr;
        // Each lookup walks the whole map and drops the entries whose handle GetObjectType no
        // longer knows. The walk takes its next position from erase, since the erased iterator
        // can't be advanced.
        for (auto it = map_.begin(); it != map_.end();) {
            if (GetObjectType(it->first) == 0) {
                it->second->Detach();
                it = map_.erase(it);
            } else {
                ++it;
            }
        }
        // Indexing inserts an empty slot for a new handle, and the slot is filled at once. For a
        // known handle the same wrapper comes back, so repeated calls give the same pointer until
        // the entry is dropped.
        auto& slot = map_[handle];
        if (!slot) {
            slot = std::make_unique<T>();
            // The overloads of Handle exist for this cast: a CDC wrapper needs an HDC, while the
            // GDI object classes take the HGDIOBJ of their common base.
            slot->Attach(static_cast<decltype(Handle(*slot))>(handle));
        }
        // The map keeps ownership, so callers must not delete the wrapper. Adding other handles
        // doesn't move it, because the map stores it through a unique_ptr.
        return slot.get();
    }

    // Drops one wrapper at once instead of waiting for the sweep in For. Pointers to that wrapper
    // are dead afterwards; an unknown handle is ignored.
    void Forget(void* handle) {
        auto it = map_.find(handle);
        if (it == map_.end()) return;
        it->second->Detach();
        map_.erase(it);
    }

private:
    static HDC Handle(const CDC& dc) { return dc.m_hDC; }
    static HGDIOBJ Handle(const CGdiObject& object) { return object.m_hObject; }

    std::map<void*, std::unique_ptr<T>> map_;
};

// One map for each wrapper class, built on first use. The same handle asked for as CGdiObject and
// as CPen therefore has two separate wrappers.
template <typename T>
TempWrappers<T>& Temporaries() {
    static TempWrappers<T> wrappers;
    return wrappers;
}

template <typename T>
T* TempGdiWrapper(HGDIOBJ handle) {
    return Temporaries<T>().For(handle);
}

}  // namespace

// Deletes the handle if one is still held. Call Detach first when the GDI object must outlive its
// wrapper.
CGdiObject::~CGdiObject() { DeleteObject(); }
// An object holds one handle at a time: a second Attach fails and keeps the first. A null handle
// also fails, which is how the Create methods below turn a failed creation into FALSE.
BOOL CGdiObject::Attach(HGDIOBJ object) {
    if (m_hObject || !object) return FALSE;
    m_hObject = object;
    return TRUE;
}
HGDIOBJ CGdiObject::Detach() {
    HGDIOBJ h = m_hObject;
    m_hObject = nullptr;
    return h;
}
// The member is cleared even when the system refuses the deletion, so the destructor doesn't try
// the same handle again.
BOOL CGdiObject::DeleteObject() {
    if (!m_hObject) return FALSE;
    const BOOL ok = ::DeleteObject(m_hObject);
    m_hObject = nullptr;
    return ok;
}

BOOL CPen::CreatePen(int style, int width, COLORREF color) {
    return Attach(::CreatePen(style, width, color));
}
CPen* CPen::FromHandle(HPEN pen) { return TempGdiWrapper<CPen>(pen); }
BOOL CBrush::CreateSolidBrush(COLORREF color) { return Attach(::CreateSolidBrush(color)); }
// The system colour is read once, here. A brush made earlier keeps its colour if the system
// colours change later.
BOOL CBrush::CreateSysColorBrush(int index) {
    return Attach(::CreateSolidBrush(GetSysColor(index)));
}
CBrush* CBrush::FromHandle(HBRUSH brush) { return TempGdiWrapper<CBrush>(brush); }
BOOL CFont::CreateFontIndirect(const LOGFONT* font) { return Attach(::CreateFontIndirect(font)); }
BOOL CFont::CreateFont(int height, int width, int escapement, int orientation, int weight,
                       BYTE italic, BYTE underline, BYTE strikeOut, BYTE charSet, BYTE outPrecision,
                       BYTE clipPrecision, BYTE quality, BYTE pitchAndFamily, LPCSTR faceName) {
    return Attach(::CreateFont(height, width, escapement, orientation, weight, italic, underline,
                               strikeOut, charSet, outPrecision, clipPrecision, quality,
                               pitchAndFamily, faceName));
}
// The size comes in tenths of a point and is converted for a fixed 96 dots per inch; the device
// context argument has no effect.
BOOL CFont::CreatePointFont(int pointSize10, LPCSTR faceName, CDC*) {
    LOGFONT lf{};
    // 720 is 72 points per inch times ten. A size of 90 (9 points) gives 90 * 96 / 720 = 12,
    // stored as -12, since a negative height asks for the character height rather than the cell
    // height.
    lf.lfHeight = -MulDiv(pointSize10, 96, 720);
    lf.lfWeight = FW_NORMAL;
    // The structure starts zeroed and at most LF_FACESIZE - 1 bytes are copied, so a longer name
    // is cut and still ends in a zero byte.
    if (faceName) std::strncpy(lf.lfFaceName, faceName, LF_FACESIZE - 1);
    return CreateFontIndirect(&lf);
}
CFont* CFont::FromHandle(HFONT font) { return TempGdiWrapper<CFont>(font); }
// The numeric id travels in the pointer argument, the Win32 convention for a resource known by
// number instead of name.
BOOL CBitmap::LoadBitmap(UINT id) {
    return Attach(
        ::LoadBitmap(AfxGetResourceHandle(), reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(id))));
}
BOOL CBitmap::CreateCompatibleBitmap(CDC* dc, int width, int height) {
    return Attach(::CreateCompatibleBitmap(dc ? dc->m_hDC : nullptr, width, height));
}
BOOL CBitmap::CreateBitmap(int width, int height, UINT planes, UINT bitCount, const void* bits) {
    return Attach(::CreateBitmap(width, height, planes, bitCount, bits));
}
// Asks the bitmap for its real pixel size, and gives an empty CSize when the bitmap can't be read.
CSize CBitmap::GetBitmapDimension() const {
    BITMAP bm{};
    if (GetBitmap(&bm) == 0) return CSize();
    return CSize(bm.bmWidth, bm.bmHeight);
}
CBitmap* CBitmap::FromHandle(HBITMAP bitmap) { return TempGdiWrapper<CBitmap>(bitmap); }
BOOL CPalette::CreatePalette(const LOGPALETTE* palette) { return Attach(::CreatePalette(palette)); }

// ---- CDC
// -------------------------------------------------------------------------------------------------

CDC::~CDC() {
    // The flag is set by CreateCompatibleDC alone. Contexts that came through Attach, BeginPaint
    // or GetDC are given back by other means and aren't deleted here.
    if (owned_ && m_hDC) ::DeleteDC(m_hDC);
}

CDC* CDC::FromHandle(HDC hdc) { return Temporaries<CDC>().For(hdc); }

// Takes the handle without touching owned_, so a temporary wrapper doesn't become the owner of the
// context it shows.
BOOL CDC::Attach(HDC hdc) {
    if (m_hDC || !hdc) return FALSE;
    m_hDC = hdc;
    return TRUE;
}
HDC CDC::Detach() {
    HDC h = m_hDC;
    m_hDC = nullptr;
    owned_ = false;
    return h;
}
// The one way here to make a CDC an owner. It fails if a context is already held; a null argument
// passes a null handle on.
BOOL CDC::CreateCompatibleDC(CDC* dc) {
    if (m_hDC) return FALSE;
    m_hDC = ::CreateCompatibleDC(dc ? dc->m_hDC : nullptr);
    owned_ = m_hDC != nullptr;
    return m_hDC ? TRUE : FALSE;
}
BOOL CDC::DeleteDC() {
    if (!m_hDC) return FALSE;
    const BOOL ok = ::DeleteDC(m_hDC);
    m_hDC = nullptr;
    owned_ = false;
    return ok;
}

// Returns a temporary wrapper of the object that was selected before. Callers keep it to select it
// back before their own object is deleted.
CGdiObject* CDC::SelectObject(CGdiObject* object) {
    HGDIOBJ previous = ::SelectObject(m_hDC, object ? object->m_hObject : nullptr);
    return TempGdiWrapper<CGdiObject>(previous);
}
CPen* CDC::SelectObject(CPen* pen) {
    return CPen::FromHandle(
        static_cast<HPEN>(::SelectObject(m_hDC, pen ? pen->m_hObject : nullptr)));
}
CBrush* CDC::SelectObject(CBrush* brush) {
    return CBrush::FromHandle(
        static_cast<HBRUSH>(::SelectObject(m_hDC, brush ? brush->m_hObject : nullptr)));
}
CFont* CDC::SelectObject(CFont* font) {
    return CFont::FromHandle(
        static_cast<HFONT>(::SelectObject(m_hDC, font ? font->m_hObject : nullptr)));
}
CBitmap* CDC::SelectObject(CBitmap* bitmap) {
    return CBitmap::FromHandle(
        static_cast<HBITMAP>(::SelectObject(m_hDC, bitmap ? bitmap->m_hObject : nullptr)));
}
CGdiObject* CDC::SelectStockObject(int index) {
    return TempGdiWrapper<CGdiObject>(::SelectObject(m_hDC, GetStockObject(index)));
}
CPalette* CDC::SelectPalette(CPalette* palette, BOOL forceBackground) {
    return TempGdiWrapper<CPalette>(::SelectPalette(
        m_hDC, palette ? static_cast<HPALETTE>(*palette) : nullptr, forceBackground));
}
CFont* CDC::GetCurrentFont() const {
    return CFont::FromHandle(static_cast<HFONT>(GetCurrentObject(m_hDC, OBJ_FONT)));
}
// Returns the origin that was in force before, so a caller can restore it after drawing.
CPoint CDC::SetViewportOrg(int x, int y) {
    POINT previous{0, 0};
    ::SetViewportOrgEx(m_hDC, x, y, &previous);
    return CPoint(previous);
}
namespace {
// A rectangle converts as its two corners.
void ConvertCorners(HDC hdc, LPRECT rect, BOOL (*convert)(HDC, LPPOINT, int)) {
    // Both corners go through one call, so they convert under the same mapping. With a plain shift
    // of (10, 5), the corners (0,0) and (20,8) become (10,5) and (30,13).
    POINT corners[2] = {{rect->left, rect->top}, {rect->right, rect->bottom}};
    convert(hdc, corners, 2);
    *rect = RECT{corners[0].x, corners[0].y, corners[1].x, corners[1].y};
}
}  // namespace

void CDC::DPtoLP(LPRECT rect) const { ConvertCorners(m_hDC, rect, ::DPtoLP); }
void CDC::LPtoDP(LPRECT rect) const { ConvertCorners(m_hDC, rect, ::LPtoDP); }
CPoint CDC::MoveTo(int x, int y) {
    POINT previous{0, 0};
    ::MoveToEx(m_hDC, x, y, &previous);
    return CPoint(previous);
}
void CDC::FillSolidRect(LPCRECT r, COLORREF color) {
    // The brush lives for this one fill and is deleted right after, so the context isn't left
    // holding it.
    HBRUSH brush = ::CreateSolidBrush(color);
    ::FillRect(m_hDC, r, brush);
    ::DeleteObject(brush);
}
void CDC::FillSolidRect(int x, int y, int cx, int cy, COLORREF color) {
    // Turns a size into the edges a RECT needs: x = 10 and cx = 5 give left 10 and right 15.
    RECT r{x, y, x + cx, y + cy};
    FillSolidRect(&r, color);
}
BOOL CDC::BitBlt(int x, int y, int w, int h, CDC* src, int sx, int sy, DWORD rop) {
    return ::BitBlt(m_hDC, x, y, w, h, src ? src->m_hDC : nullptr, sx, sy, rop);
}
BOOL CDC::StretchBlt(int x, int y, int w, int h, CDC* src, int sx, int sy, int sw, int sh,
                     DWORD rop) {
    return ::StretchBlt(m_hDC, x, y, w, h, src ? src->m_hDC : nullptr, sx, sy, sw, sh, rop);
}
CSize CDC::GetTextExtent(const CString& text) const {
    SIZE size{0, 0};
    GetTextExtentPoint32(m_hDC, text, text.GetLength(), &size);
    return CSize(size);
}

// The window handle is kept because EndPaint needs it with the same m_ps. Keeping the handle
// rather than the CWnd means the destructor needn't touch the object again.
CPaintDC::CPaintDC(CWnd* wnd) : hwnd_(wnd ? wnd->m_hWnd : nullptr) {
    m_hDC = BeginPaint(hwnd_, &m_ps);
}
CPaintDC::~CPaintDC() {
    // EndPaint closes what BeginPaint opened. Clearing m_hDC afterwards leaves the CDC destructor,
    // which runs next, nothing to act on.
    if (m_hDC) EndPaint(hwnd_, &m_ps);
    m_hDC = nullptr;
}
CClientDC::CClientDC(CWnd* wnd) : hwnd_(wnd ? wnd->m_hWnd : nullptr) { m_hDC = ::GetDC(hwnd_); }
CClientDC::~CClientDC() {
    // Pairs with GetDC in the constructor, using the same window handle; the member is then
    // cleared for the base destructor.
    if (m_hDC) ::ReleaseDC(hwnd_, m_hDC);
    m_hDC = nullptr;
}

// CWnd::ReleaseDC calls this just before it gives the context back.
void qvt::ui::detail::ForgetTemporaryDc(HDC hdc) { Temporaries<CDC>().Forget(hdc); }
