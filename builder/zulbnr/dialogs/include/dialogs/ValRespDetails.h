// "Validation Response Details" (250): one row per certificate-status response that concerns
// a signer's certificate (OCSP responses, CRL entries or CAM responses), with the verdict as
// an icon, and Save to File for the selected row's raw response.
#pragma once

#include <string>

#include "certval/ValidationRecords.h"
#include "dialogs/DialogResources.h"
#include "ui/afxcmn.h"
#include "ui/afxwin.h"

namespace qvt::zulbnr {

class CValRespDetails : public CDialog {
    DECLARE_MESSAGE_MAP()
public:
    // `responses` stays the caller's and must outlive the dialog.
    CValRespDetails(std::string title, const st_VQ_DECODED_RESPONSE_LIST* responses,
                    CWnd* parent = nullptr);

    BOOL OnInitDialog() override;

protected:
    afx_msg void OnSaveToFile();
    afx_msg void OnHelp();
    // The response list has no header bitmap: a palette query is answered and nothing
    // more is done.
    afx_msg BOOL OnQueryNewPalette();

private:
    void AddColumns(int count);
    void AddRow(int row, const st_VQ_CERT_STATUS& status, const void* record);

    CListCtrl list_;
    CImageList images_;
    const st_VQ_DECODED_RESPONSE_LIST* responses_;
    std::string title_;
};

}  // namespace qvt::zulbnr
