// The signature of an operation list. A list may hold a signature in two forms: a signature
// record (QVTOPLIST_OP_SIGNATURE_RECORD, the form signing writes: the signature with its
// attributes as container objects) and an encoded signature (QVTOPLIST_OP_SIGNATURE, the
// CMS signature alone). Whatever reads a list's signature (the signer shown to the user, the
// signature verified, the last signature taken back) takes it through FindListSignature, so
// that a list holding both forms always means the same signer: its first signature record,
// else its first encoded signature.
#pragma once

#include "qvtff/QVTFF.h"

namespace qvt::qvtff {

// S_OK with the operation (the caller releases it) and the selector it was found under;
// QVT_E_VALUE_NOT_SET when the list holds no signature; another failure of the container
// object as it came.
inline HRESULT FindListSignature(IQVTFileMgmt* files, QVT_HANDLE list, QVT_HANDLE* operation,
                                 DWORD* selector) {
    *operation = 0;
    for (const DWORD form : {QVTOPLIST_OP_SIGNATURE_RECORD, QVTOPLIST_OP_SIGNATURE}) {
        QVT_HANDLE found = 0;
        const HRESULT hr = files->EnumerateQVTObjects(list, form, 0, &found, 0);
        if (hr == QVT_E_VALUE_NOT_SET || (SUCCEEDED(hr) && found == 0)) continue;
        if (FAILED(hr)) return hr;
        *operation = found;
        if (selector != nullptr) *selector = form;
        return S_OK;
    }
    return QVT_E_VALUE_NOT_SET;
}

}  // namespace qvt::qvtff
