/*
 * Carries out the flows that sign, verify, encrypt and decrypt compound documents, with the
 * smaller ones around them. A signing flow opens the root storage, flattens it into a temporary
 * image, copies the signature container out of its stream or makes a new one, lets the signing
 * control work on container and image, then stores the container and commits the root. Flows in
 * two steps meet in the module state: keptContainer holds the file, keptFor the document it
 * belongs to, and kept says that a deletion left it. Results travel as HRESULTs, and several
 * failures also leave a pendingMessage there.
 */
#include "Flows.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "DocumentFiles.h"
#include "FileNames.h"
#include "FlattenStorage.h"
#include "Messages.h"
#include "SignatureBlock.h"
#include "State.h"
#include "ZulOfficeApp.h"
#include "com/bstr.h"
#include "com/com_ptr.h"
#include "com/runtime.h"
#include "log/QvtLog.h"
#include "resource.h"
#include "ui/afxdlgs.h"
#include "ui/user.h"
#include "win/files.h"
#include "win/paths.h"
#include "win/reg_key.h"
#include "win/strings.h"
#include "xferlink/HtransCtl.h"
#include "zedivaz/Zedivaz.h"
#include "zulbnr/Dnrapi.h"
#include "zulbpsui/Common.h"
#include "zuloffice/ZulOffice.h"

namespace qvt::zuloffice {
namespace {

namespace dispid = zulbnr::dispid;
using com::ComPtr;
using com::Variant;

// The Windows error 1223 (0x4C7, cancelled) in HRESULT form. SelectProfileAndPolicy compares with
// it so that a cancelled dialog ends the flow without an error line in the log.
constexpr HRESULT kCancelled = static_cast<HRESULT>(0x800704C7);

// A policy selection server method's outcome: the call's own failure, else the result it
// reported (a cancel in its dialogs is a result of 0x800704C7 with the call succeeding).
HRESULT ServerResult(HRESULT called, LONG result) {
    // The call's own failure goes first, since the result says something only when the method ran.
    // A cancel arrives as S_OK with 0x800704C7, which is negative as a LONG and so becomes the
    // failure. A positive result counts as success and its value is lost here.
    if (FAILED(called)) return called;
    return result < 0 ? static_cast<HRESULT>(result) : S_OK;
}

// Opens the document for the flow's use and its "Quenda-30" for reading; a document without
// one ends the flow with its log line and message.
HRESULT OpenSignature(const std::string& document, DocumentUse use, UINT missing,
                      const char* logLine, ComPtr<IStorage>& root, ComPtr<IStream>& stream) {
    if (HRESULT hr = OpenDocument(document, use, &root); FAILED(hr)) return hr;
    // Whatever the reason the stream does not open, the document is treated as one without a
    // signature.
    if (FAILED(OpenStream(root.get(), kZulOfficeSignatureStream, &stream))) {
        QVT_LOG_ERROR(kLogTag, "%s", logLine);
        State().pendingMessage = missing;
        return E_FAIL;
    }
    return S_OK;
}

// The document's description that the signing pages show.
std::string Description(const SignRequest& request) {
    // The name is there in each description; author, company and title are added only when filled
    // in, each closed by a line break and a tab that indents what follows. The subject comes last
    // and gets no line end.
    std::string text = LoadText(IDS_DESCRIPTION_NAME) + request.document + "\r\n\t";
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

// The caller receives the reference and must release it, which the callers here do by passing a
// ComPtr. The creation's own error code goes back, beside the pending message.
HRESULT CreateSelectionServer(ICommon3_1** server) {
    const HRESULT hr = CoCreateInstance(CLSID_Common, nullptr, CLSCTX_INPROC_SERVER,
                                        IID_ICommon3_1, reinterpret_cast<void**>(server));
    if (FAILED(hr)) {
        QVT_LOG_ERROR(kLogTag, "Could not create zulbpsui control");
        State().pendingMessage = IDS_CONTROLS_FAILED;
    }
    return hr;
}

// The defaults ask for the least, a profile for signing. container and dataFile are read only when
// create is set.
struct Selection {
    std::string container;       // "" for none
    std::string dataFile;        // "" for none
    ULONG operation = 0;         // 0 signing, 1 encryption
    bool selectPolicy = false;
    bool create = false;
    IDispatch* control = nullptr;  // the signing or the encryption control
};

// Profile and policy selection: the user's profile applied to the control, then (when
// asked) a policy, and (when asked) the container file made under it.
HRESULT SelectProfileAndPolicy(const Selection& selection) {
    ComPtr<ICommon3_1> server;
    if (HRESULT hr = CreateSelectionServer(&server); FAILED(hr)) return hr;
    Variant profile;
    Variant text;
    LONG result = 0;
    // The first argument tells the two questions apart: 1 asks for a profile here, 0 asks for a
    // policy further down.
    HRESULT hr =
        ServerResult(server->SelectPolicy(1, selection.operation, &profile, &text, &result), result);
    if (FAILED(hr)) {
        if (hr != kCancelled) QVT_LOG_ERROR(kLogTag, "Select profile failed");
        return hr;
    }
    // A call that succeeds but leaves the variant empty means that no profile was picked.
    // DecodeProfile then gets null and applies the default one.
    const bool chosen = profile.vt != VT_EMPTY;
    // Set back before each call, so that a value left by the previous method cannot pass for the
    // outcome of this one.
    result = 0;
    hr = ServerResult(server->DecodeProfile(chosen ? &profile : nullptr, selection.control,
                                            selection.operation, &text, &result),
                      result);
    if (FAILED(hr)) {
        QVT_LOG_ERROR(kLogTag, chosen ? "DecodeProfile failed" : "DecodeProfile (default) failed");
        return hr;
    }
    Variant policy;
    LONG policyGiven = 0;
    // A chosen profile makes the policy question fall away even when the caller asked for it, and
    // policyGiven stays 0.
    if (selection.selectPolicy && !chosen) {
        result = 0;
        hr = ServerResult(server->SelectPolicy(0, 0, &policy, &text, &result), result);
        if (FAILED(hr)) {
            if (hr != kCancelled) QVT_LOG_ERROR(kLogTag, "Select policy failed");
            return hr;
        }
        policyGiven = policy.vt != VT_EMPTY ? 1 : 0;
    }
    // The container is made last, when the control has its profile and the policy is settled; a
    // cancel in either dialog thus leaves no new file. policy is passed in both cases, and
    // policyGiven tells whether it holds one.
    if (selection.create) {
        com::Bstr container = com::Bstr::FromUtf8(selection.container);
        com::Bstr data = com::Bstr::FromUtf8(selection.dataFile);
        result = 0;
        hr = ServerResult(server->CreateQVTFile(container.get(), nullptr, data.get(), 0, &policy,
                                                policyGiven, &text, &result),
                          result);
        if (FAILED(hr)) {
            QVT_LOG_ERROR(kLogTag, "CreateQVTFile failed");
            return hr;
        }
    }
    return S_OK;
}

// Profile selection alone: the user's profile applied to the control.
HRESULT SelectProfile(IDispatch* control) {
    // With the defaults for the other fields neither a policy nor a container is asked for, and
    // the operation is 0, signing.
    Selection selection;
    selection.control = control;
    return SelectProfileAndPolicy(selection);
}

// The signing control a flow signs with: the caller's for the given-policy form, attached
// for the call only, or the module's.
class SigningControl {
public:
    // A null control selects the module's own, so a flow without a caller's control can pass
    // nullptr and use the same code.
    explicit SigningControl(IDispatch* given)
        : driver_(given != nullptr ? given : ZulOfficeApp().TheControls().Signing().get(),
                  false) {}
    com::DispatchDriver& Driver() { return driver_; }

private:
    com::DispatchDriver driver_;
};

bool FileExists(const std::string& path) {
    const std::string mapped = win::MapPath(path);
    struct stat status{};
    // stat follows links, so a link that points nowhere counts as no file.
    return !mapped.empty() && ::stat(mapped.c_str(), &status) == 0;
}

// The file dialog of encrypted containers (open or Save As); false when cancelled.
bool ChooseContainerFile(bool open, std::string* chosen) {
    // The dialog expects pairs of zero-terminated strings with one more zero at the end: label,
    // zero, "*.QVT", zero, zero. The zeros are added by count because a literal would end at the
    // first one.
    const std::string filter = LoadText(IDS_ENCRYPTED_FILTER) + std::string(1, '\0') + "*.QVT" +
                               std::string(2, '\0');
    // Zeroed, so that the dialog opens without a proposed name, and one byte longer than the
    // nMaxFile given below.
    char file[MAX_PATH + 1] = {};
    OPENFILENAME dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = GetActiveWindow();
    dialog.lpstrFilter = filter.c_str();
    dialog.lpstrFile = file;
    dialog.nMaxFile = MAX_PATH;
    dialog.Flags = OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST;
    // The dialog functions return false for an error as well as for a cancel, and the callers
    // treat both as a cancel.
    if (!(open ? GetOpenFileName(&dialog) : GetSaveFileName(&dialog))) return false;
    *chosen = file;
    return true;
}

// SecureDelete under the user's product key; missing counts as not set.
bool SecureDeleteSet() {
    win::RegKey product;
    if (product.Open(HKEY_CURRENT_USER, "Software\\Quenda Technologies\\quenda QVT", KEY_READ) !=
        ERROR_SUCCESS) {
        QVT_LOG_ERROR(kLogTag, "Root Key for shred file could not be opened");
        return false;
    }
    // A value that is missing is logged and then read as 0, the same answer as a value that is
    // switched off.
    const auto value = product.ReadDword("SecureDelete");
    if (!value.Found()) QVT_LOG_ERROR(kLogTag, "ShredFile key could not be read");
    return value.ValueOr(0) != 0;
}

// Renames a file over another (the encrypted container over an earlier one).
bool MoveFileReplacing(const std::string& from, const std::string& to) {
    const std::string source = win::MapPath(from);
    const std::string target = win::MapPath(to);
    // rename puts the new file in the target's place in one step, so there is no moment without a
    // target. It works only within one file system, which a source in the target's own folder
    // fulfils.
    return !source.empty() && !target.empty() && ::rename(source.c_str(), target.c_str()) == 0;
}

// Moves a file to a name no file has yet (the decrypted document), without execute
// permission. Across file systems (the temporary folder on another one than the target's) the
// file is copied into a target made exclusively and the source removed; a copy that fails
// removes what it wrote.
bool MoveFileNew(const std::string& from, const std::string& to) {
    const std::string source = win::MapPath(from);
    const std::string target = win::MapPath(to);
    if (source.empty() || target.empty()) return false;
    // RENAME_NOREPLACE joins the check and the move: a target that appeared after its name was
    // chosen makes the call fail instead of being overwritten.
    if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
        ::chmod(target.c_str(), 0600);
        return true;
    }
    // Only a move between file systems goes on to the copy. A target that exists already, for one,
    // ends here with the source still in place.
    if (errno != EXDEV) return false;
    const win::UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) return false;
    // O_EXCL refuses a name that is taken, a link included, so the copy keeps the promise of the
    // rename above not to overwrite. The mode gives the file no execute permission.
    win::UniqueFd out(
        ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!out) return false;
    bool copied = true;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(in.Get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            // Zero is the end of the file and a good copy; a negative count is a read error, and
            // the partial target must go.
            copied = got == 0;
            break;
        }
        if (!win::WriteAll(out.Get(), buffer, static_cast<size_t>(got))) {
            copied = false;
            break;
        }
    }
    // Close belongs to the check because a write error may be reported only there. The source
    // still exists at this point, so removing the target loses nothing.
    if (!copied || !out.Close()) {
        ::unlink(target.c_str());
        return false;
    }
    // The target is complete, so the outcome of removing the source does not change the answer.
    // Shredding is tried first and plain deletion steps in when it fails.
    ShredFile(from.c_str()) || DeleteFile(from.c_str());
    return true;
}

HRESULT SignDocument(const SignRequest& request);

}  // namespace

// Wraps SignDocument so that its early returns also pass the cleanup: a container kept by a
// deletion serves one signing attempt, successful or not. One kept by a verification or a first
// signing step does not set the flag and is left alone here.
HRESULT SignCompoundDocument(const SignRequest& request) {
    const HRESULT hr = SignDocument(request);
    // The container a deletion kept is used up (or given up) by the signing that follows.
    if (State().kept) DropKeptContainer();
    State().kept = false;
    return hr;
}

namespace {

HRESULT SignDocument(const SignRequest& request) {
    // In the given form the caller brings the control, the description text and the policy, so the
    // profile and policy dialogs are skipped.
    const bool given = request.signingControl != nullptr;
    ComPtr<IStorage> root;
    if (HRESULT hr = OpenDocument(request.document, DocumentUse::Sign, &root); FAILED(hr)) {
        return hr;
    }
    TemporaryFile image;
    // The image is made before a stream of the document is held open, since the flattening opens
    // the streams it reads exclusively. It leaves "Quenda-30" out, so destroying or rewriting that
    // stream later does not make the image stale.
    if (HRESULT hr = WriteImage(root.get(), State().workbook, &image); FAILED(hr)) return hr;
    const std::string description = given ? request.text : Description(request);
    // A document with the older signature starts a new container.
    {
        ComPtr<IStream> older;
        if (SUCCEEDED(OpenStream(root.get(), kZulOfficeOlderSignatureStream, &older))) {
            // The stream was opened only to learn whether it exists; its content plays no part
            // here.
            older.Reset();
            // With this stream gone, the attempt to open it below answers STG_E_FILENOTFOUND and
            // the flow takes the branch that makes a new container. A failure to delete is logged
            // and does not end the flow.
            if (FAILED(root->DestroyElement(kZulOfficeSignatureStream))) {
                QVT_LOG_ERROR(kLogTag, "Could not delete Quenda-30 beside Quenda-");
            }
        }
    }
    SigningControl control(request.signingControl);
    Variant resultText;
    ComPtr<IStream> stream;
    // The result steers the rest: an open stream is signed over, STG_E_FILENOTFOUND means a first
    // signature, and another failure ends the flow with its own code.
    const HRESULT opened = OpenStream(root.get(), kZulOfficeSignatureStream, &stream);
    // The container the deletion of the last signature kept, when it was made for this
    // document; one made for another document is deleted, never signed into this one.
    const std::string kept = State().kept ? KeptContainerFor(request.document) : std::string();
    if (SUCCEEDED(opened)) {
        if (!given) {
            if (HRESULT hr = SelectProfile(control.Driver().get()); FAILED(hr)) return hr;
        }
        TemporaryFile copy;
        // The kept container goes before the stream. DeleteLastSignature does not write to the
        // document, so the stream still holds the deleted signature and copying it out would bring
        // that back.
        std::string container = kept;
        if (container.empty()) {
            if (HRESULT hr = StreamToTemporaryFile(stream.get(), &copy); FAILED(hr)) return hr;
            container = copy.Path();
        }
        // Closed before WriteSignatureStream stores the new container under the same name, because
        // a stream that is open cannot be opened a second time.
        stream.Reset();
        Variant signedCode;
        // The control signs the container file in place: the path handed over here is the one
        // whose content is stored in the document next.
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
            // Only a first signature needs the caller's selection server, so its absence is
            // reported here as E_POINTER and does not stop a document that is signed already.
            const HRESULT hr = request.selectionServer == nullptr
                                   ? E_POINTER
                                   : ServerResult(request.selectionServer->CreateQVTFile(
                                                      path.get(), nullptr, data.get(), 0,
                                                      request.policy, request.policyGiven ? 1 : 0,
                                                      &text, &result),
                                                  result);
            if (FAILED(hr)) {
                QVT_LOG_ERROR(kLogTag, "CreateQVTFile failed");
                return hr;
            }
        } else {
            // The user's choices decide the policy of the new container, which the server makes
            // under the temporary file's path. The image is not named here; the control gets it
            // with the signing call below.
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
        // On a failure from here to the commit the function returns without committing the root,
        // and the new container goes no further.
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

HRESULT VerifyCompoundDocument(const std::string& document, bool silent) {
    ComPtr<IStorage> root;
    if (HRESULT hr = OpenDocument(document, DocumentUse::Verify, &root); FAILED(hr)) return hr;
    ComPtr<IStream> stream;
    bool older = false;
    if (FAILED(OpenStream(root.get(), kZulOfficeSignatureStream, &stream))) {
        if (FAILED(OpenStream(root.get(), kZulOfficeOlderSignatureStream, &stream))) {
            QVT_LOG_ERROR(kLogTag, "No signature present, neither QVT 2.1 nor  QVT 3.0");
            State().pendingMessage = IDS_FILE_NOT_SIGNED;
            return E_FAIL;
        }
        // Remembered because the control has to be told about the older form before the
        // verification and set back after it.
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
    // From here on the two temporary files are enough, so the document is not held open while the
    // control and its server work.
    root.Reset();

    // This is the module's own control, used by reference, so a signature type or silent mode set
    // on it lasts beyond this call until it is set again.
    com::DispatchDriver& control = ZulOfficeApp().TheControls().Signing();
    Variant ignored;
    if (older && FAILED(com::MethodAnswer(
                     control.InvokeMethod(dispid::setSignatureType, &ignored, ".p7s"), ignored))) {
        QVT_LOG_ERROR(kLogTag, "Could not set sig type in NR to .p7s");
        return E_FAIL;
    }
    {
        ComPtr<ICommon3_1> server;
        if (HRESULT hr = CreateSelectionServer(&server); FAILED(hr)) return hr;
        Variant text;
        LONG result = 0;
        // No question is put to the user: the null profile makes the server apply the default one
        // to the control. The server is released at the end of the block, before the verification.
        if (HRESULT hr = ServerResult(
                server->DecodeProfile(nullptr, control.get(), 3, &text, &result), result);
            FAILED(hr)) {
            QVT_LOG_ERROR(kLogTag, "DecodeProfile failed");
            return hr;
        }
    }
    // The mode has to be set before verifyQVTFile runs, since that is the call it is meant to
    // quieten.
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
    // These three codes are positive, so they pass the FAILED test above as successes. They mark a
    // container that the verification changed and that WriteStoredResponse can later put into the
    // document.
    const bool updated = verified == 0x46801 || verified == 0x46802 || verified == 0x46803;
    ModuleState& state = State();
    if (updated) {
        // The earlier file is dropped first, because overwriting keptContainer would lose its path
        // and leave it on the disk.
        DropKeptContainer();
        // Keep hands the file from the local object to the module state, so that it outlives this
        // function. keptFor ties it to this document, and a request for another one does not get
        // it.
        state.keptContainer = container.Keep();
        state.keptFor = document;
        state.responseToSave = true;
    } else {
        state.responseToSave = false;
    }
    // The empty type undoes the ".p7s" set above, so that the next flow on the shared control does
    // not inherit it.
    if (older && FAILED(com::MethodAnswer(
                     control.InvokeMethod(dispid::setSignatureType, &ignored, ""), ignored))) {
        return E_FAIL;
    }
    // Returned as it came and not as S_OK, so that the caller can tell the three updating codes
    // from a plain success.
    return verified;
}

HRESULT WriteStoredResponse(const std::string& document) {
    ModuleState& state = State();
    // The second half of a verification that changed its container: VerifyCompoundDocument must
    // have kept one for this very document. Otherwise the name is empty and the flow ends with the
    // general message.
    const std::string kept = KeptContainerFor(document);
    HRESULT hr = S_OK;
    {
        // The inner block releases the document before the kept container is dropped.
        ComPtr<IStorage> root;
        hr = OpenDocument(document, DocumentUse::WriteBack, &root);
        if (SUCCEEDED(hr)) {
            ComPtr<IStream> stream;
            // Opened only to make sure that the document still carries a signature to replace; it
            // is closed again before the stream is rewritten.
            if (FAILED(OpenStream(root.get(), kZulOfficeSignatureStream, &stream))) {
                QVT_LOG_ERROR(kLogTag, "Stream not present");
                state.pendingMessage = IDS_FILE_NOT_SIGNED;
                hr = E_FAIL;
            } else if (kept.empty()) {
                state.pendingMessage = IDS_GENERAL_FAIL;
                hr = E_FAIL;
            } else {
                stream.Reset();
                hr = WriteSignatureStream(root.get(), kept);
                // The commit depends on a complete write, so a stream that was stored only in part
                // is not committed.
                if (SUCCEEDED(hr)) hr = root->Commit(STGC_DEFAULT);
            }
        }
    }
    // Dropped on success and on failure alike. After a failed write a new verification has to
    // supply the container again.
    DropKeptContainer();
    return hr;
}

HRESULT GetLastSigner(const std::string& document, std::string* signerId) {
    // *signerId is written only when the control succeeds and answers with a string; otherwise it
    // keeps the caller's value.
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
    // The identifier comes back through the by-reference argument id, while code receives the
    // method's own result.
    const HRESULT hr = com::MethodAnswer(ZulOfficeApp().TheControls().Signing().InvokeMethod(
                                             dispid::getSignerIdOfLastSignerQVTFile, &code,
                                             container.Path(), static_cast<VARIANT*>(&id)),
                                         code);
    // The control hands the identifier over as a byte string (its text's bytes in the BSTR).
    if (SUCCEEDED(hr) && id.vt == VT_BSTR) *signerId = com::BstrBytes(id.bstrVal);
    return hr;
}

// Removes the signature from a temporary copy of the container and keeps that copy; the document
// itself is not written. The next SignCompoundDocument or PrepareSignOver for the same document
// takes the kept copy instead of the stream, and that signing brings the deletion into the
// document.
HRESULT DeleteLastSignature(const std::string& document) {
    ComPtr<IStorage> root;
    ComPtr<IStream> stream;
    if (HRESULT hr = OpenSignature(document, DocumentUse::LastSigner, IDS_FILE_NOT_SIGNED,
                                   "No signers, stream does not exist", root, stream);
        FAILED(hr)) {
        return hr;
    }
    TemporaryFile image;
    // The signature stream may stay open meanwhile, because it is the one that the flattening
    // skips and does not open.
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
    // Only after the control succeeded is an earlier container given up, so a failed deletion
    // leaves the module state as it was.
    DropKeptContainer();
    ModuleState& state = State();
    state.keptContainer = container.Keep();
    state.keptFor = document;
    // This flag sets the case apart from a verification, which fills keptContainer and keptFor
    // too: only with it do the signing flows start from the kept file.
    state.kept = true;
    return hr;
}

HRESULT ViewPolicy(const std::string& document) {
    // Made before the document is opened, so a server that cannot be created is reported ahead of
    // a missing signature.
    ComPtr<ICommon3_1> server;
    if (HRESULT hr = CreateSelectionServer(&server); FAILED(hr)) return hr;
    ComPtr<IStorage> root;
    ComPtr<IStream> stream;
    if (HRESULT hr = OpenSignature(document, DocumentUse::PolicyView, IDS_NO_POLICY,
                                   "Stream not present", root, stream);
        FAILED(hr)) {
        return hr;
    }
    // The server takes a path and not a stream, so the container is copied to a file, which must
    // live until ViewPolicy returns.
    TemporaryFile container;
    if (HRESULT hr = StreamToTemporaryFile(stream.get(), &container); FAILED(hr)) return hr;
    com::Bstr path = com::Bstr::FromUtf8(container.Path());
    Variant text;
    LONG result = 0;
    const HRESULT hr = ServerResult(server->ViewPolicy(path.get(), &text, &result), result);
    if (FAILED(hr)) QVT_LOG_ERROR(kLogTag, "ViewPolicy failed");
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
        // Only STG_E_FILENOTFOUND means an unsigned document. Taking another failure for it would
        // start a new container over signatures that merely could not be opened.
        if (FAILED(opened) && opened != STG_E_FILENOTFOUND) return opened;
        existing = SUCCEEDED(opened);
    }
    if (existing) {
        if (HRESULT hr = SelectProfile(control.Driver().get()); FAILED(hr)) return hr;
        if (wordContainer.has_value()) {
            // The control is to change a copy and not the Word form's own container. FALSE allows
            // the overwriting that is needed here, as the temporary file exists already.
            if (!CopyFile(wordContainer->c_str(), container.Path().c_str(), FALSE)) {
                QVT_LOG_ERROR(kLogTag, "Could not copy the container file %s",
                              wordContainer->c_str());
                State().pendingMessage = IDS_GENERAL_FAIL;
                return E_FAIL;
            }
        } else {
            ULONGLONG size = 0;
            if (HRESULT hr = StreamSize(stream.get(), &size); FAILED(hr)) return hr;
            // With a kept container there is nothing to copy: the stream still holds the deleted
            // signature, and the kept file is prepared in its place.
            if (keptFile.empty() && !StreamToFile(stream.get(), container.Path(), size)) {
                return E_FAIL;
            }
        }
    }
    if (existing) {
        *prepared = keptFile.empty() ? container.Path() : keptFile;
    } else {
        // Without earlier signatures the steps are those of a first signature in SignDocument:
        // profile, then policy, then a new container at the temporary path.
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
    // The second step has to sign over this same file, so its path goes back through *prepared and
    // the caller makes sure that the file is kept.
    return com::MethodAnswer(
        control.Driver().InvokeMethod(dispid::prepareForSigningOverQVTFile, &code, *prepared, image,
                                      description, static_cast<VARIANT*>(&resultText)),
        code);
}

// The signature block's picture for the prepared signature: the control's own bitmap file
// under "overlap", else the composed block.
HRESULT SignatureBlockFile(com::DispatchDriver& control, std::string* bitmapFile) {
    if (!IsOverlap(ReadSignBlockSettings())) return ComposeSignatureBlock(control, bitmapFile);
    // The control allocates the string through out(), and name then owns it, so it is freed on the
    // failure path as well.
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
    // Cleared first, so that a failure leaves an empty name and not the picture of an earlier
    // call.
    bitmapFile->clear();
    ComPtr<IStorage> root;
    if (HRESULT hr = OpenDocument(request.document, DocumentUse::Prepare, &root); FAILED(hr)) {
        return hr;
    }
    TemporaryFile image;
    if (HRESULT hr = WriteImage(root.get(), State().workbook, &image); FAILED(hr)) return hr;
    TemporaryFile container;
    if (HRESULT hr = container.Create(); FAILED(hr)) return hr;
    // The module's own control, which SignOverAfterPreparation calls as well, so that both steps
    // talk to the same place.
    SigningControl control(nullptr);
    std::string prepared;
    if (HRESULT hr = PrepareContainer(request, wordContainer, root.get(), image.Path(), container,
                                      control, &prepared);
        FAILED(hr)) {
        return hr;
    }
    // The picture depends on the control alone, so the document is closed before it is made.
    root.Reset();
    const HRESULT hr = SignatureBlockFile(control.Driver(), bitmapFile);
    if (FAILED(hr)) return hr;
    // The prepared container waits for the second step; one an earlier first step kept is
    // deleted (a container the deletion of the last signature kept is the one prepared).
    ModuleState& state = State();
    // Equal paths mean that the new temporary file was prepared and has to be kept. Otherwise the
    // kept container was the one prepared: the module state names it already, and dropping it
    // would delete the file that the second step needs.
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
    // The lambda gathers the early returns in one place, so that each of them reaches the cleanup
    // after it. A prepared container serves one attempt, and another one needs a new first step.
    HRESULT hr = [&] {
        ComPtr<IStorage> root;
        if (HRESULT opened = OpenDocument(document, DocumentUse::Sign, &root); FAILED(opened)) {
            return opened;
        }
        TemporaryFile image;
        // The image is not kept from the first step but made again, from the document as it stands
        // now.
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
        // The control has signed the kept file in place, so that file is what goes into the
        // document.
        if (HRESULT stored = WriteSignatureStream(root.get(), kept); FAILED(stored)) {
            QVT_LOG_ERROR(kLogTag, "Could not create Quenda-30 stream");
            return stored;
        }
        // The document changes here, as a whole.
        return root->Commit(STGC_DEFAULT);
    }();
    DropKeptContainer();
    State().kept = false;
    return hr;
}

HRESULT EncryptCompoundDocument(const std::string& document) {
    // The ending is added to the whole name, so the document's own extension survives: "a.doc"
    // gives "a.doc.QVT".
    std::string target = document + ".QVT";
    if (FileExists(target)) {
        const std::string question =
            LoadText(IDS_FILE_EXISTS_BEFORE) + target + LoadText(IDS_FILE_EXISTS_AFTER);
        // Yes keeps the target, and the finished container replaces the earlier one at the end.
        // Another answer leads to the Save As dialog.
        if (MessageBox(nullptr, question.c_str(), LoadText(IDS_CAPTION).c_str(), MB_YESNO) !=
            IDYES) {
            std::string chosen;
            if (!ChooseContainerFile(false, &chosen)) {
                QVT_LOG_ERROR(kLogTag, "User clicked Cancel button while SaveAs was popped");
                return kCancelled;
            }
            // The folder the user chose, the chosen name, the document's own extension.
            const size_t slash = chosen.find_last_of("\\/");
            const size_t dot = chosen.rfind('.');
            // A dot counts only after the last slash, so a dot in a folder name is not taken for
            // an extension: "x.y\plan" stays whole, while "out\plan.QVT" gives "out\plan".
            const std::string base =
                dot != std::string::npos && (slash == std::string::npos || dot > slash)
                    ? chosen.substr(0, dot)
                    : chosen;
            const size_t documentDot = document.rfind('.');
            const size_t documentSlash = document.find_last_of("\\/");
            // The same rule for the document's name; a document without an extension contributes
            // nothing.
            const std::string extension =
                documentDot != std::string::npos &&
                        (documentSlash == std::string::npos || documentDot > documentSlash)
                    ? document.substr(documentDot)
                    : std::string();
            // For the document "a.doc" and the chosen name "b.QVT" the base is "b" and the
            // extension ".doc", which gives "b.doc.QVT".
            target = base + extension + ".QVT";
        }
    }
    // The container is made under a temporary name beside the target and takes the target's
    // place only when the encryption succeeded: an earlier target survives a failure.
    const std::string building = target + ".part";
    // Removes what an interrupted earlier run may have left under this name. The result is ignored
    // because normally there is nothing to delete.
    DeleteFile(building.c_str());
    // Each failure after this point calls it, so that no half-made container stays beside the
    // target.
    auto cleanup = [&] { ShredFile(building.c_str()) || DeleteFile(building.c_str()); };
    com::DispatchDriver& encryption = ZulOfficeApp().TheControls().Encryption();
    Selection selection;
    selection.container = building;
    selection.dataFile = document;
    selection.operation = psui::kSelectForEncryption;
    selection.selectPolicy = true;
    selection.create = true;
    selection.control = encryption.get();
    // This step can already have made the container file, so a failure or a cancel here needs the
    // cleanup as well.
    if (HRESULT hr = SelectProfileAndPolicy(selection); FAILED(hr)) {
        cleanup();
        return hr;
    }
    Variant code;
    Variant text;
    const HRESULT hr =
        com::MethodAnswer(encryption.InvokeMethod(zedivaz::dispid::encryptQVTFile, &code, building,
                                                  document, static_cast<VARIANT*>(&text)),
                          code);
    if (FAILED(hr)) {
        QVT_LOG_ERROR(kLogTag, "encryptQVTFile failed");
        cleanup();
        return hr;
    }
    // Needs the finished container, since an earlier target is gone once the rename succeeds.
    if (!MoveFileReplacing(building, target)) {
        cleanup();
        State().pendingMessage = IDS_CANNOT_RENAME;
        return E_FAIL;
    }
    // The setting picks only the wording of the question. The encryption is complete by now, and
    // neither answer changes the result.
    const UINT question = SecureDeleteSet() ? IDS_DELETE_ORIGINAL_SHREDDED : IDS_DELETE_ORIGINAL;
    if (MessageBox(nullptr, LoadText(question).c_str(), LoadText(IDS_CAPTION).c_str(),
                   MB_YESNO) == IDYES) {
        ShredFile(document.c_str());
    }
    return S_OK;
}

HRESULT DecryptCompoundDocument(std::string* decryptedDocument) {
    decryptedDocument->clear();
    std::string chosen;
    if (!ChooseContainerFile(true, &chosen)) {
        QVT_LOG_ERROR(kLogTag, "User clicked Cancel button");
        return kCancelled;
    }
    ComPtr<ICommon3_1> server;
    if (HRESULT hr = CreateSelectionServer(&server); FAILED(hr)) {
        QVT_LOG_ERROR(kLogTag, "CCI of zulbpsUI control failed");
        return hr;
    }
    com::Bstr container = com::Bstr::FromUtf8(chosen);
    Variant storedName;
    Variant temporaryName;
    Variant text;
    text.vt = VT_BSTR;
    text.bstrVal = nullptr;
    LONG result = 0;
    const HRESULT hr = ServerResult(server->VerifyDecryptQVTFile(container.get(), nullptr, 1,
                                                                  &storedName, &temporaryName,
                                                                  &text, &result),
                                    result);
    if (FAILED(hr)) {
        QVT_LOG_ERROR(kLogTag, "VerifyDecryptQVTFile failed");
        return hr;
    }
    // ServerResult turned a positive result into S_OK, so the raw value is passed on here;
    // otherwise a success that carries a message would go unmentioned.
    ShowErrorMessageFor(static_cast<HRESULT>(result));
    // The decrypted text is in this file already, so both failure paths below have to remove it. A
    // variant that holds no string gives an empty name, which counts as a failure.
    const std::string temporary =
        temporaryName.vt == VT_BSTR ? com::BstrToUtf8(temporaryName.bstrVal) : std::string();
    const std::string stored =
        storedName.vt == VT_BSTR ? BareFileName(com::BstrToUtf8(storedName.bstrVal)) : "";
    // The name is free only at the moment of the check. MoveFileNew looks again as part of the
    // move and refuses a name that was taken in between.
    const std::string name = stored.empty() ? std::string() : GetNextFileName(stored);
    if (name.empty()) {
        QVT_LOG_ERROR(kLogTag,
                      "GetNextFileName (which was called  from ZulOfficeDecrCompDoc) failed.");
        if (!temporary.empty()) DeleteFile(temporary.c_str());
        return E_FAIL;
    }
    if (temporary.empty() || !MoveFileNew(temporary, name)) {
        QVT_LOG_ERROR(kLogTag, "Could not move the decrypted file into place");
        // The plaintext is not left in the temporary folder.
        if (!temporary.empty()) ShredFile(temporary.c_str()) || DeleteFile(temporary.c_str());
        State().pendingMessage = IDS_CANNOT_RENAME;
        return E_FAIL;
    }
    *decryptedDocument = name;
    // The decrypted document now lies on the disk as plaintext, and this list in the module state
    // remembers it for shredding.
    State().toShred.push_back(name);
    return S_OK;
}

// Stores a container file as the document's signature stream without asking a control. Failures to
// open or commit become E_FAIL, while an error of WriteSignatureStream passes through unchanged.
HRESULT AttachStream(const std::string& containerFile, const std::string& document) {
    ComPtr<IStorage> root;
    if (FAILED(OpenDocument(document, DocumentUse::Sign, &root))) return E_FAIL;
    if (HRESULT hr = WriteSignatureStream(root.get(), containerFile); FAILED(hr)) return hr;
    return SUCCEEDED(root->Commit(STGC_DEFAULT)) ? S_OK : E_FAIL;
}

// The way back from AttachStream: copies the signature stream to a file and leaves the document as
// it is. Only "Quenda-30" is looked for, so a document that has just the older signature fails.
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
    // StreamToFile sizes its buffer by this value, and a size of 0 would give an empty file.
    if (FAILED(StreamSize(stream.get(), &size))) return E_FAIL;
    return StreamToFile(stream.get(), targetFile, size) ? S_OK : E_FAIL;
}

HRESULT GetContainerFromDocument(const std::string& document) {
    TemporaryFile name;
    if (FAILED(name.Create())) return E_FAIL;
    std::string target = name.Path();
    // Swaps the last four characters, which relies on a temporary name with a dot and three
    // letters: "x.tmp" becomes "x.qvt". The container thus goes into a file other than the one
    // that name created.
    target.replace(target.size() - 4, 4, ".qvt");
    return ReturnStream(document, target);
}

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
    // Starts as a failure, so that a status which was not filled in cannot pass for 0, the one
    // value accepted below.
    LONG status = -1;
    hr = transfer->DownloadFile(address.get(), nullptr, 0, file.out());
    // Asked in addition to the call's own result, since DownloadFile can succeed as a call while
    // the transfer reports a failure.
    if (SUCCEEDED(hr)) hr = transfer->GetOperationStatusCode(&status);
    if (FAILED(hr) || status != 0) {
        QVT_LOG_ERROR(kLogTag, "Downloading of file failed: 0x%x", static_cast<unsigned>(status));
        return E_FAIL;
    }
    QVT_LOG_TRACE(kLogTag, "Downloaded file.");
    *path = com::BstrToUtf8(file.get());
    return S_OK;
}
// Makes the picture again for a signature that is prepared already, so PrepareSignOver or the
// caller's own preparation has to come first. A null control means the module's.
HRESULT CompositeBitmap(IDispatch* signingControl, std::string* bitmapFile) {
    bitmapFile->clear();
    SigningControl control(signingControl);
    return SignatureBlockFile(control.Driver(), bitmapFile);
}

bool IsDocumentSigned(const std::string& document) {
    const std::u16string path = win::Utf8ToUtf16(document);
    ComPtr<IStorage> root;
    // Priority mode reads the last committed state and holds off commits by others while it is
    // open, so the storage is opened just for this look and released on return.
    const HRESULT opened = StgOpenStorage(path.c_str(), nullptr, STGM_READ | STGM_PRIORITY,
                                          nullptr, 0, &root);
    // A file that does not open as a compound document gives false too, so false alone does not
    // prove that the document is unsigned.
    if (FAILED(opened)) {
        QVT_LOG_ERROR(kLogTag, "Could not open root storage (0x%08X)",
                      static_cast<unsigned>(opened));
        return false;
    }
    // The presence of either stream is enough; its content is not read or verified.
    for (const char16_t* name : {kZulOfficeSignatureStream, kZulOfficeOlderSignatureStream}) {
        ComPtr<IStream> stream;
        if (SUCCEEDED(OpenStream(root.get(), name, &stream))) return true;
    }
    return false;
}

}  // namespace qvt::zuloffice
