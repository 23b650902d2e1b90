// The state of one signing control that its method areas share: the presets of the next
// signature and verification, the modes, the current operation's texts and section, the
// application attributes, the validation settings and the engine's helper objects. The
// control owns it; the areas hold a reference to it.
#pragma once

#include <list>
#include <string>
#include <vector>

#include "EngineObjects.h"
#include "engine/SignSettings.h"
#include "ValidationSettings.h"
#include "VerfSettings.h"
#include "engine/AppAttribute.h"

namespace qvt::zulbnr {

struct ControlState {
    std::string qvtFileName;  // the current container file
    BOOL batchMode = FALSE;   // survives ResetState
    BYTE firstOfBatch = 0;    // raised by setBatchSigningMode
    BYTE silent = 0;
    DWORD signatureCount = 0;  // found by the last walk of a container
    CSignSettings sign;
    CVerfSettings verf;
    std::string signatureType;  // "QVT" or "NPKI" after a reset
    std::string textToDisplay;
    std::vector<BYTE> sectionId;
    bool sectionIdSet = false;
    std::string sectionDescription;
    std::list<AppAttribute> documentAttributes;
    std::list<AppAttribute> sectionAttributes;
    bool sectionAttributesApply = false;
    CValCertSettings valCert;
    bool currentContainerSet = false;
    EngineObjects engine;  // survives ResetState; goes with the control
};

}  // namespace qvt::zulbnr
