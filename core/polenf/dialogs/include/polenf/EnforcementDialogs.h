// The dialogs of policy enforcement and their small controls: the certificate policy
// evaluation dialog (129), which shows the policy a certificate carries and lets the user
// agree before the operation goes on; the signing confirmation dialog (130), which shows
// the declaration the user confirms by signing; white statics, the banner painter, and the
// combo boxes of the reasons to sign, the history one keeping the last reasons of the user
// in the registry.
//
// The templates and texts are resources of the module this is compiled into (the
// deliverable's resource script, PolEnfResources.h); the emblems, the banner and the icon
// come from the shared resource library QvtComRes. Dialogs run modally on the calling
// thread.
#pragma once

#include <string>
#include <vector>

#include "polenf/PolEnfResources.h"
#include "ui/afxwin.h"
#include "win/registry.h"

namespace qvt::polenf {

// The module's help: HTML Help of "<install directory>\qvt.chm>$global_show" on the desktop
// window, topic 1200 for the signing confirmation dialog (130) and 1201 for every other
// identifier. The install directory is what the module read at start (SetInstallDirectory);
// without one, no help is shown.
void SetInstallDirectory(std::string directory);
void ShowModuleHelp(UINT helpId);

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

    virtual void Initialise() { Fill(); }
    virtual void Save() {}
    virtual std::string GetText() const { return text_; }
    virtual void SetText(const std::string& text) { text_ = text; }
    // Empties the list, shows the current text in the edit and lists every non-empty entry
    // in order; answers the current text.
    virtual std::string Fill();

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

    // Load, remember, fill.
    void Initialise() override;
    // Remember, save.
    void Save() override;

    // Reads the entries from the registry (a key that cannot be opened leaves them).
    void Load();
    // Puts the current text (trimmed) first, moving the others down; an empty text or one
    // equal to the first entry changes nothing, a text not among the entries drops the last.
    void Remember();
    // Writes every entry (an empty one as a value of length zero).
    LONG Store() const;

private:
    std::string ValueName(size_t index) const;

    HKEY root_;
    std::string keyPath_;
};

// The reasons history of the signing confirmation: per user.
inline constexpr char kReasonsToSignKey[] =
    "Software\\Quenda Technologies\\quenda QVT\\Reasons To Sign";
inline constexpr int kReasonsToSignEntries = 5;

// Dialog 129: the policy text of a certificate, a title line naming the operation (string
// 133 with operationWords put in), the certificate line, and Agree / Disagree (with
// bSpecifyOK a single "OK >").
class CCertPolicyEvalDlg : public CDialog {
    DECLARE_MESSAGE_MAP()
public:
    CCertPolicyEvalDlg(const std::string& policyText, const std::string& operationWords,
                       const std::string& certificateLine, BOOL bSpecifyOK,
                       CWnd* parent = nullptr);

    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;

    const std::string& TitleLine() const { return title_; }

protected:
    void DoDataExchange(CDataExchange* dx) override;
    afx_msg void OnPaint();
    afx_msg BOOL OnQueryNewPalette();
    afx_msg void OnPaletteChanged(CWnd* focusWnd);
    afx_msg void OnHelp();

private:
    bool RealizeEmblems(BOOL background);

    CString policyText_;
    CString titleText_;
    CString certificateText_;
    std::string title_;
    BOOL bSpecifyOK_;
    CStatic emblem_;
    CStatic emblemLight_;
    CButton agree_;
    CButton disagree_;
};

// Dialog 130: the declaration the user confirms with "&Sign". The reason, location and
// comment controls stay hidden and nothing is read back; the four flags are kept.
class CSignConfirmDlg : public CDialog {
    DECLARE_MESSAGE_MAP()
public:
    CSignConfirmDlg(const std::string& declaration, CWnd* parent, BYTE bReasonsFromPolicy,
                    BYTE bNotShowLocation, BYTE bNotShowReasonToSign, BYTE bNotShowComments);

    void OnOK() override;
    void OnCancel() override;

protected:
    void DoDataExchange(CDataExchange* dx) override;
    afx_msg void OnPaint();
    afx_msg BOOL OnQueryNewPalette();
    afx_msg void OnPaletteChanged(CWnd* focusWnd);
    afx_msg void OnHelp();

private:
    void ReleaseBannerPalette();

    CString declaration_;
    CString comment_;
    CString location_;
    CHistoryComboBox reasons_;
    CListComboBox policyReasons_;
    CStatic banner_;
    CColorStatic heading_;
    CPlainColorStatic instruction_;
    BYTE bReasonsFromPolicy_;
    BYTE bNotShowLocation_;
    BYTE bNotShowReasonToSign_;
    BYTE bNotShowComments_;
};

}  // namespace qvt::polenf
