// What the MFC-style classes share between their files.
#pragma once

#include <string>

#include "ui/windef.h"

namespace qvt::ui::detail {

// Thrown by CDataExchange::Fail, caught by CWnd::UpdateData.
struct DataExchangeFailure {};

// A window's text as the model holds it (empty for an unknown handle).
std::string ControlText(HWND control);

// The application's name (CWinApp's, else the program's), the caption of its message boxes.
std::string ApplicationName();

// Drops the temporary CDC that CDC::FromHandle made for a context being released.
void ForgetTemporaryDc(HDC hdc);

}  // namespace qvt::ui::detail
