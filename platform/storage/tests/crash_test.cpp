// Crash safety: a process killed with SIGKILL at random moments while it commits a document
// leaves the old document byte for byte or the complete new one, which olefile opens.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "StorageTestSupport.h"
#include "testing/Files.h"
#include "testing/Tool.h"

namespace qvt::storage::test {
namespace {

namespace fs = std::filesystem;
using qvt::test::TempDir;

// The size of the signature stream the child writes and the number of kills. The quick form
// (the sanitizer builds) writes enough that a commit writes the new file in many pieces; with
// QVT_STORAGE_CRASH_FULL set (the release build's test) the trial is 200 MiB killed 20 times.
struct Trial {
    size_t streamSize;
    int kills;
};
Trial TrialSize() {
    const char* full = std::getenv("QVT_STORAGE_CRASH_FULL");
    if (full != nullptr && *full != '\0' && std::string(full) != "0") return {200u << 20, 20};
    return {4u << 20, 6};
}

// The digest of the bytes storage_tool writes for a seed: the first `size` bytes of its
// generator's sequence.
std::string ToolPatternDigest(size_t size, uint32_t seed) {
    uint32_t x = seed;
    size_t done = 0;
    return Sha256Hex([&](char* buffer, size_t room) {
        const size_t take = std::min(room, size - done);
        for (size_t k = 0; k < take; ++k) {
            x = x * 1103515245u + 12345u;
            buffer[k] = static_cast<char>(x >> 24);
        }
        done += take;
        return take;
    });
}

std::string FileDigest(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Sha256Hex([&](char* buffer, size_t room) {
        in.read(buffer, static_cast<std::streamsize>(room));
        return static_cast<size_t>(in.gcount());
    });
}

// The digest of a stream as we read it.
std::string StreamDigest(IStorage* root, const char16_t* name) {
    ComPtr<IStream> stream;
    if (root->OpenStream(name, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &stream) != S_OK) {
        return "<no stream>";
    }
    return Sha256Hex([&](char* buffer, size_t room) {
        ULONG got = 0;
        return stream->Read(buffer, static_cast<ULONG>(room), &got) == S_OK ? size_t{got} : 0;
    });
}

// A child committing the stream of `seed`, once it has said "ready" (just before Commit).
struct Child {
    pid_t pid = -1;
    int output = -1;
};

Child StartCommit(const fs::path& path, size_t streamSize, uint32_t seed) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    const std::string size = std::to_string(streamSize);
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
    const Trial size = TrialSize();
    TempDir dir;
    const fs::path path = dir.Path() / "big.doc";
    fs::copy_file(qvt::test::DataPath("fixture.doc"), path);
    // A first commit, run to its end, makes the starting document and tells how long a
    // commit runs here.
    Child first = StartCommit(path, size.streamSize, 1);
    ASSERT_TRUE(WaitReady(first));
    const auto started = std::chrono::steady_clock::now();
    const int status = Finish(first);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const auto span = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - started);

    // olefile opens a document that a trial left, with the stream's new bytes.
    const std::vector<std::string> olefile{
        "/usr/bin/python3", "-c",
        "import hashlib, olefile, sys\n"
        "ole = olefile.OleFileIO(sys.argv[1])\n"
        "print(hashlib.sha256(ole.openstream('Quenda-30').read()).hexdigest(),\n"
        "      len(ole.openstream('WordDocument').read()))\n",
        path.string()};
    std::mt19937 random(20261215);
    uint32_t current = 1;
    int kept = 0;
    int replaced = 0;
    std::string old = FileDigest(path);
    for (int trial = 0; trial < size.kills; ++trial) {
        const uint32_t seed = current + 1;
        Child child = StartCommit(path, size.streamSize, seed);
        ASSERT_TRUE(WaitReady(child)) << "trial " << trial;
        std::uniform_int_distribution<int64_t> moment(0, span.count() * 5 / 4);
        std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
        kill(child.pid, SIGKILL);
        Finish(child);
        const std::string now = FileDigest(path);
        if (now == old) {
            ++kept;
            continue;
        }
        // Not the old bytes: the new document, whole, as we and olefile read it.
        const std::string digest = ToolPatternDigest(size.streamSize, seed);
        {
            ComPtr<IStorage> root = Open(path, STGM_READ | STGM_PRIORITY);
            ASSERT_TRUE(root) << "trial " << trial;
            EXPECT_EQ(StreamDigest(root.get(), u"Quenda-30"), digest) << "trial " << trial;
        }
        const qvt::test::ToolResult result = qvt::test::RunTool(olefile);
        EXPECT_EQ(result.exitCode, 0) << "trial " << trial << ": " << result.errors;
        EXPECT_EQ(result.output, digest + " 3631\n") << "trial " << trial;
        ++replaced;
        current = seed;
        old = now;
    }
    RecordProperty("stream_bytes", static_cast<int>(size.streamSize));
    RecordProperty("kept", kept);
    RecordProperty("commit_us", static_cast<int>(span.count()));
    RecordProperty("replaced", replaced);
}

}  // namespace
}  // namespace qvt::storage::test
