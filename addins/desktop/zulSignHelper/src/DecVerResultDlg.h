// The decryption/verification result dialog: it works through the caller's files when it is
// first shown, one list line per file with a check, cross or question-mark icon, and lets
// the user verify a file again with all dialogs, open the decrypted or signed content and
// save it elsewhere.
#pragma once

#include <string>
#include <vector>

#include "ui/afxcmn.h"
#include "ui/afxwin.h"
#include "zulsignhelper/ZulSignHelper.h"

namespace qvt::zulsignhelper {

inline constexpr UINT WM_START_DECVER = WM_USER + 1;

class CDecVerResultDlg : public CDialog {
public:
    // The lists are the caller's: `results` holds one element per file; the two name lists
    // are appended to, one entry per processed file. `multiple`: the files run silently.
    CDecVerResultDlg(ZulSignHelperNames* files, ZulSignHelperNames* originals,
                     ZulSignHelperNames* temporaries, ZulSignHelperResults* results,
                     const CString& caption, bool multiple);
    ~CDecVerResultDlg() override;

    // The failure of the first save the user asked for that could not be written (its
    // reason's code), S_OK when none failed: the command did not do all its work.
    HRESULT SaveFailure() const { return saveFailure_; }

protected:
    void DoDataExchange(CDataExchange* dx) override;
    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;

    afx_msg void OnShowWindow(BOOL show, UINT status);
    afx_msg LRESULT OnStartDecVer(WPARAM, LPARAM);
    afx_msg void OnItemChanged(NMHDR* header, LRESULT* result);
    afx_msg void OnDoubleClick(NMHDR* header, LRESULT* result);
    afx_msg void OnVerify();
    afx_msg void OnOpen();
    afx_msg void OnSave();
    afx_msg void OnHelpButton();
    afx_msg void OnClose();
    DECLARE_MESSAGE_MAP()

private:
    int MessageBoxOf(const CString& text, UINT type);
    // The code's words, and the reason the verification gave for them (row `row`'s).
    void ShowMessageOf(HRESULT code, size_t row);
    void EnableCommands(BOOL verify, BOOL openAndSave);
    void EnableClose(bool enable);
    void SaveOne();
    void SaveSeveral();
    // The file a line's content is read from: its temporary file, or the file itself.
    std::string SourceOf(size_t index) const;

    ZulSignHelperNames* files_;
    ZulSignHelperNames* originals_;
    ZulSignHelperNames* temporaries_;
    ZulSignHelperResults* results_;
    std::vector<std::string> reasons_;  // by file, as the results
    CString caption_;
    CString status_;   // 1005
    CString message_;  // 1007
    bool multiple_;
    bool stop_ = false;
    bool started_ = false;
    bool working_ = false;
    bool closeWhenStopped_ = false;  // the window was closed while the work ran
    HRESULT saveFailure_ = S_OK;
    size_t current_ = 0;  // the file of the single selected line
    int currentRow_ = -1;
    HICON check_ = nullptr;
    HICON cross_ = nullptr;
    HICON unknown_ = nullptr;
    CImageList images_;
    CListCtrl list_;
    CProgressCtrl progress_;
};

}  // namespace qvt::zulsignhelper
