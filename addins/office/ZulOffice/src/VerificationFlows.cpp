// The verification flows: the verification of the document's signatures, the stored
// response written back, the last signer, the policy view, the container taken out of a
// document, a download for verification and whether a document is signed at all.
#include "DocumentFiles.h"
#include "FlattenStorage.h"
#include "FlowSteps.h"
#include "Flows.h"
#include "Messages.h"
#include "State.h"
#include "ZulOfficeApp.h"
#include "com/bstr.h"
#include "com/com_ptr.h"
#include "com/runtime.h"
#include "log/QvtLog.h"
#include "resource.h"
#include "win/strings.h"
#include "xferlink/HtransCtl.h"
#include "zulbnr/Dnrapi.h"
#include "zuloffice/ZulOffice.h"

namespace qvt::zuloffice {
namespace {

namespace dispid = zulbnr::dispid;
using com::ComPtr;
using com::Variant;

}  // namespace

// Checks the stored signature against a fresh image of the document. Both go to temporary files
// because the control takes paths, and the control's own success code is returned unchanged, so a
// caller can tell the outcomes apart. A response that came back with the container is only kept in
// the module state here; WriteStoredResponse puts it into the document.
HRESULT VerifyCompoundDocument(const std::string& document, bool silent) {
    ComPtr<IStorage> root;
    if (HRESULT hr = OpenDocument(document, DocumentUse::Verify, &root); FAILED(hr)) return hr;
    ComPtr<IStream> stream;
    bool older = false;
    // The newer stream is tried first and the older one only when that fails to open, so a
    // document that holds both is verified by the newer. Only an older signature needs the
    // signature type switched below.
    if (FAILED(OpenStream(root.get(), kZulOfficeSignatureStream, &stream))) {
        if (FAILED(OpenStream(root.get(), kZulOfficeOlderSignatureStream, &stream))) {
            QVT_LOG_ERROR(kLogTag, "No signature present, neither QVT 2.1 nor  QVT 3.0");
            State().pendingMessage = IDS_FILE_NOT_SIGNED;
            return E_FAIL;
        }
        older = true;
    }
    // The signature is copied out and its stream closed before the image is made: the
    // image reads every stream but "Quenda-30", the older "Quenda-" included, and a stream
    // that is open already cannot be opened again.
    TemporaryFile container;
    if (HRESULT hr = StreamToTemporaryFile(stream.get(), &container); FAILED(hr)) return hr;
    stream.Reset();
    TemporaryFile image;
    if (HRESULT hr = WriteImage(root.get(), State().workbook, &image); FAILED(hr)) return hr;
    // WriteImage reads from the open root, so the release comes after it; the document is then no
    // longer held open here while the control works.
    root.Reset();

    com::DispatchDriver& control = ZulOfficeApp().TheControls().Signing();
    Variant ignored;
    if (older && FAILED(com::MethodAnswer(
                     control.InvokeMethod(dispid::setSignatureType, &ignored, ".p7s"), ignored))) {
        QVT_LOG_ERROR(kLogTag, "Could not set sig type in NR to .p7s");
        return E_FAIL;
    }
    {
        // The selection server is handed the signing control itself, so this step has to work on
        // the same control that verifies below. The inner scope releases the server before the
        // verification starts.
        ComPtr<ICommon3_1> server;
        if (HRESULT hr = CreateSelectionServer(&server); FAILED(hr)) return hr;
        Variant text;
        LONG result = 0;
        if (HRESULT hr = ServerResult(
                server->DecodeProfile(nullptr, control.get(), 3, &text, &result), result);
            FAILED(hr)) {
            QVT_LOG_ERROR(kLogTag, "DecodeProfile failed");
            return hr;
        }
    }
    if (silent) control.InvokeMethod(dispid::setSilentMode, nullptr, 1);
    Variant code;
    Variant text;
    const HRESULT verified =
        com::MethodAnswer(control.InvokeMethod(dispid::verifyQVTFile, &code, container.Path(),
                                               image.Path(), "", static_cast<VARIANT*>(&text)),
                          code);
    if (FAILED(verified)) {
        QVT_LOG_ERROR(kLogTag, "Verification failed");
        return verified;
    }
    if (silent) control.InvokeMethod(dispid::setSilentMode, nullptr, 0);
    // These three codes have a clear top bit and so pass the FAILED test above as successes. With
    // 0x46802, for example, the container is kept for writing back; with S_OK, responseToSave
    // becomes false and nothing new is kept.
    const bool updated = verified == 0x46801 || verified == 0x46802 || verified == 0x46803;
    ModuleState& state = State();
    if (updated) {
        // The state has room for one kept container, so the earlier one is dropped before its path
        // is overwritten; dropping it afterwards would hit the new one. keptFor ties the file to
        // this document for the later lookup by name.
        DropKeptContainer();
        state.keptContainer = container.Keep();
        state.keptFor = document;
        state.responseToSave = true;
    } else {
        state.responseToSave = false;
    }
    // The control outlives this call, so the type set for an older signature is put back to "" for
    // the next user. A refusal here replaces the verification's code with E_FAIL.
    if (older && FAILED(com::MethodAnswer(
                     control.InvokeMethod(dispid::setSignatureType, &ignored, ""), ignored))) {
        return E_FAIL;
    }
    return verified;
}

// Replaces the document's signature stream with the container that VerifyCompoundDocument kept for
// it. Only the newer stream counts: a document with just the older one ends with
// IDS_FILE_NOT_SIGNED. The kept container is dropped whatever the outcome, so each verification
// allows one attempt at writing back.
HRESULT WriteStoredResponse(const std::string& document) {
    ModuleState& state = State();
    const std::string kept = KeptContainerFor(document);
    HRESULT hr = S_OK;
    {
        // The scope closes the storage before the kept container is dropped.
        ComPtr<IStorage> root;
        hr = OpenDocument(document, DocumentUse::WriteBack, &root);
        if (SUCCEEDED(hr)) {
            ComPtr<IStream> stream;
            if (FAILED(OpenStream(root.get(), kZulOfficeSignatureStream, &stream))) {
                QVT_LOG_ERROR(kLogTag, "Stream not present");
                state.pendingMessage = IDS_FILE_NOT_SIGNED;
                hr = E_FAIL;
            } else if (kept.empty()) {
                state.pendingMessage = IDS_GENERAL_FAIL;
                hr = E_FAIL;
            } else {
                // The stream was opened only to test that it exists. It is closed before
                // WriteSignatureStream writes under the same name, since an open stream cannot be
                // opened a second time.
                stream.Reset();
                hr = WriteSignatureStream(root.get(), kept);
                // In a transacted storage, releasing the root without a commit discards the
                // changes, so a failed write leaves the stored signature as it was.
                if (SUCCEEDED(hr)) hr = root->Commit(STGC_DEFAULT);
            }
        }
    }
    DropKeptContainer();
    return hr;
}

// Writes *signerId only when the control succeeds and answers with a string. A success code alone
// does not prove that it was set, so callers should initialise it.
HRESULT GetLastSigner(const std::string& document, std::string* signerId) {
    ComPtr<IStorage> root;
    ComPtr<IStream> stream;
    if (HRESULT hr = OpenSignature(document, DocumentUse::LastSigner, IDS_FILE_NOT_SIGNED,
                                   "No signers, stream does not exist", root, stream);
        FAILED(hr)) {
        return hr;
    }
    TemporaryFile container;
    if (HRESULT hr = StreamToTemporaryFile(stream.get(), &container); FAILED(hr)) return hr;
    Variant id;
    Variant code;
    const HRESULT hr = com::MethodAnswer(ZulOfficeApp().TheControls().Signing().InvokeMethod(
                                             dispid::getSignerIdOfLastSignerQVTFile, &code,
                                             container.Path(), static_cast<VARIANT*>(&id)),
                                         code);
    // The control hands the identifier over as a byte string (its text's bytes in the BSTR).
    if (SUCCEEDED(hr) && id.vt == VT_BSTR) *signerId = com::BstrBytes(id.bstrVal);
    return hr;
}

// The server is created first, so the document is not opened when there is nothing to show its
// policy with. A missing signature stream is reported as IDS_NO_POLICY here, where GetLastSigner
// gives IDS_FILE_NOT_SIGNED.
HRESULT ViewPolicy(const std::string& document) {
    ComPtr<ICommon3_1> server;
    if (HRESULT hr = CreateSelectionServer(&server); FAILED(hr)) return hr;
    ComPtr<IStorage> root;
    ComPtr<IStream> stream;
    if (HRESULT hr = OpenSignature(document, DocumentUse::PolicyView, IDS_NO_POLICY,
                                   "Stream not present", root, stream);
        FAILED(hr)) {
        return hr;
    }
    TemporaryFile container;
    if (HRESULT hr = StreamToTemporaryFile(stream.get(), &container); FAILED(hr)) return hr;
    com::Bstr path = com::Bstr::FromUtf8(container.Path());
    Variant text;
    LONG result = 0;
    const HRESULT hr = ServerResult(server->ViewPolicy(path.get(), &text, &result), result);
    if (FAILED(hr)) QVT_LOG_ERROR(kLogTag, "ViewPolicy failed");
    return hr;
}

// Copies the newer signature stream byte for byte into targetFile; the older stream is not looked
// for. Whatever goes wrong, the caller gets E_FAIL and the log tells a failed open from a missing
// stream.
HRESULT ReturnStream(const std::string& document, const std::string& targetFile) {
    ComPtr<IStorage> root;
    if (FAILED(OpenDocument(document, DocumentUse::Verify, &root))) {
        QVT_LOG_ERROR(kLogTag, "Couldn't open Root Storage.");
        return E_FAIL;
    }
    ComPtr<IStream> stream;
    if (FAILED(OpenStream(root.get(), kZulOfficeSignatureStream, &stream))) {
        QVT_LOG_ERROR(kLogTag, "QVT 3.0 signature not present.");
        return E_FAIL;
    }
    ULONGLONG size = 0;
    if (FAILED(StreamSize(stream.get(), &size))) return E_FAIL;
    return StreamToFile(stream.get(), targetFile, size) ? S_OK : E_FAIL;
}

HRESULT GetContainerFromDocument(const std::string& document) {
    TemporaryFile name;
    if (FAILED(name.Create())) return E_FAIL;
    std::string target = name.Path();
    // Swaps the last four characters, so a path ending in "a1.tmp" becomes one ending in "a1.qvt".
    // This needs a path of at least four characters that ends in a dot and a three-letter
    // extension.
    target.replace(target.size() - 4, 4, ".qvt");
    return ReturnStream(document, target);
}

// Clears *path before anything can fail, so it is non-empty only after a download that succeeded.
HRESULT DownloadToTemporaryFile(const std::string& url, std::string* path) {
    path->clear();
    ComPtr<IHtransCtl> transfer;
    HRESULT hr = CoCreateInstance(CLSID_HtransCtl, nullptr, CLSCTX_INPROC_SERVER, IID_IHtransCtl,
                                  reinterpret_cast<void**>(&transfer));
    if (FAILED(hr)) {
        QVT_LOG_ERROR(kLogTag, "Could not create the HTTP transfer object (0x%08X)",
                      static_cast<unsigned>(hr));
        return hr;
    }
    com::Bstr address = com::Bstr::FromUtf8(url);
    com::Bstr file;
    // Starts at -1 so that a failed DownloadFile, which skips the status query, is not taken for
    // status 0; the log then shows 0xffffffff. Success needs both a good HRESULT and status 0.
    LONG status = -1;
    hr = transfer->DownloadFile(address.get(), nullptr, 0, file.out());
    if (SUCCEEDED(hr)) hr = transfer->GetOperationStatusCode(&status);
    if (FAILED(hr) || status != 0) {
        QVT_LOG_ERROR(kLogTag, "Downloading of file failed: 0x%x", static_cast<unsigned>(status));
        return E_FAIL;
    }
    QVT_LOG_TRACE(kLogTag, "Downloaded file.");
    *path = com::BstrToUtf8(file.get());
    return S_OK;
}
// Tests only that a signature stream of either name exists; nothing is verified. False also covers
// a document that could not be opened, which only the log tells apart. While open in priority mode
// the storage blocks commits by others, so it is held just for this lookup.
bool IsDocumentSigned(const std::string& document) {
    const std::u16string path = win::Utf8ToUtf16(document);
    ComPtr<IStorage> root;
    const HRESULT opened =
        StgOpenStorage(path.c_str(), nullptr, STGM_READ | STGM_PRIORITY, nullptr, 0, &root);
    if (FAILED(opened)) {
        QVT_LOG_ERROR(kLogTag, "Could not open root storage (0x%08X)",
                      static_cast<unsigned>(opened));
        return false;
    }
    for (const char16_t* name : {kZulOfficeSignatureStream, kZulOfficeOlderSignatureStream}) {
        ComPtr<IStream> stream;
        if (SUCCEEDED(OpenStream(root.get(), name, &stream))) return true;
    }
    return false;
}

}  // namespace qvt::zuloffice
