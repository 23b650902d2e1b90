// Fuzz target: the subject text of a new credential, parsed as CreateCredential parses it.
// Whatever the text, every value filled is text that ended at a ';' of the input (so it
// holds none), and the name record points at exactly the values filled.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "vqcreds/SubjectName.h"

namespace {

constexpr const char* kKeys[] = {"CN", "SN", "OU", "T", "O", "C", "L", "ST", "SA", "PA", "E"};
constexpr LPCSTR nameinfo::*kMembers[] = {
    &nameinfo::lpszCommonName,       &nameinfo::lpszSurName,
    &nameinfo::lpszOrganizationUnit, &nameinfo::lpszTitle,
    &nameinfo::lpszOrganization,     &nameinfo::lpszCountryName,
    &nameinfo::lpszLocalityName,     &nameinfo::lpszStateOrProvinceName,
    &nameinfo::lpszStreetAddress,    &nameinfo::lpszPostalCode,
    &nameinfo::lpszEmailAddress};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    qvt::vqcreds::SubjectNameInfo info;
    qvt::vqcreds::FillSubjectNameInfo(text, info);
    nameinfo* record = info.Record();
    for (size_t i = 0; i < std::size(kKeys); ++i) {
        const auto* value = info.Value(kKeys[i]);
        if (value == nullptr) std::abort();
        const char* field = record->*kMembers[i];
        if (!value->has_value()) {
            if (field != nullptr) std::abort();
            continue;
        }
        if (field != (*value)->c_str() || (*value)->find(';') != std::string::npos ||
            text.find(**value + ";") == std::string_view::npos) {
            std::abort();
        }
    }
    return 0;
}
