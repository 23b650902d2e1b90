// Listing a folder by a pattern: which names match, in which order, and the answers of a
// search that finds nothing or is used after it ended.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/Files.h"
#include "win/find.h"

namespace qvt::win::test {
namespace {

// Every name a search of the pattern in folder hands out, in order; the first call's error
// when it finds nothing.
struct Listing {
    std::vector<std::string> names;
    DWORD error = ERROR_SUCCESS;
};

Listing List(const std::string& pattern) {
    Listing listing;
    WIN32_FIND_DATA data{};
    HANDLE search = FindFirstFile(pattern.c_str(), &data);
    if (search == INVALID_HANDLE_VALUE) {
        listing.error = GetLastError();
        return listing;
    }
    do {
        listing.names.emplace_back(data.cFileName);
    } while (FindNextFile(search, &data));
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    EXPECT_TRUE(FindClose(search));
    return listing;
}

struct FindCase {
    const char* pattern;
    std::vector<std::string> names;
    DWORD error;
};

TEST(FindFileTest, ListsTheMatchingNamesInNameOrder) {
    const qvt::test::TempDir folder("find");
    // Made out of order, so that the listing's order is its own.
    for (const char* name : {"c.pol", "a.pol", "B.POL", "b.pol", "a.pol.bak", "x.eid", "pol"}) {
        qvt::test::WriteFile(folder.Path() / name, "x");
    }
    std::filesystem::create_directory(folder.Path() / "sub.pol");
    const std::string base = folder.Path().string() + "/";
    const FindCase cases[] = {
        {"*.pol", {"B.POL", "a.pol", "b.pol", "c.pol", "sub.pol"}, ERROR_SUCCESS},
        {"?.pol", {"B.POL", "a.pol", "b.pol", "c.pol"}, ERROR_SUCCESS},
        {"*.eid", {"x.eid"}, ERROR_SUCCESS},
        {"a*", {"a.pol", "a.pol.bak"}, ERROR_SUCCESS},
        {"*pol*",
         {"B.POL", "a.pol", "a.pol.bak", "b.pol", "c.pol", "pol", "sub.pol"},
         ERROR_SUCCESS},
        {"*.crt", {}, ERROR_FILE_NOT_FOUND},
        {"missing/*.pol", {}, ERROR_PATH_NOT_FOUND},
    };
    for (const FindCase& c : cases) {
        const Listing listing = List(base + c.pattern);
        EXPECT_EQ(listing.names, c.names) << c.pattern;
        EXPECT_EQ(listing.error, c.error) << c.pattern;
    }
}

TEST(FindFileTest, DescribesFoldersAndSizes) {
    const qvt::test::TempDir folder("find");
    qvt::test::WriteFile(folder.Path() / "five.bin", "12345");
    std::filesystem::create_directory(folder.Path() / "dir");
    WIN32_FIND_DATA data{};
    HANDLE search = FindFirstFile((folder.Path().string() + "/*").c_str(), &data);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    std::vector<std::string> seen;
    do {
        const std::string name = data.cFileName;
        if (name == "dir") {
            EXPECT_NE(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
        }
        if (name == "five.bin") {
            EXPECT_EQ(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
            EXPECT_EQ(data.nFileSizeLow, 5u);
        }
        seen.push_back(name);
    } while (FindNextFile(search, &data));
    EXPECT_TRUE(FindClose(search));
    // "." and ".." match "*" as on Windows.
    EXPECT_EQ(seen, (std::vector<std::string>{".", "..", "dir", "five.bin"}));
}

TEST(FindFileTest, AClosedSearchIsNoLongerOne) {
    const qvt::test::TempDir folder("find");
    qvt::test::WriteFile(folder.Path() / "a.pol", "x");
    WIN32_FIND_DATA data{};
    HANDLE search = FindFirstFile((folder.Path().string() + "/*.pol").c_str(), &data);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(FindClose(search));
    EXPECT_FALSE(FindNextFile(search, &data));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(FindClose(search));
    EXPECT_FALSE(FindClose(INVALID_HANDLE_VALUE));
}

}  // namespace
}  // namespace qvt::win::test
