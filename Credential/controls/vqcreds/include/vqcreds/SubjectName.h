// The subject of a new credential's certificate, given as text: KEY=value pairs, each ended
// by ';' (the last one too), as Stampor builds it ("CN=Ann Lee;O=Acme;C=IN;"). Keys are
// compared without regard to case and fill the name record of the certificate utility's
// GenCert.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "workbench/ProviderRecords.h"

namespace qvt::vqcreds {

// The values of one subject, each a string of its own, and the name record pointing at them
// (a field without a value stays null).
class SubjectNameInfo {
public:
    static constexpr size_t kFields = 11;

    // The record; valid while this object lives and is not changed.
    nameinfo* Record();
    // The value of a key ("CN", "o", ...), when it was given.
    const std::optional<std::string>* Value(std::string_view key) const;

    // Fills the field of `key` (a key of the table, any case) with `value`; false for
    // another key.
    bool Set(std::string_view key, std::string_view value);
    // Whether some field holds a value: a subject that names something.
    bool NamesSomething() const;
    // Whether the common name holds more than blanks: a subject that names someone, as every
    // credential's must.
    bool NamesSomeone() const;

private:
    std::array<std::optional<std::string>, kFields> values_;
    nameinfo record_{};
};

// Parses a subject text: every segment up to a ';' that holds '=' after at least one character
// is a key and a value; the keys of the table fill their fields (a repeated key replaces the
// earlier value), other segments are ignored, and so is text after the last ';'. A text that
// has no ';' or begins with one fills nothing. Never fails.
void FillSubjectNameInfo(std::string_view subjectDN, SubjectNameInfo& info);

}  // namespace qvt::vqcreds
