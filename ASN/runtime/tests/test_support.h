// Helpers for the runtime tests: hex bytes, small element trees, a private temporary
// folder per test, and running the real `openssl` command.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "asn1rt/runtime.h"

namespace asn1rt::test {

using Bytes = std::vector<uint8_t>;

// "30 03 02 01 05" (blanks optional) as bytes.
Bytes Hex(const std::string& text);
// Bytes as upper-case hex pairs separated by blanks.
std::string ToHex(const uint8_t* p, size_t n);
inline std::string ToHex(const Bytes& b) { return ToHex(b.data(), b.size()); }

// A primitive element with the given contents, and a constructed one with children.
PE* Prim(uint8_t cls, uint16_t tag, const Bytes& contents);
PE* Cons(uint8_t cls, uint16_t tag, std::initializer_list<PE*> children, int32_t kind = 0);

// The plain or DER encoding of a tree; the tree is left as it was (a copy is written).
Bytes Plain(const PE* pe);
Bytes Der(const PE* pe);
// Reads BER bytes; the caller owns the tree.
PE* Read(const Bytes& ber);

Bytes ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const Bytes& bytes);

// Runs a command through the shell; returns its exit code, its standard output in `out`.
int RunCommand(const std::string& command, std::string* out = nullptr);

// Each test gets its own temporary folder (TMPDIR), so temporary files can be counted.
class RuntimeTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // The runtime's "Zul" files that exist now.
    std::vector<std::filesystem::path> ZulFiles() const;
    std::filesystem::path root_;

private:
    std::string old_tmpdir_;
    bool had_tmpdir_ = false;
};

}  // namespace asn1rt::test
