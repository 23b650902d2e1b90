// The application's wait cursor for the life of a long dispatch call (signing, verifying).
#pragma once

#include "ui/user.h"

namespace qvt::zulbnr {

class WaitCursor {
public:
    WaitCursor() : previous_(SetCursor(LoadCursor(nullptr, IDC_WAIT))) {}
    ~WaitCursor() { SetCursor(previous_); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;

private:
    HCURSOR previous_;
};

}  // namespace qvt::zulbnr
