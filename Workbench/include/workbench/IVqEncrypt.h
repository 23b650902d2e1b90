// IVqEncrypt: providers, bulk ciphers, recipients, PKCS #7 enveloping and symmetric
// encryption, for both provider families.
//
// The CryptoAPI class VqEncrypt (server VqEncr) and the token class KQEncrypt (server
// KQEncr) implement the same interface under different class identifiers; both are
// in-process and apartment-threaded. Every method answers S_OK, a code of the family
// 0x8004c0xx, or a platform code the class does not map. Outputs go back to VqEncrFree of
// the same object.
#pragma once

#include "com/guid.h"
#include "com/unknown.h"
#include "workbench/ProviderRecords.h"

inline constexpr IID IID_IVqEncrypt = qvt::com::MakeGuid("{35AE92E0-16D7-11D4-B806-0080AD1E68A4}");
inline constexpr GUID LIBID_VQENCRLib =
    qvt::com::MakeGuid("{35AE92D1-16D7-11D4-B806-0080AD1E68A4}");
inline constexpr GUID LIBID_KQENCRLib = LIBID_VQENCRLib;

inline constexpr CLSID CLSID_VqEncrypt =
    qvt::com::MakeGuid("{D55027C8-16A2-11D4-B806-0080AD1E68A4}");
inline constexpr char PROGID_VqEncrypt[] = "VqEncr.VqEncrypt.1";
inline constexpr CLSID CLSID_KQEncrypt =
    qvt::com::MakeGuid("{6B8BFFB4-840E-11D6-B5FD-0080ADAE0438}");
inline constexpr char PROGID_KQEncrypt[] = "KQEncr.KQEncrypt.1";

struct IVqEncrypt : IUnknown {
    // Providers usable for encryption; eCSPInfoArr.
    STDMETHOD(EnumCSPs)(CSPINFO_ARR* pCSPList) PURE;
    // Bulk ciphers of a provider; eEncAlgoArr.
    STDMETHOD(EnumBulkEncryptionAlgs)(CSPINFO* pCSPInfo, ENCALG_ARR* pEncAlgs) PURE;
    // Key lengths of a cipher; eKeyLengthArr.
    STDMETHOD(EnumKeyLengths)(CSPINFO* pCSPInfo, LPCSTR szEncAlg, KEYLENGTH_ARR* pKeyLengths) PURE;
    // The user's own encryption certificates of a provider; eEncKeyInfoArr.
    STDMETHOD(EnumMyCSPKeyCerts)(CSPINFO* pCSPInfo, ENCKEYINFO_ARR* pKeyArr) PURE;
    // All recipient certificates; eEncKeyInfoArr.
    STDMETHOD(EnumAllKeyCerts)(ENCKEYINFO_ARR* pKeyArr) PURE;
    STDMETHOD(IsValidCSP)(CSPINFO* pCSPInfo, LONG* pbValid) PURE;
    // Providers supporting a cipher; eCSPInfoArr.
    STDMETHOD(EnumCSPsForEncAlgo)(LPCSTR szBulkAlgo, CSPINFO_ARR* pCSPList) PURE;
    STDMETHOD(DoesCSPSupportAlgo)(CSPINFO* pCSPInfo, LPCSTR szBulkDataAlgo, LONG* pbValid) PURE;
    STDMETHOD(VqEncrFree)(eDataType type, LPSTR pDataToFree) PURE;
    // PKCS #7 enveloped data for the recipients.
    STDMETHOD(Encrypt)(ENCR_OPN_PARAMS* pEncrParams) PURE;
    // Encryption under a key derived from a password.
    STDMETHOD(DoPasswordBasedEncryption)(SYMM_ENCR_OPN_PARAMS* pEncrParams) PURE;
    // Encryption under a given key and initialisation vector.
    STDMETHOD(DoSymmEncryption)(SYMM_ENCR_OPN_PARAMS* pEncrParams) PURE;

protected:
    ~IVqEncrypt() = default;
};
