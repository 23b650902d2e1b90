// The words a host prints for a failure code on standard error: the suite's own message for
// the code (the text its message boxes show), on one line, or "unknown error" when the suite
// has none, followed by the part it names when the code says a component could not be had.
// Never the lookup's "Can't format ..." text.
#pragma once

#include <string>

#include "win/types.h"

namespace qvt::hosts {

std::string FailureWords(HRESULT code);

// For a failure that says a component could not be had: ": " and the part of the suite whose
// file could not be loaded last in this process ("<path> cannot be loaded"); else "".
std::string UnavailablePart(HRESULT code);

}  // namespace qvt::hosts
