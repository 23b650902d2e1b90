// The shared helpers on texts and path parts: the end of a text, the malloc'd copy, the folder
// part by separators and trailing separator, bare file names of outside names, and the next
// free "(n)" name, and the name proposed for a file from the name a container carries.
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

// A name a container carries becomes a name to propose in the user's folder: never another
// folder, a drive or a stream, never one of the suite's own working names, never a program the
// desktop would run, and short enough for the file system with room for the suite's working
// names and a number.
TEST(PathTextTest, ProposedFileNameIsALeafNameThatFitsAndIsSafe) {
    const std::string cjk81 = [] {
        std::string text;
        for (int i = 0; i < 81; ++i) text += "\xe6\x96\x87";  // U+6587, three bytes
        return text + ".txt";
    }();
    const std::string long255 = std::string(251, 'a') + ".txt";
    const struct {
        std::string stored;
        std::string proposed;
    } cases[] = {
        {"report.doc", "report.doc"},
        {"C:\\work\\report.doc", "report.doc"},
        {"/home/someone/report.doc", "report.doc"},
        {"c:planted.txt", "planted.txt"},
        {"a:b", "b"},
        {"notes.txt:hidden", "notes.txt_hidden"},
        {"meeting 10:30.txt", "meeting 10_30.txt"},
        {"..", "fallback.txt"},
        {".", "fallback.txt"},
        {"", "fallback.txt"},
        {"dir/", "fallback.txt"},
        {"c:", "fallback.txt"},
        {".victim.txt.zul0123456789ab", "victim.txt.zul0123456789ab"},
        {".x.zulnew0123456789ab", "x.zulnew0123456789ab"},
        {".x.zultmpAb12Cd", "x.zultmpAb12Cd"},
        {".profile", ".profile"},
        {".x.zul0123", ".x.zul0123"},
        {"doc.txt.desktop", "doc.txt.desktop.txt"},
        {"setup.SH", "setup.SH.txt"},
        {"tool.exe", "tool.exe.txt"},
        {"run.py", "run.py.txt"},
        {"tab\tname.txt", "tab_name.txt"},
        {long255, std::string(kProposedNameBytes - 4, 'a') + ".txt"},
        {cjk81, cjk81.substr(0, (kProposedNameBytes - 4) / 3 * 3) + ".txt"},
        {std::string(300, 'b'), std::string(kProposedNameBytes, 'b')},
        {std::string("x.").append(300, 'e'), std::string("x.").append(kProposedNameBytes - 2, 'e')},
        // A cut that would end in a working name, or in a program's extension.
        {std::string(".").append(207, 'x') + ".zul0123456789ab" + std::string(40, 'q'),
         std::string(207, 'x') + ".zul0123456789ab"},
        {std::string(221, 'y') + ".sh" + std::string(40, 'z'), std::string(217, 'y') + ".sh.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(ProposedFileName(c.stored, "fallback.txt"), c.proposed);
        EXPECT_LE(ProposedFileName(c.stored, "fallback.txt").size(), kProposedNameBytes);
    }
    // The fallback is outside input too, and nothing at all gives "".
    EXPECT_EQ(ProposedFileName("..", "c:\\tmp\\x.qvt.desktop"), "x.qvt.desktop.txt");
    EXPECT_EQ(ProposedFileName("..", ".."), "");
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
