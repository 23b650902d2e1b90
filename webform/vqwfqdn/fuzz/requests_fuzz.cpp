// The receipt parameter text a page hands over, and the request URL built from its fields:
// the address is everything before the first "?", and in the URL every value decodes back to
// the field it came from, so nothing in a field adds, removes or changes a query key.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "WfqRequests.h"

namespace {

int Digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string Decode(std::string_view value) {
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '%') {
            out.push_back(value[i]);
            continue;
        }
        if (i + 2 >= value.size() || Digit(value[i + 1]) < 0 || Digit(value[i + 2]) < 0)
            std::abort();
        out.push_back(static_cast<char>(Digit(value[i + 1]) * 16 + Digit(value[i + 2])));
        i += 2;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const qvt::vqwfqdn::PdfReceiptParams p = qvt::vqwfqdn::ParsePDFReceiptParams(text);
    const size_t question = text.find('?');
    if (p.downloadPage != (question == std::string_view::npos ? "" : text.substr(0, question))) {
        std::abort();
    }
    // The address without a query, so that the keys are the only query.
    const std::string page = "http://h/get.asp";
    const std::string url = qvt::vqwfqdn::ConstructUrl(page, p.configId, p.sessionId, "11",
                                                       p.formUrlHash, p.currSignature);
    if (url.compare(0, page.size() + 1, page + "?") != 0) std::abort();
    std::vector<std::string_view> pairs;
    std::string_view query = std::string_view(url).substr(page.size() + 1);
    for (size_t amp; (amp = query.find('&')) != std::string_view::npos;
         query.remove_prefix(amp + 1)) {
        pairs.push_back(query.substr(0, amp));
    }
    pairs.push_back(query);
    const std::string_view keys[] = {"ZQuendraConfigID", "ZQuendraSessionID", "ZQuendraType",
                                     "ZQuendraImageName", "ZQuendraCurrSignature"};
    const std::string values[] = {p.configId, p.sessionId, "11", p.formUrlHash,
                                  std::to_string(p.currSignature)};
    if (pairs.size() != 5) std::abort();
    for (size_t i = 0; i < 5; ++i) {
        const std::string_view pair = pairs[i];
        if (pair.substr(0, keys[i].size() + 1) != std::string(keys[i]) + "=") std::abort();
        const std::string_view value = pair.substr(keys[i].size() + 1);
        if (value.find_first_of("#? \r\n") != std::string_view::npos) std::abort();
        if (Decode(value) != values[i]) std::abort();
    }
    return 0;
}
