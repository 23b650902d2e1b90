// The property pages a shell extension hands the file manager: a page handle made from a
// page description (PROPSHEETPAGE, ui/afxdlgs.h), which the file manager adds to the file's
// property sheet and releases when the sheet closes.
//
// CreatePropertySheetPage copies the description; with PSP_USEREFPARENT it counts
// *pcRefParent up (the handing module stays loaded while the page lives) and
// DestroyPropertySheetPage counts it down again. With PSP_USECALLBACK, pfnCallback is asked
// with PSPCB_CREATE before the page is shown (0: the page is left out) and told with
// PSPCB_RELEASE when the handle is destroyed; both get the handle's copy of the description.
// The pages are MFC-style pages: lParam of the description is the CPropertyPage.
#pragma once

#include <string>
#include <vector>

#include "shell/shlobj.h"
#include "ui/afxdlgs.h"

struct PropertySheetPageHandle;
using HPROPSHEETPAGE = PropertySheetPageHandle*;

// A handle of the page the description tells; null for a null description or one without a
// page (lParam 0).
QVT_SHELL_API HPROPSHEETPAGE CreatePropertySheetPage(const PROPSHEETPAGE* page);
// Releases the handle (PSPCB_RELEASE, the parent reference); FALSE for a null handle.
QVT_SHELL_API BOOL DestroyPropertySheetPage(HPROPSHEETPAGE page);

namespace qvt::shell {

// The file manager's property sheet: the pages of the handles (those their callback allows),
// in a modal sheet with the caption given, then every handle destroyed, as the sheet owns the
// pages it was given. The sheet's ending button's id, or IDCANCEL when no page was left to
// show.
QVT_SHELL_API INT_PTR ShowPropertySheet(const std::string& caption,
                                        const std::vector<HPROPSHEETPAGE>& pages);

}  // namespace qvt::shell
