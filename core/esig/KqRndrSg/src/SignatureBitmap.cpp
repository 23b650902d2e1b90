/*
 * Turns checked signature bytes into a device bitmap for the caller. ComposeSignatureBitmap looks
 * at the first two bytes and sends the data either through CDib or through the stroke parser and
 * its bounds check. The stroke path ends in GetCompositeDDBFromSigData, which draws the record and
 * traces its texts. Data that cannot be read becomes KQRNDRSG_E_INVALID_DATA, while a failed
 * bitmap or drawing step keeps its own code.
 */
#include "SignatureBitmap.h"

#include <string>

#include "esig/ESigCodes.h"
#include "esig/GDIUtil.h"
#include "kqrndrsg/KqRndrSg.h"
#include "log/DirectLog.h"
#include "win/strings.h"

namespace qvt::kqrndrsg {

namespace {
constexpr char kLogTag[] = "KQRNDRSG";
}  // namespace

// The rendering family has no file operations; their codes are never answered.
const esig::DibCodes kRenderDibCodes{
    KQRNDRSG_E_COPY,        // memory
    KQRNDRSG_E_GDI,         // gdi
    KQRNDRSG_E_NOT_BITMAP,  // fileCreate
    KQRNDRSG_E_NOT_BITMAP,  // fileShort
    KQRNDRSG_E_NOT_BITMAP,  // write
    KQRNDRSG_E_NO_IMAGE,    // noBitmap
    KQRNDRSG_E_NOT_BITMAP,  // notBitmap
    KQRNDRSG_E_NO_IMAGE,    // noImage
};

HRESULT GetCompositeDDBFromSigData(const esig::st_ESIGN_DATA& record, int, int, int, int,
                                   std::u16string_view subject, std::string_view time,
                                   std::string_view, std::string_view reason, HBITMAP* bitmap) {
    QVT_DIRECT_TRACE(
        kLogTag, "Entered GetCompositeDDBFromSigData : sub = (%s), time =(%s), reason =(%s)",
        win::Utf16ToUtf8(subject).c_str(), std::string(time).c_str(), std::string(reason).c_str());
    // Drawing goes into a local handle, so a failure leaves the caller's variable as it was.
    HBITMAP made = nullptr;
    const HRESULT hr = esig::DrawStrokeData(record, &made);
    if (SUCCEEDED(hr)) *bitmap = made;
    QVT_DIRECT_TRACE(kLogTag, "leaving GetCompositeDDBFromSigData err = %x",
                     static_cast<unsigned>(hr));
    return hr;
}

HRESULT ComposeSignatureBitmap(std::span<const BYTE> data, HDC dc, HBITMAP* bitmap) {
    *bitmap = nullptr;
    // The size test comes first because empty or one-byte data has no second byte to read; such
    // data goes to the stroke parser. Data that starts with "BM" and is refused by CDib is not
    // tried again as stroke data.
    if (data.size() >= 2 && data[0] == 'B' && data[1] == 'M') {
        esig::CDib dib(kRenderDibCodes);
        dib.SetLightness(0);  // the palette is the colour table as it is
        if (FAILED(dib.ReadBlob(data))) {
            QVT_DIRECT_ERROR(kLogTag, "The bitmap data could not be read");
            return KQRNDRSG_E_INVALID_DATA;
        }
        return dib.BitmapFromDib(dc, bitmap);
    }
    esig::st_ESIGN_DATA record;
    if (FAILED(esig::ParseStrokeData(data, &record))) {
        QVT_DIRECT_ERROR(kLogTag, "The signature data is shorter than its header and points");
        return KQRNDRSG_E_INVALID_DATA;
    }
    // The parser only settles that the record is complete; its sizes must pass this check before
    // DrawStrokeData acts on them.
    if (FAILED(esig::CheckStrokeData(record))) {
        QVT_DIRECT_ERROR(kLogTag, "The signature data asks for sizes out of bounds");
        return KQRNDRSG_E_INVALID_DATA;
    }
    return GetCompositeDDBFromSigData(record, 0, 0, 250, 100, u"", "", "", "", bitmap);
}

}  // namespace qvt::kqrndrsg
