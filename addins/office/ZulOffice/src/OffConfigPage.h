// The "MS Office Settings" page that ZulOffice hands the configuration manager: the per-user
// settings the Word and Excel macros read (automatic verification, the Office 97 signature
// form, pictures in Word signing, where the signature block goes, the Excel placement style).
#pragma once

#include <string>
#include <vector>

#include "officemru/MRUComboBox.h"
#include "ui/afxdlgs.h"
#include "ui/gdi_owners.h"
#include "win/types.h"

namespace qvt::zuloffice {

// HKCU "Software\Quenda Technologies\quenda QVT\Office Settings" (and its "Excel" subkey).
struct OfficeSettings {
    DWORD autoVerify = 0;       // AutoVerf
    DWORD word97Signature = 0;  // WORD97Signature
    DWORD includeImages = 0;    // TBSDataIncludeImages
    DWORD placement = 0;        // BitmapPlacement: 0 at the cursor, 1 a search phrase, 2 the end
    int insert = 0;             // Insert: the index in the insertion list, -1 none selected
    DWORD occurrence = 0;       // ReplaceOccurence
    std::string searchPhrase;   // SearchPhrase
    DWORD excelPlacement = 1;   // Excel\VQBmpPlacement: 1 float, 2 fit, 3 adjust, 4 merge
};

// Reads the record; a missing key or value keeps its default (a stored Excel placement of 0
// reads as 1).
OfficeSettings LoadOfficeSettings();
// Writes the record: Insert, ReplaceOccurence and SearchPhrase only for a placement other than
// the cursor. False, at the first key or value that cannot be written.
bool SaveOfficeSettings(const OfficeSettings& settings);

class COffConfigPage : public CPropertyPage {
    DECLARE_MESSAGE_MAP()

public:
    COffConfigPage();

    BOOL OnInitDialog() override;
    void OnOK() override;

protected:
    void DoDataExchange(CDataExchange* dx) override;

    afx_msg void OnSearchPhrase();
    afx_msg void OnAtCursor();
    afx_msg void OnAtEnd();
    afx_msg void OnAutoVerify();
    afx_msg void OnIncludeImages();
    afx_msg void OnWord97();
    // The Excel placement buttons (IDC_FIT to IDC_FLOAT): the style and its preview.
    afx_msg void OnExcelStyle(UINT button);
    afx_msg void OnModified();
    afx_msg BOOL OnQueryNewPalette();
    afx_msg void OnPaletteChanged(CWnd* focus);

private:
    void ShowSettings();
    void PlaceAt(DWORD placement);
    void ShowPreview(DWORD excelPlacement);

    OfficeSettings settings_;
    int autoVerify_ = 0;
    int includeImages_ = 0;
    int word97_ = 0;
    CComboBox insert_;
    CComboBox occurrence_;
    CStatic preview_;
    officemru::CMRUComboBox phrases_;
    // The preview pictures shown in the picture box.
    std::vector<ui::BitmapOwner> previews_;
};

}  // namespace qvt::zuloffice
