// "Specify Root Certificates to trust": restricts certificate validation to chosen root
// certificates. Offers the certificates the user's stores hold as trusted, keeps the chosen
// ones as DER certificates ("TrustAnchor1" and on, `nTrustAnchors`, `RestrictTrust`) in
// HKEY_CURRENT_USER "Software\Quenda Technologies\quenda QVT". Saved at its own OK.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "ui/afxwin.h"
#include "win/types.h"
#include "workbench/IVqWBUtil.h"

namespace qvt::zulcore {

class CRestrictTrustDlg : public CDialog {
    DECLARE_MESSAGE_MAP()

public:
    // `utility` is borrowed (the validation page's); null lists nothing.
    explicit CRestrictTrustDlg(IVqWBUtil* utility, CWnd* parent = nullptr);

    BOOL OnInitDialog() override;
    // Saves and closes; Cancel (the base's) saves nothing.
    void OnOK() override;

protected:
    void DoDataExchange(CDataExchange* dx) override;

    afx_msg void OnRestrict();
    afx_msg void OnAdd();
    afx_msg void OnRemove();
    afx_msg void OnHelp();

private:
    using Certificate = std::vector<BYTE>;

    // The subject name of a certificate; empty when it cannot be had.
    std::string SubjectOf(const Certificate& certificate) const;
    // Adds an entry carrying its own copy of the certificate; the entry's index.
    int AddEntry(CListBox& list, const std::string& name, const Certificate& certificate);
    const Certificate& EntryCertificate(const CListBox& list, int index) const;
    void RestrictRule();
    bool Save() const;

    IVqWBUtil* utility_;
    int restrict_ = BST_UNCHECKED;
    // Whether every stored anchor that exists could be listed: only then does OK replace
    // the stored anchors by the list.
    bool anchorsComplete_ = true;
    CListBox available_;
    CListBox trusted_;
    // The certificates the entries carry, alive as long as the dialog.
    std::deque<Certificate> certificates_;
};

}  // namespace qvt::zulcore
