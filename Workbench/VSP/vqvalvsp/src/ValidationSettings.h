// The validation settings of the provider on the validation kit, read from the user's part
// of the registry only (HKEY_CURRENT_USER "Software\Quenda Technologies\quenda QVT" and its
// subkeys "QVT Validation\crl" and "QVT Validation\Signing OCSP Req").
//
// Every VqVSP_Initialize reads them afresh into one process-wide record; a validation takes
// its own copy at its start, so a thread that initialises while another validates never
// changes the settings under a running validation. The record is guarded by a lock.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "pathproc/PathProcessing.h"
#include "vsp/CrlValidation.h"
#include "vsp/KitPreparation.h"
#include "win/types.h"

namespace qvt::vqvalvsp {

struct ValidationSettings {
    vsp::KitSettings kit;                   // IgnoreBasicConstraints, HTTP Proxy, trust anchors,
                                            // OCSPMaxAgeWithoutNextUpdate, exchange bounds
    DWORD validateCompleteCertChain = 1;    // 0: the end-entity certificate only
    DWORD fallbackToCRLValidation = 1;      // non-zero: CRL after a failed OCSP check
    DWORD doOnlinePrompt = 1;               // 0: go on-line without the question
    DWORD enablePolicyProcessing = 0;       // non-zero: certification path processing
    pathproc::PathProcessingSettings path;  // the policy values and the initial policy set
    vsp::CrlSettings crl;                   // the CRL directory
    DWORD enableSigningOCSPRequest = 0;     // 0 never, 1 always, 2 when the responder asks
    DWORD useProxyVAURL = 0;
    DWORD useFilterVAURL = 0;
};

// The product key, and the keys of the CRL directory and of OCSP request signing.
inline constexpr char kProductKey[] = "Software\\Quenda Technologies\\quenda QVT";
inline constexpr char kSigningKey[] =
    "Software\\Quenda Technologies\\quenda QVT\\QVT Validation\\Signing OCSP Req";

// Reads the settings of the registry (defaults for what is missing or unreadable).
ValidationSettings ReadValidationSettings();

// Replaces the process-wide settings.
void StoreValidationSettings(ValidationSettings settings);

// A copy of the process-wide settings, without the trust anchors (they serve only the
// filling of a thread's trusted roots at its initialisation).
ValidationSettings CurrentValidationSettings();

// A text value of the signing key read when it is needed ("ProxyVAURL", "VAURL1"), at most
// 259 bytes; absent when it cannot be read.
std::optional<std::string> ReadSigningText(const char* name);
// A binary value of the signing key ("SignerCertData1"); empty when it cannot be read.
std::vector<BYTE> ReadSigningBinary(const char* name);

}  // namespace qvt::vqvalvsp
