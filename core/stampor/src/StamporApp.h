// CStamporApp: the program Stampor. One application object per process runs one modal
// window chosen by the command line (the credential manager, the new-credential wizard in
// signing-station mode, the signature-image capture wizard, the counter-sign dialog), and
// holds what every window of the run shares: the title, the per-user credential folders,
// the wizard bitmaps and the credential file control.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "VqcredsDispatch.h"
#include "ui/afxwin.h"
#include "ui/gdi_owners.h"

namespace qvt::stampor {

inline constexpr char kLogTag[] = "STAMPOR";

// The start modes (the value kept in the command-line record).
inline constexpr int kManagerMode = -1;     // no switch: the credential manager
inline constexpr int kKioskMode = 1;        // K: new-credential wizard, signing station
inline constexpr int kCaptureMode = 2;      // I: signature-image capture wizard
inline constexpr int kCounterSignMode = 3;  // C: counter-sign dialog

// The command line: switches begin with "/" or "-" and only their first character counts,
// in either case: "?" shows the usage text at once, "C", "I" and "K" set the mode (the last
// one wins); anything else is ignored.
class CStamporCommandLineInfo {
public:
    // One argument, as MFC hands it: `flag` when it began with a switch mark, `param` without
    // the mark.
    void ParseParam(const char* param, BOOL flag, BOOL last);

    int m_nStartMode = kManagerMode;
};

// Parses the arguments (the program name excluded) into `info`.
void ParseStamporCommandLine(int argc, const char* const* argv, CStamporCommandLineInfo& info);

// Why the program refuses a command line (empty when it takes it): an argument that is not a
// switch, a switch it does not know, or switches that start different windows. A switch is
// known by its first letter after the mark ("/kiosk" is "/k"); one given twice is one.
std::string RefusedStamporCommandLine(int argc, const char* const* argv);

class CStamporApp : public CWinApp {
public:
    // The arguments without the program name.
    CStamporApp(int argc, const char* const* argv);
    ~CStamporApp() override;

    // The whole run; FALSE, since no message loop follows.
    BOOL InitInstance() override;
    // Opens the help file at a context id.
    void WinHelp(DWORD_PTR data, UINT command = HELP_CONTEXT) override;
    // Shows the text of a credential control result code; FALSE and nothing shown for a code
    // outside the table.
    BOOL ShowCredentialError(LONG code);
    // Runs the new-credential wizard of the mode (the manager's -1 or the signing station's
    // 1) with the program's wizard pictures; *created names the credential it made, empty
    // when none.
    INT_PTR RunCredentialWizard(int mode, CString* created);

    int StartMode() const { return m_cmdInfo.m_nStartMode; }
    const CString& Title() const { return m_strTitle; }
    const CString& CredentialFolder() const { return m_strCredentialFolder; }
    const CString& OthersFolder() const { return m_strOthersFolder; }
    CVqcredsDispatch& Credentials() { return m_vqcreds; }

    // The help context ids.
    static constexpr DWORD kHelpCaptureWelcome = 1302;
    static constexpr DWORD kHelpCaptureEncryption = 1303;
    static constexpr DWORD kHelpCaptureSign = 1304;
    static constexpr DWORD kHelpCredentialFirst = 1305;  // to 1308, the first four pages
    static constexpr DWORD kHelpManager = 1309;
    static constexpr DWORD kHelpCounterSign = 1310;

private:
    std::vector<std::string> arguments_;
    CStamporCommandLineInfo m_cmdInfo;
    CString m_strTitle;
    CString m_strCredentialFolder;
    CString m_strOthersFolder;
    CVqcredsDispatch m_vqcreds;
};

// The application object of the run.
CStamporApp& TheApp();

}  // namespace qvt::stampor
