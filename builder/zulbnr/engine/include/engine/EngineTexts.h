// String ids of the engine's texts (in the signing control's module); the verification dialogs
// show some of them too.
#pragma once

#define IDS_EXPIRED_OR_NOT_YET_VALID 315
#define IDS_SIGNER_UNTRUSTED 318
#define IDS_CONTENTS_ALTERED 326
#define IDS_REVOKED 334
#define IDS_EXPIRED_SINCE_SIGNING 2046
#define IDS_HIGHER_VERSION 332
#define IDS_QVT_FILE_CAPTION 2051
#define IDS_TIMESTAMP_BEFORE_SIGNING 2140
#define IDS_TIMESTAMP_AFTER_SIGNING 2141
// Added to a failure of the certificate now when no verified time stamp fixes the signing time.
#define IDS_SIGNING_TIME_CLAIMED 2150
// No certificate of the container is the signer's, or the signature does not verify with it.
#define IDS_SIGNER_CERT_MISMATCH 2152
// The signature verifies, but its signer's certificate is not one that may sign.
#define IDS_SIGNER_NOT_ALLOWED 2153
// A signature whose policy asks for a time stamp: none, or one that does not verify.
#define IDS_TIMESTAMP_REQUIRED_MISSING 2180
#define IDS_TIMESTAMP_REQUIRED_NOT_PROVEN 2181
// Added to a valid verdict when a signature's time stamp did not verify.
#define IDS_TIME_NOT_PROVEN 2182
// A signature that verified under a policy whose signer the user does not trust.
#define IDS_POLICY_SIGNER_UNTRUSTED 2183
// When the signer's certificate stopped being valid, or starts to be: "%s" is the time in UTC.
#define IDS_SIGNER_CERT_EXPIRED_ON 2184
#define IDS_SIGNER_CERT_VALID_FROM 2185
// An untrusted signer whom the container's policy would have had trusted, had the policy's
// signer been one of the user's trusted roots.
#define IDS_SIGNER_UNTRUSTED_POLICY_NOT_AUTHORITY 2186
// A signature over MD2, MD4 or MD5; over another digest the suite does not accept, and that
// digest's name ("%s").
#define IDS_WEAK_DIGEST 2187
#define IDS_DIGEST_NOT_ACCEPTED 2196
#define IDS_DIGEST_NAMED 2197
// A signature not made under its container's policy.
#define IDS_POLICY_MISMATCH 2188
// A signature token that is no signed data with a signer.
#define IDS_SIGNATURE_UNREADABLE 2189
// A section's signature of another label, and (added to a verdict) one that signs no label.
#define IDS_SECTION_LABEL_MISMATCH 2190
#define IDS_SECTION_LABEL_UNSIGNED 2191
// A signature whose signing time is later than now, and the time it gives ("%s", in UTC).
#define IDS_SIGNING_TIME_IN_FUTURE 2192
#define IDS_SIGNING_TIME_GIVEN 2193
// The verdict on a signer, and on a verification.
#define IDS_RESULT_VALID 303
#define IDS_RESULT_INVALID 304
#define IDS_RESULT_UNKNOWN 327
