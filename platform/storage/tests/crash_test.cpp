// Crash safety: a process killed with SIGKILL at random moments while it commits a document
// leaves the old document byte for byte or the complete new one, which olefile opens.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "StorageTestSupport.h"
#include "testing/Files.h"
#include "testing/Tool.h"

namespace qvt::storage::test {
namespace {

namespace fs = std::filesystem;
using qvt::test::TempDir;

// The signature stream the child writes: large enough that its commit writes the new file
// in many pieces, small enough that the trials take seconds under the sanitizers.
constexpr size_t kStreamSize = 4u << 20;
constexpr int kTrials = 6;

// The bytes storage_tool writes for a seed.
std::string ToolPattern(size_t size, uint32_t seed) {
    std::string out(size, '\0');
    uint32_t x = seed;
    for (size_t i = 0; i < size; i += 1u << 20) {
        for (size_t k = 0; k < (1u << 20); ++k) {
            x = x * 1103515245u + 12345u;
            if (i + k < size) out[i + k] = static_cast<char>(x >> 24);
        }
    }
    return out;
}

// The file's bytes, read in one piece.
std::string Contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes(static_cast<size_t>(fs::file_size(path)), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

// A child committing the stream of `seed`, once it has said "ready" (just before Commit).
struct Child {
    pid_t pid = -1;
    int output = -1;
};

Child StartCommit(const fs::path& path, uint32_t seed) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    const std::string size = std::to_string(kStreamSize);
    const std::string seedText = std::to_string(seed);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        execl(STORAGE_TOOL, STORAGE_TOOL, "commit", path.c_str(), size.c_str(), seedText.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    return {pid, fds[0]};
}

bool WaitReady(const Child& child) {
    char text[6] = {};
    size_t got = 0;
    while (got < sizeof text) {
        const ssize_t n = read(child.output, text + got, sizeof text - got);
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    return std::string(text, 6) == "ready\n";
}

int Finish(const Child& child) {
    int status = 0;
    waitpid(child.pid, &status, 0);
    close(child.output);
    return status;
}

TEST(CrashSafety, KilledCommitLeavesOldOrNewDocument) {
    TempDir dir;
    const fs::path path = dir.Path() / "big.doc";
    fs::copy_file(qvt::test::DataPath("fixture.doc"), path);
    // A first commit, run to its end, makes the starting document and tells how long a
    // commit runs here.
    Child first = StartCommit(path, 1);
    ASSERT_TRUE(WaitReady(first));
    const auto started = std::chrono::steady_clock::now();
    const int status = Finish(first);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const auto span = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - started);

    std::mt19937 random(20261215);
    uint32_t current = 1;
    std::vector<std::pair<fs::path, std::string>> replacements;
    int kept = 0;
    for (int trial = 0; trial < kTrials; ++trial) {
        const std::string old = Contents(path);
        const uint32_t seed = current + 1;
        Child child = StartCommit(path, seed);
        ASSERT_TRUE(WaitReady(child)) << "trial " << trial;
        std::uniform_int_distribution<int64_t> moment(0, span.count() * 5 / 4);
        std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
        kill(child.pid, SIGKILL);
        Finish(child);
        if (Contents(path) == old) {
            ++kept;
            continue;
        }
        // Not the old bytes: the new document, whole.
        ComPtr<IStorage> root = Open(path, STGM_READ | STGM_PRIORITY);
        ASSERT_TRUE(root) << "trial " << trial;
        const std::string digest = Sha256Hex(ToolPattern(kStreamSize, seed));
        EXPECT_EQ(Sha256Hex(GetStream(root.get(), u"Quenda-30")), digest) << "trial " << trial;
        root.Reset();
        const fs::path snapshot = dir.Path() / ("trial" + std::to_string(trial) + ".doc");
        fs::copy_file(path, snapshot);
        replacements.emplace_back(snapshot, digest);
        current = seed;
    }
    // olefile opens every new document that a trial left, with the stream's new bytes.
    std::vector<std::string> argv{
        "/usr/bin/python3", "-c",
        "import hashlib, olefile, sys\n"
        "for name in sys.argv[1:]:\n"
        "    ole = olefile.OleFileIO(name)\n"
        "    print(hashlib.sha256(ole.openstream('Quenda-30').read()).hexdigest(),\n"
        "          len(ole.openstream('WordDocument').read()))\n"};
    std::string expected;
    for (const auto& [snapshot, digest] : replacements) {
        argv.push_back(snapshot.string());
        expected += digest + " 3631\n";
    }
    const qvt::test::ToolResult result = qvt::test::RunTool(argv);
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    EXPECT_EQ(result.output, expected);
    RecordProperty("kept", kept);
    RecordProperty("commit_us", static_cast<int>(span.count()));
    RecordProperty("replaced", static_cast<int>(replacements.size()));
}

}  // namespace
}  // namespace qvt::storage::test
