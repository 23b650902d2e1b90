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

// Adds the bits of `kitStatus` to `statusWord`: VAL_STATUS_RESPONSE_EXPIRED for stale
// information, then the revocation bits replaced by REVOKED, UNKNOWN (unknown, or not good)
// or GOOD.
inline DWORD MapKitStatus(DWORD kitStatus, DWORD statusWord) {
    if (kitStatus & (kKitStatusStale | kKitStatusPastNextUpdate)) {
        statusWord |= VAL_STATUS_RESPONSE_EXPIRED;
    }
    statusWord &= ~VAL_STATUS_REVOCATION_BITS;
    if (kitStatus & kKitStatusRevoked) return statusWord | VAL_STATUS_REVOKED;
    if ((kitStatus & kKitStatusUnknown) || !(kitStatus & kKitStatusGood)) {
        return statusWord | VAL_STATUS_UNKNOWN;
    }
    return statusWord | VAL_STATUS_GOOD;
}

}  // namespace qvt::vsp
