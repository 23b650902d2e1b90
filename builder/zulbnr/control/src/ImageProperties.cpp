// The signature-image properties of the signing control: the image kind and bytes of the
// next signature, the plain image as a temporary bitmap file, and the composed signature
// block (image, signer name, signing time, location and reason) as a temporary bitmap file.
#include <cstdlib>
#include <string>
#include <vector>

#include "ContainerArea.h"
#include "SettingsArea.h"
#include "ZulbnrApp.h"
#include "engine/Conversions.h"
#include "gdiutil/GDIUtil.h"
#include "log/QvtLog.h"
#include "win/paths.h"

namespace qvt::zulbnr {
namespace {

// The preset image bits each kind sets; the other image bits are cleared.
constexpr DWORD kImageBits = kSetImageFromBytesOrFile | kSetLiveSignature | kSetNoImage;
constexpr DWORD kKindBits[] = {
    kSetNoImage,               // 0 no image
    kSetLiveSignature,         // 1 live signature data
    kSetImageFromBytesOrFile,  // 2 bitmap bytes
    kSetImageFromBytesOrFile,  // 3 signature image
};

// A new, empty temporary "Zul" file; its name, or empty when none could be made.
std::string NewTemporaryFile() {
    char folder[MAX_PATH] = {};
    char name[MAX_PATH] = {};
    if (GetTempPath(MAX_PATH, folder) == 0 || GetTempFileName(folder, "Zul", 0, name) == 0) {
        QVT_LOG_ERROR(kLogTag, "Out of memory");
        return {};
    }
    QVT_LOG_TRACE(kLogTag, "Temporary file name: %s", name);
    return name;
}

// Writes the bytes to a new temporary "Zul" file; its name, or empty when it could not be
// named or written (the partial file is removed).
std::string WriteTemporaryFile(const std::vector<BYTE>& bytes) {
    const std::string name = NewTemporaryFile();
    if (name.empty()) return {};
    if (!engine::WriteBlobToFile(name.c_str(), bytes.data(), static_cast<DWORD>(bytes.size()),
                                 TRUE)) {
        QVT_LOG_ERROR(kLogTag, "WriteBlobToFile() function failed");
        DeleteFile(name.c_str());
        return {};
    }
    return name;
}

// The control answers a VARIANT by overwriting it: what the caller put there stays the
// caller's.
void AnswerText(VARIANT* out, const std::string& text) {
    out->vt = VT_BSTR;
    out->bstrVal = com::AllocBstrFromUtf8(text);
}

bool HasStrokes(const CSignSettings& sign) {
    return sign.signatureData.has_value() && !sign.signatureData->points.empty();
}

// How the two composing methods differ.
struct BlockRules {
    const char* method;
    bool noImageBitSkipsKindZero;  // kind 0 composes only without the no-image bit
    bool timeForEveryKind;         // else only kinds 1 and 3 pass the signing time
    bool kindTwoFallsBackToStrokes;
};

// Composes the signature block of the next signature by its image kind into a temporary
// bitmap file. S_OK with an empty name when nothing was composed.
HRESULT ComposeSignatureBlock(const CSignSettings& sign, const BlockRules& rules,
                              std::string* file) {
    const DWORD kind = sign.imageKind;
    const bool passTime =
        rules.timeForEveryKind || kind == kImageLiveSignature || kind == kImageSignatureImage;
    // A signing time never set converts to nothing: the time text is used instead.
    const SYSTEMTIME* gmt = passTime && sign.signingTime.wYear != 0 ? &sign.signingTime : nullptr;
    const char* subject = sign.keyName.c_str();
    const char* timeText = sign.signingTimeText.c_str();
    const char* location = sign.location.c_str();
    const char* reason = sign.reason.c_str();
    const auto fromFile = [&](const char* image) {
        return gdiutil::GetCompositeBitmapInFile(image, gdiutil::kSignatureBlockBox, subject,
                                                 timeText, location, reason, file, gmt);
    };
    const auto fromStrokes = [&] {
        return gdiutil::GetCompositeDDBFromSigData(*sign.signatureData, subject, timeText, location,
                                                   reason, file, gmt);
    };
    const auto fromBytes = [&] {
        const std::string image = WriteTemporaryFile(sign.imageBytes);
        if (image.empty()) return E_FAIL;
        const HRESULT hr = fromFile(image.c_str());
        DeleteFile(image.c_str());
        return hr;
    };
    switch (kind) {
        case kImageNone: {
            const bool noImage = ((sign.fixedFlags | sign.presetFlags) & kSetNoImage) != 0;
            if (rules.noImageBitSkipsKindZero && noImage) return S_OK;
            return fromFile(nullptr);
        }
        case kImageLiveSignature:
            return sign.signatureData ? fromStrokes() : S_OK;
        case kImageBitmapBytes:
            if (!sign.imageBytes.empty()) return fromBytes();
            if (!sign.bitmapFileName.empty()) return fromFile(sign.bitmapFileName.c_str());
            return rules.kindTwoFallsBackToStrokes && HasStrokes(sign) ? fromStrokes() : S_OK;
        case kImageSignatureImage:
            if (!sign.imageBytes.empty()) return fromBytes();
            return HasStrokes(sign) ? fromStrokes() : S_OK;
        default:
            return S_OK;
    }
}

}  // namespace

LONG CSettingsArea::setBitmapFileType(LONG dwType) {
    QVT_LOG_TRACE(kLogTag, "Entered setBitmapFileType : [in]%d", dwType);
    if (dwType < 0 || dwType > static_cast<LONG>(kImageSignatureImage)) return 1;
    state_.sign.imageKind = static_cast<DWORD>(dwType);
    state_.sign.presetFlags = (state_.sign.presetFlags & ~kImageBits) | kKindBits[dwType];
    return S_OK;
}

// The kind is not changed: the host chooses it with setBitmapFileType.
LONG CSettingsArea::setBitmapFileContent(VARIANT* varFileContent) {
    QVT_LOG_TRACE(kLogTag, "entered setBitmapFileContent");
    if (varFileContent == nullptr || varFileContent->vt != VT_BSTR ||
        SysStringByteLen(varFileContent->bstrVal) == 0) {
        QVT_LOG_ERROR(kLogTag, "failed setBitmapFileContent : (%x)",
                      static_cast<unsigned>(E_INVALIDARG));
        return E_INVALIDARG;
    }
    const BSTR content = varFileContent->bstrVal;
    state_.sign.SetImage(reinterpret_cast<const BYTE*>(content), SysStringByteLen(content));
    QVT_LOG_TRACE(kLogTag, "leaving setBitmapFileContent : hr = (%x)", 0u);
    return S_OK;
}

// The handwritten-signature bitmap of the current container's signer as a new temporary
// "Zul" file: 18 and "" when the signer has none, a null text and the failure when the
// container cannot be walked or the bitmap copied.
LONG CSettingsArea::CurrentSignerBitmap(VARIANT* pvarOut) {
    engine::CVerfResult result;
    HRESULT hr = ReadCurrentSigner(state_, nullptr, &result);
    pvarOut->vt = VT_BSTR;
    pvarOut->bstrVal = nullptr;
    if (FAILED(hr)) {
        QVT_LOG_ERROR(kLogTag, "getBitmapFileContent: processQVTFile failed with hr %0x",
                      static_cast<unsigned>(hr));
        return hr;
    }
    const std::string& drawn = result.m_strSignatureBitmap.Path();
    QVT_LOG_TRACE(kLogTag, "getBitmapFileContent: temp sig bmp file : %s", drawn.c_str());
    if (result.m_bHasSignatureImage == 0 || drawn.empty()) {
        AnswerText(pvarOut, "");
        return kNoImage;
    }
    // The record's own file goes with the record: the caller gets a copy it owns.
    BYTE* bytes = nullptr;
    DWORD length = 0;
    if (!engine::ReadBlobFromFile(drawn.c_str(), &bytes, &length)) {
        return static_cast<HRESULT>(GetLastError());
    }
    const std::vector<BYTE> image(bytes, bytes + length);
    std::free(bytes);
    const std::string file = WriteTemporaryFile(image);
    if (file.empty()) return E_FAIL;
    AnswerText(pvarOut, file);
    return S_OK;
}

// The plain image of the next signature as a temporary bitmap file: the image bytes as
// they are, or the strokes drawn as a handwriting bitmap; with a current container set from
// a file, its signer's handwritten bitmap.
LONG CSettingsArea::getBitmapFileContent(VARIANT* pvarOut) {
    QVT_LOG_TRACE(kLogTag, "entered getBitmapFileContent");
    if (pvarOut == nullptr) {
        QVT_LOG_ERROR(kLogTag, "failed getBitmapFileContent");
        return E_INVALIDARG;
    }
    if (state_.currentContainerSet && !state_.qvtFileName.empty()) {
        const LONG result = CurrentSignerBitmap(pvarOut);
        QVT_LOG_TRACE(kLogTag, "leaving getBitmapFileContent : hr = (%x)",
                      static_cast<unsigned>(result));
        return result;
    }
    const CSignSettings& sign = state_.sign;
    const DWORD kind = sign.imageKind;
    std::string file;
    LONG result = S_OK;
    if ((kind == kImageBitmapBytes || kind == kImageSignatureImage) && !sign.imageBytes.empty()) {
        file = WriteTemporaryFile(sign.imageBytes);
        if (file.empty()) result = E_FAIL;
    } else if ((kind == kImageLiveSignature || kind == kImageSignatureImage) &&
               sign.signatureData) {
        file = gdiutil::WriteHandwritingFile(*sign.signatureData);
        if (file.empty()) result = E_FAIL;
    } else {
        result = kNoImage;
    }
    AnswerText(pvarOut, file);
    QVT_LOG_TRACE(kLogTag, "leaving getBitmapFileContent : hr = (%x)",
                  static_cast<unsigned>(result));
    return result;
}

BSTR CSettingsArea::getBitmapName() {
    static constexpr BlockRules kRules{"getBitmapName", true, false, false};
    QVT_LOG_TRACE(kLogTag, "%s entered op =%d ", kRules.method,
                  static_cast<int>(state_.sign.imageKind));
    std::string file;
    if (FAILED(ComposeSignatureBlock(state_.sign, kRules, &file))) file.clear();
    QVT_LOG_TRACE(kLogTag, "%s leaving Bmp Op:(%d) file: (%s)", kRules.method,
                  static_cast<int>(state_.sign.imageKind), file.c_str());
    return com::AllocBstrFromUtf8(file);
}

LONG CSettingsArea::getSignatureBitmapFileName(BSTR* bstrOutFile) {
    static constexpr BlockRules kRules{"getSignatureBitmapFileName", false, true, true};
    QVT_LOG_TRACE(kLogTag, "%s entered op =%d", kRules.method,
                  static_cast<int>(state_.sign.imageKind));
    std::string file;
    const HRESULT hr = ComposeSignatureBlock(state_.sign, kRules, &file);
    if (FAILED(hr)) file.clear();
    QVT_LOG_TRACE(kLogTag, "%s leaving Bmp Op:(%d) file: (%s)", kRules.method,
                  static_cast<int>(state_.sign.imageKind), file.c_str());
    if (bstrOutFile != nullptr) *bstrOutFile = com::AllocBstrFromUtf8(file);
    return hr;
}

}  // namespace qvt::zulbnr
