// The documents folder: the user-dirs.dirs text read as xdg-user-dir reads it, and
// SHGetFolderPath over a home and configuration folder of the test's own.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "shell/shlobj.h"
#include "testing/Files.h"

namespace {

namespace fs = std::filesystem;
using qvt::shell::DocumentsDirFromUserDirs;

TEST(ShellFolders, UserDirsTextGivesTheDocumentsFolder) {
    const struct {
        const char* text;
        std::optional<std::string> folder;
    } cases[] = {
        {"XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n", "/home/ann/Documents"},
        {"XDG_DOCUMENTS_DIR=\"$HOME/Mes documents/\"", "/home/ann/Mes documents"},
        {"XDG_DOCUMENTS_DIR=\"/srv/docs\"\r\n", "/srv/docs"},
        {"XDG_DOCUMENTS_DIR=\"/srv/a \\\"b\\\"\"", "/srv/a \"b\""},
        {"XDG_DOCUMENTS_DIR=\"$HOME/\"", "/home/ann"},
        // The last valid line counts; comments and other folders are skipped.
        {"XDG_DOCUMENTS_DIR=\"/one\"\n# XDG_DOCUMENTS_DIR=\"/x\"\nXDG_DOCUMENTS_DIR=\"/two\"",
         "/two"},
        {"XDG_DESKTOP_DIR=\"$HOME/Desktop\"", std::nullopt},
        {"XDG_DOCUMENTS_DIR=\"Documents\"", std::nullopt},
        {"XDG_DOCUMENTS_DIR=\"$USER/Documents\"", std::nullopt},
        {"XDG_DOCUMENTS_DIR=\"/open", std::nullopt},
        {"XDG_DOCUMENTS_DIR=/unquoted", std::nullopt},
        {"XDG_DOCUMENTS_DIRX=\"/x\"", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DocumentsDirFromUserDirs(c.text, "/home/ann"), c.folder) << c.text;
    }
}

class ShellFolderTest : public ::testing::Test {
protected:
    qvt::test::TempDir temp_{"shell"};
    fs::path home_ = temp_.Path() / "home";
    fs::path config_ = temp_.Path() / "config";
    qvt::test::ScopedEnv homeEnv_{"HOME", home_.string()};
    qvt::test::ScopedEnv configEnv_{"XDG_CONFIG_HOME", config_.string()};
};

TEST_F(ShellFolderTest, PersonalFolderIsTheDocumentsDirAndCanBeCreated) {
    fs::create_directories(config_);
    qvt::test::WriteFile(config_ / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n");
    char path[MAX_PATH] = "x";
    ASSERT_EQ(SHGetFolderPathA(nullptr, CSIDL_PERSONAL, nullptr, SHGFP_TYPE_CURRENT, path), S_OK);
    EXPECT_EQ(std::string(path), (home_ / "Papers").string());
    EXPECT_FALSE(fs::exists(home_ / "Papers"));
    ASSERT_EQ(SHGetFolderPathA(nullptr, CSIDL_PERSONAL | CSIDL_FLAG_CREATE, nullptr, 0, path),
              S_OK);
    EXPECT_TRUE(fs::is_directory(home_ / "Papers"));
}

TEST_F(ShellFolderTest, WithoutADocumentsLineTheHomeFolderServes) {
    char path[MAX_PATH] = {};
    ASSERT_EQ(SHGetFolderPathA(nullptr, CSIDL_PERSONAL, nullptr, 0, path), S_OK);
    EXPECT_EQ(std::string(path), home_.string());
}

TEST_F(ShellFolderTest, OtherFoldersAndTokensAreRefused) {
    char path[MAX_PATH] = {};
    int token = 0;
    EXPECT_EQ(SHGetFolderPathA(nullptr, 0x001a, nullptr, 0, path), E_INVALIDARG);
    EXPECT_EQ(SHGetFolderPathA(nullptr, CSIDL_PERSONAL, &token, 0, path), E_INVALIDARG);
    EXPECT_EQ(SHGetFolderPathA(nullptr, CSIDL_PERSONAL, nullptr, 0, nullptr), E_INVALIDARG);
}

}  // namespace
