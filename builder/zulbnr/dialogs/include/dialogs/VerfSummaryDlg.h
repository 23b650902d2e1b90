// "Verification Details" (205): for one signer of a verified container, each part of the
// verification with an icon and a status line (data integrity and hash algorithm, expiry,
// trust, revocation, the validation mechanism and server, the time stamp), and the actions on
// it: validate on line again, the validation responses, the signer certificate (view, save),
// the policy, and the time-stamp details.
#pragma once

#include <string>

#include "dialogs/DialogResources.h"
#include "engine/VerfResult.h"
#include "polenf/IQVTPolEnf.h"
#include "ui/afxwin.h"

namespace qvt::facades {
class CUnionWbUtil;
}

namespace qvt::zulbnr {

class CVerfSummaryDlg : public CDialog {
    DECLARE_MESSAGE_MAP()
public:
    // None of the arguments is owned; all outlive the dialog. `file` refers to the handle of
    // the verified container.
    CVerfSummaryDlg(engine::CVerfResult* result, IQVTPolEnf3_1* enforcement,
                    facades::CUnionWbUtil* util, const QVT_HANDLE* file, CWnd* parent = nullptr);
    ~CVerfSummaryDlg() override;
    CVerfSummaryDlg(const CVerfSummaryDlg&) = delete;
    CVerfSummaryDlg& operator=(const CVerfSummaryDlg&) = delete;

    // Whether the last Validate Online stored a response in the container (read after the
    // run). Once set it stays set: the container then needs saving.
    bool ResponseStored() const { return responseStored_; }

    BOOL OnInitDialog() override;
    void OnOK() override;

protected:
    void DoDataExchange(CDataExchange* dx) override;
    afx_msg void OnValidateOnline();
    afx_msg void OnRespdetails();
    afx_msg void OnView();
    afx_msg void OnPolicy();
    afx_msg void OnSaveToFile();
    afx_msg void OnTimestampDetails();
    afx_msg void OnHelp();
    afx_msg void OnPaint();
    afx_msg BOOL OnQueryNewPalette();
    afx_msg void OnPaletteChanged(CWnd* focusWnd);

private:
    void FillVerdict();
    void FillIntegrity();
    void FillCertificate();
    void FillMechanism();
    void FillTimestamp();
    void EnableInformation(bool enable, bool responsesAvailable);
    void SetIcon(int controlId, HICON icon);
    void Enable(int controlId, bool enable);

    engine::CVerfResult* result_;
    IQVTPolEnf3_1* enforcement_;
    facades::CUnionWbUtil* util_;
    const QVT_HANDLE* file_;
    HICON tick_ = nullptr;
    HICON cross_ = nullptr;
    HICON question_ = nullptr;
    CString certificateFile_;
    bool invalid_ = false;
    CStatic banner_;
    CString verdict_, integrity_, hash_, trust_, validation_, expiry_, timestampStatus_, mechanism_,
        serverLabel_, serverUrl_, timestampMechanism_, timestampDate_;
    bool responseStored_ = false;
    std::string logoFile_;
};

}  // namespace qvt::zulbnr
