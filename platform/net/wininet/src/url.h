// URL texts (RFC 3986): splitting, dot-segment removal, percent-encoding and decoding.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "net/wininet.h"

namespace qvt::net {

// The parts of a URL as they stand in its text (nothing decoded). `authority` tells whether
// "//" followed the scheme.
struct UrlParts {
    std::string_view scheme;
    bool authority = false;
    std::string_view user;
    bool hasPassword = false;
    std::string_view password;
    std::string_view host;  // an IPv6 address keeps its brackets
    std::string_view port;  // the digits, when given
    std::string_view path;
    std::string_view extra;  // "?query#fragment", from the first '?' or '#'
};

// The parts of `url`; no value (and *error the WinInet code) when it has no scheme or an
// authority that cannot be read.
std::optional<UrlParts> SplitUrl(std::string_view url, DWORD* error);
INTERNET_SCHEME SchemeNumber(std::string_view scheme);
INTERNET_PORT DefaultPort(INTERNET_SCHEME scheme);
// RFC 3986 §5.2.4.
std::string RemoveDotSegments(std::string_view path);
// Every "%XX" escape decoded; a '%' not followed by two hexadecimal digits stays.
std::string PercentDecode(std::string_view text);
// Bytes that may not stand in a URL (controls, space, 0x7F and above, and " < > \ ^ ` { | })
// as "%XX"; only spaces when spacesOnly.
std::string PercentEncode(std::string_view text, bool spacesOnly = false);

}  // namespace qvt::net
