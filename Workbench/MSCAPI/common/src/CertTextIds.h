// The identifiers of the certificate texts (CertTexts.rc).
#pragma once

// LoadText looks a text up by its number, so each number must agree with CertTexts.rc. A mismatch
// shows only at run time, as an empty or wrong label.
#define IDS_NO_CERT_INFO                     101
#define IDS_SUBJECT                          102
#define IDS_ISSUER                           103
#define IDS_SERIAL_NUMBER                    106
#define IDS_SIGNATURE_ALGORITHM              107
#define IDS_PUBLIC_KEY_ALGORITHM             108
#define IDS_UNKNOWN_PUBLIC_KEY_ALGORITHM     109
#define IDS_UNKNOWN_SIGNATURE_ALGORITHM      110
#define IDS_VERSION_1988                     111
#define IDS_VERSION_1992                     112
#define IDS_VERSION_1995                     113
// This text is a printf format, to which DescribeCertificate passes the key length in bits as one
// unsigned value.
#define IDS_PUBLIC_KEY_LENGTH                121
#define IDS_VALID_FROM                       122
#define IDS_VALID_TO                         123
#define IDS_UNKNOWN                          124
#define IDS_INTENDED_KEY_USAGE               125
#define IDS_USAGE_DIGITAL_SIGNATURE          126
#define IDS_USAGE_KEY_AGREEMENT              127
#define IDS_USAGE_CERT_SIGN                  128
#define IDS_USAGE_KEY_ENCIPHERMENT           129
#define IDS_USAGE_NON_REPUDIATION            130
#define IDS_USAGE_CRL_SIGN                   131
#define IDS_FINGERPRINTS                     132
#define IDS_USAGE_DATA_ENCIPHERMENT          133
// The algorithm names: IDS_ALGORITHM_FIRST + their row in the table of CertTexts.cpp.
#define IDS_ALGORITHM_FIRST                  134
// 134 to 195 are 62 numbers, one for each row of the table. A new algorithm goes at the end of
// both and raises this by one.
#define IDS_ALGORITHM_LAST                   195
