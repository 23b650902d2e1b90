// The document variables of a Word binary document, changed in place: the StwUser of the
// table stream is rewritten (at the stream's end) and the FIB points at it. The document is
// opened exclusively and transacted, so it is written whole or not at all.
#pragma once

#include <string>
#include <vector>

#include "WordBinary.h"
#include "win/types.h"

namespace qvt::vqdocvwr {

// Sets each of the variables (a name already in the document gets the new value, a new one
// is added after the others) and removes the names of `removed`.
HRESULT SetDocumentVariables(const std::string& document, const Variables& variables,
                             const std::vector<std::u16string>& removed = {});

}  // namespace qvt::vqdocvwr
