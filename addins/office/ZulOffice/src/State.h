// The module-wide state that links the calls of the Office macros, one copy per process.
// Callers serialise document operations through the operation locks; nothing here is
// guarded otherwise.
#pragma once

#include <list>
#include <string>

#include "win/types.h"

namespace qvt::zuloffice {

struct ModuleState {
    ModuleState() = default;
    // Shreds the temporary files still listed: a host that exits without unloading the
    // library ends here rather than in the library's detach.
    ~ModuleState();
    ModuleState(const ModuleState&) = delete;
    ModuleState& operator=(const ModuleState&) = delete;

    // The string-table id of the text that explains the last E_FAIL of a flow; cleared when
    // a flow starts, so that it never explains an earlier failure.
    UINT pendingMessage = 0;
    // A container file one call leaves for a later one (after deleting the last signature,
    // between the two sign-over steps, or a validation response to save), and the document
    // it was made for: a flow for another document deletes it instead of using it.
    std::string keptContainer;
    std::string keptFor;
    // Set by the deletion of the last signature: the next signing signs the kept container.
    bool kept = false;
    // Set by a verification that updated stored validation responses (0x46801 to 0x46803).
    bool responseToSave = false;
    // The document is an Excel workbook (its write-access record is left out of the image).
    bool workbook = false;
    // The signature block's picture (BMP bytes) that the first step of a sign-over handed out,
    // until the second step ends; once that step has signed, the picture of the signature it
    // made, until another signing flow starts. The composite export hands the latter out when
    // the control holds no signature in the making.
    std::string preparedBlock;
    std::string signedBlock;
    // Temporary files to shred when the library unloads or the process exits.
    std::list<std::string> toShred;
};

// Shreds the listed temporary files (removed, at the least, when the shredder cannot be had)
// and empties the list.
void ShredTemporaryFiles();

ModuleState& State();

// Starts a flow: no pending message yet.
void BeginFlow();

// The kept container when it was made for `document`; one made for another document is
// deleted and forgotten, and "" comes back.
std::string KeptContainerFor(const std::string& document);
// Deletes the kept container (when there is one) and forgets it.
void DropKeptContainer();

}  // namespace qvt::zuloffice
