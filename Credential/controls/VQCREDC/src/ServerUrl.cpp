/*
 * Checks the address of the credential server and builds the request from it. The checks work on a
 * lower-case reading of the URL with '/' for '\', while RequestUrl copies the URL unchanged and
 * escapes only the two values it adds.
 */
#include "ServerUrl.h"

#include <algorithm>
#include <cctype>

namespace qvt::vqcredc {

namespace {
constexpr std::string_view kPage = "stampelserver/retrieve.asp";
}  // namespace

bool IsHttps(std::string_view url) {
    constexpr std::string_view kScheme = "https://";
    if (url.size() < kScheme.size()) return false;
    for (size_t i = 0; i < kScheme.size(); ++i) {
        const char c = url[i] == '\\'
                           ? '/'
                           : static_cast<char>(std::tolower(static_cast<unsigned char>(url[i])));
        if (c != kScheme[i]) return false;
    }
    return true;
}

bool ValidateServerURL(std::string_view url) {
    std::string copy(url);
    std::transform(copy.begin(), copy.end(), copy.begin(), [](char c) {
        return c == '\\' ? '/' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    });
    if (!IsHttps(copy)) return false;
    // Only one '/' is dropped, so "retrieve.asp/" passes and "retrieve.asp//" does not.
    if (!copy.empty() && copy.back() == '/') copy.pop_back();
    const size_t at = copy.find(kPage);
    // The first match must also end the text, so a URL that already has "?x=1" after the page is
    // refused.
    return at != std::string::npos && at + kPage.size() == copy.size();
}

void AppendQueryComponent(std::string_view value, win::SecretString* out) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    for (const char c : value) {
        // The shift and the mask below need an unsigned value, as a negative char would index
        // outside kDigits. Byte 0xE4 gives digits 14 and 4, so "%E4".
        const auto byte = static_cast<unsigned char>(c);
        const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                                (byte >= '0' && byte <= '9') || c == '-' || c == '.' || c == '_' ||
                                c == '~';
        if (unreserved) {
            out->push_back(c);
        } else {
            const char escaped[3] = {'%', kDigits[byte >> 4], kDigits[byte & 15]};
            out->append(std::string_view(escaped, 3));
        }
    }
}

win::SecretString RequestUrl(std::string_view serverUrl, std::string_view name,
                             const win::SecretString& password) {
    // The values are escaped straight into cleansing memory, without a plain string in between. An
    // '&' in a name becomes "%26" and cannot start another parameter.
    win::SecretString url(serverUrl);
    url.append("?Userid=");
    AppendQueryComponent(name, &url);
    url.append("&AccessPass=");
    AppendQueryComponent(password.view(), &url);
    return url;
}

}  // namespace qvt::vqcredc
