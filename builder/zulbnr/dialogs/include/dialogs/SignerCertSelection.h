// The "Select Certificate" page of the signing wizard (dialog 243): the user picks one
// signing key (a certificate with its private key in a cryptographic provider, or a
// credential of the software token), looks at it, or brings a credential in from the
// credential server or a credential file. The choice goes into the signer settings.
#pragma once

#include <list>
#include <string>

#include "dialogs/DialogResources.h"
#include "engine/KeyRecords.h"
#include "engine/SignSettings.h"
#include "facades/UnionFacades.h"
#include "polenf/DialogControls.h"
#include "ui/afxcmn.h"
#include "ui/afxwin.h"

namespace qvt::zulbnr {

class CSignerCertSelection : public CDialog {
    DECLARE_MESSAGE_MAP()
public:
    // The keys to offer (the page enumerates them when the list is empty), the facades it
    // works with and the settings it reads and writes; all stay the caller's.
    CSignerCertSelection(std::list<CKey>& keys, facades::CUnionSign& sign,
                         facades::CUnionWbUtil& util, CSignSettings& settings,
                         CWnd* parent = nullptr);

    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;

    // Imports a credential file into the token for this signing and closes the page with
    // OK; messages and the page left open when it cannot.
    void ImportCredentialFile(const std::string& fileName);

protected:
    void DoDataExchange(CDataExchange* dx) override;
    afx_msg void OnItemChanged(NMHDR* header, LRESULT* result);
    afx_msg void OnDoubleClick(NMHDR* header, LRESULT* result);
    afx_msg void OnView();
    afx_msg void OnGetFromServer();
    afx_msg void OnGetFromFile();
    afx_msg void OnHelp();
    afx_msg void OnPaint();
    afx_msg BOOL OnQueryNewPalette();

private:
    void FillRows();
    void SelectInitialRow();
    // Next's check: false (with the message) when no certificate is chosen.
    bool CertificateChosen();

    std::list<CKey>& keys_;
    facades::CUnionSign& sign_;
    facades::CUnionWbUtil& util_;
    CSignSettings& settings_;
    CSignSettings opened_;  // the settings as they were when the page opened
    std::string certDisplayText_;
    CListCtrl list_;
    CStatic banner_;
    polenf::CColorStatic title_;
    polenf::CColorStatic subtitle_;
};

}  // namespace qvt::zulbnr
