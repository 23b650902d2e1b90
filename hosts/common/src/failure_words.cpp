#include "hosts/failure_words.h"

#include "com/unavailable.h"
#include "com/unknown.h"
#include "workbench/ErrorMessageTable.h"

namespace qvt::hosts {

std::string FailureWords(HRESULT code) {
    // The product's table first, as the message boxes ask it; a code the table does not know
    // may still be the system's.
    std::string text = workbench::FormatErrorMessage(static_cast<DWORD>(code),
                                                     workbench::MessageOrder::TableFirst);
    if (text.starts_with("Unknown error") || text.starts_with("Can't format")) {
        text = workbench::SystemMessageText(static_cast<DWORD>(code)).value_or(std::string());
    }
    // The table's texts break their lines and end with one: a host's line is one line.
    std::string words;
    for (const char c : text) {
        const bool blank = c == '\n' || c == '\r' || c == ' ' || c == '\t';
        if (blank) {
            if (!words.empty() && words.back() != ' ') words += ' ';
        } else {
            words += c;
        }
    }
    while (!words.empty() && words.back() == ' ') words.pop_back();
    if (words.empty()) words = "unknown error";
    // The part follows the words as the rest of one sentence.
    const std::string part = UnavailablePart(code);
    if (!part.empty() && words.back() == '.') words.pop_back();
    return words + part;
}

std::string UnavailablePart(HRESULT code) {
    if (!IsComponentUnavailable(code)) return {};
    const std::string part = com::LastUnavailablePart();
    return part.empty() ? std::string() : ": " + part;
}

}  // namespace qvt::hosts
