/*
 * Implements the control's late-bound methods: deleting a credential file, fetching one from a
 * server, and telling how the last call went. Both file methods first set the success status,
 * refuse untrusted callers and then replace the status as they proceed. ImportEIDFile downloads
 * directly when it has every detail, and otherwise opens the dialog, which calls back into
 * DownloadAndImportEIDFile. That method drives two other controls in turn, one to fetch the file
 * and one to check its kind. DeleteEIDFile removes a file only after InDeletableFolder has matched
 * its folder.
 */
#include "VqcredcCtrl.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <new>
#include <optional>
#include <vector>

#include "CredentialDownloadDlg.h"
#include "Dispatchers.h"
#include "ServerUrl.h"
#include "com/bstr.h"
#include "com/server.h"
#include "log/QvtLog.h"
#include "res/resources.h"
#include "resource.h"
#include "ui/afxwin.h"
#include "win/files.h"
#include "win/paths.h"
#include "win/profile.h"
#include "win/strings.h"
#include "win/sync.h"

namespace qvt::vqcredc {

namespace {

constexpr char kTag[] = QVT_LOG_TAG;
constexpr char kCredentialFolder[] = "QVT Credentials";
constexpr char kOthersFolder[] = "Others";
constexpr char kExtension[] = ".eid";

std::string Text(LPCSTR text) { return text != nullptr ? std::string(text) : std::string(); }

// The text of a password argument in cleansing memory; null when the caller passed none.
bool PasswordOf(const VARIANT& value, win::SecretString* password) {
    const VARIANT* text = &value;
    // Script hosts may pass a variable as a reference to another VARIANT, so one level is followed
    // before the type is looked at.
    if (text->vt == (VT_BYREF | VT_VARIANT) && text->pvarVal != nullptr) text = text->pvarVal;
    // An argument left out of a late-bound call arrives as VT_ERROR, so it counts as no password,
    // like empty and null.
    if (text->vt == VT_EMPTY || text->vt == VT_NULL || text->vt == VT_ERROR) return false;
    com::Variant converted;
    // A password given as a number is accepted through its text: the integer 1234 becomes "1234".
    if (text->vt != VT_BSTR) {
        if (FAILED(VariantChangeType(&converted, text, 0, VT_BSTR))) return false;
        text = &converted;
    }
    // A null BSTR stands for an empty string in COM; here it counts as no password.
    if (text->bstrVal == nullptr) return false;
    std::string utf8 =
        win::Utf16ToUtf8(std::u16string_view(text->bstrVal, SysStringLen(text->bstrVal)));
    password->assign(utf8);
    // The conversion leaves the password in an ordinary string, which is overwritten before it is
    // freed.
    win::CleanseMemory(utf8.data(), utf8.size());
    return true;
}

// The user's profile folder (a Windows path), or empty.
std::string ProfileFolder() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
    char folder[MAX_PATH] = {};
    DWORD size = sizeof folder;
    const BOOL found = GetUserProfileDirectory(token, folder, &size);
    CloseHandle(token);
    return found ? std::string(folder) : std::string();
}

// A Linux path in its lexical normal form, without a trailing separator.
std::string Normal(const std::string& path) {
    // Normalising resolves "." and ".." by text alone, without touching the disk: "/tmp/x/../"
    // becomes "/tmp/" and then "/tmp". The loop keeps at least one character, so the root stays
    // "/".
    std::string normal = std::filesystem::path(path).lexically_normal().string();
    while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
    return normal;
}

}  // namespace

void ReportGuardFailure(const win::GuardSite& where, const char* what) noexcept {
    LogGuardFailure<kTag>(where, what);
}

const com::ControlClassInfo kVqcredcClass = {CLSID_VQCREDC,
                                             kVqcredcProgId,
                                             IDS_VQCREDC,
                                             IDB_VQCREDC,
                                             OLEMISC_ACTIVATEWHENVISIBLE |
                                                 OLEMISC_SETCLIENTSITEFIRST | OLEMISC_INSIDEOUT |
                                                 OLEMISC_CANTLINKINSIDE | OLEMISC_RECOMPOSEONRESIZE,
                                             false,
                                             "Apartment",
                                             LIBID_VQCREDCLib,
                                             1,
                                             0};

CVQCREDCCtrl::CVQCREDCCtrl() : COleControlImpl(kVqcredcClass) {
    SetObjectSafety(INTERFACESAFE_FOR_UNTRUSTED_CALLER | INTERFACESAFE_FOR_UNTRUSTED_DATA, 0);
}

std::span<const CLSID> CVQCREDCCtrl::GetPropPageIDs() {
    // Static, because the returned span only points at the array; the dispatch map below is static
    // for the same reason.
    static const CLSID pages[] = {CLSID_VQCREDCPropPage};
    return pages;
}

std::span<const com::DispatchEntry<CVQCREDCCtrl>> CVQCREDCCtrl::DispatchMap() {
    using com::DispMethod;
    using C = CVQCREDCCtrl;
    static const com::DispatchEntry<CVQCREDCCtrl> map[] = {
        DispMethod<&C::DeleteEIDFile>(dispid::DeleteEIDFile, "DeleteEIDFile"),
        DispMethod<&C::ImportEIDFile>(dispid::ImportEIDFile, "ImportEIDFile"),
        DispMethod<&C::GetStatus>(dispid::GetStatus, "GetStatus"),
        DispMethod<&C::AboutBox>(dispid::AboutBox, "AboutBox"),
    };
    return map;
}

bool CVQCREDCCtrl::IsCallerUntrusted() const {
    // Reads the option as it stands at the time of the call, since a host can change it through
    // IObjectSafety after the control is created. DeleteEIDFile and ImportEIDFile ask again on
    // each call.
    return (EnabledSafetyOptions() & INTERFACESAFE_FOR_UNTRUSTED_CALLER) != 0;
}

std::optional<std::string> CVQCREDCCtrl::LoadStatus(UINT id) {
    char text[1024] = {};
    // LoadString returns 0 for a string that does not exist and cuts longer text to the buffer.
    // The missing case is kept apart from a text, so that SetStatus can leave the old status alone
    // while StatusText gives an empty one.
    if (LoadString(com::ThisModule(), id, text, sizeof text) <= 0) {
        QVT_LOG_ERROR(kTag, " Invalid status ID %d", static_cast<int>(id));
        return std::nullopt;
    }
    return std::string(text);
}

std::string CVQCREDCCtrl::StatusText(UINT id) { return LoadStatus(id).value_or(std::string()); }

void CVQCREDCCtrl::SetStatus(UINT id) {
    if (auto text = LoadStatus(id)) status_ = std::move(*text);
}

BSTR CVQCREDCCtrl::GetStatus() { return com::AllocBstrFromUtf8(status_); }

void CVQCREDCCtrl::AboutBox() {
    win::Guard(win::GuardCodes<int>{0, 0, kGuardReporter}, [&] {
        // Makes this module's resources current, so that the dialog template is looked up here and
        // not in the host program.
        AFX_MANAGE_STATE(AfxGetStaticModuleState());
        CDialog about(IDD_ABOUTBOX_VQCREDC);
        about.DoModal();
        return 0;
    });
}

// Decides whether a path names an ".eid" file directly inside the temp folder, the credential
// folder or its "Others" folder; deeper subfolders do not match. It compares text only and does
// not check that the file exists. The folder is set only on success, but the name may be set even
// when the answer is false.
bool CVQCREDCCtrl::InDeletableFolder(const std::string& path, std::string* folder,
                                     std::string* name) {
    const std::string mapped = win::MapPath(path);
    if (mapped.empty()) return false;
    // Resolving ".." before the comparison keeps a path from naming an allowed folder and then
    // leaving it: "/tmp/../etc/a.eid" is compared as "/etc".
    const std::filesystem::path file = std::filesystem::path(mapped).lexically_normal();
    *name = file.filename().string();
    // The extension is 4 characters, so "a.eid" passes and a bare ".eid" does not. Testing the
    // length first also keeps the start position given to substr from wrapping below zero.
    if (name->size() <= sizeof kExtension - 1 ||
        !win::EqualsNoCase(name->substr(name->size() - (sizeof kExtension - 1)), kExtension)) {
        return false;
    }
    const std::string parent = Normal(file.parent_path().string());
    std::vector<std::string> folders;
    const std::string temp = win::TempFolder();
    // An empty folder must stay out of the list: a bare file name has an empty parent and would
    // match it.
    if (!temp.empty()) folders.push_back(Normal(temp));
    const std::string profile = ProfileFolder();
    if (!profile.empty()) {
        const std::string credentials = win::MapPath(profile + "\\" + kCredentialFolder);
        if (!credentials.empty()) {
            folders.push_back(Normal(credentials));
            folders.push_back(Normal(credentials + "/" + kOthersFolder));
        }
    }
    for (const std::string& allowed : folders) {
        // The match is exact, letter case included. The caller gets the folder from the list, not
        // the text from the argument.
        if (parent == allowed) {
            *folder = allowed;
            return true;
        }
    }
    return false;
}

LONG CVQCREDCCtrl::DeleteEIDFile(LPCSTR bstrEIDPathAndFileName) {
    // Both guard codes are kNotDeleted, so a failure caught by the guard looks to the host like a
    // file that could not be deleted.
    return win::Guard(
        win::GuardCodes<LONG>{result::kNotDeleted, result::kNotDeleted, kGuardReporter},
        [&]() -> LONG {
            SetStatus(IDS_SUCCESS);
            const std::string path = Text(bstrEIDPathAndFileName);
            // Trust is checked before the path, so an untrusted page gets the same answer whatever
            // path it passes and learns nothing about files.
            if (IsCallerUntrusted()) {
                QVT_LOG_ERROR(kTag, "DeleteEIDFile refused to a page that is not trusted");
                SetStatus(IDS_PAGE_NOT_ALLOWED);
                return result::kNotDeleted;
            }
            if (path.empty()) {
                QVT_LOG_ERROR(kTag, "Invalid file name = %s , ( may be empty )", path.c_str());
                SetStatus(IDS_INVALID_FILE_NAME);
                return result::kEmptyName;
            }
            std::string folder;
            std::string name;
            bool deleted = false;
            if (InDeletableFolder(path, &folder, &name)) {
                // The folder is opened without following a link in its place, and the file is
                // removed from it only when it is a file itself, not a link to one.
                const win::UniqueFd directory(
                    open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                struct stat info {};
                // The order matters: a failed open stops the chain, and the check and the removal
                // both go through the same open folder, so renaming or replacing that folder in
                // between does not redirect them. With flag 0, unlinkat does not remove
                // directories.
                deleted = directory &&
                          fstatat(directory.Get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                          S_ISREG(info.st_mode) && unlinkat(directory.Get(), name.c_str(), 0) == 0;
            } else {
                QVT_LOG_ERROR(kTag, "%s is no credential file of the credential folders",
                              path.c_str());
            }
            if (!deleted) {
                QVT_LOG_ERROR(kTag, "Unable to delete %s", path.c_str());
                SetStatus(IDS_NOT_DELETED);
                return result::kNotDeleted;
            }
            QVT_LOG_TRACE(kTag, "File successfully Deleted %s", path.c_str());
            SetStatus(IDS_DELETED);
            return result::kDeleted;
        });
}

// Returns the path of the downloaded file, which then belongs to the caller, or an empty string
// with the reason in statusText. On success statusText stays empty. The dialog shows the reason
// and lets the user try again, while ImportEIDFile makes it the control's status, so this method
// leaves status_ alone.
std::string CVQCREDCCtrl::DownloadAndImportEIDFile(const std::string& url, const std::string& name,
                                                   const win::SecretString& password,
                                                   std::string* statusText) {
    statusText->clear();
    // The access password travels in the request: only over a private channel.
    if (!IsHttps(url)) {
        QVT_LOG_ERROR(kTag, "The credential server is asked over https only");
        *statusText = StatusText(IDS_INVALID_URL);
        return {};
    }
    const win::SecretString request = RequestUrl(url, name, password);
    CVQWFQDNDispatch download;
    if (FAILED(download.CreateDispatch(kVqwfqdnProgId))) {
        QVT_LOG_ERROR(kTag, "Create Instance of Download Control failed.");
        *statusText = StatusText(IDS_NO_DOWNLOAD_CONTROL);
        return {};
    }
    // Method 0 is a GET, so there is no body to send and the data is empty.
    const std::string file = download.DownloadURLToFileEx(request, 0, std::string());
    // The reason is asked of the same control object that failed, so this has to come before
    // ReleaseDispatch.
    if (file.empty()) {
        *statusText = download.GetStatus();
        QVT_LOG_ERROR(kTag, "Error Status = %s", statusText->c_str());
        QVT_LOG_ERROR(kTag, "File Name is Empty. Download File failed.");
        return {};
    }
    download.ReleaseDispatch();
    CVqcredsDispatch credentials;
    if (FAILED(credentials.CreateDispatch(kVqcredsProgId))) {
        QVT_LOG_ERROR(kTag, "Create Instance of VqCreds failed.");
        *statusText = StatusText(IDS_NO_CREDENTIAL_CONTROL);
        // The file has already arrived, but its kind cannot be checked, so it is removed and not
        // handed on unchecked.
        DeleteFile(file.c_str());
        return {};
    }
    if (credentials.GetCredentialType(file) != 0) return file;
    *statusText = StatusText(IDS_NOT_A_CREDENTIAL);
    QVT_LOG_ERROR(kTag, "Error Status = %s", statusText->c_str());
    // What arrived is no credential (an error page of the server): nothing stays behind.
    if (!DeleteFile(file.c_str())) QVT_LOG_ERROR(kTag, "Unable to delete %s", file.c_str());
    return {};
}

// The returned BSTR is newly allocated and is the caller's to free. It is empty after a refusal, a
// failure or a cancelled dialog.
BSTR CVQCREDCCtrl::ImportEIDFile(LPCSTR lpDownloadURL, LPCSTR lpUserID, const VARIANT& lpAccessPass,
                                 LONG bMandateURL) {
    const std::string file = win::Guard(
        win::GuardCodes<std::string>{std::string(), std::string(), kGuardReporter},
        [&]() -> std::string {
            SetStatus(IDS_SUCCESS);
            QVT_LOG_TRACE(kTag, "inside importeidfile");
            if (IsCallerUntrusted()) {
                QVT_LOG_ERROR(kTag, "ImportEIDFile refused to a page that is not trusted");
                SetStatus(IDS_PAGE_NOT_ALLOWED);
                return {};
            }
            // Only the value 1 makes the URL mandatory; with any other value an empty URL leads to
            // the dialog, where it can be typed.
            if (bMandateURL == 1 && (lpDownloadURL == nullptr || *lpDownloadURL == '\0')) {
                QVT_LOG_ERROR(kTag, lpDownloadURL == nullptr ? "Invalid URL. URL is NULL."
                                                             : "Invalid URL. URL is Empty.");
                SetStatus(IDS_INVALID_URL);
                return {};
            }
            const std::string url = Text(lpDownloadURL);
            const std::string name = Text(lpUserID);
            win::SecretString password;
            const bool hasPassword = PasswordOf(lpAccessPass, &password);
            // One missing detail is enough to open the dialog, which starts with whatever was
            // passed. With a URL and a name but no password, it opens with the focus on the
            // password.
            if (!url.empty() && !name.empty() && hasPassword && !password.empty()) {
                std::string status;
                std::string downloaded = DownloadAndImportEIDFile(url, name, password, &status);
                SetStatus(std::move(status));
                return downloaded;
            }
            // Must come before the dialog is built, so that its template and texts are found in
            // this module.
            AFX_MANAGE_STATE(AfxGetStaticModuleState());
            CCredentialDownloadDlg dialog(*this);
            dialog.url = url;
            dialog.name = name;
            dialog.password = std::move(password);
            dialog.urlEditable = bMandateURL != 1;
            // The dialog makes the download itself and ends with IDOK only once it has a file, so
            // nothing is left to fetch here. Failed tries are told in the dialog and do not reach
            // status_, which still holds what was set at the start.
            if (dialog.DoModal() != IDOK) {
                QVT_LOG_TRACE(kTag, "Operation canceled by User !");
                SetStatus(IDS_CANCELLED);
                return {};
            }
            QVT_LOG_TRACE(kTag, "Credential import status = %s", status_.c_str());
            return dialog.resultFile;
        });
    return com::AllocBstrFromUtf8(file);
}

}  // namespace qvt::vqcredc
