// The server's own texts: the descriptions of its result codes (101 to 121), the selection
// page, the policy viewer and the message boxes of the server's methods.
//
// They are kept here rather than in the module's string table because that table carries
// the policy evaluation's texts, whose identifiers overlap these numbers.
#pragma once

#include <string>

#include "win/types.h"

namespace qvt::psui::texts {

// FormatError: (code AND 0xFF) + 100.
inline constexpr UINT kFirstResultText = 101;
inline constexpr UINT kLastResultText = 121;

inline constexpr UINT kProfile = 127;            // "Profile"
inline constexpr UINT kCreateProfiles = 128;     // "C&reate Profiles..."
inline constexpr UINT kPolicy = 129;             // "Policy"
inline constexpr UINT kNoProfileSelected = 130;  // "No Profiles selected."
inline constexpr UINT kNoPolicySelected = 132;   // "No Policies selected."
inline constexpr UINT kProfileCaption = 134;     // " Signing and Encryption Wizard"
inline constexpr UINT kProfilesList = 135;       // "Profiles:"
inline constexpr UINT kProfileDescription = 136;
inline constexpr UINT kProfileSubtitle = 137;
inline constexpr UINT kPolicyCaption = 138;
inline constexpr UINT kPoliciesList = 139;
inline constexpr UINT kPolicyDescription = 140;
inline constexpr UINT kPolicySubtitle = 141;
inline constexpr UINT kSelectedBadSignature = 142;  // "Signature verification of selected %s ..."
inline constexpr UINT kReason = 143;                // "\r\nReason: "
inline constexpr UINT kSignatureNotFound = 144;     // " Signature not found."
inline constexpr UINT kVerifyFailedAsk = 145;
inline constexpr UINT kVerifyFailedCaption = 146;
inline constexpr UINT kViewerDescription = 150;
inline constexpr UINT kViewerNone = 151;
inline constexpr UINT kViewerDocumentName = 152;
inline constexpr UINT kViewerType = 153;
inline constexpr UINT kViewerCertificatePolicy = 154;
inline constexpr UINT kViewerPolicyText = 155;
inline constexpr UINT kViewerDocumentPolicy = 156;
inline constexpr UINT kViewerForged = 159;     // the policy's signature does not verify
inline constexpr UINT kViewerUntrusted = 160;  // its signer is not trusted
inline constexpr UINT kUsePolicy = 166;        // "&Use a Policy"
inline constexpr UINT kDoNotUsePolicy = 167;   // "&Do not use a Policy"
inline constexpr UINT kSelectPolicy = 168;     // "Select Policy"
inline constexpr UINT kSelectProfile = 169;    // "Select Profile"
inline constexpr UINT kProductCaption = 170;   // "Quenda QVT"

// The text; empty when there is none of that number.
std::string Server(UINT id);

}  // namespace qvt::psui::texts
