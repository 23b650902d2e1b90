// The part of the signing control's state that the engine's container routines read, and
// the one flag they write back: the silent flag, the pending section and the application
// attributes of the document and of the section. The control's own state extends it, so
// the engine and the control's method areas share one object.
#pragma once

#include <list>
#include <optional>
#include <string>
#include <vector>

#include "engine/AppAttribute.h"
#include "win/types.h"

namespace qvt::zulbnr {

struct OperationState {
    BYTE silent = 0;
    // The section the next signature goes into (setSectionIdentifier): no identifier when
    // empty, no description when absent.
    std::vector<BYTE> sectionId;
    std::optional<std::string> sectionDescription;
    std::list<AppAttribute> documentAttributes;
    std::list<AppAttribute> sectionAttributes;
    // Set once the section-level attributes went into a datum of the operation under way;
    // the attribute callback then hands them to the signature too.
    bool sectionAttributesApply = false;
};

}  // namespace qvt::zulbnr
