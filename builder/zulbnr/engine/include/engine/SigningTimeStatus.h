// The status of a signer's certificate chain at the signing time. A signature made while its
// certificate was good must not turn invalid only because the certificate expired or was
// revoked since: after a certificate validation has set 0x1 (expired), 0x10 (revoked) or
// 0x100 (stored response expired), the engine judges the chain again at the signing time and
// adds its at-signing-time findings (0x400 to 0x4000, engine/VerfResult.h) to the record's
// status word, which the validity rules then read.
#pragma once

#include "engine/VerfResult.h"
#include "win/types.h"
#include "wintime/WinTime.h"

namespace qvt::engine {

// Whether the record's time stamp is present, verified (a success code) and checked against
// the data, with a readable time: the only signing time that is not the signer's own claim.
bool HasVerifiedTimeStamp(const CVerfResult& result);

// The signing time the record's certificate is judged at: the time of the signer's time
// stamp when its token verified (present, a success code, checked against the data), so
// that a signer cannot move the leniency past a verified time stamp; else the signing-time
// text (local time). The empty time when neither can be read.
CWinTime SigningTimeOf(const CVerfResult& result);

// Re-evaluates the record's certificate status chain (every entry but the last, the signer
// certificate first) at the signing time and changes only m_dwCertStatus:
//  - a good finding from a stale stored response (0x100 with 0x20) becomes unknown now and
//    at the signing time (0x4000 and 0x40);
//  - without stored responses, each certificate's validity period is compared with the
//    signing time and now, until one is found not valid at either (0x400 or 0x800, with
//    0x1 or 0x2);
//  - with stored responses, the certificate validation object (created for this call)
//    gives the responses covering each certificate, and their revocation finding at the
//    signing time is merged in (0x1000, 0x2000 or 0x4000, with 0x10, 0x20 or 0x40), until
//    a certificate is found revoked or not valid at the signing time or its status unknown.
//    The walk ends at a certificate no stored response covers, without a finding for it.
// Returns 0 when no response check ran, else the result of the last call made to the
// certificate validation object (its creation, a look-up or a release).
HRESULT GetVerfResAtSigningTime(CVerfResult& result);

}  // namespace qvt::engine
