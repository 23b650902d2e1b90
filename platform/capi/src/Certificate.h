// One certificate taken apart: its encoding and the CERT_INFO that describes it, whose
// blobs point into the encoding (or into this object, for the reversed serial number and
// the OID texts). Immutable once made and shared by every context and store that holds the
// certificate, so it is never moved: it lives behind a shared_ptr.
#pragma once

#include <openssl/x509.h>

#include <array>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Der.h"
#include "Library.h"
#include "capi/certificates.h"

namespace qvt::capi {

class Certificate {
public:
    // The certificate of a DER encoding; CRYPT_E_ASN1_EOD when the encoding ends early,
    // CRYPT_E_ASN1_BADTAG when it is not a certificate.
    static Status Parse(std::span<const BYTE> encoded, std::shared_ptr<const Certificate>* out);

    Certificate(const Certificate&) = delete;
    Certificate& operator=(const Certificate&) = delete;

    std::span<const BYTE> Encoded() const { return encoded_; }
    const CERT_INFO& Info() const { return info_; }
    // Pointers for CERT_CONTEXT, which does not promise constness to its readers.
    BYTE* EncodedForContext() const { return const_cast<BYTE*>(encoded_.data()); }
    CERT_INFO* InfoForContext() const { return const_cast<CERT_INFO*>(&info_); }

    const std::array<BYTE, 20>& Sha1() const { return sha1_; }
    const std::array<BYTE, 16>& Md5() const { return md5_; }

    // True when this certificate's signature verifies with the issuer's public key.
    bool SignedBy(const Certificate& issuer) const;

    // The value of the extension with that OID, if the certificate has it.
    const CERT_EXTENSION* Extension(std::string_view oid) const;

private:
    Certificate() = default;
    Status Read();

    std::vector<BYTE> encoded_;
    CERT_INFO info_{};
    std::vector<BYTE> serial_;      // least significant byte first
    std::deque<std::string> oids_;  // the OID texts CERT_INFO points to
    std::vector<CERT_EXTENSION> extensions_;
    std::array<BYTE, 20> sha1_{};
    std::array<BYTE, 16> md5_{};
};

// The parts that certificates and trust lists share, read into CryptoAPI records whose
// texts are kept in `oids` and whose blobs point into the input.
// AlgorithmIdentifier ::= SEQUENCE { algorithm OBJECT IDENTIFIER, parameters ANY OPTIONAL }
bool ReadAlgorithm(const der::Element& element, std::deque<std::string>& oids,
                   CRYPT_ALGORITHM_IDENTIFIER* out);
// Extensions ::= SEQUENCE OF SEQUENCE { extnID, critical BOOLEAN DEFAULT FALSE,
// extnValue OCTET STRING } (RFC 5280 section 4.1), given the whole SEQUENCE element.
bool ReadExtensions(const der::Element& list, std::deque<std::string>& oids,
                    std::vector<CERT_EXTENSION>& out);

// Certificates named by subject key identifier (szOID_KEYID_RDN, capi/certificates.h).
// The Issuer name that stands for the identifier.
std::vector<BYTE> KeyIdIssuer(std::span<const BYTE> keyId);
// The identifier such an Issuer name holds; nothing for any other name.
std::optional<std::vector<BYTE>> KeyIdOfIssuer(const CERT_NAME_BLOB& issuer);
// The identifier a certificate's subjectKeyIdentifier extension holds (RFC 5280 §4.2.1.2);
// nothing without a well-formed one.
std::optional<std::vector<BYTE>> SubjectKeyIdOf(const CERT_INFO& certificate);
// Whether `id` names the certificate: by its issuer and serial number, or by its subject
// key identifier.
bool NamesCertificate(const CERT_INFO& id, const CERT_INFO& certificate);

// The Unix time of a FILETIME and back.
int64_t FileTimeToUnix(const FILETIME& time);
FILETIME UnixToFileTime(int64_t seconds);

}  // namespace qvt::capi
