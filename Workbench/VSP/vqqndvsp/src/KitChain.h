// Chain building through the kit provider: the library registered as "Valicert" under HKLM
// "Software\Quenda Technologies\quenda QVT\QVT Validation", loaded, asked for the chain only
// (doOnLineChecking 3) and unloaded within one call.
#pragma once

#include "ProviderRecords.h"
#include "certval/ValidationRecords.h"

namespace qvt::vqqndvsp {

// What the chain is built from: the caller's own records.
struct ChainRequest {
    ZUL_DATA_BLOB* certificate;
    st_VQ_VAL_MECHANISM* mechanism;
    st_VQ_DATA_BLOB_LIST* intermediates;
    st_VQ_DATA_BLOB_LIST* trusted;
    st_VQ_VAL_UI* ui;
};

// The chain (end entity first) as a kind-0 chain of this provider, in `chain`; `status` keeps
// its bits 0x10 to 0x8000 and takes the chain bits of the kit provider's word. S_OK, or
// CAM_E_NO_CHAIN when the kit provider cannot be loaded or returns no chain (`status` is
// then left as it was).
HRESULT BuildChain(const ChainRequest& request, ChainPtr& chain, DWORD& status);

// The chain bits of a status word: VAL_STATUS_EXPIRED when its bit 0x1 is set, else
// VAL_STATUS_NOT_EXPIRED; VAL_STATUS_UNTRUSTED when its bit 0x4 is set, else
// VAL_STATUS_TRUSTED.
DWORD ChainBits(DWORD word);

}  // namespace qvt::vqqndvsp
