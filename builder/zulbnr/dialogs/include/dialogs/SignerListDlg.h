// "Verification Result" (203, or 5003 for non-PKI signers): every signer of a verified
// container with an icon for its overall result, the selected signer's comment, section and
// signature block, and the ways on from there: the verification details of one signer,
// validating one signer's certificate on line, or all of them.
#pragma once

#include <string>

#include "dialogs/DialogResources.h"
#include "engine/VerfItem.h"
#include "engine/StrokeRecord.h"
#include "polenf/IQVTPolEnf.h"
#include "ui/afxcmn.h"
#include "ui/afxwin.h"

namespace qvt::facades {
class CUnionWbUtil;
}

namespace qvt::zulbnr {

// The template the signer list opens with for a result tree: the non-PKI one when the first
// result of the last non-empty group is a non-PKI signature, else the container one.
UINT SignerListTemplate(const engine::VerfTree& tree);

class CSignerListDlg : public CDialog {
    DECLARE_MESSAGE_MAP()
public:
    // `tree` and `file` (the handle of the verified container) are the caller's and outlive
    // the dialog; validations change the results in the tree. `templateId` is
    // IDD_SIGNER_LIST or IDD_SIGNER_LIST_NPKI; `firstSignerId` selects the signer shown first
    // (the last with that identifier; the first row when none has it).
    CSignerListDlg(engine::VerfTree* tree, const QVT_HANDLE* file, UINT templateId,
                   std::string firstSignerId, CWnd* parent = nullptr);
    ~CSignerListDlg() override;
    CSignerListDlg(const CSignerListDlg&) = delete;
    CSignerListDlg& operator=(const CSignerListDlg&) = delete;

    // Set before the dialog runs; not owned.
    void SetEngine(IQVTPolEnf3_1* enforcement, facades::CUnionWbUtil* util) {
        enforcement_ = enforcement;
        util_ = util;
    }
    // Whether a validation made from this dialog, or from a details dialog opened from it,
    // stored a response in the container (read after the run).
    bool ResponseStored() const { return responseStored_; }

    BOOL OnInitDialog() override;
    void OnOK() override;

protected:
    void DoDataExchange(CDataExchange* dx) override;
    afx_msg void OnItemChanged(NMHDR* header, LRESULT* result);
    afx_msg void OnDoubleClick(NMHDR* header, LRESULT* result);
    afx_msg void OnDetails();
    afx_msg void OnValidate();
    afx_msg void OnValidateAll();
    afx_msg void OnHelp();
    afx_msg void OnPaint();
    afx_msg BOOL OnQueryNewPalette();
    afx_msg void OnPaletteChanged(CWnd* focusWnd);

private:
    // The result and its section behind a row's item data.
    engine::CVerfResult* ResultOfRow(int row, const engine::CVerfItem** section = nullptr);
    int IconOf(const engine::CVerfResult& result) const;
    void RefreshRow(int row, const engine::CVerfResult& result);
    void ShowSigner(int row);
    void ShowComment(const std::string& comment);
    void DrawSignatureBlock(const engine::CVerfResult& result);
    HRESULT Validate(engine::CVerfResult& result);

    std::string signatureType_;
    engine::VerfTree* tree_;
    IQVTPolEnf3_1* enforcement_ = nullptr;
    facades::CUnionWbUtil* util_ = nullptr;
    const QVT_HANDLE* file_;
    std::string picturePath_;
    bool responseStored_ = false;
    CImageList images_;
    CStatic banner_;
    CListCtrl list_;
    CString comment_;
    std::string firstSignerId_;
};

}  // namespace qvt::zulbnr
