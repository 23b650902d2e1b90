/*
 * Sorts a Word document's variables into one SignatureRecord by the names they contain. Names and
 * values arrive as counted UTF-16 and are narrowed first; the first matching test then decides
 * where the value goes. Text that does not convert becomes empty, so a variable with such a name
 * matches nothing.
 */
#include "kqoffice/DocumentVariables.h"

#include <cstdint>
#include <string_view>

#include "win/strings.h"

namespace qvt::kqoffice {
namespace {

// Exactly `length` units in the narrow code page; "" when they do not convert.
std::string Narrow(const char16_t* text, DWORD length) {
    // The conversion counts in int; a third of its range leaves room for three bytes per unit, as
    // UTF-8 may need.
    if (text == nullptr || length == 0 || length > static_cast<DWORD>(INT32_MAX / 3)) return {};
    const int units = static_cast<int>(length);
    const int size = WideCharToMultiByte(CP_ACP, WC_ERR_INVALID_CHARS, text, units, nullptr, 0,
                                         nullptr, nullptr);
    if (size <= 0) return {};
    std::string narrow(static_cast<size_t>(size), '\0');
    if (WideCharToMultiByte(CP_ACP, WC_ERR_INVALID_CHARS, text, units, narrow.data(), size, nullptr,
                            nullptr) != size) {
        return {};
    }
    return narrow;
}

bool Contains(std::string_view name, std::string_view part) {
    return name.find(part) != std::string_view::npos;
}

}  // namespace

SignatureRecord ReadDocumentVariables(const wordMacroVarData* variables, size_t count) {
    SignatureRecord record;
    if (variables == nullptr) return record;
    for (size_t i = 0; i < count; ++i) {
        const std::string name = Narrow(variables[i].name, variables[i].nameLength);
        std::string value = Narrow(variables[i].value, variables[i].valueLength);
        // The first rule that applies.
        if (Contains(name, "KqQVTBlob") && name != "KqQVTBlobCount") {
            // The pieces are joined in the order of the array, whatever their names say.
            record.containerText += value;
        } else if (Contains(name, "NORPELRULE")) {
            // Name and value are added together, so equal indexes belong to one rule.
            record.ruleNames.push_back(name);
            record.ruleValues.push_back(std::move(value));
        } else if (!record.wholeDocSigned && Contains(name, "KqWDocSignature")) {
            record.wholeDocSignature = std::move(value);
            record.wholeDocSigned = true;
        } else if (!record.sectionSignAllowed && Contains(name, "ZAllowSectionSign")) {
            // A later "0" does not take back an earlier "1".
            record.sectionSignAllowed = value == "1";
        } else if (Contains(name, "WholeDocTBSDVersion")) {
            record.wholeDocVersion = std::move(value);
        }
    }
    return record;
}

}  // namespace qvt::kqoffice
