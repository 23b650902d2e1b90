// The encryption flows: a document encrypted into a container beside it (or where the user
// chooses) and a container decrypted into a document under a free name.
#include "DocumentFiles.h"
#include "FileNames.h"
#include "FlowSteps.h"
#include "office/Containers.h"
#include "Flows.h"
#include "Messages.h"
#include "State.h"
#include "ZulOfficeApp.h"
#include "com/bstr.h"
#include "com/runtime.h"
#include "log/QvtLog.h"
#include "resource.h"
#include "ui/afxdlgs.h"
#include "ui/user.h"
#include "win/files.h"
#include "win/paths.h"
#include "win/reg_key.h"
#include "workbench/DecryptionFailure.h"
#include "zedivaz/Zedivaz.h"
#include "zuloffice/ZulOffice.h"

namespace qvt::zuloffice {
namespace {

using com::ComPtr;
using com::Variant;

bool FileExists(const std::string& path) {
    const std::string mapped = win::MapPath(path);
    return !mapped.empty() && win::PathExists(mapped);
}

// The file dialog of encrypted containers (open or Save As); false when cancelled.
bool ChooseContainerFile(bool open, std::string* chosen) {
    const std::string filter =
        LoadText(IDS_ENCRYPTED_FILTER) + std::string(1, '\0') + "*.QVT" + std::string(2, '\0');
    char file[MAX_PATH + 1] = {};
    OPENFILENAME dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = GetActiveWindow();
    dialog.lpstrFilter = filter.c_str();
    dialog.lpstrFile = file;
    dialog.nMaxFile = MAX_PATH;
    dialog.Flags = OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST;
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
    const auto value = product.ReadDword("SecureDelete");
    if (!value.Found()) QVT_LOG_ERROR(kLogTag, "ShredFile key could not be read");
    return value.ValueOr(0) != 0;
}

// Renames a file over another (the encrypted container over an earlier one).
bool MoveFileReplacing(const std::string& from, const std::string& to) {
    const std::string source = win::MapPath(from);
    const std::string target = win::MapPath(to);
    return !source.empty() && !target.empty() &&
           win::RenameReplacing(source, target) == ERROR_SUCCESS;
}

// Moves a file to a name no file has yet (the decrypted document), without execute
// permission. Across file systems (the temporary folder on another one than the target's) the
// source is copied and then shredded.
bool MoveFileNew(const std::string& from, const std::string& to) {
    const std::string source = win::MapPath(from);
    const std::string target = win::MapPath(to);
    if (source.empty() || target.empty()) return false;
    bool copied = false;
    if (win::MoveFileNoReplace(source, target, 0600, &copied) != ERROR_SUCCESS) return false;
    if (copied) ShredFile(from.c_str()) || DeleteFile(from.c_str());
    return true;
}

// A container whose encoding is damaged, in the decryption providers' words (ASN.1 decoding).
constexpr HRESULT kDamagedContainer = static_cast<HRESULT>(0x8004c826);

// Whether a failure says that the file's bytes do not decode (empty data, ASN.1 decoding, one
// of the ASN.1 conversions).
bool IsDecodingFailure(HRESULT code) {
    const auto value = static_cast<uint32_t>(code);
    return value == 0x8004900e || value == 0x80049012 || value == 0x80049013;
}

// Whether the outcome of a decryption and verification found a signature invalid.
bool SignatureFoundInvalid(HRESULT outcome) {
    return outcome == psui::PSUI_S_INVALID || outcome == psui::PSUI_S_INVALID_UPDATED ||
           outcome == psui::PSUI_S_DECRYPTED_INVALID ||
           outcome == psui::PSUI_E_DECRYPTED_INVALID_UPDATED;
}

}  // namespace

HRESULT EncryptCompoundDocument(const std::string& document) {
    std::string target = document + ".QVT";
    if (FileExists(target)) {
        const std::string question =
            LoadText(IDS_FILE_EXISTS_BEFORE) + target + LoadText(IDS_FILE_EXISTS_AFTER);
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
            const std::string base =
                dot != std::string::npos && (slash == std::string::npos || dot > slash)
                    ? chosen.substr(0, dot)
                    : chosen;
            const size_t documentDot = document.rfind('.');
            const size_t documentSlash = document.find_last_of("\\/");
            const std::string extension =
                documentDot != std::string::npos &&
                        (documentSlash == std::string::npos || documentDot > documentSlash)
                    ? document.substr(documentDot)
                    : std::string();
            target = base + extension + ".QVT";
        }
    }
    // The container is made under a temporary name beside the target and takes the target's
    // place only when the encryption succeeded: an earlier target survives a failure.
    const std::string building = target + ".part";
    DeleteFile(building.c_str());
    auto cleanup = [&] { ShredFile(building.c_str()) || DeleteFile(building.c_str()); };
    com::DispatchDriver& encryption = ZulOfficeApp().TheControls().Encryption();
    Selection selection;
    selection.container = building;
    selection.dataFile = document;
    selection.operation = psui::kSelectForEncryption;
    selection.selectPolicy = true;
    selection.create = true;
    selection.control = encryption.get();
    // A document signed under a policy is encrypted under it: its rules decide for whom.
    if (HRESULT hr = office::DocumentPolicy(document, &selection.policy); FAILED(hr)) {
        QVT_LOG_ERROR(kLogTag, "The document's policy cannot be read: 0x%x",
                      static_cast<unsigned>(hr));
        cleanup();
        return hr;
    }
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
    if (!MoveFileReplacing(building, target)) {
        cleanup();
        State().pendingMessage = IDS_CANNOT_RENAME;
        return E_FAIL;
    }
    const UINT question = SecureDeleteSet() ? IDS_DELETE_ORIGINAL_SHREDDED : IDS_DELETE_ORIGINAL;
    // Yes destroys the original: Return answers No.
    if (MessageBox(nullptr, LoadText(question).c_str(), LoadText(IDS_CAPTION).c_str(),
                   MB_YESNO | MB_DEFBUTTON2) == IDYES) {
        // An original that cannot be deleted (immutable, its folder locked) stays: the user
        // who asked for it to go is told so, and the command did not do all its work.
        if (!ShredFile(document.c_str()) || FileExists(document)) {
            ShowText("The document was encrypted into " + target + ", but the original " +
                     document + " could not be deleted.");
            return E_FAIL;
        }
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
    const HRESULT hr =
        ServerResult(server->VerifyDecryptQVTFile(container.get(), nullptr, 1, &storedName,
                                                  &temporaryName, &text, &result),
                     result);
    if (FAILED(hr)) {
        QVT_LOG_ERROR(kLogTag, "VerifyDecryptQVTFile failed");
        // An encrypted container cut short (or an empty file) does not decode: it is damaged.
        if (IsDecodingFailure(hr) &&
            workbench::StartsAsEncryptedContainerFile(win::MapPath(chosen))) {
            return kDamagedContainer;
        }
        return hr;
    }
    ShowErrorMessageFor(static_cast<HRESULT>(result));
    const std::string temporary =
        temporaryName.vt == VT_BSTR ? com::BstrToUtf8(temporaryName.bstrVal) : std::string();
    // A signature found invalid (the data changed after signing): the data is not handed out
    // as the signed document, and the verification's boxes said why.
    if (SignatureFoundInvalid(static_cast<HRESULT>(result))) {
        QVT_LOG_ERROR(kLogTag, "The container's signature did not verify: 0x%x",
                      static_cast<unsigned>(result));
        if (!temporary.empty()) ShredFile(temporary.c_str()) || DeleteFile(temporary.c_str());
        return kZulOfficeSignatureNotValid;
    }
    const std::string stored = ProposedFileName(
        storedName.vt == VT_BSTR ? com::BstrToUtf8(storedName.bstrVal) : std::string(), chosen);
    const std::string name = stored.empty() ? std::string() : GetNextFileName(stored);
    if (name.empty()) {
        QVT_LOG_ERROR(kLogTag,
                      "GetNextFileName (which was called  from ZulOfficeDecrCompDoc) failed.");
        if (!temporary.empty()) ShredFile(temporary.c_str()) || DeleteFile(temporary.c_str());
        State().pendingMessage = IDS_CANNOT_RENAME;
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
    State().toShred.push_back(name);
    return S_OK;
}

}  // namespace qvt::zuloffice
