// The shared helpers on texts and path parts: the end of a text, the malloc'd copy, the folder
// part by separators and trailing separator, bare file names of outside names, and the next
// free "(n)" name.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "win/path_text.h"

namespace qvt::win::test {
namespace {

TEST(PathTextTest, EndsWithNoCase) {
    const struct {
        std::string_view text;
        std::string_view tail;
        bool ends;
    } cases[] = {
        {"report.TMP", ".tmp", true}, {"a.qvt", "QVT", true}, {"x.tmpx", ".tmp", false},
        {"tmp", ".tmp", false},       {"anything", "", true}, {"", "", true},
        {"", ".tmp", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EndsWithNoCase(c.text, c.tail), c.ends) << c.text << " " << c.tail;
    }
}

TEST(PathTextTest, MallocCopyIsTerminatedAndFreedByFree) {
    for (const std::string_view text :
         {std::string_view(""), std::string_view("abc"), std::string_view("a\0b", 3)}) {
        const MallocPtr<char> copy(MallocCopy(text));
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(std::string_view(copy.get(), text.size()), text);
        EXPECT_EQ(copy.get()[text.size()], '\0');
    }
}

TEST(PathTextTest, FolderPartBySeparatorsAndTrailingSeparator) {
    using enum Separators;
    using enum TrailingSeparator;
    const struct {
        std::string_view path;
        Separators separators;
        TrailingSeparator trailing;
        const char* folder;
    } cases[] = {
        {"a/b/c.txt", Slash, Dropped, "a/b"},
        {"a/b/c.txt", Slash, Kept, "a/b/"},
        {"/x", Slash, Dropped, ""},
        {"/x", Slash, Kept, "/"},
        {"plain", Either, Kept, ""},
        {"plain", Slash, Dropped, ""},
        // A trailing separator ends the folder part: the file part is empty.
        {"a/b/", Either, Dropped, "a/b"},
        {"a/b/", Either, Kept, "a/b/"},
        // A backslash separates only where either separator is asked.
        {"C:\\d\\y.xls", Slash, Dropped, ""},
        {"C:\\d\\y.xls", Either, Dropped, "C:\\d"},
        {"C:\\d\\y.xls", Either, Kept, "C:\\d\\"},
        {"dir\\sub/x", Slash, Dropped, "dir\\sub"},
        {"dir/sub\\x", Either, Dropped, "dir/sub"},
        {"dir/sub\\x", Slash, Kept, "dir/"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FolderPart(c.path, c.separators, c.trailing), c.folder) << c.path;
    }
}

TEST(PathTextTest, BareFileNameNeverNamesAnotherFolder) {
    const struct {
        std::string_view name;
        const char* bare;
    } cases[] = {
        {"report.doc", "report.doc"},
        {"../../x.doc", "x.doc"},
        {"..\\..\\evil.txt", "evil.txt"},
        {"C:\\d\\y.xls", "y.xls"},
        {"/etc/passwd", "passwd"},
        {"dir/", ""},
        {"dir\\", ""},
        {"..", ""},
        {".", ""},
        {"a/..", ""},
        {"a\\.", ""},
        {"", ""},
        {"...", "..."},
    };
    for (const auto& c : cases) EXPECT_EQ(BareFileName(c.name), c.bare) << c.name;
}

TEST(PathTextTest, NextFreeNameCountsOnFromTheNumberInParentheses) {
    const std::set<std::string> present = {
        "a.doc", "a(1).doc", "b(x).doc",         "a(9).doc",          "c(.doc",   "d)",
        "notes", "(3)",      "x(123456789).txt", "y(1234567890).txt", ".profile", "e().txt",
    };
    const auto taken = [&](const std::string& name) { return present.count(name) != 0; };
    const struct {
        const char* name;
        const char* next;
    } cases[] = {
        {"new.doc", "new.doc"},
        {"a.doc", "a(2).doc"},
        {"a(9).doc", "a(10).doc"},
        {"b(x).doc", "b(1).doc"},
        {"c(.doc", "c((1).doc"},
        {"d)", "d)(1)"},
        {"notes", "notes(1)"},
        {"(3)", "(4)"},
        {"x(123456789).txt", "x(123456790).txt"},
        {"y(1234567890).txt", "y(1).txt"},  // ten digits are no number
        {".profile", "(1).profile"},
        {"e().txt", "e(1).txt"},
    };
    for (const auto& c : cases) EXPECT_EQ(NextFreeName(c.name, taken), c.next) << c.name;
}

// A folder where every candidate is taken (a name the checks cannot see as the file system
// does) ends the search with no name instead of counting for ever.
TEST(PathTextTest, NextFreeNameGivesUpWhenEveryCandidateIsTaken) {
    size_t asked = 0;
    const auto everything = [&](const std::string&) { return ++asked, true; };
    EXPECT_EQ(NextFreeName("report.txt", everything), "");
    EXPECT_LE(asked, kNextFreeNameCandidates + 1);
    // The last candidate tried is still found.
    const std::string last = "report(" + std::to_string(kNextFreeNameCandidates) + ").txt";
    EXPECT_EQ(NextFreeName("report.txt", [&](const std::string& name) { return name != last; }),
              last);
}

}  // namespace
}  // namespace qvt::win::test
