// CSignView: the drawing window of the capture dialog (child window 1000). It takes points
// from the mouse or from a tablet, keeps them as strokes with their bounding box, and paints
// the canvas: while capturing, the strokes where they were drawn (over the watermark if there
// is one); once frozen, the signature cropped to its box, centred and scaled, with a dotted
// frame and the red rectangle of the preferred size (250 x 100). It also makes the composite
// bitmap saved as the signature image and the size texts of the dialog.
//
// Errors of painting and input go to the parent as WM_USER+5 with the code as wParam.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "esig/StrokeData.h"
#include "ui/afxwin.h"
#include "ui/gdi_owners.h"
#include "wintab/wintab.h"

namespace qvt::esig {

inline constexpr UINT WM_ESIG_ERROR = WM_USER + 5;
inline constexpr int kDeviceTablet = 1;
inline constexpr int kDeviceMouse = 2;
inline constexpr int kUnitPixels = 0;
inline constexpr int kUnitInches = 1;
inline constexpr int kUnitCentimetres = 2;
// The preferred size of a signature, in pixels.
inline constexpr int kPreferredWidth = 250;
inline constexpr int kPreferredHeight = 100;

// The Windows name of the tablet library and the file it stands for: the library of that
// name in the installation's lib folder (HKLM "Software\Quenda Technologies\quenda QVT"
// InstallDirectory), else the bare name for the dynamic linker's search.
std::string InstalledModulePath(const std::string& windowsName);

class CSignView : public CWnd {
    DECLARE_MESSAGE_MAP()

public:
    CSignView();
    ~CSignView() override;

    // Creates the window (visible, id `id`) in `rect` of the parent and loads the tablet
    // library; the device is the mouse.
    BOOL CreateView(CWnd* parent, const RECT& rect, UINT id);
    // Whether the tablet library loaded and a context is open.
    bool TabletAvailable() const { return context_ != nullptr; }

    void SetDevice(int device);
    int Device() const { return device_; }
    HRESULT Clear();
    HRESULT Freeze(BOOL flag);
    void SetPenWidth(int width);
    void SetColor(COLORREF color);
    void SetScale(int percent);
    void ShowPreferredRectangle(BOOL flag);
    void Activate(BOOL flag);
    void SetCropExpansion(bool flag) { cropExpansion_ = flag; }
    // The width and height texts in the unit (pixels, inches, centimetres).
    HRESULT MeasureSignature(int unit, std::string* width, std::string* height);
    // The composite of watermark and strokes (with a watermark; the caller deletes it), none
    // without a watermark, or ESIG_E_NO_IMAGE for a blank canvas.
    HRESULT CreateSignatureBitmap(HBITMAP* bitmap);
    // The watermark (the dialog's bitmap, not owned) and its palette; null for none.
    void SetWatermark(HBITMAP bitmap, int width, int height, HPALETTE palette);
    void Repaint();

    COLORREF PenColor() const { return penColor_; }
    int PenWidth() const { return penWidth_; }
    const std::vector<Stroke>& Strokes() const { return strokes_; }
    // The bounding box of the recorded points (left, top, right, bottom).
    RECT BoundingBox() const { return RECT{minX_, minY_, maxX_, maxY_}; }
    SIZE DisplaySize() const {
        return SIZE{display_.right - display_.left, display_.bottom - display_.top};
    }
    bool Frozen() const { return frozen_; }
    bool HasWatermark() const { return watermark_ != nullptr; }
    HPALETTE Palette() const { return palette_; }

protected:
    afx_msg void OnPaint();
    afx_msg void OnLButtonDown(UINT flags, CPoint point);
    afx_msg void OnMouseMove(UINT flags, CPoint point);
    afx_msg void OnLButtonUp(UINT flags, CPoint point);
    afx_msg void OnLButtonDblClk(UINT flags, CPoint point);
    afx_msg LRESULT OnPacket(WPARAM serial, LPARAM context);

private:
    void LoadTablet();
    void UnloadTablet();
    void EndStroke();
    void TakePoint(const POINT& p);
    void ResetBoundingBox();
    void DrawSegment(const POINT& from, const POINT& to);
    void PostError(HRESULT code);
    HRESULT MakeStrokeBitmap();
    HRESULT DisplaySigBitmapInCanvas(HDC dc);
    HRESULT DrawModifiedImage(HDC window, bool keepOnOverflow);
    void DrawActualImageOnDC(HDC dc) const;
    void DrawRectangleAroundSign(HDC dc) const;
    void DrawPrefRectangleOnCanvas(HDC dc) const;
    bool InsideCanvas(const RECT& r) const;

    // Tablet.
    HMODULE tablet_ = nullptr;
    HCTX context_ = nullptr;
    LOGCONTEXTA logContext_{};
    WTCLOSE close_ = nullptr;
    WTPACKET packet_ = nullptr;
    DWORD penState_ = 0;

    int device_ = kDeviceMouse;
    std::optional<POINT> current_;
    Stroke stroke_;
    std::vector<Stroke> strokes_;
    COLORREF penColor_ = 0;
    int penWidth_ = 2;
    bool frozen_ = false;
    bool buttonDown_ = false;
    bool active_ = false;
    LONG maxX_ = 0;
    LONG minX_ = 0;
    LONG maxY_ = 0;
    LONG minY_ = 0;
    int signWidth_ = 0;
    int signHeight_ = 0;
    float scale_ = 1.0F;
    RECT display_{};
    SIZE shown_{};
    int canvasWidth_ = 0;
    int canvasHeight_ = 0;
    POINT centre_{};
    bool cropExpansion_ = false;
    bool preferred_ = false;
    HBITMAP watermark_ = nullptr;
    int watermarkWidth_ = 0;
    int watermarkHeight_ = 0;
    RECT watermarkDrawn_{};
    HPALETTE palette_ = nullptr;
    ui::BitmapOwner strokeBitmap_;
    SIZE strokeSize_{};
};

}  // namespace qvt::esig
