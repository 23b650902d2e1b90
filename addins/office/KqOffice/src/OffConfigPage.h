// The "MS Office Settings" page that KqOffice hands the configuration manager: automatic
// verification, and whether and where the macros put a signature block into an Excel
// worksheet.
#pragma once

#include <string>

#include "officemru/MRUComboBox.h"
#include "ui/afxdlgs.h"
#include "win/types.h"

namespace qvt::kqoffice {

// HKCU "Software\Quenda Technologies\quenda QVT\Office Settings".
struct OfficeSettings {
    DWORD autoVerify = 0;      // AutoVerf
    DWORD signatureBlock = 0;  // Bitmap
    DWORD placement = 0;       // BitmapPlacement: 0 at the cursor, 1 at a search phrase
    int insert = 0;            // Insert: the index in the insertion list, -1 none selected
    DWORD occurrence = 0;      // ReplaceOccurence
    std::string searchPhrase;  // SearchPhrase
};

// Reads the record over `settings`: a missing key or value leaves its field as it is.
void LoadOfficeSettings(OfficeSettings* settings);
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

    afx_msg void OnSignatureBlock();
    afx_msg void OnSearchPhrase();
    afx_msg void OnAtCursor();
    afx_msg void OnModified();
    afx_msg BOOL OnQueryNewPalette();
    afx_msg void OnPaletteChanged(CWnd* focus);

private:
    void ShowSettings();
    void EnablePhrase(bool enable);
    void SelectStoredPhrase();

    OfficeSettings settings_;
    CComboBox insert_;
    CComboBox occurrence_;
    officemru::CMRUComboBox phrases_;
};

}  // namespace qvt::kqoffice
