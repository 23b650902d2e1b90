// What the tests of the document flows share: the flow environment, made once for the
// program; each test loads ZulOffice afresh and works in a folder of its own, its dialogs
// answered by its script.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "FlowEnvironment.h"
#include "testing/Files.h"
#include "ui/testing/scripted_test.h"
#include "win/module.h"

namespace zuloffice::test {

inline constexpr int kSignerPage = 243;       // the signing page listing the signer's certificates
inline constexpr int kDeclarationPage = 130;  // the declaration the signer confirms with Sign
inline constexpr char kCaption[] = "MS Office Add-In Message";

class FlowTest : public qvt::ui::testing::ScriptedTest {
public:
    static void SetUpTestSuite();
    static void TearDownTestSuite();

protected:
    void SetUp() override;
    void TearDown() override;

    FARPROC Bound(const char* name);
    std::filesystem::path Folder() const { return folder_->Path(); }
    // The DER certificate of the token's signer, and its PEM key and certificate files.
    static const std::string& SignerCertificate();
    struct KeyFiles {
        std::filesystem::path key, certificate;
    };
    static KeyFiles SignerFiles();

    // A copy of a LibreOffice fixture (fixture.doc, fixture.xls) in the test's folder.
    std::filesystem::path CopyFixture(const char* fixture, const std::string& name);

    // Answers the pages of one interactive signing: the token's signer, then the declaration.
    void ScriptSigning();

    // The document's elements as olefile reads them (name, sizes, times and digest),
    // "Quenda-30" left out.
    static std::string ElementsWithoutSignature(const std::filesystem::path& document);
    // The paths of the document's elements, as olefile lists them.
    static std::string Listing(const std::filesystem::path& document);

    HMODULE module_ = nullptr;

    // In a child process that is about to exit: the shared environment is left to the
    // parent (its system root is not removed by the child's exit).
    static void LeaveSuiteToParent();

private:
    static std::unique_ptr<FlowEnvironment>& TheSuite();
    std::unique_ptr<qvt::test::TempDir> folder_;
};

// The export of the loaded module under the header's name and type.
#define EXPORT(name) reinterpret_cast<decltype(&name)>(Bound(#name))

}  // namespace zuloffice::test
