// The library's internal UTF-8 and UTF-16 converters (compiled into this test).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Utf.h"
#include "win/strings.h"

namespace asnkit::test {
namespace {

struct Utf8Case {
    const char* name;
    std::string utf8;
    DWORD rc;
    std::u16string utf16;
};

const Utf8Case kUtf8Cases[] = {
    {"ascii", "CN=x", 0, u"CN=x"},
    {"two bytes", "\xC3\xA9", 0, u"\u00E9"},
    {"three bytes", "\xE2\x82\xAC", 0, u"\u20AC"},
    {"four bytes make a surrogate pair", "\xF0\x9F\x98\x80", 0, u"\xD83D\xDE00"},
    {"empty", "", 0, u""},
    {"bad continuation", "\xC3\x28", ERROR_INVALID_PARAMETER, u""},
    {"cut off at the end", "a\xE2\x82", ERROR_INVALID_PARAMETER, u""},
    {"stray continuation byte", "\x80", ERROR_INVALID_PARAMETER, u""},
    {"overlong NUL", "\xC0\x80", ERROR_INVALID_PARAMETER, u""},
    {"overlong slash", "\xE0\x80\xAF", ERROR_INVALID_PARAMETER, u""},
    {"encoded surrogate", "\xED\xA0\x80", ERROR_INVALID_PARAMETER, u""},
    {"above U+10FFFF", "\xF4\x90\x80\x80", ERROR_INVALID_PARAMETER, u""},
    {"five-byte lead", "\xF8\x88\x80\x80\x80", ERROR_INVALID_PARAMETER, u""},
};

TEST(Utf8ToUtf16, Conversions) {
    for (const Utf8Case& c : kUtf8Cases) {
        SCOPED_TRACE(c.name);
        std::vector<WCHAR> out(16, 0x7777);
        DWORD size = static_cast<DWORD>(out.size() * 2);
        EXPECT_EQ(Utf8ToUtf16(c.utf8.c_str(), out.data(), &size), c.rc);
        if (c.rc != 0) continue;
        EXPECT_EQ(size, 2 * (c.utf16.size() + 1));
        EXPECT_EQ(std::u16string(out.data()), c.utf16);
    }
}

TEST(Utf8ToUtf16, SizingProtocol) {
    DWORD size = 0;
    EXPECT_EQ(Utf8ToUtf16("ab\xF0\x9F\x98\x80", nullptr, &size), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(size, 10u);  // four units and the terminator
    WCHAR small[4];
    size = sizeof small;
    EXPECT_EQ(Utf8ToUtf16("ab\xF0\x9F\x98\x80", small, &size), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(size, 10u);
    WCHAR exact[5];
    size = sizeof exact;
    EXPECT_EQ(Utf8ToUtf16("ab\xF0\x9F\x98\x80", exact, &size), 0u);
    EXPECT_EQ(size, 10u);
    EXPECT_EQ(Utf8ToUtf16("ab", exact, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(Utf8ToUtf16(nullptr, exact, &size), ERROR_INVALID_PARAMETER);
}

struct Utf16Case {
    const char* name;
    std::u16string utf16;
    std::string utf8;
};

const Utf16Case kUtf16Cases[] = {
    {"ascii", u"O=Quenda", "O=Quenda"},
    {"below 0x800", u"\u00FC\u07FF", "\xC3\xBC\xDF\xBF"},
    {"other units", u"\u0800\uFFFF", "\xE0\xA0\x80\xEF\xBF\xBF"},
    {"surrogate pair", u"\xD83D\xDE00", "\xF0\x9F\x98\x80"},
    {"lone high surrogate",
     u"a\xD83D"
     "b",
     "a\xEF\xBF\xBD"
     "b"},
    {"lone low surrogate", u"\xDE00", "\xEF\xBF\xBD"},
    {"high surrogate at the end", u"\xD83D", "\xEF\xBF\xBD"},
};

TEST(Utf16ToUtf8, ConversionsAndSizes) {
    for (const Utf16Case& c : kUtf16Cases) {
        SCOPED_TRACE(c.name);
        DWORD size = 0;
        EXPECT_EQ(Utf16ToUtf8(c.utf16.c_str(), nullptr, &size), ERROR_INSUFFICIENT_BUFFER);
        EXPECT_EQ(size, c.utf8.size() + 1);
        std::vector<char> out(size);
        std::vector<char> tooSmall(size - 1);
        DWORD smallSize = size - 1;
        EXPECT_EQ(Utf16ToUtf8(c.utf16.c_str(), tooSmall.data(), &smallSize),
                  ERROR_INSUFFICIENT_BUFFER);
        EXPECT_EQ(Utf16ToUtf8(c.utf16.c_str(), out.data(), &size), 0u);
        EXPECT_EQ(std::string(out.data()), c.utf8);
        EXPECT_EQ(size, c.utf8.size() + 1);
    }
    EXPECT_EQ(Utf16ToUtf8(u"a", nullptr, nullptr), ERROR_INVALID_PARAMETER);
}

TEST(Utf16ToUtf8, RoundTripAgreesWithThePlatform) {
    const std::string text =
        "CN=M\xC3\xBCller \xE2\x82\xAC \xF0\x9F\x98\x80, O=\xE6\x9D\xB1\xE4\xBA\xAC";
    const std::u16string wide = qvt::win::Utf8ToUtf16(text);
    std::vector<WCHAR> out(64);
    DWORD size = static_cast<DWORD>(out.size() * 2);
    ASSERT_EQ(Utf8ToUtf16(text.c_str(), out.data(), &size), 0u);
    EXPECT_EQ(std::u16string(out.data()), wide);
    std::vector<char> back(64);
    size = static_cast<DWORD>(back.size());
    ASSERT_EQ(Utf16ToUtf8(out.data(), back.data(), &size), 0u);
    EXPECT_EQ(std::string(back.data()), text);
}

}  // namespace
}  // namespace asnkit::test
