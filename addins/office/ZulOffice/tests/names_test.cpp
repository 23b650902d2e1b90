// The names the decryption gives: the next free "(n)" name, and a stored name reduced to a
// bare file name.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "FileNames.h"
#include "testing/Files.h"

namespace qvt::zuloffice {
namespace {

namespace fs = std::filesystem;

TEST(FileNamesTest, NextFreeNameInTheCurrentFolder) {
    qvt::test::TempDir folder("zuloffice-names");
    const fs::path previous = fs::current_path();
    // The stored names carry no folder, so the presence checks depend on the process-wide current
    // folder, which has to be put back before the test ends.
    fs::current_path(folder.Path());
    for (const char* present : {"a.doc", "a(1).doc", "b(x).doc", "a(9).doc", "c(.doc", "d)"}) {
        qvt::test::WriteFile(folder.Path() / present, "");
    }
    // A free name is kept. "a.doc" passes the taken "a(1).doc" to reach 2, "a(9).doc" counts on to
    // 10, "(x)" is replaced since it is no number, and an unpaired parenthesis stays in the name.
    const struct {
        const char* stored;
        const char* next;
    } cases[] = {
        {"new.doc", "new.doc"},    {"a.doc", "a(2).doc"},   {"b(x).doc", "b(1).doc"},
        {"a(9).doc", "a(10).doc"}, {"c(.doc", "c((1).doc"}, {"d)", "d)(1)"},
    };
    for (const auto& c : cases) EXPECT_EQ(GetNextFileName(c.stored), c.next) << c.stored;
    fs::current_path(previous);
}

TEST(FileNamesTest, StoredNamesAreBareFileNames) {
    // Both slash and backslash end a folder part; a last part that is empty or ".." gives an empty
    // name.
    const struct {
        const char* stored;
        const char* bare;
    } cases[] = {
        {"report.doc", "report.doc"},
        {"../../x.doc", "x.doc"},
        {"C:\\d\\y.xls", "y.xls"},
        {"/etc/passwd", "passwd"},
        {"dir/", ""},
        {"..", ""},
        {"a/..", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ProposedFileName(c.stored, ""), c.bare) << c.stored;
}

}  // namespace
}  // namespace qvt::zuloffice
