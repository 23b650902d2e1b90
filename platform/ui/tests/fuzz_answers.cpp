// Fuzz target: the answer rules parser.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ui/answers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string error;
    (void)qvt::ui::CheckAnswerRules(text, &error);
    return 0;
}
