// A program as the hosts are. "boxes": it shows a message box and a file dialog and prints
// what it was answered. "dialog": its first and only window is a dialog that, as a dialog
// starting its work does, posts itself a message when it is shown; the message puts
// "started" in its caption, and the program prints how the dialog ended. "question TYPE": a
// message box "Real windows question" of that type (a number), and the answer it got.
// "checklist": a list of five rows with check boxes, the first ticked, selected and focused
// ("recipients": ticked only, no row focused);
// OK is enabled while a row is ticked, as in a choice of recipients; the program prints the
// ticked rows and the focused one. "wizard": a welcome page and a page with a name field; it
// prints the name on Finish. "mnemonics": an edit and two check boxes that mark the same
// mnemonic; it prints both boxes. With a display the windows are real and a person answers
// them; the test drives them with keys and the mouse on an X server of its own. It ends with
// status 0.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <string>

#include "dialog_ids.h"
#include "ui/afxcmn.h"
#include "ui/afxdlgs.h"
#include "ui/afxwin.h"
#include "ui/application.h"
#include "ui/user.h"

namespace {

using namespace qvt::ui;

constexpr UINT kStart = WM_APP + 1;

class StartingDialog : public CDialog {
public:
    StartingDialog() : CDialog(IDD_DATA) {}

protected:
    afx_msg void OnShowWindow(BOOL show, UINT status) {
        CDialog::OnShowWindow(show, status);
        if (show && !posted_) {
            posted_ = true;
            PostMessage(kStart);
        }
    }
    afx_msg LRESULT OnStart(WPARAM, LPARAM) {
        SetWindowText("Data: started");
        return 0;
    }
    DECLARE_MESSAGE_MAP()

private:
    bool posted_ = false;
};

BEGIN_MESSAGE_MAP(StartingDialog, CDialog)
ON_WM_SHOWWINDOW()
ON_MESSAGE(kStart, OnStart)
END_MESSAGE_MAP()

class CheckListDialog : public CDialog {
public:
    // `focusFirst`: the first row selected and focused too, else ticked only (as the choice of
    // recipients starts: no row focused until a person moves to one).
    explicit CheckListDialog(bool focusFirst) : CDialog(IDD_CHECKLIST), focusFirst_(focusFirst) {}

protected:
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        list_.SubclassDlgItem(IDC_CHECKS, this);
        list_.SetExtendedStyle(LVS_EX_CHECKBOXES | LVS_EX_FULLROWSELECT);
        list_.InsertColumn(0, "Name", LVCFMT_LEFT, 150);
        list_.InsertColumn(1, "Status", LVCFMT_LEFT, 100);
        const char* names[] = {"Alice", "Bob", "Carol", "Dave", "Eve"};
        for (int row = 0; row < 5; ++row) {
            list_.InsertItem(row, names[row]);
            list_.SetItemText(row, 1, "Valid");
        }
        list_.SetCheck(0, TRUE);
        if (focusFirst_) {
            list_.SetItemState(0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
        }
        EnableOk();
        return TRUE;
    }
    void OnOK() override {
        std::string ticked;
        for (int row = 0; row < list_.GetItemCount(); ++row) {
            if (list_.GetCheck(row)) ticked.append(" ").append(std::to_string(row));
        }
        std::printf("ticked%s, focused %d\n", ticked.c_str(), list_.GetNextItem(-1, LVNI_FOCUSED));
        CDialog::OnOK();
    }
    afx_msg void OnItemChanged(NMHDR*, LRESULT* result) {
        *result = 0;
        EnableOk();
    }
    DECLARE_MESSAGE_MAP()

private:
    void EnableOk() {
        bool any = false;
        for (int row = 0; row < list_.GetItemCount(); ++row) any = any || list_.GetCheck(row);
        GetDlgItem(IDOK)->EnableWindow(any ? TRUE : FALSE);
    }
    CListCtrl list_;
    bool focusFirst_;
};

BEGIN_MESSAGE_MAP(CheckListDialog, CDialog)
ON_NOTIFY(LVN_ITEMCHANGED, IDC_CHECKS, OnItemChanged)
END_MESSAGE_MAP()

class WelcomePage : public CPropertyPage {
public:
    WelcomePage() : CPropertyPage(IDD_PAGE_WELCOME) {}

protected:
    BOOL OnSetActive() override {
        static_cast<CPropertySheet*>(GetParent())->SetWizardButtons(PSWIZB_NEXT);
        return CPropertyPage::OnSetActive();
    }
};

class NamePage : public CPropertyPage {
public:
    NamePage() : CPropertyPage(IDD_PAGE_NAME) {}

protected:
    BOOL OnSetActive() override {
        static_cast<CPropertySheet*>(GetParent())->SetWizardButtons(PSWIZB_BACK | PSWIZB_FINISH);
        return CPropertyPage::OnSetActive();
    }
    BOOL OnWizardFinish() override {
        CString name;
        GetDlgItemText(IDC_FIRST_NAME, name);
        std::printf("name %s\n", static_cast<const char*>(name));
        return TRUE;
    }
};

void Wizard() {
    WelcomePage welcome;
    NamePage name;
    CPropertySheet sheet("Real windows wizard");
    sheet.AddPage(&welcome);
    sheet.AddPage(&name);
    sheet.SetWizardMode();
    std::printf("wizard %d\n", static_cast<int>(sheet.DoModal()));
}

class MnemonicsDialog : public CDialog {
public:
    MnemonicsDialog() : CDialog(IDD_MNEMONICS) {}

protected:
    void OnOK() override {
        std::printf("boxes %u %u\n", IsDlgButtonChecked(IDC_M_FIRST),
                    IsDlgButtonChecked(IDC_M_SECOND));
        CDialog::OnOK();
    }
};

void Boxes() {
    const int answer = MessageBox(nullptr, "Ready to go on?", "Real windows message",
                                  MB_OKCANCEL | MB_ICONINFORMATION);
    char file[260] = "";
    OPENFILENAME request{};
    request.lStructSize = sizeof(request);
    request.lpstrFile = file;
    request.nMaxFile = sizeof(file);
    request.lpstrTitle = "Real windows file";
    request.lpstrFilter = "All files\0*.*\0";
    const BOOL chosen = GetOpenFileName(&request);
    std::printf("answer %d, %s\n", answer, chosen ? file : "no file");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "question") == 0) {
        const auto type = static_cast<UINT>(std::strtoul(argv[2], nullptr, 0));
        std::printf("answer %d\n", MessageBox(nullptr, "Go on?", "Real windows question", type));
    } else if (argc == 2 && std::strcmp(argv[1], "dialog") == 0) {
        StartingDialog dialog;
        std::printf("dialog %d\n", static_cast<int>(dialog.DoModal()));
    } else if (argc == 2 && (std::strcmp(argv[1], "checklist") == 0 ||
                             std::strcmp(argv[1], "recipients") == 0)) {
        CheckListDialog dialog(std::strcmp(argv[1], "checklist") == 0);
        std::printf("dialog %d\n", static_cast<int>(dialog.DoModal()));
    } else if (argc == 2 && std::strcmp(argv[1], "wizard") == 0) {
        Wizard();
    } else if (argc == 2 && std::strcmp(argv[1], "mnemonics") == 0) {
        MnemonicsDialog dialog;
        std::printf("dialog %d\n", static_cast<int>(dialog.DoModal()));
    } else {
        Boxes();
    }
    EndApplication();
    return 0;
}
