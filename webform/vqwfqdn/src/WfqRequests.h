// The requests the web-form client sends to the server's download page and the texts it takes
// from the server's pages: the request URL of a named file (ConstructUrl), the receipt
// parameters that the page hands to DownloadPDFReceipt (ParsePDFReceiptParams), and the test
// that a value the page sends may name one folder or file of the client archive.
//
// The query values that come from the page (configuration id, session id, image name) are
// percent-encoded as query components: the unreserved characters of RFC 3986 §2.3 stay as
// they are, every other byte becomes "%XX", so an "&", a "#" or a blank in an id cannot
// change the request. A download page address that already holds a query gets the keys
// joined with "&".
#pragma once

#include <string>
#include <string_view>

#include "win/types.h"

namespace qvt::vqwfqdn {

// The request types of the download page (the value of "ZQuendraType").
namespace reqtype {
inline constexpr LONG kPage = 1;
inline constexpr LONG kReceiptTemplate = 2;
inline constexpr LONG kImage = 5;
inline constexpr LONG kPdfPage = 6;
inline constexpr LONG kClientSignature = 7;
inline constexpr LONG kPdfReceipt = 8;
inline constexpr LONG kReceiptSignature = 9;
inline constexpr LONG kPdfPageAddress = 10;
inline constexpr LONG kReceiptAddress = 11;
}  // namespace reqtype

// `text` percent-encoded as a query component.
std::string EncodeQueryValue(std::string_view text);

// The download page address followed by the five query keys in their fixed order. `imageName`
// is empty for every type but 5. Writes the trace line "download URL is : %s".
std::string ConstructUrl(const std::string& downloadPage, std::string_view configId,
                         std::string_view sessionId, std::string_view type,
                         std::string_view imageName, LONG currSignature);

// The fields of the receipt parameter text "address?config&session&hash&signature&archive&ocsp".
struct PdfReceiptParams {
    std::string downloadPage;
    std::string configId;
    std::string sessionId;
    std::string formUrlHash;
    LONG currSignature = 0;
    LONG archive = 0;
    std::string ocspResponse;  // may itself hold "&"
};

// Splits the text; it never fails (missing fields are empty or 0).
PdfReceiptParams ParsePDFReceiptParams(std::string_view text);

// The leading decimal number of a field (white space and a sign first); 0 without digits.
LONG LeadingNumber(std::string_view field);

// Whether a value may be used as one folder or file name of the archive: not empty, not "."
// or "..", and holding none of "\", "/", ":" or a NUL.
bool IsPathComponent(std::string_view name);

}  // namespace qvt::vqwfqdn
