// CRL checking is not available in this build: every certificate checked by CRL gets an
// unknown revocation status, and the user is never asked to go online.
#include "vsp/CrlValidation.h"

#include "vsp/KitStatus.h"

namespace qvt::vsp {

int ValidateWithCRL(VTK_CTX, VTK_VALIDATION*, const ZUL_DATA_BLOB&, VTK_CERT,
                    const st_VQ_VAL_MECHANISM*, DWORD* status, DWORD*, const st_VQ_VAL_UI*,
                    const CrlSettings&) {
    if (status != nullptr) *status = MapKitStatus(kKitStatusUnknown, *status);
    return static_cast<int>(E_NOTIMPL);
}

void promptUIForOnlineVal(const ZUL_DATA_BLOB&, DWORD*, const st_VQ_VAL_UI*) {}

}  // namespace qvt::vsp
