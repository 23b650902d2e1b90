// Helpers for the runtime tests: small element trees and a private system root and
// temporary folder per test (files, hex texts and the `openssl` command come from the shared
// test support).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "asn1rt/runtime.h"
#include "testing/Bytes.h"
#include "testing/Files.h"
#include "testing/SystemRoot.h"
#include "testing/Tool.h"

namespace asn1rt::test {

// The shared test support: files, hex texts, programs, system roots.
using namespace qvt::test;

// A primitive element with the given contents, and a constructed one with children.
PE* Prim(uint8_t cls, uint16_t tag, const Bytes& contents);
PE* Cons(uint8_t cls, uint16_t tag, std::initializer_list<PE*> children, int32_t kind = 0);

// The plain or DER encoding of a tree; the tree is left as it was (a copy is written).
Bytes Plain(const PE* pe);
Bytes Der(const PE* pe);
// Reads BER bytes; the caller owns the tree.
PE* Read(const Bytes& ber);

// Each test gets its own system root and temporary folder (TMPDIR), so temporary files can
// be counted, and starts with no last error.
class RuntimeTest : public qvt::test::SystemRootTest {
protected:
    void SetUp() override;
    // The runtime's "Zul" files that exist now.
    std::vector<std::filesystem::path> ZulFiles() const;
};

}  // namespace asn1rt::test
