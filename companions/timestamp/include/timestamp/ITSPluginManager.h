// The time-stamp component: an in-process COM server of the product family that obtains
// RFC 3161 time stamps from a time-stamping authority (TSA) over HTTP and checks them. The
// signing suite reaches it by its class identifier only; this header is its published
// interface.
//
// One class, TSPluginManager ("QvtTimeStamp.TSPluginManager.1", threading "Both"), with the
// custom interface ITSPluginManager. An object serves one open provider at a time: a
// provider is a name that the configuration maps to a TSA (below); the identifier details
// and the template data that a caller hands to OpenProvider are kept with it but do not
// change the request.
//
// Configuration, under HKEY_LOCAL_MACHINE "Software\Quenda Technologies\quenda QVT\TimeStamp",
// in the subkey "Providers\<provider name>" when that exists, else in the key itself:
//   URL           (text)   the TSA's address, http or https
//   TrustAnchors  (text)   a PEM file of the certificates that anchor the TSA's certificate
//   Policy        (text)   optional: the dotted TSA policy identifier asked for
//   Timeout       (DWORD)  optional: seconds an exchange may take (default 30)
//
// Data is given as a length-and-pointer pair: the bytes themselves, or (file flag set) the
// name of a file (8-bit text of that length, through the path map). The imprint is SHA-256.
// What the component hands out (tokens, logos, error texts) is released through FreeBuffer.
// Objects are used by one thread at a time.
#pragma once

#include "com/bstr.h"
#include "com/guid.h"
#include "com/unknown.h"
#include "win/time.h"
#include "workbench/ProviderRecords.h"

inline constexpr CLSID CLSID_TSPluginManager =
    qvt::com::MakeGuid("{B3D61EFD-68B2-11D6-B5CC-0080ADAE0438}");
inline constexpr IID IID_ITSPluginManager =
    qvt::com::MakeGuid("{B3D61EFC-68B2-11D6-B5CC-0080ADAE0438}");
inline constexpr char PROGID_TSPluginManager[] = "QvtTimeStamp.TSPluginManager.1";

// FreeBuffer's types.
inline constexpr LONG TS_FREE_ERROR_TEXT = 0;  // a text of GetErrorText
inline constexpr LONG TS_FREE_BLOB = 7;        // the pbData of a token or logo blob

// The component's own result codes; GetErrorText gives their texts. What each means to the
// signing suite, which reads the time-stamp plug-in's codes, is timestamp/PlugInResults.h.
inline constexpr HRESULT TS_E_NO_PROVIDER = static_cast<HRESULT>(0x8004D501);
inline constexpr HRESULT TS_E_NOT_CONFIGURED = static_cast<HRESULT>(0x8004D502);
inline constexpr HRESULT TS_E_DATA = static_cast<HRESULT>(0x8004D503);
inline constexpr HRESULT TS_E_TRANSPORT = static_cast<HRESULT>(0x8004D504);
inline constexpr HRESULT TS_E_HTTP = static_cast<HRESULT>(0x8004D505);
inline constexpr HRESULT TS_E_BAD_RESPONSE = static_cast<HRESULT>(0x8004D506);
inline constexpr HRESULT TS_E_REJECTED = static_cast<HRESULT>(0x8004D507);
inline constexpr HRESULT TS_E_MISMATCH = static_cast<HRESULT>(0x8004D508);
inline constexpr HRESULT TS_E_UNTRUSTED = static_cast<HRESULT>(0x8004D509);
inline constexpr HRESULT TS_E_BAD_TOKEN = static_cast<HRESULT>(0x8004D50A);
inline constexpr HRESULT TS_E_DATA_MISMATCH = static_cast<HRESULT>(0x8004D50B);
inline constexpr HRESULT TS_E_TRUST_ANCHORS = static_cast<HRESULT>(0x8004D50C);
// A token whose imprint or signer rests on a digest the suite does not accept (MD5, ...).
inline constexpr HRESULT TS_E_WEAK_DIGEST = static_cast<HRESULT>(0x8004D50D);

// Slots 3 to 10 after IUnknown's.
struct ITSPluginManager : IUnknown {
    // Opens the named provider (the TSA the configuration names for it), closing one that
    // was open. tidDetails (a byte string) and templateData may be null.
    STDMETHOD(OpenProvider)
    (LPCOLESTR providerName, BSTR* tidDetails, ZUL_DATA_BLOB* templateData) PURE;
    STDMETHOD(CloseProvider)() PURE;
    // Asks the TSA for a time stamp of the data; *token receives the TimeStampToken's DER
    // (RFC 3161 §2.4.2) once the answer matched the request and its signature verified.
    STDMETHOD(GetTimestamp)
    (ZUL_DATA_BLOB* data, LONG bFile, DWORD reserved1, DWORD reserved2, ZUL_DATA_BLOB* token) PURE;
    // Checks a token: its signature under the trust anchors, and that it covers the data.
    STDMETHOD(VerifyTimestamp)
    (ZUL_DATA_BLOB* token, ZUL_DATA_BLOB* data, LONG bFile, DWORD reserved1, DWORD reserved2) PURE;
    // The token's time (UTC), the TSA's name as display text (a BSTR the caller frees) and
    // the vendor's logo (empty: this component has none).
    STDMETHOD(GetTimestampTokenDetails)
    (ZUL_DATA_BLOB* token, SYSTEMTIME* time, BSTR* vendorDisplay, ZUL_DATA_BLOB* vendorLogo) PURE;
    STDMETHOD(FreeBuffer)(LONG type, void* buffer) PURE;
    // The component shows no dialog; the switch is kept for callers that set it.
    STDMETHOD(SetSilentMode)(BYTE bSilent) PURE;
    // The text of one of the component's codes (or a generic text), from the C heap.
    STDMETHOD(GetErrorText)(HRESULT code, LPSTR* text) PURE;

protected:
    ~ITSPluginManager() = default;
};
