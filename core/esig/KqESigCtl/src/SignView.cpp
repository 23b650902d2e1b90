// The drawing window: input, strokes, the canvas's painting and the composite bitmap.
#include "SignView.h"

#include <algorithm>
#include <cstdio>

#include "ESigLog.h"
#include "esig/ESigCodes.h"
#include "ui/gdi.h"
#include "ui/user.h"
#include "win/module.h"
#include "win/paths.h"
#include "win/reg_key.h"

namespace qvt::esig {

namespace {

using ui::BitmapOwner;
using ui::DcOwner;
using ui::GdiOwner;
using ui::Selection;

// Both codes have the top bit set, so FAILED() holds for them. Clear passes the first through
// unchanged and turns other drawing failures into the second.
constexpr HRESULT kWatermarkFailed = static_cast<HRESULT>(0x83ff0c10);
constexpr HRESULT kBitmapFailed = static_cast<HRESULT>(0x83ff0c05);

// A white bitmap compatible with the screen.
HBITMAP WhiteBitmap(HDC screen, int width, int height) {
    // An empty or negative size gives null, which callers must test before they select the bitmap.
    if (width <= 0 || height <= 0) return nullptr;
    HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
    if (bitmap == nullptr) return nullptr;
    const DcOwner dc(CreateCompatibleDC(screen));
    if (!dc) {
        DeleteObject(bitmap);
        return nullptr;
    }
    const Selection selected(dc.Get(), bitmap);
    PatBlt(dc.Get(), 0, 0, width, height, WHITENESS);
    return bitmap;
}

void FillWhite(HDC dc, int width, int height) { PatBlt(dc, 0, 0, width, height, WHITENESS); }

}  // namespace

// Cuts the name at its last dot and appends ".so": "wintab32.dll" becomes "wintab32.so". If the
// registry folder maps to "/opt/qvt/", the result is "/opt/qvt/lib/wintab32.so".
std::string InstalledModulePath(const std::string& windowsName) {
    std::string base = windowsName;
    const size_t dot = base.rfind('.');
    if (dot != std::string::npos) base.resize(dot);
    std::string file = base + ".so";
    win::RegKey key;
    if (key.Open(HKEY_LOCAL_MACHINE, "Software\\Quenda Technologies\\quenda QVT", KEY_READ) ==
        ERROR_SUCCESS) {
        if (const auto folder = key.ReadString("InstallDirectory"); folder && !folder->empty()) {
            // Trailing slashes go first, so that the join below puts exactly one before "lib".
            std::string path = win::MapPath(*folder);
            while (!path.empty() && path.back() == '/') path.pop_back();
            return path + "/lib/" + file;
        }
    }
    // Reached when the key cannot be opened or its value is absent or empty.
    return file;
}

BEGIN_MESSAGE_MAP(CSignView, CWnd)
ON_WM_PAINT()
ON_WM_LBUTTONDOWN()
ON_WM_MOUSEMOVE()
ON_WM_LBUTTONUP()
ON_WM_LBUTTONDBLCLK()
ON_MESSAGE(WT_PACKET, OnPacket)
END_MESSAGE_MAP()

CSignView::CSignView() = default;

// The tablet context was opened on this window, so it is closed while the window still exists.
CSignView::~CSignView() {
    UnloadTablet();
    if (m_hWnd != nullptr) DestroyWindow();
}

// The order matters: ResetBoundingBox seeds the minima from the canvas size, and LoadTablet needs
// the window handle for its context. A 400 x 200 rectangle gives the centre (200, 100). A tablet
// that fails to load does not fail the creation.
BOOL CSignView::CreateView(CWnd* parent, const RECT& rect, UINT id) {
    if (!CreateEx(0, nullptr, "", WS_CHILD | WS_VISIBLE, rect, parent, id)) return FALSE;
    canvasWidth_ = rect.right - rect.left;
    canvasHeight_ = rect.bottom - rect.top;
    centre_ = POINT{canvasWidth_ / 2, canvasHeight_ / 2};
    device_ = kDeviceMouse;
    ResetBoundingBox();
    LoadTablet();
    return TRUE;
}

// Each failure after the library has loaded goes through UnloadTablet, so context_ stays null and
// TabletAvailable answers false. Missing close or packet functions do not stop the loading;
// UnloadTablet and OnPacket test those pointers before use.
void CSignView::LoadTablet() {
    const std::string path = InstalledModulePath("wintab32.dll");
    tablet_ = LoadLibrary(path.c_str());
    if (tablet_ == nullptr) {
        QVT_DIRECT_TRACE(kViewTag, "Tablet library %s not loaded", path.c_str());
        return;
    }
    // The functions are looked up by ordinal, not by name.
    const auto info = reinterpret_cast<WTINFOA>(GetProcAddress(tablet_, MAKEINTRESOURCEA(20)));
    const auto open = reinterpret_cast<WTOPENA>(GetProcAddress(tablet_, MAKEINTRESOURCEA(21)));
    close_ = reinterpret_cast<WTCLOSE>(GetProcAddress(tablet_, MAKEINTRESOURCEA(22)));
    packet_ = reinterpret_cast<WTPACKET>(GetProcAddress(tablet_, MAKEINTRESOURCEA(24)));
    if (info == nullptr || open == nullptr) {
        QVT_DIRECT_ERROR(kViewTag, "Tablet library lacks WTInfoA or WTOpenA");
        UnloadTablet();
        return;
    }
    // A library with no tablet behind it answers no default context: the mouse is the device
    // then, and no context is opened.
    if (info(WTI_DEFCONTEXT, 0, &logContext_) == 0) {
        QVT_DIRECT_TRACE(kViewTag, "No tablet answers the tablet library");
        UnloadTablet();
        return;
    }
    // CXO_MESSAGES makes the tablet library post WT_PACKET to this window, which the message map
    // sends to OnPacket. The fields asked for in lcPktData must agree with the layout of PACKET,
    // and mode 0 reports them as absolute values.
    logContext_.lcOptions = CXO_MESSAGES;
    logContext_.lcPktData = PK_BUTTONS | PK_X | PK_Y;
    logContext_.lcPktMode = 0;
    context_ = open(m_hWnd, &logContext_, TRUE);
    if (context_ == nullptr) {
        QVT_DIRECT_ERROR(kViewTag, "The tablet context could not be opened");
        UnloadTablet();
    }
}

// The context is closed before FreeLibrary because close_ points into the library. Every pointer
// is cleared afterwards, so a second call does nothing.
void CSignView::UnloadTablet() {
    if (context_ != nullptr && close_ != nullptr) close_(context_);
    context_ = nullptr;
    close_ = nullptr;
    packet_ = nullptr;
    if (tablet_ != nullptr) FreeLibrary(tablet_);
    tablet_ = nullptr;
}

// The message is queued, not sent, so the parent handles it after the current paint or input
// handler has gone on. Where WPARAM is 64 bits wide the negative code is sign-extended; the
// receiver has to narrow it back to HRESULT.
void CSignView::PostError(HRESULT code) {
    CWnd* parent = GetParent();
    if (parent != nullptr) parent->PostMessage(WM_ESIG_ERROR, static_cast<WPARAM>(code), 0);
}

// The box starts inside out so that the first point sets all four sides. On a canvas 400 wide,
// minX_ is 400 and maxX_ is 0; a point at x = 120 makes both 120.
void CSignView::ResetBoundingBox() {
    maxX_ = 0;
    minX_ = canvasWidth_;
    maxY_ = 0;
    minY_ = canvasHeight_;
}

// The maxima are the coordinates of points themselves, not one past them: points at 100 and 180
// give a width of 80.
void CSignView::TakePoint(const POINT& p) {
    maxX_ = std::max(maxX_, p.x);
    minX_ = std::min(minX_, p.x);
    maxY_ = std::max(maxY_, p.y);
    minY_ = std::min(minY_, p.y);
}

// Moves the stroke in progress to strokes_ if it has at least two points; a shorter one is
// dropped, as it has no segment to draw. The drawing code relies on this when it takes front() of
// each finished stroke. If memory runs out, the stroke is lost, the parent is told, and stroke_ is
// emptied all the same.
void CSignView::EndStroke() {
    try {
        Stroke copy = stroke_;
        if (copy.size() >= 2) strokes_.push_back(std::move(copy));
    } catch (const std::bad_alloc&) {
        PostError(ESIG_E_NO_MEMORY);
    }
    stroke_.clear();
}

// Paints one segment straight onto the window, so the line follows the pen without a full repaint.
// A later paint draws it again from the recorded points.
void CSignView::DrawSegment(const POINT& from, const POINT& to) {
    CClientDC dc(this);
    const GdiOwner<HPEN> pen(CreatePen(PS_SOLID, penWidth_, penColor_));
    const Selection selected(dc.m_hDC, pen.Get());
    MoveToEx(dc.m_hDC, from.x, from.y, nullptr);
    LineTo(dc.m_hDC, to.x, to.y);
}

// Changing the device discards the drawing. Clear also unfreezes the view and puts pen, colour and
// scale back to their defaults.
void CSignView::SetDevice(int device) {
    current_.reset();
    stroke_.clear();
    strokes_.clear();
    device_ = device;
    Clear();
}

// Returns the view to capturing with a black pen of width 2 at scale 1. The device, the watermark,
// the crop expansion and the preferred rectangle setting are kept. frozen_ must be false before
// the drawing call, which otherwise takes its cropping path.
HRESULT CSignView::Clear() {
    strokes_.clear();
    stroke_.clear();
    current_.reset();
    frozen_ = false;
    penColor_ = 0;
    penWidth_ = 2;
    ResetBoundingBox();
    scale_ = 1.0F;
    signWidth_ = 0;
    signHeight_ = 0;
    display_ = RECT{};
    // A zero width here lets DrawModifiedImage accept the next watermarked size even if it exceeds
    // the canvas.
    shown_ = SIZE{};
    strokeBitmap_.Reset();
    strokeSize_ = SIZE{};
    CClientDC dc(this);
    const HRESULT hr = DrawModifiedImage(dc.m_hDC, true);
    if (hr == kWatermarkFailed) return hr;
    return FAILED(hr) ? kBitmapFailed : S_OK;
}

// Ends the open stroke, settles the bounding box, renders the strokes for a watermark and then
// measures and paints, in that order, as each step uses the one before. Failures of the final
// paint are posted to the parent; the return value is S_OK regardless.
HRESULT CSignView::Freeze(BOOL flag) {
    frozen_ = flag != FALSE;
    if (device_ == kDeviceMouse || (device_ == kDeviceTablet && stroke_.size() >= 2)) {
        // The current point ends the stroke, unless it is its last point already (a
        // point recorded twice would draw nothing and only lengthen the stroke data).
        if (current_ && (stroke_.empty() || stroke_.back().x != current_->x ||
                         stroke_.back().y != current_->y)) {
            stroke_.push_back(*current_);
        }
        EndStroke();
        current_.reset();
    }
    // Each side moves out by a full pen width if it stays within the canvas. With pen 2, a minX_
    // of 50 becomes 48, while a minX_ of 1 stays, since 1 - 2 is not above 0. Without strokes the
    // box may still be inside out, so it is left alone.
    if (cropExpansion_ && !strokes_.empty()) {
        if (minX_ - penWidth_ > 0) minX_ -= penWidth_;
        if (minY_ - penWidth_ > 0) minY_ -= penWidth_;
        if (maxX_ + penWidth_ < canvasWidth_) maxX_ += penWidth_;
        if (maxY_ + penWidth_ < canvasHeight_) maxY_ += penWidth_;
    }
    if (watermark_ != nullptr) MakeStrokeBitmap();
    // Without a point the box is still reset (smallest above largest): no size.
    signWidth_ = std::max<LONG>(0, maxX_ - minX_);
    signHeight_ = std::max<LONG>(0, maxY_ - minY_);
    CClientDC dc(this);
    // With false, a signature too large for the canvas at this scale is not painted, display_
    // keeps its old value, and the call still succeeds.
    const HRESULT hr = DrawModifiedImage(dc.m_hDC, false);
    if (FAILED(hr)) PostError(hr);
    return S_OK;
}

// Strokes store points without a width, so a new width applies to the whole signature. With a
// watermark, the strokes are drawn from a ready-made bitmap, which must be rebuilt before the
// repaint. Calls before freezing and a width of 0 are ignored.
void CSignView::SetPenWidth(int width) {
    if (!frozen_ || width == 0) return;
    penWidth_ = width;
    if (watermark_ != nullptr) MakeStrokeBitmap();
    Repaint();
}

// Follows the same rules as SetPenWidth, except that 0 is accepted, being black.
void CSignView::SetColor(COLORREF color) {
    if (!frozen_) return;
    penColor_ = color;
    if (watermark_ != nullptr) MakeStrokeBitmap();
    Repaint();
}

// The percentage applies to the original size, not to the last scale: 150 and then 50 ends at half
// size. Zero is ignored, as is a call before freezing.
void CSignView::SetScale(int percent) {
    if (!frozen_ || percent == 0) return;
    scale_ = static_cast<float>(percent) * 0.01F;
    Repaint();
}

void CSignView::ShowPreferredRectangle(BOOL flag) {
    preferred_ = flag != FALSE;
    Repaint();
}

// active_ gates tablet packets; the mouse handlers do not look at it. Clearing buttonDown_ keeps
// the next OnPaint from being skipped.
void CSignView::Activate(BOOL flag) {
    active_ = flag != FALSE;
    buttonDown_ = false;
    Repaint();
}

// The view keeps only the handles, so the caller must keep bitmap and palette alive while they are
// set. Nothing is repainted here. On a frozen view the stroke bitmap is made now, because Freeze
// has already run without a watermark or with another one.
void CSignView::SetWatermark(HBITMAP bitmap, int width, int height, HPALETTE palette) {
    watermark_ = bitmap;
    watermarkWidth_ = width;
    watermarkHeight_ = height;
    palette_ = palette;
    if (frozen_ && watermark_ != nullptr) MakeStrokeBitmap();
}

// Draws at once instead of invalidating, so DisplaySize already reflects the change when this
// returns.
void CSignView::Repaint() {
    if (m_hWnd == nullptr) return;
    CClientDC dc(this);
    const HRESULT hr = DrawModifiedImage(dc.m_hDC, true);
    if (FAILED(hr)) PostError(hr);
}

// Right and bottom are exclusive edges, so they may equal the canvas size.
bool CSignView::InsideCanvas(const RECT& r) const {
    return r.left >= 0 && r.top >= 0 && r.right <= canvasWidth_ && r.bottom <= canvasHeight_;
}

// ---- Input ---------------------------------------------------------------------------------

void CSignView::OnLButtonDown(UINT, CPoint point) {
    // Set for either device and even when frozen: it makes the next OnPaint skip its drawing once.
    buttonDown_ = true;
    if (device_ != kDeviceMouse || frozen_) return;
    // A stroke can still be open if its button release never reached this window; it is finished
    // before the new one starts.
    if (current_) EndStroke();
    const POINT p{point.x, point.y};
    current_ = p;
    stroke_.assign(1, p);
    TakePoint(p);
}

void CSignView::OnMouseMove(UINT flags, CPoint point) {
    // The left button alone: with Shift or Control held nothing is drawn.
    if (device_ != kDeviceMouse || !current_ || frozen_ || flags != MK_LBUTTON) return;
    const POINT p{point.x, point.y};
    // The segment needs the old current_, so it is drawn before the new point replaces it.
    DrawSegment(*current_, p);
    current_ = p;
    stroke_.push_back(p);
    TakePoint(p);
}

void CSignView::OnLButtonUp(UINT, CPoint) {
    buttonDown_ = false;
    // After a freeze during the stroke, Freeze has already stored it and emptied current_, so the
    // release ends here.
    if (device_ != kDeviceMouse || !current_) return;
    if (!frozen_) EndStroke();
    current_.reset();
}

// The second press of a double click starts no stroke: current_ stays empty, and OnMouseMove
// ignores the moves that follow.
void CSignView::OnLButtonDblClk(UINT, CPoint) {}

// Turns a tablet packet into a canvas point and compares its buttons with those of the previous
// packet: contact in both extends the stroke, contact only now starts a new one, and no contact
// records nothing.
LRESULT CSignView::OnPacket(WPARAM serial, LPARAM context) {
    if (!active_ || reinterpret_cast<HCTX>(context) != context_ || context_ == nullptr || frozen_ ||
        device_ != kDeviceTablet || packet_ == nullptr) {
        return 0;
    }
    PACKET packet{};
    if (!packet_(context_, static_cast<UINT>(serial), &packet)) return 0;
    if (logContext_.lcInExtX == 0 || logContext_.lcInExtY == 0) return 0;
    // Scales tablet units to pixels and flips y, as the tablet counts upwards. With extents of
    // 10000 x 5000 and a canvas of 400 x 200, the packet (2500, 1250) becomes (100, 150). The
    // products are 64 bits wide so that large tablet coordinates do not overflow.
    const long long x = static_cast<long long>(packet.pkX) * canvasWidth_ / logContext_.lcInExtX;
    const long long y =
        canvasHeight_ - static_cast<long long>(packet.pkY) * canvasHeight_ / logContext_.lcInExtY;
    // The pen's proximity bit alone is no contact.
    const DWORD buttons = packet.pkButtons == 0x10000 ? 0 : packet.pkButtons;
    // The point is dropped but the contact is remembered, so a pen that comes back still pressed
    // continues its stroke with a straight line from the last point inside.
    if (x < 0 || x >= canvasWidth_ || y < 0 || y >= canvasHeight_) {
        penState_ = buttons;
        return 0;
    }
    const POINT p{static_cast<LONG>(x), static_cast<LONG>(y)};
    if (!current_) current_ = p;
    if (buttons != 0 && penState_ != 0) {
        DrawSegment(*current_, p);
        current_ = p;
        stroke_.push_back(p);
        TakePoint(p);
    } else if (buttons != 0) {
        // Lifting the pen does not end a tablet stroke. It stays in stroke_ until the next contact
        // here, a paint or Freeze.
        EndStroke();
        current_ = p;
        stroke_.assign(1, p);
        TakePoint(p);
    }
    penState_ = buttons;
    return 0;
}

void CSignView::OnPaint() {
    CPaintDC dc(this);
    // Skips one paint after a press; the segments drawn so far are on the window already. CPaintDC
    // has validated the area by now, so the same paint is not requested again.
    if (buttonDown_) {
        buttonDown_ = false;
        return;
    }
    // The pen has been lifted, so the finished stroke is stored before painting.
    if (device_ == kDeviceTablet && penState_ == 0 && !stroke_.empty()) {
        EndStroke();
        current_.reset();
    }
    if (palette_ != nullptr) {
        SelectPalette(dc.m_hDC, palette_, FALSE);
        RealizePalette(dc.m_hDC);
    }
    const HRESULT hr = DrawModifiedImage(dc.m_hDC, true);
    if (FAILED(hr)) PostError(hr);
}

// ---- Drawing ------------------------------------------------------------------------------

HRESULT CSignView::MakeStrokeBitmap() {
    // Draws the strokes with the current pen on a white canvas and keeps the part inside their
    // box. The old bitmap is dropped first, so a failure leaves none instead of an outdated one.
    // Having no strokes counts as success.
    strokeBitmap_.Reset();
    strokeSize_ = SIZE{};
    if (strokes_.empty()) return S_OK;
    const DcOwner screen(CreateCompatibleDC(nullptr));
    BitmapOwner canvas(WhiteBitmap(screen.Get(), canvasWidth_, canvasHeight_));
    const DcOwner canvasDc(CreateCompatibleDC(screen.Get()));
    if (!screen || !canvas || !canvasDc) return kBitmapFailed;
    const Selection canvasSelected(canvasDc.Get(), canvas.Get());
    DrawActualImageOnDC(canvasDc.Get());
    // The pen covers both sides of its line, hence half its width around the box. Points from x =
    // 50 to 120 with pen 4 give 48 to 122, a width of 74.
    RECT r{minX_ - penWidth_ / 2, minY_ - penWidth_ / 2, maxX_ + penWidth_ / 2,
           maxY_ + penWidth_ / 2};
    r.left = std::max<LONG>(r.left, 0);
    r.top = std::max<LONG>(r.top, 0);
    const int width = r.right - r.left;
    const int height = r.bottom - r.top;
    BitmapOwner made(WhiteBitmap(screen.Get(), width, height));
    const DcOwner madeDc(CreateCompatibleDC(screen.Get()));
    if (!made || !madeDc) return kBitmapFailed;
    {
        // The inner scope ends the selection before the bitmap changes owner; GDI allows a bitmap
        // in just one memory DC at a time, and painting selects it again.
        const Selection selected(madeDc.Get(), made.Get());
        BitBlt(madeDc.Get(), 0, 0, width, height, canvasDc.Get(), r.left, r.top, SRCCOPY);
    }
    strokeBitmap_ = std::move(made);
    strokeSize_ = SIZE{width, height};
    return S_OK;
}

HRESULT CSignView::DisplaySigBitmapInCanvas(HDC dc) {
    if (watermark_ == nullptr || watermarkWidth_ <= 0 || watermarkHeight_ <= 0) {
        return kWatermarkFailed;
    }
    int width = 0;
    int height = 0;
    // The division is on integers: 299 x 100 gives 2 and is drawn 239 x 80, while 300 x 100 gives
    // 3 and is drawn 250 x 83. Smaller watermarks are enlarged to the same limits.
    if (watermarkWidth_ / watermarkHeight_ < 3) {
        height = 80;
        width = watermarkWidth_ * 80 / watermarkHeight_;
    } else {
        width = 250;
        height = watermarkHeight_ * 250 / watermarkWidth_;
    }
    const int left = centre_.x - width / 2;
    const int top = centre_.y - height / 2;
    // Remembered for the frozen painting, which sizes its crop by it.
    watermarkDrawn_ = RECT{left, top, left + width, top + height};
    const DcOwner source(CreateCompatibleDC(dc));
    if (!source) return kWatermarkFailed;
    const Selection selected(source.Get(), watermark_);
    if (palette_ != nullptr) SelectPalette(dc, palette_, FALSE);
    SetStretchBltMode(dc, COLORONCOLOR);
    if (!StretchBlt(dc, left, top, width, height, source.Get(), 0, 0, watermarkWidth_,
                    watermarkHeight_, SRCCOPY)) {
        return kWatermarkFailed;
    }
    return S_OK;
}

void CSignView::DrawActualImageOnDC(HDC dc) const {
    const GdiOwner<HPEN> pen(CreatePen(PS_SOLID, penWidth_, penColor_));
    const Selection selected(dc, pen.Get());
    for (const Stroke& stroke : strokes_) {
        MoveToEx(dc, stroke.front().x, stroke.front().y, nullptr);
        for (size_t i = 1; i < stroke.size(); ++i) LineTo(dc, stroke[i].x, stroke[i].y);
    }
    // Unlike the finished strokes, the one in progress may be empty or hold a single point, so its
    // size is tested before front().
    if (stroke_.size() >= 2) {
        MoveToEx(dc, stroke_.front().x, stroke_.front().y, nullptr);
        for (size_t i = 1; i < stroke_.size(); ++i) LineTo(dc, stroke_[i].x, stroke_[i].y);
    }
}

void CSignView::DrawRectangleAroundSign(HDC dc) const {
    const GdiOwner<HPEN> pen(CreatePen(PS_DOT, 1, 0));
    const Selection selected(dc, pen.Get());
    // Without the hollow brush, Rectangle would fill its inside and cover the signature.
    const Selection hollow(dc, GetStockObject(NULL_BRUSH));
    Rectangle(dc, display_.left - 1, display_.top - 1, display_.right + 1, display_.bottom + 1);
}

// The rectangle starts at the signature's top left corner, and an edge with an end off the canvas
// is left out. On a canvas of 400 x 200 with the corner at (200, 50), the right side would be at
// 450, so just the left edge is drawn.
void CSignView::DrawPrefRectangleOnCanvas(HDC dc) const {
    const GdiOwner<HPEN> pen(CreatePen(PS_SOLID, 2, 0x0000FF));
    const Selection selected(dc, pen.Get());
    const LONG left = display_.left;
    const LONG top = display_.top;
    const LONG right = left + kPreferredWidth;
    const LONG bottom = top + kPreferredHeight;
    const auto inside = [&](LONG x, LONG y) {
        return x >= 0 && y >= 0 && x <= canvasWidth_ && y <= canvasHeight_;
    };
    const auto edge = [&](LONG x1, LONG y1, LONG x2, LONG y2) {
        if (!inside(x1, y1) || !inside(x2, y2)) return;
        MoveToEx(dc, x1, y1, nullptr);
        LineTo(dc, x2, y2);
    };
    edge(left, top, right, top);
    edge(right, top, right, bottom);
    edge(right, bottom, left, bottom);
    edge(left, bottom, left, top);
}

HRESULT CSignView::DrawModifiedImage(HDC window, bool keepOnOverflow) {
    if (canvasWidth_ <= 0 || canvasHeight_ <= 0) return S_OK;
    SIZE scaled{static_cast<LONG>(static_cast<float>(signWidth_) * scale_),
                static_cast<LONG>(static_cast<float>(signHeight_) * scale_)};
    // When the scaled signature does not fit, the size of the last drawing is used again, so
    // scaling up stops at the last size that fitted.
    if (scaled.cx > canvasWidth_ || scaled.cy > canvasHeight_) {
        if (!keepOnOverflow) return S_OK;
        scaled = DisplaySize();
    }
    // Right and bottom are derived from left and top to keep odd sizes exact: a width of 81 around
    // x = 200 runs from 160 to 241.
    display_.left = centre_.x - scaled.cx / 2;
    display_.top = centre_.y - scaled.cy / 2;
    display_.right = display_.left + scaled.cx;
    display_.bottom = display_.top + scaled.cy;

    const DcOwner memory(CreateCompatibleDC(window));
    BitmapOwner canvas(WhiteBitmap(window, canvasWidth_, canvasHeight_));
    if (!memory || !canvas) return kBitmapFailed;
    const Selection selected(memory.Get(), canvas.Get());
    if (watermark_ != nullptr) {
        if (FAILED(DisplaySigBitmapInCanvas(memory.Get()))) return kWatermarkFailed;
        if (strokeBitmap_) {
            const DcOwner strokes(CreateCompatibleDC(window));
            const Selection strokesSelected(strokes.Get(), strokeBitmap_.Get());
            // SRCAND lets the watermark show through the white of the stroke bitmap and keeps
            // black ink black. The strokes are centred on the watermark here, not left where they
            // were drawn.
            BitBlt(memory.Get(), centre_.x - strokeSize_.cx / 2, centre_.y - strokeSize_.cy / 2,
                   strokeSize_.cx, strokeSize_.cy, strokes.Get(), 0, 0, SRCAND);
        }
    }
    if (!frozen_) {
        DrawActualImageOnDC(memory.Get());
        BitBlt(window, 0, 0, canvasWidth_, canvasHeight_, memory.Get(), 0, 0, SRCCOPY);
        return S_OK;
    }
    if (watermark_ != nullptr) {
        // Strokes and watermark share a centre, so the larger width and the larger height cover
        // both: 200 x 60 and 160 x 80 give 200 x 80.
        const SIZE base{
            std::max<LONG>(strokeSize_.cx, watermarkDrawn_.right - watermarkDrawn_.left),
            std::max<LONG>(strokeSize_.cy, watermarkDrawn_.bottom - watermarkDrawn_.top)};
        const SIZE wanted{static_cast<LONG>(static_cast<float>(base.cx) * scale_),
                          static_cast<LONG>(static_cast<float>(base.cy) * scale_)};
        // On a canvas of 400 x 200, a base of 200 x 80 is shown at 400 x 160 for scale 2; scale 3
        // would need 600 x 240, so shown_ keeps 400 x 160.
        if ((wanted.cx <= canvasWidth_ && wanted.cy <= canvasHeight_) || shown_.cx == 0) {
            shown_ = wanted;
        }
        FillWhite(window, canvasWidth_, canvasHeight_);
        display_ =
            RECT{centre_.x - shown_.cx / 2, centre_.y - shown_.cy / 2,
                 centre_.x - shown_.cx / 2 + shown_.cx, centre_.y - shown_.cy / 2 + shown_.cy};
        SetStretchBltMode(window, COLORONCOLOR);
        if (!StretchBlt(window, display_.left, display_.top, shown_.cx, shown_.cy, memory.Get(),
                        centre_.x - base.cx / 2, centre_.y - base.cy / 2, base.cx, base.cy,
                        SRCCOPY)) {
            return kBitmapFailed;
        }
    } else {
        DrawActualImageOnDC(memory.Get());
        FillWhite(window, canvasWidth_, canvasHeight_);
        RECT box{minX_, minY_, maxX_, maxY_};
        const RECT widened{box.left - penWidth_ / 2, box.top - penWidth_ / 2,
                           box.right + penWidth_ / 2, box.bottom + penWidth_ / 2};
        // The margin for the pen is taken on all sides or none: a box touching the canvas edge is
        // used as it is.
        if (InsideCanvas(widened)) box = widened;
        if (!StretchBlt(window, display_.left, display_.top, scaled.cx, scaled.cy, memory.Get(),
                        box.left, box.top, box.right - box.left, box.bottom - box.top, SRCCOPY)) {
            return ESIG_E_GDI;
        }
    }
    // Frame and preferred rectangle go straight onto the window, so they are not part of the
    // bitmap that CreateSignatureBitmap composes.
    DrawRectangleAroundSign(window);
    if (preferred_) DrawPrefRectangleOnCanvas(window);
    return S_OK;
}

// Measures display_, so the result is that of the last drawing. Any unit other than pixels and
// centimetres is given in inches.
HRESULT CSignView::MeasureSignature(int unit, std::string* width, std::string* height) {
    char w[64] = {};
    char h[64] = {};
    const SIZE size = DisplaySize();
    if (unit == kUnitPixels) {
        std::snprintf(w, sizeof w, "%.f", static_cast<double>(size.cx));
        std::snprintf(h, sizeof h, "%.f", static_cast<double>(size.cy));
    } else {
        // The high-English mapping mode counts 0.001 inch per logical unit.
        CClientDC dc(this);
        const int previous = SetMapMode(dc.m_hDC, MM_HIENGLISH);
        POINT corners[2] = {{display_.left, display_.top}, {display_.right, display_.bottom}};
        DPtoLP(dc.m_hDC, corners, 2);
        SetMapMode(dc.m_hDC, previous);
        // The y axis points up in this mapping mode, so the difference can be negative. A width of
        // 2000 logical units gives "2.00" inches or "5.08" centimetres.
        double inchesWide = std::abs(corners[1].x - corners[0].x) * 0.001;
        double inchesHigh = std::abs(corners[1].y - corners[0].y) * 0.001;
        if (unit == kUnitCentimetres) {
            inchesWide *= 2.54;
            inchesHigh *= 2.54;
        }
        std::snprintf(w, sizeof w, "%.2f", inchesWide);
        std::snprintf(h, sizeof h, "%.2f", inchesHigh);
    }
    try {
        *width = w;
        *height = h;
    } catch (const std::bad_alloc&) {
        return ESIG_E_NO_MEMORY;
    }
    return S_OK;
}

HRESULT CSignView::CreateSignatureBitmap(HBITMAP* bitmap) {
    *bitmap = nullptr;
    if (strokes_.empty() && watermark_ == nullptr) return ESIG_E_NO_IMAGE;
    // Success with a null bitmap: the caller must test the pointer as well as the result.
    if (watermark_ == nullptr) return S_OK;
    const DcOwner screen(CreateCompatibleDC(nullptr));
    BitmapOwner canvas(WhiteBitmap(screen.Get(), canvasWidth_, canvasHeight_));
    const DcOwner canvasDc(CreateCompatibleDC(screen.Get()));
    if (!screen || !canvas || !canvasDc) return kBitmapFailed;
    const Selection canvasSelected(canvasDc.Get(), canvas.Get());
    if (FAILED(DisplaySigBitmapInCanvas(canvasDc.Get()))) return kWatermarkFailed;
    if (strokeBitmap_) {
        const DcOwner strokes(CreateCompatibleDC(screen.Get()));
        const Selection strokesSelected(strokes.Get(), strokeBitmap_.Get());
        BitBlt(canvasDc.Get(), centre_.x - strokeSize_.cx / 2, centre_.y - strokeSize_.cy / 2,
               strokeSize_.cx, strokeSize_.cy, strokes.Get(), 0, 0, SRCAND);
    }
    // The size comes from display_, so the view must have been painted in its frozen state first.
    const SIZE size = DisplaySize();
    // The watermark's depth: a palettised watermark gives a palettised image.
    BitmapOwner made(CreateBitmap(size.cx, size.cy, 1, 8, nullptr));
    const DcOwner madeDc(CreateCompatibleDC(screen.Get()));
    if (!made || !madeDc) return kBitmapFailed;
    {
        // The selection ends with this scope, before the bitmap is handed to the caller. On the
        // early return the owner still holds it and *bitmap stays null.
        const Selection selected(madeDc.Get(), made.Get());
        FillWhite(madeDc.Get(), size.cx, size.cy);
        RECT area = display_;
        const RECT widened{area.left - penWidth_ / 2, area.top - penWidth_ / 2,
                           area.right + penWidth_ / 2, area.bottom + penWidth_ / 2};
        if (InsideCanvas(widened)) area = widened;
        SetStretchBltMode(madeDc.Get(), COLORONCOLOR);
        if (!StretchBlt(madeDc.Get(), 0, 0, size.cx, size.cy, canvasDc.Get(), area.left, area.top,
                        area.right - area.left, area.bottom - area.top, SRCCOPY)) {
            return ESIG_E_GDI;
        }
    }
    *bitmap = made.Release();
    return S_OK;
}

}  // namespace qvt::esig
