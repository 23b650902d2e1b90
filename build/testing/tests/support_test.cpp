// The shared test support: system roots, programs, files and hex texts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "testing/Bytes.h"
#include "testing/Files.h"
#include "testing/Registry.h"
#include "testing/SystemRoot.h"
#include "testing/Tool.h"
#include "win/windows.h"

namespace qvt::test {
namespace {

namespace fs = std::filesystem;

// An unset variable comes back as nullopt and one set to nothing as an empty string, so a test can
// tell the two apart. The text is copied, so it stays good after the environment changes.
std::optional<std::string> Env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

// Writes a value through the registry and tells which file of the root holds it.
void WriteValue(HKEY root, const char* name) {
    // A failed ASSERT leaves only this helper, not the test that called it, which goes on to its
    // own checks.
    ScopedKey key(root, "Software\\Support", ScopedKey::Mode::Create);
    ASSERT_EQ(key.Error(), ERROR_SUCCESS);
    const DWORD value = 7;
    ASSERT_EQ(
        RegSetValueEx(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value),
        ERROR_SUCCESS);
}

TEST(SystemRoot, PointsTheSystemAtAFreshFolderAndPutsEverythingBack) {
    // One variable starts unset and the other starts with a value, so the checks after the block
    // cover both ways of putting a variable back.
    const ScopedEnv unsetMachine("QVT_MACHINE_ROOT", std::nullopt);
    const ScopedEnv someRoot("QVT_ROOT", "/nonexistent/root");
    const auto tmpdir = Env("TMPDIR");
    fs::path folder;
    {
        // The inner block ends the root's life while the test still runs. The folder's path is
        // kept outside it for the checks that follow.
        SystemRoot root;
        folder = root.Path();
        ASSERT_TRUE(fs::is_directory(folder));
        EXPECT_TRUE(fs::is_empty(folder));
        EXPECT_EQ(Env("QVT_ROOT"), folder.string());
        EXPECT_EQ(Env("QVT_MACHINE_ROOT"), folder.string());
        EXPECT_EQ(Env("TMPDIR"), folder.string());
        WriteValue(HKEY_LOCAL_MACHINE, "Machine");
        WriteValue(HKEY_CURRENT_USER, "User");
        // The hive files have to be read here, because the folder is gone once the block ends. The
        // DWORD 7 appears as eight hex digits, 00000007.
        EXPECT_NE(ReadText(folder / "machine.reg").find("\"Machine\"=dword:00000007"),
                  std::string::npos);
        EXPECT_NE(ReadText(folder / "user.reg").find("\"User\"=dword:00000007"), std::string::npos);
    }
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_EQ(Env("QVT_ROOT"), "/nonexistent/root");
    EXPECT_EQ(Env("QVT_MACHINE_ROOT"), std::nullopt);
    EXPECT_EQ(Env("TMPDIR"), tmpdir);
}

TEST(SystemRoot, CanKeepTheMachineHiveInAFolderOfItsOwn) {
    SystemRoot root(SystemRoot::Machine::Separate);
    EXPECT_EQ(root.MachinePath(), root.Path() / "machine");
    EXPECT_EQ(Env("QVT_MACHINE_ROOT"), root.MachinePath().string());
    WriteValue(HKEY_LOCAL_MACHINE, "Machine");
    EXPECT_TRUE(fs::exists(root.MachinePath() / "machine.reg"));
    EXPECT_FALSE(fs::exists(root.Path() / "machine.reg"));
}

// Each test of the fixture sees an empty registry, whatever the one before it wrote.
class SystemRootFixture : public SystemRootTest {};

// The two fixture tests work as a pair: googletest runs them in the order written unless told to
// shuffle, so this key would still be there for the second if the root were shared.
TEST_F(SystemRootFixture, FirstTestWritesAKey) {
    WriteValue(HKEY_CURRENT_USER, "Left");
    EXPECT_EQ(ScopedKey(HKEY_CURRENT_USER, "Software\\Support").Error(), ERROR_SUCCESS);
}

TEST_F(SystemRootFixture, SecondTestDoesNotSeeIt) {
    // Opening without Mode::Create must not make the key, or this check could never see
    // ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(ScopedKey(HKEY_CURRENT_USER, "Software\\Support").Error(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(Env("QVT_ROOT"), root_.string());
}

TEST(RunTool, KeepsOutputErrorsAndExitCodeApart) {
    struct Case {
        std::string script;
        int exitCode;
        std::string output;
        std::string errors;
    };
    // The last script kills its own shell, so there is no exit code and -1 stands in for it. An
    // exit with 255 stays 255 and is not confused with that. Text without a final newline comes
    // back without one.
    const Case cases[] = {
        {"echo out", 0, "out\n", ""},
        {"echo out; echo err >&2; exit 3", 3, "out\n", "err\n"},
        {"printf '%s' partial >&2; exit 255", 255, "", "partial"},
        {"kill -9 $$", -1, "", ""},
    };
    for (const Case& c : cases) {
        const ToolResult result = RunTool({"sh", "-c", c.script});
        EXPECT_EQ(result.exitCode, c.exitCode) << c.script;
        EXPECT_EQ(result.output, c.output) << c.script;
        EXPECT_EQ(result.errors, c.errors) << c.script;
    }
}

TEST(RunTool, PassesArgumentsUnchangedWithoutAShell) {
    // printf repeats its format for each remaining argument, so every argument ends in a bar and
    // the empty last one adds a bar of its own. A shell would have expanded $HOME and the star.
    const std::vector<std::string> argv = {"printf", "%s|", "a b", "it's", "$HOME", "*", ""};
    const ToolResult result = RunTool(argv);
    EXPECT_EQ(result.exitCode, 0) << Describe(argv, result);
    EXPECT_EQ(result.output, "a b|it's|$HOME|*||");
}

TEST(RunTool, RunsInTheFolderAskedFor) {
    TempDir folder;
    const ToolResult result = RunTool({"pwd", "-P"}, ToolOptions().In(folder.Path()));
    // pwd -P prints the path with symbolic links resolved, so the expected path must be canonical
    // too.
    EXPECT_EQ(result.output, fs::canonical(folder.Path()).string() + "\n");
}

TEST(RunTool, FeedsInputLargerThanAPipeWhileReadingTheOutput) {
    // This is 1,048,576 bytes. If all input were written before any output was read, cat would
    // block on its full output pipe, stop reading, and both sides would wait forever.
    const std::string input(1 << 20, 'x');
    const ToolResult result = RunTool({"cat"}, ToolOptions().Feed(input));
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output.size(), input.size());
    EXPECT_EQ(result.output, input);
}

TEST(RunTool, AProgramThatIsNotThereDoesNotRun) {
    const ToolResult result = RunTool({"qvt-no-such-program"});
    // A program that cannot be started gives the same -1 as one killed by a signal, so the code
    // alone does not tell them apart.
    EXPECT_EQ(result.exitCode, -1);
}

// The key of a name is made once and outlives the test's own temporary folder (a system root
// points TMPDIR at one that goes with the test); another name is another key.
TEST(CachedKey, OneKeyPerNameForTheProgramsLife) {
    fs::path first;
    std::string firstKey;
    {
        SystemRoot root;
        first = CachedKey("support test signer", 1024);
        // The key's text is kept in memory to compare after the root and its TMPDIR are gone.
        firstKey = ReadText(first);
        EXPECT_NE(firstKey.find("PRIVATE KEY"), std::string::npos);
    }
    ASSERT_TRUE(fs::exists(first));
    EXPECT_EQ(CachedKey("support test signer", 1024), first);
    // The same path is not enough: a key made anew in the same file would pass the check above and
    // fail this one.
    EXPECT_EQ(ReadText(first), firstKey);
    const fs::path other = CachedKey("support test authority", 1024);
    EXPECT_NE(other, first);
    EXPECT_NE(ReadText(other), firstKey);
    const ToolResult checked = Openssl({"pkey", "-in", other.string(), "-noout"});
    EXPECT_EQ(checked.exitCode, 0) << checked.errors;
}

TEST(Files, WriteThenReadBytesAndText) {
    TempDir folder;
    // A zero byte, a line feed and a carriage return would show a read or write that stops at a
    // terminator or translates line ends.
    const Bytes bytes = {0x00, 0xFF, 0x0A, 0x0D};
    WriteFile(folder.Path() / "b", bytes);
    EXPECT_EQ(ReadFile(folder.Path() / "b"), bytes);
    WriteFile(folder.Path() / "b", "shorter");
    EXPECT_EQ(ReadText(folder.Path() / "b"), "shorter");
    // A missing file reads as empty instead of throwing, so a caller cannot tell it from an empty
    // file. Writing does throw when the parent folder is missing.
    EXPECT_TRUE(ReadFile(folder.Path() / "missing").empty());
    EXPECT_THROW(WriteFile(folder.Path() / "no" / "such" / "folder", "x"), std::runtime_error);
}

TEST(Files, DataComesFromTheFolderTheRegistrationNames) {
    EXPECT_EQ(ReadText(DataPath("sample.txt")), "one line\n");
    TempDir folder;
    // The target folder does not exist yet, and the files land directly in it, not in a subfolder
    // named copy.
    CopyData("copy", folder.Path() / "into");
    EXPECT_EQ(ReadText(folder.Path() / "into" / "a.txt"), "first\n");
    EXPECT_EQ(ReadText(folder.Path() / "into" / "b.txt"), "second\n");
}

TEST(Bytes, HexTextsBothWays) {
    struct Case {
        const char* text;
        Bytes bytes;
        const char* shown;
    };
    // Colons, spaces and line breaks are skipped and either letter case is read, while the way
    // back gives upper case pairs with single spaces: ff:0a, a line break and 7B become FF 0A 7B.
    const Case cases[] = {
        {"", {}, ""},
        {"30 03 02 01 05", {0x30, 0x03, 0x02, 0x01, 0x05}, "30 03 02 01 05"},
        {"ff:0a\n7B", {0xFF, 0x0A, 0x7B}, "FF 0A 7B"},
        {"abc", {0xAB}, "AB"},  // a lone last digit is dropped
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Hex(c.text), c.bytes) << c.text;
        EXPECT_EQ(ToHex(c.bytes), c.shown) << c.text;
    }
}

TEST(Servers, AServerThatDoesNotLoadIsAFailure) {
    SystemRoot root;
    // The root is fresh, so the module cannot exist. Any failing HRESULT passes, not one
    // particular code.
    EXPECT_TRUE(FAILED(RegisterServer((root.Path() / "missing.so").string())));
}

}  // namespace
}  // namespace qvt::test
