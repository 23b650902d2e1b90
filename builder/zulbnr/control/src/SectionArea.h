// The section methods of the signing control: the section the next signature goes into
// (an identifier, any bytes the host chooses, and a description). It stays pending until
// the control's state is reset.
#pragma once

#include "ControlState.h"
#include "com/variant.h"

namespace qvt::zulbnr {

class CSectionArea {
public:
    explicit CSectionArea(ControlState& state) : state_(state) {}

    // With both an identifier (a byte string, its exact bytes) and a description, both
    // become the pending section; with either missing the pending identifier becomes none.
    // A given description always replaces the pending one; without one it stays. 0, or
    // 0x80070008 when the bytes cannot be copied (nothing changed).
    LONG setSectionIdentifier(BSTR* bstrSecId, LPCSTR bstrSecDescription);

private:
    ControlState& state_;
};

}  // namespace qvt::zulbnr
