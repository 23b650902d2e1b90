// Times the engine reads from texts and certificates: a signing-time text, and the bounds
// of a certificate's validity. Each gives the empty time (CWinTime::IsValid false) when
// there is nothing to read; none fails otherwise.
#pragma once

#include <span>

#include "win/types.h"
#include "wintime/WinTime.h"

namespace qvt::engine {

// A signing-time text as local time, in either of its forms: the long one,
// "<weekday>,<month> <day> <year>,<hour>:<minute>:<second>" (the month by its first three
// letters, without regard to case: "Juni" and "JUNE" are June), or the short one,
// "<word> <year>/<month>/<day> <hour>:<minute>:<second>". Words longer than 31 characters,
// and fields out of their calendar's range, give the empty time.
CWinTime ParseTimeText(const char* text);

// The notBefore and notAfter time of a DER X.509 certificate (UTCTime or GeneralizedTime);
// the empty time when it does not decode.
CWinTime ReadCertNotBefore(std::span<const BYTE> certificate);
CWinTime ReadCertNotAfter(std::span<const BYTE> certificate);

}  // namespace qvt::engine
