// IVqVerify: verification of PKCS #7 signatures and of certificate signatures, for both
// provider families.
//
// The CryptoAPI class VqVerify (server VqVerf) and the token class KQVerify (server KQVerf)
// implement the same interface under different class identifiers; both are in-process and
// apartment-threaded. Every method answers S_OK, a code of the family 0x8004b8xx, or a
// platform code the class does not map. Outputs go back to VqVerfFree of the same object.
#pragma once

#include "com/guid.h"
#include "com/unknown.h"
#include "workbench/ProviderRecords.h"

inline constexpr IID IID_IVqVerify = qvt::com::MakeGuid("{35AE92F0-16D7-11D4-B806-0080AD1E68A4}");
inline constexpr GUID LIBID_VQVERFLib =
    qvt::com::MakeGuid("{35AE92E1-16D7-11D4-B806-0080AD1E68A4}");
inline constexpr GUID LIBID_KQVERFLib = LIBID_VQVERFLib;

inline constexpr CLSID CLSID_VqVerify =
    qvt::com::MakeGuid("{D755F6F3-16D4-11D4-B806-0080AD1E68A4}");
inline constexpr char PROGID_VqVerify[] = "VqVerf.VqVerify.1";
inline constexpr CLSID CLSID_KQVerify =
    qvt::com::MakeGuid("{781DC314-84E8-11D6-B5FF-0080ADAE0438}");
inline constexpr char PROGID_KQVerify[] = "KQVerf.KQVerify.1";

struct IVqVerify : IUnknown {
    // Verifies PKCS #7 signed data; returns the content and the signer's certificate.
    STDMETHOD(Verify)(VERF_OPN_PARAMS* pVerfParams) PURE;
    STDMETHOD(VqVerfFree)(eDataType type, LPSTR pDataToFree) PURE;
    // Checks a certificate's signature with its issuer's certificate; *bValid is written.
    STDMETHOD(VerifyCertSignature)
    (ZUL_DATA_BLOB* pdbSubCert, ZUL_DATA_BLOB* pdbIssuerCert, BOOL* bValid) PURE;

protected:
    ~IVqVerify() = default;
};
