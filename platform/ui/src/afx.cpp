// CString, message maps, CWnd, CDialog, dialog data exchange, the GDI wrappers, the
// standard controls and the application object.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>

#include "backend.h"
#include "gdi_internal.h"
#include "model.h"
#include "res/resources.h"
#include "ui/afxcmn.h"
#include "ui/afxdlgs.h"
#include "win/strings.h"

using namespace qvt::ui;
using namespace qvt::ui::detail;

// ---- CString ---------------------------------------------------------------------------------------

int CString::Compare(const char* other) const { return text_.compare(other ? other : ""); }
int CString::CompareNoCase(const char* other) const { return qvt::win::CompareNoCase(text_, other ? other : ""); }

int CString::Find(char c, int start) const {
    if (start < 0 || start > GetLength()) return -1;
    const size_t at = text_.find(c, static_cast<size_t>(start));
    return at == std::string::npos ? -1 : static_cast<int>(at);
}

int CString::Find(const char* sub, int start) const {
    if (!sub || start < 0 || start > GetLength()) return -1;
    const size_t at = text_.find(sub, static_cast<size_t>(start));
    return at == std::string::npos ? -1 : static_cast<int>(at);
}

int CString::ReverseFind(char c) const {
    const size_t at = text_.rfind(c);
    return at == std::string::npos ? -1 : static_cast<int>(at);
}

int CString::FindOneOf(const char* chars) const {
    if (!chars) return -1;
    const size_t at = text_.find_first_of(chars);
    return at == std::string::npos ? -1 : static_cast<int>(at);
}

CString CString::Left(int count) const { return CString(text_.substr(0, static_cast<size_t>(std::clamp(count, 0, GetLength())))); }
CString CString::Right(int count) const {
    count = std::clamp(count, 0, GetLength());
    return CString(text_.substr(text_.size() - static_cast<size_t>(count)));
}
CString CString::Mid(int first) const { return Mid(first, GetLength()); }
CString CString::Mid(int first, int count) const {
    first = std::clamp(first, 0, GetLength());
    count = std::clamp(count, 0, GetLength() - first);
    return CString(text_.substr(static_cast<size_t>(first), static_cast<size_t>(count)));
}

namespace {
const char* const kBlanks = " \t\r\n\v\f";
}

CString& CString::Trim() { return TrimRight().TrimLeft(); }
CString& CString::TrimLeft() { return TrimLeft(kBlanks); }
CString& CString::TrimRight() { return TrimRight(kBlanks); }
CString& CString::Trim(const char* chars) { return TrimRight(chars).TrimLeft(chars); }
CString& CString::TrimLeft(const char* chars) {
    const size_t at = text_.find_first_not_of(chars ? chars : "");
    text_.erase(0, at == std::string::npos ? text_.size() : at);
    return *this;
}
CString& CString::TrimRight(const char* chars) {
    const size_t at = text_.find_last_not_of(chars ? chars : "");
    text_.erase(at == std::string::npos ? 0 : at + 1);
    return *this;
}
CString& CString::MakeUpper() {
    for (char& c : text_) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return *this;
}
CString& CString::MakeLower() {
    for (char& c : text_) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return *this;
}

int CString::Replace(const char* from, const char* to) {
    if (!from || !*from) return 0;
    const std::string f(from);
    const std::string t(to ? to : "");
    int count = 0;
    for (size_t at = text_.find(f); at != std::string::npos; at = text_.find(f, at + t.size())) {
        text_.replace(at, f.size(), t);
        ++count;
    }
    return count;
}

int CString::Replace(char from, char to) {
    int count = 0;
    for (char& c : text_)
        if (c == from) {
            c = to;
            ++count;
        }
    return count;
}

int CString::Remove(char c) {
    const size_t before = text_.size();
    text_.erase(std::remove(text_.begin(), text_.end(), c), text_.end());
    return static_cast<int>(before - text_.size());
}

int CString::Insert(int index, const char* text) {
    index = std::clamp(index, 0, GetLength());
    text_.insert(static_cast<size_t>(index), text ? text : "");
    return GetLength();
}

int CString::Delete(int index, int count) {
    if (index >= 0 && index < GetLength() && count > 0) text_.erase(static_cast<size_t>(index), static_cast<size_t>(count));
    return GetLength();
}

CString CString::Tokenize(const char* delimiters, int& start) const {
    if (start < 0 || start >= GetLength()) {
        start = -1;
        return CString();
    }
    const std::string d(delimiters ? delimiters : "");
    const size_t from = text_.find_first_not_of(d, static_cast<size_t>(start));
    if (from == std::string::npos) {
        start = -1;
        return CString();
    }
    size_t to = text_.find_first_of(d, from);
    if (to == std::string::npos) to = text_.size();
    start = static_cast<int>(std::min(to + 1, text_.size() + 1));
    return CString(text_.substr(from, to - from));
}

void CString::FormatV(const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n < 0) {
        text_.clear();
        return;
    }
    std::string out(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(out.data(), out.size(), format, args);
    out.resize(static_cast<size_t>(n));
    text_ = std::move(out);
}

void CString::Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    FormatV(format, args);
    va_end(args);
}

void CString::AppendFormat(const char* format, ...) {
    CString more;
    va_list args;
    va_start(args, format);
    more.FormatV(format, args);
    va_end(args);
    text_ += more.text_;
}

BOOL CString::LoadString(UINT id) {
    const qvt::res::StringResource* s = qvt::res::FindString(AfxGetResourceHandle(), id);
    if (!s) return FALSE;
    text_ = s->text;
    return TRUE;
}

char* CString::GetBuffer(int minLength) {
    if (minLength > GetLength()) text_.resize(static_cast<size_t>(minLength));
    return text_.data();
}

char* CString::GetBufferSetLength(int length) {
    text_.resize(static_cast<size_t>(std::max(0, length)));
    return text_.data();
}

void CString::ReleaseBuffer(int newLength) {
    if (newLength < 0) newLength = static_cast<int>(strnlen(text_.c_str(), text_.size()));
    text_.resize(static_cast<size_t>(std::min(newLength, GetLength())));
}

void CRect::NormalizeRect() {
    if (left > right) std::swap(left, right);
    if (top > bottom) std::swap(top, bottom);
}

// ---- Message maps ----------------------------------------------------------------------------------

const MessageMap* CCmdTarget::GetThisMessageMap() {
    static const MessageMapEntry entries[] = {{0, 0, 0, 0, nullptr}};
    static const MessageMap map = {nullptr, entries};
    return &map;
}

const MessageMap* CCmdTarget::GetMessageMap() const { return GetThisMessageMap(); }

namespace {

bool IsCtlColor(UINT message) { return message >= WM_CTLCOLORMSGBOX && message <= WM_CTLCOLORSTATIC; }

bool Matches(const MessageMapEntry& e, const MessageArgs& a) {
    switch (e.message) {
    case WM_COMMAND: {
        if (a.message != WM_COMMAND || HIWORD(a.wParam) != e.code) return false;
        const UINT id = LOWORD(a.wParam);
        return id >= (e.id & 0xFFFF) && id <= (e.lastId & 0xFFFF);
    }
    case WM_NOTIFY: {
        if (a.message != WM_NOTIFY || !a.lParam) return false;
        const auto* header = reinterpret_cast<const NMHDR*>(a.lParam);
        const auto id = static_cast<UINT>(header->idFrom);
        return header->code == e.code && id >= e.id && id <= e.lastId;
    }
    case WM_REFLECT_BASE + WM_COMMAND: return a.message == e.message && HIWORD(a.wParam) == e.code;
    case WM_REFLECT_BASE + WM_NOTIFY:
        return a.message == e.message && a.lParam && reinterpret_cast<const NMHDR*>(a.lParam)->code == e.code;
    case WM_CTLCOLORSTATIC: return IsCtlColor(a.message);
    default: return e.message == a.message;
    }
}

}  // namespace

bool CCmdTarget::DispatchToMaps(MessageArgs& args, UINT) {
    for (const MessageMap* map = GetMessageMap(); map; map = map->base ? map->base() : nullptr) {
        for (const MessageMapEntry* e = map->entries; e->thunk; ++e) {
            if (!Matches(*e, args)) continue;
            return e->thunk(this, args);
        }
        if (!map->base || map->base() == map) break;
    }
    return false;
}

// ---- Temporary wrappers ------------------------------------------------------------------------------
// FromHandle of a GDI object or device context gives a wrapper owned here, which never
// deletes the handle; the wrappers are dropped when the handle is gone.

namespace {

// The wrappers never own their handles: they are detached before they go.
template <typename T>
struct TempGdiMap {
    std::map<void*, std::unique_ptr<T>> map;
    ~TempGdiMap() {
        for (auto& [handle, wrapper] : map) wrapper->Detach();
    }
};

template <typename T>
std::map<void*, std::unique_ptr<T>>& TempGdi() {
    static TempGdiMap<T> wrappers;
    return wrappers.map;
}

template <typename T>
T* TempGdiWrapper(HGDIOBJ handle) {
    if (!handle) return nullptr;
    auto& map = TempGdi<T>();
    // Forget wrappers of handles that no longer exist.
    for (auto it = map.begin(); it != map.end();) {
        if (GetObjectType(it->first) == 0) {
            it->second->Detach();
            it = map.erase(it);
        } else {
            ++it;
        }
    }
    auto& slot = map[handle];
    if (!slot) {
        slot = std::make_unique<T>();
        slot->m_hObject = handle;
    }
    return slot.get();
}

struct TempDcs {
    std::map<HDC, std::unique_ptr<CDC>> map;
    ~TempDcs() {
        for (auto& [hdc, dc] : map) dc->Detach();
    }
};
TempDcs& TempDcMap() {
    static TempDcs dcs;
    return dcs;
}

}  // namespace

CGdiObject::~CGdiObject() { DeleteObject(); }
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
BOOL CGdiObject::DeleteObject() {
    if (!m_hObject) return FALSE;
    const BOOL ok = ::DeleteObject(m_hObject);
    m_hObject = nullptr;
    return ok;
}

BOOL CPen::CreatePen(int style, int width, COLORREF color) { return Attach(::CreatePen(style, width, color)); }
CPen* CPen::FromHandle(HPEN pen) { return TempGdiWrapper<CPen>(pen); }
BOOL CBrush::CreateSolidBrush(COLORREF color) { return Attach(::CreateSolidBrush(color)); }
BOOL CBrush::CreateSysColorBrush(int index) { return Attach(::CreateSolidBrush(GetSysColor(index))); }
CBrush* CBrush::FromHandle(HBRUSH brush) { return TempGdiWrapper<CBrush>(brush); }
BOOL CFont::CreateFontIndirect(const LOGFONT* font) { return Attach(::CreateFontIndirect(font)); }
BOOL CFont::CreateFont(int height, int width, int escapement, int orientation, int weight, BYTE italic,
                       BYTE underline, BYTE strikeOut, BYTE charSet, BYTE outPrecision, BYTE clipPrecision,
                       BYTE quality, BYTE pitchAndFamily, LPCSTR faceName) {
    return Attach(::CreateFont(height, width, escapement, orientation, weight, italic, underline, strikeOut,
                               charSet, outPrecision, clipPrecision, quality, pitchAndFamily, faceName));
}
BOOL CFont::CreatePointFont(int pointSize10, LPCSTR faceName, CDC*) {
    LOGFONT lf{};
    lf.lfHeight = -MulDiv(pointSize10, 96, 720);
    lf.lfWeight = FW_NORMAL;
    if (faceName) std::strncpy(lf.lfFaceName, faceName, LF_FACESIZE - 1);
    return CreateFontIndirect(&lf);
}
CFont* CFont::FromHandle(HFONT font) { return TempGdiWrapper<CFont>(font); }
BOOL CBitmap::LoadBitmap(UINT id) { return Attach(::LoadBitmap(AfxGetResourceHandle(), reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(id)))); }
BOOL CBitmap::CreateCompatibleBitmap(CDC* dc, int width, int height) {
    return Attach(::CreateCompatibleBitmap(dc ? dc->m_hDC : nullptr, width, height));
}
BOOL CBitmap::CreateBitmap(int width, int height, UINT planes, UINT bitCount, const void* bits) {
    return Attach(::CreateBitmap(width, height, planes, bitCount, bits));
}
CSize CBitmap::GetBitmapDimension() const {
    BITMAP bm{};
    if (GetBitmap(&bm) == 0) return CSize();
    return CSize(bm.bmWidth, bm.bmHeight);
}
CBitmap* CBitmap::FromHandle(HBITMAP bitmap) { return TempGdiWrapper<CBitmap>(bitmap); }
BOOL CPalette::CreatePalette(const LOGPALETTE* palette) { return Attach(::CreatePalette(palette)); }

// ---- CDC -------------------------------------------------------------------------------------------------

CDC::~CDC() {
    if (owned_ && m_hDC) ::DeleteDC(m_hDC);
}

CDC* CDC::FromHandle(HDC hdc) {
    if (!hdc) return nullptr;
    auto& map = TempDcMap().map;
    for (auto it = map.begin(); it != map.end();) {
        if (GetObjectType(it->first) == 0) {
            it->second->Detach();
            it = map.erase(it);
        } else {
            ++it;
        }
    }
    auto& slot = map[hdc];
    if (!slot) {
        slot = std::make_unique<CDC>();
        slot->m_hDC = hdc;
    }
    return slot.get();
}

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

CGdiObject* CDC::SelectObject(CGdiObject* object) {
    HGDIOBJ previous = ::SelectObject(m_hDC, object ? object->m_hObject : nullptr);
    return TempGdiWrapper<CGdiObject>(previous);
}
CPen* CDC::SelectObject(CPen* pen) { return CPen::FromHandle(static_cast<HPEN>(::SelectObject(m_hDC, pen ? pen->m_hObject : nullptr))); }
CBrush* CDC::SelectObject(CBrush* brush) {
    return CBrush::FromHandle(static_cast<HBRUSH>(::SelectObject(m_hDC, brush ? brush->m_hObject : nullptr)));
}
CFont* CDC::SelectObject(CFont* font) { return CFont::FromHandle(static_cast<HFONT>(::SelectObject(m_hDC, font ? font->m_hObject : nullptr))); }
CBitmap* CDC::SelectObject(CBitmap* bitmap) {
    return CBitmap::FromHandle(static_cast<HBITMAP>(::SelectObject(m_hDC, bitmap ? bitmap->m_hObject : nullptr)));
}
CGdiObject* CDC::SelectStockObject(int index) { return TempGdiWrapper<CGdiObject>(::SelectObject(m_hDC, GetStockObject(index))); }
CPalette* CDC::SelectPalette(CPalette* palette, BOOL forceBackground) {
    return TempGdiWrapper<CPalette>(::SelectPalette(m_hDC, palette ? static_cast<HPALETTE>(*palette) : nullptr, forceBackground));
}
CFont* CDC::GetCurrentFont() const { return CFont::FromHandle(static_cast<HFONT>(GetCurrentObject(m_hDC, OBJ_FONT))); }
CPoint CDC::MoveTo(int x, int y) {
    POINT previous{0, 0};
    ::MoveToEx(m_hDC, x, y, &previous);
    return CPoint(previous);
}
void CDC::FillSolidRect(LPCRECT r, COLORREF color) {
    HBRUSH brush = ::CreateSolidBrush(color);
    ::FillRect(m_hDC, r, brush);
    ::DeleteObject(brush);
}
void CDC::FillSolidRect(int x, int y, int cx, int cy, COLORREF color) {
    RECT r{x, y, x + cx, y + cy};
    FillSolidRect(&r, color);
}
BOOL CDC::BitBlt(int x, int y, int w, int h, CDC* src, int sx, int sy, DWORD rop) {
    return ::BitBlt(m_hDC, x, y, w, h, src ? src->m_hDC : nullptr, sx, sy, rop);
}
BOOL CDC::StretchBlt(int x, int y, int w, int h, CDC* src, int sx, int sy, int sw, int sh, DWORD rop) {
    return ::StretchBlt(m_hDC, x, y, w, h, src ? src->m_hDC : nullptr, sx, sy, sw, sh, rop);
}
CSize CDC::GetTextExtent(const CString& text) const {
    SIZE size{0, 0};
    GetTextExtentPoint32(m_hDC, text, text.GetLength(), &size);
    return CSize(size);
}

CPaintDC::CPaintDC(CWnd* wnd) : hwnd_(wnd ? wnd->m_hWnd : nullptr) {
    m_hDC = BeginPaint(hwnd_, &m_ps);
}
CPaintDC::~CPaintDC() {
    if (m_hDC) EndPaint(hwnd_, &m_ps);
    m_hDC = nullptr;
}
CClientDC::CClientDC(CWnd* wnd) : hwnd_(wnd ? wnd->m_hWnd : nullptr) { m_hDC = ::GetDC(hwnd_); }
CClientDC::~CClientDC() {
    if (m_hDC) ::ReleaseDC(hwnd_, m_hDC);
    m_hDC = nullptr;
}

// ---- CWnd ------------------------------------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CWnd, CCmdTarget)
END_MESSAGE_MAP()

CWnd::~CWnd() {
    Window* w = Find(m_hWnd);
    if (w && w->object == this) {
        DestroyWindowTree(m_hWnd);
    }
    m_hWnd = nullptr;
}

namespace {

std::unique_ptr<CWnd> MakeTemporary(Kind kind) {
    switch (kind) {
    case Kind::Button: return std::make_unique<CButton>();
    case Kind::Edit: return std::make_unique<CEdit>();
    case Kind::Static: return std::make_unique<CStatic>();
    case Kind::ComboBox: return std::make_unique<CComboBox>();
    case Kind::ListBox: return std::make_unique<CListBox>();
    case Kind::ListView: return std::make_unique<CListCtrl>();
    case Kind::TreeView: return std::make_unique<CTreeCtrl>();
    case Kind::Progress: return std::make_unique<CProgressCtrl>();
    case Kind::Slider: return std::make_unique<CSliderCtrl>();
    case Kind::Spin: return std::make_unique<CSpinButtonCtrl>();
    case Kind::RichEdit: return std::make_unique<CRichEditCtrl>();
    default: return std::make_unique<CWnd>();
    }
}

}  // namespace

CWnd* CWnd::FromHandle(HWND hwnd) {
    Window* w = Find(hwnd);
    if (!w) return nullptr;
    if (w->object) return w->object;
    if (!w->temporary) {
        w->temporary = MakeTemporary(w->kind);
        w->temporary->m_hWnd = hwnd;
    }
    return w->temporary.get();
}

CWnd* CWnd::FromHandlePermanent(HWND hwnd) {
    Window* w = Find(hwnd);
    return w ? w->object : nullptr;
}

BOOL CWnd::Attach(HWND hwnd) {
    Window* w = Find(hwnd);
    if (!w || m_hWnd || (w->object && w->object != this)) return FALSE;
    w->object = this;
    m_hWnd = hwnd;
    return TRUE;
}

HWND CWnd::Detach() {
    HWND h = m_hWnd;
    if (Window* w = Find(h); w && w->object == this) w->object = nullptr;
    m_hWnd = nullptr;
    return h;
}

BOOL CWnd::SubclassWindow(HWND hwnd) {
    if (!Attach(hwnd)) return FALSE;
    PreSubclassWindow();
    return TRUE;
}

BOOL CWnd::SubclassDlgItem(UINT id, CWnd* parent) {
    return parent ? SubclassWindow(::GetDlgItem(parent->m_hWnd, static_cast<int>(id))) : FALSE;
}

BOOL CWnd::Create(LPCSTR className, LPCSTR windowName, DWORD style, const RECT& rect, CWnd* parent, UINT id, void*) {
    return CreateEx(0, className, windowName, style, rect, parent, id);
}

BOOL CWnd::CreateEx(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, const RECT& rect,
                    CWnd* parent, UINT id, LPVOID) {
    if (m_hWnd) return FALSE;
    HWND hwnd = CreateWindowEx(exStyle, className ? className : "QvtWindow", windowName, style, rect.left,
                               rect.top, rect.right - rect.left, rect.bottom - rect.top,
                               parent ? parent->m_hWnd : nullptr,
                               reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)), nullptr, nullptr);
    if (!hwnd) return FALSE;
    Attach(hwnd);
    PreSubclassWindow();
    return TRUE;
}

BOOL CWnd::DestroyWindow() {
    if (!m_hWnd) return FALSE;
    return ::DestroyWindow(m_hWnd);
}

void CWnd::SetWindowText(LPCSTR text) { ::SetWindowText(m_hWnd, text); }
int CWnd::GetWindowText(LPSTR buffer, int size) const { return ::GetWindowText(m_hWnd, buffer, size); }
void CWnd::GetWindowText(CString& text) const {
    const int n = GetWindowTextLength();
    std::vector<char> buffer(static_cast<size_t>(n) + 1);
    ::GetWindowText(m_hWnd, buffer.data(), n + 1);
    text = CString(buffer.data());
}
int CWnd::GetWindowTextLength() const { return ::GetWindowTextLength(m_hWnd); }
BOOL CWnd::EnableWindow(BOOL enable) { return ::EnableWindow(m_hWnd, enable); }
BOOL CWnd::IsWindowEnabled() const { return ::IsWindowEnabled(m_hWnd); }
BOOL CWnd::ShowWindow(int command) { return ::ShowWindow(m_hWnd, command); }
BOOL CWnd::IsWindowVisible() const { return ::IsWindowVisible(m_hWnd); }
BOOL CWnd::IsIconic() const { return ::IsIconic(m_hWnd); }
DWORD CWnd::GetStyle() const { return static_cast<DWORD>(GetWindowLongPtr(m_hWnd, GWL_STYLE)); }
DWORD CWnd::GetExStyle() const { return static_cast<DWORD>(GetWindowLongPtr(m_hWnd, GWL_EXSTYLE)); }
BOOL CWnd::ModifyStyle(DWORD remove, DWORD add, UINT) {
    if (!m_hWnd) return FALSE;
    const DWORD style = GetStyle();
    const DWORD updated = (style & ~remove) | add;
    if (updated == style) return FALSE;
    SetWindowLongPtr(m_hWnd, GWL_STYLE, static_cast<LONG_PTR>(updated));
    return TRUE;
}
BOOL CWnd::ModifyStyleEx(DWORD remove, DWORD add, UINT) {
    if (!m_hWnd) return FALSE;
    const DWORD style = GetExStyle();
    const DWORD updated = (style & ~remove) | add;
    if (updated == style) return FALSE;
    SetWindowLongPtr(m_hWnd, GWL_EXSTYLE, static_cast<LONG_PTR>(updated));
    return TRUE;
}
int CWnd::GetDlgCtrlID() const { return ::GetDlgCtrlID(m_hWnd); }
CWnd* CWnd::GetParent() const { return FromHandle(::GetParent(m_hWnd)); }
CWnd* CWnd::GetDlgItem(int id) const { return FromHandle(::GetDlgItem(m_hWnd, id)); }
void CWnd::SetDlgItemText(int id, LPCSTR text) { ::SetDlgItemText(m_hWnd, id, text); }
int CWnd::GetDlgItemText(int id, LPSTR buffer, int size) const { return static_cast<int>(::GetDlgItemText(m_hWnd, id, buffer, size)); }
int CWnd::GetDlgItemText(int id, CString& text) const {
    text.Empty();
    if (CWnd* item = GetDlgItem(id)) item->GetWindowText(text);
    return text.GetLength();
}
void CWnd::SetDlgItemInt(int id, UINT value, BOOL isSigned) { ::SetDlgItemInt(m_hWnd, id, value, isSigned); }
UINT CWnd::GetDlgItemInt(int id, BOOL* translated, BOOL isSigned) const { return ::GetDlgItemInt(m_hWnd, id, translated, isSigned); }
void CWnd::CheckDlgButton(int id, UINT check) { ::CheckDlgButton(m_hWnd, id, check); }
UINT CWnd::IsDlgButtonChecked(int id) const { return ::IsDlgButtonChecked(m_hWnd, id); }
void CWnd::CheckRadioButton(int first, int last, int check) { ::CheckRadioButton(m_hWnd, first, last, check); }
int CWnd::GetCheckedRadioButton(int first, int last) {
    for (int id = first; id <= last; ++id)
        if (IsDlgButtonChecked(id) == BST_CHECKED) return id;
    return 0;
}
LRESULT CWnd::SendDlgItemMessage(int id, UINT message, WPARAM wParam, LPARAM lParam) {
    return ::SendDlgItemMessage(m_hWnd, id, message, wParam, lParam);
}
void CWnd::GetWindowRect(LPRECT rect) const { ::GetWindowRect(m_hWnd, rect); }
void CWnd::GetClientRect(LPRECT rect) const { ::GetClientRect(m_hWnd, rect); }
void CWnd::MoveWindow(int x, int y, int width, int height, BOOL repaint) { ::MoveWindow(m_hWnd, x, y, width, height, repaint); }
void CWnd::MoveWindow(LPCRECT rect, BOOL repaint) {
    if (rect) MoveWindow(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, repaint);
}
BOOL CWnd::SetWindowPos(const CWnd* after, int x, int y, int cx, int cy, UINT flags) {
    return ::SetWindowPos(m_hWnd, after ? after->m_hWnd : nullptr, x, y, cx, cy, flags);
}
void CWnd::ClientToScreen(LPPOINT point) const { ::ClientToScreen(m_hWnd, point); }
void CWnd::ClientToScreen(LPRECT rect) const {
    POINT origin{0, 0};
    ::ClientToScreen(m_hWnd, &origin);
    OffsetRect(rect, origin.x, origin.y);
}
void CWnd::ScreenToClient(LPPOINT point) const { ::ScreenToClient(m_hWnd, point); }
void CWnd::ScreenToClient(LPRECT rect) const {
    POINT origin{0, 0};
    ::ClientToScreen(m_hWnd, &origin);
    OffsetRect(rect, -origin.x, -origin.y);
}
void CWnd::MapDialogRect(LPRECT rect) const { ::MapDialogRect(m_hWnd, rect); }
void CWnd::CenterWindow(CWnd*) {
    RECT r{};
    GetWindowRect(&r);
    const int w = r.right - r.left;
    const int h = r.bottom - r.top;
    SetWindowPos(nullptr, (GetSystemMetrics(SM_CXSCREEN) - w) / 2, (GetSystemMetrics(SM_CYSCREEN) - h) / 2, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER);
}
CWnd* CWnd::SetFocus() { return FromHandle(::SetFocus(m_hWnd)); }
CWnd* CWnd::GetFocus() { return FromHandle(::GetFocus()); }
void CWnd::Invalidate(BOOL erase) { ::InvalidateRect(m_hWnd, nullptr, erase); }
void CWnd::InvalidateRect(LPCRECT rect, BOOL erase) { ::InvalidateRect(m_hWnd, rect, erase); }
void CWnd::UpdateWindow() { ::UpdateWindow(m_hWnd); }
BOOL CWnd::RedrawWindow(LPCRECT rect, void*, UINT flags) { return ::RedrawWindow(m_hWnd, rect, nullptr, flags); }
// Redraw suppression only spares flicker; the views keep up with the model either way.
void CWnd::SetRedraw(BOOL) {}
CDC* CWnd::GetDC() {
    HDC hdc = ::GetDC(m_hWnd);
    return hdc ? CDC::FromHandle(hdc) : nullptr;
}
CDC* CWnd::GetWindowDC() { return GetDC(); }
int CWnd::ReleaseDC(CDC* dc) {
    if (!dc) return 0;
    HDC hdc = dc->m_hDC;
    auto& map = TempDcMap().map;
    auto it = map.find(hdc);
    if (it != map.end()) {
        it->second->Detach();
        map.erase(it);
    }
    return ::ReleaseDC(m_hWnd, hdc);
}
void CWnd::ShowScrollBar(UINT bar, BOOL show) { ::ShowScrollBar(m_hWnd, static_cast<int>(bar), show); }
void CWnd::SetFont(CFont* font, BOOL redraw) {
    SendMessage(WM_SETFONT, reinterpret_cast<WPARAM>(font ? font->m_hObject : nullptr), redraw);
}
CFont* CWnd::GetFont() const {
    return CFont::FromHandle(reinterpret_cast<HFONT>(::SendMessage(m_hWnd, WM_GETFONT, 0, 0)));
}
HICON CWnd::SetIcon(HICON icon, BOOL big) {
    Window* w = Find(m_hWnd);
    if (!w) return nullptr;
    HICON& slot = big ? w->bigIcon : w->smallIcon;
    HICON previous = slot;
    slot = icon;
    NotifyChanged(m_hWnd, Change::Image);
    return previous;
}
HICON CWnd::GetIcon(BOOL big) const {
    Window* w = Find(m_hWnd);
    return w ? (big ? w->bigIcon : w->smallIcon) : nullptr;
}
CMenu* CWnd::GetSystemMenu(BOOL revert) const { return CMenu::FromHandle(::GetSystemMenu(m_hWnd, revert)); }
LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) { return ::SendMessage(m_hWnd, message, wParam, lParam); }
BOOL CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) { return ::PostMessage(m_hWnd, message, wParam, lParam); }

namespace {
std::string ApplicationName() {
    if (CWinApp* app = AfxGetApp(); app && !app->m_pszAppName.IsEmpty()) return app->m_pszAppName.str();
    return program_invocation_short_name;
}
}  // namespace

int CWnd::MessageBox(LPCSTR text, LPCSTR caption, UINT type) {
    const std::string c = caption ? caption : ApplicationName();
    return ::MessageBox(m_hWnd, text, c.c_str(), type);
}

void CWnd::WinHelp(DWORD_PTR data, UINT command) {
    if (CWinApp* app = AfxGetApp()) app->WinHelp(data, command);
    else ::WinHelp(m_hWnd, "", command, data);
}

namespace {
struct DataExchangeFailure {};
}  // namespace

BOOL CWnd::UpdateData(BOOL saveAndValidate) {
    CDataExchange dx(this, saveAndValidate);
    try {
        DoDataExchange(&dx);
    } catch (const DataExchangeFailure&) {
        return FALSE;
    }
    return TRUE;
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    const UINT savedMessage = currentMessage_;
    const WPARAM savedWParam = currentWParam_;
    const LPARAM savedLParam = currentLParam_;
    currentMessage_ = message;
    currentWParam_ = wParam;
    currentLParam_ = lParam;
    LRESULT result = 0;
    bool handled = false;
    if (message == WM_COMMAND) {
        handled = OnCommand(wParam, lParam) != FALSE;
    } else if (message == WM_NOTIFY) {
        handled = OnNotify(wParam, lParam, &result) != FALSE;
    } else {
        MessageArgs args{message, wParam, lParam, 0};
        handled = DispatchToMaps(args);
        result = args.result;
        if (!handled && IsCtlColor(message)) {
            result = reinterpret_cast<LRESULT>(OnCtlColor(CDC::FromHandle(reinterpret_cast<HDC>(wParam)),
                                                          FromHandle(reinterpret_cast<HWND>(lParam)), CTLCOLOR_STATIC));
            handled = true;
        }
    }
    if (!handled) result = DefWindowProc(message, wParam, lParam);
    currentMessage_ = savedMessage;
    currentWParam_ = savedWParam;
    currentLParam_ = savedLParam;
    return result;
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    return ::DefWindowProc(m_hWnd, message, wParam, lParam);
}

LRESULT CWnd::Default() { return DefWindowProc(currentMessage_, currentWParam_, currentLParam_); }

BOOL CWnd::OnCommand(WPARAM wParam, LPARAM lParam) {
    if (auto control = reinterpret_cast<HWND>(lParam)) {
        if (CWnd* child = FromHandlePermanent(control); child && child != this)
            if (child->OnChildNotify(WM_COMMAND, wParam, lParam, nullptr)) return TRUE;
    }
    MessageArgs args{WM_COMMAND, wParam, lParam, 0};
    return DispatchToMaps(args) ? TRUE : FALSE;
}

BOOL CWnd::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) {
    const auto* header = reinterpret_cast<const NMHDR*>(lParam);
    if (!header) return FALSE;
    if (CWnd* child = FromHandlePermanent(header->hwndFrom); child && child != this)
        if (child->OnChildNotify(WM_NOTIFY, wParam, lParam, result)) return TRUE;
    MessageArgs args{WM_NOTIFY, wParam, lParam, 0};
    const bool handled = DispatchToMaps(args);
    if (handled && result) *result = args.result;
    return handled ? TRUE : FALSE;
}

BOOL CWnd::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    MessageArgs args{WM_REFLECT_BASE + message, wParam, lParam, 0};
    const bool handled = DispatchToMaps(args);
    if (handled && result) *result = args.result;
    return handled ? TRUE : FALSE;
}

void CWnd::DoDataExchange(CDataExchange*) {}
void CWnd::PreSubclassWindow() {}
void CWnd::PostNcDestroy() {}
BOOL CWnd::PreTranslateMessage(MSG*) { return FALSE; }

void CWnd::OnPaint() { Default(); }
void CWnd::OnDestroy() { Default(); }
void CWnd::OnClose() { Default(); }
BOOL CWnd::OnEraseBkgnd(CDC*) { return static_cast<BOOL>(Default()); }
HBRUSH CWnd::OnCtlColor(CDC* dc, CWnd* wnd, UINT) {
    // A control may answer for itself (ON_WM_CTLCOLOR_REFLECT).
    if (CWnd* child = wnd ? FromHandlePermanent(wnd->m_hWnd) : nullptr; child && child != this) {
        MessageArgs args{WM_REFLECT_BASE + WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc ? dc->m_hDC : nullptr),
                         static_cast<LPARAM>(CTLCOLOR_STATIC), 0};
        if (child->DispatchToMaps(args) && args.result) return reinterpret_cast<HBRUSH>(args.result);
    }
    return reinterpret_cast<HBRUSH>(::DefWindowProc(m_hWnd, IsCtlColor(currentMessage_) ? currentMessage_ : WM_CTLCOLORSTATIC,
                                                    reinterpret_cast<WPARAM>(dc ? dc->m_hDC : nullptr),
                                                    reinterpret_cast<LPARAM>(wnd ? wnd->m_hWnd : nullptr)));
}
BOOL CWnd::OnHelpInfo(HELPINFO*) { return static_cast<BOOL>(Default()); }
BOOL CWnd::OnQueryNewPalette() { return static_cast<BOOL>(Default()); }
void CWnd::OnPaletteChanged(CWnd*) { Default(); }
void CWnd::OnSysCommand(UINT, LPARAM) { Default(); }
void CWnd::OnActivate(UINT, CWnd*, BOOL) { Default(); }
void CWnd::OnSize(UINT, int, int) { Default(); }
void CWnd::OnShowWindow(BOOL, UINT) { Default(); }
void CWnd::OnMouseMove(UINT, CPoint) { Default(); }
void CWnd::OnLButtonDown(UINT, CPoint) { Default(); }
void CWnd::OnLButtonUp(UINT, CPoint) { Default(); }
void CWnd::OnLButtonDblClk(UINT, CPoint) { Default(); }
void CWnd::OnHScroll(UINT, UINT, CScrollBar*) { Default(); }
void CWnd::OnVScroll(UINT, UINT, CScrollBar*) { Default(); }

// ---- Dialog data exchange ------------------------------------------------------------------------------

HWND CDataExchange::PrepareCtrl(int id) {
    HWND control = ::GetDlgItem(m_pDlgWnd->m_hWnd, id);
    m_hWndLastControl = control;
    m_bEditLastControl = false;
    return control;
}

HWND CDataExchange::PrepareEditCtrl(int id) {
    HWND control = PrepareCtrl(id);
    m_bEditLastControl = true;
    return control;
}

void CDataExchange::Fail() {
    if (m_bSaveAndValidate && m_hWndLastControl) {
        ::SetFocus(m_hWndLastControl);
        if (m_bEditLastControl) ::SendMessage(m_hWndLastControl, EM_SETSEL, 0, -1);
    }
    throw DataExchangeFailure{};
}

namespace {

std::string ControlText(HWND control) {
    Window* w = Find(control);
    return w ? w->text : std::string();
}

void FailWith(CDataExchange* dx, const std::string& message) {
    AfxMessageBox(message.c_str(), MB_ICONEXCLAMATION);
    dx->Fail();
}

template <typename T>
void TextNumber(CDataExchange* dx, int id, T& value, bool isSigned) {
    HWND control = dx->PrepareEditCtrl(id);
    if (!dx->m_bSaveAndValidate) {
        ::SetWindowText(control, std::to_string(value).c_str());
        return;
    }
    std::string text = ControlText(control);
    const size_t begin = text.find_first_not_of(" \t");
    const size_t end = text.find_last_not_of(" \t");
    text = begin == std::string::npos ? std::string() : text.substr(begin, end - begin + 1);
    errno = 0;
    char* stop = nullptr;
    if (isSigned) {
        const long long parsed = std::strtoll(text.c_str(), &stop, 10);
        if (text.empty() || *stop || errno == ERANGE || parsed < static_cast<long long>(std::numeric_limits<T>::min()) ||
            parsed > static_cast<long long>(std::numeric_limits<T>::max()))
            FailWith(dx, "Please enter a whole number.");
        value = static_cast<T>(parsed);
    } else {
        const unsigned long long parsed = std::strtoull(text.c_str(), &stop, 10);
        if (text.empty() || text[0] == '-' || *stop || errno == ERANGE ||
            parsed > static_cast<unsigned long long>(std::numeric_limits<T>::max()))
            FailWith(dx, "Please enter a positive whole number.");
        value = static_cast<T>(parsed);
    }
}

// The buttons of a radio group: the one with the id and the following siblings up to the
// next WS_GROUP.
std::vector<HWND> GroupFrom(HWND first) {
    std::vector<HWND> group;
    Window* w = Find(first);
    Window* p = w ? Find(w->parent) : nullptr;
    if (!p) return group;
    auto it = std::find(p->children.begin(), p->children.end(), first);
    for (; it != p->children.end(); ++it) {
        Window* c = Find(*it);
        if (!c) continue;
        if (it != std::find(p->children.begin(), p->children.end(), first) && (c->style & WS_GROUP)) break;
        const DWORD type = c->style & BS_TYPEMASK;
        if (c->kind == Kind::Button && (type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON)) group.push_back(*it);
    }
    return group;
}

}  // namespace

void DDX_Control(CDataExchange* dx, int id, CWnd& control) {
    if (control.m_hWnd) return;
    HWND hwnd = dx->PrepareCtrl(id);
    if (!hwnd || !control.SubclassWindow(hwnd)) {
        ReportFailure("DDX_Control: control " + std::to_string(id) + " of " + Describe(dx->m_pDlgWnd->m_hWnd) +
                      " does not exist or is attached already");
        dx->Fail();
    }
}

void DDX_Text(CDataExchange* dx, int id, CString& value) {
    HWND control = dx->PrepareEditCtrl(id);
    if (dx->m_bSaveAndValidate) value = CString(ControlText(control));
    else ::SetWindowText(control, value);
}
void DDX_Text(CDataExchange* dx, int id, int& value) { TextNumber(dx, id, value, true); }
void DDX_Text(CDataExchange* dx, int id, UINT& value) { TextNumber(dx, id, value, false); }
void DDX_Text(CDataExchange* dx, int id, long& value) { TextNumber(dx, id, value, true); }
void DDX_Text(CDataExchange* dx, int id, double& value) {
    HWND control = dx->PrepareEditCtrl(id);
    if (!dx->m_bSaveAndValidate) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%.15g", value);
        ::SetWindowText(control, buffer);
        return;
    }
    const std::string text = ControlText(control);
    char* stop = nullptr;
    errno = 0;
    const double parsed = std::strtod(text.c_str(), &stop);
    while (stop && (*stop == ' ' || *stop == '\t')) ++stop;
    if (text.empty() || *stop || errno == ERANGE || !std::isfinite(parsed)) FailWith(dx, "Please enter a number.");
    value = parsed;
}

void DDX_Check(CDataExchange* dx, int id, int& value) {
    HWND control = dx->PrepareCtrl(id);
    if (dx->m_bSaveAndValidate) value = static_cast<int>(::SendMessage(control, BM_GETCHECK, 0, 0));
    else ::SendMessage(control, BM_SETCHECK, static_cast<WPARAM>(value), 0);
}

void DDX_Radio(CDataExchange* dx, int id, int& value) {
    HWND first = dx->PrepareCtrl(id);
    const std::vector<HWND> group = GroupFrom(first);
    if (dx->m_bSaveAndValidate) {
        value = -1;
        for (size_t i = 0; i < group.size(); ++i)
            if (::SendMessage(group[i], BM_GETCHECK, 0, 0) == BST_CHECKED) value = static_cast<int>(i);
    } else {
        for (size_t i = 0; i < group.size(); ++i)
            ::SendMessage(group[i], BM_SETCHECK, static_cast<int>(i) == value ? BST_CHECKED : BST_UNCHECKED, 0);
    }
}

void DDX_CBIndex(CDataExchange* dx, int id, int& index) {
    HWND control = dx->PrepareCtrl(id);
    if (dx->m_bSaveAndValidate) index = static_cast<int>(::SendMessage(control, CB_GETCURSEL, 0, 0));
    else ::SendMessage(control, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

void DDX_CBString(CDataExchange* dx, int id, CString& value) {
    HWND control = dx->PrepareEditCtrl(id);
    Window* w = Find(control);
    if (!w) return;
    if (dx->m_bSaveAndValidate) {
        value = CString(w->text);
        return;
    }
    // Selects the first entry that starts with the text; a box with an edit field shows the
    // text itself when no entry does.
    for (size_t i = 0; i < w->entries.size(); ++i)
        if (qvt::win::CompareNoCase(w->entries[i].text.substr(0, static_cast<size_t>(value.GetLength())), value.str()) == 0) {
            SetComboSelection(control, static_cast<int>(i));
            return;
        }
    if ((w->style & 0x3) != CBS_DROPDOWNLIST) ::SetWindowText(control, value);
}

void DDX_CBStringExact(CDataExchange* dx, int id, CString& value) {
    HWND control = dx->PrepareEditCtrl(id);
    Window* w = Find(control);
    if (!w) return;
    if (dx->m_bSaveAndValidate) {
        value = CString(w->text);
        return;
    }
    for (size_t i = 0; i < w->entries.size(); ++i)
        if (qvt::win::CompareNoCase(w->entries[i].text, value.str()) == 0) {
            SetComboSelection(control, static_cast<int>(i));
            return;
        }
    if ((w->style & 0x3) != CBS_DROPDOWNLIST) ::SetWindowText(control, value);
}

void DDX_LBIndex(CDataExchange* dx, int id, int& index) {
    HWND control = dx->PrepareCtrl(id);
    if (dx->m_bSaveAndValidate) index = static_cast<int>(::SendMessage(control, LB_GETCURSEL, 0, 0));
    else ::SendMessage(control, LB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

void DDX_LBString(CDataExchange* dx, int id, CString& value) {
    HWND control = dx->PrepareCtrl(id);
    Window* w = Find(control);
    if (!w) return;
    if (dx->m_bSaveAndValidate) {
        value = w->curSel >= 0 ? CString(w->entries[static_cast<size_t>(w->curSel)].text) : CString();
        return;
    }
    for (size_t i = 0; i < w->entries.size(); ++i)
        if (qvt::win::CompareNoCase(w->entries[i].text.substr(0, static_cast<size_t>(value.GetLength())), value.str()) == 0) {
            ::SendMessage(control, LB_SETCURSEL, i, 0);
            return;
        }
}

void DDV_MinMaxInt(CDataExchange* dx, int value, int min, int max) {
    if (!dx->m_bSaveAndValidate || (value >= min && value <= max)) return;
    FailWith(dx, "Please enter a whole number from " + std::to_string(min) + " to " + std::to_string(max) + ".");
}

void DDV_MinMaxUInt(CDataExchange* dx, UINT value, UINT min, UINT max) {
    if (!dx->m_bSaveAndValidate || (value >= min && value <= max)) return;
    FailWith(dx, "Please enter a whole number from " + std::to_string(min) + " to " + std::to_string(max) + ".");
}

void DDV_MaxChars(CDataExchange* dx, const CString& value, int max) {
    if (dx->m_hWndLastControl && !dx->m_bSaveAndValidate) ::SendMessage(dx->m_hWndLastControl, EM_LIMITTEXT, static_cast<WPARAM>(max), 0);
    if (!dx->m_bSaveAndValidate || value.GetLength() <= max) return;
    FailWith(dx, "Please enter no more than " + std::to_string(max) + " characters.");
}

// ---- CDialog --------------------------------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CDialog, CWnd)
    ON_MESSAGE(WM_INITDIALOG, HandleInitDialog)
    ON_COMMAND(IDOK, HandleOK)
    ON_COMMAND(IDCANCEL, HandleCancel)
END_MESSAGE_MAP()

CDialog::CDialog(UINT templateId, CWnd* parent)
    : m_nIDHelp(templateId), m_pParentWnd(parent), resourceModule_(AfxGetResourceHandle()) {}

CDialog::CDialog(LPCSTR templateName, CWnd* parent)
    : m_lpszTemplateName(templateName), m_pParentWnd(parent), resourceModule_(AfxGetResourceHandle()) {
    if (templateName && (reinterpret_cast<uintptr_t>(templateName) >> 16) == 0)
        m_nIDHelp = static_cast<UINT>(reinterpret_cast<uintptr_t>(templateName));
}

CDialog::~CDialog() = default;

LRESULT CDialog::HandleInitDialog(WPARAM, LPARAM) { return OnInitDialog(); }

BOOL CDialog::OnInitDialog() {
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::OnOK() {
    if (!UpdateData(TRUE)) return;
    EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

void CDialog::EndDialog(int result) { ::EndDialog(m_hWnd, result); }

void CDialog::GotoDlgCtrl(CWnd* control) {
    if (control) ::SetFocus(control->m_hWnd);
}

void CDialog::SetDefID(UINT id) {
    Window* w = Find(m_hWnd);
    if (!w) return;
    for (HWND child : w->children)
        if (Window* c = Find(child); c && c->kind == Kind::Button) {
            const DWORD type = c->style & BS_TYPEMASK;
            if (type != BS_PUSHBUTTON && type != BS_DEFPUSHBUTTON) continue;
            c->style = (c->style & ~BS_TYPEMASK) | (c->id == static_cast<int>(id) ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
            NotifyChanged(child, Change::Style);
        }
}

DWORD CDialog::GetDefID() const {
    Window* w = Find(m_hWnd);
    if (w)
        for (HWND child : w->children)
            if (Window* c = Find(child); c && c->kind == Kind::Button && (c->style & BS_TYPEMASK) == BS_DEFPUSHBUTTON)
                return MAKELONG(static_cast<WORD>(c->id), 0x534B);
    return 0;
}

namespace qvt::ui::detail {

// Shows a dialog window that has been made: WM_INITDIALOG, then visible, then focus.
void StartDialog(HWND dialog) {
    HWND firstTab = nullptr;
    if (Window* w = Find(dialog))
        for (HWND child : w->children)
            if (Window* c = Find(child); c && (c->style & WS_TABSTOP) && (c->style & WS_VISIBLE) && !(c->style & WS_DISABLED)) {
                firstTab = child;
                break;
            }
    const LRESULT focusDefault = SendMessage(dialog, WM_INITDIALOG, reinterpret_cast<WPARAM>(firstTab), 0);
    if (!Find(dialog)) return;
    ShowWindow(dialog, SW_SHOW);
    if (focusDefault && firstTab && Find(firstTab)) ::SetFocus(firstTab);
}

INT_PTR RunModalLoop(HWND dialog) {
    Window* w = Find(dialog);
    if (!w) return -1;
    w->modal = true;
    HWND previousActive = GetActiveWindow();
    ModalStack().push_back(dialog);
    SetActiveWindowHandle(dialog);
    StartDialog(dialog);
    if ((w = Find(dialog)) != nullptr && !w->ended) {
        if (ScriptAborted()) EndDialog(dialog, IDCANCEL);
        else ActiveBackend().RunModal(dialog);
    }
    INT_PTR result = -1;
    if ((w = Find(dialog)) != nullptr) {
        result = w->result;
        RecordClosedDialog(dialog, result);
        DestroyWindowTree(dialog);
    }
    auto& stack = ModalStack();
    stack.erase(std::remove(stack.begin(), stack.end(), dialog), stack.end());
    SetActiveWindowHandle(Find(previousActive) ? previousActive : (stack.empty() ? nullptr : stack.back()));
    return result;
}

}  // namespace qvt::ui::detail

INT_PTR CDialog::DoModal() {
    if (m_hWnd) return -1;
    HWND parent = m_pParentWnd ? m_pParentWnd->m_hWnd : GetActiveWindow();
    HWND dialog = nullptr;
    if (m_lpszTemplateName && (reinterpret_cast<uintptr_t>(m_lpszTemplateName) >> 16) != 0) {
        const qvt::res::DialogTemplate* t = qvt::res::FindDialog(resourceModule_, std::string_view(m_lpszTemplateName));
        if (t) dialog = CreateDialogWindow(resourceModule_, t->id, parent, this, false);
    } else {
        dialog = CreateDialogWindow(resourceModule_, m_nIDHelp, parent, this, false);
    }
    if (!dialog) {
        ReportFailure("dialog template " + std::to_string(m_nIDHelp) + " not found in its module's resources");
        return -1;
    }
    return RunModalLoop(dialog);
}

BOOL CDialog::Create(UINT templateId, CWnd* parent) {
    if (m_hWnd) return FALSE;
    m_nIDHelp = templateId;
    m_pParentWnd = parent;
    HWND dialog = CreateDialogWindow(resourceModule_, templateId, parent ? parent->m_hWnd : nullptr, this, false);
    if (!dialog) return FALSE;
    StartDialog(dialog);
    return TRUE;
}

// ---- Standard controls -------------------------------------------------------------------------------------

namespace {
BOOL CreateControl(CWnd& wnd, LPCSTR className, LPCSTR text, DWORD style, const RECT& rect, CWnd* parent, UINT id) {
    return wnd.CWnd::Create(className, text, style | WS_CHILD, rect, parent, id);
}
}  // namespace

BOOL CStatic::Create(LPCSTR text, DWORD style, const RECT& rect, CWnd* parent, UINT id) {
    return CreateControl(*this, WC_STATIC, text, style, rect, parent, id);
}
HBITMAP CStatic::SetBitmap(HBITMAP bitmap) {
    return reinterpret_cast<HBITMAP>(SendMessage(STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bitmap)));
}
HBITMAP CStatic::GetBitmap() const { return reinterpret_cast<HBITMAP>(::SendMessage(m_hWnd, STM_GETIMAGE, IMAGE_BITMAP, 0)); }
HICON CStatic::SetIcon(HICON icon) { return reinterpret_cast<HICON>(SendMessage(STM_SETICON, reinterpret_cast<WPARAM>(icon), 0)); }
HICON CStatic::GetIcon() const { return reinterpret_cast<HICON>(::SendMessage(m_hWnd, STM_GETICON, 0, 0)); }

BOOL CButton::Create(LPCSTR text, DWORD style, const RECT& rect, CWnd* parent, UINT id) {
    return CreateControl(*this, WC_BUTTON, text, style, rect, parent, id);
}
int CButton::GetCheck() const { return static_cast<int>(::SendMessage(m_hWnd, BM_GETCHECK, 0, 0)); }
void CButton::SetCheck(int check) { SendMessage(BM_SETCHECK, static_cast<WPARAM>(check), 0); }
UINT CButton::GetState() const { return static_cast<UINT>(GetCheck()); }
UINT CButton::GetButtonStyle() const { return GetStyle() & 0xFF; }
void CButton::SetButtonStyle(UINT style, BOOL) { ModifyStyle(0xFF, style & 0xFF); }
HBITMAP CButton::SetBitmap(HBITMAP bitmap) {
    return reinterpret_cast<HBITMAP>(SendMessage(BM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bitmap)));
}
HICON CButton::SetIcon(HICON icon) {
    return reinterpret_cast<HICON>(SendMessage(BM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(icon)));
}

BOOL CEdit::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
    return CreateControl(*this, WC_EDIT, "", style, rect, parent, id);
}
void CEdit::SetSel(int start, int end, BOOL) { SendMessage(EM_SETSEL, static_cast<WPARAM>(start), end); }
void CEdit::GetSel(int& start, int& end) const {
    DWORD s = 0;
    DWORD e = 0;
    ::SendMessage(m_hWnd, EM_GETSEL, reinterpret_cast<WPARAM>(&s), reinterpret_cast<LPARAM>(&e));
    start = static_cast<int>(s);
    end = static_cast<int>(e);
}
void CEdit::ReplaceSel(LPCSTR text, BOOL) { SendMessage(EM_REPLACESEL, 0, reinterpret_cast<LPARAM>(text)); }
void CEdit::LimitText(int max) { SendMessage(EM_LIMITTEXT, static_cast<WPARAM>(max), 0); }
UINT CEdit::GetLimitText() const {
    Window* w = Find(m_hWnd);
    return w ? static_cast<UINT>(w->limitText) : 0;
}
BOOL CEdit::SetReadOnly(BOOL readOnly) { return static_cast<BOOL>(SendMessage(EM_SETREADONLY, readOnly, 0)); }
namespace {
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}
}  // namespace
int CEdit::GetLineCount() const { return static_cast<int>(Lines(ControlText(m_hWnd)).size()); }
int CEdit::GetLine(int index, LPSTR buffer, int size) const {
    const std::vector<std::string> lines = Lines(ControlText(m_hWnd));
    if (index < 0 || index >= static_cast<int>(lines.size()) || !buffer || size <= 0) return 0;
    // As EM_GETLINE: no terminator is written.
    const int n = std::min(size, static_cast<int>(lines[static_cast<size_t>(index)].size()));
    std::memcpy(buffer, lines[static_cast<size_t>(index)].data(), static_cast<size_t>(n));
    return n;
}
int CEdit::LineLength(int line) const {
    const std::vector<std::string> lines = Lines(ControlText(m_hWnd));
    if (line < 0) line = 0;
    return line < static_cast<int>(lines.size()) ? static_cast<int>(lines[static_cast<size_t>(line)].size()) : 0;
}
int CEdit::LineIndex(int line) const {
    const std::string text = ControlText(m_hWnd);
    if (line <= 0) return 0;
    size_t at = 0;
    for (int i = 0; i < line; ++i) {
        at = text.find('\n', at);
        if (at == std::string::npos) return -1;
        ++at;
    }
    return static_cast<int>(at);
}
BOOL CEdit::GetModify() const {
    Window* w = Find(m_hWnd);
    return w && w->modified ? TRUE : FALSE;
}
void CEdit::SetModify(BOOL modified) {
    if (Window* w = Find(m_hWnd)) w->modified = modified != FALSE;
}

BOOL CComboBox::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
    return CreateControl(*this, WC_COMBOBOX, "", style, rect, parent, id);
}
int CComboBox::GetCount() const { return static_cast<int>(::SendMessage(m_hWnd, CB_GETCOUNT, 0, 0)); }
int CComboBox::GetCurSel() const { return static_cast<int>(::SendMessage(m_hWnd, CB_GETCURSEL, 0, 0)); }
int CComboBox::SetCurSel(int index) { return static_cast<int>(SendMessage(CB_SETCURSEL, static_cast<WPARAM>(index), 0)); }
int CComboBox::AddString(LPCSTR text) { return static_cast<int>(SendMessage(CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text))); }
namespace {
int EntryInsert(HWND hwnd, int index, LPCSTR text) {
    Window* w = Find(hwnd);
    if (!w) return CB_ERR;
    const int at = index < 0 || index > static_cast<int>(w->entries.size()) ? static_cast<int>(w->entries.size()) : index;
    w->entries.insert(w->entries.begin() + at, ListEntry{text ? text : "", 0});
    if (w->curSel >= at) ++w->curSel;
    NotifyChanged(hwnd, Change::Items);
    return at;
}
int EntryDelete(HWND hwnd, UINT index) {
    Window* w = Find(hwnd);
    if (!w || index >= w->entries.size()) return CB_ERR;
    w->entries.erase(w->entries.begin() + index);
    if (w->curSel == static_cast<int>(index)) w->curSel = -1;
    else if (w->curSel > static_cast<int>(index)) --w->curSel;
    NotifyChanged(hwnd, Change::Items);
    return static_cast<int>(w->entries.size());
}
const ListEntry* Entry(HWND hwnd, int index) {
    Window* w = Find(hwnd);
    return w && index >= 0 && index < static_cast<int>(w->entries.size()) ? &w->entries[static_cast<size_t>(index)] : nullptr;
}
int EntryText(HWND hwnd, int index, LPSTR buffer) {
    const ListEntry* e = Entry(hwnd, index);
    if (!e) return CB_ERR;
    if (buffer) std::memcpy(buffer, e->text.c_str(), e->text.size() + 1);
    return static_cast<int>(e->text.size());
}
// Combo and list boxes answer CB_ERR (= LB_ERR) for an index outside their entries.
CString EntryString(HWND hwnd, int index) {
    const ListEntry* e = Entry(hwnd, index);
    return e ? CString(e->text) : CString();
}
int EntryLength(HWND hwnd, int index) {
    const ListEntry* e = Entry(hwnd, index);
    return e ? static_cast<int>(e->text.size()) : CB_ERR;
}
DWORD_PTR EntryData(HWND hwnd, int index) {
    const ListEntry* e = Entry(hwnd, index);
    return e ? e->data : static_cast<DWORD_PTR>(CB_ERR);
}
int EntrySetData(HWND hwnd, int index, DWORD_PTR data) {
    Window* w = Find(hwnd);
    if (!w || index < 0 || index >= static_cast<int>(w->entries.size())) return CB_ERR;
    w->entries[static_cast<size_t>(index)].data = data;
    return 0;
}
int FindEntry(HWND hwnd, int startAfter, LPCSTR text, bool exact) {
    Window* w = Find(hwnd);
    if (!w || !text || w->entries.empty()) return CB_ERR;
    const int n = static_cast<int>(w->entries.size());
    const std::string t(text);
    for (int k = 1; k <= n; ++k) {
        const int i = ((startAfter + k) % n + n) % n;
        const std::string& e = w->entries[static_cast<size_t>(i)].text;
        if (exact ? qvt::win::EqualsNoCase(e, t) : qvt::win::EqualsNoCase(e.substr(0, t.size()), t)) return i;
    }
    return CB_ERR;
}
}  // namespace
int CComboBox::InsertString(int index, LPCSTR text) { return EntryInsert(m_hWnd, index, text); }
int CComboBox::DeleteString(UINT index) { return EntryDelete(m_hWnd, index); }
void CComboBox::ResetContent() { SendMessage(CB_RESETCONTENT, 0, 0); }
int CComboBox::FindString(int startAfter, LPCSTR text) const { return FindEntry(m_hWnd, startAfter, text, false); }
int CComboBox::FindStringExact(int startAfter, LPCSTR text) const { return FindEntry(m_hWnd, startAfter, text, true); }
int CComboBox::SelectString(int startAfter, LPCSTR text) {
    const int i = FindString(startAfter, text);
    if (i != CB_ERR) SetCurSel(i);
    return i;
}
int CComboBox::GetLBText(int index, LPSTR buffer) const { return EntryText(m_hWnd, index, buffer); }
void CComboBox::GetLBText(int index, CString& text) const { text = EntryString(m_hWnd, index); }
int CComboBox::GetLBTextLen(int index) const { return EntryLength(m_hWnd, index); }
DWORD_PTR CComboBox::GetItemData(int index) const { return EntryData(m_hWnd, index); }
int CComboBox::SetItemData(int index, DWORD_PTR data) { return EntrySetData(m_hWnd, index, data); }
BOOL CComboBox::LimitText(int max) {
    Window* w = Find(m_hWnd);
    if (!w) return FALSE;
    w->limitText = max;
    return TRUE;
}
void CComboBox::ShowDropDown(BOOL) {}

BOOL CListBox::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
    return CreateControl(*this, WC_LISTBOX, "", style, rect, parent, id);
}
int CListBox::GetCount() const { return static_cast<int>(::SendMessage(m_hWnd, LB_GETCOUNT, 0, 0)); }
int CListBox::GetCurSel() const { return static_cast<int>(::SendMessage(m_hWnd, LB_GETCURSEL, 0, 0)); }
int CListBox::SetCurSel(int index) {
    Window* w = Find(m_hWnd);
    if (!w) return LB_ERR;
    w->curSel = index >= 0 && index < static_cast<int>(w->entries.size()) ? index : -1;
    NotifyChanged(m_hWnd, Change::Items);
    return index >= 0 && w->curSel < 0 ? LB_ERR : w->curSel;
}
int CListBox::AddString(LPCSTR text) { return static_cast<int>(SendMessage(LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text))); }
int CListBox::InsertString(int index, LPCSTR text) { return EntryInsert(m_hWnd, index, text); }
int CListBox::DeleteString(UINT index) { return EntryDelete(m_hWnd, index); }
void CListBox::ResetContent() { SendMessage(LB_RESETCONTENT, 0, 0); }
int CListBox::FindString(int startAfter, LPCSTR text) const { return FindEntry(m_hWnd, startAfter, text, false); }
int CListBox::FindStringExact(int startAfter, LPCSTR text) const { return FindEntry(m_hWnd, startAfter, text, true); }
int CListBox::SelectString(int startAfter, LPCSTR text) {
    const int i = FindString(startAfter, text);
    if (i != LB_ERR) SetCurSel(i);
    return i;
}
int CListBox::GetText(int index, LPSTR buffer) const { return EntryText(m_hWnd, index, buffer); }
void CListBox::GetText(int index, CString& text) const { text = EntryString(m_hWnd, index); }
int CListBox::GetTextLen(int index) const { return EntryLength(m_hWnd, index); }
DWORD_PTR CListBox::GetItemData(int index) const { return EntryData(m_hWnd, index); }
int CListBox::SetItemData(int index, DWORD_PTR data) { return EntrySetData(m_hWnd, index, data); }

CMenu* CMenu::FromHandle(HMENU menu) {
    if (!menu) return nullptr;
    static std::map<HMENU, std::unique_ptr<CMenu>> menus;
    auto& slot = menus[menu];
    if (!slot) {
        slot = std::make_unique<CMenu>();
        slot->m_hMenu = menu;
    }
    return slot.get();
}

// ---- Application ---------------------------------------------------------------------------------------------

namespace {
CWinApp* g_app = nullptr;
HINSTANCE g_resourceModule = nullptr;
}  // namespace

CWinApp::CWinApp(LPCSTR appName) : m_pszAppName(appName ? appName : "") {
    if (!g_app) g_app = this;
}
CWinApp::~CWinApp() {
    if (g_app == this) g_app = nullptr;
}
void CWinApp::WinHelp(DWORD_PTR data, UINT command) { ::WinHelp(nullptr, m_pszHelpFilePath, command, data); }
void CWinApp::HtmlHelp(DWORD_PTR data, UINT command) { ::HtmlHelp(nullptr, m_pszHelpFilePath, command, data); }

CWinApp* AfxGetApp() { return g_app; }
HINSTANCE AfxGetResourceHandle() { return g_resourceModule; }
void AfxSetResourceHandle(HINSTANCE module) { g_resourceModule = module; }
HINSTANCE AfxGetInstanceHandle() { return g_app ? g_app->m_hInstance : nullptr; }

int AfxMessageBox(LPCSTR text, UINT type, UINT) {
    const std::string caption = ApplicationName();
    return ::MessageBox(GetActiveWindow(), text, caption.c_str(), type);
}

int AfxMessageBox(UINT stringId, UINT type, UINT helpId) {
    CString text;
    text.LoadString(stringId);
    return AfxMessageBox(text, type, helpId);
}
