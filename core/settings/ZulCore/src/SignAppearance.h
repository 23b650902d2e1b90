// "Signature Appearance": what the visible signature block shows (the handwritten signature,
// the text block and its items, a border) and where the signature stands beside the text,
// chosen by clicking one of four layout pictures. Stored under HKEY_CURRENT_USER
// "Software\Quenda Technologies\quenda QVT\SignBlockPosition", read by the Office add-in and
// the PDF signature plug-in when they compose a signature block.
#pragma once

#include <string>

#include "ui/afxdlgs.h"
#include "win/types.h"

namespace qvt::zulcore {

class CSignAppearance : public CPropertyPage {
    DECLARE_MESSAGE_MAP()

public:
    // The stored position text: at most this many characters.
    static constexpr size_t kPositionLimit = 9;

    CSignAppearance();

    BOOL OnInitDialog() override;
    void OnOK() override;
    BOOL OnApply() override;

    // Every member to its default, then what the key holds.
    void ReadRegistry();
    // False, and nothing written after the failing step, when the key or a value cannot be
    // written.
    bool UpdateRegistry() const;

protected:
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    void DoDataExchange(CDataExchange* dx) override;

    afx_msg void OnChange();
    afx_msg void OnPicture(UINT picture);
    afx_msg void OnPaint();

private:
    // Without the text block its items are off, and the block keeps at least the signature.
    void TextRule();
    // The pictures choose a layout only while both signature and text are shown.
    void PictureRule(CDC* dc);
    void GiveBackBitmaps();
    bool Save();

    std::string position_ = "top";
    int showSignBmp_ = 1;
    int showSignText_ = 1;
    int showLabels_ = 1;
    int showTime_ = 1;
    int showReason_ = 1;
    int showLocation_ = 1;
    int showBorder_ = 1;
    // The bitmap each picture showed when the page was made, by cell.
    HBITMAP bitmaps_[4] = {};
    bool saved_ = true;
};

}  // namespace qvt::zulcore
