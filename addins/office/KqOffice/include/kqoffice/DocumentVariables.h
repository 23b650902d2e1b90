// The Word document variables that carry a newer-form signature, and the reader that turns
// the Word reader's list of them into a signature record.
//
//   KqQVTBlob<n>         a piece of the container text; the pieces are joined in the order
//                        the Word reader lists them (KqQVTBlobCount is not a piece)
//   NORPELRULE<n>        a signing rule (SigningRule.h)
//   KqWDocSignature      present when the whole document is signed; the first one counts
//   ZAllowSectionSign    "1" when sections may be signed; the first one counts
//   WholeDocTBSDVersion  the whole document's data version; the last one counts
//
// Names are matched with regard to case, by containment ("xKqQVTBlob7" is a piece).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "vqdocvwr/TBSExport.h"
#include "win/types.h"

namespace qvt::kqoffice {

// One variable as the Word reader's GetMacroVariableData lists it: lengths in UTF-16 units.
using wordMacroVarData = wvWare::wordMacroVarData;

struct SignatureRecord {
    std::vector<std::string> ruleNames;
    std::vector<std::string> ruleValues;  // parallel to ruleNames
    std::string containerText;
    std::string wholeDocSignature;
    bool wholeDocSigned = false;
    std::string wholeDocVersion;
    bool sectionSignAllowed = false;
};

// The record of `count` variables in the reader's order. A name or value that is not valid
// UTF-16 is taken as empty.
SignatureRecord ReadDocumentVariables(const wordMacroVarData* variables, size_t count);

}  // namespace qvt::kqoffice
