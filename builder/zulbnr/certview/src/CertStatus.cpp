// The status classification the viewer's pages share, the validity dates they show, the
// short names of a chain's certificates, and the ownership of a chain entry's record.
#include <cctype>
#include <cstdio>
#include <string>
#include <utility>

#include "CertViewPages.h"
#include "Texts.h"
#include "asnkit/owners.h"
#include "certview/CertView.h"
#include "certview/CertViewResources.h"

namespace qvt::certview {

namespace {

// The bits can be set together, and several facts have two forms, such as good now and good at
// signing time. The functions below settle which one wins by the order of their tests.
constexpr DWORD kExpired = 0x1;
constexpr DWORD kNotExpired = 0x2;
constexpr DWORD kUntrusted = 0x4;
constexpr DWORD kTrusted = 0x8;
constexpr DWORD kRevoked = 0x10;
constexpr DWORD kGood = 0x20;
constexpr DWORD kRevocationUnknown = 0x40;
constexpr DWORD kNoRevocationCheck = 0x100;
constexpr DWORD kNotExpiredAtSigning = 0x800;
constexpr DWORD kGoodAtSigning = 0x2000;

// The cast matters for bytes above 0x7F: isspace is undefined for the negative values a signed
// char would give.
bool IsBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

std::string_view SkipBlanks(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    return text;
}

// The text from two characters after the first "=" (the "=" and the blank behind it), or
// from the second character when there is none, up to the first line end.
std::string_view AfterLabel(std::string_view text) {
    // In "CN = Test User" the "=" is at 3, so the text is taken from 5 and gives "Test User".
    const size_t equals = text.find('=');
    const size_t start = equals == std::string_view::npos ? 1 : equals + 2;
    // Covers a label with nothing behind it and an empty text: "CN =" has 4 characters and a start
    // of 5, so the result is empty.
    if (start >= text.size()) return {};
    text.remove_prefix(start);
    return text.substr(0, text.find_first_of("\r\n"));
}

// The next word of the text (separated by white space), which is consumed.
std::string_view NextWord(std::string_view& text) {
    // The word is a view into the caller's characters, not a copy. It is empty when only blanks
    // remain.
    text = SkipBlanks(text);
    size_t end = 0;
    while (end < text.size() && !IsBlank(text[end])) ++end;
    const std::string_view word = text.substr(0, end);
    text.remove_prefix(end);
    return word;
}

// An unsigned number at the start of the text (after blanks), which is consumed; 0 when none.
unsigned NextNumber(std::string_view& text) {
    text = SkipBlanks(text);
    unsigned value = 0;
    // Stops at the first character that is no digit and leaves it in the text, so "2004, 10:20"
    // gives 2004 and keeps the comma.
    while (!text.empty() && std::isdigit(static_cast<unsigned char>(text.front())) != 0) {
        value = value * 10 + static_cast<unsigned>(text.front() - '0');
        text.remove_prefix(1);
        if (value > 1000000) break;  // no date has such a number; stop before it overflows
    }
    return value;
}

// Compares byte by byte with letter case folded; unequal lengths differ at once, so a prefix such
// as "Jan" does not match "January".
bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool IsCertExpired(DWORD status) { return (status & kExpired) != 0; }
bool IsCertUntrusted(DWORD status) { return (status & kUntrusted) != 0; }
bool IsCertRevoked(DWORD status) { return (status & kRevoked) != 0; }
// An unknown result and a check that was not made count alike.
bool IsCertRevocationUnknown(DWORD status) {
    return (status & (kRevocationUnknown | kNoRevocationCheck)) != 0;
}
// Needs one bit from each of three groups: validity, trust and revocation. 0x2A (0x2, 0x8, 0x20)
// passes, and so does 0x2808 through the signing-time bits. The revoked bit is not looked at here,
// so callers decide by their order of tests how it ranks.
bool IsCertStatusOK(DWORD status) {
    return (status & (kNotExpired | kNotExpiredAtSigning)) != 0 && (status & kTrusted) != 0 &&
           (status & (kGood | kGoodAtSigning)) != 0 && !IsCertRevocationUnknown(status);
}

// The first match wins, so the order is the ranking: 0x2B has all the bits of an OK certificate
// but also the expired one, and gives the expired text. Revoked has to come before OK, because
// signing-time bits can make a revoked status pass IsCertStatusOK.
UINT CertStatusTextId(DWORD status) {
    if (IsCertExpired(status)) return IDS_STATUS_EXPIRED;
    if (IsCertUntrusted(status)) return IDS_STATUS_UNTRUSTED;
    if (IsCertRevocationUnknown(status)) return IDS_STATUS_REVOCATION_UNKNOWN;
    if (IsCertRevoked(status)) return IDS_STATUS_REVOKED;
    if (IsCertStatusOK(status)) return IDS_STATUS_OK;
    return IDS_STATUS_UNDETERMINED;
}

std::string GetCertStatusText(DWORD status) { return LoadText(CertStatusTextId(status)); }

// Keeps the same order as CertStatusTextId so that picture and text agree.
UINT GeneralStatusIcon(DWORD status) {
    if (IsCertExpired(status) || IsCertUntrusted(status)) return IDI_CERT_BAD;
    if (IsCertRevocationUnknown(status)) return IDI_CERT_WARNING;
    if (IsCertRevoked(status)) return IDI_CERT_BAD;
    if (IsCertStatusOK(status)) return IDI_CERT_OK;
    return IDI_CERT_UNKNOWN;
}

// For 0x201A (not expired, trusted, revoked, good at signing) the OK test comes first and gives 0;
// without the signing-time bit, 0x1A falls through to the crossed image 1.
int ChainTreeImage(DWORD status) {
    if (IsCertExpired(status) || IsCertUntrusted(status)) return 1;
    if (IsCertRevocationUnknown(status)) return 2;
    if (IsCertStatusOK(status)) return 0;
    if (IsCertRevoked(status)) return 1;
    return 3;
}

// Turns "Monday, January 5 2004, 10:20:30" into "1/5/2004": the weekday is dropped, then month
// name, day and year are read in turn, and the time is ignored. A missing day or year shows as 0.
std::string FormatCertDate(std::string_view validity) {
    static constexpr const char* kMonths[] = {"January",   "February", "March",    "April",
                                              "May",       "June",     "July",     "August",
                                              "September", "October",  "November", "December"};
    std::string_view rest = validity;
    NextWord(rest);  // the weekday with its comma
    const std::string_view monthName = NextWord(rest);
    const unsigned day = NextNumber(rest);
    const unsigned year = NextNumber(rest);
    // 13 stays in place when the name matches no month, so an unknown name is visible in the
    // result instead of passing for a real month.
    int month = 13;
    for (int i = 0; i < 12; ++i) {
        if (EqualsNoCase(monthName, kMonths[i])) month = i + 1;
    }
    char text[48];
    std::snprintf(text, sizeof text, "%d/%u/%u", month, day, year);
    return text;
}

// Blanks are skipped before the cut, so an unlabelled text loses its first visible character;
// further blanks after the cut are kept. Null gives an empty name.
std::string ShortSubjectName(const char* subject) {
    if (subject == nullptr) return {};
    return std::string(AfterLabel(SkipBlanks(subject)));
}

// Here blanks are skipped after the cut, so "CN =   Issuing CA" gives "Issuing CA" without the
// padding.
std::string ShortIssuerName(const char* issuer) {
    if (issuer == nullptr) return {};
    return std::string(SkipBlanks(AfterLabel(issuer)));
}

void FreeCertInfo(AU_CERT_INFO* info) { asnkit::ReleaseCertInfo(info); }

// Leaves an empty record in `other`, so the record's pointers have a single owner after the move.
CertViewEntry::CertViewEntry(CertViewEntry&& other) noexcept
    : info(std::exchange(other.info, AU_CERT_INFO{})),
      nonCritical(std::move(other.nonCritical)),
      critical(std::move(other.critical)),
      thumbprint(std::move(other.thumbprint)) {}

// The record held so far is released before the new one is taken over. The self-check keeps an
// entry from releasing the record it is about to keep.
CertViewEntry& CertViewEntry::operator=(CertViewEntry&& other) noexcept {
    if (this != &other) {
        FreeCertInfo(&info);
        info = std::exchange(other.info, AU_CERT_INFO{});
        nonCritical = std::move(other.nonCritical);
        critical = std::move(other.critical);
        thumbprint = std::move(other.thumbprint);
    }
    return *this;
}

}  // namespace qvt::certview
