// Secrets: contents, wiping of dropped bytes, moves without copies, and comparison.
#include "win/secret.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <type_traits>

#include "win/scope_exit.h"

namespace win::test {
namespace {

using qvt::win::SecretBytes;
using qvt::win::SecretString;

// Secrets never turn into plain texts or get copied behind the caller's back.
static_assert(!std::is_convertible_v<const SecretString&, std::string>);
static_assert(!std::is_convertible_v<const SecretString&, std::string_view>);
static_assert(!std::is_convertible_v<const SecretString&, const char*>);
static_assert(!std::is_copy_constructible_v<SecretString>);
static_assert(!std::is_copy_assignable_v<SecretString>);
static_assert(!std::is_copy_constructible_v<SecretBytes>);
static_assert(std::is_nothrow_move_constructible_v<SecretBytes>);
static_assert(std::is_nothrow_move_constructible_v<SecretString>);

bool AllZero(const void* data, size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) {
        if (bytes[i] != 0) return false;
    }
    return true;
}

TEST(Secret, CleanseMemoryZeroes) {
    char buffer[] = "a PIN of 1234";
    qvt::win::CleanseMemory(buffer, sizeof buffer);
    EXPECT_TRUE(AllZero(buffer, sizeof buffer));
    qvt::win::CleanseMemory(nullptr, 0);
}

// The bytes a shrink drops are wiped while the memory still belongs to the secret.
TEST(Secret, ShrinkingBytesWipesTheDroppedTail) {
    SecretBytes key("0123456789abcdef", 16);
    const uint8_t* memory = key.data();
    key.resize(4);
    EXPECT_EQ(key.data(), memory);  // same allocation, so the tail is still ours to read
    EXPECT_EQ(std::memcmp(key.data(), "0123", 4), 0);
    EXPECT_TRUE(AllZero(memory + 4, 12));
    key.resize(6);
    EXPECT_TRUE(AllZero(key.data() + 4, 2));
}

TEST(Secret, ErasingTextWipesTheFreedTail) {
    SecretString pin("secret-1234");
    const char* memory = pin.c_str();
    pin.erase(0, 7);
    EXPECT_EQ(pin.view(), "1234");
    EXPECT_EQ(pin.c_str(), memory);
    EXPECT_TRUE(AllZero(memory + 5, 7));  // past the terminator: the old last seven bytes
}

TEST(Secret, MovingHandsTheAllocationOverAndEmptiesTheSource) {
    SecretBytes bytes("key", 3);
    const uint8_t* memory = bytes.data();
    SecretBytes movedBytes(std::move(bytes));
    EXPECT_EQ(movedBytes.data(), memory);
    EXPECT_TRUE(bytes.empty());  // NOLINT(bugprone-use-after-move): the documented state

    SecretString text("password");
    const char* textMemory = text.c_str();
    SecretString target("old");
    target = std::move(text);
    EXPECT_EQ(target.c_str(), textMemory);
    EXPECT_EQ(target.view(), "password");
    EXPECT_TRUE(text.empty());  // NOLINT(bugprone-use-after-move)
    EXPECT_STREQ(text.c_str(), "");
}

TEST(Secret, TextEdits) {
    struct Case {
        const char* name;
        void (*edit)(SecretString&);
        std::string_view expected;
    };
    const Case cases[] = {
        {"append", [](SecretString& s) { s.append("-9"); }, "abcd-9"},
        {"push_back", [](SecretString& s) { s.push_back('!'); }, "abcd!"},
        {"insert in the middle", [](SecretString& s) { s.insert(2, "XY"); }, "abXYcd"},
        {"insert past the end", [](SecretString& s) { s.insert(99, "Z"); }, "abcdZ"},
        {"erase to the end", [](SecretString& s) { s.erase(1); }, "a"},
        {"erase past the end", [](SecretString& s) { s.erase(9, 1); }, "abcd"},
        {"pop_back", [](SecretString& s) { s.pop_back(); }, "abc"},
        {"assign", [](SecretString& s) { s.assign("new"); }, "new"},
        {"clear", [](SecretString& s) { s.clear(); }, ""},
    };
    for (const Case& c : cases) {
        SecretString text("abcd");
        c.edit(text);
        EXPECT_EQ(text.view(), c.expected) << c.name;
        EXPECT_EQ(text.size(), c.expected.size()) << c.name;
        EXPECT_EQ(text.c_str()[text.size()], '\0') << c.name;
    }
    SecretString empty;
    empty.pop_back();
    EXPECT_STREQ(empty.c_str(), "");
}

TEST(Secret, EqualityByLengthAndContents) {
    struct Case {
        std::string_view a, b;
        bool equal;
    };
    const Case cases[] = {
        {"", "", true},           {"1234", "1234", true}, {"1234", "1235", false},
        {"1234", "12345", false}, {"", "0", false},       {std::string_view("a\0b", 3), "a", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SecretString(c.a) == SecretString(c.b), c.equal) << c.a << " / " << c.b;
        EXPECT_EQ(SecretBytes(c.a.data(), c.a.size()) == SecretBytes(c.b.data(), c.b.size()),
                  c.equal)
            << c.a << " / " << c.b;
    }
    SecretString original("pin");
    SecretString copy = original.Clone();
    EXPECT_TRUE(copy == original);
    EXPECT_NE(copy.c_str(), original.c_str());
}

TEST(ScopeExit, RunsOnceUnlessReleased) {
    int runs = 0;
    {
        auto action = qvt::win::ScopeExit([&] { ++runs; });
        auto moved = std::move(action);
    }
    EXPECT_EQ(runs, 1);
    {
        auto action = qvt::win::ScopeExit([&] { ++runs; });
        action.Release();
    }
    EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace win::test

namespace win::test {
namespace {

// The text a child process holds, made at run time so that no copy of it lies in the
// program's own image.
std::string Marker() {
    std::string marker;
    for (const char* piece : {"core-", "marker-", "password-", "7Qz"}) marker += piece;
    for (char& c : marker) c = static_cast<char>(c ^ 0x20);
    return marker;
}

// Whether the core files a killed child left in `folder` hold the marker ("" when none was
// written, "found" or "clean" otherwise). No plain copy of the marker outlives the call: the
// children forked later would carry it into their cores.
std::string CoreHolds(const std::string& folder) {
    std::string answer;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (!entry.path().filename().string().starts_with("core")) continue;
        const int fd = open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        bool found = false;
        if (fd >= 0 && fstat(fd, &st) == 0 && st.st_size > 0) {
            const size_t size = static_cast<size_t>(st.st_size);
            void* bytes = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
            if (bytes != MAP_FAILED) {
                std::string text = Marker();
                for (char& c : text) c = static_cast<char>(c ^ 0x20);
                found = memmem(bytes, size, text.data(), text.size()) != nullptr;
                qvt::win::CleanseMemory(text.data(), text.size());
                munmap(bytes, size);
            }
        }
        if (fd >= 0) close(fd);
        answer = found ? "found" : "clean";
        std::filesystem::remove(entry.path());
    }
    return answer;
}

// A child that holds the marker (as a secret or as a plain text) and dies of SIGABRT with
// core files allowed, in `folder`.
void DieHolding(const std::string& folder, bool asSecret) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
        if (chdir(folder.c_str()) != 0 || setrlimit(RLIMIT_CORE, &unlimited) != 0) _exit(1);
        SecretString secret;
        std::string plain;
        for (const char c : Marker()) {
            if (asSecret) {
                secret.push_back(static_cast<char>(c ^ 0x20));
            } else {
                plain.push_back(static_cast<char>(c ^ 0x20));
            }
        }
        raise(SIGABRT);
        _exit(2);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status));
}

// A core written while a process holds a password shows nothing of it: the process keeps
// out of core files while it holds a secret, and is as it was once it holds none.
TEST(SecretCoreTest, ACoreOfAProcessHoldingAPasswordDoesNotShowIt) {
    std::string folder = (std::filesystem::temp_directory_path() / "qvt-core-XXXXXX").string();
    ASSERT_NE(mkdtemp(folder.data()), nullptr);
    const auto removeFolder = qvt::win::ScopeExit([&] { std::filesystem::remove_all(folder); });

    DieHolding(folder, true);
    const std::string secret = CoreHolds(folder);
    // The same text held plainly shows that this machine writes cores and the search finds it.
    DieHolding(folder, false);
    const std::string plain = CoreHolds(folder);
    if (plain.empty()) GTEST_SKIP() << "this machine writes no core files into the folder";
    ASSERT_EQ(plain, "found");
    EXPECT_NE(secret, "found");

    const int before = prctl(PR_GET_DUMPABLE);
    {
        const SecretString held(std::string_view("x"));
        EXPECT_EQ(prctl(PR_GET_DUMPABLE), 0);
    }
    EXPECT_EQ(prctl(PR_GET_DUMPABLE), before);
}

}  // namespace
}  // namespace win::test
