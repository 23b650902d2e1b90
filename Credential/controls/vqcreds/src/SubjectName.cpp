/*
 * Reads a subject name written as KEY=value segments, each closed by ';', and lends the values out
 * as a nameinfo record. kFieldTable joins the two sides: a key's index there is also its index in
 * values_, and its member pointer says which record field receives the value.
 */
#include "vqcreds/SubjectName.h"

#include <algorithm>

#include <strings.h>

namespace qvt::vqcreds {
namespace {

struct Field {
    const char* key;
    LPCSTR nameinfo::*member;
};
constexpr Field kFieldTable[SubjectNameInfo::kFields] = {
    {"CN", &nameinfo::lpszCommonName},       {"SN", &nameinfo::lpszSurName},
    {"OU", &nameinfo::lpszOrganizationUnit}, {"T", &nameinfo::lpszTitle},
    {"O", &nameinfo::lpszOrganization},      {"C", &nameinfo::lpszCountryName},
    {"L", &nameinfo::lpszLocalityName},      {"ST", &nameinfo::lpszStateOrProvinceName},
    {"SA", &nameinfo::lpszStreetAddress},    {"PA", &nameinfo::lpszPostalCode},
    {"E", &nameinfo::lpszEmailAddress},
};

// Lengths are compared before the letters, so "S" matches neither "SN" nor "ST", while "cn" finds
// "CN".
int IndexOf(std::string_view key) {
    for (size_t i = 0; i < SubjectNameInfo::kFields; ++i) {
        const std::string_view known = kFieldTable[i].key;
        if (known.size() == key.size() && strncasecmp(known.data(), key.data(), key.size()) == 0) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

}  // namespace

// The record borrows the strings, so call this again after a Set. An unset value gives null, one
// set to empty gives "".
nameinfo* SubjectNameInfo::Record() {
    for (size_t i = 0; i < kFields; ++i) {
        record_.*kFieldTable[i].member = values_[i] ? values_[i]->c_str() : nullptr;
    }
    return &record_;
}

const std::optional<std::string>* SubjectNameInfo::Value(std::string_view key) const {
    const int index = IndexOf(key);
    return index < 0 ? nullptr : &values_[static_cast<size_t>(index)];
}

bool SubjectNameInfo::Set(std::string_view key, std::string_view value) {
    const int index = IndexOf(key);
    if (index < 0) return false;
    values_[static_cast<size_t>(index)] = std::string(value);
    return true;
}

bool SubjectNameInfo::NamesSomething() const {
    return std::any_of(values_.begin(), values_.end(), [](const std::optional<std::string>& value) {
        return value.has_value() && !value->empty();
    });
}

bool SubjectNameInfo::NamesSomeone() const {
    const std::optional<std::string>* name = Value("CN");
    return name != nullptr && name->has_value() &&
           (*name)->find_first_not_of(" \t\r\n") != std::string::npos;
}

void FillSubjectNameInfo(std::string_view subjectDN, SubjectNameInfo& info) {
    if (subjectDN.empty() || subjectDN.front() == ';') return;
    size_t start = 0;
    // A segment is read once its ';' is found. It splits at its first '=', so "OU=a=b;" stores
    // "a=b" under OU. A repeated key keeps the last value, and unknown keys are passed over
    // because the result of Set is ignored.
    for (size_t end = subjectDN.find(';'); end != std::string_view::npos;
         start = end + 1, end = subjectDN.find(';', start)) {
        const std::string_view segment = subjectDN.substr(start, end - start);
        const size_t equals = segment.find('=');
        if (equals == std::string_view::npos || equals == 0) continue;
        info.Set(segment.substr(0, equals), segment.substr(equals + 1));
    }
}

}  // namespace qvt::vqcreds
