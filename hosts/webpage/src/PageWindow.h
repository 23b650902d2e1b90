// The window in which a page's objects are seen under the Qt backend, as a browser showed
// them: the picture the controls drew, at the page's size, until the window is closed (its
// Close button or its close box).
#pragma once

#include <string>

#include "ui/afxwin.h"

namespace qvt::webpage {

class CPageWindow : public CDialog {
public:
    // `picture` stays the caller's.
    CPageWindow(HBITMAP picture, std::string title);
    BOOL OnInitDialog() override;

private:
    HBITMAP picture_;
    std::string title_;
    CStatic view_;
};

}  // namespace qvt::webpage
