/*
 * Helpers with which tests read, write and copy files and change process state for the length of a
 * scope. TempDir, ScopedEnv and FileSizeLimit make their change in the constructor and undo it in
 * the destructor, so nested ones must end in reverse order. The environment, the size limit and
 * the signal action belong to the whole process, so its other threads see the change too.
 */
#include "testing/Files.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

namespace fs = std::filesystem;

namespace qvt::test {

Bytes ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const fs::path& path, const void* data, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    out.close();
    // close flushes the stream's buffer first, so a write that fails only then, as on a full disk,
    // is still seen here.
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

fs::path DataPath(std::string_view name) {
    const char* folder = std::getenv("QVT_TEST_DATA");
    if (folder == nullptr || *folder == '\0') {
        throw std::runtime_error("the test has no data folder (qvt_add_test ... DATA)");
    }
    return fs::path(folder) / name;
}

void CopyData(std::string_view subFolder, const fs::path& folder) {
    fs::create_directories(folder);
    // The walk does not enter subfolders, and a file of the same name in the target is replaced.
    for (const auto& entry : fs::directory_iterator(DataPath(subFolder))) {
        if (entry.is_regular_file()) {
            fs::copy_file(entry.path(), folder / entry.path().filename(),
                          fs::copy_options::overwrite_existing);
        }
    }
}

TempDir::TempDir(std::string_view prefix) {
    std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "_XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot make a temporary folder " + pattern);
    }
    // mkdtemp has replaced the X characters in place, so pattern now holds the real name.
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    // The value is copied because setenv or unsetenv may invalidate the pointer from getenv.
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value) {
        ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

ScopedEnv::~ScopedEnv() {
    if (old_) {
        ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

FileSizeLimit::FileSizeLimit(uint64_t bytes) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0) throw std::runtime_error("no file size limit");
    old_ = limit.rlim_cur;
    // Growing a file past the limit raises SIGXFSZ, which ends the process by default; with the
    // signal ignored, the write fails with EFBIG instead.
    oldAction_ = std::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit moves, so the destructor can raise it again under the unchanged hard
    // limit.
    limit.rlim_cur = static_cast<rlim_t>(bytes);
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
        // No destructor runs after a throw from the constructor, so the signal action is put back
        // here.
        std::signal(SIGXFSZ, oldAction_);
        throw std::runtime_error("the file size limit cannot be set");
    }
}

FileSizeLimit::~FileSizeLimit() {
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = static_cast<rlim_t>(old_);
    ::setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, oldAction_);
}

uint64_t WriteBenchInput(const fs::path& path, uint64_t mebibytes) {
    const char* mib = std::getenv("QVT_BENCH_MIB");
    // The shift turns mebibytes into bytes: 3 becomes 3145728. QVT_BENCH_MIB, when set, overrides
    // the argument.
    const uint64_t bytes = (mib != nullptr ? std::strtoull(mib, nullptr, 10) : mebibytes) << 20;
    {
        std::ofstream out(path, std::ios::binary);
        std::vector<uint64_t> block((1 << 20) / sizeof(uint64_t));
        uint64_t state = 0x9E3779B97F4A7C15ull;
        for (uint64_t done = 0; done < bytes; done += 1 << 20) {
            for (uint64_t& word : block) {
                state ^= state << 13;
                state ^= state >> 7;
                state ^= state << 17;
                word = state;
            }
            out.write(reinterpret_cast<const char*>(block.data()), 1 << 20);
        }
        if (!out) throw std::runtime_error("cannot write " + path.string());
    }
    // fsync acts on the file, not on one descriptor, so this read-only one also flushes what the
    // closed stream wrote.
    const int written = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const bool flushed = written >= 0 && ::fsync(written) == 0;
    if (written >= 0) ::close(written);
    if (!flushed) throw std::runtime_error("cannot flush " + path.string());
    return bytes;
}

}  // namespace qvt::test
