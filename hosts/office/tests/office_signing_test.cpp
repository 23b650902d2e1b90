// qvt-office signing and verifying documents end to end, as the macros drove the add-in: a
// system root with the signing control, the policy selection server and the software token
// registered, the signer's credential kept by the token (another process brought it, so the
// token asks for its password), and the dialogs answered by a rules file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "CryptoApiFamily.h"
#include "TestCredentials.h"
#include "TokenTestSupport.h"
#include "testing/Files.h"
#include "testing/Servers.h"
#include "testing/Tool.h"
#include "win/reg_key.h"

namespace {

namespace fs = std::filesystem;
using qvt::test::RunTool;
using qvt::test::ToolOptions;
using qvt::test::ToolResult;

constexpr char kPassword[] = "Office-Secret-75";

class OfficeSigningTest : public ::testing::Test {
protected:
    void SetUp() override {
        token::test::RegisterVendors({token::test::SoftTokenVendor()});
        ASSERT_EQ(qvt::polenf::testing::AdmitCryptoApiProviders(), S_OK);
        for (const char* server :
             {ZULBNR_SERVER, QVTFF_SERVER, QVTPOLENF_SERVER, VQWBUTIL_SERVER, KQWBUTIL_SERVER,
              VQSIGN_SERVER, KQSIGN_SERVER, KQVERF_SERVER, VQCERTVAL_SERVER, ZULBPSUI_SERVER,
              ZEDIVAZ_SERVER}) {
            ASSERT_EQ(qvt::test::RegisterServer(server), S_OK) << server;
        }
        fs::create_directories(install_ / "lib");
        fs::create_symlink(ZULOFFICE_MODULE, install_ / "lib" / "ZulOffice.so");
        fs::create_symlink(KQOFFICE_MODULE, install_ / "lib" / "KqOffice.so");
        for (const char* key : {"Software\\Quenda Technologies\\Tarvisk Office",
                                "Software\\Quenda Technologies\\quenda QVT"}) {
            qvt::win::RegKey product;
            ASSERT_EQ(product.Create(HKEY_LOCAL_MACHINE, key, KEY_ALL_ACCESS), ERROR_SUCCESS);
            ASSERT_EQ(product.WriteString("InstallDirectory", install_.string()), ERROR_SUCCESS);
        }
        qvt::win::RegKey validation;
        ASSERT_EQ(validation.Create(HKEY_LOCAL_MACHINE,
                                    "Software\\Quenda Technologies\\quenda QVT\\QVT Validation",
                                    KEY_ALL_ACCESS),
                  ERROR_SUCCESS);
        ASSERT_EQ(validation.WriteString("KQPINVSP", KQPINVSP_PROVIDER), ERROR_SUCCESS);
        qvt::win::RegKey user;
        ASSERT_EQ(user.Create(HKEY_CURRENT_USER, "Software\\Quenda Technologies\\quenda QVT",
                              KEY_ALL_ACCESS),
                  ERROR_SUCCESS);
        ASSERT_EQ(user.WriteDword("EnableSigningPreferences", 0), ERROR_SUCCESS);
        const auto credential =
            softtoken::test::MakeTestCredential(root_.Path(), kPassword, "Office Signer");
        ASSERT_EQ(token::test::ImportInAnotherProcess(credential.file, kPassword), 0u);
        // The signer chosen, the token's password typed from the environment (never in the
        // file), the declaration signed.
        qvt::test::WriteFile(answers_,
                             "243 = click 1\n"
                             "201 = type 201 \"$OFFICE_PASSWORD\", click 1\n"
                             "130 = click 1\n");
    }

    ToolResult Office(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), QVT_OFFICE);
        return RunTool(arguments);
    }
    fs::path Copy(const char* fixture, const char* name) {
        const fs::path path = root_.Path() / name;
        fs::copy_file(qvt::test::DataPath(fixture), path);
        fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
        return path;
    }

    qvt::test::ComSystemRoot root_;
    const fs::path install_ = root_.Path() / "install";
    const fs::path answers_ = root_.Path() / "sign.rules";
    qvt::test::ScopedEnv password_{"OFFICE_PASSWORD", kPassword};
};

TEST_F(OfficeSigningTest, SignsAndVerifiesWordAndExcelDocuments) {
    const struct {
        fs::path document;
        std::vector<std::string> host;  // options before the document
        const char* author;
    } cases[] = {
        {Copy("fixture.doc", "report.doc"), {}, "Alice Author"},
        {Copy("fixture.xls", "sheet.xls"), {"--excel"}, "Bob Author"},
        {Copy("fixture.doc", "older.doc"), {"--zuloffice"}, "Alice Author"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.document);
        std::vector<std::string> sign = c.host;
        sign.insert(sign.begin(), {"--answers", answers_.string()});
        sign.insert(sign.end(), {c.document.string(), "sign"});
        const ToolResult signed_ = Office(sign);
        ASSERT_EQ(signed_.exitCode, 0) << signed_.output << signed_.errors;
        EXPECT_EQ(signed_.output.substr(signed_.output.rfind('\n', signed_.output.size() - 2) + 1),
                  "0\n")
            << signed_.output;
        // The document's own summary reached the declaration.
        EXPECT_NE(signed_.output.find(c.author), std::string::npos) << signed_.output;
        EXPECT_EQ(signed_.output.find(kPassword), std::string::npos);

        std::vector<std::string> verify = c.host;
        verify.insert(verify.end(), {c.document.string(), "verify-batch", "--silent"});
        const ToolResult verified = Office(verify);
        EXPECT_EQ(verified.exitCode, 0) << verified.errors;
        EXPECT_EQ(verified.output, "0x00046804\n");
        const ToolResult isSigned = Office({c.document.string(), "is-signed"});
        EXPECT_EQ(isSigned.output, "1\n");
    }
}

// The last line of a run's output.
std::string LastLine(const std::string& output) {
    const size_t end =
        output.size() > 0 && output.back() == '\n' ? output.size() - 1 : output.size();
    const size_t start = output.rfind('\n', end == 0 ? 0 : end - 1);
    return output.substr(start == std::string::npos ? 0 : start + 1);
}

TEST_F(OfficeSigningTest, SignsAWorkbookOverWithItsSignatureBlockPlaced) {
    const fs::path workbook = Copy("fixture.xls", "book.xls");
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        const ToolResult signedOver =
            Office({"--answers", answers_.string(), "--excel", workbook.string(), "sign-over"});
        ASSERT_EQ(signedOver.exitCode, 0) << signedOver.output << signedOver.errors;
        EXPECT_EQ(LastLine(signedOver.output), "0\n") << signedOver.output;
        const ToolResult verified =
            Office({"--excel", workbook.string(), "verify-batch", "--silent"});
        EXPECT_EQ(verified.output, "0x00046804\n") << verified.errors;
    }
    const ToolResult listed = RunTool({"/usr/bin/python3", "-c",
                                       "import olefile,sys; f=olefile.OleFileIO(sys.argv[1]); "
                                       "print(sorted('/'.join(e) for e in f.listdir()))",
                                       workbook.string()});
    EXPECT_NE(listed.output.find("'QvtSignatureBlock'"), std::string::npos) << listed.output;
}

}  // namespace
