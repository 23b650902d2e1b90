// Encryption and decryption of documents through the add-in: the installation's default
// profile (signed by the signer's own self-issued certificate, which the machine trusts)
// names the signer's certificate as the recipient and the CryptoAPI family's provider, which
// holds the signer's key for the decryption as well (in a key container that the
// certificate in "MY" names).
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "DefaultProfile.h"
#include "FlowFixture.h"
#include "capi/owners.h"
#include "capi/wincrypt.h"
#include "psui_test_support.h"
#include "testing/CapiSigner.h"
#include "testing/Files.h"
#include "testing/Tool.h"
#include "ui/answers.h"
#include "ui/recorder.h"
#include "win/paths.h"
#include "win/reg_key.h"
#include "win/strings.h"
#include "zuloffice/ZulOffice.h"

namespace zuloffice::test {
namespace {

namespace fs = std::filesystem;
using qvt::test::ReadText;

constexpr char kContainer[] = "office recipient";
constexpr char kDeleteOriginal[] =
    "Do you want to delete the original file?\n\nFor shredding the file after deletion, you must "
    "select the shredding option in the Configuration Manager.";

// The process's current folder for the object's life.
class CurrentFolder {
public:
    explicit CurrentFolder(const fs::path& folder) : previous_(fs::current_path()) {
        fs::current_path(folder);
    }
    ~CurrentFolder() { fs::current_path(previous_); }
    CurrentFolder(const CurrentFolder&) = delete;
    CurrentFolder& operator=(const CurrentFolder&) = delete;

private:
    fs::path previous_;
};

// A folder on /dev/shm (a file system of its own, tmpfs) for the object's life.
class SharedMemoryFolder {
public:
    SharedMemoryFolder() {
        std::string name = "/dev/shm/zuloffice-XXXXXX";
        if (::mkdtemp(name.data()) != nullptr) path_ = name;
    }
    ~SharedMemoryFolder() {
        std::error_code ignored;
        if (!path_.empty()) fs::remove_all(path_, ignored);
    }
    SharedMemoryFolder(const SharedMemoryFolder&) = delete;
    SharedMemoryFolder& operator=(const SharedMemoryFolder&) = delete;
    const fs::path& Path() const { return path_; }

private:
    fs::path path_;
};

// The files under folder (the test's own folder left out) that hold text.
std::vector<fs::path> CopiesOf(const std::string& text, const fs::path& folder,
                               const fs::path& skipped) {
    std::vector<fs::path> copies;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::end(it); ++it) {
        if (it->path() == skipped) {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file() && ReadText(it->path()) == text) copies.push_back(it->path());
    }
    return copies;
}

class EncryptionFlowTest : public FlowTest {
protected:
    void SetUp() override {
        FlowTest::SetUp();
        using namespace psuitest;
        const std::string& der = SignerCertificate();
        profile_.emplace(std::vector<POLICY_HANDLE>{DetailsStatement(
                             kEncryptOp, {Alt(28, Printable(qvt::test::kCapiProvider)),
                                          Alt(29, Seq({Oid("1.2.840.113549.3.7")})),
                                          Alt(30, Ctx(0, Oct(Bytes(der.begin(), der.end())))),
                                          Alt(42, Int(168))})},
                         der, SignerFiles().key, SignerFiles().certificate, Folder() / "profile");
        InstallSignersKey();
    }

    // The signer's key in a key container of the CryptoAPI provider and its certificate in
    // "MY" naming that container, as a user's own encryption credential.
    void InstallSignersKey() {
        const fs::path folder = Folder() / "capi";
        fs::create_directories(folder);
        fs::copy_file(SignerFiles().key, folder / "signer.key");
        fs::copy_file(SignerFiles().certificate, folder / "signer.pem");
        qvt::test::InstallCapiSigner(folder, kContainer);
    }

    // The program's other tests sign with the token's credential alone, without a profile.
    void TearDown() override {
        profile_.reset();
        const qvt::capi::StoreHandle my(CertOpenSystemStore(0, "MY"));
        for (PCCERT_CONTEXT found = CertEnumCertificatesInStore(my.Get(), nullptr);
             found != nullptr; found = CertEnumCertificatesInStore(my.Get(), nullptr)) {
            CertDeleteCertificateFromStore(found);
        }
        HCRYPTPROV deleted = 0;
        CryptAcquireContext(&deleted, kContainer, qvt::test::kCapiProvider, PROV_RSA_FULL,
                            CRYPT_DELETEKEYSET);
        FlowTest::TearDown();
    }

    std::optional<DefaultProfile> profile_;
};

TEST_F(EncryptionFlowTest, AWorkbookIsEncryptedBesideItselfAndDecryptedAgain) {
    const fs::path workbook = CopyFixture("fixture.xls", "book.xls");
    const std::string original = ReadText(workbook);
    // Return on the question keeps the original: No is its default button.
    script().ExpectMessageBox(kDeleteOriginal, qvt::ui::Script::kReturnKey);
    EXPECT_EQ(EXPORT(ZulOfficeEncryptCompoundDocument)(workbook.c_str()), kZulOfficeDone);
    const fs::path container = Folder() / "book.xls.QVT";
    ASSERT_TRUE(fs::exists(container));
    EXPECT_FALSE(fs::exists(Folder() / "book.xls.QVT.part"));
    EXPECT_EQ(ReadText(workbook), original);
    EXPECT_TRUE(script().Empty());

    // Decrypted into the current folder beside the workbook, under the next free name.
    const CurrentFolder inFolder(Folder());
    script().AnswerFileDialog(container.string());
    script().ExpectMessageBox("File decryption successful.", IDOK);
    VARIANT decrypted = EXPORT(ZulOfficeDecryptCompoundDocument)();
    ASSERT_EQ(decrypted.vt, VT_BSTR);
    const std::string name = qvt::com::BstrToUtf8(decrypted.bstrVal);
    VariantClear(&decrypted);
    EXPECT_EQ(name, "book(1).xls");
    EXPECT_EQ(ReadText(Folder() / name), original);
    EXPECT_EQ(fs::status(Folder() / name).permissions() & fs::perms::owner_exec, fs::perms::none);
    const auto& dialogs = qvt::ui::ShownFileDialogs();
    ASSERT_FALSE(dialogs.empty());
    EXPECT_TRUE(dialogs.back().open);
    EXPECT_EQ(dialogs.back().filter, "QVT Encrypted File|*.QVT|");
    // The decrypted file goes when the add-in does.
    FreeLibrary(module_);
    module_ = nullptr;
    EXPECT_FALSE(fs::exists(Folder() / name));
}

TEST_F(EncryptionFlowTest, AnEarlierContainerSurvivesARefusalAndAFailedEncryption) {
    const fs::path workbook = CopyFixture("fixture.xls", "book.xls");
    script().ExpectMessageBox(kDeleteOriginal, IDNO);
    ASSERT_EQ(EXPORT(ZulOfficeEncryptCompoundDocument)(workbook.c_str()), kZulOfficeDone);
    const fs::path container = Folder() / "book.xls.QVT";
    const std::string earlier = ReadText(container);
    const std::string exists = "The file  " + container.string() +
                               "  already exists. \n\t\t Do you want to overwrite it ?";

    // No, then the Save As dialog cancelled.
    script().ExpectMessageBox(exists, IDNO);
    script().CancelFileDialog();
    EXPECT_EQ(EXPORT(ZulOfficeEncryptCompoundDocument)(workbook.c_str()), kZulOfficeFailed);
    EXPECT_EQ(ReadText(container), earlier);
    EXPECT_EQ(qvt::ui::ShownFileDialogs().back().filter, "QVT Encrypted File|*.QVT|");
    EXPECT_FALSE(qvt::ui::ShownFileDialogs().back().open);

    // Yes, then an encryption that fails (the document is a folder now): the earlier
    // container stays as it was and nothing of the new one is left.
    fs::rename(workbook, Folder() / "moved.xls");
    fs::create_directory(workbook);
    script().ExpectMessageBox(exists, IDYES);
    std::string error;
    ASSERT_TRUE(qvt::ui::SetAnswerRules("msgbox \"\" = 1\n", &error)) << error;
    EXPECT_EQ(EXPORT(ZulOfficeEncryptCompoundDocument)(workbook.c_str()), kZulOfficeFailed);
    qvt::ui::ClearAnswerRules();
    EXPECT_EQ(ReadText(container), earlier);
    EXPECT_FALSE(fs::exists(Folder() / "book.xls.QVT.part"));

    // No, then a file chosen in the Save As dialog (which, as the open dialog, takes existing
    // files only): the chosen folder and name, the document's own extension.
    fs::remove(workbook);
    fs::rename(Folder() / "moved.xls", workbook);
    fs::create_directories(Folder() / "elsewhere");
    qvt::test::WriteFile(Folder() / "elsewhere" / "copy.QVT", "an earlier file");
    script().ExpectMessageBox(exists, IDNO);
    script().AnswerFileDialog((Folder() / "elsewhere" / "copy.QVT").string());
    script().ExpectMessageBox(kDeleteOriginal, IDNO);
    EXPECT_EQ(EXPORT(ZulOfficeEncryptCompoundDocument)(workbook.c_str()), kZulOfficeDone);
    EXPECT_TRUE(fs::exists(Folder() / "elsewhere" / "copy.xls.QVT"));
    EXPECT_EQ(ReadText(container), earlier);
}

// The decrypted document lands in the current folder also when that folder is on another file
// system than the temporary folder, and a move that fails anyway is explained, gives no
// document and leaves no plaintext behind.
TEST_F(EncryptionFlowTest, DecryptionMovesAcrossFileSystemsAndExplainsAFailedMove) {
    const fs::path workbook = CopyFixture("fixture.xls", "book.xls");
    const std::string original = ReadText(workbook);
    script().ExpectMessageBox(kDeleteOriginal, IDNO);
    ASSERT_EQ(EXPORT(ZulOfficeEncryptCompoundDocument)(workbook.c_str()), kZulOfficeDone);
    const fs::path container = Folder() / "book.xls.QVT";
    const fs::path temporary = fs::temp_directory_path();

    SharedMemoryFolder other;
    ASSERT_FALSE(other.Path().empty());
    struct stat here {
    }, there{};
    ASSERT_EQ(::stat(temporary.c_str(), &here), 0);
    ASSERT_EQ(::stat(other.Path().c_str(), &there), 0);
    if (here.st_dev == there.st_dev)
        GTEST_SKIP() << "/dev/shm is on the temporary folder's file system";
    {
        const CurrentFolder inFolder(other.Path());
        script().AnswerFileDialog(container.string());
        script().ExpectMessageBox("File decryption successful.", IDOK);
        VARIANT decrypted = EXPORT(ZulOfficeDecryptCompoundDocument)();
        ASSERT_EQ(decrypted.vt, VT_BSTR);
        const std::string name = qvt::com::BstrToUtf8(decrypted.bstrVal);
        VariantClear(&decrypted);
        EXPECT_EQ(name, "book.xls");
        EXPECT_EQ(ReadText(other.Path() / name), original);
        EXPECT_EQ(fs::status(other.Path() / name).permissions() & fs::perms::mask,
                  fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_TRUE(CopiesOf(original, temporary, Folder()).empty());
        EXPECT_TRUE(script().Empty());
    }
    {
        // A current folder removed under the process: the move cannot succeed.
        const fs::path gone = Folder() / "gone";
        fs::create_directory(gone);
        const CurrentFolder inFolder(gone);
        fs::remove(gone);
        script().AnswerFileDialog(container.string());
        script().ExpectMessageBox("File decryption successful.", IDOK);
        script().ExpectMessageBox("Cannot rename files ", IDOK);
        VARIANT decrypted = EXPORT(ZulOfficeDecryptCompoundDocument)();
        EXPECT_EQ(decrypted.vt, VT_EMPTY);
        VariantClear(&decrypted);
        EXPECT_TRUE(CopiesOf(original, temporary, Folder()).empty());
        EXPECT_TRUE(script().Empty());
    }
}

// A document named relative to the current folder is encrypted beside itself under a
// container that records its name, so that it is decrypted again elsewhere.
TEST_F(EncryptionFlowTest, ADocumentNamedRelativelyIsDecryptedUnderItsName) {
    const fs::path workbook = CopyFixture("fixture.xls", "book.xls");
    const std::string original = ReadText(workbook);
    {
        const CurrentFolder inFolder(Folder());
        script().ExpectMessageBox(kDeleteOriginal, IDNO);
        ASSERT_EQ(EXPORT(ZulOfficeEncryptCompoundDocument)("book.xls"), kZulOfficeDone);
    }
    const fs::path container = Folder() / "book.xls.QVT";
    ASSERT_TRUE(fs::exists(container));
    const fs::path elsewhere = Folder() / "elsewhere";
    fs::create_directory(elsewhere);
    const CurrentFolder inFolder(elsewhere);
    script().AnswerFileDialog(container.string());
    script().ExpectMessageBox("File decryption successful.", IDOK);
    VARIANT decrypted = EXPORT(ZulOfficeDecryptCompoundDocument)();
    ASSERT_EQ(decrypted.vt, VT_BSTR);
    EXPECT_EQ(qvt::com::BstrToUtf8(decrypted.bstrVal), "book.xls");
    VariantClear(&decrypted);
    EXPECT_EQ(ReadText(elsewhere / "book.xls"), original);
    EXPECT_TRUE(script().Empty());
}

// A container whose recorded name holds a zero is decrypted under the name up to the zero:
// beside a file of that name under the next free one, else under the name itself, and the
// document named as the result is the one written.
TEST_F(EncryptionFlowTest, ARecordedNameEndsAtItsFirstZero) {
    const fs::path workbook = CopyFixture("fixture.xls", "book.xls.exe");
    const std::string original = ReadText(workbook);
    script().ExpectMessageBox(kDeleteOriginal, IDNO);
    ASSERT_EQ(EXPORT(ZulOfficeEncryptCompoundDocument)(workbook.c_str()), kZulOfficeDone);
    const fs::path container = Folder() / "book.xls.exe.QVT";
    std::string bytes = ReadText(container);
    const std::string zeroed("book.xls\0exe", 12);
    size_t at = bytes.find("book.xls.exe");
    ASSERT_NE(at, std::string::npos);
    for (; at != std::string::npos; at = bytes.find("book.xls.exe", at)) {
        bytes.replace(at, zeroed.size(), zeroed);
    }
    qvt::test::WriteFile(container, bytes);

    const fs::path elsewhere = Folder() / "elsewhere";
    fs::create_directory(elsewhere);
    const CurrentFolder inFolder(elsewhere);
    for (const char* expected : {"book.xls", "book(1).xls"}) {
        script().AnswerFileDialog(container.string());
        script().ExpectMessageBox("File decryption successful.", IDOK);
        VARIANT decrypted = EXPORT(ZulOfficeDecryptCompoundDocument)();
        ASSERT_EQ(decrypted.vt, VT_BSTR);
        EXPECT_EQ(qvt::com::BstrToUtf8(decrypted.bstrVal), expected);
        VariantClear(&decrypted);
        EXPECT_EQ(ReadText(elsewhere / expected), original);
        EXPECT_TRUE(script().Empty());
    }
}

// The name a container records is only a proposal: the decrypted document gets a leaf name in
// the current folder that fits the file system, is none of the suite's working names (which
// the next writer there would remove or put back over the user's file) and does not run when
// opened; a name that gives none falls back to the container's.
TEST_F(EncryptionFlowTest, ARecordedNameBecomesASafeNameThatFits) {
    const fs::path workbook = CopyFixture("fixture.xls", "book.xls");
    const std::string original = ReadText(workbook);
    script().ExpectMessageBox(kDeleteOriginal, IDNO);
    ASSERT_EQ(EXPORT(ZulOfficeEncryptCompoundDocument)(workbook.c_str()), kZulOfficeDone);
    const std::string bytes = ReadText(Folder() / "book.xls.QVT");
    std::string cjk;
    for (int i = 0; i < 81; ++i) cjk += "\xe6\x96\x87";
    const struct {
        std::string recorded;
        std::string decrypted;
    } cases[] = {
        {".victim.txt.zul0123456789ab", "victim.txt.zul0123456789ab"},
        {".victim.txt.zulnew0123456789ab", "victim.txt.zulnew0123456789ab"},
        {"c:planted.txt", "planted.txt"},
        {"a:b", "b"},
        {"..", "named"},
        {"doc.txt.desktop", "doc.txt.desktop.txt"},
        {std::string(251, 'l') + ".txt", std::string(220, 'l') + ".txt"},
        {cjk, cjk.substr(0, 222)},
    };
    const fs::path elsewhere = Folder() / "elsewhere";
    fs::create_directory(elsewhere);
    qvt::test::WriteFile(elsewhere / "victim.txt", "mine");
    const CurrentFolder inFolder(elsewhere);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.recorded);
        const fs::path container = Folder() / "named.qvt";
        const std::string recorded = WithRecordedName(bytes, c.recorded);
        ASSERT_FALSE(recorded.empty());
        qvt::test::WriteFile(container, recorded);
        script().AnswerFileDialog(container.string());
        script().ExpectMessageBox("File decryption successful.", IDOK);
        VARIANT decrypted = EXPORT(ZulOfficeDecryptCompoundDocument)();
        ASSERT_EQ(decrypted.vt, VT_BSTR);
        EXPECT_EQ(qvt::com::BstrToUtf8(decrypted.bstrVal), c.decrypted);
        VariantClear(&decrypted);
        EXPECT_TRUE(ReadText(elsewhere / c.decrypted) == original);
        EXPECT_TRUE(script().Empty());
    }
    EXPECT_EQ(ReadText(elsewhere / "victim.txt"), "mine");
    size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(elsewhere)) ++files;
    EXPECT_EQ(files, std::size(cases) + 1);
}

// A host that exits without unloading the add-in still loses the documents it decrypted.
TEST_F(EncryptionFlowTest, TheDecryptedDocumentGoesWhenTheProcessExits) {
    const fs::path workbook = CopyFixture("fixture.xls", "book.xls");
    script().ExpectMessageBox(kDeleteOriginal, IDNO);
    ASSERT_EQ(EXPORT(ZulOfficeEncryptCompoundDocument)(workbook.c_str()), kZulOfficeDone);
    const CurrentFolder inFolder(Folder());
    script().AnswerFileDialog((Folder() / "book.xls.QVT").string());
    script().ExpectMessageBox("File decryption successful.", IDOK);
    VARIANT decrypted = EXPORT(ZulOfficeDecryptCompoundDocument)();
    ASSERT_EQ(decrypted.vt, VT_BSTR);
    const fs::path name = Folder() / qvt::com::BstrToUtf8(decrypted.bstrVal);
    VariantClear(&decrypted);
    ASSERT_TRUE(fs::exists(name));
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The process ends with the add-in still loaded.
        LeaveSuiteToParent();
        std::exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_FALSE(fs::exists(name));
}

}  // namespace
}  // namespace zuloffice::test
