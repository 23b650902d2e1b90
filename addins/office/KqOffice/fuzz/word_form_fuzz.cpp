// The Word form's parsers of text that comes from documents: the first byte chooses the
// container text decoder (whatever decodes must encode back to text that decodes to the same
// bytes), the signing-rule parser (what it gives are section numbers of a 16-bit list), or
// the reader of document variables (the rest as UTF-16 names and values, cut at each
// zero unit).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "ContainerText.h"
#include "kqoffice/DocumentVariables.h"
#include "kqoffice/SigningRule.h"

namespace {

void Decode(std::string_view text) {
    const auto bytes = qvt::kqoffice::DecodeContainerText(text);
    if (!bytes) return;
    const std::string encoded = qvt::kqoffice::EncodeContainerText(*bytes);
    const auto again = qvt::kqoffice::DecodeContainerText(encoded);
    if (!again || *again != *bytes) abort();
}

void ParseRule(std::string_view text) {
    // Each token of a rule may stand for 65,535 sections: long rules only make the run slow.
    if (text.size() > 512) return;
    const auto rule = qvt::kqoffice::ParseSigningRule(text);
    if (!rule) return;
    if (rule->sections.empty() || rule->sectionId.empty()) abort();
    for (const uint32_t section : rule->sections) {
        if (section == 0) abort();
    }
}

void ReadVariables(const uint8_t* data, size_t size) {
    std::vector<std::u16string> texts(1);
    for (size_t at = 0; at + 1 < size; at += 2) {
        const char16_t unit = static_cast<char16_t>(data[at] | data[at + 1] << 8);
        if (unit == 0) {
            texts.emplace_back();
        } else {
            texts.back().push_back(unit);
        }
    }
    if (texts.size() % 2 != 0) texts.emplace_back();
    std::vector<qvt::kqoffice::wordMacroVarData> variables;
    for (size_t i = 0; i < texts.size(); i += 2) {
        variables.push_back({static_cast<DWORD>(texts[i].size()), texts[i].data(), 0,
                             static_cast<DWORD>(texts[i + 1].size()), texts[i + 1].data()});
    }
    const auto record = qvt::kqoffice::ReadDocumentVariables(variables.data(), variables.size());
    if (record.ruleNames.size() != record.ruleValues.size()) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 3) {
        case 0:
            Decode(text);
            break;
        case 1:
            ParseRule(text);
            break;
        default:
            ReadVariables(data + 1, size - 1);
            break;
    }
    return 0;
}
