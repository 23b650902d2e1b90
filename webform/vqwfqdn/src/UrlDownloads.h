// Fetching any URL into a temporary file (DownloadURLToFileEx) and posting form data for the
// server's answer (PostDataForPDFSignVerification): the members of the control that the
// server's pages and the credential download control use around a signature.
//
// A temporary file whose path DownloadURLToFileEx returned belongs to the caller. On every
// failure it deletes its temporary file, so that no partial page or credential stays behind
// in the temporary folder.
#pragma once

#include <string>

#include "WfqStatus.h"
#include "win/types.h"

namespace qvt::vqwfqdn {

class CUrlDownloads {
public:
    explicit CUrlDownloads(WfqState& state) : state_(state) {}

    // The answer to `url` (method 1: a POST of `data`; any other: a GET) in a new "Zul*.tmp"
    // file of the private temporary folder; its path, or empty with the reason in the status.
    std::string DownloadURLToFileEx(const std::string& url, LONG method, const std::string& data);
    // The server's answer as text (up to its first zero byte); protocol version 50 from now
    // on. A "NonWFQRcpt" answer's file stays, and the status says "NonWFQRcpt".
    std::string PostDataForPDFSignVerification(const std::string& url, LONG method,
                                               const std::string& data);

private:
    // The file's text up to its first zero byte; false when it cannot be read.
    static bool ReadText(const std::string& path, std::string* text);
    static void Delete(const std::string& path);

    WfqState& state_;
};

}  // namespace qvt::vqwfqdn
