/*
 * Cuts the base64 sections out of PEM text by plain substring search and turns them into bytes.
 * The Find functions return views into the caller's text, so that text must outlive their results,
 * while DecodeBase64 returns bytes of its own. A section comes back as it stands, line breaks
 * included, and what lies in it is not examined until DecodeBase64 gets it.
 */
#include "PemText.h"

#include <algorithm>
#include <array>
#include <string>

#include "asnkit/asnkit.h"
#include "asnkit/owners.h"

namespace qvt::crlinst {

namespace {

constexpr std::string_view kCrlLabel = "CRL:";
constexpr std::string_view kOriginatorLabel = "Originator-Certificate:";
constexpr std::string_view kIssuerLabel = "Issuer-Certificate:";
constexpr std::string_view kMessageEnd = "-----END PRIVACY-ENHANCED MESSAGE-----";
constexpr std::string_view kCertificateBegin = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kCertificateEnd = "-----END CERTIFICATE-----";

// The first of the markers at or after `from`: its position and which one; npos when none.
std::pair<size_t, std::string_view> FirstOf(std::string_view text, size_t from,
                                            std::initializer_list<std::string_view> markers) {
    std::pair<size_t, std::string_view> first{std::string_view::npos, {}};
    for (const std::string_view marker : markers) {
        const size_t at = text.find(marker, from);
        // npos is the largest size_t, so a missing marker never passes this comparison and the
        // first one found does.
        if (at < first.first) first = {at, marker};
    }
    return first;
}

}  // namespace

std::optional<PemCrlSections> FindPemCrlSections(std::string_view text) {
    // The colon matters: in "Proc-Type: 4,CRL" followed by "CRL:" the search passes over the first
    // CRL and stops at the second.
    const size_t label = text.find(kCrlLabel);
    if (label == std::string_view::npos) return std::nullopt;
    const size_t start = label + kCrlLabel.size();
    const auto [end, marker] = FirstOf(text, start, {kOriginatorLabel, kIssuerLabel, kMessageEnd});
    if (end == std::string_view::npos) return std::nullopt;
    PemCrlSections sections{text.substr(start, end - start), std::nullopt};
    if (marker == kOriginatorLabel) {
        const size_t certificate = end + kOriginatorLabel.size();
        const size_t certificateEnd = FirstOf(text, certificate, {kIssuerLabel, kMessageEnd}).first;
        if (certificateEnd == std::string_view::npos) return std::nullopt;
        sections.originatorCertificate = text.substr(certificate, certificateEnd - certificate);
    }
    return sections;
}

PemCertificateSection FindPemCertificate(std::string_view text) {
    PemCertificateSection section;
    const size_t begin = text.find(kCertificateBegin);
    if (begin == std::string_view::npos) return section;
    section.hasBegin = true;
    const size_t start = begin + kCertificateBegin.size();
    // The search starts behind the begin line, so an end line before it is ignored. Without an end
    // line hasBegin stays true and body empty, which tells a cut-off certificate from text without
    // armour.
    const size_t end = text.find(kCertificateEnd, start);
    if (end != std::string_view::npos) section.body = text.substr(start, end - start);
    return section;
}

std::optional<std::string_view> FindPemSection(std::string_view text, std::string_view label) {
    // The whole armour line is compared, so the label "CRL" does not match "-----BEGIN X509
    // CRL-----".
    const std::string begin = "-----BEGIN " + std::string(label) + "-----";
    const std::string end = "-----END " + std::string(label) + "-----";
    const size_t at = text.find(begin);
    if (at == std::string_view::npos) return std::nullopt;
    const size_t start = at + begin.size();
    const size_t stop = text.find(end, start);
    if (stop == std::string_view::npos) return std::nullopt;
    return text.substr(start, stop - start);
}

bool HasPemArmour(std::string_view text) {
    return text.find("-----BEGIN ") != std::string_view::npos;
}

std::optional<std::vector<uint8_t>> DecodeBase64(std::string_view text) {
    // The decoder stops at a zero byte; a copy ends where the text ends.
    std::string copy(text);
    AU_BLOB in{static_cast<uint32_t>(copy.size()), reinterpret_cast<unsigned char*>(copy.data())};
    AU_BLOB out{0, nullptr};
    if (copy.empty() || AU_Base64ToBin(&in, &out) != AU_SUCCESS) return std::nullopt;
    // Takes the decoder's buffer before the length check, so both returns below leave its release
    // to the owner.
    const asnkit::AuMemory owned(out.pbData);
    if (out.cbData == 0) return std::nullopt;
    return std::vector<uint8_t>(out.pbData, out.pbData + out.cbData);
}

}  // namespace qvt::crlinst
