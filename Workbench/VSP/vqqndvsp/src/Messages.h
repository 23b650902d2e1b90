// The provider's messages: texts of its own string table, shown through the validation
// dialogs, or written to the log when the caller asks for silence.
#pragma once

#include <string>

#include "certval/ValidationRecords.h"

namespace qvt::vqqndvsp {

// A text of the string table (empty when there is none).
std::string LoadText(UINT id);

// The message of a result code: the table's text for the provider's codes, else "Error
// validating certificate.\nError code: " with the code as a signed decimal and ".".
std::string MessageOf(HRESULT code);

// Shows `text` with displayMesg when `ui` is absent or not silent; otherwise logs it at
// error level.
void ShowMessage(const std::string& text, const st_VQ_VAL_UI* ui);
void ShowCode(HRESULT code, const st_VQ_VAL_UI* ui);

}  // namespace qvt::vqqndvsp
