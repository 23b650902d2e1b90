// Decryption and verification of files: containers (and every file that is not an Office
// document) through the policy selection server, which verifies the signatures, decrypts
// into a temporary file and names the original; Word and Excel documents in place through
// the Office add-in's batch verification, whose status is translated into the server's
// result codes.
#pragma once

#include <string>

#include "zulsignhelper/ZulSignHelper.h"

namespace qvt::zulsignhelper {

struct FileOutcome {
    HRESULT code = E_FAIL;
    std::string original;   // the name the container records, or the document's bare name
    std::string temporary;  // the decrypted or extracted file, or the document's own path
    std::string reason;     // why a signature is not valid, when the verification said
};

// Who runs the routine: the export, or the result dialog (which has loaded the Office add-in
// already, keeps the add-in's state between files and names no temporary file for an Office
// document).
enum class Runner { Export, Dialog };

FileOutcome DecryptVerifyFile(const std::string& file, bool silent, Runner runner);

// The add-in's batch-verification status as a result code; *writeBack tells whether the
// validation response obtained now is to be stored in the document.
HRESULT TranslateOfficeStatus(HRESULT status, bool* writeBack);

HRESULT DecryptVerifyFiles(ZulSignHelperNames* files, ZulSignHelperNames* originals,
                           ZulSignHelperNames* temporaries, ZulSignHelperResults* results,
                           bool silent);

}  // namespace qvt::zulsignhelper
