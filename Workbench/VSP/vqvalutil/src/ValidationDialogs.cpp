// The four exports of vqvalutil over the dialog layer.
#include <algorithm>
#include <cstring>
#include <string>

#include "vqvalutil/Resources.h"
#include "log/QvtLog.h"
#include "res/resources.h"
#include "ui/afxwin.h"
#include "vqvalutil/vqvalutil.h"
#include "win/guard.h"
#include "win/secret.h"

namespace {

constexpr char kLogTag[] = QVT_LOG_TAG;

// Building a std::string from a null pointer is undefined, so null is turned into an empty text
// here; the exports can then join optional names to their labels without a test.
std::string Text(LPCSTR text) { return text != nullptr ? std::string(text) : std::string(); }

// A string of the library's own table.
std::string LoadText(UINT id) {
    // The buffer starts zero-filled, so an identifier for which nothing is written gives an empty
    // string. At most 255 characters and the terminator fit.
    char buffer[256] = {};
    LoadString(AfxGetResourceHandle(), id, buffer, sizeof buffer);
    return buffer;
}

// "May the certificate be checked online?" with Yes and No.
class COnlinePromptDlg : public CDialog {
    DECLARE_MESSAGE_MAP()
public:
    COnlinePromptDlg(std::string prompt, std::string certificate)
        : CDialog(IDD_ONLINE_PROMPT),
          prompt_(std::move(prompt)),
          certificate_(std::move(certificate)) {}

protected:
    // The controls exist only once the window has been created, which happens inside DoModal; that
    // is why the constructor just keeps the texts and they are set here. TRUE leaves the initial
    // focus to the dialog manager.
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        SetDlgItemText(IDC_PROMPT_TEXT, prompt_.c_str());
        SetDlgItemText(IDC_PROMPT_CERTIFICATE, ("Certificate: " + certificate_).c_str());
        return TRUE;
    }
    // EndDialog ends the modal loop, and its argument becomes the result of DoModal. The close box
    // reaches neither handler and so gives something other than IDYES, which the export counts as
    // No.
    afx_msg void OnYes() { EndDialog(IDYES); }
    afx_msg void OnNo() { EndDialog(IDNO); }

private:
    std::string prompt_;
    std::string certificate_;
};

// Yes and No need entries of their own, because CDialog itself handles just IDOK and IDCANCEL;
// without them a click would leave the dialog open.
BEGIN_MESSAGE_MAP(COnlinePromptDlg, CDialog)
ON_BN_CLICKED(IDYES, OnYes)
ON_BN_CLICKED(IDNO, OnNo)
END_MESSAGE_MAP()

// The credentials of a proxy; the password edit's text goes straight into a secret.
class CProxyAuthDlg : public CDialog {
public:
    CProxyAuthDlg(std::string proxy, std::string realm)
        : CDialog(IDD_PROXY_AUTH), proxy_(std::move(proxy)), realm_(std::move(realm)) {}

    const std::string& UserName() const { return userName_; }
    const qvt::win::SecretString& Password() const { return password_; }

protected:
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        SetDlgItemText(IDC_PROXY_NAME, proxy_.c_str());
        SetDlgItemText(IDC_PROXY_REALM, realm_.c_str());
        return TRUE;
    }
    // Both edits are read before CDialog::OnOK, which ends the dialog; after DoModal the controls
    // are gone and only the members remain. Cancelling does not pass through here, so the members
    // then stay empty.
    void OnOK() override {
        userName_ = std::string(GetDlgItemSecret(IDC_PROXY_USER).view());
        password_ = GetDlgItemSecret(IDC_PROXY_PASSWORD);
        CDialog::OnOK();
    }

private:
    std::string proxy_;
    std::string realm_;
    std::string userName_;
    qvt::win::SecretString password_;
};

// Copies `text` into a buffer of `size` bytes, cut to fit, always zero-terminated.
void CopyCut(std::string_view text, LPSTR buffer, DWORD size) {
    // A size of 0 has to leave here: `size - 1` is unsigned and would wrap to the largest DWORD,
    // lifting the limit on the copy.
    if (buffer == nullptr || size == 0) return;
    // One byte is kept for the terminator: "s3cret" with size 4 gives length 3, so "s3c" is copied
    // and the fourth byte becomes zero.
    const size_t length = std::min<size_t>(text.size(), size - 1);
    if (length > 0) std::memcpy(buffer, text.data(), length);
    // The whole rest of the buffer is cleared, not just one byte, so an empty `text` wipes
    // whatever the caller had in it.
    std::memset(buffer + length, 0, size - length);
}

void Report(const qvt::win::GuardSite& where, const char* what) noexcept {
    LogGuardFailure<kLogTag>(where, what);
}

}  // namespace

BYTE DisplayCertValOnlinePrompt(LPCSTR promptText, LPCSTR certName, LONG* /*pbShowOnlinePrompt*/) {
    // Makes this library's module state current until the function returns, so that dialog
    // templates and strings are looked up here and not in the host program.
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    // Both failure codes are 0, so an exception while asking counts as a refusal and never as
    // leave to go online.
    const qvt::win::GuardCodes<BYTE> codes{0, 0, Report};
    return qvt::win::Guard(codes, [&]() -> BYTE {
        const std::string prompt = promptText != nullptr && *promptText != '\0'
                                       ? promptText
                                       : LoadText(IDS_DEFAULT_PROMPT);
        COnlinePromptDlg dialog(prompt, Text(certName));
        const bool online = dialog.DoModal() == IDYES;
        QVT_LOG_TRACE(kLogTag, "Online check of %s: %s.", Text(certName).c_str(),
                      online ? "accepted" : "refused");
        return online ? 1 : 0;
    });
}

DWORD validateCertUI(VQ_VALIDATE_CALLBACK callback, LPVOID argument, LPCSTR onlineText,
                     LPCSTR certName, LPCSTR serverText, LPCSTR mechanismName) {
    // With nothing to run, no window is created either.
    if (callback == nullptr) return 0;
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    // The progress is shown while the callback runs; a failure to show it never keeps the
    // callback from running, and it runs once.
    CDialog progress(IDD_VALIDATION_PROGRESS);
    // Set right after Create and kept outside the guard: if a later step in the guarded block
    // throws, the window is still known to exist and is destroyed after the callback.
    bool shown = false;
    qvt::win::Guard(Report, [&] {
        shown = progress.Create(IDD_VALIDATION_PROGRESS) != FALSE;
        if (!shown) return;
        const std::string text = onlineText != nullptr && *onlineText != '\0'
                                     ? onlineText
                                     : LoadText(IDS_DEFAULT_ONLINE);
        progress.SetDlgItemText(IDC_PROGRESS_TEXT, text.c_str());
        progress.SetDlgItemText(IDC_PROGRESS_CERTIFICATE,
                                ("Certificate: " + Text(certName)).c_str());
        progress.SetDlgItemText(IDC_PROGRESS_SERVER, ("Server: " + Text(serverText)).c_str());
        progress.SetDlgItemText(IDC_PROGRESS_MECHANISM,
                                ("Mechanism: " + Text(mechanismName)).c_str());
        progress.ShowWindow(SW_SHOW);
    });
    // Runs outside the guarded blocks, whether or not the window came up, so the caller gets the
    // callback's own result.
    const DWORD result = callback(argument);
    // Removal has a guard of its own, so that a failure here is reported without losing `result`.
    if (shown) qvt::win::Guard(Report, [&] { progress.DestroyWindow(); });
    return result;
}

BYTE displayProxyBasicAuthDialog(LPCSTR proxy, LPCSTR realm, LPSTR userName, LPSTR password,
                                 DWORD size) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    // Both buffers are emptied before anything can fail, so cancelling leaves no old content in
    // them.
    CopyCut({}, userName, size);
    CopyCut({}, password, size);
    const qvt::win::GuardCodes<BYTE> codes{0, 0, Report};
    return qvt::win::Guard(codes, [&]() -> BYTE {
        CProxyAuthDlg dialog(Text(proxy), Text(realm));
        if (dialog.DoModal() != IDOK) return 0;
        CopyCut(dialog.UserName(), userName, size);
        CopyCut(dialog.Password().view(), password, size);
        return 1;
    });
}

int displayMesg(LPCSTR message) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    // Both failure codes are IDOK, so the caller gets the same answer when the box could not be
    // shown.
    const qvt::win::GuardCodes<int> codes{IDOK, IDOK, Report};
    return qvt::win::Guard(codes, [&] {
        QVT_LOG_TRACE(kLogTag, "Message: %s", Text(message).c_str());
        return MessageBox(nullptr, Text(message).c_str(), LoadText(IDS_CAPTION).c_str(),
                          MB_OK | MB_ICONERROR);
    });
}
