// The exports of ZulOffice: the control lifetime around each call, the mapping of the flows'
// results, and the small exports. Every export runs inside the boundary guard.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "Flows.h"
#include "Messages.h"
#include "OffConfigPage.h"
#include "State.h"
#include "ZulOfficeApp.h"
#include "com/bstr.h"
#include "com/runtime.h"
#include "comres/QvtComRes.h"
#include "log/QvtLog.h"
#include "office/ExportFrame.h"
#include "resource.h"
#include "ui/gdi.h"
#include "ui/user.h"
#include "win/guard.h"
#include "win/module.h"
#include "win/paths.h"
#include "win/sync.h"
#include "zulbnr/Dnrapi.h"
#include "zuloffice/ZulOffice.h"

using namespace qvt::zuloffice;

namespace {

namespace dispid = qvt::zulbnr::dispid;

// The user cancelled a selection dialog.
constexpr HRESULT kCancelled = static_cast<HRESULT>(0x800704C7);
// Policy enforcement refuses an operation on data kept outside the container.
constexpr HRESULT kDetachedDataRefused = static_cast<HRESULT>(0x8004985A);
// ZulOfficeGetSignerIdAndVerfResult's answer for a negative index.
constexpr int kInvalidIndex = static_cast<int>(0xC0000000);

using Frame = qvt::office::ExportGuards<kLogTag>;
using Traced = qvt::office::TracedExport<kLogTag>;

// Both codes are kZulOfficeFailed, so a body that the guard has to stop looks to the caller like a
// flow that failed. Exports with another failure value, such as ZulOfficeGetLock, pass codes of
// their own.
constexpr qvt::win::GuardCodes<int> kIntGuard{kZulOfficeFailed, kZulOfficeFailed,
                                              LogGuardFailure<kLogTag>};

VARIANT Empty() { return qvt::office::EmptyVariant(); }

// The returned VARIANT is a plain structure that owns the new BSTR. Nothing here frees it: whoever
// receives the export's answer has to clear it.
VARIANT Text(const std::string& text) {
    VARIANT value = Empty();
    value.vt = VT_BSTR;
    value.bstrVal = qvt::com::AllocBstrFromUtf8(text);
    return value;
}

// A std::string must not be built from a null pointer, so a null argument becomes the empty
// string. The flows therefore cannot tell an omitted argument from an empty one.
std::string Arg(LPCSTR text) { return text != nullptr ? text : ""; }

// A document's path as the flows use it: a relative Linux path is made absolute against the
// current folder, so that the name a container records and the documents the calls compare
// do not depend on how the caller spelled the path. Windows paths (a drive or a share) are
// left as they are.
std::string DocumentArg(LPCSTR text) {
    std::string path = Arg(text);
    // An empty path is returned as it is, because making it absolute would turn a missing argument
    // into a path in the current folder. The colon test looks only at the second character, so
    // "C:\a.doc" passes through unchanged, and so does any other name with a colon there.
    if (path.empty() || path[0] == '/' || path[0] == '\\' || (path.size() > 1 && path[1] == ':')) {
        return path;
    }
    std::error_code error;
    // With the current folder /home/u/work, "../a.doc" first becomes /home/u/work/../a.doc and is
    // then normalised to /home/u/a.doc. The normalisation works on the text alone: symbolic links
    // are not resolved and the file need not exist. The error_code form does not throw when the
    // current folder cannot be read; the caller's spelling is then used.
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    return error ? path : absolute.lexically_normal().string();
}

// The interactive form of a signing: the document and its description.
SignRequest Interactive(LPCSTR document, LPCSTR author, LPCSTR title, LPCSTR company,
                        LPCSTR subject) {
    // The fields not set here (the caller's control, selection server and policy) keep their
    // defaults. ZulOfficeSignDocWithPolicyBlob fills those instead of the description.
    SignRequest request;
    request.document = DocumentArg(document);
    request.author = Arg(author);
    request.title = Arg(title);
    request.company = Arg(company);
    request.subject = Arg(subject);
    return request;
}

Controls& TheControls() { return ZulOfficeApp().TheControls(); }

// The result of a document export (ordinals 1, 5, 6, 13 and 17) for its flow's code.
enum class DocumentExport { Sign, DeleteLast, Encrypt, SignOver, PolicyView };
// Turns a flow's HRESULT into the export's answer and shows the failure box where one is due, so
// callers must not show it again. kCancelled is itself a failing HRESULT (0x800704C7 has the top
// bit set) and has to be caught before ShowFailure: for Sign and DeleteLast it ends without a box
// and with its own answer.
int MapDocumentResult(HRESULT hr, DocumentExport which) {
    if (hr == kCancelled &&
        (which == DocumentExport::Sign || which == DocumentExport::DeleteLast)) {
        return kZulOfficeCancelled;
    }
    // Any succeeding code counts as done, S_FALSE as well as S_OK; finer distinctions between
    // successes do not reach the caller.
    if (SUCCEEDED(hr)) return kZulOfficeDone;
    if (which == DocumentExport::Encrypt && (hr == kCancelled || hr == E_FAIL)) {
        return kZulOfficeFailed;
    }
    ShowFailure(hr);
    return kZulOfficeFailed;
}

// The add-in's toolbar icons in the shared resources, by the macros' kinds.
UINT IconOfKind(int kind) {
    // The numbers returned are resource identifiers, and 0 means that the kind has no icon. Kinds
    // 4 and 9 share icon 131; kind 3 has no case and so gives 0, which
    // ZulOfficeCopyIconToClipboard answers with 1 before it loads anything.
    switch (kind) {
        case 1:
            return 159;
        case 2:
            return 137;
        case 4:
        case 9:
            return 131;
        case 5:
            return 142;
        case 6:
            return 143;
        case 7:
            return 144;
        case 8:
            return 146;
        case 10:
            return 147;
        case 11:
            return 161;
        default:
            return 0;
    }
}

// A 16 x 16 bitmap of the icon on the menu colour: the mask ANDed, then the colour XORed.
HBITMAP IconOnMenuColour(HICON icon) {
    constexpr int kSize = 16;
    ICONINFO info{};
    // GetIconInfo hands out new copies of the mask and colour bitmaps. They belong to this
    // function, which is why both are deleted at the end while the icon itself stays the caller's.
    if (!GetIconInfo(icon, &info)) return nullptr;
    HDC target = CreateCompatibleDC(nullptr);
    HDC source = CreateCompatibleDC(nullptr);
    HBITMAP picture = CreateCompatibleBitmap(target, kSize, kSize);
    if (target != nullptr && source != nullptr && picture != nullptr) {
        HGDIOBJ oldTarget = SelectObject(target, picture);
        const RECT all{0, 0, kSize, kSize};
        FillRect(target, &all, GetSysColorBrush(COLOR_MENU));
        HGDIOBJ oldSource = SelectObject(source, info.hbmMask);
        // Where the mask is white (outside the shape) the AND keeps the menu colour; where it is
        // black (inside) the pixel becomes 0. The later XOR then adds the icon: outside, the
        // colour bitmap is black and the menu colour stays; inside, 0 XOR colour gives the colour
        // itself. The fill, the AND and the XOR must run in this order.
        BitBlt(target, 0, 0, kSize, kSize, source, 0, 0, SRCAND);
        // A monochrome icon has no colour bitmap, so the XOR step is left out for it.
        if (info.hbmColor != nullptr) {
            SelectObject(source, info.hbmColor);
            BitBlt(target, 0, 0, kSize, kSize, source, 0, 0, SRCINVERT);
        }
        // The original bitmaps go back into both contexts before anything is deleted: GDI does not
        // delete a bitmap that is still selected, and the picture must be free of its context
        // before it can be given to the clipboard.
        SelectObject(source, oldSource);
        SelectObject(target, oldTarget);
    }
    if (source != nullptr) DeleteDC(source);
    if (target != nullptr) DeleteDC(target);
    if (info.hbmMask != nullptr) DeleteObject(info.hbmMask);
    if (info.hbmColor != nullptr) DeleteObject(info.hbmColor);
    // The picture passes to the caller, who must delete it or hand it to the clipboard.
    return picture;
}

BOOL ZulOfficeMain(HINSTANCE instance, DWORD reason, LPVOID) {
    return qvt::office::ModuleEntry(ZulOfficeApp, ZulOfficeAppAlive, instance, reason);
}

}  // namespace

QVT_DLLMAIN(ZulOfficeMain)

QVT_ORDINAL_TABLE({1, "ZulOfficeSignCompoundDocument"}, {2, "ZulOfficeVerifyCompoundDocument"},
                  {3, "ZulOfficeAboutBox"}, {4, "ZulOfficeCopyIconToClipboard"},
                  {5, "ZulOfficeDeleteLastSignature"}, {6, "ZulOfficeEncryptCompoundDocument"},
                  {7, "ZulOfficeFree"}, {8, "ZulOfficeIsDocumentSigned"},
                  {9, "ZulOfficeProfileManager"}, {10, "ZulOfficeDecryptCompoundDocument"},
                  {11, "ZulOfficeHelp"}, {12, "ZulOfficePrepareForSigningOver"},
                  {13, "ZulOfficeSignOverAfterPreparation"}, {14, "ZulOfficeGetModuleHandle"},
                  {15, "CreatePages"}, {16, "DestroyPages"}, {17, "ZulOfficePolicyView"},
                  {18, "ZulOfficeGetTempFileName"}, {19, "ZulOfficeClearState"},
                  {20, "ZulOfficeSettings"}, {21, "ZulOfficeShredFile"}, {22, "ZulOfficeCopyFile"},
                  {23, "ZulOfficeGetLastSignerId"}, {24, "ZulOfficeSaveStoredResponse"},
                  {25, "ZulOfficeBatchVerifyDocument"}, {26, "ZulOfficeGetBMPWidthHt"},
                  {27, "HelpDisplay"}, {29, "ZulOfficeAttachStream"}, {30, "ZulOfficeReturnStream"},
                  {31, "ZulOfficeWordPrepareForSigningOver"}, {32, "ZulOfficeGetTempFilePath"},
                  {33, "ZulOfficeGetQVTFromCompoundFile"}, {34, "ZulOfficeSignDocWithPolicyBlob"},
                  {35, "ZulOfficeGetCompositeBitmap"}, {42, "ZulOfficeGetNrDispatch"},
                  {43, "ZulOfficeGetLock"}, {44, "ZulOfficeReleaseLock"},
                  {45, "ZulOfficeGetSignatureCount"}, {46, "ZulOfficeGetSignerIdAndVerfResult"},
                  {47, "ZulOfficeVerifyComplete"});

// ---- Document exports ------------------------------------------------------------------------

int ZulOfficeSignCompoundDocument(LPCSTR document, LPCSTR author, LPCSTR title, LPCSTR company,
                                  LPCSTR subject) {
    return qvt::win::Guard(kIntGuard, [&] {
        Traced traced("ZulOfficeSignCompoundDocument");
        if (!TheControls().Create()) return kZulOfficeFailed;
        BeginFlow();
        // The flag is shared state, not a parameter, so it must be set before the flow starts. It
        // is cleared as soon as the flow returns, so that a later export which does not set it
        // does not inherit this document's kind.
        State().workbook = HostIsExcel();
        const SignRequest request = Interactive(document, author, title, company, subject);
        const HRESULT hr = SignCompoundDocument(request);
        State().workbook = false;
        // The result is mapped before the controls are released, so a failure box is shown while
        // they still exist. The same order is kept in the encryption and the second step of a
        // sign-over.
        const int result = MapDocumentResult(hr, DocumentExport::Sign);
        TheControls().Release();
        return result;
    });
}

int ZulOfficeVerifyCompoundDocument(LPCSTR document, BOOL showMessages) {
    return qvt::win::Guard(kIntGuard, [&] {
        Traced traced("ZulOfficeVerifyCompoundDocument");
        if (!TheControls().Create()) return kZulOfficeFailed;
        BeginFlow();
        State().workbook = HostIsExcel();
        // The second argument is the silent flag, which only ZulOfficeBatchVerifyDocument lets its
        // caller choose. showMessages does not reach the flow; it decides only about the failure
        // box at the end. The waiting response is tested before hr, so kZulOfficeResponseWaits
        // wins over a failure or a cancel. ZulOfficeSaveStoredResponse is the call that then
        // writes the response into the document.
        const HRESULT hr = VerifyCompoundDocument(DocumentArg(document), false);
        State().workbook = false;
        // The control stays alive for the per-signature results (ordinals 45 to 47).
        if (State().responseToSave) return kZulOfficeResponseWaits;
        if (hr == kCancelled) return kZulOfficeCancelled;
        if (SUCCEEDED(hr)) return kZulOfficeDone;
        // Without showMessages a failure gets no box and has the same answer as a cancel, so the
        // caller cannot tell the two apart.
        if (!showMessages) return kZulOfficeCancelled;
        ShowFailure(hr);
        return kZulOfficeFailed;
    });
}

int ZulOfficeDeleteLastSignature(LPCSTR document) {
    return qvt::win::Guard(kIntGuard, [&] {
        Traced traced("ZulOfficeDeleteLastSignature");
        if (!TheControls().Create()) return kZulOfficeFailed;
        BeginFlow();
        return MapDocumentResult(DeleteLastSignature(DocumentArg(document)),
                                 DocumentExport::DeleteLast);
    });
}

int ZulOfficeEncryptCompoundDocument(LPCSTR document) {
    return qvt::win::Guard(kIntGuard, [&] {
        Traced traced("ZulOfficeEncryptCompoundDocument");
        if (!TheControls().Create()) return kZulOfficeFailed;
        BeginFlow();
        const int result = MapDocumentResult(EncryptCompoundDocument(DocumentArg(document)),
                                             DocumentExport::Encrypt);
        TheControls().Release();
        return result;
    });
}

VARIANT ZulOfficeDecryptCompoundDocument() {
    return qvt::win::Guard(Frame::kVariant, [&] {
        // The code is declared outside the inner block because it is needed after the trace object
        // has gone. That object writes its last line when the block ends, and this could change
        // the thread's last error.
        HRESULT hr = E_FAIL;
        {
            Traced traced("ZulOfficeDecryptCompoundDocument");
            if (!TheControls().Create()) return Empty();
            BeginFlow();
            std::string decrypted;
            hr = DecryptCompoundDocument(&decrypted);
            TheControls().Release();
            // Success with an empty path is not accepted as a result: it falls through, is
            // explained as E_FAIL and leaves E_FAIL as the last error. The same replacement is
            // made below wherever hr is not a failure.
            if (SUCCEEDED(hr) && !decrypted.empty()) return Text(decrypted);
            // Every failure but the user's own cancel is explained (a signature that did not
            // verify was, by the verification's own box).
            if (hr != kCancelled && hr != kZulOfficeSignatureNotValid) {
                ShowFailure(FAILED(hr) ? hr : E_FAIL);
            }
        }
        // The code stays the thread's last error (set after the trace's last line), so that
        // a caller can tell why nothing was decrypted.
        SetLastError(static_cast<DWORD>(FAILED(hr) ? hr : E_FAIL));
        return Empty();
    });
}

VARIANT ZulOfficePrepareForSigningOver(LPCSTR document, LPCSTR author, LPCSTR title, LPCSTR company,
                                       LPCSTR subject) {
    // The null container file reaches the flow as nullopt, which is different from an empty name.
    // The call needs no guard or trace here because the called export has both; its trace shows
    // the same name for both entries.
    return ZulOfficeWordPrepareForSigningOver(document, author, title, company, subject, nullptr);
}

VARIANT ZulOfficeWordPrepareForSigningOver(LPCSTR document, LPCSTR author, LPCSTR title,
                                           LPCSTR company, LPCSTR subject, LPCSTR containerFile) {
    return qvt::win::Guard(Frame::kVariant, [&] {
        Traced traced("ZulOfficePrepareForSigningOver");
        if (!TheControls().Create()) return Empty();
        BeginFlow();
        State().workbook = HostIsExcel();
        const SignRequest request = Interactive(document, author, title, company, subject);
        std::string bitmap;
        // The container file is passed on as the caller spelled it, while the document went
        // through DocumentArg and is absolute if it was a relative Linux path.
        const HRESULT hr = PrepareSignOver(
            request,
            containerFile != nullptr ? std::optional<std::string>(containerFile) : std::nullopt,
            &bitmap);
        State().workbook = false;
        if (SUCCEEDED(hr)) {
            // The prepared state lives in the signing control until the second step.
            return bitmap.empty() ? Empty() : Text(bitmap);
        }
        if (hr != kCancelled) ShowFailure(hr);
        // The flow may have filled in the bitmap's path although it failed. The caller gets an
        // empty answer and so does not learn the path, which leaves this the last place where the
        // file can be deleted.
        if (hr == kDetachedDataRefused && !bitmap.empty()) DeleteFile(bitmap.c_str());
        TheControls().Release();
        return Empty();
    });
}

int ZulOfficeSignOverAfterPreparation(LPCSTR document, LPCSTR bitmapId) {
    return qvt::win::Guard(kIntGuard, [&] {
        Traced traced("ZulOfficeSignOverAfterPreparation");
        // No controls are created here: the step depends on the signing control that a successful
        // ZulOfficePrepareForSigningOver or ZulOfficeWordPrepareForSigningOver left alive. They
        // are released below whether the signing succeeded or not, so another attempt has to begin
        // with the preparation again.
        BeginFlow();
        State().workbook = HostIsExcel();
        const HRESULT hr = SignOverAfterPreparation(DocumentArg(document), Arg(bitmapId));
        State().workbook = false;
        const int result = MapDocumentResult(hr, DocumentExport::SignOver);
        TheControls().Release();
        return result;
    });
}

int ZulOfficePolicyView(LPCSTR document) {
    return qvt::win::Guard(kIntGuard, [&] {
        Traced traced("ZulOfficePolicyView");
        BeginFlow();
        return MapDocumentResult(ViewPolicy(DocumentArg(document)), DocumentExport::PolicyView);
    });
}

VARIANT ZulOfficeGetLastSignerId(LPCSTR document) {
    return qvt::win::Guard(Frame::kVariant, [&] {
        Traced traced("ZulOfficeGetLastSignerId");
        if (!TheControls().Create()) return Empty();
        BeginFlow();
        std::string signer;
        const HRESULT hr = GetLastSigner(DocumentArg(document), &signer);
        TheControls().Release();
        // A failure and a document without a signer give the same empty VARIANT, and neither shows
        // a box.
        return SUCCEEDED(hr) && !signer.empty() ? Text(signer) : Empty();
    });
}

BYTE ZulOfficeSaveStoredResponse(LPCSTR document) {
    return qvt::win::Guard(Frame::kByte, [&]() -> BYTE {
        Traced traced("ZulOfficeSaveStoredResponse");
        // The flag is cleared before any check, so the response stops being announced as waiting
        // even when the document turns out to be missing or read-only.
        State().responseToSave = false;
        // Here 0 means that there is nothing to report and 1 that the user has been shown a
        // failure. A missing document name counts as nothing to report.
        if (document == nullptr || *document == '\0') return 0;
        const std::string path = qvt::win::MapPath(document);
        // Read-only as the file attributes tell it: the owner may not write the file (a test
        // of access rights would pass for a privileged user).
        struct stat status {};
        // Only the owner's write bit counts: mode 0444 is refused with the read-only text, 0644
        // goes on. A path that cannot be mapped or a file that stat does not find is not refused
        // here; the write-back below meets that failure and reports it.
        if (!path.empty() && stat(path.c_str(), &status) == 0 && (status.st_mode & S_IWUSR) == 0) {
            ShowText(std::string(document) + LoadText(IDS_READ_ONLY));
            return 1;
        }
        BeginFlow();
        const HRESULT hr = WriteStoredResponse(document);
        // Any failure of the write-back is explained: the response is not in the document.
        if (FAILED(hr)) {
            ShowFailure(hr);
            return 1;
        }
        return 0;
    });
}

HRESULT ZulOfficeBatchVerifyDocument(LPCSTR document, BOOL silent, BOOL isExcel) {
    return qvt::win::Guard(Frame::kHResult, [&]() -> HRESULT {
        Traced traced("ZulOfficeBatchVerifyDocument");
        if (!TheControls().Create()) return 1;
        BeginFlow();
        // Either source is enough: a caller outside Excel can name the document a workbook, but
        // passing FALSE does not override a host that is Excel.
        State().workbook = isExcel != FALSE || HostIsExcel();
        const HRESULT hr = VerifyCompoundDocument(DocumentArg(document), silent != FALSE);
        State().workbook = false;
        // E_FAIL is the code that goes with a pending message, so it alone is shown here. Other
        // codes reach the caller unexplained, which suits a batch that reports its own results.
        if (hr == E_FAIL) ShowFailure(hr);
        TheControls().Release();
        return hr;
    });
}

HRESULT ZulOfficeSignDocWithPolicyBlob(LPCSTR document, IDispatch* signingControl,
                                       ICommon3_1* selectionServer, VARIANT* policy, LPCSTR text,
                                       BOOL isExcel, BOOL policyGiven) {
    return qvt::win::Guard(Frame::kHResult, [&] {
        Traced traced("ZulOfficeSignDocWithPolicyBlob");
        BeginFlow();
        State().workbook = isExcel != FALSE || HostIsExcel();
        SignRequest request;
        request.document = DocumentArg(document);
        // The signing control and the selection server come from the caller, so this export
        // neither creates nor releases the module's own controls.
        request.signingControl = signingControl;
        request.selectionServer = selectionServer;
        request.policy = policy;
        request.text = Arg(text);
        // Only the low byte decides: 1 and -1 count as given, while 0x100 counts as not given.
        request.policyGiven = (policyGiven & 0xFF) != 0;
        const HRESULT hr = SignCompoundDocument(request);
        State().workbook = false;
        if (hr == E_FAIL) ShowFailure(hr);
        return hr;
    });
}

HRESULT ZulOfficeAttachStream(LPCSTR containerFile, LPCSTR document) {
    return qvt::win::Guard(Frame::kHResult, [&] {
        Traced traced("ZulOfficeAttachStream");
        return AttachStream(Arg(containerFile), DocumentArg(document));
    });
}

HRESULT ZulOfficeReturnStream(LPCSTR document, LPCSTR targetFile) {
    return qvt::win::Guard(Frame::kHResult, [&] {
        Traced traced("ZulOfficeReturnStream");
        return ReturnStream(DocumentArg(document), Arg(targetFile));
    });
}

HRESULT ZulOfficeGetQVTFromCompoundFile(LPCSTR document, LPCSTR) {
    return qvt::win::Guard(Frame::kHResult, [&] {
        Traced traced("ZulOfficeGetQVTFromCompoundFile");
        return GetContainerFromDocument(DocumentArg(document));
    });
}

VARIANT ZulOfficeGetTempFilePath(LPCSTR url) {
    return qvt::win::Guard(Frame::kVariant, [&] {
        Traced traced("ZulOfficeGetTempFilePath");
        std::string path;
        const HRESULT hr = DownloadToTemporaryFile(Arg(url), &path);
        // The answer is a text in both cases, and a failed download gives an empty one. Callers
        // must test the string's length, not the VARIANT's type as with
        // ZulOfficeGetCompositeBitmap.
        return Text(SUCCEEDED(hr) ? path : std::string());
    });
}

VARIANT ZulOfficeGetCompositeBitmap(IDispatch* signingControl) {
    return qvt::win::Guard(Frame::kVariant, [&] {
        Traced traced("ZulOfficeGetCompositeBitmap");
        std::string bitmap;
        const HRESULT hr = CompositeBitmap(signingControl, &bitmap);
        return SUCCEEDED(hr) && !bitmap.empty() ? Text(bitmap) : Empty();
    });
}

BOOL ZulOfficeIsDocumentSigned(LPCSTR document) {
    return qvt::win::Guard(Frame::kBool, [&]() -> BOOL {
        Traced traced("ZulOfficeIsDocumentSigned");
        // A null name answers FALSE without asking the flow.
        return document != nullptr && IsDocumentSigned(document) ? TRUE : FALSE;
    });
}

// ---- The verification's results --------------------------------------------------------------

int ZulOfficeGetSignatureCount() {
    return qvt::win::Guard(kIntGuard, [&] {
        Traced traced("ZulOfficeGetSignatureCount");
        // Created is asked instead of calling Create, because a new control would hold no
        // verification. The count is meaningful only between ZulOfficeVerifyCompoundDocument and
        // ZulOfficeVerifyComplete, and 0 stands for no control and for a failed call as well as
        // for no signatures.
        if (!TheControls().Created()) return 0;
        qvt::com::Variant count;
        if (FAILED(TheControls().Signing().InvokeMethod(dispid::getSignatureCount, &count)) ||
            FAILED(VariantChangeType(&count, &count, 0, VT_I4))) {
            return 0;
        }
        return static_cast<int>(count.lVal);
    });
}

int ZulOfficeGetSignerIdAndVerfResult(int index, VARIANT* signerId) {
    return qvt::win::Guard(kIntGuard, [&] {
        Traced traced("ZulOfficeGetSignerIdAndVerfResult");
        // VariantInit only marks the VARIANT as empty and frees nothing, so the caller must clear
        // an earlier value before passing it in again. It runs before the index check, so signerId
        // is readable after each failure below.
        if (signerId != nullptr) VariantInit(signerId);
        if (index < 0) {
            QVT_LOG_ERROR(kLogTag, "Invalid parameter");
            return kInvalidIndex;
        }
        // Without a verification's control there is no result to give.
        if (!TheControls().Created()) return static_cast<int>(E_FAIL);
        qvt::com::DispatchDriver& control = TheControls().Signing();
        qvt::com::Variant id;
        if (SUCCEEDED(control.InvokeMethod(dispid::getSignerSignatureId, &id, index)) &&
            id.vt == VT_BSTR && signerId != nullptr) {
            *signerId = id;
            // The BSTR now belongs to the caller's VARIANT. Marking the local one as empty keeps
            // its destructor from freeing the same string.
            id.vt = VT_EMPTY;
        }
        qvt::com::Variant result;
        // The verdict is asked for even when no signer id was had, so a valid answer can come with
        // an empty signerId. The value is converted in place because a dispatch method may return
        // the number in another type.
        if (FAILED(control.InvokeMethod(dispid::getSignerVerificationResult, &result, index)) ||
            FAILED(VariantChangeType(&result, &result, 0, VT_I4))) {
            return static_cast<int>(E_FAIL);
        }
        return static_cast<int>(result.lVal);
    });
}

void ZulOfficeVerifyComplete() {
    qvt::win::Guard(LogGuardFailure<kLogTag>, [&] {
        Traced traced("ZulOfficeVerifyComplete");
        // This ends the lifetime that ZulOfficeVerifyCompoundDocument left open; the per-signature
        // exports give no results afterwards.
        TheControls().Release();
    });
}

IDispatch* ZulOfficeGetNrDispatch() {
    return qvt::win::Guard(Frame::kDispatch, [&]() -> IDispatch* {
        Traced traced("ZulOfficeGetNrDispatch");
        if (!TheControls().Create()) return nullptr;
        IDispatch* control = TheControls().Signing().get();
        // The caller receives a reference of its own and must release it. TheControls().Release()
        // later gives up only the module's reference.
        if (control != nullptr) control->AddRef();
        return control;
    });
}

int ZulOfficeClearState() {
    return qvt::win::Guard(kIntGuard, [&] {
        Traced traced("ZulOfficeClearState");
        // Without a control there is no state to clear, and creating one only for this would be
        // pointless. The answer is 0 either way; the method's own result is not passed on.
        if (TheControls().Created()) {
            TheControls().Signing().InvokeMethod(dispid::clearState, nullptr);
        }
        return 0;
    });
}

// ---- Operation locks -------------------------------------------------------------------------

int ZulOfficeGetLock(int type, BOOL blocking) {
    return qvt::win::Guard(qvt::win::GuardCodes<int>{-1, -1, LogGuardFailure<kLogTag>},
                           [&] { return ZulOfficeApp().Locks().Get(type, blocking != FALSE); });
}

BOOL ZulOfficeReleaseLock() {
    return qvt::win::Guard(Frame::kBool,
                           [&]() -> BOOL { return ZulOfficeApp().Locks().Release() ? 1 : 0; });
}

// ---- Small exports ---------------------------------------------------------------------------

int ZulOfficeAboutBox() {
    return qvt::win::Guard(kIntGuard, [&] {
        Traced traced("ZulOfficeAboutBox");
        ComResAboutBox("Inkwright MS Office Add-In", LoadText(IDS_ABOUT_TEXT).c_str());
        return 1;
    });
}

int ZulOfficeCopyIconToClipboard(int kind) {
    return qvt::win::Guard(kIntGuard, [&] {
        Traced traced("ZulOfficeCopyIconToClipboard");
        const UINT id = IconOfKind(kind);
        // In this export 0 means success and 1 failure, the reverse of the BYTE exports such as
        // ZulOfficeCopyFile.
        if (id == 0) return 1;
        auto icon = static_cast<HICON>(
            LoadImage(ZulOfficeApp().Resources(), MAKEINTRESOURCEA(id), IMAGE_ICON, 16, 16, 0));
        if (icon == nullptr) return 1;
        HBITMAP picture = IconOnMenuColour(icon);
        DestroyIcon(icon);
        if (picture == nullptr) return 1;
        if (!OpenClipboard(nullptr)) {
            DeleteObject(picture);
            return 1;
        }
        // Once SetClipboardData succeeds the system owns the bitmap and it must not be deleted
        // here. If the clipboard cannot be emptied or the data is refused, it is still ours and is
        // deleted after the clipboard has been closed.
        const bool copied = EmptyClipboard() && SetClipboardData(CF_BITMAP, picture) != nullptr;
        CloseClipboard();
        if (!copied) {
            DeleteObject(picture);
            return 1;
        }
        return 0;
    });
}

void ZulOfficeFree(void* memory) {
    // Only memory from the C allocator may be passed here; a BSTR or an object made with new needs
    // its own release. A null pointer does nothing.
    qvt::win::Guard(LogGuardFailure<kLogTag>, [&] { std::free(memory); });
}

void ZulOfficeProfileManager() {}

void ZulOfficeHelp() {
    qvt::win::Guard(LogGuardFailure<kLogTag>, [&] {
        Traced traced("ZulOfficeHelp");
        const std::string help = qvt::office::OfficeHelpFile();
        // The box names the file as this system names it: the install folder and the file's
        // name are joined with "\\".
        std::string shown = help;
        // Only the copy for the box is changed. ShowOfficeHelp below gets the name as
        // OfficeHelpFile returned it, once the user has closed the box.
        std::replace(shown.begin(), shown.end(), '\\', '/');
        MessageBox(nullptr, qvt::win::MapPath(shown).c_str(), nullptr, MB_OK);
        qvt::office::ShowOfficeHelp(help);
    });
}

void HelpDisplay() {
    qvt::win::Guard(LogGuardFailure<kLogTag>, [&] {
        Traced traced("HelpDisplay");
        qvt::office::ShowProductHelp();
    });
}

BYTE CreatePages(ZulOfficePageList* pages) {
    return qvt::win::Guard(Frame::kByte, [&]() -> BYTE {
        Traced traced("CreatePages");
        // The list holds raw pointers, so ownership leaves the unique_ptr here and the page lives
        // until the list is given to DestroyPages. A null list adds nothing but still answers 1.
        if (pages != nullptr) pages->push_back(std::make_unique<COffConfigPage>().release());
        return 1;
    });
}

BYTE DestroyPages(ZulOfficePageList* pages) {
    return qvt::win::Guard(Frame::kByte, [&]() -> BYTE {
        Traced traced("DestroyPages");
        qvt::office::DestroyPages(pages);
        return 1;
    });
}

HMODULE ZulOfficeGetModuleHandle() {
    return qvt::win::Guard(Frame::kModule, [&]() -> HMODULE { return ZulOfficeApp().m_hInstance; });
}

VARIANT ZulOfficeGetTempFileName() {
    return qvt::win::Guard(Frame::kVariant, [&] {
        Traced traced("ZulOfficeGetTempFileName");
        char folder[MAX_PATH + 1] = {};
        char name[MAX_PATH + 1] = {};
        // With 0 as the unique number GetTempFileName also creates the empty file, which reserves
        // the name. The file is the caller's to delete.
        if (GetTempPath(MAX_PATH, folder) == 0 || GetTempFileName(folder, "Zul", 0, name) == 0) {
            return Empty();
        }
        return Text(name);
    });
}

// Callers test kZulOfficeSettingsEnded while the shared office code uses its own constant, so a
// change to one of them alone must stop the build.
static_assert(kZulOfficeSettingsEnded == qvt::office::kSettingsManagerEnded);

void ZulOfficeSettings() {
    qvt::win::Guard(LogGuardFailure<kLogTag>, [&] {
        Traced traced("ZulOfficeSettings");
        DWORD error = ERROR_SUCCESS;
        if (!qvt::office::RunSettingsManager(&error)) {
            QVT_LOG_ERROR(kLogTag, "Could not start the configuration manager");
            // The caller learns the failure from the thread's last error.
            SetLastError(error != ERROR_SUCCESS ? error : ERROR_FILE_NOT_FOUND);
        }
    });
}

BYTE ZulOfficeShredFile(LPCSTR file) {
    return qvt::win::Guard(Frame::kByte, [&]() -> BYTE {
        Traced traced("ZulOfficeShredFile");
        return ShredFile(file) ? 1 : 0;
    });
}

BYTE ZulOfficeCopyFile(LPCSTR source, LPCSTR target) {
    return qvt::win::Guard(Frame::kByte, [&]() -> BYTE {
        Traced traced("ZulOfficeCopyFile");
        if (source == nullptr || *source == '\0' || target == nullptr || *target == '\0') return 0;
        // FALSE for the last argument lets the copy overwrite an existing target.
        return CopyFile(source, target, FALSE) ? 1 : 0;
    });
}

BYTE ZulOfficeGetBMPWidthHt(LPCSTR bitmapFile, int* width, int* height) {
    return qvt::win::Guard(Frame::kByte, [&]() -> BYTE {
        Traced traced("ZulOfficeGetBMPWidthHt");
        if (bitmapFile == nullptr) return 0;
        auto bitmap = static_cast<HBITMAP>(
            LoadImage(nullptr, bitmapFile, IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE | LR_DEFAULTSIZE));
        if (bitmap == nullptr) return 0;
        BITMAP info{};
        // The size is copied into info first, so the bitmap can be deleted before the result is
        // checked and no path leaks it. On failure width and height are left untouched; either
        // pointer may be null when the caller needs only one of them.
        const bool read = GetObject(bitmap, sizeof info, &info) != 0;
        DeleteObject(bitmap);
        if (!read) return 0;
        if (width != nullptr) *width = info.bmWidth;
        if (height != nullptr) *height = info.bmHeight;
        return 1;
    });
}
