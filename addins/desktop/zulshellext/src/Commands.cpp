// The context menu's commands: signing and encryption of the selection with its checks,
// output names and report; decryption and verification; the policy, configuration, help and
// about commands; copying, moving and deleting documents with their signatures.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "zulsignhelper/FileClasses.h"
#include "zulsignhelper/Outcomes.h"
#include "zulshellext/ZulShellExt.h"
#include "KVRShSgn.h"
#include "comres/QvtComRes.h"
#include "resource.h"
#include "shell/shellapi.h"
#include "ui/afxdlgs.h"
#include "ui/user.h"
#include "win/files.h"
#include "win/path_text.h"
#include "win/paths.h"
#include "win/reg_key.h"
#include "workbench/DecryptionFailure.h"
#include "zulsignhelper/ZulSignHelper.h"

namespace qvt::zulshellext {

namespace {

constexpr HRESULT kCancelled = static_cast<HRESULT>(0x800704C7);

bool Exists(const CString& file) {
    const std::string path = win::MapPath(file.str());
    struct stat info {};
    return !path.empty() && stat(path.c_str(), &info) == 0;
}

// The read-only attribute as the platform gives it (win/find.h): no write permission for the
// file's owner.
bool IsReadOnly(const CString& file) {
    const std::string path = win::MapPath(file.str());
    struct stat info {};
    return !path.empty() && stat(path.c_str(), &info) == 0 && (info.st_mode & S_IWUSR) == 0;
}

// The folder of a file: up to and including its last separator.
std::string FolderOf(const CString& file) {
    return win::FolderPart(file.str(), win::Separators::Either, win::TrailingSeparator::Kept);
}

std::string MachineString(const char* key, const char* value) {
    win::RegKey opened;
    if (opened.Open(HKEY_LOCAL_MACHINE, key, KEY_READ) != ERROR_SUCCESS) return {};
    return opened.ReadString(value).ValueOr(std::string());
}

}  // namespace

void CKVRShSgn::ShowError(HWND owner, HRESULT code) {
    CString text;
    ZulSignHelperFormatErrorMessage(code, text);
    MessageBox(owner, text, kMessageCaption, MB_OK | MB_ICONERROR);
}

void CKVRShSgn::ClearLists() {
    selected_.clear();
    outputs_.clear();
    results_.clear();
}

HRESULT CKVRShSgn::RunCommand(HWND owner, UINT offset) {
    switch (offset) {
        case kVerify:
            return DecryptVerify(owner);
        case kSign:
            return SignOrEncrypt(owner, Mode::Sign, false);
        case kSignAndSend:
            return SignOrEncrypt(owner, Mode::Sign, true);
        case kEncrypt:
            return SignOrEncrypt(owner, Mode::Encrypt, false);
        case kEncryptAndSend:
            return SignOrEncrypt(owner, Mode::Encrypt, true);
        case kSignAndEncrypt:
            return SignOrEncrypt(owner, Mode::SignAndEncrypt, false);
        case kSignAndEncryptAndSend:
            return SignOrEncrypt(owner, Mode::SignAndEncrypt, true);
        case kDeleteLastSig:
            return SignOrEncrypt(owner, Mode::Overwrite, false);
        case kViewPolicy:
            return ViewPolicy(owner);
        case kUserSettings:
            return UserSettings(owner);
        case kHelp:
            Help(owner);
            break;
        case kAbout:
            ComResAboutBox("Inkwright Desktop Add-In", "Desktop Add-In.");
            break;
        case kCopyDocAndSig:
            return FileOperation(owner, FO_COPY);
        case kMoveDocAndSig:
            return FileOperation(owner, FO_MOVE);
        case kDeleteDocAndSig:
            return FileOperation(owner, FO_DELETE);
        default:
            break;
    }
    return S_OK;
}

HRESULT CKVRShSgn::SignOrEncrypt(HWND owner, Mode mode, bool send) {
    struct Clear {
        CKVRShSgn* self;
        ~Clear() { self->ClearLists(); }
    } clear{this};
    if (selected_.empty()) return E_INVALIDARG;
    // The test file is made exclusively under a name of its own and removed again: no file of
    // the user's is created, truncated or deleted.
    const std::string folder = FolderOf(selected_.front());
    if (folder.empty() || folder == "/" || win::IsDirectoryReadOnly(folder)) {
        MessageBox(owner, Text(IDS_READ_ONLY_DIRECTORY), kMessageCaption, MB_OK | MB_ICONERROR);
        return KVRSHSGN_E_READ_ONLY_DIRECTORY;
    }
    // Read-only files are left out (and said so); the rest proceed, but the command did not
    // do all its work.
    const size_t chosen = selected_.size();
    if (!DropReadOnlyFiles(owner, mode)) return KVRSHSGN_E_READ_ONLY_FILE;
    const HRESULT dropped = selected_.size() < chosen ? KVRSHSGN_E_READ_ONLY_FILE : S_OK;
    CString text;
    if (HRESULT hr = BuildOutputNames(owner, mode, text); FAILED(hr)) {
        ShowError(owner, hr);
        return hr;
    }
    HRESULT hr = S_OK;
    switch (mode) {
        case Mode::Sign:
            hr = ZulSignHelperSignFiles(allSigned_, &selected_, &outputs_, &results_, text);
            break;
        case Mode::Encrypt:
            hr = ZulSignHelperEncryptFiles(allSigned_, &selected_, &outputs_, &results_, nullptr);
            break;
        case Mode::SignAndEncrypt:
            hr = ZulSignHelperSignAndEncryptFiles(allSigned_, &selected_, &outputs_, &results_,
                                                  text);
            break;
        case Mode::Overwrite:
            hr = ZulSignHelperOverwriteLastSignature(&selected_, &results_, text);
            break;
    }
    if (FAILED(hr)) {
        ShowError(owner, hr);
        return hr;
    }
    // The first file that failed gives the answer (each is named in the report).
    HRESULT outcome = dropped;
    for (const int32_t result : results_) {
        if (result < 0) {
            outcome = result;
            break;
        }
    }
    if (const HRESULT deleted = ReportResults(owner, mode); FAILED(deleted) && SUCCEEDED(outcome)) {
        outcome = deleted;
    }
    if (send) {
        ZulSignHelperNames mailed;
        for (size_t at = 0; at < outputs_.size() && at < results_.size(); ++at) {
            if (results_[at] == 0) mailed.push_back(outputs_[at]);
        }
        if (!mailed.empty()) {
            if (HRESULT mail = ZulSignHelperMailFiles(&mailed); FAILED(mail)) {
                ShowError(owner, mail);
                if (SUCCEEDED(outcome)) outcome = mail;
            }
        }
    }
    return outcome;
}

bool CKVRShSgn::DropReadOnlyFiles(HWND owner, Mode mode) {
    std::vector<CString> kept, dropped;
    for (const CString& file : selected_) {
        bool drop = false;
        if (IsReadOnly(file)) {
            drop = zulsignhelper::IsContainerFile(file.str()) ||
                   (mode != Mode::Encrypt && IsOfficeDocument(file));
        }
        (drop ? dropped : kept).push_back(file);
    }
    if (dropped.empty()) return true;
    selected_ = kept;
    results_.assign(kept.size(), 0);
    CString message = Text(IDS_READ_ONLY_FILES);
    for (size_t at = 0; at < dropped.size(); ++at) {
        if (at > 0) message += ", ";
        message += dropped[at];
    }
    message += Text(kept.empty() ? IDS_NO_FILES_LEFT : IDS_PROCEEDING);
    MessageBox(owner, message, kMessageCaption, MB_OK | MB_ICONERROR);
    return !kept.empty();
}

HRESULT CKVRShSgn::BuildOutputNames(HWND owner, Mode mode, CString& text) {
    text = CString(" ", 1);
    for (const CString& file : selected_) {
        text += " ";
        text += file;
        currentOutput_ = file;
        if (mode == Mode::Sign && IsOfficeDocument(file)) {
            outputs_.push_back(file);
            continue;
        }
        if (zulsignhelper::IsContainerFile(file.str())) {
            outputs_.push_back(file);
            continue;
        }
        CString output = file + Text(IDS_QVT_EXTENSION);
        if (Exists(output)) {
            const CString question = output + " " + Text(IDS_ALREADY_EXISTS);
            if (MessageBox(owner, question, kMessageCaption, MB_YESNO | MB_ICONQUESTION) != IDYES) {
                CFileDialog dialog(FALSE, nullptr, output, OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT,
                                   "QVT Files (*.qvt)|*.qvt|");
                const std::string start = FolderOf(output);
                const CString title = Text(IDS_SAVE_TITLE) + file + "...";
                dialog.m_ofn.lpstrInitialDir = start.c_str();
                dialog.m_ofn.lpstrTitle = title;
                if (dialog.DoModal() != IDOK) return kCancelled;
                output = dialog.GetPathName();
                if (!win::EndsWithNoCase(output.str(), ".qvt")) {
                    output += Text(IDS_QVT_EXTENSION);
                }
            }
        }
        outputs_.push_back(output);
    }
    return S_OK;
}

HRESULT CKVRShSgn::ReportResults(HWND owner, Mode mode) {
    const bool failed =
        std::any_of(results_.begin(), results_.end(), [](int32_t result) { return result < 0; });
    if (failed) {
        const UINT title = mode == Mode::Sign             ? IDS_TITLE_SIGNING
                           : mode == Mode::Encrypt        ? IDS_TITLE_ENCRYPTION
                           : mode == Mode::SignAndEncrypt ? IDS_TITLE_SIGN_ENCRYPT
                                                          : IDS_TITLE_OVERWRITE;
        CString message = Text(title) + Text(IDS_FAILED_FOR);
        for (size_t at = 0; at < selected_.size() && at < results_.size(); ++at) {
            if (results_[at] >= 0) continue;
            CString reason;
            ZulSignHelperFormatErrorMessage(results_[at], reason);
            message += selected_[at] + "  =>  " + reason + "\n";
        }
        MessageBox(owner, message, kMessageCaption, MB_OK | MB_ICONERROR);
        return S_OK;
    }
    if (mode == Mode::Sign || mode == Mode::Overwrite) {
        MessageBox(owner, Text(mode == Mode::Sign ? IDS_SIGNED_OK : IDS_OVERWRITTEN_OK),
                   kMessageCaption, MB_OK);
        return S_OK;
    }
    CString message = Text(mode == Mode::Encrypt ? IDS_ENCRYPTED_OK : IDS_SIGNED_ENCRYPTED_OK);
    const bool onlyContainers =
        std::all_of(selected_.begin(), selected_.end(),
                    [](const CString& f) { return zulsignhelper::IsContainerFile(f.str()); });
    if (onlyContainers) {
        MessageBox(owner, message, kMessageCaption, MB_OK);
        return S_OK;
    }
    bool shred = false;
    win::RegKey product;
    if (product.Open(HKEY_CURRENT_USER, kProductKey, KEY_READ) == ERROR_SUCCESS) {
        shred = product.ReadDword("SecureDelete").ValueOr(0) != 0;
    } else {
        QVT_LOG_TRACE(kLogTag, "SecureDelete is not set: the originals are not shredded");
    }
    message += " ";
    message += Text(shred ? IDS_DELETE_ORIGINAL_SHRED : IDS_DELETE_ORIGINAL);
    // Yes destroys the originals: Return answers No.
    if (MessageBox(owner, message, "eCrypsa", MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) !=
        IDYES) {
        return S_OK;
    }
    // An original that cannot be deleted stays: it is named with the reason, the others go,
    // and the command answers the first such failure.
    HRESULT outcome = S_OK;
    CString kept;
    for (const CString& file : selected_) {
        if (zulsignhelper::IsContainerFile(file.str())) continue;
        const HRESULT deleted = ZulSignHelperShredFile(file);
        if (SUCCEEDED(deleted) && !Exists(file)) continue;
        const HRESULT failure = FAILED(deleted) ? deleted : E_FAIL;
        if (SUCCEEDED(outcome)) outcome = failure;
        CString reason;
        ZulSignHelperFormatErrorMessage(failure, reason);
        kept += file + " could not be deleted: " + reason + "\n";
    }
    if (FAILED(outcome)) MessageBox(owner, kept, kMessageCaption, MB_OK | MB_ICONERROR);
    return outcome;
}

namespace {

// The verdict of a file whose decryption failed, by the reason; S_OK for any other outcome.
HRESULT NotDecryptedVerdict(HRESULT code) {
    switch (workbench::DecryptionFailureOf(code)) {
        case workbench::DecryptionFailure::NotARecipient:
            return KVRSHSGN_S_NOT_A_RECIPIENT;
        case workbench::DecryptionFailure::Damaged:
            return KVRSHSGN_S_DAMAGED;
        case workbench::DecryptionFailure::AlgorithmNotSupported:
            return KVRSHSGN_S_ALGORITHM_NOT_SUPPORTED;
        case workbench::DecryptionFailure::WrongPassword:
            return KVRSHSGN_S_WRONG_PASSWORD;
        case workbench::DecryptionFailure::None:
            break;
    }
    return S_OK;
}

// Whether an outcome says that a part of the suite could not be had, so that nothing was
// judged: the component runtime's failures, and the desktop add-in's own for the objects and
// the Office library it could not create or load (their words name the part).
bool PartUnavailable(HRESULT code) {
    return IsComponentUnavailable(code) ||
           (code >= ZULSH_E_VQWBUTIL && code <= ZULSH_E_OFFICE_FUNCTION);
}

// Whether an outcome says that what the decryption wrote could not be written (no room on the
// device, a file-size limit, an I/O error): the write's failure, not a verdict on the file.
bool WriteFailed(HRESULT code) {
    for (const DWORD error :
         {ERROR_DISK_FULL, ERROR_FILE_TOO_LARGE, ERROR_WRITE_FAULT, ERROR_GEN_FAILURE}) {
        if (code == HRESULT_FROM_WIN32(error)) return true;
    }
    return false;
}

// Whether an outcome says that the file's bytes do not decode as a container at all.
bool NotAContainer(HRESULT code) {
    switch (static_cast<uint32_t>(code)) {
        case 0x8004900e:  // empty data
        case 0x80049012:  // ASN decoding
        case 0x80049013:  // one of the ASN conversions failed
            return true;
        default:
            return false;
    }
}

// Whether a file is a compound file (an Office document's form): its header's signature.
bool IsCompoundFile(const std::string& path) {
    static constexpr char kSignature[] = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
    std::ifstream in(path, std::ios::binary);
    char head[sizeof kSignature - 1] = {};
    return in.read(head, sizeof head) && std::memcmp(head, kSignature, sizeof head) == 0;
}

}  // namespace

HRESULT CKVRShSgn::DecryptVerify(HWND) {
    ZulSignHelperNames temporaries;
    outputs_.clear();
    const HRESULT shown =
        ZulSignHelperDecVerResultDialog(&selected_, &outputs_, &temporaries, &results_,
                                        "Desktop Add-In - Decryption/Verification result");
    for (const CString& temporary : temporaries) {
        if (!temporary.IsEmpty()) ZulSignHelperShredFile(temporary);
    }
    // The window could not do its work (a save the user asked for failed): the command's
    // failure with its reason, not a verdict.
    if (FAILED(shown)) {
        ClearLists();
        return shown;
    }
    // The verdict over the selection, by each file's outcome as the result list showed it.
    HRESULT verdict = selected_.empty() ? KVRSHSGN_S_NOT_VALID : S_OK;
    HRESULT undecrypted = S_OK;
    for (size_t at = 0; at < selected_.size(); ++at) {
        const HRESULT code = at < results_.size() ? results_[at] : E_FAIL;
        if (const HRESULT reason = NotDecryptedVerdict(code); reason != S_OK) {
            if (undecrypted == S_OK) undecrypted = reason;
            continue;
        }
        // The user cancelled the password prompt: the command was cancelled.
        if (code == HRESULT_FROM_WIN32(ERROR_CANCELLED)) {
            ClearLists();
            return code;
        }
        if (PartUnavailable(code) || WriteFailed(code)) {
            // The verification could not run, or its output could not be written: its
            // failure, not a verdict on the file.
            ClearLists();
            return code;
        }
        // A file named as an Office document that is no compound file is not one: neither a
        // document nor a container, whatever the add-in made of it.
        if (IsOfficeDocument(selected_[at]) && !IsCompoundFile(win::MapPath(selected_[at].str()))) {
            if (undecrypted == S_OK) undecrypted = KVRSHSGN_S_NOT_A_CONTAINER;
            continue;
        }
        if (NotAContainer(code) && !IsOfficeDocument(selected_[at])) {
            // An encrypted container cut short (or an empty file) is a damaged one.
            const bool damaged =
                workbench::StartsAsEncryptedContainerFile(win::MapPath(selected_[at].str()));
            if (undecrypted == S_OK) {
                undecrypted = damaged ? KVRSHSGN_S_DAMAGED : KVRSHSGN_S_NOT_A_CONTAINER;
            }
            continue;
        }
        if (code == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) && !IsOfficeDocument(selected_[at])) {
            if (undecrypted == S_OK) undecrypted = KVRSHSGN_S_DATA_MISSING;
            continue;
        }
        const zulsignhelper::OutcomeActions actions = zulsignhelper::ActionsFor(code);
        if (actions.icon == zulsignhelper::ResultIcon::Check && actions.verifyAgain) continue;
        // Neither signed nor encrypted, decrypted content that carries no signature, or a
        // file that is neither a container nor an Office document (it can hold none).
        const CString& file = selected_[at];
        if (code == ZULSH_S_NOT_SIGNED ||
            (!actions.verifyAgain && actions.content == zulsignhelper::OutcomeContent::Decrypted) ||
            (!zulsignhelper::IsContainerFile(file.str()) && !IsOfficeDocument(file))) {
            if (verdict == S_OK) verdict = KVRSHSGN_S_NOT_SIGNED;
            continue;
        }
        verdict = KVRSHSGN_S_NOT_VALID;
    }
    ClearLists();
    return undecrypted != S_OK ? undecrypted : verdict;
}

HRESULT CKVRShSgn::ViewPolicy(HWND owner) {
    if (selected_.empty()) return E_INVALIDARG;
    const HRESULT hr = ZulSignHelperViewPolicy(selected_.front());
    if (hr == 0) return S_OK;
    ShowError(owner, hr);
    return FAILED(hr) ? hr : E_FAIL;
}

// The configuration manager is started as a program, without waiting for it. A start that
// fails is shown, and answered to the caller.
HRESULT CKVRShSgn::UserSettings(HWND owner) {
    const std::string directory = MachineString(kProductKey, "InstallDirectory");
    const std::string program =
        directory.empty() ? "zulconfig.exe" : win::InstalledFile(directory, "zulconfig.exe");
    SHELLEXECUTEINFO start{};
    start.cbSize = sizeof start;
    start.hwnd = owner;
    start.lpVerb = "open";
    start.lpFile = program.c_str();
    start.lpParameters = "-active zulsignhelper.dll 1";
    start.nShow = SW_SHOWNORMAL;
    if (ShellExecuteEx(&start)) return S_OK;
    const DWORD error = GetLastError();
    const std::string text = "The configuration manager " + program + " could not be started.";
    MessageBox(owner, text.c_str(), kMessageCaption, MB_OK | MB_ICONERROR);
    return HRESULT_FROM_WIN32(error != ERROR_SUCCESS ? error : ERROR_FILE_NOT_FOUND);
}

void CKVRShSgn::Help(HWND owner) {
    QVT_LOG_TRACE(kLogTag, "entered OnMenuHelp");
    const std::string file =
        MachineString(kOfficeKey, "InstallDirectory") + "/Inkwright.chm>$global_tp";
    HtmlHelp(owner, file.c_str(), HH_HELP_CONTEXT, 1900);
    QVT_LOG_TRACE(kLogTag, "leaving OnMenuHelp");
}

// Each selected file with its signature partner: "<name>.p7e" alone, "<name>.p7s" with
// "<name>", any other name with "<name>.p7s" (the signature first). Partners that do not exist
// are left out, and no file is named twice. A copy or move takes a file and its partner
// together or not at all: when a name of theirs is taken in the folder dropped on, neither
// goes (a document never lands beside a signature that is not its own, nor leaves its own
// behind). A file that could not go is named in a box, and the first failure answered.
HRESULT CKVRShSgn::FileOperation(HWND owner, UINT operation) {
    // Where each copy goes.
    const auto copyOf = [this](const std::string& source) {
        return dropFolder_ + "/" + source.substr(source.find_last_of("/\\") + 1);
    };
    const bool intoFolder = operation == FO_COPY || operation == FO_MOVE;
    std::vector<std::string> sources;
    std::vector<std::string> held;  // files that stay because a name of their pair is taken
    const auto named = [&](const std::string& name) {
        return std::find(sources.begin(), sources.end(), name) != sources.end() ||
               std::find(held.begin(), held.end(), name) != held.end();
    };
    const auto addPair = [&](std::initializer_list<CString> pair) {
        std::vector<std::string> members;
        bool taken = false;
        for (const CString& name : pair) {
            if (!Exists(name) || named(name.str())) continue;
            members.push_back(name.str());
            taken = taken || (intoFolder && Exists(copyOf(name.str())));
        }
        auto& into = taken ? held : sources;
        into.insert(into.end(), members.begin(), members.end());
    };
    for (const CString& file : selected_) {
        if (win::EndsWithNoCase(file.str(), ".p7e")) {
            addPair({file});
        } else if (win::EndsWithNoCase(file.str(), ".p7s")) {
            addPair({file, file.Left(file.GetLength() - 4)});
        } else {
            addPair({file + ".p7s", file});
        }
    }
    if (sources.empty() && held.empty()) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    // Whether a file was there before each copy (a copy is done when its file is there only
    // after).
    std::vector<bool> there;
    there.reserve(sources.size());
    for (const std::string& source : sources) there.push_back(Exists(copyOf(source)));
    int error = 0;
    if (!sources.empty()) {
        std::string list;
        for (const std::string& source : sources) list += source + '\0';
        list += '\0';
        SHFILEOPSTRUCT op{};
        op.hwnd = owner;
        op.wFunc = operation;
        op.pFrom = list.c_str();
        op.pTo = dropFolder_.c_str();
        op.fFlags = FOF_ALLOWUNDO;
        error = SHFileOperation(&op);
    }
    if (error == 0 && held.empty()) return S_OK;
    if (error == 0) error = static_cast<int>(ERROR_FILE_EXISTS);
    QVT_LOG_ERROR(kLogTag, "The file operation %u failed: %d", operation, error);
    const HRESULT hr = HRESULT_FROM_WIN32(static_cast<DWORD>(error));
    CString reason;
    ZulSignHelperFormatErrorMessage(hr, reason);
    std::string message = operation == FO_COPY   ? "Copying"
                          : operation == FO_MOVE ? "Moving"
                                                 : "Moving to the trash";
    message += " failed for following files:\n\n";
    for (const std::string& file : held) message += file + "\n";
    for (size_t at = 0; at < sources.size(); ++at) {
        const bool done =
            operation == FO_COPY ? !there[at] && Exists(copyOf(sources[at])) : !Exists(sources[at]);
        if (!done) message += sources[at] + "\n";
    }
    message += "\n" + reason.str();
    MessageBox(owner, message.c_str(), kMessageCaption, MB_OK | MB_ICONERROR);
    return hr;
}

}  // namespace qvt::zulshellext
