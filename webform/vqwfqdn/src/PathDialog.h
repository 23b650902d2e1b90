// CPathDialog: the archive folder chooser. The dialog layer's folder browser, reshaped by its
// callback into a question with Yes and No (or a single OK for pages of protocol version 40)
// and an edit box for a typed path; OK is accepted only for a folder that exists or may be
// created and that the user can write to. Every problem with a typed path is told in a message
// box and the dialog stays open.
//
// Paths: a drive path "X:\dir\sub" (backslashes) or an absolute Linux path "/dir/sub"; each
// name along the path passes IsValidFolderName. Network paths ("\\server\share") are refused.
//
// One chooser lives for one question, modal on the caller's thread.
#pragma once

#include <string>

#include "ui/afxdlgs.h"
#include "ui/afxwin.h"
#include "win/types.h"

namespace qvt::vqwfqdn {

class CPathDialog;

// The browse dialog's window while the chooser runs: OK and the changes of the edit box.
class CPathDialogSub : public CWnd {
public:
    explicit CPathDialogSub(CPathDialog* owner) : owner_(owner) {}

protected:
    afx_msg void OnOK();
    afx_msg void OnChangeEditPath();
    DECLARE_MESSAGE_MAP()

private:
    CPathDialog* owner_;
};

class CPathDialog {
public:
    // The edit box the chooser adds to the browse dialog.
    static constexpr int kEditId = 14148;

    // Codes of CreateFolderPath.
    static constexpr int kPathOk = 0;
    static constexpr int kPathInvalid = 1;
    static constexpr int kPathCannotCreate = 2;
    static constexpr int kPathNetwork = 3;

    // `initialFolder` null: the current folder is selected; empty: nothing is. The protocol
    // version selects the buttons (40: OK alone).
    CPathDialog(const char* caption, const char* title, const char* initialFolder, CWnd* parent,
                LONG protocolVersion);
    CPathDialog(const CPathDialog&) = delete;
    CPathDialog& operator=(const CPathDialog&) = delete;
    virtual ~CPathDialog() = default;

    // 1 when the user ended the dialog with an accepted OK, -1 otherwise.
    virtual INT_PTR DoModal();
    std::string GetPathName() const { return path_; }

    // 0 when the folder exists and is writable or has just been created; -1 when the user
    // declined its creation or it is not writable; 1, 2 or 3 for a rejected path. The user
    // is told in a message box.
    static int MakeSurePathExists(const std::string& path);
    // One of the codes above; without checkOnly each missing folder along the path is made.
    static int CreateFolderPath(const std::string& path, bool checkOnly);
    static bool IsValidFolderName(const std::string& name);

private:
    friend class CPathDialogSub;
    static int BrowseCallbackProc(HWND hwnd, UINT message, LPARAM lParam, LPARAM data);
    void OnInitialized(HWND hwnd);
    void OnSelectionChanged(LPCITEMIDLIST item);

    std::string caption_;
    bool hasCaption_;
    std::string title_;
    std::string initialFolder_;
    bool hasInitialFolder_;
    HWND parent_;
    LONG protocolVersion_;
    std::string path_;
    HWND browseWindow_ = nullptr;
    bool accepted_ = false;
    CPathDialogSub sub_{this};
};

}  // namespace qvt::vqwfqdn
