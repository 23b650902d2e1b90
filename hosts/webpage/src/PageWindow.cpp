#include "PageWindow.h"

#include <algorithm>
#include <utility>

#include "resource.h"

namespace qvt::webpage {

CPageWindow::CPageWindow(HBITMAP picture, std::string title)
    : CDialog(IDD_PAGE_WINDOW), picture_(picture), title_(std::move(title)) {}

BOOL CPageWindow::OnInitDialog() {
    CDialog::OnInitDialog();
    SetWindowText(title_.c_str());
    view_.SubclassDlgItem(IDC_PAGE_VIEW, this);
    view_.SetBitmap(picture_);
    BITMAP size{};
    if (GetObject(picture_, sizeof size, &size) != 0) {
        // The client area takes the picture's size and the button's strip below it; the frame
        // keeps its own.
        RECT window{};
        RECT client{};
        RECT button{};
        GetWindowRect(&window);
        GetClientRect(&client);
        CWnd* close = GetDlgItem(IDCANCEL);
        close->GetWindowRect(&button);
        const int buttonWidth = button.right - button.left;
        const int buttonHeight = button.bottom - button.top;
        const int margin = buttonHeight / 3;
        const int width = std::max<int>(size.bmWidth, buttonWidth + 2 * margin);
        const int height = size.bmHeight + buttonHeight + 2 * margin;
        const int frameWidth = (window.right - window.left) - (client.right - client.left);
        const int frameHeight = (window.bottom - window.top) - (client.bottom - client.top);
        view_.MoveWindow(0, 0, size.bmWidth, size.bmHeight);
        close->MoveWindow(width - buttonWidth - margin, size.bmHeight + margin, buttonWidth,
                          buttonHeight);
        MoveWindow(window.left, window.top, width + frameWidth, height + frameHeight);
    }
    return TRUE;
}

}  // namespace qvt::webpage
