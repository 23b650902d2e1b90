// A program as the hosts are. "boxes": it shows a message box and a file dialog and prints
// what it was answered. "dialog": its first and only window is a dialog that, as a dialog
// starting its work does, posts itself a message when it is shown; the message puts
// "started" in its caption, and the program prints how the dialog ended. "question TYPE": a
// message box "Real windows question" of that type (a number), and the answer it got. With a
// display the
// windows are real and a person answers them; the test drives them with keys on an X server
// of its own. It ends with status 0.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dialog_ids.h"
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
    } else {
        Boxes();
    }
    EndApplication();
    return 0;
}
