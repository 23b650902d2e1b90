// KQWBUtil: the token certificate and key utility (IVqWBUtil), with its copy of the
// product-wide message table. FormatErrorMessage and the free method are written; the other
// operations are not written yet and answer E_NOTIMPL.
#pragma once

#include "com/server.h"
#include "workbench/Unimplemented.h"

namespace kqwbutil {

class CKQWBUtil : public qvt::workbench::UnimplementedVqWBUtil {
public:
    using Interfaces = qvt::com::InterfaceMap<qvt::com::InterfaceEntry<IID_IVqWBUtil, IVqWBUtil>>;

    // The system first; the table only for a code the system has no text for.
    STDMETHODIMP FormatErrorMessage(DWORD dwError, LPSTR* pszErrString) override;
    // As the CryptoAPI utility, except that the certificates of an eEncKeyInfoArr are not
    // this class's to release, and eASNEncodedCert texts go back to the ASN.1 library.
    STDMETHODIMP VqWBUtilFree(eDataType type, LPSTR pDataToFree) override;
};

}  // namespace kqwbutil
