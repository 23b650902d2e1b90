// The reading of the server's "Status" header from any raw header block: the value never
// holds a line break and has no white space at either end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "vqwfqdn/DownloadEngine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string value =
        qvt::vqwfqdn::GetStatusHeader(std::string_view(reinterpret_cast<const char*>(data), size));
    if (value.find("\r\n") != std::string::npos) std::abort();
    if (!value.empty() && (value.front() == ' ' || value.back() == ' ')) std::abort();
    return 0;
}
