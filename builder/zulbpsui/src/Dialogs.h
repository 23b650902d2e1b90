// The selection page (CNewPolicyDlg, dialog 202), on which the user picks one of the
// offered profiles or policies, declines them, or runs the profile manager program; and the
// policy viewer (CPolicyViewerDlg, dialog 216), which shows the policy a container carries.
//
// Both run modally on the caller's thread with no parent window.
#pragma once

#include <string>
#include <vector>

#include "polenf/DialogControls.h"
#include "ui/afxcmn.h"
#include "ui/afxwin.h"

namespace qvt::psui {

// The name a candidate is listed under: the file name of its label's path (the part before
// the label's last comma), lower-cased, without a trailing ".pol".
std::string DisplayName(const std::string& label);

// Opens the server's help on the desktop: context 1401 for the profile page, 1400 for the
// policy page. Nothing happens when the install folder is unknown.
void ShowSelectionHelp(bool profiles);

class CNewPolicyDlg : public CDialog {
    DECLARE_MESSAGE_MAP()
public:
    // The lists are the caller's and must outlive the page.
    CNewPolicyDlg(const std::vector<std::string>& labels,
                  const std::vector<std::string>& descriptions, int count, BOOL profiles,
                  CWnd* parent = nullptr);

    // After IDOK: the index of the chosen candidate (the count when none matched).
    int ChosenIndex() const { return chosen_; }
    bool DoNotShowAgain() const { return doNotShow_; }

    void OnOK() override;
    void OnCancel() override;

protected:
    BOOL OnInitDialog() override;
    afx_msg void OnItemChanged(NMHDR* header, LRESULT* result);
    afx_msg void OnUseCandidate();
    afx_msg void OnDoNotShow();
    afx_msg void OnHelpButton();
    afx_msg BOOL OnHelpInfo(HELPINFO* info);
    afx_msg void OnProfileManager();
    afx_msg void OnPaint();
    afx_msg BOOL OnQueryNewPalette();
    afx_msg void OnPaletteChanged(CWnd* focusWnd);

private:
    bool RealizeBanner(bool background);
    void ReleaseBanner();

    const std::vector<std::string>& labels_;
    const std::vector<std::string>& descriptions_;
    int count_;
    bool profiles_;
    int chosen_;
    bool doNotShow_ = false;
    CListCtrl list_;
    CStatic banner_;
    polenf::CColorStatic title_;
    polenf::CPlainColorStatic subtitle_;
};

class CPolicyViewerDlg : public CDialog {
    DECLARE_MESSAGE_MAP()
public:
    CPolicyViewerDlg(std::string document, std::string administrator, CWnd* parent = nullptr);

protected:
    BOOL OnInitDialog() override;
    void OnCancel() override { OnOK(); }
    afx_msg void OnClose() { OnOK(); }

private:
    std::string document_;
    std::string administrator_;
};

}  // namespace qvt::psui
