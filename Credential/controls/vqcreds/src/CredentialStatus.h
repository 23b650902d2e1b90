// The status of the credential file control: the text of the last status an operation set,
// read by the host with GetStatus. The control never fails a dispatch call; what went wrong is
// told by this text (and the integer methods' results).
#pragma once

#include <string>

#include "win/types.h"

namespace qvt::vqcreds {

class CCredentialStatus {
public:
    // Id IDS_CLEAR_STATUS empties the text; any other id loads the text of that id from the
    // control's string table. An id without a text leaves the status as it was.
    void SetStatus(UINT id);
    const std::string& Text() const { return text_; }

private:
    std::string text_;
};

}  // namespace qvt::vqcreds
