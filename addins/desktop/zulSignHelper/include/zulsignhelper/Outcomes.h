// What the user may do after a file's decryption and verification, by the outcome code the
// policy selection server answered (VerifyDecryptQVTFile): the result list's icon and
// commands, the shell extension's status page and the file the content is opened from all
// ask this one table.
#pragma once

#include "win/types.h"

namespace qvt::zulsignhelper {

enum class ResultIcon { Check, Cross, Unknown };

// Where the content the user may view or save is.
enum class OutcomeContent {
    None,        // nothing to view or save
    SignedFile,  // a signature was verified: the signed file itself (never a temporary)
    Decrypted,   // a decryption wrote the content to a temporary file (when it wrote one)
    Unchanged,   // neither signed nor encrypted: a temporary only when one was written
};

struct OutcomeActions {
    ResultIcon icon = ResultIcon::Cross;
    bool verifyAgain = false;  // a signature was looked at: the verification can be rerun
    OutcomeContent content = OutcomeContent::None;
    // The outcome's text is shown even when the content is there (decrypted, not signed).
    bool explainWithContent = false;

    // The shell extension's status page offers View and Save.
    bool ContentAvailable() const {
        return content == OutcomeContent::SignedFile || content == OutcomeContent::Decrypted;
    }
    // The result list saves the line's content when several lines are selected.
    bool Saveable() const { return content != OutcomeContent::None; }
};

// The actions of an outcome code; a code the table does not name (a failure) has none.
OutcomeActions ActionsFor(HRESULT code);

}  // namespace qvt::zulsignhelper
