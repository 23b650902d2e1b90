// The base64 sections of the PEM files crlinst reads: a certificate or a CRL between its
// armour lines, and a privacy-enhanced CRL message with its CRL and, optionally, the
// certificate of its originator.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace qvt::crlinst {

// The base64 text after "CRL:" up to the next of "Originator-Certificate:",
// "Issuer-Certificate:" or the message's end line, and, when "Originator-Certificate:"
// follows, the base64 text after it up to "Issuer-Certificate:" or the end line.
struct PemCrlSections {
    std::string_view crl;
    std::optional<std::string_view> originatorCertificate;
};

// The sections of a CRL message; nothing when "CRL:" is missing or a section has no end.
std::optional<PemCrlSections> FindPemCrlSections(std::string_view text);

// What a PEM certificate file holds.
struct PemCertificateSection {
    bool hasBegin = false;                 // "-----BEGIN CERTIFICATE-----" was found
    std::optional<std::string_view> body;  // the text up to "-----END CERTIFICATE-----"
};
PemCertificateSection FindPemCertificate(std::string_view text);

// The text between "-----BEGIN <label>-----" and the "-----END <label>-----" after it (RFC
// 7468 §2), the first such section; nothing without both lines.
std::optional<std::string_view> FindPemSection(std::string_view text, std::string_view label);

// Whether the text holds an armour line of any PEM section ("-----BEGIN ").
bool HasPemArmour(std::string_view text);

// Base64 text as bytes (white space skipped); nothing when it is empty or not base64.
std::optional<std::vector<uint8_t>> DecodeBase64(std::string_view text);

}  // namespace qvt::crlinst
