// The value of an operation list's signature, by the one rule for a list that holds both
// forms (qvtff/SignatureOperation.h): its first signature record, else its first encoded
// signature.
#pragma once

#include "ContainerHandles.h"
#include "qvtff/QVTFF.h"
#include "qvtff/SignatureOperation.h"

namespace qvt::polenf {

// Reads the value of the list's signature operation into `bytes` and says whether it is a
// signature record. S_OK, S_FALSE when the list holds no signature, or the container's
// failure.
inline HRESULT ReadListSignature(IQVTFileMgmt* files, QVT_HANDLE list, Buffer& bytes,
                                 bool* isRecord) {
    *isRecord = false;
    Handle operation(files);
    DWORD selector = 0;
    const HRESULT hr = qvtff::FindListSignature(files, list, operation.Out(), &selector);
    if (hr == QVT_E_VALUE_NOT_SET) return S_FALSE;
    if (FAILED(hr)) return hr;
    *isRecord = selector == QVTOPLIST_OP_SIGNATURE_RECORD;
    return bytes.Read(operation.Get(), QVTOP_VALUE);
}

}  // namespace qvt::polenf
