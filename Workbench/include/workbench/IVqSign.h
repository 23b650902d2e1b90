// IVqSign: providers, keys, hashing, signing and MACs, for both provider families.
//
// The CryptoAPI class VqSign and the token class KQSign implement the same interface under
// different class identifiers; both are in-process and apartment-threaded. Every method
// answers S_OK, a code of the family 0x8004b0xx, or a platform code the class does not map.
// Outputs go back to VqSignFree of the same object (see ProviderRecords.h).
#pragma once

#include "com/guid.h"
#include "com/unknown.h"
#include "workbench/ProviderRecords.h"

inline constexpr IID IID_IVqSign = qvt::com::MakeGuid("{48F00F50-19C9-11D4-B806-0080AD1E68A4}");
inline constexpr GUID LIBID_VQSIGNLib =
    qvt::com::MakeGuid("{48F00F41-19C9-11D4-B806-0080AD1E68A4}");
inline constexpr GUID LIBID_KQSIGNLib = LIBID_VQSIGNLib;

inline constexpr CLSID CLSID_VqSign = qvt::com::MakeGuid("{D755F6E2-16D4-11D4-B806-0080AD1E68A4}");
inline constexpr char PROGID_VqSign[] = "VqSign.VqSign.1";
inline constexpr CLSID CLSID_KQSign = qvt::com::MakeGuid("{781DC379-84E8-11D6-B5FF-0080ADAE0438}");
inline constexpr char PROGID_KQSign[] = "KQSign.KQSign.1";

struct IVqSign : IUnknown {
    // Providers usable for signing; eCSPInfoArr.
    STDMETHOD(EnumCSPs)(CSPINFO_ARR* pCSPList) PURE;
    // Signing keys of a provider; eKeyInfoArr.
    STDMETHOD(EnumCSPKeys)(CSPINFO* pCSPInfo, KEYINFO_ARR* pKeyList) PURE;
    // Hash algorithms usable with a certificate and provider; eHashInfoArr.
    STDMETHOD(EnumHashAlgs)
    (ZUL_DATA_BLOB* pSignerCert, CSPINFO* pCSPInfo, HASHINFO_ARR* pHashAlgsList) PURE;
    // PKCS #7 digested data of a buffer.
    STDMETHOD(hashData)
    (LPCSTR lpszHashAlg, LONG bDetached, LONG bBare, ZUL_DATA_BLOB* pDataToHash,
     ZUL_DATA_BLOB* pHashedData) PURE;
    // PKCS #7 signed data.
    STDMETHOD(Sign)(SIGN_OPN_PARAMS* pSignParams) PURE;
    STDMETHOD(VqSignFree)(eDataType type, LPSTR pDataToFree) PURE;
    // HMAC of a buffer or a file.
    STDMETHOD(HmacData)
    (LPCSTR lpszHashAlg, ZUL_DATA_BLOB* pdbKeyBlob, ZUL_DATA_BLOB* pdbDataToMac,
     LPCSTR lpszInFilename, ZUL_DATA_BLOB* pdbMacedData) PURE;
    // PKCS #7 digested data of a file.
    STDMETHOD(HashFileData)
    (LPCSTR lpszHashAlg, LONG bDetached, LONG bBare, LPCSTR lpInputFileName,
     ZUL_DATA_BLOB* pHashedData) PURE;
    // A MAC keyed from a password.
    STDMETHOD(DoPasswordBasedMac)
    (LPCSTR lpszHashAlg, ZUL_DATA_BLOB* pebPassowrdBlob, ZUL_DATA_BLOB* pebSaltBlob,
     DWORD dwIterationCount, ZUL_DATA_BLOB* pdbDataToMac, ZUL_DATA_BLOB* pdbMacedData) PURE;
    // Switches password prompts off (nonzero) or on.
    STDMETHOD(SetSilentMode)(LONG bSilent) PURE;

protected:
    ~IVqSign() = default;
};
