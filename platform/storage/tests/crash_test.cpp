// Crash safety: a process killed with SIGKILL at random moments while it commits a document
// leaves the old document byte for byte or the complete new one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "StorageTestSupport.h"
#include "testing/Files.h"

namespace qvt::storage::test {
namespace {

namespace fs = std::filesystem;
using qvt::test::ReadFile;
using qvt::test::TempDir;

// The size of the signature stream the child writes: large enough that the commit takes a
// while (several FileReplacement flushes), small enough for a few seconds under the
// sanitizers.
constexpr size_t kStreamSize = 24u << 20;
constexpr int kTrials = 12;

// The bytes storage_tool writes for a seed.
std::string ToolPattern(size_t size, uint32_t seed) {
    std::string out(size, '\0');
    uint32_t x = seed;
    size_t i = 0;
    while (i < size) {
        for (size_t k = 0; k < (1u << 20); ++k) {
            x = x * 1103515245u + 12345u;
            if (i + k < size) out[i + k] = static_cast<char>(x >> 24);
        }
        i += 1u << 20;
    }
    return out;
}

pid_t StartCommit(const fs::path& path, uint32_t seed) {
    const pid_t pid = fork();
    if (pid == 0) {
        const std::string size = std::to_string(kStreamSize);
        const std::string seedText = std::to_string(seed);
        execl(STORAGE_TOOL, STORAGE_TOOL, "commit", path.c_str(), size.c_str(), seedText.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

TEST(CrashSafety, KilledCommitLeavesOldOrNewDocument) {
    TempDir dir;
    const fs::path path = dir.Path() / "big.doc";
    fs::copy_file(qvt::test::DataPath("fixture.doc"), path);
    // A first commit, run to its end, makes the starting document and tells how long a
    // commit runs here.
    const auto started = std::chrono::steady_clock::now();
    int status = 0;
    const pid_t first = StartCommit(path, 1);
    ASSERT_EQ(waitpid(first, &status, 0), first);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const auto span = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - started);

    std::mt19937 random(20261215);
    uint32_t current = 1;
    int replaced = 0;
    int kept = 0;
    for (int trial = 0; trial < kTrials; ++trial) {
        const qvt::test::Bytes old = ReadFile(path);
        const uint32_t seed = current + 1;
        const pid_t child = StartCommit(path, seed);
        std::uniform_int_distribution<int64_t> moment(0, span.count() * 5 / 4);
        std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
        kill(child, SIGKILL);
        ASSERT_EQ(waitpid(child, &status, 0), child);
        if (ReadFile(path) == old) {
            ++kept;
            continue;
        }
        // Not the old bytes: the new document, whole.
        const std::vector<std::string> lines = OlefileWalk(path);
        ASSERT_FALSE(lines.empty()) << "trial " << trial;
        ComPtr<IStorage> root = Open(path, STGM_READ | STGM_PRIORITY);
        ASSERT_TRUE(root) << "trial " << trial;
        EXPECT_EQ(GetStream(root.get(), u"Quenda-30"), ToolPattern(kStreamSize, seed))
            << "trial " << trial;
        EXPECT_EQ(GetStream(root.get(), u"WordDocument").size(), 3631u);
        current = seed;
        ++replaced;
    }
    RecordProperty("kept", kept);
    RecordProperty("replaced", replaced);
}

}  // namespace
}  // namespace qvt::storage::test
