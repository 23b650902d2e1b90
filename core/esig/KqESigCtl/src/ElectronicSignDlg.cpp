// The capture dialog's steps: set-up, capture and adjust modes, the watermark, and saving.
#include "ElectronicSignDlg.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "ESigLog.h"
#include "comres/QvtComRes.h"
#include "esig/ESigCodes.h"
#include "resource.h"
#include "ui/afxdlgs.h"
#include "ui/user.h"
#include "win/paths.h"
#include "win/reg_key.h"

namespace qvt::esig {

namespace {

// Runs a signature capture in two phases that share one button and one slider, with adjusting_
// telling the handlers which phase is on. First the user draws and the slider sets the watermark
// level; the capture button then freezes the view and opens the adjusting phase, where pen, units
// and scale can change, and a second press saves. Without a watermark the result is a stroke
// record, with one it is a composite bitmap in memory or in a temporary file. Clear and a change
// of device lead back to drawing. Errors are collected in code_, which the caller reads after the
// dialog closes.
constexpr UINT kHeaderBitmap = 183;
constexpr DWORD kHelpContext = 1300;
constexpr char kStampelCaption[] = "Stampel - Signature Image Capture";

}  // namespace

void ShowProductHelp() {
    std::string folder;
    win::RegKey key;
    if (key.Open(HKEY_LOCAL_MACHINE, "Software\\Quenda Technologies\\quenda QVT", KEY_READ) ==
        ERROR_SUCCESS) {
        folder = key.ReadString("InstallDirectory").ValueOr(std::string());
        // A trailing backslash is dropped because the next step adds its own. If the key cannot be
        // opened the folder stays empty.
        if (!folder.empty() && folder.back() == '\\') folder.pop_back();
    }
    // In an HTML Help path, the part after ">" names the window in which the topic is shown.
    const std::string file = folder + "\\qvt.chm>$global_show";
    HtmlHelp(GetDesktopWindow(), file.c_str(), HH_HELP_CONTEXT, kHelpContext);
}

BEGIN_MESSAGE_MAP(CElectronicSignDlg, CDialog)
ON_BN_CLICKED(IDC_CAPTURE, OnButtonCapture)
ON_BN_CLICKED(IDC_CLEAR, OnClear)
ON_BN_CLICKED(IDC_COLOR, OnColor)
ON_BN_CLICKED(IDC_BACK, OnBack)
ON_BN_CLICKED(IDC_HELP_BUTTON, OnHelpButton)
ON_WM_HELPINFO()
ON_EN_CHANGE(IDC_THICKNESS, OnThicknessChange)
ON_CBN_SELCHANGE(IDC_DEVICE, OnDeviceChange)
ON_CONTROL_RANGE(BN_CLICKED, IDC_INCHES, IDC_CENTIMETERS, OnUnit)
ON_WM_HSCROLL()
ON_WM_ACTIVATE()
ON_WM_QUERYNEWPALETTE()
ON_WM_PALETTECHANGED()
ON_MESSAGE(WM_ESIG_ERROR, OnViewError)
END_MESSAGE_MAP()

CElectronicSignDlg::CElectronicSignDlg(CWnd* parent) : CDialog(IDD_ELECTRONIC_SIGN, parent) {}

CElectronicSignDlg::~CElectronicSignDlg() = default;

BOOL CElectronicSignDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    DirectLogCaptureDialogOpened();
    QVT_DIRECT_TRACE(kCtlTag, "Capture dialog opened");
    SetWindowText(caption_.c_str());
    header_.Reset(LoadBitmap(ComResGetModuleHandle(), MAKEINTRESOURCEA(kHeaderBitmap)));
    if (auto* picture = static_cast<CStatic*>(GetDlgItem(IDC_HEADER_PICTURE))) {
        picture->SetBitmap(header_.Get());
    }

    // The drawing window takes the placeholder's place and id.
    CWnd* placeholder = GetDlgItem(IDC_SIGN_VIEW);
    RECT rect{};
    // The placeholder supplies only its position, converted from screen to client coordinates
    // because a child window is placed relative to its parent. It is destroyed before the view is
    // created so that two children never share the id; afterwards its pointer is only compared
    // with null.
    if (placeholder != nullptr) {
        placeholder->GetWindowRect(&rect);
        ScreenToClient(&rect);
        placeholder->DestroyWindow();
    }
    if (placeholder == nullptr || !view_.CreateView(this, rect, IDC_SIGN_VIEW)) {
        QVT_DIRECT_ERROR(kCtlTag, "The drawing window could not be created");
        code_ = ESIG_E_NO_MEMORY;
        EndDialog(IDCANCEL);
        return TRUE;
    }
    // Must be known before EnterCaptureMode runs, which uses it to decide what the slider is for.
    hasWatermark_ = !watermarkFile_.empty();

    auto* spin = static_cast<CSpinButtonCtrl*>(GetDlgItem(IDC_THICKNESS_SPIN));
    spin->SetBuddy(GetDlgItem(IDC_THICKNESS));
    // The same limits as those OnThicknessChange applies to typed values.
    spin->SetRange32(1, 15);
    spin->SetPos(2);
    SetDlgItemInt(IDC_THICKNESS, 2);
    EnterCaptureMode();
    CheckRadioButton(IDC_INCHES, IDC_CENTIMETERS, IDC_INCHES);
    unit_ = kUnitInches;

    auto* device = static_cast<CComboBox*>(GetDlgItem(IDC_DEVICE));
    // The order of the entries matters: OnDeviceChange takes index 1 for the tablet and any other
    // index for the mouse.
    device->AddString("Mouse");
    device->SetCurSel(0);
    if (view_.TabletAvailable()) {
        device->SetCurSel(device->AddString("Tablet"));
        view_.SetDevice(kDeviceTablet);
    }
    view_.ShowPreferredRectangle(TRUE);
    // The caption is replaced before the watermark is loaded, so error messages from LoadWatermark
    // already carry the right title.
    if (!showBack_) {
        GetDlgItem(IDC_BACK)->ShowWindow(SW_HIDE);
        caption_ = kStampelCaption;
        SetWindowText(caption_.c_str());
    }
    GetDlgItem(IDC_HELP_BUTTON)->ShowWindow(showHelp_ ? SW_SHOW : SW_HIDE);
    // The dialog is the active window when it opens.
    view_.Activate(TRUE);

    if (hasWatermark_) {
        const HRESULT hr = LoadWatermark();
        if (FAILED(hr)) {
            code_ = hr;
            // Ending with 0 is neither IDOK nor the -1 of a failed creation, so the calling dialog
            // goes on to look at code_ and offers the file name again.
            EndDialog(0);
            return TRUE;
        }
        EnterCaptureMode();
    }
    return TRUE;
}

HRESULT CElectronicSignDlg::LoadWatermark() {
    // Opening the file is only a probe that tells a file that cannot be opened from one whose
    // content cannot be read, as the two have separate messages and codes. The descriptor is
    // closed at once, and dib_ reads the file by name.
    const int fd = open(win::MapPath(watermarkFile_).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        MessageBox("File could not be opened ", caption_.c_str(), MB_OK);
        return ESIG_E_FILE_NOT_FOUND;
    }
    close(fd);
    if (FAILED(dib_.Read(watermarkFile_))) {
        MessageBox("File read error", caption_.c_str(), MB_OK | MB_ICONEXCLAMATION);
        return ESIG_E_FILE_READ;
    }
    return RebuildWatermark();
}

// The watermark's device bitmap from the colours as read, lightened by the level.
HRESULT CElectronicSignDlg::RebuildWatermark() {
    // Starting from the original colours keeps the level absolute. Lightening the current colours
    // again would add up with every move of the slider.
    dib_.RestorePalette();
    dib_.SetLightness(level_);
    dib_.MakePalette();
    CClientDC dc(this);
    HBITMAP made = nullptr;
    // On failure nothing has been handed to the view yet, so it keeps the watermark it had.
    if (FAILED(dib_.BitmapFromDib(dc.m_hDC, &made))) return ESIG_E_RESOURCE;
    // The view must let go of the old bitmap before Reset deletes it. The new bitmap belongs to
    // watermark_ and the palette to dib_; the view is only given their handles.
    view_.SetWatermark(nullptr, 0, 0, nullptr);
    watermark_.Reset(made);
    const SIZE size = dib_.GetDimensions();
    view_.SetWatermark(watermark_.Get(), size.cx, size.cy, dib_.Palette());
    return S_OK;
}

void CElectronicSignDlg::EnableAdjusting(BOOL enable) {
    for (int id : {IDC_THICKNESS_LABEL, IDC_THICKNESS, IDC_THICKNESS_SPIN, IDC_COLOR, IDC_UNITS,
                   IDC_INCHES, IDC_CENTIMETERS, IDC_PIXELS}) {
        GetDlgItem(id)->EnableWindow(enable);
    }
}

void CElectronicSignDlg::EnterCaptureMode() {
    adjusting_ = false;
    auto* slider = static_cast<CSliderCtrl*>(GetDlgItem(IDC_SLIDER));
    if (hasWatermark_) {
        // Adding one half before the cast rounds to the nearest whole percent, so a float just
        // under a whole number is not cut down by one. A level of 0.25 gives 25.5 and then 25, the
        // position that OnHScroll turns back into 0.25.
        const int position = static_cast<int>(level_ * 100.0F + 0.5F);
        // With the top at 99, the slider can set a level of at most 0.99.
        slider->SetRange(0, 99);
        slider->SetPos(position);
        SetDlgItemText(IDC_SLIDER_MIN, "0");
        SetDlgItemText(IDC_SLIDER_MAX, "100");
        for (int id : {IDC_SLIDER, IDC_SLIDER_TEXT, IDC_SLIDER_MIN, IDC_SLIDER_MAX}) {
            GetDlgItem(id)->EnableWindow(TRUE);
        }
        char text[64];
        std::snprintf(text, sizeof text, "Watermark level = %d ", position);
        SetDlgItemText(IDC_SLIDER_TEXT, text);
        GetDlgItem(IDC_WIDTH_TEXT)->ShowWindow(SW_HIDE);
        GetDlgItem(IDC_HEIGHT_TEXT)->ShowWindow(SW_HIDE);
    } else {
        slider->SetRange(0, 100);
        slider->SetPos(100);
        for (int id : {IDC_SLIDER, IDC_SLIDER_TEXT, IDC_SLIDER_MIN, IDC_SLIDER_MAX}) {
            GetDlgItem(id)->EnableWindow(FALSE);
        }
    }
    EnableAdjusting(FALSE);
}

// Measures the signature in the current unit and shows both sizes. If measuring fails, the old
// labels stay and the error is kept in code_.
void CElectronicSignDlg::FillSizeLabels() {
    std::string width;
    std::string height;
    const HRESULT hr = view_.MeasureSignature(unit_, &width, &height);
    if (FAILED(hr)) {
        code_ = hr;
        return;
    }
    const char* unit = unit_ == kUnitPixels ? "pixel" : unit_ == kUnitCentimetres ? "cm" : "in";
    char text[96];
    std::snprintf(text, sizeof text, "width(%s) = %s ", unit, width.c_str());
    SetDlgItemText(IDC_WIDTH_TEXT, text);
    std::snprintf(text, sizeof text, "height(%s) = %s ", unit, height.c_str());
    SetDlgItemText(IDC_HEIGHT_TEXT, text);
}

// The first press freezes the drawing and switches to adjusting; the next press, with adjusting_
// set, goes straight to Save.
void CElectronicSignDlg::OnButtonCapture() {
    if (adjusting_) {
        Save();
        return;
    }
    view_.SetCropExpansion(true);
    view_.Freeze(TRUE);
    // An empty drawing is refused only on a clean canvas, as a watermark alone already gives an
    // image. The freeze is undone so that the user can go on drawing.
    if (view_.Strokes().empty() && !hasWatermark_) {
        MessageBox("Cannot Capture Blank Signature", caption_.c_str(), MB_OK | MB_ICONSTOP);
        view_.Freeze(FALSE);
        return;
    }
    // Set before the thickness field is written, because OnThicknessChange ignores changes while
    // adjusting_ is false and the pen would not follow the field back to 2.
    adjusting_ = true;
    SetDlgItemInt(IDC_THICKNESS, 2);
    unit_ = kUnitInches;
    CheckRadioButton(IDC_INCHES, IDC_CENTIMETERS, IDC_INCHES);
    if (hasWatermark_) {
        GetDlgItem(IDC_WIDTH_TEXT)->ShowWindow(SW_SHOW);
        GetDlgItem(IDC_HEIGHT_TEXT)->ShowWindow(SW_SHOW);
    }
    SetDlgItemText(IDC_SLIDER_MIN, "0");
    SetDlgItemText(IDC_SLIDER_MAX, "200");
    auto* slider = static_cast<CSliderCtrl*>(GetDlgItem(IDC_SLIDER));
    // The range starts at 1 because a scale of 0 would leave nothing to show. The slider begins at
    // 100, the unscaled size, and reaches 200 for double.
    slider->SetRange(1, 200);
    slider->SetTicFreq(20);
    slider->SetLineSize(10);
    slider->SetPageSize(20);
    slider->SetPos(100);
    SetDlgItemText(IDC_SLIDER_TEXT, "scale factor= 100 ");
    EnableAdjusting(TRUE);
    for (int id : {IDC_SLIDER, IDC_SLIDER_TEXT, IDC_SLIDER_MIN, IDC_SLIDER_MAX}) {
        GetDlgItem(id)->EnableWindow(TRUE);
    }
    // Comes after unit_ has been reset, so the first sizes shown are in inches and match the radio
    // button.
    FillSizeLabels();
    SetDlgItemText(IDC_CAPTURE, finalLabel_.c_str());
}

// Asks about clipping, builds the result that suits the canvas and closes the dialog. Answering No
// returns to the adjusting phase with nothing saved.
void CElectronicSignDlg::Save() {
    view_.SetCropExpansion(false);
    view_.Freeze(TRUE);
    const SIZE size = view_.DisplaySize();
    if (size.cx > kPreferredWidth || size.cy > kPreferredHeight) {
        const UINT icon = hasWatermark_ ? 0 : MB_ICONQUESTION;
        if (MessageBox("Image will get Clipped :Still save ? ", caption_.c_str(),
                       MB_YESNO | icon) == IDNO) {
            return;
        }
    }
    if (hasWatermark_) {
        WriteSignatureImage();
    } else {
        std::string width;
        std::string height;
        // The record needs pixels whatever unit is on display. The sizes arrive as text, so "120"
        // becomes the number 120 before it is narrowed to SHORT.
        view_.MeasureSignature(kUnitPixels, &width, &height);
        record_ = std::make_unique<st_ESIGN_DATA>(
            BuildStrokeData(view_.Strokes(), view_.PenColor(), static_cast<SHORT>(view_.PenWidth()),
                            static_cast<SHORT>(std::atoi(width.c_str())),
                            static_cast<SHORT>(std::atoi(height.c_str()))));
        // A stroke record is handed over in memory, so the caller must not expect a file name.
        returnFileName_ = false;
    }
    // Reached after a failed image write too; the caller learns of the failure from code_, not
    // from the dialog result.
    EndDialog(IDOK);
}

// Carries one result code through all steps, so that each runs only if those before it succeeded
// and the first failure is the one reported.
void CElectronicSignDlg::WriteSignatureImage() {
    HBITMAP composite = nullptr;
    HRESULT hr = view_.CreateSignatureBitmap(&composite);
    // Takes ownership straight after the call, so the bitmap is released on every path, including
    // failures.
    const ui::BitmapOwner owned(composite);
    std::vector<BYTE> dib;
    // A call that succeeds but delivers no bitmap is treated as a failure, since GetObject below
    // needs a real one.
    if (SUCCEEDED(hr) && composite == nullptr) hr = ESIG_E_NO_BITMAP;
    if (SUCCEEDED(hr)) {
        BITMAP shape{};
        GetObject(composite, sizeof shape, &shape);
        // Colours of at most 8 bits go out run-length encoded with the fixed palette, which
        // holds every pen colour the dialog offers; deeper ones keep their depth.
        const ui::PaletteOwner palette(CreateFixedPalette());
        hr = shape.bmBitsPixel <= 8
                 ? dib_.CreateFromBitmap(composite, BI_RLE8, 8, palette.Get(), &dib)
                 : dib_.CreateFromBitmap(composite, BI_RGB, 0, nullptr, &dib);
    }
    if (SUCCEEDED(hr) && returnFileName_) {
        char folder[MAX_PATH] = {};
        char name[MAX_PATH] = {};
        // With 0 as its number, GetTempFileName picks a free name and also creates the file. That
        // is why a failed write has to delete it, while after success the file stays for the
        // receiver of fileName_.
        if (GetTempPath(sizeof folder, folder) == 0 ||
            GetTempFileName(folder, "Zul", 0, name) == 0) {
            hr = ESIG_E_FILE_CREATE;
        } else {
            hr = dib_.WriteDIB(name, dib);
            if (SUCCEEDED(hr)) {
                fileName_ = name;
                QVT_DIRECT_TRACE(kCtlTag, "Temporary file name: %s", name);
            } else {
                DeleteFile(name);
            }
        }
    } else if (SUCCEEDED(hr)) {
        hr = dib_.WriteDIBToBinBlob(dib, &image_);
    }
    if (FAILED(hr)) {
        code_ = hr;
        QVT_DIRECT_ERROR(kCtlTag, "Can't save image");
    }
}

void CElectronicSignDlg::OnOK() {
    // Enter presses the capture button.
    OnButtonCapture();
}

void CElectronicSignDlg::OnCancel() {
    code_ = ESIG_E_CANCELLED;
    EndDialog(IDCANCEL);
}

void CElectronicSignDlg::OnBack() {
    code_ = ESIG_E_BACK;
    EndDialog(IDCANCEL);
}

void CElectronicSignDlg::OnClear() {
    view_.Clear();
    level_ = kDefaultWatermarkLevel;
    if (hasWatermark_) RebuildWatermark();
    // Written before EnterCaptureMode clears adjusting_, so a Clear during adjusting still passes
    // the width of 2 on to the pen.
    SetDlgItemInt(IDC_THICKNESS, 2);
    EnterCaptureMode();
    SetDlgItemText(IDC_CAPTURE, "&Capture");
    view_.Repaint();
}

void CElectronicSignDlg::OnColor() {
    CColorDialog dialog(view_.PenColor(), CC_RGBINIT, this);
    if (dialog.DoModal() == IDOK) view_.SetColor(dialog.GetColor());
}

void CElectronicSignDlg::OnHelpButton() { ShowProductHelp(); }

BOOL CElectronicSignDlg::OnHelpInfo(HELPINFO*) {
    ShowProductHelp();
    return TRUE;
}

void CElectronicSignDlg::OnThicknessChange() {
    // Setting up the field can raise this notification before the drawing window exists, hence the
    // check of its handle.
    if (!adjusting_ || view_.m_hWnd == nullptr) return;
    BOOL translated = FALSE;
    const UINT width = GetDlgItemInt(IDC_THICKNESS, &translated, FALSE);
    // Only 1 to 15 pixels are taken; the pen keeps its width otherwise.
    if (!translated || width < 1 || width > 15) return;
    view_.SetPenWidth(static_cast<int>(width));
    FillSizeLabels();
}

void CElectronicSignDlg::OnDeviceChange() {
    // The button may still carry the save label from the adjusting phase, which ends here.
    SetDlgItemText(IDC_CAPTURE, "&Capture");
    const int choice = static_cast<CComboBox*>(GetDlgItem(IDC_DEVICE))->GetCurSel();
    const int device = choice == 1 ? kDeviceTablet : kDeviceMouse;
    if (device != view_.Device()) view_.SetDevice(device);
    if (hasWatermark_) RebuildWatermark();
    EnterCaptureMode();
    // Undoes the freeze made by OnButtonCapture, so the new device can draw.
    view_.Freeze(FALSE);
}

void CElectronicSignDlg::OnUnit(UINT id) {
    unit_ = id == IDC_PIXELS ? kUnitPixels : id == IDC_CENTIMETERS ? kUnitCentimetres : kUnitInches;
    // Before adjusting no sizes are on show, so the unit is only remembered.
    if (adjusting_) FillSizeLabels();
}

// One slider has two meanings: the watermark level while drawing and the scale in percent while
// adjusting. Messages from other scrolling controls are ignored, and the position is read from the
// slider itself, not from the message.
void CElectronicSignDlg::OnHScroll(UINT, UINT, CScrollBar* bar) {
    if (bar == nullptr || bar->GetDlgCtrlID() != IDC_SLIDER) return;
    const int position = static_cast<CSliderCtrl*>(GetDlgItem(IDC_SLIDER))->GetPos();
    char text[64];
    if (!adjusting_) {
        // Without a watermark, or with one that has no colour table, there are no palette entries
        // to lighten, so level_ stays as it is.
        if (!hasWatermark_ || dib_.ColorCount() == 0) return;
        level_ = static_cast<float>(position) * 0.01F;
        if (FAILED(RebuildWatermark())) code_ = ESIG_E_RESOURCE;
        std::snprintf(text, sizeof text, "Watermark level = %d ", position);
        SetDlgItemText(IDC_SLIDER_TEXT, text);
        view_.Repaint();
        return;
    }
    view_.SetScale(position);
    std::snprintf(text, sizeof text, "scale factor = %d", position);
    SetDlgItemText(IDC_SLIDER_TEXT, text);
    FillSizeLabels();
}

void CElectronicSignDlg::OnActivate(UINT state, CWnd*, BOOL) {
    // Activation messages can arrive before the view has been created. OnInitDialog therefore
    // activates the view itself once it exists.
    if (view_.m_hWnd != nullptr) view_.Activate(state != WA_INACTIVE);
}

void CElectronicSignDlg::RealizeHeaderPalette(bool background) {
    CClientDC dc(this);
    UINT changed[2] = {0, 0};
    ComResRealizePalette(nullptr, dc.m_hDC, kHeaderBitmap, 1, background ? TRUE : FALSE, changed);
    // Repaints only if realizing the palette changed something, which saves needless redrawing.
    if (changed[0] != 0 || changed[1] != 0) {
        Invalidate(TRUE);
        UpdateWindow();
    }
}

BOOL CElectronicSignDlg::OnQueryNewPalette() {
    RealizeHeaderPalette(false);
    return TRUE;
}

void CElectronicSignDlg::OnPaletteChanged(CWnd* focus) {
    // Reacting to a palette change made by this dialog itself would realize the palette again and
    // could go on without end.
    if (focus != this) RealizeHeaderPalette(true);
}

LRESULT CElectronicSignDlg::OnViewError(WPARAM code, LPARAM) {
    // An error from the drawing window is only recorded; the dialog stays open, and a later step
    // may replace the code.
    code_ = static_cast<HRESULT>(code);
    return 0;
}

}  // namespace qvt::esig
