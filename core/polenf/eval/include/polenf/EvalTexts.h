// The string-table entries the policy evaluation loads from the resource module of the
// deliverable it is compiled into (AfxGetResourceHandle). That deliverable's resource
// script holds them with exactly these texts.
#pragma once

#include "win/types.h"

namespace qvt::polenf::texts {

// "the data to be signed which will be the data on which the original operation works."
inline constexpr UINT kAddedSignatureDisplay = 103;
// "Quenda Policy Signer's Certificate Validation"
inline constexpr UINT kSignerValidationCaption = 106;
// "Certificate revokation status is unknown. Do you want to continue ?"
inline constexpr UINT kSignerStatusUnknown = 107;
// "Validating policy signer's certificate ..."
inline constexpr UINT kValidatingSigner = 111;
// "expired", "untrusted", "revoked"
inline constexpr UINT kExpired = 120;
inline constexpr UINT kUntrusted = 121;
inline constexpr UINT kRevoked = 122;
// "Certificate is %s. "
inline constexpr UINT kCertificateIs = 129;
// "Operation will not continue."
inline constexpr UINT kWillNotContinue = 130;
// "Do you want to continue?"
inline constexpr UINT kWantToContinue = 131;
// The operation of the policy text dialog's title line: "Signing", "Verification",
// "Encryption", "Decryption", "Certificate Validation".
inline constexpr UINT kSigning = 135;
inline constexpr UINT kVerification = 136;
inline constexpr UINT kEncryption = 137;
inline constexpr UINT kDecryption = 138;
inline constexpr UINT kCertificateValidation = 139;
// "Certificate issued to : "
inline constexpr UINT kIssuedTo = 140;
// "and "
inline constexpr UINT kAnd = 145;

}  // namespace qvt::polenf::texts
