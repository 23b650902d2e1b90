// HTTP transport of time-stamp queries over libcurl (see HttpTransport.h).
#include "HttpTransport.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <string_view>

#include "log/QvtLog.h"
#include "timestamp/ITSPluginManager.h"

namespace qvt::timestamp {

namespace {

constexpr char kLogTag[] = "QvtTimeStamp";

struct CurlRelease {
    void operator()(CURL* curl) const noexcept { curl_easy_cleanup(curl); }
};
struct HeaderListRelease {
    void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};

// libcurl may call this many times for one body, each call appending to the caller's vector. Any
// return other than the byte count offered makes curl_easy_perform fail, so an answer that would
// pass kMaxAnswer ends as TS_E_TRANSPORT; one of exactly kMaxAnswer bytes is still taken.
size_t Collect(char* data, size_t size, size_t count, void* context) {
    auto* answer = static_cast<std::vector<std::uint8_t>*>(context);
    const size_t bytes = size * count;
    if (answer->size() + bytes > kMaxAnswer) return 0;  // ends the transfer
    answer->insert(answer->end(), data, data + bytes);
    return bytes;
}

// "application/timestamp-reply", ignoring case and any parameters.
bool IsReplyType(const char* contentType) {
    if (contentType == nullptr) return false;
    std::string_view type(contentType);
    // Without a semicolon find gives npos and the whole text stays. "Application/Timestamp-Reply ;
    // x=1" is cut at the semicolon, loses its trailing space and then matches.
    type = type.substr(0, type.find(';'));
    while (!type.empty() && type.back() == ' ') type.remove_suffix(1);
    constexpr std::string_view kReply = "application/timestamp-reply";
    if (type.size() != kReply.size()) return false;
    for (size_t i = 0; i < type.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(type[i])) != kReply[i]) return false;
    }
    return true;
}

}  // namespace

HRESULT PostTimeStampQuery(const std::string& url, const std::vector<std::uint8_t>& query,
                           DWORD timeoutSeconds, std::vector<std::uint8_t>* answer) {
    static std::once_flag initialised;
    // curl_global_init is to run once per process, before any handle is made; call_once holds back
    // concurrent first callers until it is done.
    std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    std::unique_ptr<CURL, CurlRelease> curl(curl_easy_init());
    std::unique_ptr<curl_slist, HeaderListRelease> headers(
        curl_slist_append(nullptr, "Content-Type: application/timestamp-query"));
    if (!curl || !headers) return E_OUTOFMEMORY;
    // Appending to a non-empty list returns the same head, so headers still owns both entries and
    // more serves only as the failure check.
    curl_slist* more = curl_slist_append(headers.get(), "Accept: application/timestamp-reply");
    if (more == nullptr) return E_OUTOFMEMORY;

    answer->clear();
    CURL* handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect is not followed: its 3xx status reaches the check below and yields TS_E_HTTP.
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps libcurl from using signals for timeouts, which would be unsafe in a process with
    // several threads.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, static_cast<long>(timeoutSeconds));
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    // libcurl keeps this pointer without copying the bytes, so query must stay unchanged until the
    // transfer ends. Setting it also makes the request a POST.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, query.data());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE, static_cast<long>(query.size()));
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &Collect);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, answer);

    const CURLcode result = curl_easy_perform(handle);
    if (result != CURLE_OK) {
        QVT_LOG_ERROR(kLogTag, "Time-stamp query to %s failed: %s", url.c_str(),
                      curl_easy_strerror(result));
        // Collect may already have stored part of a body; the caller must not see it.
        answer->clear();
        return TS_E_TRANSPORT;
    }
    long status = 0;
    // The text belongs to the curl handle and must not be freed or used after the handle is gone.
    const char* contentType = nullptr;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(handle, CURLINFO_CONTENT_TYPE, &contentType);
    if (status != 200 || !IsReplyType(contentType)) {
        QVT_LOG_ERROR(kLogTag, "Time-stamp authority %s answered %ld (%s)", url.c_str(), status,
                      contentType != nullptr ? contentType : "no content type");
        answer->clear();
        return TS_E_HTTP;
    }
    return S_OK;
}

}  // namespace qvt::timestamp
