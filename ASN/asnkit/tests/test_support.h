// Helpers for asnkit's tests: a private temporary folder per test, owned results of the
// exports, and the real `openssl` and `base64` commands.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "asnkit/asnkit.h"

namespace asnkit::test {

using Bytes = std::vector<uint8_t>;

// Frees with AU_Free.
struct AuFree {
    void operator()(void* p) const { AU_Free(p); }
};
template <class T>
using AuPtr = std::unique_ptr<T, AuFree>;
struct OidFree {
    void operator()(OID* p) const { AU_oidFree(p); }
};
using OidPtr = std::unique_ptr<OID, OidFree>;

Bytes Hex(const std::string& text);
std::string ToHex(const uint8_t* p, size_t n);
inline std::string ToHex(const Bytes& b) { return ToHex(b.data(), b.size()); }

Bytes ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const void* bytes, size_t size);
inline void WriteFile(const std::filesystem::path& path, const Bytes& bytes) {
    WriteFile(path, bytes.data(), bytes.size());
}
// Runs a command through the shell; its exit code, and its standard output in `out`.
int RunCommand(const std::string& command, std::string* out = nullptr);
// Deterministic pseudo-random bytes.
Bytes SomeBytes(size_t n, uint32_t seed);

// Each test gets its own temporary folder (TMPDIR and the system root), removed afterwards.
class TempDirTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    std::filesystem::path root_;
};

}  // namespace asnkit::test
