/*
 * Fetches a client setup, starts it and later tells a polling caller how it ended. InstallClient
 * downloads into a new temporary file and hands that to StartSignedSetup, remembering the started
 * path in setup_. CheckInstallCompletion, called repeatedly afterwards, looks first for an error
 * text of the user, then for the machine's completion value, and removes the started setup once
 * that value is found. Both report through InstallOutcome, and the poll count is shared by all
 * instances in the process.
 */
#include "StampelInstall.h"

#include "vqwfqdn/ClientSetup.h"
#include "vqwfqdn/DownloadEngine.h"
#include "log/DirectLog.h"
#include "resource.h"
#include "ui/texts.h"
#include "ui/user.h"
#include "win/paths.h"
#include "win/reg_key.h"

namespace qvt::kqrndrsg {

namespace {

constexpr char kLogTag[] = "KQRNDRSG";
constexpr char kClientKey[] = "Software\\Quenda Technologies\\Stampel Client";
constexpr char kSetupName[] = "ClientSetup";
constexpr DWORD kMaxPath = 260;
constexpr size_t kMaxError = 1023;

// Unfinished completion checks of all rendering controls of the process: they all run on the
// page's thread.
int gPolls = 0;

// Translates the shared engine's codes into the rendering control's own family. Success passes
// through, and a code without a case here becomes kUnexpected, so a code added to the engine needs
// its own case to stay distinguishable.
HRESULT RenderingCode(HRESULT code) {
    namespace web = vqwfqdn::result;
    switch (code) {
        case S_OK:
            return S_OK;
        case web::kHttpStatus:
            return result::kHttpStatus;
        case web::kNoCredentials:
            return result::kNoCredentials;
        case web::kForbidden:
            return result::kForbidden;
        case web::kEmptyUrl:
            return result::kEmptyUrl;
        case web::kScheme:
            return result::kScheme;
        case web::kSession:
            return result::kSession;
        case web::kConnection:
            return result::kConnection;
        case web::kOpenRequest:
            return result::kOpenRequest;
        case web::kSendRequest:
            return result::kSendRequest;
        case web::kStatusCode:
            return result::kStatusCode;
        case web::kServerError:
            return result::kServerError;
        case web::kInternet:
            return result::kInternet;
        case web::kTargetFile:
            return result::kTargetFile;
        case web::kUntrustedAuthority:
            return result::kUntrustedAuthority;
        // This code is already in the rendering family, because gDownLoadResource puts it into the
        // profile; without the case it would fall to kUnexpected.
        case result::kNotFoundAfterRetry:
            return result::kNotFoundAfterRetry;
        default:
            return result::kUnexpected;
    }
}

}  // namespace

HRESULT gDownLoadResource(const std::string& url, const std::string& fileName) {
    vqwfqdn::DownloadProfile profile;
    profile.readProxySetting = false;
    profile.serverMarks = false;
    profile.notFoundAfterRetry = result::kNotFoundAfterRetry;
    profile.clientSetup = true;
    // The engine takes the name through a pointer, so it gets a copy; a change it made to the name
    // would not reach the caller.
    std::string file = fileName;
    return RenderingCode(vqwfqdn::gDownLoadResource(profile, url, &file, 0, 0, nullptr));
}

// Returns TRUE once the setup has been started, not when it has finished. Every FALSE leaves a
// description in the outcome, but the code is set only when the download itself failed; the other
// failures leave it untouched.
BOOL CClientInstall::InstallClient(const std::string& setupUrl, InstallOutcome* outcome) {
    if (setupUrl.empty()) {
        QVT_DIRECT_ERROR(kLogTag, "AutoDownload EXE URL is empty!");
        outcome->description = IDS_INCORRECT_URL;
        return FALSE;
    }
    outcome->description = IDS_SUCCESS;
    // A setup is code that will run: only over a channel that proves the server.
    if (!vqwfqdn::IsHttpsUrl(setupUrl)) {
        QVT_DIRECT_ERROR(kLogTag, "A setup is fetched over https only");
        outcome->description = IDS_CANNOT_INSTALL;
        return FALSE;
    }
    char folder[kMaxPath + 1] = {};
    char name[kMaxPath + 1] = {};
    const DWORD length = GetTempPath(sizeof folder, folder);
    // GetTempPath answers 0 on failure and the needed size when the buffer is too small, hence
    // both length tests. With 0 as its number GetTempFileName picks an unused name and creates the
    // empty file.
    if (length == 0 || length > kMaxPath || GetTempFileName(folder, "Zul", 0, name) == 0) {
        QVT_DIRECT_ERROR(kLogTag, "Temp Directory Could not be created");
        outcome->description = IDS_CANNOT_INSTALL;
        return FALSE;
    }
    const HRESULT hr = gDownLoadResource(setupUrl, name);
    if (hr != S_OK) {
        // The temporary file exists since GetTempFileName created it, so a failed download has to
        // remove it even if nothing was written.
        DeleteFile(name);
        outcome->code = hr;
        if (hr == result::kNoCredentials) {
            outcome->description = IDS_NO_PASSWORD;
        } else if (hr == result::kForbidden) {
            outcome->description = IDS_FORBIDDEN;
        } else {
            QVT_DIRECT_ERROR(kLogTag,
                             "gDownLoadResource function has failed , file : %s , hr : %x ", name,
                             static_cast<unsigned>(hr));
            outcome->description = IDS_DOWNLOAD_ERROR;
        }
        return FALSE;
    }
    std::string started;
    if (vqwfqdn::StartSignedSetup(name, kSetupName, kLogTag, &started) !=
        vqwfqdn::SetupStart::kStarted) {
        outcome->description = IDS_CANNOT_INSTALL;
        return FALSE;
    }
    // Kept only after a successful start, so the completion check can delete the file once the
    // setup is done with it.
    setup_ = started;
    return TRUE;
}

// TRUE means the caller can stop polling, whether through a reported error, completion or the user
// giving up; the outcome tells which. FALSE means poll again.
BOOL CClientInstall::CheckInstallCompletion(InstallOutcome* outcome) {
    outcome->description = IDS_SUCCESS;
    {
        win::RegKey user;
        // Write access is needed as well as read, because the error value is deleted once read.
        // Otherwise the same error would end the first poll of a later installation.
        if (user.Open(HKEY_CURRENT_USER, kClientKey, KEY_READ | KEY_SET_VALUE) == ERROR_SUCCESS) {
            if (auto error = user.ReadString("StampelError")) {
                user.DeleteValue("StampelError");
                outcome->text = *error;
                if (outcome->text.size() > kMaxError) outcome->text.resize(kMaxError);
                outcome->hasText = true;
                return TRUE;
            }
        }
    }
    win::RegKey machine;
    if (machine.Open(HKEY_LOCAL_MACHINE, kClientKey, KEY_READ) == ERROR_SUCCESS) {
        const auto completed = machine.ReadData("clientinstallcompleted");
        // The value's presence with at most 4 bytes of data, such as a DWORD, counts as
        // completion; what it holds is not looked at.
        if (completed && completed->size() <= 4) {
            QVT_DIRECT_TRACE(kLogTag, "Found Reg value : %s, Client-Plugin is installed",
                             "clientinstallcompleted");
            // setup_ is empty when this object started no setup, and then there is nothing to
            // delete. A failed deletion is only logged, since the installation itself is complete.
            if (!setup_.empty() && !vqwfqdn::DeleteStartedSetup(setup_)) {
                QVT_DIRECT_ERROR(kLogTag, "Error deleting file: %s.", setup_.c_str());
            }
            setup_.clear();
            return TRUE;
        }
    }
    // The count before the increment is compared: polls one to four see 0 to 3 and return, the
    // fifth sees 4 and goes on to the question. The reset then gives the user another four silent
    // polls.
    if (gPolls++ != 4) return FALSE;
    gPolls = 0;
    const std::string question = ui::LoadText(IDS_CONTINUE_INSTALL);
    const std::string caption = ui::LoadText(IDS_INSTALL_CAPTION);
    if (MessageBox(nullptr, question.c_str(), caption.c_str(), MB_YESNO | MB_ICONQUESTION) ==
        IDYES) {
        return FALSE;
    }
    outcome->description = IDS_INSTALL_CANCELLED;
    return TRUE;
}

}  // namespace qvt::kqrndrsg
