// The status word bits that one kit certificate status stands for.
#pragma once

#include "certval/ValidationRecords.h"
#include "win/types.h"

namespace qvt::vsp {

// Kit certificate status: 1 good, 2 unknown, 4 revoked; 0x8 and 0x20 mark revocation
// information past its next update.
inline constexpr DWORD kKitStatusGood = 0x1;
inline constexpr DWORD kKitStatusUnknown = 0x2;
inline constexpr DWORD kKitStatusRevoked = 0x4;
inline constexpr DWORD kKitStatusStale = 0x8;
inline constexpr DWORD kKitStatusPastNextUpdate = 0x20;

// Adds the bits of `kitStatus` to `statusWord`: its revocation bits replaced by
// VAL_STATUS_RESPONSE_EXPIRED alone for stale information, else by REVOKED, UNKNOWN
// (unknown, or not good) or GOOD.
inline DWORD MapKitStatus(DWORD kitStatus, DWORD statusWord) {
    statusWord &= ~VAL_STATUS_REVOCATION_BITS;
    // Information past its next update decides nothing: the revocation bits stay clear, as
    // for a stored response (certval/ValidationRecords.h), so that nobody reads a stale
    // answer as revocation checked.
    if (kitStatus & (kKitStatusStale | kKitStatusPastNextUpdate)) {
        return statusWord | VAL_STATUS_RESPONSE_EXPIRED;
    }
    if (kitStatus & kKitStatusRevoked) return statusWord | VAL_STATUS_REVOKED;
    if ((kitStatus & kKitStatusUnknown) || !(kitStatus & kKitStatusGood)) {
        return statusWord | VAL_STATUS_UNKNOWN;
    }
    return statusWord | VAL_STATUS_GOOD;
}

}  // namespace qvt::vsp
