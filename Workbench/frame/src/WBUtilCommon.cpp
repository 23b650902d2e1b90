/*
 * Turns result codes into text handed out through a caller's pointer, and takes provider outputs
 * back, picking the release routine by the data type the caller names.
 */
#include "workbench/WBUtilCommon.h"

#include <cstdlib>

namespace qvt::workbench {

HRESULT FormatErrorMessageOutput(DWORD code, MessageOrder order, LPSTR* text) {
    if (text == nullptr) {
        return WBU_E_INVALID_ARG;
    }
    *text = CopyText(FormatErrorMessage(code, order));
    return S_OK;
}

HRESULT WBUtilFree(eDataType type, LPSTR data, CertificateBytes certificates) {
    // Tested before the type, so a null pointer succeeds even with a type the switch would refuse.
    if (data == nullptr) {
        return S_OK;
    }
    // The casts below rest on the type alone, so it must be the one that describes what data
    // points at.
    switch (type) {
        case eByteArr:
            std::free(data);
            return S_OK;
        case eCSPInfo:
            ReleaseCspInfo(*reinterpret_cast<CSPINFO*>(data));
            return S_OK;
        case eKeyInfo:
            ReleaseKeyInfo(*reinterpret_cast<_KEYINFO*>(data));
            return S_OK;
        case eZULDataBlob:
            ReleaseBlobBytes(*reinterpret_cast<ZUL_DATA_BLOB*>(data));
            return S_OK;
        case ePZULDataBlob: {
            auto* blob = reinterpret_cast<ZUL_DATA_BLOB*>(data);
            ReleaseBlob(blob);
            return S_OK;
        }
        case eEncKeyInfoArr:
            // Only this release depends on certificates; for other types the argument has no
            // effect.
            ReleaseEncKeyInfoArr(*reinterpret_cast<ENCKEYINFO_ARR*>(data), certificates);
            return S_OK;
        case eVQ_DATA_BLOB_LIST:
            ReleaseBlobList(*reinterpret_cast<st_VQ_DATA_BLOB_LIST*>(data));
            return S_OK;
        default:
            // Nothing has been released on this path.
            return WBU_E_FREE_TYPE;
    }
}

}  // namespace qvt::workbench
