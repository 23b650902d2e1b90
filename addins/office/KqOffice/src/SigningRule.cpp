#include "kqoffice/SigningRule.h"

#include <climits>

namespace qvt::kqoffice {
namespace {

// A number read the way the C library's atoi reads one: leading white space, an optional
// sign, the leading digits; anything else gives 0. Out of range values stop at the limit.
long ReadNumber(std::string_view text) {
    size_t at = 0;
    while (at < text.size() && (text[at] == ' ' || (text[at] >= '\t' && text[at] <= '\r'))) {
        ++at;
    }
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        negative = text[at] == '-';
        ++at;
    }
    long value = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        if (value < INT_MAX) value = value * 10 + (text[at] - '0');
    }
    if (value > INT_MAX) value = INT_MAX;
    return negative ? -value : value;
}

// Splits off the text before the first separator; false when there is none.
bool TakeField(std::string_view& text, std::string_view* field) {
    const size_t bar = text.find('|');
    if (bar == std::string_view::npos) return false;
    *field = text.substr(0, bar);
    text.remove_prefix(bar + 1);
    return true;
}

// Adds the section numbers of a token: a number, or a range "a-b" (the "-" after the
// token's first character); false when a range cannot be a list of section numbers.
bool AddToken(std::string_view token, std::vector<uint32_t>& sections) {
    const size_t dash = token.size() > 1 ? token.find('-', 1) : std::string_view::npos;
    if (dash == std::string_view::npos) {
        const long number = ReadNumber(token);
        if (number > 0) sections.push_back(static_cast<uint32_t>(number));
        return true;
    }
    const long first = ReadNumber(token.substr(0, dash));
    const long last = ReadNumber(token.substr(dash + 1));
    if (first <= 0 || last <= 0) return true;
    if (last > static_cast<long>(kLastSectionNumber) || last < first) return false;
    for (long number = first; number <= last; ++number) {
        sections.push_back(static_cast<uint32_t>(number));
    }
    return true;
}

}  // namespace

std::optional<SigningRule> ParseSigningRule(std::string_view value) {
    SigningRule rule;
    std::string_view rest = value;
    std::string_view sectionField;
    std::string_view identifier;
    if (!TakeField(rest, &sectionField) || !TakeField(rest, &identifier) || identifier.empty()) {
        return std::nullopt;
    }
    rule.sectionId = identifier;
    // The macros' field, then the data version up to the next separator or the end.
    std::string_view unused;
    if (TakeField(rest, &unused)) rule.dataVersion = rest.substr(0, rest.find('|'));

    // Tokens after the phrase (unless the field starts with an empty one) and after a token
    // beginning with "##" right behind it.
    std::string field(sectionField);
    field += ',';
    std::string_view tokens = field;
    if (tokens.front() != ',') tokens.remove_prefix(tokens.find(',') + 1);
    if (tokens.substr(0, 2) == "##") tokens.remove_prefix(tokens.find(',') + 1);
    while (!tokens.empty()) {
        const size_t comma = tokens.find(',');
        const std::string_view token = tokens.substr(0, comma);
        tokens.remove_prefix(comma + 1);
        if (token.empty()) continue;
        if (!AddToken(token, rule.sections)) return std::nullopt;
    }
    if (rule.sections.empty()) return std::nullopt;
    return rule;
}

}  // namespace qvt::kqoffice
