// The dialogs of policy enforcement: the certificate policy evaluation dialog (129), which
// shows the policy a certificate carries and lets the user agree before the operation goes
// on, and the signing confirmation dialog (130), which shows the declaration the user
// confirms by signing. Their small controls are polenf/DialogControls.h.
//
// The templates and texts are resources of the module this is compiled into (the
// deliverable's resource script, PolEnfResources.h); the emblems, the banner and the icon
// come from the shared resource library QvtComRes. Dialogs run modally on the calling
// thread.
#pragma once

#include <string>
#include <vector>

#include "polenf/DialogControls.h"
#include "polenf/PolEnfResources.h"
#include "ui/afxwin.h"
#include "win/registry.h"

namespace qvt::polenf {

// The module's help: HTML Help of "<install directory>\qvt.chm>$global_show" on the desktop
// window, topic 1200 for the signing confirmation dialog (130) and 1201 for every other
// identifier. The install directory is what the module read at start (SetInstallDirectory);
// without one, no help is shown.
void SetInstallDirectory(std::string directory);
void ShowModuleHelp(UINT helpId);

// Dialog 129: the policy text of a certificate, a title line naming the operation (string
// 133 with operationWords put in), the certificate line, and Agree / Disagree (with
// bSpecifyOK a single "OK >").
class CCertPolicyEvalDlg : public CDialog {
    DECLARE_MESSAGE_MAP()
public:
    CCertPolicyEvalDlg(const std::string& policyText, const std::string& operationWords,
                       const std::string& certificateLine, BOOL bSpecifyOK, CWnd* parent = nullptr);

    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;

    const std::string& TitleLine() const { return title_; }

protected:
    void DoDataExchange(CDataExchange* dx) override;
    afx_msg void OnPaint();
    afx_msg BOOL OnQueryNewPalette();
    afx_msg void OnPaletteChanged(CWnd* focusWnd);
    afx_msg void OnHelp();

private:
    bool RealizeEmblems(BOOL background);

    CString policyText_;
    CString titleText_;
    CString certificateText_;
    std::string title_;
    BOOL bSpecifyOK_;
    CStatic emblem_;
    CStatic emblemLight_;
    CButton agree_;
    CButton disagree_;
};

// Dialog 130: the declaration the user confirms with "&Sign". The reason, location and
// comment controls stay hidden and nothing is read back; the four flags are kept.
class CSignConfirmDlg : public CDialog {
    DECLARE_MESSAGE_MAP()
public:
    CSignConfirmDlg(const std::string& declaration, CWnd* parent, BYTE bReasonsFromPolicy,
                    BYTE bNotShowLocation, BYTE bNotShowReasonToSign, BYTE bNotShowComments);

    void OnOK() override;
    void OnCancel() override;

protected:
    void DoDataExchange(CDataExchange* dx) override;
    afx_msg void OnPaint();
    afx_msg BOOL OnQueryNewPalette();
    afx_msg void OnPaletteChanged(CWnd* focusWnd);
    afx_msg void OnHelp();

private:
    void ReleaseBannerPalette();

    CString declaration_;
    CString comment_;
    CString location_;
    CHistoryComboBox reasons_;
    CListComboBox policyReasons_;
    CStatic banner_;
    CColorStatic heading_;
    CPlainColorStatic instruction_;
    BYTE bReasonsFromPolicy_;
    BYTE bNotShowLocation_;
    BYTE bNotShowReasonToSign_;
    BYTE bNotShowComments_;
};

}  // namespace qvt::polenf
