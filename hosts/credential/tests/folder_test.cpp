// A new credential file goes into a folder under a free name: the files there stay as they
// were, the new one holds the bytes with the owner's permissions only, and no half-made file
// is left, also when the folder cannot take it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "CredentialFolder.h"
#include "testing/Files.h"

namespace qvt::credential {
namespace {

namespace fs = std::filesystem;

// Keys each entry by bare file name, so comparing two maps shows a changed, missing or left-over
// file at once. It does not descend into subfolders, and the iterator throws when the folder
// cannot be opened.
std::map<std::string, std::string> Contents(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        files[entry.path().filename().string()] = qvt::test::ReadText(entry.path());
    }
    return files;
}

struct PlaceCase {
    const char* name;
    const char* file;
    // Names created before the call; `placed` is the bare name expected afterwards.
    std::vector<std::string> existing;
    const char* placed;
};

TEST(CredentialFolderTest, ANewFileTakesTheFirstFreeNameAndLeavesTheOthers) {
    const PlaceCase cases[] = {
        {"free", "Ann Lee.eid", {}, "Ann Lee.eid"},
        {"taken", "Ann Lee.eid", {"Ann Lee.eid"}, "Ann Lee(1).eid"},
        {"taken twice", "Ann Lee.eid", {"Ann Lee.eid", "Ann Lee(1).eid"}, "Ann Lee(2).eid"},
        {"a gap is filled", "Ann Lee.eid", {"Ann Lee.eid", "Ann Lee(2).eid"}, "Ann Lee(1).eid"},
        {"the last dot ends the name", "a.b.eid", {"a.b.eid"}, "a.b(1).eid"},
        {"no extension", "Ann", {"Ann"}, "Ann(1)"},
        {"a leading dot is no extension", ".eid", {".eid"}, ".eid(1)"},
    };
    for (const PlaceCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each case, since a file left by one case would take a name in the next.
        const qvt::test::TempDir folder("credential-folder");
        std::map<std::string, std::string> expected;
        for (const std::string& name : c.existing) {
            // The text includes the file's own name, so overwritten or swapped files show up in
            // the comparison.
            qvt::test::WriteFile(folder.Path() / name, "kept " + name);
            expected[name] = "kept " + name;
        }
        std::string placed;
        ASSERT_EQ(PlaceNewFile(folder.Path().string(), c.file, "new credential", &placed),
                  ERROR_SUCCESS);
        // The call reports the full path, not just the chosen name.
        EXPECT_EQ(placed, (folder.Path() / c.placed).string());
        expected[c.placed] = "new credential";
        EXPECT_EQ(Contents(folder.Path()), expected);
        struct stat status {};
        ASSERT_EQ(stat(placed.c_str(), &status), 0);
        // The mask drops the file type bits; 0600 is read and write for the owner alone.
        EXPECT_EQ(status.st_mode & 0777, 0600u);
    }
}

TEST(CredentialFolderTest, AFileThatCannotBeMadeLeavesNothing) {
    const qvt::test::TempDir folder("credential-folder");
    // The long name has 300 + 4 = 304 characters, above the usual Linux limit of 255 bytes.
    const struct {
        const char* name;
        fs::path folder;
        std::string file;
    } cases[] = {
        {"a missing folder", folder.Path() / "missing", "Ann Lee.eid"},
        {"a name longer than a file name can be", folder.Path(), std::string(300, 'a') + ".eid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string placed;
        // Any failure code will do; which one is not fixed here.
        EXPECT_NE(PlaceNewFile(c.folder.string(), c.file, "x", &placed), ERROR_SUCCESS);
        EXPECT_TRUE(placed.empty());
        // Lists the parent rather than `c.folder`: listing a missing folder would throw, and this
        // also shows that "missing" was not created.
        EXPECT_TRUE(Contents(folder.Path()).empty());
    }
}

}  // namespace
}  // namespace qvt::credential
