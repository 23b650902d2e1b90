/*
 * Makes the picture of a signature block out of what a signing control answers and the user's
 * layout settings. ComposeSignatureBlock collects the texts and either a handwriting file or a
 * finished bitmap, BuildSignatureBlock measures, places and paints them, and the result is written
 * to a temporary BMP file. In the layout, mode is a pair of bits, 1 for the image and 2 for the
 * text, which decides what is measured, placed and drawn. Stroke data passes the range checks of
 * ReadStrokeFile before it is drawn.
 */
#include "SignatureBlock.h"

#include <strings.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <vector>

#include "Messages.h"
#include "com/bstr.h"
#include "com/dispatch_driver.h"
#include "com/variant.h"
#include "esig/GDIUtil.h"
#include "gdiutil/DibFiles.h"
#include "log/QvtLog.h"
#include "ui/gdi_owners.h"
#include "win/files.h"
#include "win/paths.h"
#include "win/reg_key.h"
#include "zulbnr/Dnrapi.h"

namespace qvt::zuloffice {
namespace {

namespace dispid = zulbnr::dispid;
using com::Variant;
using ui::BitmapOwner;
using ui::DcOwner;
using ui::GdiOwner;
using ui::LastErrorResult;
using ui::Selection;

constexpr char kSettingsKey[] = "Software\\Quenda Technologies\\quenda QVT\\SignBlockPosition";
// strPosition is read into ten bytes, its terminator included.
constexpr size_t kMaxPositionLength = 9;
constexpr COLORREF kBlack = 0x00000000;
// The block's margin: 16 pixels on each side of its contents, when they fit.
constexpr int kMargin = 16;
// The stroke file's header and point sizes, and the four bytes after the points.
constexpr size_t kStrokeTrailer = 4;
constexpr size_t kMaxStrokeFile =
    esig::kStrokeHeaderSize + esig::kStrokePointSize * SHRT_MAX + kStrokeTrailer;

bool Is(const std::string& position, const char* name) {
    return strcasecmp(position.c_str(), name) == 0;
}

// A text the control answers (its ANSI copy); "" when it has none.
std::string ControlText(com::DispatchDriver& control, DISPID id) {
    Variant text;
    if (FAILED(control.InvokeMethod(id, &text)) || text.vt != VT_BSTR) return {};
    return com::BstrToUtf8(text.bstrVal);
}

// Draws a stroke data file, read whole and then deleted.
HRESULT DrawStrokeDataFile(const std::string& path, HBITMAP* image) {
    std::vector<uint8_t> bytes;
    const DWORD read = win::ReadRegularFile(win::MapPath(path), kMaxStrokeFile, bytes);
    // Deleted before the result is looked at, so the failure path removes the file too.
    DeleteFile(path.c_str());
    if (read != ERROR_SUCCESS) {
        QVT_LOG_ERROR(kLogTag, "Could not read the signature data file (error %u)",
                      static_cast<unsigned>(read));
        return E_FAIL;
    }
    return DrawStrokeFile(bytes, image);
}

// The signature bitmap the control holds for the prepared signature (nullptr when none); the
// file it hands out is deleted once loaded.
HBITMAP LoadSignatureBitmap(com::DispatchDriver& control) {
    Variant file;
    Variant code;
    if (FAILED(control.InvokeMethod(dispid::getBitmapFileContent, &code,
                                    static_cast<VARIANT*>(&file))) ||
        file.vt != VT_BSTR) {
        return nullptr;
    }
    const std::string path = com::BstrToUtf8(file.bstrVal);
    if (path.empty()) return nullptr;
    // LR_LOADFROMFILE reads the picture into memory, so the file can go at once; the caller
    // becomes the owner of the bitmap.
    auto* image =
        static_cast<HBITMAP>(LoadImage(nullptr, path.c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE));
    DeleteFile(path.c_str());
    return image;
}

// Where the image and the text stand in a cx x cy block (the layout's sizes set).
void Place(const std::string& position, BlockLayout& at) {
    const int cx = at.width;
    const int cy = at.height;
    const int bw = at.imageWidth;
    const int bh = at.imageHeight;
    const int tw = at.textWidth;
    const int th = at.textHeight;
    // A part that does not fit with 16 pixels on both sides loses its margin and starts at 0: an
    // image 100 pixels wide needs a block width of 132 to start at 16.
    const int imageX = cx < bw + 2 * kMargin ? 0 : kMargin;
    const int imageY = cy < bh + 2 * kMargin ? 0 : kMargin;
    const int textX = cx < tw + 2 * kMargin ? 0 : kMargin;
    const int textY = cy < th + 2 * kMargin ? 0 : kMargin;
    if (at.mode == 1) {
        at.imageX = imageX;
        at.imageY = imageY;
        return;
    }
    if (at.mode == 2) {
        at.textX = textX;
        at.textY = textY;
        return;
    }
    // Here both parts share one axis. With an image 100 wide and a text 80 wide, a 212-pixel block
    // under "left" puts the image at 16 and the text at 116, without a gap; at 150 pixels they go
    // to 0 and 70 and overlap by 30.
    const bool tooHigh = cy < th + 2 * kMargin + bh;
    const bool tooWide = cx < bw + tw + 2 * kMargin;
    // The position names the side of the image, so "bottom" puts the text on top.
    if (Is(position, "bottom")) {
        at.imageX = imageX;
        at.textX = textX;
        at.textY = tooHigh ? 0 : kMargin;
        at.imageY = tooHigh ? cy - bh : th + kMargin;
    } else if (Is(position, "top")) {
        at.imageX = imageX;
        at.textX = textX;
        at.imageY = tooHigh ? 0 : kMargin;
        at.textY = tooHigh ? cy - th : bh + kMargin;
    } else if (Is(position, "left")) {
        at.imageY = imageY;
        at.textY = textY;
        at.imageX = tooWide ? 0 : kMargin;
        at.textX = tooWide ? cx - tw : bw + kMargin;
    } else {
        // Takes in "right" and every unrecognised or empty position: text on the left, image on
        // the right.
        at.imageY = imageY;
        at.textY = textY;
        at.textX = tooWide ? 0 : kMargin;
        at.imageX = tooWide ? cx - bw : tw + kMargin;
    }
}

// The border: a rectangle one pixel in from the top, and a second line along the bottom and
// the right edge.
HRESULT DrawBorder(HDC dc, int cx, int cy) {
    const GdiOwner<HPEN> pen(CreatePen(PS_SOLID, 1, kBlack));
    if (!pen) return LastErrorResult();
    const Selection selected(dc, pen.Get());
    // For a 100 x 50 block the frame runs from (0,1) to (98,48) and the second line along y = 49
    // and x = 99. Polyline leaves out its last point, which costs the closed frame nothing because
    // that point is also its first.
    const POINT frame[] = {{0, 1}, {0, cy - 2}, {cx - 2, cy - 2}, {cx - 2, 1}, {0, 1}};
    const POINT shadow[] = {{1, cy - 1}, {cx - 1, cy - 1}, {cx - 1, 1}};
    if (!selected || !Polyline(dc, frame, 5) || !Polyline(dc, shadow, 3)) {
        return LastErrorResult();
    }
    return S_OK;
}

}  // namespace

SignBlockSettings ReadSignBlockSettings() {
    SignBlockSettings settings;
    win::RegKey key;
    if (key.Open(HKEY_CURRENT_USER, kSettingsKey, KEY_READ) != ERROR_SUCCESS) return settings;
    const auto position = key.ReadString("strPosition");
    if (position.Found() && position.value.size() <= kMaxPositionLength) {
        settings.position = position.value;
    }
    const std::pair<const char*, DWORD*> values[] = {
        {"dwShowSignBmp", &settings.showSignBmp}, {"dwShowSignText", &settings.showSignText},
        {"dwShowReason", &settings.showReason},   {"dwShowLocation", &settings.showLocation},
        {"dwShowTime", &settings.showTime},       {"dwShowLabels", &settings.showLabels},
        {"dwShowBorder", &settings.showBorder},
    };
    for (const auto& [name, value] : values) *value = key.ReadDword(name).ValueOr(*value);
    return settings;
}

bool IsOverlap(const SignBlockSettings& settings) {
    return !settings.position.empty() && Is(settings.position, "overlap");
}

// With the text switched off, the bare subject still stands in when there is no image. Otherwise
// the lines follow in a fixed order and empty ones drop out: the subject "Signer" and the location
// "Office" give "Signed by: Signer" and "Location: Office" on two lines, or just "Signer" and
// "Office" without labels.
std::string SignatureBlockText(const SignBlockSettings& settings, const SignerTexts& texts,
                               bool hasImage) {
    if (settings.showSignText == 0) return hasImage ? std::string() : texts.subject;
    const bool labels = settings.showLabels != 0;
    std::string text = (labels ? "Signed by: " : "") + texts.subject;
    const std::tuple<DWORD, const char*, const std::string*> lines[] = {
        {settings.showTime, "Signing time:", &texts.time},
        {settings.showLocation, "Location: ", &texts.location},
        {settings.showReason, "Reason to sign: ", &texts.reason},
    };
    for (const auto& [shown, label, value] : lines) {
        if (shown == 0 || value->empty()) continue;
        if (!text.empty()) text += "\n";
        if (labels) text += label;
        text += *value;
    }
    return text;
}

// Takes over imageIn at once, so it is freed on every path, the argument check included, and the
// caller must not use it afterwards. On success the caller owns *block; on failure neither *block
// nor *layout is written.
HRESULT BuildSignatureBlock(HBITMAP imageIn, const SignBlockSettings& settings,
                            const SignerTexts& texts, HBITMAP* block, BlockLayout* layout) {
    const BitmapOwner image(imageIn);
    if (block == nullptr) return E_INVALIDARG;
    const std::string text = SignatureBlockText(settings, texts, static_cast<bool>(image));
    BlockLayout at;
    at.mode = image && settings.showSignBmp == 1 ? 1 : 0;
    if (settings.showSignText == 1 && !text.empty()) at.mode |= 2;
    // Neither part chosen means text alone; with no image and the text switched off, that is the
    // subject from SignatureBlockText.
    if (at.mode == 0) at.mode = 2;

    const DcOwner screen(CreateDC("DISPLAY", nullptr, nullptr, nullptr));
    if (!screen) return E_FAIL;
    if (at.mode & 1) {
        BITMAP size{};
        if (GetObject(image.Get(), sizeof size, &size) == 0) return LastErrorResult();
        at.imageWidth = size.bmWidth;
        at.imageHeight = size.bmHeight;
    }
    // The text, word-wrapped inside the block's limits, black on white.
    const DcOwner textDc(CreateCompatibleDC(screen.Get()));
    // The size of the text is known only after wrapping, so it is painted on a canvas of the
    // largest block and just the measured part is copied later.
    const BitmapOwner textBitmap(
        CreateCompatibleBitmap(screen.Get(), kBlockMaxWidth, kBlockMaxHeight));
    if (!textDc || !textBitmap) return LastErrorResult();
    const Selection textSelected(textDc.Get(), textBitmap.Get());
    if (!textSelected || !PatBlt(textDc.Get(), 0, 0, kBlockMaxWidth, kBlockMaxHeight, WHITENESS)) {
        return LastErrorResult();
    }
    const GdiOwner<HFONT> font(CreateFont(12, 0, 0, 0, FW_NORMAL, 0, 0, 0, ANSI_CHARSET,
                                          OUT_OUTLINE_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                                          FIXED_PITCH, "Arial"));
    if (!font) return LastErrorResult();
    // Locals are destroyed in reverse order, so the selections end before the font, bitmap and
    // device context they use; keep each one declared after its objects.
    const Selection fontSelected(textDc.Get(), font.Get());
    if (at.mode & 2) {
        SetTextColor(textDc.Get(), kBlack);
        SetBkMode(textDc.Get(), TRANSPARENT);
        RECT extent{0, 0, kBlockMaxWidth, kBlockMaxHeight};
        // DT_CALCRECT measures without drawing; the second call has the same width and wrapping
        // flag, so its lines break where they were measured.
        DrawText(textDc.Get(), text.c_str(), -1, &extent, DT_CALCRECT | DT_WORDBREAK);
        RECT whole{0, 0, kBlockMaxWidth, kBlockMaxHeight};
        DrawText(textDc.Get(), text.c_str(), -1, &whole, DT_WORDBREAK);
        at.textWidth = extent.right - extent.left;
        at.textHeight = extent.bottom - extent.top;
    }

    const int bw = at.imageWidth;
    const int bh = at.imageHeight;
    const int tw = at.textWidth;
    const int th = at.textHeight;
    // Stacked parts add their heights, others their widths. An image of 100 x 40 with a text of 80
    // x 30 gives 132 x 102 stacked and 212 x 72 side by side, unless a maximum cuts it; a part not
    // in use counts as 0.
    if (Is(settings.position, "top") || Is(settings.position, "bottom")) {
        at.width = std::min(kBlockMaxWidth, std::max(bw, tw) + 2 * kMargin);
        at.height = std::min(kBlockMaxHeight, bh + th + 2 * kMargin);
    } else {
        at.width = std::min(kBlockMaxWidth, bw + tw + 2 * kMargin);
        at.height = std::min(kBlockMaxHeight, std::max(bh, th) + 2 * kMargin);
    }
    Place(settings.position, at);

    const DcOwner blockDc(CreateCompatibleDC(screen.Get()));
    BitmapOwner result(CreateCompatibleBitmap(screen.Get(), at.width, at.height));
    if (!blockDc || !result) return LastErrorResult();
    {
        // The inner scope ends this selection before the bitmap is handed out, as a bitmap still
        // selected into one device context cannot be selected into another.
        const Selection blockSelected(blockDc.Get(), result.Get());
        if (!blockSelected || !PatBlt(blockDc.Get(), 0, 0, at.width, at.height, WHITENESS)) {
            return LastErrorResult();
        }
        // The image goes first because its copy overwrites what is there; painted after the text,
        // it would erase it where the two overlap.
        if (at.mode & 1) {
            const DcOwner imageDc(CreateCompatibleDC(screen.Get()));
            const Selection imageSelected(imageDc.Get(), image.Get());
            if (!imageDc || !imageSelected ||
                !BitBlt(blockDc.Get(), at.imageX, at.imageY, bw, bh, imageDc.Get(), 0, 0,
                        SRCCOPY)) {
                return LastErrorResult();
            }
        }
        // The text's white lets the image through.
        if ((at.mode & 2) && tw > 0 && th > 0 &&
            !BitBlt(blockDc.Get(), at.textX, at.textY, tw, th, textDc.Get(), 0, 0, SRCAND)) {
            return LastErrorResult();
        }
        // Drawn last, so that an image or text without a margin does not cover it.
        if (settings.showBorder != 0) {
            if (HRESULT hr = DrawBorder(blockDc.Get(), at.width, at.height); FAILED(hr)) {
                return hr;
            }
        }
    }
    *block = result.Release();
    if (layout != nullptr) *layout = at;
    return S_OK;
}

HRESULT ReadStrokeFile(std::span<const BYTE> bytes, esig::st_ESIGN_DATA* record) {
    esig::st_ESIGN_DATA read;
    if (record == nullptr || FAILED(esig::ParseStrokeData(bytes, &read))) return E_FAIL;
    // The file holds four bytes after the points.
    const size_t needed =
        esig::kStrokeHeaderSize + esig::kStrokePointSize * read.points.size() + kStrokeTrailer;
    // Sized from the points that were parsed, so a file cut off within its last four bytes is
    // refused.
    if (bytes.size() < needed) return E_FAIL;
    if (read.nWidth <= 0 || read.nHeight <= 0 || read.nWidth > kBlockMaxWidth ||
        read.nHeight > kBlockMaxHeight) {
        return E_FAIL;
    }
    // The pen and the bounding rectangle within what the drawing takes: a pen of at most
    // kMaxStrokePenWidth (0 draws one pixel wide), a rectangle in the points' 16-bit range.
    const auto inRange = [](LONG value) { return value >= SHRT_MIN && value <= SHRT_MAX; };
    const RECT& box = read.rcSign;
    if (read.nPenWidth < 0 || read.nPenWidth > esig::kMaxStrokePenWidth || !inRange(box.left) ||
        !inRange(box.top) || !inRange(box.right) || !inRange(box.bottom)) {
        return E_FAIL;
    }
    *record = std::move(read);
    return S_OK;
}

HRESULT DrawStrokeFile(std::span<const BYTE> bytes, HBITMAP* image) {
    esig::st_ESIGN_DATA record;
    if (FAILED(ReadStrokeFile(bytes, &record))) {
        QVT_LOG_ERROR(kLogTag, "The signature data file cannot be drawn");
        return E_FAIL;
    }
    return esig::DrawStrokeData(record, image);
}

HRESULT ComposeSignatureBlock(com::DispatchDriver& control, std::string* file) {
    if (file == nullptr) return E_INVALIDARG;
    SignerTexts texts;
    // A time, location or reason the control does not give comes back empty and just drops its
    // line from the block.
    texts.location = ControlText(control, dispid::getSigningLocation);
    texts.time = ControlText(control, dispid::getSigningTime);
    texts.reason = ControlText(control, dispid::getSigningReason);
    texts.subject = ControlText(control, dispid::getSubjectName);

    com::Bstr strokeFile;
    Variant code;
    const HRESULT asked =
        control.InvokeMethod(dispid::getSigDataInFileQVTFile, &code, "", 0, strokeFile.out());
    // The call itself, the answered code and the path must each be good; otherwise the control's
    // bitmap is used instead.
    const bool handwritten = SUCCEEDED(asked) && code.vt == VT_I4 && code.lVal >= 0 &&
                             strokeFile.get() != nullptr &&
                             !com::BstrToUtf8(strokeFile.get()).empty();
    HBITMAP image = nullptr;
    if (handwritten) {
        // Once there is a stroke file, failing to draw it ends the whole composition and does not
        // fall back on the bitmap.
        if (HRESULT hr = DrawStrokeDataFile(com::BstrToUtf8(strokeFile.get()), &image);
            FAILED(hr)) {
            return hr;
        }
    } else {
        image = LoadSignatureBitmap(control);
    }
    HBITMAP built = nullptr;
    // The image may be null here, and the block then holds text alone; BuildSignatureBlock frees
    // it, so this method must not.
    if (HRESULT hr = BuildSignatureBlock(image, ReadSignBlockSettings(), texts, &built, nullptr);
        FAILED(hr)) {
        QVT_LOG_ERROR(kLogTag, "The signature block could not be drawn (0x%08X)",
                      static_cast<unsigned>(hr));
        return hr;
    }
    const BitmapOwner block(built);
    return gdiutil::WriteTemporaryBMPFile(block.Get(), file);
}

}  // namespace qvt::zuloffice
