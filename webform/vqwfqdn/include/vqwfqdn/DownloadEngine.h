// The HTTP download engine of the controls that fetch from the web-form signing server:
// gDownLoadResource takes a URL and a file name, makes one HTTP or HTTPS request through
// WinInet, checks the answer and writes its body into the file, decoding the base64 bodies
// of the document types the server sends encoded. It answers 0 or a code of the 0x83ff07xx
// family (vqwfqdn/Vqwfqdn.h, namespace result), which the callers map onto their statuses.
//
// One engine serves every control; what differs between them is a DownloadProfile: the user
// agent, whether the "HTTP Proxy" setting is read, and whether the server's own marks (its
// "Status" header, the base64 document types) are honoured.
//
// The file is written through a FileReplacement: a temporary file beside it that replaces it
// only when the body is complete. On any failure the file is as it was, except for the two
// results whose body the callers read (kServerError, kForeignReceipt), for which the body is
// kept.
//
// TLS is verified in full (chain and host name): an unknown authority is
// kUntrustedAuthority, a name that does not match kInternet. Redirections (RFC 9110 §15.4)
// are followed to http and https only, at most five, never from https to http, and out of the
// origin of the URL asked for only to a trusted site of the pages ("TrustedSites" under
// "Software\Quenda Technologies\Quenda WFQ"); 303, and 301 or 302 after a POST, go on with
// a GET. A server that asks for a client certificate gets the request once more; a
// second request for one ends the download with kInternet.
//
// Limits: every download has a size limit and an overall deadline (the Internet layer's
// time-outs count idle time only). A body larger than the limit, announced or received, ends
// the download with kTooLarge; a download that has not ended at its deadline (connecting,
// redirections, the password dialog and the body included) ends with kDeadline; either way
// the file is as it was. The values are DWORDs beside "HTTP Proxy" (below), in the same key
// of HKEY_LOCAL_MACHINE (absent or 0: the default):
//   "Download Size Limit"        MiB, pages, answers and receipts     default 256
//   "Image Download Size Limit"  MiB, page images (type 5)           default 32
//   "Setup Download Size Limit"  MiB, the client setup                default 1024
//   "Download Deadline"          seconds, all but the client setup   default 120
//   "Setup Download Deadline"    seconds, the client setup           default 1800
//
// Nothing is kept between calls: every call opens its own session, connection and request,
// on the caller's thread; the password dialog for a 401 is modal on that thread. No log line
// carries a URL's query (it may hold an access password).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "vqwfqdn/WfqResults.h"
#include "win/types.h"

namespace qvt::vqwfqdn {

struct DownloadProfile {
    std::string userAgent;
    // The proxy of HKEY_LOCAL_MACHINE "Software\Quenda Technologies\quenda QVT", "HTTP Proxy"
    // (a name the Internet layer takes: "host:port" or "http://host:port"); false, or no
    // value: the system's Internet settings.
    bool readProxySetting = true;
    // The server's "Status" header (Error, NonWFQRcpt) and the base64 document types.
    bool serverMarks = true;
    // The result of a 404 in answer to the request repeated after the password dialog (the
    // rendering control tells it apart; the web-form control does not).
    HRESULT notFoundAfterRetry = result::kHttpStatus;
    // The download fetches a client setup program: the setup's limits apply.
    bool clientSetup = false;
};

// The size limit and the deadline of a download (see Limits above).
struct DownloadLimits {
    uint64_t maxBytes = 0;
    uint32_t deadlineMs = 0;
};
DownloadLimits LimitsOf(const DownloadProfile& profile, LONG docType);

// The document types of the requests (the web-form server's request types).
namespace doctype {
inline constexpr LONG kPlain = 0;
inline constexpr LONG kPageImage = 5;
inline constexpr LONG kPdfPage = 6;
inline constexpr LONG kPdfReceipt = 8;
}  // namespace doctype

inline constexpr LONG kMethodPost = 1;

// Downloads `url` into *fileName (a Windows or Linux path whose folder exists). Method 1 is a
// POST of `formData` (null: an empty body); any other method a GET. *fileName may change: a
// receipt the server marks "NonWFQRcpt" gets the extension ".pdf" or ".htm" by its content
// type, and a Windows path of a base64 type has its slashes turned into backslashes.
HRESULT gDownLoadResource(const DownloadProfile& profile, const std::string& url,
                          std::string* fileName, LONG docType, LONG method,
                          const std::string* formData);

// The value of the raw headers' "Status" line (the name exactly so, in that case), without
// the white space around it; empty when there is none.
std::string GetStatusHeader(std::string_view rawHeaders);

// The URL canonicalised by the Internet layer in browser mode: unsafe characters and spaces
// escaped, what follows "?" or "#" left as it is. Empty when it cannot be.
std::string EncodeUrl(const std::string& url);

// The URL as log lines show it: cut before its query.
std::string UrlForLog(std::string_view url);

}  // namespace qvt::vqwfqdn
