// zulbpsui ("CommonAPI.Common.1"): the policy selection server. One creatable class, Common,
// answers two dual interfaces on one implementation: ICommon3_1 (the default, DISPIDs 1 to
// 15) and ICommon, whose nine methods are the first nine of ICommon3_1 in the same slots.
// Hosts use it to let the user pick a policy or profile, to push profiles into the signing
// and encryption controls, to create, describe and open container files, and to list the
// machine's policies, profiles and credential files.
//
// Every method answers a 32-bit code both as its HRESULT and in its lResult out parameter;
// for a failure (a negative code) a non-null result-description VARIANT receives the
// product's text for the code. The outcome codes of VerifyDecryptQVTFileWithNR are listed
// below; 0x80046018 and 0x80046023 are negative although they report a successful
// decryption, so callers compare exact codes rather than testing the sign.
#pragma once

#include "com/bstr.h"
#include "com/dispatch.h"
#include "com/guid.h"
#include "win/types.h"

inline constexpr GUID LIBID_COMMONAPILib =
    qvt::com::MakeGuid("{BD3521E0-6120-11D3-860A-008048ECDCCE}");
inline constexpr CLSID CLSID_Common = qvt::com::MakeGuid("{64FD1902-6121-11D3-B8D7-00403335F345}");
inline constexpr IID IID_ICommon = qvt::com::MakeGuid("{64FD1901-6121-11D3-B8D7-00403335F345}");
inline constexpr IID IID_ICommon3_1 = qvt::com::MakeGuid("{3DAE7B60-F437-11D3-86B6-008048ECDCCE}");
inline constexpr char PROGID_Common[] = "CommonAPI.Common.1";
inline constexpr char PROGID_CommonCurrent[] = "CommonAPI.Common";

// The first nine methods, in slot and DISPID order (1 to 9).
struct ICommon : IDispatch {
    STDMETHOD(SelectPolicy)
    (LONG bEnumerateProfiles, ULONG dwOperationCode, VARIANT* pSelectedPolicy,
     VARIANT* bstrResultDesc, LONG* lResult) PURE;
    STDMETHOD(CreateQVTFile)
    (BSTR lpQVTFileName, BSTR lpQVTFileDescription, BSTR lpDataFileName, LONG bAttachData,
     VARIANT* bstrSelectedPolicy, LONG bPolicy, VARIANT* bstrResultDesc, LONG* lResult) PURE;
    STDMETHOD(ViewQVTFile)(BSTR lpQVTFileName, VARIANT* bstrResultDesc, LONG* lResult) PURE;
    STDMETHOD(GetQVTFileDesc)
    (BSTR lpQVTFileName, VARIANT* pDescription, VARIANT* pDataFileName, VARIANT* bstrResultDesc,
     LONG* lResult) PURE;
    STDMETHOD(VerifyDecryptQVTFile)
    (BSTR lpQVTFileName, BSTR lpCSPName, LONG bSaveData, VARIANT* lpOriginalFileName,
     VARIANT* lpTempFileName, VARIANT* bstrResultDesc, LONG* lResult) PURE;
    STDMETHOD(FormatError)(HRESULT hErrorCode, BSTR* pStrError) PURE;
    STDMETHOD(DecodeProfile)
    (VARIANT* pSelectedProfile, IDispatch* pIDispatch, ULONG dwOpCode, VARIANT* bstrResultDesc,
     LONG* lResult) PURE;
    STDMETHOD(EnumeratePolicies)(VARIANT* varPtr, VARIANT* bstrResultDesc, LONG* lResult) PURE;
    STDMETHOD(SetSilentMode)(LONG silentMode) PURE;

protected:
    ~ICommon() = default;
};

// ICommon's nine methods, then DISPIDs 10 to 15 in slot order.
struct ICommon3_1 : ICommon {
    STDMETHOD(ViewPolicy)(BSTR lpQVTFile, VARIANT* bstrResultDesc, LONG* lResult) PURE;
    STDMETHOD(CreateQVTFile2)
    (BSTR lpQVTFileName, BSTR lpQVTFileDescription, BSTR lpDataFileName, LONG bAttachData,
     BSTR lpFileName, LONG bPolicy, VARIANT* bstrResultDesc, LONG* lResult) PURE;
    STDMETHOD(DecodeProfile2)
    (BSTR lpFileName, IDispatch* pIDispatch, ULONG dwOpCode, VARIANT* bstrResultDesc,
     LONG* lResult) PURE;
    STDMETHOD(EnumerateProfiles)(VARIANT* varPtr, VARIANT* bstrResultDesc, LONG* lResult) PURE;
    STDMETHOD(EnumerateCredentials)(VARIANT* vptr, VARIANT* bstrResultDesc, LONG* lResult) PURE;
    STDMETHOD(VerifyDecryptQVTFileWithNR)
    (BSTR lpQVTFileName, BSTR pCSPName, LONG bSaveData, IDispatch* IpDispNR,
     VARIANT* lpOriginalFileName, VARIANT* lpTempFileName, VARIANT* bstrResultDesc,
     LONG* lResult) PURE;

protected:
    ~ICommon3_1() = default;
};

namespace qvt::psui {

namespace dispid {
inline constexpr DISPID SelectPolicy = 1;
inline constexpr DISPID CreateQVTFile = 2;
inline constexpr DISPID ViewQVTFile = 3;
inline constexpr DISPID GetQVTFileDesc = 4;
inline constexpr DISPID VerifyDecryptQVTFile = 5;
inline constexpr DISPID FormatError = 6;
inline constexpr DISPID DecodeProfile = 7;
inline constexpr DISPID EnumeratePolicies = 8;
inline constexpr DISPID SetSilentMode = 9;
inline constexpr DISPID ViewPolicy = 10;
inline constexpr DISPID CreateQVTFile2 = 11;
inline constexpr DISPID DecodeProfile2 = 12;
inline constexpr DISPID EnumerateProfiles = 13;
inline constexpr DISPID EnumerateCredentials = 14;
inline constexpr DISPID VerifyDecryptQVTFileWithNR = 15;
}  // namespace dispid

// dwOperationCode of SelectPolicy.
inline constexpr ULONG kSelectForSigning = 0;
inline constexpr ULONG kSelectForEncryption = 1;
inline constexpr ULONG kSelectForBoth = 2;
inline constexpr ULONG kSelectForValidation = 3;

inline constexpr HRESULT PSUI_E_CREATE_FILE = static_cast<HRESULT>(0x80046005);
inline constexpr HRESULT PSUI_E_NO_POLICY_IN_FILE = static_cast<HRESULT>(0x8004600F);
inline constexpr HRESULT PSUI_E_CANCELLED = static_cast<HRESULT>(0x800704C7);

// Outcomes of VerifyDecryptQVTFileWithNR. "Updated": the signing control reported that the
// verification updated the validation responses stored in the container file (or, for a
// failed verification, answered with a code that is none of its verification results).
inline constexpr HRESULT PSUI_S_NOT_SIGNED_OR_ENCRYPTED = 0x00046010;
inline constexpr HRESULT PSUI_S_INVALID = 0x00046011;
inline constexpr HRESULT PSUI_S_INVALID_UPDATED = 0x00046012;
inline constexpr HRESULT PSUI_S_VALID = 0x00046013;
inline constexpr HRESULT PSUI_S_VALID_UPDATED = 0x00046014;
inline constexpr HRESULT PSUI_S_DECRYPTED = 0x00046015;
inline constexpr HRESULT PSUI_S_DECRYPTED_INVALID = 0x00046017;
inline constexpr HRESULT PSUI_E_DECRYPTED_INVALID_UPDATED = static_cast<HRESULT>(0x80046018);
inline constexpr HRESULT PSUI_E_VALID_NOT_DECRYPTED = static_cast<HRESULT>(0x80046019);
inline constexpr HRESULT PSUI_E_VALID_NOT_DECRYPTED_UPDATED = static_cast<HRESULT>(0x8004601A);
inline constexpr HRESULT PSUI_E_INVALID_NOT_DECRYPTED = static_cast<HRESULT>(0x8004601B);
inline constexpr HRESULT PSUI_E_INVALID_NOT_DECRYPTED_UPDATED = static_cast<HRESULT>(0x8004601C);
inline constexpr HRESULT PSUI_S_UNKNOWN = 0x0004601D;
inline constexpr HRESULT PSUI_S_UNKNOWN_UPDATED = 0x0004601E;
inline constexpr HRESULT PSUI_S_DECRYPTED_UNKNOWN = 0x0004601F;
inline constexpr HRESULT PSUI_S_DECRYPTED_UNKNOWN_UPDATED = 0x00046020;
inline constexpr HRESULT PSUI_E_UNKNOWN_NOT_DECRYPTED = static_cast<HRESULT>(0x80046021);
inline constexpr HRESULT PSUI_E_UNKNOWN_NOT_DECRYPTED_UPDATED = static_cast<HRESULT>(0x80046022);
inline constexpr HRESULT PSUI_E_DECRYPTED_VALID_UPDATED = static_cast<HRESULT>(0x80046023);

}  // namespace qvt::psui
