/*
 * Carries one shared FlowEnvironment through the suite and gives each test its own module load and
 * folder. SetUpTestSuite publishes the environment only once Create has succeeded, so after a
 * failure each SetUp stops at its null check. The helpers copy fixtures, script the signing pages
 * and turn a document's elements into text that tests can compare.
 */
#include "FlowFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "StorageTestSupport.h"

namespace zuloffice::test {

namespace fs = std::filesystem;

std::unique_ptr<FlowEnvironment>& FlowTest::TheSuite() {
    static std::unique_ptr<FlowEnvironment> environment;
    return environment;
}

void FlowTest::SetUpTestSuite() {
    auto environment = std::make_unique<FlowEnvironment>();
    std::string error;
    ASSERT_TRUE(environment->Create(&error)) << error;
    TheSuite() = std::move(environment);
}

void FlowTest::TearDownTestSuite() { TheSuite().reset(); }

void FlowTest::LeaveSuiteToParent() {
    // Kept reachable, so that the child's exit reports no leak.
    [[maybe_unused]] static FlowEnvironment* left = nullptr;
    // release() gives up ownership without running the destructor, which would remove files the
    // parent still uses.
    left = TheSuite().release();
}

void FlowTest::SetUp() {
    ScriptedTest::SetUp();
    ASSERT_NE(TheSuite(), nullptr);
    folder_ = std::make_unique<qvt::test::TempDir>("zuloffice-flow");
    module_ = LoadLibrary(ZULOFFICE_MODULE);
    ASSERT_NE(module_, nullptr);
}

void FlowTest::TearDown() {
    // Unloading comes before the folder is removed, so the add-in's own cleanup still finds its
    // files. A test that unloads the module itself sets module_ to null.
    if (module_ != nullptr) FreeLibrary(module_);
    folder_.reset();
    ScriptedTest::TearDown();
}

FARPROC FlowTest::Bound(const char* name) {
    FARPROC bound = GetProcAddress(module_, name);
    // An EXPECT, since ASSERT cannot be used in a function that returns a value; a missing export
    // comes back as null.
    EXPECT_NE(bound, nullptr) << name;
    return bound;
}

const std::string& FlowTest::SignerCertificate() { return TheSuite()->SignerCertificate(); }
FlowTest::KeyFiles FlowTest::SignerFiles() {
    return {TheSuite()->SignerKeyFile(), TheSuite()->SignerCertificateFile()};
}

fs::path FlowTest::CopyFixture(const char* fixture, const std::string& name) {
    const fs::path path = Folder() / name;
    fs::copy_file(qvt::test::DataPath(fixture), path, fs::copy_options::overwrite_existing);
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
    return path;
}

void FlowTest::ScriptSigning() {
    script().On(kSignerPage).Click(IDOK);
    script().On(kDeclarationPage).Click(IDOK);
}

std::string FlowTest::ElementsWithoutSignature(const fs::path& document) {
    std::vector<std::string> lines = qvt::storage::test::OlefileWalk(document);
    // The tab closes the name, so an element such as "Quenda-301" would stay in.
    std::erase_if(lines, [](const std::string& line) { return line.starts_with("Quenda-30\t"); });
    std::string joined;
    for (const std::string& line : lines) joined += line + "\n";
    return joined;
}

std::string FlowTest::Listing(const fs::path& document) {
    std::string names;
    for (const std::string& line : qvt::storage::test::OlefileWalk(document)) {
        if (line.starts_with("version\t")) continue;
        names += line.substr(0, line.find('\t')) + "\n";
    }
    return names;
}

}  // namespace zuloffice::test
