// Trust verification of signed program files (WinVerifyTrust, library qvt_wintrust), for the
// controls that fetch and start a client setup.
//
// On this platform a signed program is a CMS SignedData in DER (RFC 5652) that carries the
// program as its content (what `openssl cms -sign -nodetach -binary -outform DER` makes). It
// is handed over in memory (WTD_CHOICE_BLOB, the bytes in pbMemObject), so that the caller
// goes on with exactly the bytes that were checked: it takes the program out of the same
// bytes with CryptMsgOpenToDecode and CMSG_CONTENT_PARAM.
//
// With the action WINTRUST_ACTION_GENERIC_VERIFY_V2 the answer is ERROR_SUCCESS only when
// all of these hold:
//   - the bytes are a SignedData with content and exactly one signer, whose signature over
//     the content verifies (TRUST_E_NOSIGNATURE, TRUST_E_BAD_DIGEST);
//   - the signer's certificate chains (through the certificates the message carries) to a
//     certificate of the user's or the machine's "ROOT" store and is valid now
//     (CERT_E_UNTRUSTEDROOT, CERT_E_EXPIRED);
//   - the signer's certificate names code signing in its extended key usage
//     (CERT_E_WRONG_USAGE);
//   - the signer is one of the publishers pinned on this machine: REG_SZ
//     "TrustedSetupPublishers" of HKEY_LOCAL_MACHINE "Software\Quenda Technologies", the
//     SHA-256 fingerprints of their certificates as hexadecimal digits, separated by ";"
//     (TRUST_E_SUBJECT_NOT_TRUSTED; no value pins no one).
// Another action is TRUST_E_ACTION_UNKNOWN; another subject than a blob
// TRUST_E_SUBJECT_FORM_UNKNOWN. No user interface is ever shown, whatever dwUIChoice asks.
// Revocation is not checked. WTD_STATEACTION_CLOSE releases nothing and succeeds.
#pragma once

#include "capi/types.h"
#include "com/guid.h"

struct HWND__;
using HWND = HWND__*;

inline constexpr GUID WINTRUST_ACTION_GENERIC_VERIFY_V2 =
    qvt::com::MakeGuid("{00AAC56B-CD44-11d0-8CC2-00C04FC295EE}");

inline constexpr LONG TRUST_E_SUBJECT_FORM_UNKNOWN = static_cast<LONG>(0x800B0003);
inline constexpr LONG TRUST_E_SUBJECT_NOT_TRUSTED = static_cast<LONG>(0x800B0004);
inline constexpr LONG TRUST_E_ACTION_UNKNOWN = static_cast<LONG>(0x800B0002);
inline constexpr LONG TRUST_E_NOSIGNATURE = static_cast<LONG>(0x800B0100);
inline constexpr LONG CERT_E_EXPIRED = static_cast<LONG>(0x800B0101);
inline constexpr LONG CERT_E_UNTRUSTEDROOT = static_cast<LONG>(0x800B0109);
inline constexpr LONG CERT_E_WRONG_USAGE = static_cast<LONG>(0x800B0110);
inline constexpr LONG TRUST_E_BAD_DIGEST = static_cast<LONG>(0x80096010);

inline constexpr DWORD WTD_UI_ALL = 1;
inline constexpr DWORD WTD_UI_NONE = 2;
inline constexpr DWORD WTD_REVOKE_NONE = 0;
inline constexpr DWORD WTD_REVOKE_WHOLECHAIN = 1;
inline constexpr DWORD WTD_CHOICE_FILE = 1;
inline constexpr DWORD WTD_CHOICE_BLOB = 3;
inline constexpr DWORD WTD_STATEACTION_IGNORE = 0;
inline constexpr DWORD WTD_STATEACTION_VERIFY = 1;
inline constexpr DWORD WTD_STATEACTION_CLOSE = 2;

struct WINTRUST_BLOB_INFO {
    DWORD cbStruct;
    GUID gSubject;
    const char16_t* pcwszDisplayName;
    DWORD cbMemObject;
    BYTE* pbMemObject;
    DWORD cbMemSignedMsg;
    BYTE* pbMemSignedMsg;
};

struct WINTRUST_FILE_INFO;

struct WINTRUST_DATA {
    DWORD cbStruct;
    void* pPolicyCallbackData;
    void* pSIPClientData;
    DWORD dwUIChoice;
    DWORD fdwRevocationChecks;
    DWORD dwUnionChoice;
    union {
        WINTRUST_FILE_INFO* pFile;
        WINTRUST_BLOB_INFO* pBlob;
    };
    DWORD dwStateAction;
    HANDLE hWVTStateData;
    const char16_t* pwszURLReference;
    DWORD dwProvFlags;
    DWORD dwUIContext;
};

extern "C" {
QVT_CAPI_API LONG WinVerifyTrust(HWND hwnd, GUID* pgActionID, void* pWVTData);
}
