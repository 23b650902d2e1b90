// Small controls of the wizard pages and dialogs of policy enforcement and of the signing
// control: white statics, the banner painter, and the combo boxes of the reasons to sign,
// the history one keeping the last reasons of the user in the registry ("Reason1" ... as
// REG_SZ without a terminating zero, the latest first).
#pragma once

#include <string>
#include <vector>

#include "ui/afxwin.h"
#include "win/registry.h"

namespace qvt::polenf {

// A static with a white background and "MS Sans Serif" 8 text, bold (CColorStatic) or of
// normal weight (CPlainColorStatic).
class CColorStatic : public CStatic {
    DECLARE_MESSAGE_MAP()
public:
    CColorStatic();

protected:
    explicit CColorStatic(int weight);
    afx_msg HBRUSH CtlColor(CDC* dc, UINT controlType);

private:
    CBrush brush_;
    int weight_;
};

class CPlainColorStatic : public CColorStatic {
public:
    CPlainColorStatic() : CColorStatic(FW_NORMAL) {}
};

// Paints the window's client area white and the bitmap at its own size near the top right
// corner (5 pixels in from the right and the top). The bitmap stays its owner's.
void PaintBannerBitmap(CWnd* window, HBITMAP bitmap);

// A combo box with a current text and a fixed number of entries (texts).
class CListComboBox : public CComboBox {
    DECLARE_MESSAGE_MAP()
public:
    explicit CListComboBox(int entries = 0) : entries_(static_cast<size_t>(entries)) {}

    // Fills the box; answers the current text.
    virtual std::string Initialize() { return Fill(); }
    // Keeps the current text where the box keeps its texts (the plain box: nowhere).
    virtual void Store() {}
    virtual std::string GetText() const { return text_; }
    virtual void SetText(const std::string& text) { text_ = text; }
    // Empties the list, shows the current text in the edit and lists every non-empty entry
    // in order; answers the current text.
    virtual std::string Fill();

    // Replaces the entries by `count` texts (a null text leaves its slot empty).
    void SetEntries(int count, const char* const* texts);

    const std::vector<std::string>& Entries() const { return entries_; }
    std::vector<std::string>& Entries() { return entries_; }

protected:
    afx_msg void OnSelChange();
    afx_msg void OnEditChange();

    std::string text_;
    std::vector<std::string> entries_;
};

// A CListComboBox whose entries are the last texts used, most recent first, kept as the
// REG_SZ values "Reason1" ... under a registry key of the user.
class CHistoryComboBox : public CListComboBox {
public:
    CHistoryComboBox(HKEY root, std::string keyPath, int entries)
        : CListComboBox(entries), root_(root), keyPath_(std::move(keyPath)) {}

    // Load, AddToFront, Fill; answers the current text.
    std::string Initialize() override;
    // AddToFront, Write.
    void Store() override;

    // Reads the entries from the registry (a key that cannot be opened leaves them).
    void Load();
    // Puts the current text (trimmed) first, moving the others down; an empty text or one
    // equal to the first entry changes nothing, a text not among the entries drops the last.
    void AddToFront();
    // Writes every entry (an empty one as a value of length zero).
    LONG Write() const;

private:
    std::string ValueName(size_t index) const;

    HKEY root_;
    std::string keyPath_;
};

// The reasons history of the signing confirmation: per user.
inline constexpr char kReasonsToSignKey[] =
    "Software\\Quenda Technologies\\quenda QVT\\Reasons To Sign";
inline constexpr int kReasonsToSignEntries = 5;

}  // namespace qvt::polenf
