// CDlgCounterSign: the counter-sign dialog (196), the window of start mode C, in which an
// administrator counter-signs a user's credential with the administrator's own credential.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Controls.h"
#include "ui/afxwin.h"
#include "win/secret.h"

namespace qvt::stampor {

class CDlgCounterSign : public CDialog {
    DECLARE_MESSAGE_MAP()

public:
    explicit CDlgCounterSign(CWnd* parent = nullptr);

    BOOL OnInitDialog() override;
    // Sign.
    void OnOK() override;
    // Close.
    void OnCancel() override;

    // The edit's update handler: runs on every change of the text and checks the credential
    // once the text ends in ".eid".
    afx_msg void OnUpdateEditTobeCounterSigned();

    // One credential of the credential folder that may counter-sign.
    struct Candidate {
        std::string fileName;
        std::string name;
    };
    const std::vector<Candidate>& Candidates() const { return m_candidates; }

protected:
    afx_msg void OnSelchangeCounterSigners();
    afx_msg void OnSetfocusEdit();
    afx_msg void OnChangeEdit();
    afx_msg void OnBrowse();
    afx_msg void OnHelp();

private:
    void EnableSign();
    void ClearPreview();
    // Empties the edit and focuses it, disables Sign and clears the preview.
    void ResetEdit();
    void Notice(UINT textId);
    // Counter-signs `credential` with `counterSigner` and seals it under its own password:
    // the credential control's result code (0 done; the file unchanged otherwise).
    static LONG CounterSignSealed(const std::string& credential, const std::string& counterSigner,
                                  const win::SecretString* counterSignerPassword,
                                  const win::SecretString* credentialPassword);

    CKqRndrSg m_renderer;
    std::string m_credentialFolder;
    CString m_strCounterSigner;
    CString m_strToBeCounterSigned;
    CString m_strTitle;
    std::optional<std::string> m_preview;
    std::vector<Candidate> m_candidates;
};

}  // namespace qvt::stampor
