// VqWBUtil: the CryptoAPI certificate and key utility (IVqWBUtil) and holder of the
// product-wide message table. FormatErrorMessage and the free method are written; GetCRL
// is not implemented by this class (E_NOTIMPL) and the key, certificate-generation,
// credential and silent-mode methods are not supported (0x83ff0414); the certificate and
// other store operations are not written yet and answer E_NOTIMPL.
#pragma once

#include "com/server.h"
#include "workbench/Unimplemented.h"

namespace vqwbutil {

class CVqWBUtil : public qvt::workbench::UnimplementedVqWBUtil {
public:
    using Interfaces = qvt::com::InterfaceMap<qvt::com::InterfaceEntry<IID_IVqWBUtil, IVqWBUtil>>;

    // The table first; a code that selects no group goes to the system.
    STDMETHODIMP FormatErrorMessage(DWORD dwError, LPSTR* pszErrString) override;
    STDMETHODIMP VqWBUtilFree(eDataType type, LPSTR pDataToFree) override;
    // The address book's recipient dialog; one certificate per chosen person.
    STDMETHODIMP EnumAddrBookKeyCerts(ENCKEYINFO_ARR* pKeyArr) override;

    STDMETHODIMP GenKey(ZUL_DATA_BLOB*, ZUL_DATA_BLOB*, LPCWSTR, LONG) override;
    STDMETHODIMP GenCert(ZUL_DATA_BLOB*, nameinfo*, ZUL_DATA_BLOB*, nameinfo*,
                         ZUL_DATA_BLOB*) override;
    STDMETHODIMP GetCredentialInformation(LONG, ZUL_DATA_BLOB*, LONG, LPCWSTR,
                                          ZUL_DATA_BLOB*) override;
    STDMETHODIMP ImportCredential(LPCWSTR, LPCWSTR, LONG, LONG, ZUL_DATA_BLOB*) override;
    STDMETHODIMP DeleteCredential(LPCWSTR, ZUL_DATA_BLOB*, LPCWSTR, LONG, LONG) override;
    STDMETHODIMP SetSilentMode(LONG) override;
};

}  // namespace vqwbutil
