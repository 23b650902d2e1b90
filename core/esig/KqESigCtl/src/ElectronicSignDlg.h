// CElectronicSignDlg (dialog 129): the capture dialog. It hosts the drawing window, takes the
// strokes, lets the user adjust pen, colour and display scale of the captured signature, shows
// its size, and produces the stroke record (clean canvas) or the signature image (over a
// watermark: a "Zul" temporary bitmap file or bytes).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "SignView.h"
#include "esig/Dib.h"
#include "esig/StrokeData.h"
#include "ui/afxcmn.h"
#include "ui/afxwin.h"
#include "ui/gdi_owners.h"

namespace qvt::esig {

inline constexpr HRESULT ESIG_E_BACK = static_cast<HRESULT>(0x83ff0c0f);
inline constexpr HRESULT ESIG_E_CANCELLED = static_cast<HRESULT>(0x800704c7);
inline constexpr HRESULT ESIG_E_FILE_NOT_FOUND = static_cast<HRESULT>(0x83ff0c07);
inline constexpr HRESULT ESIG_E_FILE_READ = static_cast<HRESULT>(0x83ff0c09);
inline constexpr HRESULT ESIG_E_RESOURCE = static_cast<HRESULT>(0x83ff0c05);
inline constexpr HRESULT ESIG_E_FAILURE = static_cast<HRESULT>(0x83ff0c03);
inline constexpr float kDefaultWatermarkLevel = 0.75F;

// Opens the product help (HTML Help context 1300).
void ShowProductHelp();

class CElectronicSignDlg : public CDialog {
    DECLARE_MESSAGE_MAP()

public:
    explicit CElectronicSignDlg(CWnd* parent = nullptr);
    ~CElectronicSignDlg() override;

    // Set by the caller before DoModal.
    std::string finalLabel_ = "&Save >";
    std::string caption_;
    bool returnFileName_ = true;
    bool showHelp_ = true;
    bool showBack_ = false;
    std::string watermarkFile_;
    float level_ = kDefaultWatermarkLevel;

    // Results.
    HRESULT code_ = 0;
    std::string fileName_;
    std::unique_ptr<st_ESIGN_DATA> record_;
    std::vector<BYTE> image_;

protected:
    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    afx_msg void OnButtonCapture();
    afx_msg void OnClear();
    afx_msg void OnColor();
    afx_msg void OnBack();
    afx_msg void OnHelpButton();
    afx_msg BOOL OnHelpInfo(HELPINFO* info);
    afx_msg void OnThicknessChange();
    afx_msg void OnDeviceChange();
    afx_msg void OnUnit(UINT id);
    afx_msg void OnHScroll(UINT code, UINT pos, CScrollBar* bar);
    afx_msg void OnActivate(UINT state, CWnd* other, BOOL minimized);
    afx_msg BOOL OnQueryNewPalette();
    afx_msg void OnPaletteChanged(CWnd* focus);
    afx_msg LRESULT OnViewError(WPARAM code, LPARAM);

private:
    void EnterCaptureMode();
    void EnableAdjusting(BOOL enable);
    void FillSizeLabels();
    HRESULT LoadWatermark();
    HRESULT RebuildWatermark();
    void Save();
    void WriteSignatureImage();
    void RealizeHeaderPalette(bool background);

    CSignView view_;
    CDib dib_;
    ui::BitmapOwner watermark_;
    ui::BitmapOwner header_;
    bool hasWatermark_ = false;
    bool adjusting_ = false;
    int unit_ = kUnitInches;
};

}  // namespace qvt::esig
