// GetPrivateProfileString over files of the test's own folder, and the INI reader beneath it.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "testing/Files.h"
#include "win/private_profile.h"

namespace {

// The sample mixes CRLF and bare LF endings, opens with a UTF-8 byte order mark and ends without a
// newline, so each of these must parse. Server appears twice in differing case and the first
// section returns later in capitals; in both cases the first occurrence wins. The text after the
// mark must not start with a hex digit, or the \xBF escape would absorb it.
constexpr char kIni[] =
    "\xEF\xBB\xBF; comment line\r\n"
    "[Entrust Settings]\r\n"
    "Server = dir.example.com+389 \r\n"
    "SearchBase=\"o=Acme, c=US\"\r\n"
    "Quoted='x'\r\n"
    "Mismatched=\"x'\r\n"
    "empty=\r\n"
    "no equals sign\r\n"
    "server=second\r\n"
    "[ other ]\n"
    "Key=other value\n"
    "[ENTRUST SETTINGS]\n"
    "Late=ignored\n"
    "[Last]\n"
    "Tail=no newline";

struct ValueCase {
    const char* section;
    const char* key;
    // nullopt means the key was not found, while an empty string means it is present with nothing
    // after the equals sign.
    std::optional<std::string> value;
};

TEST(IniReaderTest, FindsValuesAsTheWindowsReaderDoes) {
    const ValueCase cases[] = {
        {"Entrust Settings", "Server", "dir.example.com+389"},  // blanks dropped
        {"entrust settings", "SERVER", "dir.example.com+389"},  // names without case
        {"Entrust Settings", "SearchBase", "o=Acme, c=US"},     // quotes dropped
        {"Entrust Settings", "Quoted", "x"},
        {"Entrust Settings", "Mismatched", "\"x'"},  // unequal quotes stay
        {"Entrust Settings", "empty", ""},
        {"Entrust Settings", "Late", std::nullopt},  // a repeated section does not count
        {"Entrust Settings", "Key", std::nullopt},   // keys belong to their section
        {"other", "Key", "other value"},
        {"Last", "Tail", "no newline"},
        {"Missing", "Server", std::nullopt},
        {"Entrust Settings", "; comment line", std::nullopt},
    };
    for (const ValueCase& c : cases) {
        EXPECT_EQ(qvt::win::IniValue(kIni, c.section, c.key), c.value)
            << c.section << " / " << c.key;
    }
    // Names come back in file order with the blanks inside the brackets trimmed, and the repeated
    // section is listed once.
    EXPECT_EQ(qvt::win::IniSections(kIni),
              (std::vector<std::string>{"Entrust Settings", "other", "Last"}));
    // The line without an equals sign yields no key, and the second server is folded into the
    // first.
    EXPECT_EQ(qvt::win::IniKeys(kIni, "entrust settings"),
              (std::vector<std::string>{"Server", "SearchBase", "Quoted", "Mismatched", "empty"}));
}

TEST(IniReaderTest, GetPrivateProfileStringCopiesCutsAndFallsBack) {
    qvt::test::TempDir folder("ini");
    const std::string path = (folder.Path() / "entrust.ini").string();
    qvt::test::WriteFile(path, kIni);
    const std::string missing = (folder.Path() / "missing.ini").string();

    struct Case {
        const char* section;
        const char* key;
        const char* fallback;
        DWORD size;
        // A reference, so the path strings must outlive the table.
        const std::string& file;
        std::string text;  // the buffer up to the answer, zeros included for lists
        DWORD answer;
    };
    // Answers leave out the final terminator. A single value cut to size 4 gives 3 characters plus
    // a zero. A list counts the zero after each name, so 17 + 6 + 5 = 28, but a cut list ends in
    // two zeros and answers size - 2, here 8. Explicit lengths keep the embedded zeros in the
    // expected strings.
    const Case cases[] = {
        {"Entrust Settings", "Server", "d", 64, path, "dir.example.com+389", 19},
        {"Entrust Settings", "Server", "d", 4, path, "dir", 3},  // cut to fit
        {"Entrust Settings", "Nothing", "fallback  ", 64, path, "fallback", 8},
        {"Entrust Settings", "Nothing", nullptr, 64, path, "", 0},
        {"Entrust Settings", "Server", "fallback", 64, missing, "fallback", 8},
        {"other", nullptr, nullptr, 64, path, std::string("Key\0", 4), 4},
        {nullptr, nullptr, nullptr, 64, path, std::string("Entrust Settings\0other\0Last\0", 28),
         28},
        {nullptr, nullptr, nullptr, 10, path, std::string("Entrust \0\0", 10), 8},  // cut list
    };
    for (const Case& c : cases) {
        // The filler is nonzero, so a zero found later must have been written by the call.
        std::vector<char> buffer(c.size, 'x');
        const DWORD answer = GetPrivateProfileString(c.section, c.key, c.fallback, buffer.data(),
                                                     c.size, c.file.c_str());
        EXPECT_EQ(answer, c.answer) << (c.section ? c.section : "(sections)");
        const size_t shown = std::min<size_t>(c.text.size(), buffer.size());
        EXPECT_EQ(std::string(buffer.data(), shown), c.text)
            << (c.section ? c.section : "(sections)");
        if (c.key != nullptr) {
            EXPECT_EQ(buffer[answer], '\0');
        }
    }
}

}  // namespace
