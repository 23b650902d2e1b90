// The "Signing Preferences" page of the signing wizard (dialog 245): the reason to sign, the
// location, a comment, the time stamp, the hash algorithm and the handwritten signature image
// of the signature block. What the caller or the policy fixed is shown but cannot be changed.
// The page writes hash algorithm, time stamp and image into the signer settings; the caller
// reads reason, location and comment from it after OK.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "qvtff/QVTFF.h"
#include "dialogs/DialogResources.h"
#include "engine/KeyRecords.h"
#include "engine/SignSettings.h"
#include "engine/StrokeRecord.h"
#include "facades/UnionFacades.h"
#include "polenf/DialogControls.h"
#include "ui/afxwin.h"

namespace qvt::zulbnr {

class CSigningParams : public CDialog {
    DECLARE_MESSAGE_MAP()
public:
    CSigningParams(CSignSettings& settings, facades::CUnionSign& sign, IQVTFileMgmt* files,
                   facades::CUnionWbUtil& util, bool hideComments, bool hideReason,
                   bool hideLocation, bool reasonsFromPolicy, CWnd* parent = nullptr);

    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;

    // What the user chose, read after OK.
    std::string GetReasonToSign() const;
    std::string Location() const { return location_.GetString(); }
    std::string Comment() const { return comment_.GetString(); }

protected:
    void DoDataExchange(CDataExchange* dx) override;
    afx_msg void OnHashChange();
    afx_msg void OnImageClicked();
    afx_msg void OnFileRadio();
    afx_msg void OnLiveRadio();
    afx_msg void OnCreate();
    afx_msg void OnBrowse();
    afx_msg void OnTimeStampClicked();
    afx_msg void OnHelp();
    afx_msg void OnPaint();
    afx_msg BOOL OnQueryNewPalette();
    afx_msg void OnPaletteChanged(CWnd* focusWnd);

private:
    void FillHashList();
    void SetUpImageSection();
    // The credential's handwritten image (element 2); false when the page must close.
    bool LoadCredentialImage();
    void SetUpReasons();
    // The item's enabled state and, for buttons, its check.
    void Enable(int id, bool on);
    void Check(int id, bool checked);
    bool Checked(int id) const;
    // A failed check of Next: the message, and the page stays.
    void Refuse(UINT message);
    // The file box names a file (not empty, not a placeholder).
    bool FileNamed() const;

    CSignSettings& settings_;
    facades::CUnionSign& sign_;
    IQVTFileMgmt* files_;
    facades::CUnionWbUtil& util_;
    bool hideComments_;
    bool hideReason_;
    bool hideLocation_;
    bool reasonsFromPolicy_;

    std::vector<CHash> hashes_;
    DWORD imageKind_ = 0;
    std::optional<StrokeRecord> liveStrokes_;
    bool capturedHere_ = false;
    std::vector<BYTE> credentialImage_;
    bool credentialImageInUse_ = false;
    bool reasonMandatory_ = false;
    CString fileText_;
    BOOL timeStamp_ = FALSE;
    CString location_;
    CString comment_;
    polenf::CHistoryComboBox history_;
    polenf::CListComboBox policyReasons_;
    polenf::CListComboBox* active_ = nullptr;
    CStatic banner_;
    polenf::CColorStatic title_;
    polenf::CColorStatic subtitle_;
};

}  // namespace qvt::zulbnr
