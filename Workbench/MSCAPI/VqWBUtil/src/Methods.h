// The certificate and key methods of VqWBUtil, as plain functions that the COM methods call
// inside their guard. Results and outputs as the interface describes them (IVqWBUtil.h).
#pragma once

#include <string>

#include "capi/wincrypt.h"
#include "workbench/ProviderRecords.h"

namespace vqwbutil {

// ---- Certificates (Certificates.cpp) ----------------------------------------------------------
// A certificate's key-provider property: its container, provider name and type. False with
// the thread's last error set when the certificate has none or it cannot be read.
struct KeyProvider {
    std::string container;
    std::string provider;
    DWORD type = 0;
};
bool ReadKeyProvider(PCCERT_CONTEXT certificate, KeyProvider& out);

HRESULT GetSignerCertFromSignature(ZUL_DATA_BLOB* signature, ZUL_DATA_BLOB* list, DWORD count,
                                   ZUL_DATA_BLOB* certificate);
HRESULT GetSignerCertInfoFromSignature(ZUL_DATA_BLOB* signature, ZUL_DATA_BLOB* list, DWORD count,
                                       DWORD which, LPSTR* text);
HRESULT GetCertCSPInfo(ZUL_DATA_BLOB* certificate, _KEYINFO* keyInfo);
HRESULT GetCertSubjName(ZUL_DATA_BLOB* certificate, LPSTR* name);
HRESULT GetCertDispString(ZUL_DATA_BLOB* certificate, LPSTR* text);
HRESULT DoesCertContainPvtKey(ZUL_DATA_BLOB* certificate, LONG* hasKey);

// ---- Verification (Verification.cpp) -------------------------------------------------------
HRESULT GetVerificationProviderFromSignatureBlob(ZUL_DATA_BLOB* signature, BOOL detached,
                                                 CSPINFO* provider);

// ---- Collections (Collections.cpp) ------------------------------------------------------------
HRESULT EnumCertsOfSpecifiedType(CERT_TYPE type, st_VQ_DATA_BLOB_LIST* list);
HRESULT GetCertFromSubjectDN(ZUL_DATA_BLOB* subject, CERT_TYPE type, st_VQ_DATA_BLOB_LIST* list);
HRESULT GetCertFromSrnoIssuerDN(ZUL_DATA_BLOB* issuer, ZUL_DATA_BLOB* serial, CERT_TYPE type,
                                st_VQ_DATA_BLOB_LIST* list);
HRESULT EnumAllSigningCerts(st_VQ_DATA_BLOB_LIST* list);

// ---- Keys and files (Keys.cpp) ----------------------------------------------------------------
HRESULT ImportCertAndPrivateKey(ZUL_DATA_BLOB* certificate, CERT_TYPE type,
                                ZUL_DATA_BLOB* privateKey, EnumPvtKeyBlobType keyType);
HRESULT DeleteCertAndPrivateKey(ZUL_DATA_BLOB* certificate, CERT_TYPE type, LONG deleteKey);
HRESULT ShredFile(LPCSTR fileName);

}  // namespace vqwbutil
