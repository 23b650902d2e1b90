// Helpers for asnkit's tests: a private system root and temporary folder per test, owned
// results of the exports (files, hex texts and programs come from the shared test support).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "asnkit/asnkit.h"
#include "testing/Bytes.h"
#include "testing/Files.h"
#include "testing/SystemRoot.h"
#include "testing/Tool.h"

namespace asnkit::test {

// The shared test support: files, hex texts, programs, system roots.
using namespace qvt::test;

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

// A folder of objects made by the `openssl` command: the files of the data sub-folder
// `dataFolder` copied into a new temporary folder and its script `make.sh` run there. A
// failing script fails the test.
std::unique_ptr<TempDir> MakeCorpus(const std::string& dataFolder);

// Deterministic pseudo-random bytes.
Bytes SomeBytes(size_t n, uint32_t seed);

// Each test gets its own system root and temporary folder (TMPDIR), `root_`, removed
// afterwards.
using TempDirTest = qvt::test::SystemRootTest;

}  // namespace asnkit::test
