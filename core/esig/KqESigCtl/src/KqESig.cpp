// The members of KqESig: the capture methods over the dialogs, the previews, the contents of
// signature-image files, and the outcome of the last call.
#include "KqESig.h"

#include <cstring>
#include <string_view>

#include "AcceptESignType.h"
#include "ESigLog.h"
#include "ElectronicSignDlg.h"
#include "com/com_ptr.h"
#include "com/runtime.h"
#include "esig/Base64Blob.h"
#include "esig/Dib.h"
#include "esig/ESGFile.h"
#include "esig/ESigCodes.h"
#include "esig/GDIUtil.h"
#include "qvtff/QVTFF.h"
#include "ui/afxwin.h"
#include "ui/gdi_owners.h"
#include "win/guard.h"

namespace qvt::esig {

namespace {

// Stored as the outcome when ExtractInfoFromESGFile cannot initialise COM on the calling thread.
constexpr HRESULT kComFailed = static_cast<HRESULT>(0x83ff0c15);
constexpr char kSuccess[] = "Success";
constexpr char kCancelled[] = "This operation has been cancelled";
constexpr char kNoDialog[] = "Dialog box could not be created";
constexpr char kFailure[] = "FAILURE";
// Label given to the capture dialogs' final button: "Save" when the signature comes back as Base64
// text, "Next" for the other capture methods.
constexpr char kFinalSave[] = "&Save >";
constexpr char kFinalNext[] = "&Next >";

// What left a guarded body: nothing, memory, or another exception.
enum Escape : int { kNone = 0, kMemory = 1, kOther = 2 };

// Views a BSTR as raw bytes. The length comes from the string's byte count, not from a terminator,
// so zero bytes and odd lengths survive. The span borrows the caller's memory and must not outlive
// the BSTR; null gives an empty span.
std::span<const BYTE> BytesOf(BSTR bstr) {
    if (bstr == nullptr) return {};
    return {reinterpret_cast<const BYTE*>(bstr), SysStringByteLen(bstr)};
}

// A byte string, or E_OUTOFMEMORY.
HRESULT PutBytes(std::span<const BYTE> bytes, BSTR* out) {
    // A caller that passes no output pointer has declined the result, which counts as success and
    // allocates nothing.
    if (out == nullptr) return S_OK;
    *out = com::AllocBstrFromBytes(bytes.data(), bytes.size());
    return *out == nullptr ? E_OUTOFMEMORY : S_OK;
}

// Same contract as PutBytes, for UTF-8 text: a null output succeeds, and a failed allocation is
// the one error, which is why callers answer a failure with NoMemory.
HRESULT PutText(const std::string& text, BSTR* out) {
    if (out == nullptr) return S_OK;
    *out = com::AllocBstrFromUtf8(text);
    return *out == nullptr ? E_OUTOFMEMORY : S_OK;
}

// Accepts both common spellings of true: 1 (TRUE) and -1 (VARIANT_TRUE). Another nonzero value,
// such as 2, leaves the Back button hidden.
bool ShowsBack(LONG flag) { return flag == 1 || flag == -1; }

// The level of a watermark: the fraction toward white, 0 to 0.99.
float LevelOf(float factor) {
    // The negated test also catches NaN, for which a plain "factor < 0" would be false. So -0.5
    // and NaN give 0, 0.75 passes unchanged, and 1.0 becomes 0.99.
    if (!(factor >= 0.0F)) return 0.0F;
    return factor > 0.99F ? 0.99F : factor;
}

}  // namespace

// Null for a code not listed here is a signal to SetOutcome to keep the current text. The cast to
// unsigned lets the case labels be written as plain hex, since failing HRESULTs are negative as
// signed values.
const char* TextForCode(HRESULT code) {
    switch (static_cast<uint32_t>(code)) {
        case 0:
        // Going back is a failing HRESULT but is described as success; a caller tells the two
        // apart by the code.
        case 0x83ff0c0f:
            return kSuccess;
        case 0x83ff0c09:
            return "Error reading file";
        case 0x83ff0c07:
            return "File not found";
        case 0x800704c7:
            return kCancelled;
        case 0x83ff0c03:
            return kFailure;
        case 0x83ff0c04:
            return "Not enough memory";
        case 0x83ff0c05:
            return "Failed to create the resource";
        default:
            return nullptr;
    }
}

// Turns either kind of input into a GDI bitmap, lays it together with a "PREVIEW" text bitmap, and
// serialises the composite into output. The first failing step ends the work and its HRESULT goes
// to the caller.
HRESULT StampBitmap(std::span<const BYTE> input, std::vector<BYTE>* output) {
    ui::BitmapOwner signature;
    // "BM" opens a Windows bitmap file; other input is read as stroke data. The size test comes
    // first so that a one-byte input is not indexed past its end.
    if (input.size() >= 2 && input[0] == 'B' && input[1] == 'M') {
        CDib dib;
        HRESULT hr = dib.ReadBlob(input);
        if (FAILED(hr)) return hr;
        // Passing null gives a memory DC compatible with the screen, so no window is needed for
        // the conversion.
        const ui::DcOwner screen(CreateCompatibleDC(nullptr));
        HBITMAP made = nullptr;
        hr = dib.BitmapFromDib(screen.Get(), &made);
        if (FAILED(hr)) return hr;
        signature.Reset(made);
    } else {
        st_ESIGN_DATA record;
        HRESULT hr = ReadStrokeData(input, &record);
        if (FAILED(hr)) return hr;
        HBITMAP made = nullptr;
        hr = CreateLinBitmap(&made, record);
        if (FAILED(hr)) return hr;
        signature.Reset(made);
    }
    HBITMAP text = nullptr;
    HRESULT hr = CreateTextBitmap(&text, "PREVIEW");
    // Ownership is taken before hr is tested, so a bitmap handed back is released on the failure
    // path too. The composite below follows the same order.
    const ui::BitmapOwner textOwner(text);
    if (FAILED(hr)) return hr;
    HBITMAP composite = nullptr;
    hr = CreateCompositeBitmap(signature.Get(), text, &composite);
    const ui::BitmapOwner compositeOwner(composite);
    if (FAILED(hr)) return hr;
    // The owners free the three bitmaps on return, after the composite has been written into
    // output.
    return SaveBitmapInDataBlob(composite, output);
}

// Called by the guard in Run through kGuardReporter. Building the string can itself throw, and an
// exception leaving a noexcept function would end the process, hence the catch. The temporary
// string gives "%s" a terminated name and lives until the log call returns.
void CKqESig::ReportGuardFailure(const win::GuardSite& where, const char* what) noexcept {
    try {
        DirectLogMessage(kLogError, kCtlTag, where.file, where.line, "%s: %s",
                         std::string(win::GuardFunctionName(where.function)).c_str(), what);
    } catch (...) {  // NOLINT(bugprone-empty-catch): a reporter never throws
    }
}

HRESULT CKqESig::GetDispatchTypeInfo(ITypeInfo** info) {
    return com::LoadModuleTypeInfo(com::ThisModule(), 1, IID_IKqESig, info);
}

std::span<const com::DispatchEntry<CKqESig>> CKqESig::DispatchMap() {
    // The numbers are dispatch ids, which clients can cache or compile in, so an existing entry
    // must keep its number. The ids go from 8 to 10; 9 is not in the map.
    static const com::DispatchEntry<CKqESig> map[] = {
        com::DispMethodHr<&CKqESig::CreateElectronicSignBase64>(1, "CreateElectronicSignBase64"),
        com::DispMethodHr<&CKqESig::CreateElectronicSign>(2, "CreateElectronicSign"),
        com::DispMethodHr<&CKqESig::GetElectronicSign>(3, "GetElectronicSign"),
        com::DispMethodHr<&CKqESig::GetElectronicSignData>(4, "GetElectronicSignData"),
        com::DispMethodHr<&CKqESig::CreatePreviewBitmap>(5, "CreatePreviewBitmap"),
        com::DispMethodHr<&CKqESig::CreatePreviewBitmapBase64>(6, "CreatePreviewBitmapBase64"),
        com::DispMethodHr<&CKqESig::ExtractInfoFromESGFile>(7, "ExtractInfoFromESGFile"),
        com::DispPropertyHr<&CKqESig::get_ErrorDescription>(8, "ErrorDescription"),
        com::DispMethodHr<&CKqESig::GetElectronicSignInBlob>(10, "GetElectronicSignInBlob"),
        com::DispMethodHr<&CKqESig::GetErrorCode>(11, "GetErrorCode"),
    };
    return map;
}

// The code is replaced on each call, but a null text keeps the present description.
// ExtractInfoFromESGFile relies on this to preserve a text written by its helper.
void CKqESig::SetOutcome(HRESULT code, const char* text) {
    m_lErrorCode = code;
    if (text != nullptr) m_strErrorDescription = text;
}

template <class Body>
HRESULT CKqESig::Run(const char* name, Body&& body) {
    // Has to precede the body: it makes this module's resources current, so dialog templates are
    // looked up here and not in the host program. The former state returns when Run ends.
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    QVT_DIRECT_TRACE(kCtlTag, "Entering %s", name);
    HRESULT result = S_OK;
    // Two results travel separately: the guard's int says whether something escaped, while the
    // body's HRESULT leaves through the captured variable.
    const int escaped = win::Guard(win::GuardCodes<int>{kMemory, kOther, kGuardReporter}, [&] {
        // Resets the text but not the code, which changes only through SetOutcome. A new body
        // therefore has to set an outcome on its own paths.
        m_strErrorDescription = kSuccess;
        result = body();
        return static_cast<int>(kNone);
    });
    if (escaped == kMemory) {
        NoMemory();
        result = S_OK;
    } else if (escaped == kOther) {
        const DWORD error = GetLastError();
        // Windows error 5, for example, is stored as 0x80070005. Error 0 would convert to S_OK and
        // hide the failure, so E_FAIL takes its place.
        SetOutcome(error != 0 ? HRESULT_FROM_WIN32(error) : E_FAIL, kFailure);
        result = S_OK;
    }
    // Logs the stored outcome, not the HRESULT being returned; the two often differ because a body
    // can answer S_OK after recording a failure.
    QVT_DIRECT_TRACE(kCtlTag, "Leaving %s: 0x%08X", name, static_cast<unsigned>(m_lErrorCode));
    return result;
}

// Runs the signature-type dialog in its bytes mode, picks the image or the flattened strokes, and
// returns them as Base64 text.
STDMETHODIMP CKqESig::CreateElectronicSignBase64(BSTR bstrFormLabel, BSTR* bstrEncodedImage) {
    return Run("CreateElectronicSignBase64", [&]() -> HRESULT {
        // The output is cleared before anything can fail, so each early return leaves the caller a
        // null and not a stale pointer. The other methods with an output string start the same
        // way.
        if (bstrEncodedImage != nullptr) *bstrEncodedImage = nullptr;
        CAcceptESignType dialog;
        dialog.formLabel_ = com::BstrToUtf8(bstrFormLabel);
        dialog.finalLabel_ = kFinalSave;
        dialog.returnFileName_ = false;
        const INT_PTR result = dialog.DoModal();
        // DoModal answers -1 when the dialog could not be created; the dialog's own flag is
        // treated as the same failure. This is tested before the cancel case, because -1 also
        // differs from IDOK.
        if (result == -1 || dialog.noDialog_) {
            SetOutcome(ESIG_E_RESOURCE, kNoDialog);
            return S_OK;
        }
        if (result != IDOK) {
            SetOutcome(dialog.code_, kCancelled);
            return S_OK;
        }
        std::vector<BYTE> bytes;
        // An image takes precedence over a stroke record. It can be moved out because the dialog
        // object is not asked for it again.
        if (!dialog.image_.empty()) {
            bytes = std::move(dialog.image_);
        } else if (dialog.record_) {
            // A failed flattening may have written part of its output; clearing it sends this case
            // into the empty check below.
            if (FAILED(FlattenStrokeData(*dialog.record_, &bytes))) bytes.clear();
        }
        if (bytes.empty()) {
            // No bytes must not be reported as success: a success code from the dialog is replaced
            // by ESIG_E_FAILURE, while a failing one is kept.
            const HRESULT code = FAILED(dialog.code_) ? dialog.code_ : ESIG_E_FAILURE;
            SetOutcome(code, TextForCode(code));
            return S_OK;
        }
        const std::string text = Base64BytesToText(bytes);
        // The bytes are known to be non-empty here, so an empty text means that encoding failed;
        // it is reported as lack of memory.
        if (text.empty() || FAILED(PutText(text, bstrEncodedImage))) {
            NoMemory();
            return S_OK;
        }
        SetOutcome(dialog.code_, TextForCode(dialog.code_));
        return S_OK;
    });
}

// Fills at most one output with a signature: the file name if the dialog produced one, otherwise
// the flattened stroke record.
STDMETHODIMP CKqESig::CreateElectronicSign(BSTR bstrFormLabel, BSTR* poutSigData,
                                           BSTR* poutFileName) {
    return Run("CreateElectronicSign", [&]() -> HRESULT {
        if (poutFileName != nullptr) *poutFileName = nullptr;
        if (poutSigData != nullptr) *poutSigData = nullptr;
        CAcceptESignType dialog;
        dialog.formLabel_ = com::BstrToUtf8(bstrFormLabel);
        dialog.finalLabel_ = kFinalNext;
        dialog.returnFileName_ = true;
        const INT_PTR result = dialog.DoModal();
        if (result == -1 || dialog.noDialog_) {
            SetOutcome(ESIG_E_RESOURCE, kNoDialog);
            return S_OK;
        }
        if (result != IDOK) {
            SetOutcome(dialog.code_, kCancelled);
            return S_OK;
        }
        // The file name wins over a record; poutSigData then stays null, which tells the caller
        // which form was delivered.
        if (!dialog.fileName_.empty()) {
            if (FAILED(PutText(dialog.fileName_, poutFileName)))
                NoMemory();
            else
                SetOutcome(dialog.code_, TextForCode(dialog.code_));
            return S_OK;
        }
        std::vector<BYTE> bytes;
        if (dialog.record_ && SUCCEEDED(FlattenStrokeData(*dialog.record_, &bytes))) {
            if (FAILED(PutBytes(bytes, poutSigData)))
                NoMemory();
            else
                SetOutcome(dialog.code_, TextForCode(dialog.code_));
            return S_OK;
        }
        // Nothing came back: an empty output and a failure, never a success.
        if (FAILED(PutBytes({}, poutSigData))) {
            NoMemory();
            return S_OK;
        }
        const HRESULT code = FAILED(dialog.code_) ? dialog.code_ : ESIG_E_FAILURE;
        SetOutcome(code, TextForCode(code));
        return S_OK;
    });
}

namespace {

// The capture dialog alone, as the methods below run it.
struct Capture {
    INT_PTR result = 0;
    CElectronicSignDlg dialog;
};

// The settings must be in place before DoModal, since the dialog takes them from its fields. The
// caller owns the Capture, so code_, fileName_, record_ and image_ can still be read after the
// window has closed.
void RunCapture(Capture& capture, const std::string& watermark, float level, LONG showBack,
                BSTR label, bool returnFileName) {
    capture.dialog.watermarkFile_ = watermark;
    capture.dialog.level_ = LevelOf(level);
    capture.dialog.showBack_ = ShowsBack(showBack);
    capture.dialog.caption_ = com::BstrToUtf8(label);
    capture.dialog.finalLabel_ = kFinalNext;
    capture.dialog.showHelp_ = true;
    capture.dialog.returnFileName_ = returnFileName;
    capture.result = capture.dialog.DoModal();
}

}  // namespace

// Captures over the given watermark file and returns the name of the resulting image file. The
// outcome is chosen in order: no dialog, dismissed, accepted with a failure, accepted but no
// memory for the name, success.
STDMETHODIMP CKqESig::GetElectronicSign(BSTR bstrFileName, float fLightnessFactor, LONG bIsShowBack,
                                        BSTR bstrFormLabel, BSTR* pbstrFileName) {
    return Run("GetElectronicSign", [&]() -> HRESULT {
        if (pbstrFileName != nullptr) *pbstrFileName = nullptr;
        Capture capture;
        RunCapture(capture, com::BstrToUtf8(bstrFileName), fLightnessFactor, bIsShowBack,
                   bstrFormLabel, true);
        const HRESULT code = capture.dialog.code_;
        if (capture.result == -1) {
            SetOutcome(ESIG_E_RESOURCE, kNoDialog);
        } else if (capture.result != IDOK) {
            // Back keeps its own failing code but gets the success text, and cancel gets the
            // cancelled text; other codes go through the common table.
            SetOutcome(code, code == ESIG_E_BACK        ? kSuccess
                             : code == ESIG_E_CANCELLED ? kCancelled
                                                        : TextForCode(code));
        } else if (FAILED(code)) {
            SetOutcome(code, TextForCode(code));
        } else if (FAILED(PutText(capture.dialog.fileName_, pbstrFileName))) {
            NoMemory();
        } else {
            SetOutcome(0, kSuccess);
        }
        return S_OK;
    });
}

// The counterpart of GetElectronicSign that asks for image bytes in place of a file name. Back and
// cancel have no branch of their own here; they are reported through the dialog's code.
STDMETHODIMP CKqESig::GetElectronicSignInBlob(BSTR bstrFileName, float fLightnessFactor,
                                              LONG bIsShowBack, BSTR bstrFormLabel,
                                              BSTR* pbstrSignBlob) {
    return Run("GetElectronicSignInBlob", [&]() -> HRESULT {
        if (pbstrSignBlob != nullptr) *pbstrSignBlob = nullptr;
        Capture capture;
        RunCapture(capture, com::BstrToUtf8(bstrFileName), fLightnessFactor, bIsShowBack,
                   bstrFormLabel, false);
        if (capture.result == -1) {
            SetOutcome(ESIG_E_RESOURCE, kNoDialog);
            return S_OK;
        }
        // Folds a nonzero success code to 0, so the stored code is either a failure or plain zero.
        const HRESULT code = FAILED(capture.dialog.code_) ? capture.dialog.code_ : 0;
        // The order matters: PutBytes runs last, and only for an accepted, non-empty image, so
        // entering this branch means the allocation failed.
        if (SUCCEEDED(code) && capture.result == IDOK && !capture.dialog.image_.empty() &&
            FAILED(PutBytes(capture.dialog.image_, pbstrSignBlob))) {
            NoMemory();
            return S_OK;
        }
        SetOutcome(code, TextForCode(code));
        return S_OK;
    });
}

STDMETHODIMP CKqESig::GetElectronicSignData(LONG bIsShowBack, BSTR bstrFormLabel,
                                            BSTR* poutSigData) {
    return Run("GetElectronicSignData", [&]() -> HRESULT {
        if (poutSigData != nullptr) *poutSigData = nullptr;
        Capture capture;
        // An empty watermark name asks for a capture without a background, where the strokes
        // themselves are wanted; the level of 0 goes with it.
        RunCapture(capture, std::string(), 0.0F, bIsShowBack, bstrFormLabel, false);
        if (capture.result == -1) {
            SetOutcome(ESIG_E_RESOURCE, kNoDialog);
            return S_OK;
        }
        HRESULT code = capture.dialog.code_;
        // The back and cancel codes both have the failure bit set, so they skip this block and
        // reach SetOutcome unchanged.
        if (SUCCEEDED(code)) {
            std::vector<BYTE> bytes;
            if (!capture.dialog.record_ ||
                FAILED(FlattenStrokeData(*capture.dialog.record_, &bytes))) {
                // A success code without a usable record is turned into a failure, so the caller
                // does not take a null output for a signature.
                code = ESIG_E_FAILURE;
            } else if (FAILED(PutBytes(bytes, poutSigData))) {
                NoMemory();
                return S_OK;
            }
        }
        SetOutcome(code, TextForCode(code));
        return S_OK;
    });
}

STDMETHODIMP CKqESig::CreatePreviewBitmap(BSTR bstrESignBlob, BSTR* bstrPrevSignBlob) {
    return Run("CreatePreviewBitmap", [&]() -> HRESULT {
        if (bstrPrevSignBlob != nullptr) *bstrPrevSignBlob = nullptr;
        // Borrowed from the caller's BSTR, which stays valid for the duration of the call, so the
        // input is not copied.
        const std::span<const BYTE> input = BytesOf(bstrESignBlob);
        if (input.empty()) {
            SetOutcome(ESIG_E_INVALID_INPUT, nullptr);
            return S_OK;
        }
        std::vector<BYTE> preview;
        const HRESULT hr = StampBitmap(input, &preview);
        // A failed StampBitmap short-circuits past the allocation and is recorded below with the
        // output still null.
        if (SUCCEEDED(hr) && FAILED(PutBytes(preview, bstrPrevSignBlob))) {
            NoMemory();
            return S_OK;
        }
        SetOutcome(hr, nullptr);
        return S_OK;
    });
}

// Wraps the same stamping in Base64 on both sides. Missing text and text that decodes to nothing
// both end as an empty input and share one error.
STDMETHODIMP CKqESig::CreatePreviewBitmapBase64(BSTR bstrESignBlob, BSTR* bstrPrevBase64SignBlob) {
    return Run("CreatePreviewBitmapBase64", [&]() -> HRESULT {
        if (bstrPrevBase64SignBlob != nullptr) *bstrPrevBase64SignBlob = nullptr;
        const std::string text = com::BstrToUtf8(bstrESignBlob);
        const std::vector<BYTE> input =
            text.empty() ? std::vector<BYTE>() : Base64TextToBytes(text);
        if (input.empty()) {
            SetOutcome(ESIG_E_INVALID_INPUT, nullptr);
            return S_OK;
        }
        std::vector<BYTE> preview;
        const HRESULT hr = StampBitmap(input, &preview);
        if (SUCCEEDED(hr)) {
            const std::string encoded = Base64BytesToText(preview);
            if (encoded.empty() || FAILED(PutText(encoded, bstrPrevBase64SignBlob))) {
                NoMemory();
                return S_OK;
            }
        }
        SetOutcome(hr, nullptr);
        return S_OK;
    });
}

// Reads from a named file or from a blob, the file name taking precedence when both are given. The
// container object is created first, then the contents are extracted through it.
STDMETHODIMP CKqESig::ExtractInfoFromESGFile(BSTR pbstrESGBlob, BSTR bstrESGFileName,
                                             LONG lContentType, LONG lOutputType,
                                             BSTR* pbstrExtractedContents) {
    return Run("ExtractInfoFromESGFile", [&]() -> HRESULT {
        if (pbstrExtractedContents != nullptr) *pbstrExtractedContents = nullptr;
        const std::string fileName = com::BstrToUtf8(bstrESGFileName);
        if (BytesOf(pbstrESGBlob).empty() && fileName.empty()) {
            SetOutcome(ESIG_E_INVALID_INPUT, nullptr);
            return S_OK;
        }
        // S_FALSE, returned when the thread is already initialised, passes as success and still
        // needs its own CoUninitialize. A thread already in the multithreaded apartment fails
        // here, because CoInitialize asks for a single-threaded one.
        if (FAILED(CoInitialize(nullptr))) {
            SetOutcome(kComFailed, nullptr);
            return S_OK;
        }
        // Declared before the ComPtr on purpose: locals are destroyed in reverse order, so the
        // container is released before COM is uninitialised, on the early returns too.
        struct Uninitialize {
            ~Uninitialize() { CoUninitialize(); }
        } uninitialize;
        com::ComPtr<IQVTFileMgmt> files;
        const HRESULT created = CoCreateInstance(CLSID_QVTFileMgmt, nullptr, CLSCTX_INPROC_SERVER,
                                                 IID_IQVTFileMgmt, files.OutVoid());
        if (FAILED(created)) {
            QVT_DIRECT_ERROR(kCtlTag, "The container object could not be created: 0x%08X",
                             static_cast<unsigned>(created));
            return created;
        }
        std::vector<BYTE> blob;
        // With a file name the blob stays empty and pbstrESGBlob is not decoded.
        if (fileName.empty()) {
            // Here the output constant describes the input: this content type means the blob is
            // Base64 text, and other values mean raw bytes.
            if (lContentType == kOutputBase64) {
                blob = Base64TextToBytes(com::BstrToUtf8(pbstrESGBlob));
                if (blob.empty()) {
                    SetOutcome(ESIG_E_INVALID_INPUT, nullptr);
                    return S_OK;
                }
            } else {
                const std::span<const BYTE> bytes = BytesOf(pbstrESGBlob);
                blob.assign(bytes.begin(), bytes.end());
            }
        }
        BSTR contents = nullptr;
        // The helper is given the description member itself to write to, so SetOutcome below
        // passes null in order not to overwrite that text.
        const HRESULT hr = GetContentsFromElecSignatureFile(files.get(), blob, fileName, &contents,
                                                            lOutputType, &m_strErrorDescription);
        // Ownership of the string passes to the caller; without an output pointer it is freed
        // here, and SysFreeString accepts null.
        if (pbstrExtractedContents != nullptr)
            *pbstrExtractedContents = contents;
        else
            SysFreeString(contents);
        SetOutcome(hr, nullptr);
        return S_OK;
    });
}

// Does not go through Run, which would reset the description to "Success" before it could be read.
// The caller receives a newly allocated string and frees it.
STDMETHODIMP CKqESig::get_ErrorDescription(BSTR* pVal) {
    if (pVal == nullptr) return E_POINTER;
    *pVal = com::AllocBstrFromUtf8(m_strErrorDescription);
    return S_OK;
}

// Also bypasses Run, so reading the code leaves both it and the description as the last call set
// them.
STDMETHODIMP CKqESig::GetErrorCode(LONG* plErrorCode) {
    if (plErrorCode == nullptr) return E_POINTER;
    *plErrorCode = static_cast<LONG>(m_lErrorCode);
    return S_OK;
}

}  // namespace qvt::esig
