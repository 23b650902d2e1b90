// Whose help the signing control's pages and dialogs open: the application object of the
// module that holds them, once it made itself known, else the process's first one
// (AfxGetApp). In a host that loaded another module with an application object first (the
// desktop add-in's helper, an Office add-in), the process's first one is that module's: its
// help is another's, or none, and the pages' Help named no file.
//
// The library is linked into each module that shows the dialogs, so each keeps its own owner;
// the module's application object sets it at start and clears it when it goes.
#pragma once

#include "ui/afxwin.h"

namespace qvt::zulbnr {

void SetHelpOwner(CWinApp* app);
// Opens the help of a dialog's help context with the owner's help.
void ShowDialogHelp(DWORD_PTR context);

}  // namespace qvt::zulbnr
