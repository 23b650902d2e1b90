// KQPINVSP: the token credential validation provider. Certificate validation loads it by the
// path registered as "KQPINVSP" under HKLM "Software\Quenda Technologies\quenda QVT\QVT
// Validation" for the mechanism VQ_PIN (policy enforcement asks for it for every
// self-issued signer certificate) and calls the five exports of the provider contract
// (certval/ValidationRecords.h).
//
// What VqVSP_ValidateCert checks: whether the certificate is the certificate of a
// credential held on the software token (an own or a public credential, found by its
// certificate bytes through the token helper on the token the provider registry names for
// slot 2), whose signature verifies and whose validity covers the platform's current time
// (win/time.h: the clock tests can fix).
//   - Held on the token, and its signature verifies: for a self-issued certificate (issuer
//     and subject the same Name, RFC 5280 §6.1) with its own public key; for any other, with
//     the key of a token credential's certificate whose subject is its issuer. The word gets
//     VAL_STATUS_TRUSTED | VAL_STATUS_GOOD (0x8 | 0x20) and, by its validity period
//     (notBefore <= now <= notAfter), VAL_STATUS_NOT_EXPIRED (0x2) or VAL_STATUS_EXPIRED
//     (0x1).
//   - Not held on the token, or its signature does not verify: VAL_STATUS_UNTRUSTED |
//     VAL_STATUS_UNKNOWN (0x4 | 0x40), and no validity bit.
// The findings are OR'ed into the status word. The mechanism, the online switch, the
// certificate lists and the user-interface switches are not used: no server is asked and no
// dialog is shown. The provider returns no chain (*pCertChain is set to null) and no
// response (*pValResponse stays as the caller set it).
//
// Results: S_OK when the check ran (the outcome is in the word); the codes below when it could
// not check, with the word unchanged.
//
// Threading: every call runs on the caller's thread with a token session of its own; the
// provider keeps no state, so VqVSP_Initialize and VqVSP_UnInitialize have nothing to do.
#pragma once

#include "certval/ValidationRecords.h"
#include "win/types.h"

// No status word, or no certificate.
inline constexpr HRESULT KQPINVSP_E_INVALID_ARG = static_cast<HRESULT>(0x8004f806);
// The software token cannot be opened (not in the provider registry, or its module fails).
inline constexpr HRESULT KQPINVSP_E_NO_TOKEN = static_cast<HRESULT>(0x8004f808);
// An unexpected failure inside the provider.
inline constexpr HRESULT KQPINVSP_E_INTERNAL = static_cast<HRESULT>(0x8004f80c);
// The validity period of a held certificate cannot be compared with the current time.
inline constexpr HRESULT KQPINVSP_E_CERT_EXPIRY = static_cast<HRESULT>(0x8004f80d);
// The certificate is not a DER X.509 certificate.
inline constexpr HRESULT KQPINVSP_E_CERT_DECODE = static_cast<HRESULT>(0x8004f810);

QVT_VALIDATION_PROVIDER_EXPORTS;
