// The state of one signing control that its method areas and the engine share: the presets
// of the next signature and verification, the modes, the current operation's texts, the
// validation settings and the engine's helper objects, over the engine's part (the silent
// flag, the pending section and the application attributes). The control owns it; the
// areas hold a reference to it.
#pragma once

#include <list>
#include <string>
#include <vector>

#include "EngineObjects.h"
#include "ValidationSettings.h"
#include "VerfSettings.h"
#include "engine/OperationState.h"
#include "engine/SignSettings.h"
#include "engine/VerfItem.h"

namespace qvt::zulbnr {

struct ControlState : OperationState {
    std::string qvtFileName;   // the current container file
    BOOL batchMode = FALSE;    // survives ResetState
    BYTE firstOfBatch = 0;     // raised by setBatchSigningMode
    DWORD signatureCount = 0;  // found by the last walk of a container
    CSignSettings sign;
    CVerfSettings verf;
    std::string signatureType;  // "QVT" or "NPKI" after a reset
    std::string textToDisplay;
    std::string resultDescription;  // policy enforcement's text of the last signing
    CValCertSettings valCert;
    bool currentContainerSet = false;  // the container itself is held by `engine`
    // The results of every verification since the last reset, one item per verified
    // section; read by the per-signer getters and the signer list.
    engine::VerfTree verfTree;
    // The application attributes the last verification read from its container (document)
    // and its sections: read back by the attribute getters, never signed into another
    // container, which the host's own lists (OperationState) are.
    std::list<AppAttribute> verifiedDocumentAttributes;
    std::list<AppAttribute> verifiedSectionAttributes;
    // A copy of the signature the walk over the current container read last.
    std::vector<BYTE> lastSignature;
    // The signer the signer list shows first (setSignatureId); survives ResetState.
    std::string selectedSignatureId;
    EngineObjects engine;  // survives ResetState; goes with the control
};

}  // namespace qvt::zulbnr
