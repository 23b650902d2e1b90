// Reading and writing whole files, temporary folders, environment variables and a full device
// in tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "testing/Bytes.h"

namespace qvt::test {

// The file's bytes, or its text; empty if it cannot be read.
Bytes ReadFile(const std::filesystem::path& path);
std::string ReadText(const std::filesystem::path& path);
// Replaces the file's contents; throws std::runtime_error if it cannot be written.
void WriteFile(const std::filesystem::path& path, const void* data, size_t size);
inline void WriteFile(const std::filesystem::path& path, const Bytes& bytes) {
    WriteFile(path, bytes.data(), bytes.size());
}
inline void WriteFile(const std::filesystem::path& path, std::string_view text) {
    WriteFile(path, text.data(), text.size());
}

// A large input for benchmarks: `mebibytes` MiB of pseudo-random bytes (xorshift, the same
// for every run) written to `path` and flushed to the disk, so that what reads it later reads
// from the page cache without the kernel writing it back meanwhile. The size is
// $QVT_BENCH_MIB when set, else `mebibytes`; answers the size in bytes. Throws
// std::runtime_error if it cannot be written.
uint64_t WriteBenchInput(const std::filesystem::path& path, uint64_t mebibytes);

// A file of the test's data folder: the folder the test's registration names
// (qvt_add_test ... DATA <folder>, passed in QVT_TEST_DATA). Throws std::runtime_error when
// the test has no data folder.
std::filesystem::path DataPath(std::string_view name);
// Copies every file of a data sub-folder into `folder` (created if missing).
void CopyData(std::string_view subFolder, const std::filesystem::path& folder);

// A new, empty folder under the temporary folder ($TMPDIR, else /tmp), removed with all it
// holds when the object goes. Throws std::runtime_error if it cannot be made.
class TempDir {
public:
    explicit TempDir(std::string_view prefix = "qvt_test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Sets (or, without a value, removes) an environment variable for the object's life; the
// previous value, or its absence, comes back afterwards.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// A full device for the object's life: the process writes no file beyond `bytes`
// (RLIMIT_FSIZE, with SIGXFSZ ignored, so a write past the limit fails with EFBIG as one on a
// full device fails with ENOSPC). The limit and the signal's action come back afterwards.
// Process-wide: for a test that runs no other thread while it holds it.
class FileSizeLimit {
public:
    explicit FileSizeLimit(uint64_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    uint64_t old_;
    void (*oldAction_)(int);
};

}  // namespace qvt::test
