// Helpers for asnkit's tests: a private system root and temporary folder per test, owned
// results of the exports (files, hex texts and programs come from the shared test support).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "asn1rt/runtime.h"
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

// Each test gets its own system root and temporary folder (TMPDIR), `root_`, removed
// afterwards.
using TempDirTest = qvt::test::SystemRootTest;

// A folder of objects made by the `openssl` command: the files of the data sub-folder
// `dataFolder` copied into a new temporary folder and its script `make.sh` run there. A
// failing script fails the test.
std::unique_ptr<TempDir> MakeCorpus(const std::string& dataFolder);

// A test suite whose tests share one corpus, made by MakeCorpus(DataFolder) before the
// first test and removed after the last.
template <const char* DataFolder>
class CorpusTest : public TempDirTest {
protected:
    static void SetUpTestSuite() { folder_ = MakeCorpus(DataFolder); }
    static void TearDownTestSuite() { folder_.reset(); }

    static std::filesystem::path Corpus() { return folder_->Path(); }
    static Bytes File(const std::string& name) { return ReadFile(Corpus() / name); }

    static inline std::unique_ptr<TempDir> folder_;
};

// The bytes of an octet buffer, and the same as text.
Bytes Flatten(const asn1rt::qbuf* qb);
std::string Text(const asn1rt::qbuf* qb);

// Deterministic pseudo-random bytes.
Bytes SomeBytes(size_t n, uint32_t seed);

}  // namespace asnkit::test
