// The signature block: the signer's details as word-broken text centred on white, with the
// signature image combined over it by a bitwise AND, so that the image's white lets the text
// through and its strokes darken it.
#include <algorithm>
#include <cstring>
#include <string>

#include "GdiOwners.h"
#include "engine/TimeTexts.h"
#include "gdiutil/GDIUtil.h"
#include "log/QvtLog.h"
#include "win/paths.h"

namespace qvt::gdiutil {
namespace {

constexpr COLORREF kBlack = 0x00000000;
constexpr COLORREF kWhite = 0x00FFFFFF;
// Arial at 7 points on the 96-pixel-per-inch screen, as a point font of 70 tenths.
constexpr int kFontTenthsOfPoint = 70;
constexpr char kFontFace[] = "Arial";

bool Given(LPCSTR text) { return text != nullptr && *text != '\0'; }

// The height is minus MulDiv(70, 96, 720): 6720 / 720 rounds to 9, so lfHeight is -9. A negative
// height asks for a character height of 9 pixels rather than a cell height. The record starts
// zeroed and at most LF_FACESIZE - 1 characters are copied, so the face name stays terminated. The
// caller owns the font.
HFONT CreateBlockFont() {
    LOGFONT font{};
    font.lfHeight = -MulDiv(kFontTenthsOfPoint, 96, 720);
    font.lfWeight = FW_NORMAL;
    std::strncpy(font.lfFaceName, kFontFace, LF_FACESIZE - 1);
    return CreateFontIndirect(&font);
}

}  // namespace

// Each optional line brings its own leading line break, so a missing value leaves no blank line:
// subject "Ann", no time and location "Oslo" give "Signed by: Ann\nLocation: Oslo". A null subject
// still leaves the "Signed by: " label.
std::string SignatureBlockText(LPCSTR subject, LPCSTR timeText, LPCSTR location, LPCSTR reason,
                               const SYSTEMTIME* gmtTime) {
    std::string text = "Signed by: ";
    if (subject != nullptr) text += subject;
    const std::string localTime = engine::GetLocalTimeStringFromGMTSystemTime(gmtTime);
    if (!localTime.empty()) {
        text += "\nSigning time: " + localTime;
    } else if (Given(timeText)) {
        text += std::string("\nSigning time: ") + timeText;
    }
    if (Given(location)) text += std::string("\nLocation: ") + location;
    if (Given(reason)) text += std::string("\nReason to sign: ") + reason;
    return text;
}

HRESULT GetCompositeDDBFromSigDDB(HBITMAP signature, RECT box, LPCSTR subject, LPCSTR timeText,
                                  LPCSTR location, LPCSTR reason, HBITMAP* composite,
                                  const SYSTEMTIME* gmtTime) {
    // Takes ownership before the first return, so that the early E_INVALIDARG also deletes the
    // caller's image. An empty owner stands for a block without an image.
    const BitmapOwner image(signature);
    QVT_LOG_TRACE(QVT_LOG_TAG, "Entered GetCompositeDDBFromSigDDB: image %p, subject %s",
                  static_cast<void*>(signature), subject != nullptr ? subject : "");
    if (composite == nullptr) return E_INVALIDARG;
    const std::string text = SignatureBlockText(subject, timeText, location, reason, gmtTime);

    // Bitmaps below are made compatible with this screen DC and not with the memory DCs: a new
    // memory DC holds a monochrome bitmap, and a bitmap compatible with it would be monochrome
    // too.
    const DcOwner screen(CreateDC("DISPLAY", nullptr, nullptr, nullptr));
    if (!screen) return E_FAIL;
    const int boxWidth = box.right - box.left;
    const int boxHeight = box.bottom - box.top;
    const DcOwner textDc(CreateCompatibleDC(screen.Get()));
    const BitmapOwner textBitmap(CreateCompatibleBitmap(screen.Get(), boxWidth, boxHeight));
    if (!textDc || !textBitmap) return LastErrorResult();
    // Declared after the DC and the bitmap, so it goes out of scope before them; GDI does not
    // delete a bitmap that is still selected into a DC.
    const Selection textSelected(textDc.Get(), textBitmap.Get());
    if (!textSelected || !PatBlt(textDc.Get(), 0, 0, boxWidth, boxHeight, WHITENESS)) {
        return LastErrorResult();
    }

    HRESULT hr = S_OK;
    const GdiOwner<HFONT> font(CreateBlockFont());
    // A missing font does not end the function. The drawing goes on, but hr keeps the failure to
    // the end, where the block is then not released to the caller and *composite stays untouched.
    if (!font) {
        QVT_LOG_ERROR(QVT_LOG_TAG, "MakeComositeBmp:Font Obj Creation Failed ");
        hr = LastErrorResult();
    }
    // The font stays selected for the measuring and the drawing alike; the measured extent would
    // not match the drawn text otherwise.
    const Selection fontSelected(textDc.Get(), font.Get());
    SetTextColor(textDc.Get(), kBlack);
    SetBkColor(textDc.Get(), kWhite);
    SetBkMode(textDc.Get(), TRANSPARENT);
    // The text's extent: its widest line when every line fits the box, else the box's width
    // with the lines broken at words.
    RECT extent{0, 0, boxWidth, boxHeight};
    // DT_CALCRECT measures without drawing. DT_NOPREFIX keeps an "&" in a subject or reason as a
    // character instead of an underline mark. It must be in all three calls, or measured and drawn
    // widths differ.
    DrawText(textDc.Get(), text.c_str(), -1, &extent, DT_NOPREFIX | DT_CALCRECT);
    // The first measurement has overwritten the rectangle, so it is set back to the box before the
    // second. A single word wider than the box can still push the extent past it; the limits
    // further down catch that.
    if (extent.right - extent.left > boxWidth) {
        extent = RECT{0, 0, boxWidth, boxHeight};
        DrawText(textDc.Get(), text.c_str(), -1, &extent, DT_WORDBREAK | DT_NOPREFIX | DT_CALCRECT);
    }
    RECT whole{0, 0, boxWidth, boxHeight};
    // Drawn at the top left of the text bitmap, from where the measured extent is copied later.
    // Breaking at words changes nothing when the lines already fit, so this matches either
    // measurement.
    DrawText(textDc.Get(), text.c_str(), -1, &whole, DT_WORDBREAK | DT_NOPREFIX);

    // The block is the text and its margins, within the box; a larger image widens it up to
    // the box.
    int textWidth = extent.right - extent.left;
    int textHeight = extent.bottom - extent.top;
    // The margin is added once per direction and centring halves it: a text of 200 x 50 gives a
    // block of 220 x 70 with the text at (10, 10).
    int width = textWidth + kTextMargin;
    int height = textHeight + kTextMargin;
    // When text and margin pass the box, the copied area becomes the box's whole side as well. In
    // a box 340 wide, a text of 330 needs 350, so both widths become 340 and the copy starts at
    // column 0.
    if (width > boxWidth) width = textWidth = boxWidth;
    if (height > boxHeight) height = textHeight = boxHeight;
    BITMAP imageSize{};
    if (image && GetObject(image.Get(), sizeof(imageSize), &imageSize) == 0) {
        return LastErrorResult();
    }
    if (image) {
        // With the 200 x 50 text, an image of 250 x 100 widens the block to 250 x 100 and the text
        // moves to (25, 25). An image 400 wide counts as 340 in a box of that width.
        width = std::max(width, std::min<int>(imageSize.bmWidth, boxWidth));
        height = std::max(height, std::min<int>(imageSize.bmHeight, boxHeight));
    }

    const DcOwner blockDc(CreateCompatibleDC(screen.Get()));
    BitmapOwner block(CreateCompatibleBitmap(screen.Get(), width, height));
    if (!blockDc || !block) return LastErrorResult();
    {
        // The inner scope ends this selection before the block is released, so the caller does not
        // receive a bitmap still selected into a DC.
        const Selection blockSelected(blockDc.Get(), block.Get());
        // The whole block is whitened first because the text copy does not cover the margins, and
        // SRCAND needs defined pixels under the image.
        if (!blockSelected || !PatBlt(blockDc.Get(), 0, 0, width, height, WHITENESS) ||
            !BitBlt(blockDc.Get(), (width - textWidth) / 2, (height - textHeight) / 2, textWidth,
                    textHeight, textDc.Get(), 0, 0, SRCCOPY)) {
            return LastErrorResult();
        }
        if (image) {
            // Centred where the image is smaller than the block, clipped where larger.
            const int imageWidth = std::min<int>(imageSize.bmWidth, width);
            // Clipping keeps the image's top left part. An image of 400 x 60 on a block of 340 x
            // 70 is copied as 340 x 60 to (0, 5), and its right 60 columns are dropped.
            const int imageHeight = std::min<int>(imageSize.bmHeight, height);
            const DcOwner imageDc(CreateCompatibleDC(screen.Get()));
            const Selection imageSelected(imageDc.Get(), image.Get());
            if (!imageDc || !imageSelected ||
                !BitBlt(blockDc.Get(), (width - imageWidth) / 2, (height - imageHeight) / 2,
                        imageWidth, imageHeight, imageDc.Get(), 0, 0, SRCAND)) {
                return LastErrorResult();
            }
        }
    }
    if (SUCCEEDED(hr)) *composite = block.Release();
    QVT_LOG_TRACE(QVT_LOG_TAG, "Leaving GetCompositeDDBFromSigDDB: hr = %x",
                  static_cast<unsigned>(hr));
    return hr;
}

HRESULT GetCompositeBitmapInFile(LPCSTR bitmapPath, RECT box, LPCSTR subject, LPCSTR timeText,
                                 LPCSTR location, LPCSTR reason, std::string* fileName,
                                 const SYSTEMTIME* gmtTime) {
    QVT_LOG_TRACE(QVT_LOG_TAG, "Entered GetCompositeBitmapInFile: image file %s",
                  bitmapPath != nullptr ? bitmapPath : "");
    if (fileName == nullptr) return E_INVALIDARG;
    HBITMAP image = nullptr;
    if (Given(bitmapPath)) {
        image = static_cast<HBITMAP>(
            LoadImage(nullptr, bitmapPath, IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE));
    }
    HBITMAP composed = nullptr;
    // The loaded image passes to this call, which deletes it in every case; an owner here would
    // delete it twice.
    HRESULT hr = GetCompositeDDBFromSigDDB(image, box, subject, timeText, location, reason,
                                           &composed, gmtTime);
    // Stays empty when composing failed. The file writer only reads the bitmap, so this owner
    // deletes it afterwards.
    const BitmapOwner composite(composed);
    if (SUCCEEDED(hr)) hr = WriteTemporaryBMPFile(composite.Get(), fileName);
    QVT_LOG_TRACE(QVT_LOG_TAG, "Leaving GetCompositeBitmapInFile: hr = %x, file %s",
                  static_cast<unsigned>(hr), SUCCEEDED(hr) ? fileName->c_str() : "");
    return hr;
}

HRESULT GetCompositeDDBFromSigData(const zulbnr::StrokeRecord& sigData, RECT box, LPCSTR subject,
                                   LPCSTR timeText, LPCSTR location, LPCSTR reason,
                                   HBITMAP* composite, const SYSTEMTIME* gmtTime) {
    if (composite == nullptr) return E_INVALIDARG;
    HBITMAP signature = nullptr;
    HRESULT hr = GetHandwrittenBMPFromSigData(sigData, box, &signature);
    if (SUCCEEDED(hr)) {
        // The drawn signature is handed over here and must not be deleted after the call, whatever
        // the result.
        hr = GetCompositeDDBFromSigDDB(signature, box, subject, timeText, location, reason,
                                       composite, gmtTime);
    }
    QVT_LOG_TRACE(QVT_LOG_TAG, "Leaving GetCompositeDDBFromSigData: hr = %x",
                  static_cast<unsigned>(hr));
    return hr;
}

HRESULT GetCompositeDDBFromSigData(const zulbnr::StrokeRecord& sigData, LPCSTR subject,
                                   LPCSTR timeText, LPCSTR location, LPCSTR reason,
                                   std::string* fileName, const SYSTEMTIME* gmtTime) {
    if (fileName == nullptr) return E_INVALIDARG;
    HBITMAP composed = nullptr;
    // The HBITMAP* argument and the box select the other overload, the one that composes in
    // memory.
    HRESULT hr = GetCompositeDDBFromSigData(sigData, kSignatureBlockBox, subject, timeText,
                                            location, reason, &composed, gmtTime);
    const BitmapOwner composite(composed);
    if (SUCCEEDED(hr)) hr = WriteTemporaryBMPFile(composite.Get(), fileName);
    return hr;
}

std::string WriteHandwritingFile(const zulbnr::StrokeRecord& sigData) {
    HBITMAP drawn = nullptr;
    if (FAILED(GetHandwrittenBMPFromSigData(sigData, kPlainImageBox, &drawn))) {
        QVT_LOG_ERROR(QVT_LOG_TAG, "Zulbnr : Hand Bmp::failed to create");
        return {};
    }
    const BitmapOwner bitmap(drawn);
    std::string fileName;
    if (FAILED(WriteTemporaryBMPFile(bitmap.Get(), &fileName))) return {};
    return fileName;
}

}  // namespace qvt::gdiutil
