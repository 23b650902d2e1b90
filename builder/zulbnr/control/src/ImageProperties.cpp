// The signature-image properties of the signing control: the image kind and bytes of the
// next signature, and the plain image as a temporary bitmap file.
#include <string>

#include "SettingsArea.h"
#include "ZulbnrApp.h"
#include "engine/Conversions.h"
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

// Writes the bytes to a new temporary "Zul" file; its name, or empty when it could not be
// named or written (the partial file is removed).
std::string WriteTemporaryFile(const std::vector<BYTE>& bytes) {
    char folder[MAX_PATH] = {};
    char name[MAX_PATH] = {};
    if (GetTempPath(MAX_PATH, folder) == 0 || GetTempFileName(folder, "Zul", 0, name) == 0) {
        QVT_LOG_ERROR(kLogTag, "Out of memory");
        return {};
    }
    QVT_LOG_TRACE(kLogTag, "Temporary file name: %s", name);
    if (!engine::WriteBlobToFile(name, bytes.data(), static_cast<DWORD>(bytes.size()), TRUE)) {
        QVT_LOG_ERROR(kLogTag, "WriteBlobToFile() function failed");
        DeleteFile(name);
        return {};
    }
    return name;
}

// The control answers a VARIANT by overwriting it: what the caller put there stays the
// caller's.
void AnswerText(VARIANT* out, BSTR text) {
    out->vt = VT_BSTR;
    out->bstrVal = text;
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

// The plain image of the next signature as a temporary bitmap file. Drawing live signature
// data into a bitmap, and the signer of a current container, are not available yet: those
// cases answer E_NOTIMPL and write nothing.
LONG CSettingsArea::getBitmapFileContent(VARIANT* pvarOut) {
    QVT_LOG_TRACE(kLogTag, "entered getBitmapFileContent");
    if (pvarOut == nullptr) {
        QVT_LOG_ERROR(kLogTag, "failed getBitmapFileContent");
        return E_INVALIDARG;
    }
    if (state_.currentContainerSet && !state_.qvtFileName.empty()) return E_NOTIMPL;
    const CSignSettings& sign = state_.sign;
    LONG result = S_OK;
    switch (sign.imageKind) {
        case kImageNone:
            AnswerText(pvarOut, com::AllocBstrFromUtf8(""));
            result = kNoImage;
            break;
        case kImageLiveSignature:
            return E_NOTIMPL;
        case kImageBitmapBytes:
        case kImageSignatureImage:
            if (!sign.imageBytes.empty()) {
                const std::string name = WriteTemporaryFile(sign.imageBytes);
                if (name.empty()) {
                    AnswerText(pvarOut, nullptr);
                    result = E_FAIL;
                } else {
                    AnswerText(pvarOut, com::AllocBstrFromUtf8(name));
                }
            } else if (sign.imageKind == kImageSignatureImage && sign.signatureData) {
                return E_NOTIMPL;
            } else {
                AnswerText(pvarOut, com::AllocBstrFromUtf8(""));
            }
            break;
        default:
            AnswerText(pvarOut, com::AllocBstrFromUtf8(""));
            break;
    }
    QVT_LOG_TRACE(kLogTag, "leaving getBitmapFileContent : hr = (%x)",
                  static_cast<unsigned>(result));
    return result;
}

}  // namespace qvt::zulbnr
