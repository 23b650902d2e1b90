// The wizard sheet of the new-credential wizard (modes -1 and 1) and of the capture wizard
// (mode 2): a Wizard97 sheet with the watermark and header pictures, its pages made for the
// mode, and what the pages hand each other (the captured signature, the created credential,
// the completion page's result).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Controls.h"
#include "ui/afxdlgs.h"

namespace qvt::stampor {

class CMarkCompletionPage;

class CStamporSheet : public CPropertySheet {
    DECLARE_MESSAGE_MAP()

public:
    CStamporSheet(const CString& title, int mode, CWnd* parent, UINT firstPage, HBITMAP watermark,
                  HPALETTE palette, HBITMAP header);
    ~CStamporSheet() override;

    BOOL OnInitDialog() override;

    int Mode() const { return m_nMode; }
    const CString& Title() const { return m_strTitle; }
    CMarkCompletionPage& Completion() { return *completion_; }

    // Shows Back or hides it; enables Back and Next as the page needs.
    void ShowButtons(bool back, DWORD flags);
    // Hides the sheet while the capture dialog runs, and shows it again.
    void HideWizard();
    void ShowWizard();

    // The stroke data of a clean-canvas capture (owned until a page takes it).
    std::vector<BYTE> m_signatureData;
    // The bitmap file a watermark capture wrote.
    std::string m_strImageFile;
    // 1 while "Sign over watermark" is chosen on the sign page.
    int m_nWatermark = 0;
    // The credential file this wizard made; empty when none.
    CString m_strCreatedCredential;

protected:
    afx_msg void OnHelp();
    afx_msg void OnActivate(UINT state, CWnd* other, BOOL minimized);

private:
    int m_nMode;
    CString m_strTitle;
    std::vector<std::unique_ptr<CPropertyPage>> pages_;
    CMarkCompletionPage* completion_ = nullptr;
};

// The welcome page (183): the bold title and the text of the wizard of the mode.
class CMarkWelcomePage : public CPropertyPage {
public:
    CMarkWelcomePage();
    BOOL OnInitDialog() override;
    BOOL OnSetActive() override;

private:
    CBoldTitleStatic title_;
};

// The completion page (184): success or the failure text of the result id.
class CMarkCompletionPage : public CPropertyPage {
public:
    CMarkCompletionPage();
    BOOL OnInitDialog() override;
    BOOL OnSetActive() override;

    // The string id of the failure text; 444 "Success" means success.
    int m_nResultId;
    CString m_strStatus;

private:
    CBoldTitleStatic title_;
};

// The page's sheet.
CStamporSheet* SheetOf(const CPropertyPage* page);

}  // namespace qvt::stampor
