// The certificates KQWBUtil's GenCert makes: an X.509 v3 certificate (RFC 5280 §4.1) of an
// RSA public key, its names built from `nameinfo` records, signed with SHA-1 and RSA
// (PKCS #1 v1.5) by a private key as GenKey writes it.
//
// Built so that other X.509 readers take it: the serial number is 20 random octets (at most
// 20, RFC 5280 §4.1.2.2), times before 2050 are UTCTime and later ones GeneralizedTime
// (§4.1.2.5), the e-mail address is an IA5String (PKCS #9), and the RSA algorithm
// identifiers carry their NULL parameters (RFC 3279 §2.2.1, §2.3.1).
#pragma once

#include <span>
#include <string>
#include <vector>

#include "win/time.h"
#include "win/types.h"
#include "workbench/ProviderRecords.h"

namespace kqwbutil {

// What the certificate says.
struct CertificateContents {
    const nameinfo* subject = nullptr;   // required
    const nameinfo* issuer = nullptr;    // null: the subject's name
    std::span<const BYTE> publicKey;     // the DER RSAPublicKey
    std::span<const BYTE> serialNumber;  // the INTEGER's content octets
    SYSTEMTIME notBefore{};              // UTC
    SYSTEMTIME notAfter{};               // UTC
};

// The validity GenCert gives: 2002-07-15 12:00:00 to 2037-12-31 12:00:00, local time, in UTC.
void FixedValidity(SYSTEMTIME* notBefore, SYSTEMTIME* notAfter);

// A new serial number: 20 octets from the system's random source, the first one non-zero and
// below 0x80 (a positive INTEGER of exactly 20 octets).
std::vector<BYTE> NewSerialNumber();

// The text of a validity time: UTCTime ("YYMMDDHHMMSSZ") for the years 1950 to 2049,
// GeneralizedTime ("YYYYMMDDHHMMSSZ") otherwise; `generalized` tells which.
std::string ValidityText(const SYSTEMTIME& utc, bool* generalized);

// The DER of the TBSCertificate of `contents`; and the DER of the certificate around it with
// the signature `signature` (of the TBSCertificate's DER). S_OK; 0x83ff0421 (KQWB_E_ASN_ENCODE)
// when a name, key, time or serial number cannot be converted or the value not encoded;
// 0x83ff040a when memory runs out.
HRESULT EncodeToBeSigned(const CertificateContents& contents, std::vector<BYTE>* der);
HRESULT EncodeCertificate(const CertificateContents& contents, std::span<const BYTE> signature,
                          std::vector<BYTE>* der);

// The RSASSA-PKCS1-v1_5 signature with SHA-1 (RFC 8017 §8.2) of `message` by the DER
// RSAPrivateKey `privateKey`. S_OK, or 0x83ff0423 (KQWB_E_CERTIFICATE_ENCODE) when the key
// cannot be read or used.
HRESULT SignSha1Rsa(std::span<const BYTE> message, std::span<const BYTE> privateKey,
                    std::vector<BYTE>* signature);

}  // namespace kqwbutil
