// A signature's date text over any bytes: the date as shown, or the text unchanged, never
// longer than a date of every field and zone can be.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "PlugIn.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string shown = qvt::zuladbsn::PDFDateText(bytes);
    // "2026-07-15 17:30:00 +05:30" is the longest a date is shown.
    constexpr size_t kLongestShown = 26;
    if (shown != bytes && shown.size() > kLongestShown) std::abort();
    return 0;
}
