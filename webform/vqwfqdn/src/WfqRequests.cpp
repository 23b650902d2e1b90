/*
 * Builds the query that asks the download page for one item, and takes apart the receipt parameter
 * text that a page hands over. Both directions are plain text work without shared state. Numbers
 * and missing fields in the incoming text fall back to defaults, so callers have to test the
 * fields they need.
 */
#include "WfqRequests.h"

#include <cctype>
#include <climits>
#include <cstdio>

#include "vqwfqdn/DownloadEngine.h"
#include "log/DirectLog.h"

namespace qvt::vqwfqdn {

namespace {
constexpr char kTag[] = "VQWFQDN";

bool IsUnreserved(unsigned char c) {
    return std::isalnum(c) != 0 || c == '-' || c == '.' || c == '_' || c == '~';
}

// The text before the first "&" (the field) and the rest after it; false when the
// rest holds none, leaving both as they were.
bool TakeField(std::string_view& rest, std::string_view* field) {
    const size_t amp = rest.find('&');
    if (amp == std::string_view::npos) return false;
    *field = rest.substr(0, amp);
    rest.remove_prefix(amp + 1);
    return true;
}
}  // namespace

std::string EncodeQueryValue(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (IsUnreserved(c)) {
            out.push_back(ch);
        } else {
            // The high four bits come first, then the low four: "&" is 0x26 and becomes "%26".
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
        }
    }
    return out;
}

std::string ConstructUrl(const std::string& downloadPage, std::string_view configId,
                         std::string_view sessionId, std::string_view type,
                         std::string_view imageName, LONG currSignature) {
    std::string url = downloadPage;
    url += downloadPage.find('?') == std::string::npos ? "?" : "&";
    url += "ZQuendraConfigID=" + EncodeQueryValue(configId);
    url += "&ZQuendraSessionID=" + EncodeQueryValue(sessionId);
    url += "&ZQuendraType=" + EncodeQueryValue(type);
    url += "&ZQuendraImageName=" + EncodeQueryValue(imageName);
    url += "&ZQuendraCurrSignature=" + std::to_string(currSignature);
    QVT_DIRECT_TRACE(kTag, "download URL is : %s", UrlForLog(url).c_str());
    return url;
}

// The value stops growing once it has passed the bound, so a long row of digits cannot overflow
// the long long. " -12x" gives -12, and "3000000000" ends as INT_MAX.
LONG LeadingNumber(std::string_view field) {
    size_t at = 0;
    while (at < field.size() && std::isspace(static_cast<unsigned char>(field[at])) != 0) ++at;
    bool negative = false;
    if (at < field.size() && (field[at] == '+' || field[at] == '-')) negative = field[at++] == '-';
    long long value = 0;
    for (; at < field.size() && std::isdigit(static_cast<unsigned char>(field[at])) != 0; ++at) {
        // Beyond the range of a long the number stays at its bound.
        if (value <= static_cast<long long>(INT_MAX) + 1) value = value * 10 + (field[at] - '0');
    }
    if (negative) value = -value;
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<LONG>(value);
}

// The address ends at the first "?" and the fields start after the last one; without a "?" the
// address stays empty and the whole text is read as fields. "a?c&s&h&2&1&x&y" gives the ids "c"
// and "s", the hash "h", signature 2, archive 1 and the OCSP text "x&y".
PdfReceiptParams ParsePDFReceiptParams(std::string_view text) {
    PdfReceiptParams params;
    const size_t first = text.find('?');
    if (first != std::string_view::npos) params.downloadPage = std::string(text.substr(0, first));
    const size_t last = text.rfind('?');
    std::string_view rest = last == std::string_view::npos ? text : text.substr(last + 1);
    std::string_view field;
    if (TakeField(rest, &field)) params.configId = std::string(field);
    if (TakeField(rest, &field)) params.sessionId = std::string(field);
    if (TakeField(rest, &field)) params.formUrlHash = std::string(field);
    // Cleared so that a missing signature field reads as 0 and not as the number at the start of
    // the field taken before it.
    field = {};
    TakeField(rest, &field);
    params.currSignature = LeadingNumber(field);
    std::string_view archive = rest;
    const size_t amp = rest.find('&');
    if (amp != std::string_view::npos) {
        archive = rest.substr(0, amp);
        params.ocspResponse = std::string(rest.substr(amp + 1));
    }
    params.archive = LeadingNumber(archive);
    return params;
}

bool IsPathComponent(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    // The length 4 is given because a view made from the bare literal would end before the NUL and
    // let that character through.
    return name.find_first_of(std::string_view("\\/:\0", 4)) == std::string_view::npos;
}

}  // namespace qvt::vqwfqdn
