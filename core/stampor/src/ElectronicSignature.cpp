// The signature capture call through the capture object's interface.
#include "ElectronicSignature.h"

#include "StamporApp.h"
#include "com/apartment.h"
#include "com/bstr.h"
#include "com/com_ptr.h"
#include "esig/IKqESig.h"
#include "log/QvtLog.h"
#include "resource.h"

namespace qvt::stampor {

namespace {
// The watermark's lightness under the signature.
constexpr float kLightnessFactor = 0.75F;
}  // namespace

int GetElectronicSignature(BOOL useWatermark, const CString& watermarkFile, BOOL forCaptureWizard,
                           std::string* imageFile, std::vector<BYTE>* data) {
    // Each mode checks only its own arguments: a watermark needs the file and imageFile, a clean
    // canvas needs data. The pointer of the other mode may be null because that branch is not
    // entered.
    if (useWatermark ? (watermarkFile.IsEmpty() || imageFile == nullptr) : data == nullptr) {
        return -1;
    }
    CString caption;
    caption.LoadString(forCaptureWizard ? IDS_CAPTURE_TITLE : IDS_NEW_CREDENTIAL_TITLE);
    // Declared before the capture pointer and so destroyed after it: the interface is released
    // before the apartment ends.
    const com::Apartment apartment;
    com::ComPtr<IKqESig> capture;
    const HRESULT made = CoCreateInstance(CLSID_KqESig, nullptr, CLSCTX_INPROC_SERVER, IID_IKqESig,
                                          capture.OutVoid());
    if (FAILED(made)) {
        QVT_LOG_ERROR(kLogTag, "GetElectronicSignature: CoCreateInstance of KqESig failed: 0x%08lx",
                      static_cast<unsigned long>(made));
        return -1;
    }
    const com::Bstr label = com::Bstr::FromUtf8(caption.str());
    LONG code = 0;
    BSTR result = nullptr;
    if (useWatermark) {
        capture->GetElectronicSign(com::Bstr::FromUtf8(watermarkFile.str()).get(), kLightnessFactor,
                                   TRUE, label.get(), &result);
        // The outcome is read from GetErrorCode, and the output is written only for code 0, so a
        // cancelled capture leaves the caller's value as it was.
        capture->GetErrorCode(&code);
        if (code == 0) *imageFile = com::BstrToUtf8(result);
    } else {
        capture->GetElectronicSignData(TRUE, label.get(), &result);
        capture->GetErrorCode(&code);
        if (code == 0) {
            // Stroke data is binary, so the string's raw bytes are copied instead of being
            // converted as text.
            const std::string bytes = com::BstrBytes(result);
            data->assign(bytes.begin(), bytes.end());
        }
    }
    // One call covers both branches and every outcome, since result starts as null and
    // SysFreeString accepts null.
    SysFreeString(result);
    // Codes such as kCaptureCancelled have the top bit set and are negative, so a cancel is logged
    // here too.
    if (code < 0) {
        QVT_LOG_ERROR(kLogTag, "GetElectronicSignature: the capture ended with 0x%08lx",
                      static_cast<unsigned long>(code));
    }
    return static_cast<int>(code);
}

}  // namespace qvt::stampor
