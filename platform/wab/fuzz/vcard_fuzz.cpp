// Parses a vCard text; a contact that parses formats and parses back to itself.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "wab/contacts.h"

namespace {

// The sizes of the certificate lists are compared first, so the loop can index both lists. Order
// matters in every list.
bool Same(const qvt::wab::Contact& a, const qvt::wab::Contact& b) {
    if (a.kind != b.kind || a.uid != b.uid || a.name != b.name || a.emails != b.emails ||
        a.members != b.members || a.certificates.size() != b.certificates.size()) {
        return false;
    }
    for (size_t i = 0; i < a.certificates.size(); ++i) {
        if (a.certificates[i].der != b.certificates[i].der ||
            a.certificates[i].isDefault != b.certificates[i].isDefault) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto contact = qvt::wab::ParseVCard(text)) {
        // The input itself is not compared with the formatted text, because parsing drops unknown
        // properties; only the two parsed contacts must agree.
        const auto again = qvt::wab::ParseVCard(qvt::wab::FormatVCard(*contact));
        if (!again || !Same(*contact, *again)) {
            // Aborting makes the fuzzer report the input as a crash.
            std::abort();
        }
    }
    return 0;
}
