// The words a host prints for a failure code on standard error: the suite's own message for
// the code (the text its message boxes show), on one line, or "unknown error" when the suite
// has none. Never the lookup's "Can't format ..." text.
#pragma once

#include <string>

#include "win/types.h"

namespace qvt::hosts {

std::string FailureWords(HRESULT code);

}  // namespace qvt::hosts
