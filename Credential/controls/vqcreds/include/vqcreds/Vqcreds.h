// The credential file control "VQCREDS.VqcredsCtrl.1" as its hosts see it: its class, type
// library and interface identifiers, the DISPIDs of its dispatch interface _DVqcreds, the
// element ids and kinds of credential files, and the results of its integer methods. Hosts
// create the control by ProgID and invoke its members late-bound by these DISPIDs; the text
// of the last status a member set is read with GetStatus.
#pragma once

#include "com/guid.h"
#include "win/types.h"

namespace qvt::vqcreds {

inline constexpr char kVqcredsProgId[] = "VQCREDS.VqcredsCtrl.1";
inline constexpr char kVqcredsPropPageProgId[] = "VQCREDS.VqcredsPropPage.1";

inline constexpr GUID LIBID_VQCREDSLib = com::MakeGuid("{A3FB8556-50C7-11D5-A7DC-0080ADA735F6}");
inline constexpr IID DIID__DVqcreds = com::MakeGuid("{A3FB8558-50C7-11D5-A7DC-0080ADA735F6}");
inline constexpr IID DIID__DVqcredsEvents = com::MakeGuid("{A3FB8559-50C7-11D5-A7DC-0080ADA735F6}");
inline constexpr CLSID CLSID_Vqcreds = com::MakeGuid("{A3FB855A-50C7-11D5-A7DC-0080ADA735F6}");
inline constexpr CLSID CLSID_VqcredsPropPage =
    com::MakeGuid("{A3FB855B-50C7-11D5-A7DC-0080ADA735F6}");

// The members of _DVqcreds.
namespace dispid {
inline constexpr DISPID CreateCredentials = 1;
inline constexpr DISPID CreatePartialCredentials = 2;
inline constexpr DISPID IsAdminCredential = 3;
inline constexpr DISPID AttestPartialCredential = 4;
inline constexpr DISPID VerifyCredential = 5;
inline constexpr DISPID GetElement = 6;
inline constexpr DISPID GetCredentialType = 7;
inline constexpr DISPID ImportCredential = 8;
inline constexpr DISPID GetStatus = 9;
inline constexpr DISPID CreatePublicCredential = 10;
inline constexpr DISPID CounterSign = 11;
inline constexpr DISPID AddSignature = 12;
inline constexpr DISPID CreateCredential = 13;
inline constexpr DISPID AboutBox = -552;
}  // namespace dispid

// The elements of a credential file. 5 is not stored: GetElement answers it with the
// certificate of the counter-signer, taken from element 9.
enum CredentialElementID : LONG {
    USER_CERTIFICATE = 0,
    HANDWRITTEN_SIGNATURE = 2,
    USER_PRIVATE_KEY = 4,
    COUNTER_SIGNER_CERTIFICATE = 5,
    PREVIEW_BITMAP = 8,
    COUNTER_SIGNATURE = 9,
};

// The kind of a credential file, as GetCredentialType reports it.
enum CredentialType : LONG {
    CREDENTIAL_UNREADABLE = 0,   // the file could not be read (or bad input)
    PRIVATE_COUNTER_SIGNED = 1,  // private, with a counter-signature that verifies
    PRIVATE_CREDENTIAL = 7,      // private, without one
    PUBLIC_CREDENTIAL = 8,       // no private key and no encrypted contents
};

// Results of GetElement, ImportCredential, CounterSign and the unsupported members.
namespace result {
inline constexpr LONG kSuccess = 0;
inline constexpr LONG kInvalidInput = 1;
inline constexpr LONG kOutOfMemory = 2;
inline constexpr LONG kNoCounterSigner = 6;
inline constexpr LONG kUnreadable = 9;
inline constexpr LONG kWriteFailed = 10;
inline constexpr LONG kNoUtility = 11;
inline constexpr LONG kInvalidPassword = 12;
inline constexpr LONG kCounterSignatureRefused = 14;
inline constexpr LONG kSigningFailed = 17;
inline constexpr LONG kNotSupported = 18;
}  // namespace result

// The labels stored with the elements.
inline constexpr char kElementLabel[] = "Quenda";
inline constexpr char kPreviewLabel[] = "Preview Signature Bitmap";
inline constexpr char kCounterSignatureLabel[] = "Counter Signers signature";

}  // namespace qvt::vqcreds
