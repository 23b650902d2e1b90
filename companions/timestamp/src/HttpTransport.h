// One RFC 3161 exchange over HTTP (RFC 3161 §3.4): the request POSTed as
// "application/timestamp-query", the answer accepted only with status 200 and the type
// "application/timestamp-reply", and at most kMaxAnswer bytes of it. libcurl carries it
// (http and https only, no redirects).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "win/types.h"

namespace qvt::timestamp {

inline constexpr size_t kMaxAnswer = 1 << 20;

// TS_E_TRANSPORT when no answer came (connection, time-out, an answer over the limit),
// TS_E_HTTP for another status or content type.
HRESULT PostTimeStampQuery(const std::string& url, const std::vector<std::uint8_t>& query,
                           DWORD timeoutSeconds, std::vector<std::uint8_t>* answer);

}  // namespace qvt::timestamp
