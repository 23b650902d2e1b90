// On-line validation of one signer's certificate from the verification dialogs: policy
// enforcement validates it (asking the user where policy says so), the outcome replaces the
// signer's validation findings, and the status at the signing time is judged again.
#pragma once

#include <string>

#include "engine/VerfResult.h"
#include "polenf/IQVTPolEnf.h"
#include "ui/afxwin.h"

namespace qvt::facades {
class CUnionWbUtil;
}

namespace qvt::zulbnr {

// Validates the signer certificate of `result` on line through `enforcement` (the result's
// owner dispatch interface answers the validation callbacks) against the container `*file`,
// whose stored responses may take the new ones. *responseStored tells whether they did.
// Policy enforcement's result: on success `result` holds the new status word, responses and
// chain, a stale good finding counts as unknown, and the at-signing-time bits are judged
// again when the status calls for it.
HRESULT ValidateSingleCert(engine::CVerfResult& result, IQVTPolEnf3_1* enforcement,
                           facades::CUnionWbUtil* util, const QVT_HANDLE* file,
                           bool* responseStored);

// The certificate-utility facade's text of a code; empty when it has none.
std::string FacadeErrorText(facades::CUnionWbUtil* util, HRESULT code);

// The error box of a failed validation: "Certificate validation :" and the facade's text of
// the code (none when it has none).
void ShowValidationError(CWnd* owner, facades::CUnionWbUtil* util, HRESULT code);

}  // namespace qvt::zulbnr
