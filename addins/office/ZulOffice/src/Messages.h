// The add-in's messages: every box has the caption "MS Office Add-In Message" and an OK
// button. A flow that fails with E_FAIL leaves the number of the text that explains it (the
// pending message); other failures are explained by the certificate and key utility's text
// for their code.
#pragma once

#include <string>

#include "win/types.h"

namespace qvt::zuloffice {

inline constexpr char kLogTag[] = "ZULOFFICE ADD-IN DLL";

// The text of a string-table id ("" when there is none).
std::string LoadText(UINT id);
// Shows a text, or the text of an id, in the add-in's message box.
void ShowText(const std::string& text);
void ShowString(UINT id);
// Shows the pending message when one is set.
void ShowPendingMessage();
// Shows what a failure code means: the policy's "no bitmap" text for 0x80046812, the
// utility's text for any other code.
void ShowErrorMessageFor(HRESULT code);
// Shows what an export's failed flow left: the pending message for E_FAIL (the text for
// E_FAIL itself when the flow set none), the code's text otherwise.
void ShowFailure(HRESULT code);

}  // namespace qvt::zuloffice
