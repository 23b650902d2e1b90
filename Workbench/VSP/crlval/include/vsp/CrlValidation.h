// Revocation checking of one certificate of a chain against a certificate revocation list,
// for the validation provider on the validation kit: the distribution point, the kit's CRL
// fetch or its CRL cache (crlcache/CrlCacheLayout.h), the CRL installed for the CA, the
// record of the outcome in the thread's current GenericResponse, and the messages to the
// user. Runs on the caller's thread; the thread's data comes from GetTLSData.
#pragma once

#include <string>

#include "certval/ValidationRecords.h"
#include "vtk/vtk.h"
#include "win/types.h"
#include "workbench/ProviderRecords.h"

namespace qvt::vsp {

// The CRL directory of the validation settings ("QVT Validation\crl"), copied for one call.
struct CrlSettings {
    std::string serverName;  // `ServerName`, empty when not set
    DWORD portNumber = 389;  // `PortNumber`
};

// The question whether a validation may go on-line (promptUIForOnlineVal), put at most once
// per validation and only when a check is about to use the network: a file URL, a CRL the
// cache holds current for the issuer (online when needed) and a check without a distribution
// point need none. The certificate it names outlives it.
class OnlineQuestion {
public:
    OnlineQuestion() = default;  // nothing to ask
    OnlineQuestion(const ZUL_DATA_BLOB& certificate, const st_VQ_VAL_UI* ui)
        : certificate_(&certificate), ui_(ui) {}

    // Whether going on-line in `mode` asks first.
    bool Pending(DWORD mode) const;
    // Asks when pending, and then never again; a refusal sets `*mode` to 0.
    void Ask(DWORD* mode);

private:
    const ZUL_DATA_BLOB* certificate_ = nullptr;
    const st_VQ_VAL_UI* ui_ = nullptr;
};

// Checks `certificate` (DER; `certificateHandle` is the kit's handle of it) by CRL with the
// kit context `context`. `*validation` is the kit validation object of the check; it may be
// replaced by a new one (the caller releases whatever it holds afterwards). `*mode` is the
// call's `doOnLineChecking` and may be lowered to 0 (offline) for the rest of the call.
// `question` is asked before the check first goes on-line. Records the outcome in the current
// GenericResponse and the revocation bits in `*status` (on failure VAL_STATUS_UNKNOWN).
// Returns 0 or a kit error / provider code.
int ValidateWithCRL(VTK_CTX context, VTK_VALIDATION* validation, const ZUL_DATA_BLOB& certificate,
                    VTK_CERT certificateHandle, const st_VQ_VAL_MECHANISM* mechanism, DWORD* status,
                    DWORD* mode, const st_VQ_VAL_UI* ui, const CrlSettings& settings,
                    OnlineQuestion& question);

// Whether promptUIForOnlineVal asks in `mode` with the record `ui`.
bool AsksBeforeOnline(DWORD mode, const st_VQ_VAL_UI* ui);
// Asks the user whether to go online (modes 1 and 2); a refusal sets `*mode` to 0.
void promptUIForOnlineVal(const ZUL_DATA_BLOB& certificate, DWORD* mode, const st_VQ_VAL_UI* ui);

}  // namespace qvt::vsp
