// Where a page and its scripts come from: http and https addresses fetched through WinInet
// (the system's TLS trust store and proxy settings), file addresses and other names read as
// local files, addresses of other schemes refused; what is rendered as a page; how a
// relative address is resolved against the page's; and a page's origin.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace qvt::webpage {

struct Fetched {
    bool ok = false;
    std::string body;
    std::string error;        // why it failed, for the user
    std::string address;      // a web address: the one the body came from, after redirections
    std::string contentType;  // a web address: the answer's Content-Type, "" without one
};

// Whether `address` is an http or https URL (the scheme compared without case).
bool IsWebAddress(const std::string& address);

// The page's own address: a web address as given, a file as "file://" and its absolute path.
std::string PageAddress(const std::string& argument);

// How long a fetch of a web address may take in all (the Internet layer's time-outs count
// idle time only, which a server that sends a byte now and then never leaves).
inline constexpr std::chrono::milliseconds kFetchDeadline{120'000};

// Fetches a web address (status 200 only, within the deadline and 16 MiB, following at most
// five redirections: `address` is where the body came from) or reads a "file://" address or a
// path.
Fetched Fetch(const std::string& address, std::chrono::milliseconds deadline = kFetchDeadline);

// Why what was fetched from `address` is not rendered as a page: an answer whose Content-Type
// is not text/html (one without a Content-Type is rendered), a file not named .htm or .html.
std::optional<std::string> NotAPage(const std::string& address, const Fetched& fetched);

// RFC 3986 §5.2: `reference` resolved against `base` (dot segments removed, §5.2.4).
std::string ResolveAddress(const std::string& base, const std::string& reference);

// "scheme://host[:port]" in lower case, the port left out when it is the scheme's default
// (RFC 6454 §4); "" for anything but an http or https address.
std::string OriginOf(const std::string& address);

}  // namespace qvt::webpage
