// IVqDecrypt: opening PKCS #7 enveloped data and symmetric decryption, for both provider
// families.
//
// The CryptoAPI class VqDecrypt (server VqDecr) and the token class KQDecrypt (server
// KQDecr) implement the same interface under different class identifiers; both are
// in-process and apartment-threaded. Every method answers S_OK, a code of the family
// 0x8004c8xx, or a platform code the class does not map. Outputs go back to VqDecrFree of
// the same object.
#pragma once

#include "com/guid.h"
#include "com/unknown.h"
#include "workbench/ProviderRecords.h"

inline constexpr IID IID_IVqDecrypt = qvt::com::MakeGuid("{7CBFE5D0-1C1C-11D4-B806-0080AD1E68A4}");
inline constexpr GUID LIBID_VQDECRLib =
    qvt::com::MakeGuid("{7CBFE5C1-1C1C-11D4-B806-0080AD1E68A4}");
inline constexpr GUID LIBID_KQDECRLib = LIBID_VQDECRLib;

inline constexpr CLSID CLSID_VqDecrypt =
    qvt::com::MakeGuid("{D55027A4-16A2-11D4-B806-0080AD1E68A4}");
inline constexpr char PROGID_VqDecrypt[] = "VqDecr.VqDecrypt.1";
inline constexpr CLSID CLSID_KQDecrypt =
    qvt::com::MakeGuid("{781DC335-84E8-11D6-B5FF-0080ADAE0438}");
inline constexpr char PROGID_KQDecrypt[] = "KQDecr.KQDecrypt.1";

struct IVqDecrypt : IUnknown {
    // Opens PKCS #7 enveloped data.
    STDMETHOD(Decrypt)(DECR_OPN_PARAMS* pDecrParams) PURE;
    STDMETHOD(VqDecrFree)(eDataType type, LPSTR pDataToFree) PURE;
    // Decryption under a given key and initialisation vector.
    STDMETHOD(DoSymmDecryption)(SYMM_DECR_OPN_PARAMS* pDecrParams) PURE;
    // Decryption under a key derived from a password.
    STDMETHOD(DoPasswordBasedDecryption)(SYMM_DECR_OPN_PARAMS* pDecrParams) PURE;

protected:
    ~IVqDecrypt() = default;
};
