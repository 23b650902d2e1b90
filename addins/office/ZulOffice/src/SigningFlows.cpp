// The signing flows: a signature into the document's "Quenda-30" (interactive or under a
// given policy), the deletion of the last signature, the two steps of a sign-over, the
// container attached to a document and the signature block's picture.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "DocumentFiles.h"
#include "FlattenStorage.h"
#include "FlowSteps.h"
#include "Flows.h"
#include "Messages.h"
#include "SignatureBlock.h"
#include "State.h"
#include "ZulOfficeApp.h"
#include "com/bstr.h"
#include "office/Containers.h"
#include "com/com_ptr.h"
#include "com/runtime.h"
#include "log/QvtLog.h"
#include "qvtff/QVTFF.h"
#include "resource.h"
#include "win/files.h"
#include "win/paths.h"
#include "zulbnr/Dnrapi.h"
#include "zuloffice/ZulOffice.h"

namespace qvt::zuloffice {
namespace {

namespace dispid = zulbnr::dispid;
using com::ComPtr;
using com::Variant;

// The document's description that the signing pages show.
std::string Description(const SignRequest& request) {
    // The document the user signs, never the working copy it is signed through.
    std::string text =
        LoadText(IDS_DESCRIPTION_NAME) + win::WorkingFile::UserFileOf(request.document) + "\r\n\t";
    const std::pair<UINT, const std::string*> fields[] = {
        {IDS_DESCRIPTION_AUTHOR, &request.author},
        {IDS_DESCRIPTION_COMPANY, &request.company},
        {IDS_DESCRIPTION_TITLE, &request.title},
    };
    for (const auto& [label, value] : fields) {
        if (!value->empty()) text += LoadText(label) + *value + "\r\n\t";
    }
    if (!request.subject.empty()) text += LoadText(IDS_DESCRIPTION_SUBJECT) + request.subject;
    return text;
}

// Profile selection alone: the user's profile applied to the control.
HRESULT SelectProfile(IDispatch* control) {
    Selection selection;
    selection.control = control;
    return SelectProfileAndPolicy(selection);
}

// The signing control a flow signs with: the caller's for the given-policy form, attached
// for the call only, or the module's.
class SigningControl {
public:
    explicit SigningControl(IDispatch* given)
        : driver_(given != nullptr ? given : ZulOfficeApp().TheControls().Signing().get(), false) {}
    com::DispatchDriver& Driver() { return driver_; }

private:
    com::DispatchDriver driver_;
};

HRESULT SignDocument(const SignRequest& request);

// The largest signature block picture kept: the block is at most 340 x 110 pixels, and the
// control's own bitmap (under "overlap") no larger than a picture a document takes.
constexpr size_t kLargestBlock = 16u << 20;

// A signing flow starts: no block picture of an earlier one stays.
void ForgetSignatureBlocks() {
    ModuleState& state = State();
    state.preparedBlock.clear();
    state.signedBlock.clear();
}

// Whether the control holds a signature in the making (prepared, or being signed): it then
// knows its signer or its signing time. One that holds none would give a block naming nobody.
bool HoldsSignature(com::DispatchDriver& control) {
    for (const DISPID id : {dispid::getSubjectName, dispid::getSigningTime}) {
        Variant text;
        if (SUCCEEDED(control.InvokeMethod(id, &text)) && text.vt == VT_BSTR &&
            !com::BstrToUtf8(text.bstrVal).empty()) {
            return true;
        }
    }
    return false;
}

// Whether the signed document's container (the file `container`) carries the policy given
// (the same bytes): S_OK when it does, kPolicyNotTaken when it carries another or none.
HRESULT CarriesGivenPolicy(const std::string& container, const VARIANT* policy) {
    if (policy == nullptr || policy->vt != VT_BSTR) return kPolicyNotTaken;
    const std::string given = com::BstrBytes(policy->bstrVal);
    ComPtr<IQVTFileMgmt> files;
    HRESULT hr = CoCreateInstance(CLSID_QVTFileMgmt, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IQVTFileMgmt, files.OutVoid());
    if (FAILED(hr)) return hr;
    QVT_HANDLE file = 0;
    hr = files->DecodeQVTObject(QVTOBJ_FILE, container.c_str(), nullptr, 0, &file);
    if (FAILED(hr)) return hr;
    DWORD type = QVTFILE_POLICY;
    BYTE* data = nullptr;
    DWORD size = 0;
    hr = files->GetQVTObjectValues(file, &type, &data, &size);
    const bool same = SUCCEEDED(hr) && data != nullptr &&
                      std::string(reinterpret_cast<const char*>(data), size) == given;
    if (data != nullptr) files->QVTFree(data);
    files->ReleaseQVTObject(file);
    if (FAILED(hr) && hr != QVT_E_VALUE_NOT_SET) return hr;
    if (!same) {
        QVT_LOG_ERROR(kLogTag,
                      "The document is signed under %s: its container takes no other policy",
                      SUCCEEDED(hr) ? "another policy" : "no policy");
        return kPolicyNotTaken;
    }
    return S_OK;
}

}  // namespace

HRESULT SignCompoundDocument(const SignRequest& request) {
    ForgetSignatureBlocks();
    const HRESULT hr = SignDocument(request);
    // The container a deletion kept is used up (or given up) by the signing that follows.
    if (State().kept) DropKeptContainer();
    State().kept = false;
    return hr;
}

namespace {

HRESULT SignDocument(const SignRequest& request) {
    const bool given = request.signingControl != nullptr;
    ComPtr<IStorage> root;
    if (HRESULT hr = OpenDocument(request.document, DocumentUse::Sign, &root); FAILED(hr)) {
        return hr;
    }
    TemporaryFile image;
    if (HRESULT hr = WriteImage(root.get(), State().workbook, &image); FAILED(hr)) return hr;
    const std::string description = given ? request.text : Description(request);
    // A document with the older signature starts a new container.
    {
        ComPtr<IStream> older;
        if (SUCCEEDED(OpenStream(root.get(), kZulOfficeOlderSignatureStream, &older))) {
            older.Reset();
            if (FAILED(root->DestroyElement(kZulOfficeSignatureStream))) {
                QVT_LOG_ERROR(kLogTag, "Could not delete Quenda-30 beside Quenda-");
            }
        }
    }
    SigningControl control(request.signingControl);
    Variant resultText;
    ComPtr<IStream> stream;
    const HRESULT opened = OpenStream(root.get(), kZulOfficeSignatureStream, &stream);
    // The container the deletion of the last signature kept, when it was made for this
    // document; one made for another document is deleted, never signed into this one.
    const std::string kept = State().kept ? KeptContainerFor(request.document) : std::string();
    if (SUCCEEDED(opened)) {
        if (!given) {
            if (HRESULT hr = SelectProfile(control.Driver().get()); FAILED(hr)) return hr;
        }
        TemporaryFile copy;
        std::string container = kept;
        if (container.empty()) {
            if (HRESULT hr = StreamToTemporaryFile(stream.get(), &copy); FAILED(hr)) return hr;
            container = copy.Path();
        }
        stream.Reset();
        // A policy given for this signing holds only where the container carries it.
        if (given && request.policyGiven) {
            if (HRESULT hr = CarriesGivenPolicy(container, request.policy); FAILED(hr)) return hr;
        }
        Variant signedCode;
        HRESULT hr = com::MethodAnswer(
            control.Driver().InvokeMethod(dispid::signQVTFile, &signedCode, container, image.Path(),
                                          description, static_cast<VARIANT*>(&resultText), 0),
            signedCode);
        if (FAILED(hr)) return hr;
        if (hr = WriteSignatureStream(root.get(), container); FAILED(hr)) return hr;
    } else if (opened == STG_E_FILENOTFOUND) {
        TemporaryFile container;
        if (HRESULT hr = container.Create(); FAILED(hr)) return hr;
        if (given) {
            com::Bstr path = com::Bstr::FromUtf8(container.Path());
            com::Bstr data = com::Bstr::FromUtf8(image.Path());
            Variant text;
            LONG result = 0;
            const HRESULT hr =
                request.selectionServer == nullptr
                    ? E_POINTER
                    : ServerResult(request.selectionServer->CreateQVTFile(
                                       path.get(), nullptr, data.get(), 0, request.policy,
                                       request.policyGiven ? 1 : 0, &text, &result),
                                   result);
            if (FAILED(hr)) {
                QVT_LOG_ERROR(kLogTag, "CreateQVTFile failed");
                return hr;
            }
        } else {
            Selection selection;
            selection.container = container.Path();
            selection.selectPolicy = true;
            selection.create = true;
            selection.control = control.Driver().get();
            if (HRESULT hr = SelectProfileAndPolicy(selection); FAILED(hr)) {
                return hr;
            }
        }
        Variant signedCode;
        HRESULT hr =
            com::MethodAnswer(control.Driver().InvokeMethod(
                                  dispid::signQVTFile, &signedCode, container.Path(), image.Path(),
                                  description, static_cast<VARIANT*>(&resultText), 0),
                              signedCode);
        if (FAILED(hr)) return hr;
        if (hr = WriteSignatureStream(root.get(), container.Path()); FAILED(hr)) return hr;
    } else {
        return opened;
    }
    // The document changes here, as a whole.
    if (HRESULT hr = root->Commit(STGC_DEFAULT); FAILED(hr)) {
        QVT_LOG_ERROR(kLogTag, "Could not write the signed document");
        return hr;
    }
    return S_OK;
}

}  // namespace

HRESULT DeleteLastSignature(const std::string& document) {
    ForgetSignatureBlocks();
    ComPtr<IStorage> root;
    ComPtr<IStream> stream;
    if (HRESULT hr = OpenSignature(document, DocumentUse::LastSigner, IDS_FILE_NOT_SIGNED,
                                   "No signers, stream does not exist", root, stream);
        FAILED(hr)) {
        return hr;
    }
    TemporaryFile image;
    if (HRESULT hr = WriteImage(root.get(), State().workbook, &image); FAILED(hr)) return hr;
    TemporaryFile container;
    if (HRESULT hr = StreamToTemporaryFile(stream.get(), &container); FAILED(hr)) return hr;
    Variant code;
    const HRESULT hr = com::MethodAnswer(
        ZulOfficeApp().TheControls().Signing().InvokeMethod(
            dispid::deleteLastSignatureQVTFileWithData, &code, container.Path(), image.Path()),
        code);
    if (FAILED(hr)) {
        QVT_LOG_ERROR(kLogTag, "DeleteLastSignature failed");
        return hr;
    }
    DropKeptContainer();
    ModuleState& state = State();
    state.keptContainer = container.Keep();
    state.keptFor = document;
    state.kept = true;
    return hr;
}

namespace {

// The first step's choice of container, and the control's prepare step on it. `container`
// is the new temporary container; *prepared is the container that was prepared.
HRESULT PrepareContainer(const SignRequest& request,
                         const std::optional<std::string>& wordContainer, IStorage* root,
                         const std::string& image, TemporaryFile& container,
                         SigningControl& control, std::string* prepared) {
    const std::string description = Description(request);
    // After a deletion of the last signature of this document the kept container is the one
    // signed over; one kept for another document is dropped here, before anything is decided.
    const std::string keptFile = State().kept ? KeptContainerFor(request.document) : std::string();
    // The Word form names the container that holds the document's signatures, or none;
    // otherwise the document's own "Quenda-30" holds them, when it exists.
    bool existing = wordContainer.has_value() && !wordContainer->empty();
    ComPtr<IStream> stream;
    if (!wordContainer.has_value()) {
        const HRESULT opened = OpenStream(root, kZulOfficeSignatureStream, &stream);
        if (FAILED(opened) && opened != STG_E_FILENOTFOUND) return opened;
        existing = SUCCEEDED(opened);
    }
    if (existing) {
        if (HRESULT hr = SelectProfile(control.Driver().get()); FAILED(hr)) return hr;
        if (wordContainer.has_value()) {
            if (!CopyFile(wordContainer->c_str(), container.Path().c_str(), FALSE)) {
                QVT_LOG_ERROR(kLogTag, "Could not copy the container file %s",
                              wordContainer->c_str());
                State().pendingMessage = IDS_GENERAL_FAIL;
                return E_FAIL;
            }
        } else {
            ULONGLONG size = 0;
            if (HRESULT hr = StreamSize(stream.get(), &size); FAILED(hr)) return hr;
            if (keptFile.empty() && !StreamToFile(stream.get(), container.Path(), size)) {
                return E_FAIL;
            }
        }
    }
    if (existing) {
        *prepared = keptFile.empty() ? container.Path() : keptFile;
    } else {
        Selection selection;
        selection.container = container.Path();
        selection.selectPolicy = true;
        selection.create = true;
        selection.control = control.Driver().get();
        if (HRESULT hr = SelectProfileAndPolicy(selection); FAILED(hr)) return hr;
        *prepared = container.Path();
    }
    Variant code;
    Variant resultText;
    return com::MethodAnswer(
        control.Driver().InvokeMethod(dispid::prepareForSigningOverQVTFile, &code, *prepared, image,
                                      description, static_cast<VARIANT*>(&resultText)),
        code);
}

// The signature block's picture for the prepared signature: the control's own bitmap file
// under "overlap", else the composed block.
HRESULT SignatureBlockFile(com::DispatchDriver& control, std::string* bitmapFile) {
    if (!IsOverlap(ReadSignBlockSettings())) return ComposeSignatureBlock(control, bitmapFile);
    com::Bstr name;
    Variant code;
    const HRESULT hr = com::MethodAnswer(
        control.InvokeMethod(dispid::getSignatureBitmapFileName, &code, name.out()), code);
    if (FAILED(hr)) return hr;
    *bitmapFile = com::BstrToUtf8(name.get());
    return hr;
}

}  // namespace

HRESULT PrepareSignOver(const SignRequest& request, const std::optional<std::string>& wordContainer,
                        std::string* bitmapFile) {
    bitmapFile->clear();
    ForgetSignatureBlocks();
    ComPtr<IStorage> root;
    if (HRESULT hr = OpenDocument(request.document, DocumentUse::Prepare, &root); FAILED(hr)) {
        return hr;
    }
    TemporaryFile image;
    if (HRESULT hr = WriteImage(root.get(), State().workbook, &image); FAILED(hr)) return hr;
    TemporaryFile container;
    if (HRESULT hr = container.Create(); FAILED(hr)) return hr;
    SigningControl control(nullptr);
    std::string prepared;
    if (HRESULT hr = PrepareContainer(request, wordContainer, root.get(), image.Path(), container,
                                      control, &prepared);
        FAILED(hr)) {
        return hr;
    }
    root.Reset();
    const HRESULT hr = SignatureBlockFile(control.Driver(), bitmapFile);
    if (FAILED(hr)) return hr;
    ModuleState& state = State();
    // The picture handed out is the one the signature will cover: kept for the composite
    // export once the second step has signed.
    std::vector<uint8_t> picture;
    if (!bitmapFile->empty() &&
        win::ReadRegularFile(win::MapPath(*bitmapFile), kLargestBlock, picture) == ERROR_SUCCESS) {
        state.preparedBlock.assign(picture.begin(), picture.end());
    }
    // The prepared container waits for the second step; one an earlier first step kept is
    // deleted (a container the deletion of the last signature kept is the one prepared).
    if (prepared == container.Path()) {
        DropKeptContainer();
        state.keptContainer = container.Keep();
        state.keptFor = request.document;
    }
    return hr;
}

HRESULT SignOverAfterPreparation(const std::string& document, const std::string& bitmapId) {
    // An empty name when no first step kept one for this document: the control then refuses.
    const std::string kept = KeptContainerFor(document);
    HRESULT hr = [&] {
        ComPtr<IStorage> root;
        if (HRESULT opened = OpenDocument(document, DocumentUse::Sign, &root); FAILED(opened)) {
            return opened;
        }
        TemporaryFile image;
        if (HRESULT written = WriteImage(root.get(), State().workbook, &image); FAILED(written)) {
            return written;
        }
        Variant code;
        Variant resultText;
        if (HRESULT signedOver = com::MethodAnswer(
                ZulOfficeApp().TheControls().Signing().InvokeMethod(
                    dispid::signOverAfterPreparationQVTFile, &code, kept, image.Path(),
                    static_cast<VARIANT*>(&resultText), 0, bitmapId),
                code);
            FAILED(signedOver)) {
            return signedOver;
        }
        if (HRESULT stored = WriteSignatureStream(root.get(), kept); FAILED(stored)) {
            QVT_LOG_ERROR(kLogTag, "Could not create Quenda-30 stream");
            return stored;
        }
        // The document changes here, as a whole.
        return root->Commit(STGC_DEFAULT);
    }();
    DropKeptContainer();
    ModuleState& state = State();
    state.kept = false;
    state.signedBlock = SUCCEEDED(hr) ? std::move(state.preparedBlock) : std::string();
    state.preparedBlock.clear();
    return hr;
}

HRESULT AttachStream(const std::string& containerFile, const std::string& document) {
    // Only a container of a document's signatures takes their place: one that signs other
    // data would read as the document's signature.
    if (const auto problem = office::SignatureContainerProblem(containerFile)) {
        QVT_LOG_ERROR(kLogTag, "%s %s: not attached", containerFile.c_str(), problem->c_str());
        return E_FAIL;
    }
    ComPtr<IStorage> root;
    if (HRESULT hr = OpenDocument(document, DocumentUse::Sign, &root); FAILED(hr)) return hr;
    if (HRESULT hr = WriteSignatureStream(root.get(), containerFile); FAILED(hr)) return hr;
    // A document that could not be written says why (a file-size limit, a full disk).
    return root->Commit(STGC_DEFAULT);
}

HRESULT CompositeBitmap(IDispatch* signingControl, std::string* bitmapFile) {
    bitmapFile->clear();
    SigningControl control(signingControl);
    if (HoldsSignature(control.Driver())) return SignatureBlockFile(control.Driver(), bitmapFile);
    // The control has reset what it knew once the signature was made: the module's control
    // gives the block of the sign-over it completed last, as it was placed and signed; with
    // none, no block is drawn rather than one that names nobody.
    const std::string& signedBlock = State().signedBlock;
    if (signingControl != nullptr || signedBlock.empty()) {
        QVT_LOG_ERROR(kLogTag, "No signature is being made: there is no signature block");
        return kNoSignatureBlock;
    }
    TemporaryFile copy;
    if (HRESULT hr = copy.Create(); FAILED(hr)) return hr;
    if (win::ReplaceFile(win::MapPath(copy.Path()), signedBlock, 0600, nullptr,
                         win::Durability::Scratch) != ERROR_SUCCESS) {
        return E_FAIL;
    }
    *bitmapFile = copy.Keep();
    return S_OK;
}

}  // namespace qvt::zuloffice
