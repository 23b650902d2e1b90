// VqSign: the CryptoAPI signing provider (IVqSign, and IVqSignParts for this system's own
// callers). It lists the providers, the signing certificates whose keys they hold and their
// hash algorithms, signs files, buffers and content in parts as PKCS #7 signed data with a
// certificate of the user's "MY" store (Signing.h), makes digested data and HMACs
// (Digests.h). Every method runs inside the boundary guard; outputs go back to VqSignFree.
//
// Threading: apartment-threaded; the object holds the current user's "MY" store once a key
// enumeration has opened it, until an enumeration fails or the object goes.
#pragma once

#include "capi/owners.h"
#include "com/server.h"
#include "log/QvtLog.h"
#include "workbench/IVqSign.h"
#include "workbench/IVqSignParts.h"

namespace vqsign {

class CVqSign : public IVqSign, public IVqSignParts {
public:
    using Interfaces =
        qvt::com::InterfaceMap<qvt::com::InterfaceEntry<IID_IVqSign, IVqSign>,
                               qvt::com::InterfaceEntry<IID_IVqSignParts, IVqSignParts>>;

    STDMETHODIMP EnumCSPs(CSPINFO_ARR* pCSPList) override;
    STDMETHODIMP EnumCSPKeys(CSPINFO* pCSPInfo, KEYINFO_ARR* pKeyList) override;
    STDMETHODIMP EnumHashAlgs(ZUL_DATA_BLOB* pSignerCert, CSPINFO* pCSPInfo,
                              HASHINFO_ARR* pHashAlgsList) override;
    STDMETHODIMP hashData(LPCSTR lpszHashAlg, LONG bDetached, LONG bBare,
                          ZUL_DATA_BLOB* pDataToHash, ZUL_DATA_BLOB* pHashedData) override;
    STDMETHODIMP Sign(SIGN_OPN_PARAMS* pSignParams) override;
    STDMETHODIMP VqSignFree(eDataType type, LPSTR pDataToFree) override;
    STDMETHODIMP HmacData(LPCSTR lpszHashAlg, ZUL_DATA_BLOB* pdbKeyBlob,
                          ZUL_DATA_BLOB* pdbDataToMac, LPCSTR lpszInFilename,
                          ZUL_DATA_BLOB* pdbMacedData) override;
    STDMETHODIMP HashFileData(LPCSTR lpszHashAlg, LONG bDetached, LONG bBare,
                              LPCSTR lpInputFileName, ZUL_DATA_BLOB* pHashedData) override;
    STDMETHODIMP DoPasswordBasedMac(LPCSTR lpszHashAlg, ZUL_DATA_BLOB* pebPassowrdBlob,
                                    ZUL_DATA_BLOB* pebSaltBlob, DWORD dwIterationCount,
                                    ZUL_DATA_BLOB* pdbDataToMac,
                                    ZUL_DATA_BLOB* pdbMacedData) override;
    STDMETHODIMP SetSilentMode(LONG bSilent) override;

    STDMETHODIMP SignParts(SIGN_OPN_PARAMS* pSignParams, const CONTENT_PART* pParts,
                           DWORD nParts) override;

private:
    qvt::capi::StoreHandle myStore_;
};

}  // namespace vqsign
