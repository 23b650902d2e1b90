// CAcceptESignType (dialog 130): asks whether to draw on a clean canvas or over a watermark
// bitmap and which bitmap file to use, then runs the capture dialog and takes its result.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "esig/StrokeData.h"
#include "ui/afxwin.h"
#include "ui/gdi_owners.h"

namespace qvt::esig {

// The remembered folder of watermark files, per user: HKEY_CURRENT_USER "Software\Quenda
// Technologies\Tarvisk Office" InputDirectory, the machine's value as a fallback.
std::string ReadInputDirectory();
void WriteInputDirectory(const std::string& folder);
// The folder of a chosen file as remembered: up to and including the last backslash (or
// slash), empty without one and for a network location.
std::string InputDirectoryOf(const std::string& path);

class CAcceptESignType : public CDialog {
    DECLARE_MESSAGE_MAP()

public:
    explicit CAcceptESignType(CWnd* parent = nullptr);
    ~CAcceptESignType() override;

    // Set by the caller.
    bool returnFileName_ = false;
    std::string finalLabel_ = "&Save >";
    std::string formLabel_;

    // Results.
    HRESULT code_ = 0;
    bool noDialog_ = false;  // the capture dialog could not be created
    std::vector<BYTE> image_;
    std::unique_ptr<st_ESIGN_DATA> record_;
    std::string fileName_;

protected:
    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    afx_msg void OnNext();
    afx_msg void OnWatermark();
    afx_msg void OnDraw();
    afx_msg void OnBrowse();

private:
    void SelectFileName();

    int mode_ = 0;
    ui::BitmapOwner header_;
};

}  // namespace qvt::esig
