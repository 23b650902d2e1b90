// qvt-office signing and verifying documents end to end, as the macros drove the add-in: a
// system root with the signing control, the policy selection server and the software token
// registered, the signer's credential kept by the token (another process brought it, so the
// token asks for its password), and the dialogs answered by a rules file.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <sys/syscall.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <ctime>
#include <iostream>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "LoopbackTsa.h"
#include "TestCredentials.h"
#include "ValidationService.h"
#include "com/bstr.h"
#include "com/com_ptr.h"
#include "com/variant.h"
#include "capi/owners.h"
#include "capi/wincrypt.h"
#include "kqoffice/KqOffice.h"
#include "storage/storage.h"
#include "testing/CapiSigner.h"
#include "testing/CryptoApiFamily.h"
#include "testing/TestPki.h"
#include "testing/Files.h"
#include "testing/Servers.h"
#include "testing/TokenTestSupport.h"
#include "testing/Tool.h"
#include "testing/Traced.h"
#include "ui/answers.h"
#include "ui/script.h"
#include "vqdocvwr/WordVariables.h"
#include "win/files.h"
#include "win/module.h"
#include "win/paths.h"
#include "win/profile.h"
#include "win/reg_key.h"
#include "win/strings.h"
#include "win/sync.h"

namespace {

namespace fs = std::filesystem;
using qvt::com::ComPtr;
using qvt::test::RunTool;
using qvt::test::ToolOptions;
using qvt::test::ToolResult;

constexpr char kPassword[] = "Office-Secret-75";

class OfficeSigningTest : public ::testing::Test {
protected:
    void SetUp() override {
        qvt::test::RegisterVendors({qvt::test::SoftTokenVendor()});
        ASSERT_EQ(qvt::test::AdmitCryptoApiProviders(), S_OK);
        for (const char* server : {ZULBNR_SERVER, QVTFF_SERVER, QVTPOLENF_SERVER, VQWBUTIL_SERVER,
                                   KQWBUTIL_SERVER, VQSIGN_SERVER, KQSIGN_SERVER, KQVERF_SERVER,
                                   VQCERTVAL_SERVER, ZULBPSUI_SERVER, ZEDIVAZ_SERVER}) {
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
        ASSERT_EQ(qvt::test::ImportInAnotherProcess(credential.file, kPassword), 0u);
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
        fs::path path = root_.Path() / name;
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
        EXPECT_EQ(verified.output, "0x00046804 valid\n");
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

// A document signed under the installed example policy (a time stamp of the provider
// "Example TSA", here a loopback authority, before each signature), then verified: each
// signature is valid only when the user trusts the policy's signer, whose certificate the build
// wrote beside the policy; otherwise verify says why, and the run ends with 4. It used to say
// "valid" and end with 0.
TEST_F(OfficeSigningTest, VerifySaysWhenThePolicysSignerIsNotTrusted) {
    ASSERT_EQ(qvt::test::RegisterServer(QVTTIMESTAMP_SERVER), S_OK);
    const qvt::timestamp::test::LoopbackTsa tsa(TSA_SCRIPTS);
    tsa.ProvideAs("Example TSA");
    if (HasFatalFailure()) return;
    const fs::path signerDer = root_.Path() / "policy-signer.der";
    qvt::test::OpensslExpectingSuccess(
        {"x509", "-in", EXAMPLE_POLICY_SIGNER, "-outform", "DER", "-out", signerDer.string()});
    const struct {
        const char* name;
        bool trusted;
        int status;
    } cases[] = {{"untrusted", false, 4}, {"trusted", true, 0}};
    const fs::path rules = root_.Path() / "verify.rules";
    qvt::test::WriteFile(rules, "203 = click 1\n301 = click 6\nmsgbox \"\" = 1\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.trusted) {
            const qvt::test::Bytes der = qvt::test::ReadFile(signerDer);
            const qvt::capi::StoreHandle roots(CertOpenSystemStore(0, "ROOT"));
            ASSERT_TRUE(CertAddEncodedCertificateToStore(roots.Get(), X509_ASN_ENCODING, der.data(),
                                                         static_cast<DWORD>(der.size()),
                                                         CERT_STORE_ADD_NEW, nullptr));
        }
        const fs::path document = Copy("fixture.doc", (std::string(c.name) + ".doc").c_str());
        const ToolResult signedNow = Office({"--answers", answers_.string(), document.string(),
                                             "sign-with-policy", EXAMPLE_POLICY});
        ASSERT_EQ(signedNow.exitCode, 0) << signedNow.output << signedNow.errors;
        ASSERT_EQ(LastLine(signedNow.output), "0x00000000\n") << signedNow.output;
        const ToolResult verified =
            Office({"--answers", rules.string(), document.string(), "verify"});
        EXPECT_EQ(verified.exitCode, c.status) << verified.output << verified.errors;
        EXPECT_EQ(verified.output.find("the policy's signer is not trusted") != std::string::npos,
                  !c.trusted)
            << verified.output;
        const ToolResult batch = Office({document.string(), "verify-batch", "--silent"});
        EXPECT_EQ(batch.output, c.trusted ? "0x00046804 valid\n" : "0x00046806 validity unknown\n")
            << batch.output;
    }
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
        EXPECT_EQ(verified.output, "0x00046804 valid\n") << verified.errors;
    }
    const ToolResult listed = RunTool({"/usr/bin/python3", "-c",
                                       "import olefile,sys; f=olefile.OleFileIO(sys.argv[1]); "
                                       "print(sorted('/'.join(e) for e in f.listdir()))",
                                       workbook.string()});
    EXPECT_NE(listed.output.find("'QvtSignatureBlock'"), std::string::npos) << listed.output;
}

// Commands chained with "--" run in one process with the add-in loaded once: a signing after
// the deletion of the last signature replaces that signature instead of adding one. The
// document is named relative to the current folder.
TEST_F(OfficeSigningTest, ChainedCommandsReplaceTheLastSignature) {
    const fs::path document = Copy("fixture.doc", "report.doc");
    ToolOptions inFolder;
    inFolder.workingDirectory = root_.Path().string();
    for (int round = 0; round < 2; ++round) {
        const ToolResult signed_ =
            RunTool({QVT_OFFICE, "--answers", answers_.string(), "report.doc", "sign"}, inFolder);
        ASSERT_EQ(signed_.exitCode, 0) << signed_.output << signed_.errors;
        ASSERT_EQ(LastLine(signed_.output), "0\n") << signed_.output;
    }
    // A deletion alone, or before anything but a signing, would write nothing: refused, and
    // the document stays as it is.
    const std::string before = qvt::test::ReadText(document);
    for (const std::vector<std::string>& alone :
         {std::vector<std::string>{"delete-last"},
          std::vector<std::string>{"delete-last", "--", "verify"}}) {
        std::vector<std::string> argv{QVT_OFFICE, "--answers", answers_.string(), "report.doc"};
        argv.insert(argv.end(), alone.begin(), alone.end());
        const ToolResult refused = RunTool(argv, inFolder);
        EXPECT_EQ(refused.exitCode, 1) << refused.output << refused.errors;
        EXPECT_NE(refused.errors.find("delete-last writes nothing by itself"), std::string::npos)
            << refused.errors;
        EXPECT_EQ(qvt::test::ReadText(document), before);
    }
    const ToolResult replaced = RunTool(
        {QVT_OFFICE, "--answers", answers_.string(), "report.doc", "delete-last", "--", "sign"},
        inFolder);
    ASSERT_EQ(replaced.exitCode, 0) << replaced.output << replaced.errors;
    EXPECT_EQ(replaced.output.substr(0, 2), "0\n") << replaced.output;
    EXPECT_EQ(LastLine(replaced.output), "0\n") << replaced.output;

    // The verification's list of signers closed.
    const fs::path listed = root_.Path() / "list.rules";
    qvt::test::WriteFile(listed, "203 = click 1\n");
    const ToolResult verified = Office({"--answers", listed.string(), document.string(), "verify"});
    EXPECT_EQ(verified.exitCode, 0) << verified.errors;
    EXPECT_NE(verified.output.find("signature 1: "), std::string::npos) << verified.output;
    EXPECT_EQ(verified.output.find("signature 2: "), std::string::npos) << verified.output;
    const ToolResult batch = Office({document.string(), "verify-batch", "--silent"});
    EXPECT_EQ(batch.output, "0x00046804 valid\n") << batch.errors;

    // A verification that gathered no new validation response leaves nothing to save: said,
    // and the document stays as it is.
    const std::string verifiedBytes = qvt::test::ReadText(document);
    const ToolResult saved =
        Office({"--answers", listed.string(), document.string(), "verify", "--", "save-response"});
    EXPECT_EQ(saved.exitCode, 0) << saved.output << saved.errors;
    EXPECT_TRUE(saved.output.ends_with(
        "nothing to save: no verification before it in this run gathered a new validation "
        "response\n"))
        << saved.output;
    EXPECT_EQ(qvt::test::ReadText(document), verifiedBytes);

    // The container comes out beside the document (or under the name given), the same bytes
    // as the signature stream, never over a file that is there and never left in the
    // temporary folder.
    const fs::path stream = root_.Path() / "stream.bin";
    ASSERT_EQ(Office({document.string(), "export-stream", stream.string()}).exitCode, 0);
    const fs::path beside = document.string() + ".qvt";
    const fs::path named = root_.Path() / "named.qvt";
    for (const auto& [arguments, target] :
         {std::pair{std::vector<std::string>{document.string(), "extract-qvt"}, beside},
          std::pair{std::vector<std::string>{document.string(), "extract-qvt", named.string()},
                    named}}) {
        const ToolResult extracted = Office(arguments);
        EXPECT_EQ(extracted.exitCode, 0) << extracted.errors;
        EXPECT_EQ(extracted.output, target.string() + "\n");
        EXPECT_EQ(qvt::test::ReadText(target), qvt::test::ReadText(stream));
        const ToolResult again = Office(arguments);
        EXPECT_EQ(again.output, "");
        EXPECT_NE(again.errors.find("exists already"), std::string::npos) << again.errors;
    }
    for (const auto& entry : fs::directory_iterator(root_.Path())) {
        EXPECT_EQ(entry.path().filename().string().find(".qvt."), std::string::npos)
            << entry.path();
    }
}

// The document variables of a Word document, "name=value" a line, read with olefile.
std::vector<std::string> WordVariables(const fs::path& document) {
    const ToolResult dump =
        RunTool({"/usr/bin/python3", (fs::path(VQDOCVWR_DATA) / "stwuser_dump.py").string(),
                 document.string()});
    EXPECT_EQ(dump.exitCode, 0) << dump.errors;
    std::vector<std::string> lines;
    std::string line;
    for (const char c : dump.output) {
        if (c != '\n') {
            line += c;
            continue;
        }
        lines.push_back(line);
        line.clear();
    }
    return lines;
}

// A variable's value, its escapes undone.
std::string Variable(const std::vector<std::string>& lines, const std::string& name) {
    for (const std::string& line : lines) {
        if (line.rfind(name + "=", 0) != 0) continue;
        std::string value;
        for (size_t i = name.size() + 1; i < line.size(); ++i) {
            if (line[i] != '\\' || i + 1 == line.size()) {
                value += line[i];
                continue;
            }
            const char escaped = line[++i];
            value += escaped == 'r' ? '\r' : escaped == 'n' ? '\n' : escaped;
        }
        return value;
    }
    return "(missing)";
}

// A document signed under a policy holds every later operation to it: the Word signing that
// starts a container of its own (in the document's variables) and the encryption of the
// document make theirs under the document's policy, as a signing of the document does. Both
// used to make theirs under no policy, and so ran free of its rules (a signer or a recipient
// it forbids).
TEST_F(OfficeSigningTest, WordSigningAndEncryptionAreHeldToTheDocumentsPolicy) {
    ASSERT_EQ(qvt::test::RegisterServer(QVTTIMESTAMP_SERVER), S_OK);
    const qvt::timestamp::test::LoopbackTsa tsa(TSA_SCRIPTS);
    tsa.ProvideAs("Example TSA");
    if (HasFatalFailure()) return;
    const std::string policy = qvt::test::ReadText(EXAMPLE_POLICY);
    const fs::path document = root_.Path() / "policy.doc";
    fs::copy_file(fs::path(VQDOCVWR_DATA) / "sections.doc", document);
    fs::permissions(document, fs::perms::owner_read | fs::perms::owner_write);
    const ToolResult signedNow = Office(
        {"--answers", answers_.string(), document.string(), "sign-with-policy", EXAMPLE_POLICY});
    ASSERT_EQ(signedNow.exitCode, 0) << signedNow.output << signedNow.errors;

    const ToolResult wordSigned = Office({"--answers", answers_.string(), document.string(),
                                          "word-sign", "--sections", "1", "--phrase", "Part"});
    ASSERT_EQ(wordSigned.exitCode, 0) << wordSigned.output << wordSigned.errors;
    std::string text = Variable(WordVariables(document), "KqQVTBlob1");
    std::erase_if(text, [](char c) { return c == '\r' || c == '\n'; });
    std::string container(text.size(), '\0');
    const int decoded = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(container.data()),
                                        reinterpret_cast<const unsigned char*>(text.data()),
                                        static_cast<int>(text.size()));
    ASSERT_GT(decoded, 0) << text;
    container.resize(static_cast<size_t>(decoded));
    EXPECT_NE(container.find(policy), std::string::npos) << "the Word container has no policy";

    for (const char* server : {VQENCR_SERVER, KQENCR_SERVER}) {
        ASSERT_EQ(qvt::test::RegisterServer(server), S_OK) << server;
    }
    // The user's own encryption certificate and key, which "Choose Recipients" checks.
    const fs::path recipient = root_.Path() / "recipient";
    fs::create_directories(recipient);
    fs::copy_file(qvt::test::CachedKey("office reader"), recipient / "signer.key");
    qvt::test::OpensslExpectingSuccess({"req", "-x509", "-key", (recipient / "signer.key").string(),
                                        "-days", "30", "-subj", "/O=QVT Tests/CN=Office Reader",
                                        "-addext", "keyUsage=keyEncipherment,digitalSignature",
                                        "-out", (recipient / "signer.pem").string()});
    qvt::test::InstallCapiSigner(recipient, "office reader");
    const fs::path rules = root_.Path() / "encrypt.rules";
    qvt::test::WriteFile(rules,
                         "300 = checkRow 1001 \"Office Reader\" 1, click 1\n"
                         "msgbox \"delete the original file\" = 7\n");
    const ToolResult encrypted =
        Office({"--answers", rules.string(), document.string(), "encrypt"});
    ASSERT_EQ(encrypted.exitCode, 0) << encrypted.output << encrypted.errors;
    EXPECT_NE(qvt::test::ReadText(document.string() + ".QVT").find(policy), std::string::npos)
        << "the encrypted container has no policy";
}

TEST_F(OfficeSigningTest, SignsAndVerifiesWordDocumentsInTheNewerForm) {
    const fs::path document = root_.Path() / "word.doc";
    fs::copy_file(fs::path(VQDOCVWR_DATA) / "sections.doc", document);
    fs::permissions(document, fs::perms::owner_read | fs::perms::owner_write);
    const ToolResult unsignedCheck = Office({document.string(), "is-signed"});
    EXPECT_EQ(unsignedCheck.output, "0\n");

    // The whole document first, then sections 1 and 3 under rules of their own.
    const std::vector<std::vector<std::string>> signings = {
        {"word-sign"},
        {"word-sign", "--sections", "1", "--phrase", "First part"},
        {"word-sign", "--sections", "3", "--phrase", "Third part"},
    };
    for (const auto& signing : signings) {
        std::vector<std::string> arguments{"--answers", answers_.string(), document.string()};
        arguments.insert(arguments.end(), signing.begin(), signing.end());
        const ToolResult signedNow = Office(arguments);
        ASSERT_EQ(signedNow.exitCode, 0) << signedNow.output << signedNow.errors;
        EXPECT_EQ(LastLine(signedNow.output), "0\n") << signedNow.output;
        EXPECT_EQ(signedNow.output.find(kPassword), std::string::npos);
    }

    // The container travels as base64 in lines of 72 characters, each ended by CR LF.
    const std::vector<std::string> variables = WordVariables(document);
    const std::string blob = Variable(variables, "KqQVTBlob1");
    ASSERT_GT(blob.size(), 74u);
    for (size_t at = 0; at < blob.size(); at += 74) {
        const size_t end = blob.find("\r\n", at);
        ASSERT_NE(end, std::string::npos);
        EXPECT_TRUE(end - at == 72 || end + 2 == blob.size()) << at;
        at = end + 2 - 74;
    }
    EXPECT_EQ(Variable(variables, "KqQVTBlobCount"), "1");
    EXPECT_EQ(Variable(variables, "KqWDocSignature"), "1");
    EXPECT_EQ(Variable(variables, "WholeDocTBSDVersion"), "1.0");
    EXPECT_EQ(Variable(variables, "ZAllowSectionSign"), "1");
    EXPECT_EQ(Variable(variables, "NORPELRULE1").rfind("First part,1|", 0), 0u);
    EXPECT_EQ(Variable(variables, "NORPELRULE2").rfind("Third part,3|", 0), 0u);
    const ToolResult isSigned = Office({document.string(), "is-signed"});
    EXPECT_EQ(isSigned.output, "1\n");

    // The whole document and both sections verify; the data files are gone afterwards.
    const ToolResult verified = Office({document.string(), "word-verify"});
    EXPECT_EQ(verified.exitCode, 0) << verified.errors;
    const std::string sectionOne = Variable(variables, "NORPELRULE1").substr(13, 36);
    const std::string sectionThree = Variable(variables, "NORPELRULE2").substr(13, 36);
    EXPECT_EQ(verified.output,
              "0x00046804 valid\n"
              "signature 0: 0x00004004 valid QvtSignatureBlock\n"
              "signature 1: 0x00004004 valid QvtSignatureBlock\n"
              "signature 2: 0x00004004 valid QvtSignatureBlock\n")
        << sectionOne << " " << sectionThree;
    // verify of a document whose only signatures are Word signatures lists them, with their
    // verdicts, as word-verify does (there is no Office signature to verify).
    const ToolResult listed = Office({document.string(), "verify"});
    EXPECT_EQ(listed.exitCode, 0) << listed.errors;
    EXPECT_EQ(listed.output, verified.output.substr(verified.output.find('\n') + 1));
    for (const auto& entry : fs::directory_iterator(root_.Path())) {
        EXPECT_NE(entry.path().filename().string().rfind("Zul", 0), 0u) << entry.path();
    }

    // LibreOffice still reads the signed document: its PDF holds the same text.
    const fs::path pdfFolder = root_.Path() / "pdf";
    const ToolResult pdf = RunTool(
        {"soffice", "-env:UserInstallation=file://" + (root_.Path() / "lo").string(), "--headless",
         "--convert-to", "pdf", "--outdir", pdfFolder.string(), document.string()});
    ASSERT_EQ(pdf.exitCode, 0) << pdf.errors;
    const ToolResult text = RunTool({"pdftotext", (pdfFolder / "word.pdf").string(), "-"});
    ASSERT_EQ(text.exitCode, 0) << text.errors;
    std::string lines;
    for (const char c : text.output) {
        if (c != '\f' && !(c == '\n' && (lines.empty() || lines.back() == '\n'))) lines += c;
    }
    EXPECT_EQ(lines,
              "First section: the quick marsupial signs.\n"
              "Second section: the wombat checks the seal.\n"
              "Third section: the quokka keeps the receipt.\n");

    // One character of the third section changed in the WordDocument stream: its signature
    // and the whole document's fail, the first section's holds.
    const ToolResult changed = RunTool({"/usr/bin/python3", "-c",
                                        "import olefile,sys\n"
                                        "f=olefile.OleFileIO(sys.argv[1], write_mode=True)\n"
                                        "w=bytearray(f.openstream('WordDocument').read())\n"
                                        "for needle in (b'quokka', 'quokka'.encode('utf-16-le')):\n"
                                        "    at=w.find(needle)\n"
                                        "    if at>=0:\n"
                                        "        w[at]=ord('Q'); break\n"
                                        "else:\n"
                                        "    sys.exit(3)\n"
                                        "f.write_stream('WordDocument', bytes(w))\n"
                                        "f.close()\n",
                                        document.string()});
    ASSERT_EQ(changed.exitCode, 0) << changed.errors;
    const ToolResult tampered = Office({document.string(), "word-verify"});
    EXPECT_NE(LastLine(tampered.output.substr(0, tampered.output.find('\n') + 1)),
              "0x00046804 valid\n")
        << tampered.output;
    EXPECT_NE(tampered.output.find("signature 1: 0x00004004"), std::string::npos)
        << tampered.output;
    EXPECT_EQ(tampered.output.find("signature 2: 0x00004004"), std::string::npos)
        << tampered.output;
}

// A Word document without a "\005DocumentSummaryInformation" stream (LibreOffice reads it
// the same): the signing writes that stream (its mark of a signed document lives there), and
// the signature still verifies, whole or by section.
TEST_F(OfficeSigningTest, WordSigningOfADocumentWithoutDocumentSummaryVerifies) {
    for (const bool bySection : {false, true}) {
        SCOPED_TRACE(bySection ? "a section" : "the whole document");
        const fs::path document = root_.Path() / (bySection ? "bare-section.doc" : "bare.doc");
        fs::copy_file(fs::path(VQDOCVWR_DATA) / "sections.doc", document);
        fs::permissions(document, fs::perms::owner_read | fs::perms::owner_write);
        {
            ComPtr<IStorage> root;
            ASSERT_EQ(StgOpenStorage(qvt::win::Utf8ToUtf16(document.string()).c_str(), nullptr,
                                     STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_TRANSACTED,
                                     nullptr, 0, &root),
                      S_OK);
            ASSERT_EQ(root->DestroyElement(u"\x05"
                                           u"DocumentSummaryInformation"),
                      S_OK);
            ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
        }
        std::vector<std::string> arguments{"--answers", answers_.string(), document.string(),
                                           "word-sign"};
        if (bySection) arguments.insert(arguments.end(), {"--sections", "2"});
        const ToolResult signedNow = Office(arguments);
        ASSERT_EQ(signedNow.exitCode, 0) << signedNow.output << signedNow.errors;
        ASSERT_EQ(LastLine(signedNow.output), "0\n") << signedNow.output;
        const ToolResult verified = Office({document.string(), "word-verify"});
        EXPECT_EQ(verified.exitCode, 0) << verified.output << verified.errors;
        EXPECT_EQ(verified.output,
                  "0x00046804 valid\n"
                  "signature 0: 0x00004004 valid QvtSignatureBlock\n");
    }
}

// KqOffice's verification in integrity-only mode, called in this process as zulSignHelper
// calls it, on a document that qvt-office signed: only the data's integrity counts, and a
// control that produced no per-signature results keeps its own code.
TEST_F(OfficeSigningTest, IntegrityOnlyVerificationCountsTheDataOnly) {
    const fs::path document = root_.Path() / "integrity.doc";
    fs::copy_file(fs::path(VQDOCVWR_DATA) / "sections.doc", document);
    fs::permissions(document, fs::perms::owner_read | fs::perms::owner_write);
    const ToolResult signedNow =
        Office({"--answers", answers_.string(), document.string(), "word-sign", "--sections", "2"});
    ASSERT_EQ(LastLine(signedNow.output), "0\n") << signedNow.output << signedNow.errors;
    const std::vector<std::string> variables = WordVariables(document);
    const std::string container = Variable(variables, "KqQVTBlob1");
    const std::string rule = Variable(variables, "NORPELRULE1");
    const std::string sectionId = rule.substr(rule.find('|') + 1, 36);

    // Sections only: the batch verification's first entry is the empty identifier with an
    // empty data file. A rule whose sections the document does not have is left out.
    const std::string expected =
        "0x00046804 valid\nsignature 0: 0x00004004 valid QvtSignatureBlock\n";
    const ToolResult sectionsOnly = Office({document.string(), "word-verify"});
    EXPECT_EQ(sectionsOnly.output, expected) << sectionsOnly.errors;
    const fs::path ghost = root_.Path() / "ghost.doc";
    fs::copy_file(document, ghost);
    ASSERT_EQ(qvt::vqdocvwr::SetDocumentVariables(
                  ghost.string(),
                  {{u"NORPELRULE2", u"Ghost,9|" + qvt::win::Utf8ToUtf16(sectionId) + u"||1.0"}}),
              S_OK);
    const ToolResult withGhost = Office({ghost.string(), "word-verify"});
    EXPECT_EQ(withGhost.output.substr(0, withGhost.output.find('\n') + 1),
              expected.substr(0, expected.find('\n') + 1))
        << withGhost.output << withGhost.errors;

    qvt::ui::SetBackend(qvt::ui::BackendKind::Scripted);
    std::string error;
    ASSERT_TRUE(qvt::ui::SetAnswerRules("msgbox \"\" = 1\n", &error)) << error;
    // The policy selection server keeps a module-wide object for as long as it is loaded; a
    // host keeps it loaded until it ends, and so does this process.
    static const HMODULE selectionServer = LoadLibrary(ZULBPSUI_SERVER);
    ASSERT_NE(selectionServer, nullptr);
    HMODULE kq = LoadLibrary(KQOFFICE_MODULE);
    ASSERT_NE(kq, nullptr);
    auto getData = reinterpret_cast<decltype(&KqOfficeGetDocumentData)>(
        GetProcAddress(kq, "KqOfficeGetDocumentData"));
    auto verify = reinterpret_cast<decltype(&KqOfficeVerifyCompoundDocument)>(
        GetProcAddress(kq, "KqOfficeVerifyCompoundDocument"));
    auto clearState =
        reinterpret_cast<decltype(&KqOfficeClearState)>(GetProcAddress(kq, "KqOfficeClearState"));
    ASSERT_TRUE(getData && verify && clearState);

    // The second section's data, as the batch verification asks for it.
    SAFEARRAY* sections = SafeArrayCreateVector(VT_I4, 0, 1);
    LONG index = 0;
    LONG two = 2;
    SafeArrayPutElement(sections, &index, &two);
    const std::string name = document.string();
    const KqOfficeDocumentRequest request{sections, name.c_str(), "1.0"};
    DWORD status = 9;
    VARIANT data = getData(&request, &status);
    SafeArrayDestroy(sections);
    ASSERT_EQ(status, 0u);
    ASSERT_EQ(data.vt, VT_BSTR);
    const std::string dataFile = qvt::com::BstrToUtf8(data.bstrVal);
    VariantClear(&data);
    const std::string original = qvt::test::ReadText(dataFile);
    const std::string changedFile = dataFile + ".changed";
    qvt::test::WriteFile(changedFile, original.substr(0, original.size() - 2) + "X");

    auto byteStrings = [](const std::vector<std::string>& texts) {
        SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(texts.size()));
        for (LONG i = 0; i < static_cast<LONG>(texts.size()); ++i) {
            const std::string& text = texts[static_cast<size_t>(i)];
            BSTR element = SysAllocStringByteLen(text.data(), static_cast<UINT>(text.size()));
            SafeArrayPutElement(array, &i, element);
            SysFreeString(element);
        }
        return array;
    };
    struct Case {
        const char* name;
        std::vector<std::string> ids;
        std::vector<std::string> files;
        std::string container;
        HRESULT expected;
    };
    const Case cases[] = {
        {"intact data", {"", sectionId}, {"", dataFile}, container, S_OK},
        {"changed data",
         {"", sectionId},
         {"", changedFile},
         container,
         static_cast<HRESULT>(0x83ff110b)},
        {"no container", {"", sectionId}, {"", dataFile}, "-", static_cast<HRESULT>(0x83ff1101)},
        // Arrays of different lengths: the control refuses them (its invalid-argument code)
        // before any signature, and its code stands.
        {"refused arrays",
         {"", sectionId},
         {dataFile},
         container,
         static_cast<HRESULT>(0x80046814)},
    };
    for (const Case& c : cases) {
        SAFEARRAY* ids = byteStrings(c.ids);
        SAFEARRAY* files = byteStrings(c.files);
        VARIANT updated{};
        VariantInit(&updated);
        const HRESULT hr =
            verify(0, "7.0", c.container.c_str(), "", &ids, &files, TRUE, TRUE, &updated);
        VariantClear(&updated);
        clearState();
        SafeArrayDestroy(ids);
        SafeArrayDestroy(files);
        EXPECT_EQ(hr, c.expected) << c.name;
    }
    DeleteFile(dataFile.c_str());
    DeleteFile(changedFile.c_str());
    FreeLibrary(kq);
    qvt::ui::ClearAnswerRules();
    qvt::ui::ClearBackend();
}

// A Word signing killed before any replacement of the document leaves the old document or
// the signed one, never the signature block's picture without the signature: the kill comes
// before the document's first replacement, then before its second, until the signing ends.
TEST_F(OfficeSigningTest, WordSigningKilledLeavesTheOldDocumentOrTheSignedOne) {
    const std::string original = qvt::test::ReadText(fs::path(VQDOCVWR_DATA) / "sections.doc");
    for (int killAt = 1;; ++killAt) {
        SCOPED_TRACE(killAt);
        ASSERT_LE(killAt, 3) << "the document is replaced more than twice";
        const fs::path document = root_.Path() / "killed.doc";
        fs::remove(document);
        fs::copy_file(fs::path(VQDOCVWR_DATA) / "sections.doc", document);
        fs::permissions(document, fs::perms::owner_read | fs::perms::owner_write);
        int replacements = 0;
        int exitCode = -1;
        const qvt::test::TracedEnd end = qvt::test::RunKilledBefore(
            {QVT_OFFICE, "--answers", answers_.string(), document.string(), "word-sign"},
            [&](const qvt::test::TracedCall& call) {
                return qvt::test::RenamedTo(call) == document.filename().string() &&
                       ++replacements == killAt;
            },
            &exitCode);
        if (end == qvt::test::TracedEnd::NotTraceable) GTEST_SKIP() << "no ptrace here";
        if (end == qvt::test::TracedEnd::Killed) {
            EXPECT_TRUE(qvt::test::ReadText(document) == original) << "the document changed";
            continue;
        }
        EXPECT_GT(killAt, 1) << "the document was never replaced: no kill was tried";
        EXPECT_EQ(exitCode, 0);
        EXPECT_FALSE(WordVariables(document).empty());
        EXPECT_FALSE(qvt::test::ReadText(document) == original) << "the document is unsigned";
        break;
    }
}

TEST_F(OfficeSigningTest, WordSigningShowsTheDocumentAndEndsQuietlyWhenCancelled) {
    // A document with only a name and a subject: the signing pages show the name line and the
    // subject right after it, with nothing after the subject.
    const fs::path document = root_.Path() / "subject.doc";
    fs::copy_file(fs::path(VQDOCVWR_DATA) / "sections.doc", document);
    fs::permissions(document, fs::perms::owner_read | fs::perms::owner_write);
    {
        ComPtr<IStorage> root;
        ASSERT_EQ(StgOpenStorage(qvt::win::Utf8ToUtf16(document.string()).c_str(), nullptr,
                                 STGM_READWRITE | STGM_SHARE_EXCLUSIVE, nullptr, 0, &root),
                  S_OK);
        ComPtr<IPropertySetStorage> sets;
        ASSERT_EQ(root->QueryInterface(IID_IPropertySetStorage, sets.OutVoid()), S_OK);
        ComPtr<IPropertyStorage> summary;
        ASSERT_EQ(
            sets->Open(FMTID_SummaryInformation, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, &summary),
            S_OK);
        PROPSPEC specs[2] = {};
        specs[0].ulKind = specs[1].ulKind = PRSPEC_PROPID;
        specs[0].propid = PIDSI_AUTHOR;
        specs[1].propid = PIDSI_TITLE;
        ASSERT_EQ(summary->DeleteMultiple(2, specs), S_OK);
        ASSERT_EQ(summary->Commit(STGC_DEFAULT), S_OK);
        summary.Reset();
        sets.Reset();
        ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
    }
    const ToolResult signedNow =
        Office({"--answers", answers_.string(), document.string(), "word-sign"});
    ASSERT_EQ(LastLine(signedNow.output), "0\n") << signedNow.output << signedNow.errors;
    const std::string nameLine = "Name       :  " + document.string();
    const size_t name = signedNow.output.find(nameLine);
    ASSERT_NE(name, std::string::npos) << signedNow.output;
    std::string rest = signedNow.output.substr(name + nameLine.size());
    rest.erase(std::remove(rest.begin(), rest.end(), '\r'), rest.end());
    EXPECT_EQ(rest.rfind("\n\tSubject  :  Word sections subject\n", 0), 0u) << rest;
    EXPECT_EQ(signedNow.output.find("Author"), std::string::npos);

    // The signer page cancelled: no message, no picture, the document unchanged.
    const fs::path cancelled = root_.Path() / "cancelled.doc";
    fs::copy_file(fs::path(VQDOCVWR_DATA) / "sections.doc", cancelled);
    fs::permissions(cancelled, fs::perms::owner_read | fs::perms::owner_write);
    const fs::path cancel = root_.Path() / "cancel.rules";
    qvt::test::WriteFile(cancel, "243 = click 2\n");
    const ToolResult ended =
        Office({"--answers", cancel.string(), cancelled.string(), "word-sign"});
    EXPECT_EQ(ended.exitCode, 11) << ended.output << ended.errors;
    EXPECT_EQ(ended.errors, "qvt-office: word-sign was cancelled\n");
    EXPECT_EQ(LastLine(ended.output), "no signature block\n") << ended.output;
    EXPECT_EQ(ended.output.find("MS Office Add-In Message"), std::string::npos) << ended.output;
    EXPECT_TRUE(WordVariables(cancelled).empty());
    EXPECT_EQ(qvt::test::ReadText(cancelled),
              qvt::test::ReadText(fs::path(VQDOCVWR_DATA) / "sections.doc"));
}

// One character of a Word document's text changed in its WordDocument stream ("quokka" to
// "Quokka"), with olefile.
void AlterWordText(const fs::path& document) {
    const ToolResult changed = RunTool({"/usr/bin/python3", "-c",
                                        "import olefile,sys\n"
                                        "f=olefile.OleFileIO(sys.argv[1], write_mode=True)\n"
                                        "w=bytearray(f.openstream('WordDocument').read())\n"
                                        "for needle in (b'quokka', 'quokka'.encode('utf-16-le')):\n"
                                        "    at=w.find(needle)\n"
                                        "    if at>=0:\n"
                                        "        w[at]=ord('Q'); break\n"
                                        "else:\n"
                                        "    sys.exit(3)\n"
                                        "f.write_stream('WordDocument', bytes(w))\n"
                                        "f.close()\n",
                                        document.string()});
    ASSERT_EQ(changed.exitCode, 0) << changed.errors;
}

// A document signed in the compound form and then in the newer Word form carries two kinds of
// signature, and every verifying command looks at both: text altered after the first
// signing is found whatever the Word signature says, and the Word signing itself writes
// into the bytes the first signature covers (its variables and property), so that first
// signature no longer holds and all three commands say so.
TEST_F(OfficeSigningTest, EveryCommandVerifiesBothKindsOfSignature) {
    const fs::path rules = root_.Path() / "list.rules";
    qvt::test::WriteFile(rules, "203 = click 1\nmsgbox \"\" = 1\n");
    for (const bool altered : {true, false}) {
        SCOPED_TRACE(altered ? "altered, then signed in the Word form" : "signed in both forms");
        const fs::path document = root_.Path() / (altered ? "altered.doc" : "both.doc");
        fs::copy_file(fs::path(VQDOCVWR_DATA) / "sections.doc", document);
        fs::permissions(document, fs::perms::owner_read | fs::perms::owner_write);
        const ToolResult signedNow =
            Office({"--answers", answers_.string(), document.string(), "sign"});
        ASSERT_EQ(signedNow.exitCode, 0) << signedNow.output << signedNow.errors;
        const ToolResult batchBefore = Office({document.string(), "verify-batch", "--silent"});
        EXPECT_EQ(batchBefore.output, "0x00046804 valid\n") << batchBefore.errors;
        if (altered) AlterWordText(document);
        const ToolResult wordSigned =
            Office({"--answers", answers_.string(), document.string(), "word-sign"});
        ASSERT_EQ(wordSigned.exitCode, 0) << wordSigned.output << wordSigned.errors;
        for (const std::vector<std::string>& command :
             {std::vector<std::string>{"verify"}, {"verify-batch", "--silent"}, {"word-verify"}}) {
            SCOPED_TRACE(command[0]);
            std::vector<std::string> arguments{"--answers", rules.string(), document.string()};
            arguments.insert(arguments.end(), command.begin(), command.end());
            const ToolResult verified = Office(arguments);
            EXPECT_EQ(verified.exitCode, 4) << verified.output << verified.errors;
            EXPECT_EQ(verified.output.find("0x00046804"), std::string::npos) << verified.output;
        }
    }
}

// The verifying commands end with the verdict, for signers of a test authority whose loopback
// responder validation asks: every signature valid, the text altered, the signer revoked
// before signing, the responder down (validity unknown), no signature at all. verify prints
// the words of each result beside its code.
class OfficeVerdictTest : public OfficeSigningTest {
protected:
    static void SetUpTestSuite() {
        authority_ = std::make_unique<qvt::zulbnr::test::VerdictAuthority>("office-verdicts");
    }
    static void TearDownTestSuite() { authority_.reset(); }
    void SetUp() override {
        OfficeSigningTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(authority_->Service().Configure(VQVALVSP_PROVIDER), "");
        qvt::test::InstallCapiSigner(authority_->SignerFolder("good"), "good signer");
        qvt::test::InstallCapiSigner(authority_->SignerFolder("revoked"), "revoked signer");
    }
    void TearDown() override { authority_->Service().SetAnswering(true); }

    // The signing wizard lists every key, whatever its certificate's usage.
    static void ListEveryKey() {
        qvt::win::RegKey product;
        ASSERT_EQ(product.Create(HKEY_LOCAL_MACHINE, "Software\\Quenda Technologies\\quenda QVT",
                                 KEY_ALL_ACCESS),
                  ERROR_SUCCESS);
        ASSERT_EQ(product.WriteDword("SigningKeyUsage", 0xFF), ERROR_SUCCESS);
    }

    // A copy of sections.doc at `document`, signed by `signer` (chosen by name on the signing
    // page) in `form` ("sign" or "word-sign") and verified by the verifying command of that
    // form with the answers of `rules`: what it said. A signing that fails is the test's.
    ToolResult SignedAndVerified(const std::string& signer, const char* form,
                                 const fs::path& document, const fs::path& rules) {
        fs::copy_file(fs::path(VQDOCVWR_DATA) / "sections.doc", document);
        fs::permissions(document, fs::perms::owner_read | fs::perms::owner_write);
        const fs::path signing = root_.Path() / "signer.rules";
        qvt::test::WriteFile(signing,
                             "243 = selectRow 1049 \"" + signer + "\", click 1\n130 = click 1\n");
        const ToolResult signedNow =
            Office({"--answers", signing.string(), document.string(), form});
        EXPECT_EQ(signedNow.exitCode, 0) << signedNow.output << signedNow.errors;
        return Office({"--answers", rules.string(), document.string(),
                       std::string(form) == "sign" ? "verify" : "word-verify"});
    }

    static std::unique_ptr<qvt::zulbnr::test::VerdictAuthority> authority_;
};

std::unique_ptr<qvt::zulbnr::test::VerdictAuthority> OfficeVerdictTest::authority_;

TEST_F(OfficeVerdictTest, VerifyingCommandsEndWithTheVerdict) {
    const struct {
        const char* what;
        const char* signer;  // none: not signed
        int status;
        const char* words;  // what verify says beside the signature's code (in part)
    } verdicts[] = {
        {"valid", "Good Signer", 0, " valid "},
        {"altered", "Good Signer", 4, " contents altered "},
        {"revoked", "Revoked Signer", 4, " certificate revoked "},
        {"unknown", "Good Signer", 4, " certificate revocation status unknown "},
        {"unsigned", nullptr, 7, nullptr},
    };
    const struct {
        const char* sign;
        std::vector<std::string> verify;
    } commands[] = {
        {"sign", {"verify"}},
        {"sign", {"verify-batch", "--silent"}},
        {"word-sign", {"word-verify"}},
    };
    const fs::path rules = root_.Path() / "verify.rules";
    qvt::test::WriteFile(rules, "203 = click 1\n301 = click 6\nmsgbox \"\" = 1\n");
    int round = 0;
    for (const auto& command : commands) {
        for (const auto& verdict : verdicts) {
            SCOPED_TRACE(command.verify[0] + " " + verdict.what);
            const fs::path document = root_.Path() / ("verdict" + std::to_string(++round) + ".doc");
            fs::copy_file(fs::path(VQDOCVWR_DATA) / "sections.doc", document);
            fs::permissions(document, fs::perms::owner_read | fs::perms::owner_write);
            const std::string what = verdict.what;
            if (verdict.signer != nullptr) {
                const fs::path signing = root_.Path() / "signer.rules";
                qvt::test::WriteFile(signing, "243 = selectRow 1049 \"" +
                                                  std::string(verdict.signer) +
                                                  "\", click 1\n130 = click 1\n");
                const ToolResult signedNow =
                    Office({"--answers", signing.string(), document.string(), command.sign});
                ASSERT_EQ(signedNow.exitCode, 0) << signedNow.output << signedNow.errors;
            }
            if (what == "altered") AlterWordText(document);
            if (what == "revoked") {
                authority_->Service().Pki().Revoke(authority_->RevokedSerial(),
                                                   std::time(nullptr) - qvt::test::kHour);
            }
            if (what == "unknown") authority_->Service().SetAnswering(false);
            std::vector<std::string> arguments{"--answers", rules.string(), document.string()};
            arguments.insert(arguments.end(), command.verify.begin(), command.verify.end());
            const ToolResult verified = Office(arguments);
            authority_->Service().SetAnswering(true);
            EXPECT_EQ(verified.exitCode, verdict.status) << verified.output << verified.errors;
            if (what == "unsigned") {
                EXPECT_EQ(verified.output, "no signature\n");
            } else if (command.verify[0] == "verify") {
                // Each signature's code and its words: what is wrong, never "valid" alone.
                EXPECT_NE(verified.output.find(verdict.words), std::string::npos)
                    << verified.output;
                EXPECT_EQ(verified.output.find(" valid ") != std::string::npos, what == "valid")
                    << verified.output;
            }
        }
    }
    // A document that is not there: said in words.
    const ToolResult missing = Office({(root_.Path() / "nope.doc").string(), "verify"});
    EXPECT_EQ(missing.exitCode, 3);
    EXPECT_EQ(missing.errors,
              "qvt-office: " + (root_.Path() / "nope.doc").string() + ": no such file\n");
}

// The signer's key usage decides in both kinds of Office signature: a certificate of the
// authority whose key usage or extended key usage names another purpose than signing makes
// an invalid signature ("the signer's certificate is not allowed to sign"), whatever its
// status; one with a signing usage, or none, a valid one. The machine is configured to offer
// keys of every usage for signing, so that the verifiers' rule is the one tested.
TEST_F(OfficeVerdictTest, OnlyASignerWhoseCertificateMaySignIsValid) {
    ListEveryKey();
    if (HasFatalFailure()) return;
    const struct {
        const char* name;
        const char* usage;
        int status;
    } signers[] = {
        {"No Extensions", "", 0},
        {"Non Repudiation", "keyUsage = critical, nonRepudiation", 0},
        {"Key Encipherment", "keyUsage = critical, keyEncipherment", 4},
        {"Authority Key", "basicConstraints = critical, CA:TRUE\nkeyUsage = keyCertSign, cRLSign",
         4},
        {"Server Auth", "keyUsage = digitalSignature\nextendedKeyUsage = serverAuth", 4},
        {"Email Protection", "keyUsage = digitalSignature\nextendedKeyUsage = emailProtection", 0},
    };
    const fs::path rules = root_.Path() / "verify.rules";
    qvt::test::WriteFile(rules, "203 = click 1\n301 = click 6\nmsgbox \"\" = 1\n");
    const int64_t now = std::time(nullptr);
    int round = 0;
    for (const auto& signer : signers) {
        const fs::path folder = root_.Path() / ("usage" + std::to_string(round));
        authority_->Service().Pki().IssueSigner(folder, signer.name, now - qvt::test::kDay,
                                                now + 30 * qvt::test::kDay, signer.usage);
        qvt::test::InstallCapiSigner(folder, ("usage " + std::to_string(round)).c_str());
        for (const char* form : {"sign", "word-sign"}) {
            SCOPED_TRACE(std::string(signer.name) + " " + form);
            const ToolResult verified = SignedAndVerified(
                signer.name, form, root_.Path() / ("usage" + std::to_string(round) + form + ".doc"),
                rules);
            EXPECT_EQ(verified.exitCode, signer.status) << verified.output << verified.errors;
            EXPECT_EQ(verified.output.find("the signer's certificate is not allowed to sign") !=
                          std::string::npos,
                      signer.status != 0)
                << verified.output;
        }
        ++round;
    }
}

// A signer under an issuing authority kept to other purposes than signing documents (an
// extendedKeyUsage of serverAuth alone, critical or not), whatever the signer's own usage,
// makes an invalid signature in both kinds of Office signature ("certificate not trusted");
// under an authority that names e-mail protection the certificate is trusted. The authorities
// are among the user's CA certificates. (Signers under a TLS authority were trusted: with
// the default validation their documents read valid, 0x00004004.)
TEST_F(OfficeVerdictTest, ASignerUnderAnAuthorityForOtherPurposesIsNotTrusted) {
    ListEveryKey();
    if (HasFatalFailure()) return;
    const fs::path rules = root_.Path() / "verify.rules";
    qvt::test::WriteFile(rules, "203 = click 1\n301 = click 6\nmsgbox \"\" = 1\n");
    const int64_t now = std::time(nullptr);
    int round = 0;
    for (const qvt::test::AuthorityPurpose& signer : qvt::test::kAuthorityPurposes) {
        const std::string prefix = "officepurposes" + std::to_string(round++);
        const fs::path folder = root_.Path() / prefix;
        qvt::test::TestPki& pki = authority_->Service().Pki();
        const int64_t from = now - qvt::test::kDay;
        qvt::test::InstallCapiAuthority(
            pki.IssueUnderAuthority(signer, prefix, folder, from, now + 30 * qvt::test::kDay).der);
        qvt::test::InstallCapiSigner(folder, prefix.c_str());
        for (const char* form : {"sign", "word-sign"}) {
            SCOPED_TRACE(std::string(signer.signer) + " " + form);
            const ToolResult verified = SignedAndVerified(
                signer.signer, form, root_.Path() / (prefix + form + ".doc"), rules);
            const bool untrusted =
                verified.output.find("certificate not trusted") != std::string::npos;
            EXPECT_EQ(untrusted, !signer.trusted) << verified.output << verified.errors;
            if (!signer.trusted) EXPECT_EQ(verified.exitCode, 4) << verified.output;
        }
    }
}

// A sign-over by a signer whose certificate may not sign (a TLS server's) is invalid, and the
// signature under it keeps its own verdict: valid. The earlier signature used to read
// "contents altered" (the sign-over's recorded result for it went unused).
TEST_F(OfficeVerdictTest, ASignOverByASignerWhoMayNotSignLeavesTheEarlierOneValid) {
    ListEveryKey();
    if (HasFatalFailure()) return;
    const int64_t now = std::time(nullptr);
    const struct {
        const char* name;
        const char* usage;
        const char* command;
    } signers[] = {
        {"Mail Signer", "keyUsage = digitalSignature\nextendedKeyUsage = emailProtection", "sign"},
        {"Web Server", "keyUsage = digitalSignature\nextendedKeyUsage = serverAuth", "sign-over"},
    };
    const fs::path document = root_.Path() / "signed-over.doc";
    fs::copy_file(fs::path(VQDOCVWR_DATA) / "sections.doc", document);
    fs::permissions(document, fs::perms::owner_read | fs::perms::owner_write);
    int round = 0;
    for (const auto& signer : signers) {
        const fs::path folder = root_.Path() / ("over" + std::to_string(round));
        authority_->Service().Pki().IssueSigner(folder, signer.name, now - qvt::test::kDay,
                                                now + 30 * qvt::test::kDay, signer.usage);
        qvt::test::InstallCapiSigner(folder, ("over " + std::to_string(round)).c_str());
        const fs::path signing = root_.Path() / "signer.rules";
        qvt::test::WriteFile(signing, "243 = selectRow 1049 \"" + std::string(signer.name) +
                                          "\", click 1\n130 = click 1\n");
        const ToolResult signedNow =
            Office({"--answers", signing.string(), document.string(), signer.command});
        ASSERT_EQ(signedNow.exitCode, 0) << signedNow.output << signedNow.errors;
        ++round;
    }
    const fs::path rules = root_.Path() / "verify.rules";
    qvt::test::WriteFile(rules, "203 = click 1\n301 = click 6\nmsgbox \"\" = 1\n");
    const ToolResult verified = Office({"--answers", rules.string(), document.string(), "verify"});
    EXPECT_EQ(verified.exitCode, 4) << verified.output << verified.errors;
    EXPECT_EQ(verified.output.find("contents altered"), std::string::npos) << verified.output;
    EXPECT_NE(verified.output.find("the signer's certificate is not allowed to sign"),
              std::string::npos)
        << verified.output;
    // The earlier signature, named by its issuer and serial number, is valid.
    EXPECT_NE(verified.output.find(" valid O=QVT Tests"), std::string::npos) << verified.output;
}

// A signer whose certificate expired after it signed, with no time stamp to prove when it
// signed: not valid, in the Office form and in the Word form, and said to have expired, and when.
TEST_F(OfficeVerdictTest, ASignerWhoseCertificateExpiredIsSaidToHaveExpiredAndWhen) {
    const int64_t now = std::time(nullptr);
    const int64_t lifetime = 12;
    const fs::path folder = root_.Path() / "short";
    authority_->Service().Pki().IssueSigner(folder, "Short Lived", now - qvt::test::kDay,
                                            now + lifetime, "");
    qvt::test::InstallCapiSigner(folder, "short lived");
    const fs::path signing = root_.Path() / "signer.rules";
    qvt::test::WriteFile(signing, "243 = selectRow 1049 \"Short Lived\", click 1\n130 = click 1\n");
    struct Form {
        const char* sign;
        const char* verify;
    };
    const Form forms[] = {{"sign", "verify"}, {"word-sign", "word-verify"}};
    for (const Form& form : forms) {
        const fs::path document = root_.Path() / (std::string(form.sign) + ".doc");
        fs::copy_file(fs::path(VQDOCVWR_DATA) / "sections.doc", document);
        fs::permissions(document, fs::perms::owner_read | fs::perms::owner_write);
        const ToolResult signedNow =
            Office({"--answers", signing.string(), document.string(), form.sign});
        ASSERT_EQ(signedNow.exitCode, 0) << form.sign << signedNow.output << signedNow.errors;
    }
    while (std::time(nullptr) <= now + lifetime)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    char ended[32];
    const auto end = static_cast<std::time_t>(now + lifetime);
    std::tm utc{};
    gmtime_r(&end, &utc);
    std::strftime(ended, sizeof ended, "%Y-%m-%d %H:%M:%S UTC", &utc);
    const fs::path rules = root_.Path() / "verify.rules";
    qvt::test::WriteFile(rules, "203 = click 1\n301 = click 6\nmsgbox \"\" = 1\n");
    for (const Form& form : forms) {
        const fs::path document = root_.Path() / (std::string(form.sign) + ".doc");
        const ToolResult verified =
            Office({"--answers", rules.string(), document.string(), form.verify});
        EXPECT_EQ(verified.exitCode, 4) << form.verify << verified.output << verified.errors;
        EXPECT_NE(verified.output.find(" certificate expired on " + std::string(ended) + " "),
                  std::string::npos)
            << form.verify << ": " << verified.output << verified.errors;
    }
}

// A signature whose signing time is later than the verification (the signer's clock ran days
// ahead): not valid, in the Office form and in the Word form, and said as that, not as a
// certificate out of its period.
TEST_F(OfficeVerdictTest, ASigningTimeLaterThanNowIsSaidAsThat) {
    const int64_t now = std::time(nullptr);
    const fs::path folder = root_.Path() / "ahead";
    authority_->Service().Pki().IssueSigner(folder, "Clock Ahead", now - qvt::test::kDay,
                                            now + 30 * qvt::test::kDay, "");
    qvt::test::InstallCapiSigner(folder, "clock ahead");
    const fs::path signing = root_.Path() / "signer.rules";
    qvt::test::WriteFile(signing, "243 = selectRow 1049 \"Clock Ahead\", click 1\n130 = click 1\n");
    const fs::path rules = root_.Path() / "verify.rules";
    qvt::test::WriteFile(rules, "203 = click 1\n301 = click 6\nmsgbox \"\" = 1\n");
    const struct {
        const char* sign;
        const char* verify;
    } forms[] = {{"sign", "verify"}, {"word-sign", "word-verify"}};
    for (const auto& form : forms) {
        const fs::path document = root_.Path() / (std::string(form.sign) + ".doc");
        fs::copy_file(fs::path(VQDOCVWR_DATA) / "sections.doc", document);
        fs::permissions(document, fs::perms::owner_read | fs::perms::owner_write);
        {
            const qvt::test::ScopedEnv clock("QVT_FIXED_TIME",
                                             std::to_string(now + 2 * qvt::test::kDay));
            const ToolResult signedAhead =
                Office({"--answers", signing.string(), document.string(), form.sign});
            ASSERT_EQ(signedAhead.exitCode, 0)
                << form.sign << signedAhead.output << signedAhead.errors;
        }
        const ToolResult verified =
            Office({"--answers", rules.string(), document.string(), form.verify});
        EXPECT_EQ(verified.exitCode, 4) << form.verify << verified.output << verified.errors;
        EXPECT_NE(verified.output.find("the signing time is later than now"), std::string::npos)
            << form.verify << ": " << verified.output;
        EXPECT_EQ(verified.output.find("expired"), std::string::npos)
            << form.verify << ": " << verified.output;
    }
}

// The number of signatures "verify" lists for a document, or -1 when it lists none.
int ListedSignatures(const ToolResult& verified) {
    int count = 0;
    for (size_t at = verified.output.find("signature "); at != std::string::npos;
         at = verified.output.find("signature ", at + 1)) {
        if (at == 0 || verified.output[at - 1] == '\n') ++count;
    }
    return count == 0 ? -1 : count;
}

// The hidden files of a folder: copies or unfinished files a run left there.
std::vector<std::string> HiddenFiles(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(".")) names.push_back(name);
    }
    return names;
}

// A sign-over killed at each step that changes the folder (before each rename or removal of a
// file of the document's name) leaves the document signed once as it was, or signed over with
// both signatures valid: never the new signature block without the signature that covers it.
TEST_F(OfficeSigningTest, ASignOverKilledLeavesTheOldDocumentOrTheSignedOverOne) {
    const fs::path folder = root_.Path() / "over";
    fs::create_directories(folder);
    const fs::path document = folder / "over.doc";
    fs::copy_file(qvt::test::DataPath("fixture.doc"), document);
    fs::permissions(document, fs::perms::owner_read | fs::perms::owner_write);
    const ToolResult first =
        Office({"--answers", answers_.string(), document.string(), "sign-over"});
    ASSERT_EQ(first.exitCode, 0) << first.output << first.errors;
    ASSERT_EQ(LastLine(first.output), "0\n") << first.output;
    const std::string old = qvt::test::ReadText(document);
    const fs::path listed = root_.Path() / "list.rules";
    qvt::test::WriteFile(listed, "203 = click 1\n");
    int killAt = 1;
    for (;; ++killAt) {
        SCOPED_TRACE(killAt);
        ASSERT_LE(killAt, 12) << "the sign-over changes the folder more than 12 times";
        qvt::test::WriteFile(document, old);
        int steps = 0;
        int exitCode = -1;
        const qvt::test::TracedEnd end = qvt::test::RunKilledBefore(
            {QVT_OFFICE, "--answers", answers_.string(), document.string(), "sign-over"},
            [&](const qvt::test::TracedCall& call) {
                uint64_t name = 0;
                if (call.number == SYS_renameat || call.number == SYS_renameat2 ||
                    call.number == SYS_unlinkat) {
                    name = call.args[1];
                } else if (call.number == SYS_rename || call.number == SYS_unlink) {
                    name = call.args[0];
                } else {
                    return false;
                }
                return qvt::test::TracedText(call.pid, name).find("over.doc") !=
                           std::string::npos &&
                       ++steps == killAt;
            },
            &exitCode);
        if (end == qvt::test::TracedEnd::NotTraceable) GTEST_SKIP() << "no ptrace here";
        if (end == qvt::test::TracedEnd::Finished) {
            ASSERT_EQ(exitCode, 0);
            break;
        }
        if (qvt::test::ReadText(document) == old) continue;
        EXPECT_EQ(Office({document.string(), "verify-batch", "--silent"}).output,
                  "0x00046804 valid\n");
        EXPECT_EQ(
            ListedSignatures(Office({"--answers", listed.string(), document.string(), "verify"})),
            2);
    }
    EXPECT_GT(killAt, 1) << "no kill was tried";
    // The finished run was the next one after the kills: nothing of theirs is left.
    EXPECT_EQ(HiddenFiles(folder), std::vector<std::string>{});
    EXPECT_EQ(Office({document.string(), "verify-batch", "--silent"}).output, "0x00046804 valid\n");
}

// Sign-overs of one document at the same moment take turns: each that reports success left its
// signature, and every signature verifies.
TEST_F(OfficeSigningTest, SignOversAtTheSameTimeAreAllKept) {
    constexpr int kRuns = 4;
    const fs::path document = Copy("fixture.doc", "shared.doc");
    std::vector<ToolResult> runs(kRuns);
    std::vector<std::thread> threads;
    threads.reserve(runs.size());
    for (ToolResult& run : runs) {
        threads.emplace_back([&] {
            run = Office({"--answers", answers_.string(), document.string(), "sign-over"});
        });
    }
    for (std::thread& thread : threads) thread.join();
    int succeeded = 0;
    for (const ToolResult& run : runs) {
        EXPECT_EQ(LastLine(run.output), "0\n") << run.output << run.errors;
        if (run.exitCode == 0 && LastLine(run.output) == "0\n") ++succeeded;
    }
    EXPECT_EQ(succeeded, kRuns);
    const fs::path listed = root_.Path() / "list.rules";
    qvt::test::WriteFile(listed, "203 = click 1\n");
    EXPECT_EQ(ListedSignatures(Office({"--answers", listed.string(), document.string(), "verify"})),
              succeeded);
    EXPECT_EQ(Office({document.string(), "verify-batch", "--silent"}).output, "0x00046804 valid\n");
}

// A signing of a document named through a symbolic link signs the document the link leads
// to, and the link stays; beside that document it clears what a killed sign-over left (its
// unfinished copy), as every writer in a folder does.
TEST_F(OfficeSigningTest, ASigningThroughALinkSignsItsDocumentAndClearsWhatAKilledRunLeft) {
    const fs::path folder = root_.Path() / "real";
    fs::create_directories(folder);
    const fs::path document = folder / "linked.doc";
    fs::copy_file(qvt::test::DataPath("fixture.doc"), document);
    fs::permissions(document, fs::perms::owner_read | fs::perms::owner_write);
    const fs::path left = folder / ".linked.doc.zulnew0123456789ab";
    qvt::test::WriteFile(left, "a killed sign-over's unfinished copy");
    const fs::path link = root_.Path() / "link.doc";
    fs::create_symlink(document, link);
    const ToolResult signed_ = Office({"--answers", answers_.string(), link.string(), "sign"});
    ASSERT_EQ(signed_.exitCode, 0) << signed_.output << signed_.errors;
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(Office({document.string(), "verify-batch", "--silent"}).output, "0x00046804 valid\n");
    EXPECT_EQ(HiddenFiles(folder), std::vector<std::string>{});
}

// A sign-over after "delete-last" in the same run signs over the container the deletion kept:
// the last signature is replaced, not added to.
TEST_F(OfficeSigningTest, ASignOverAfterDeletingTheLastSignatureReplacesIt) {
    const fs::path folder = root_.Path() / "chain";
    fs::create_directories(folder);
    const fs::path document = folder / "chain.doc";
    fs::copy_file(qvt::test::DataPath("fixture.doc"), document);
    fs::permissions(document, fs::perms::owner_read | fs::perms::owner_write);
    for (int round = 0; round < 2; ++round) {
        const ToolResult run =
            Office({"--answers", answers_.string(), document.string(), "sign-over"});
        ASSERT_EQ(LastLine(run.output), "0\n") << run.output << run.errors;
    }
    const ToolResult replaced = Office(
        {"--answers", answers_.string(), document.string(), "delete-last", "--", "sign-over"});
    ASSERT_EQ(replaced.exitCode, 0) << replaced.output << replaced.errors;
    EXPECT_EQ(replaced.output.substr(0, 2), "0\n") << replaced.output;
    EXPECT_EQ(LastLine(replaced.output), "0\n") << replaced.output;
    const fs::path listed = root_.Path() / "list.rules";
    qvt::test::WriteFile(listed, "203 = click 1\n");
    const ToolResult verified = Office({"--answers", listed.string(), document.string(), "verify"});
    EXPECT_EQ(ListedSignatures(verified), 2);
    EXPECT_NE(verified.output.find("signature 1: 0x00004004 "), std::string::npos)
        << verified.output;
    EXPECT_EQ(HiddenFiles(folder), std::vector<std::string>{});
}

// The signing declaration of a sign-over, which works on a hidden copy beside the document,
// names the document the user signs; no line of the run names the copy.
TEST_F(OfficeSigningTest, TheSignOverDeclarationNamesTheDocument) {
    qvt::test::ScopedEnv transcript("QVT_UI_TRANSCRIPT", "1");
    for (const auto& [fixture, name] :
         {std::pair{"fixture.doc", "named.doc"}, std::pair{"fixture.xls", "named.xls"}}) {
        SCOPED_TRACE(name);
        const fs::path document = Copy(fixture, name);
        std::vector<std::string> arguments{"--answers", answers_.string()};
        if (document.extension() == ".xls") arguments.push_back("--excel");
        arguments.insert(arguments.end(), {document.string(), "sign-over"});
        const ToolResult signedOver = Office(arguments);
        ASSERT_EQ(signedOver.exitCode, 0) << signedOver.output << signedOver.errors;
        const std::string line = "Name       :  " + document.string();
        const size_t at = signedOver.output.find(line);
        ASSERT_NE(at, std::string::npos) << signedOver.output;
        EXPECT_TRUE(std::isspace(static_cast<unsigned char>(signedOver.output[at + line.size()])))
            << signedOver.output;
        EXPECT_EQ((signedOver.output + signedOver.errors).find(".zul"), std::string::npos)
            << signedOver.output << signedOver.errors;
    }
}

// Signed, signed over, then the last signature replaced ("delete-last -- sign-over", or
// "delete-last -- sign") three times, on a Word and an Excel document: after each run every
// signature verifies, the earlier one included, and the signing declaration names the
// document, never the hidden copy the sign-over works on.
TEST_F(OfficeSigningTest, ReplacingTheLastSignOverKeepsTheEarlierSignatures) {
    qvt::test::ScopedEnv transcript("QVT_UI_TRANSCRIPT", "1");
    const fs::path listed = root_.Path() / "list.rules";
    qvt::test::WriteFile(listed, "203 = click 1\n");
    using Runs = std::vector<std::vector<std::string>>;
    const Runs once = {
        {"sign"},
        {"sign-over"},
        {"delete-last", "--", "sign-over"},
        {"delete-last", "--", "sign-over"},
        {"delete-last", "--", "sign-over"},
    };
    // Two sign-overs: the second one's replacement puts the first one's block back first.
    const Runs twice = {
        {"sign"},
        {"sign-over"},
        {"sign-over"},
        {"delete-last", "--", "sign-over"},
        {"delete-last", "--", "sign-over"},
    };
    // A plain signing in place of a sign-over takes the sign-over's block back as well; in
    // place of a plain signing it takes nothing back.
    const Runs plain = {
        {"sign"},
        {"sign-over"},
        {"delete-last", "--", "sign"},
        {"delete-last", "--", "sign"},
    };
    // A plain signing in place of the second of two sign-overs, again, then a sign-over in
    // place of that signing.
    const Runs plainAfterTwo = {
        {"sign"},
        {"sign-over"},
        {"sign-over"},
        {"delete-last", "--", "sign"},
        {"delete-last", "--", "sign"},
        {"delete-last", "--", "sign-over"},
    };
    for (const auto& [fixture, name, runs] :
         {std::tuple{"fixture.doc", "over.doc", once}, std::tuple{"fixture.xls", "over.xls", once},
          std::tuple{"fixture.doc", "twice.doc", twice},
          std::tuple{"fixture.doc", "plain.doc", plain},
          std::tuple{"fixture.doc", "plain-after-two.doc", plainAfterTwo}}) {
        SCOPED_TRACE(name);
        const fs::path folder = root_.Path() / (std::string(name) + ".d");
        fs::create_directories(folder);
        const fs::path document = folder / name;
        fs::copy_file(qvt::test::DataPath(fixture), document);
        fs::permissions(document, fs::perms::owner_read | fs::perms::owner_write);
        int expected = 0;
        for (const auto& run : runs) {
            SCOPED_TRACE(run.size() > 1 ? "delete-last -- " + run.back() : run[0]);
            const std::string excel = document.extension() == ".xls" ? "--excel" : "";
            std::vector<std::string> arguments{"--answers", answers_.string()};
            if (!excel.empty()) arguments.push_back(excel);
            arguments.push_back(document.string());
            arguments.insert(arguments.end(), run.begin(), run.end());
            const ToolResult signedNow = Office(arguments);
            ASSERT_EQ(signedNow.exitCode, 0) << signedNow.output << signedNow.errors;
            EXPECT_EQ(LastLine(signedNow.output), "0\n") << signedNow.output;
            EXPECT_EQ(signedNow.output.find(".zul"), std::string::npos) << signedNow.output;
            EXPECT_NE(signedNow.output.find("Name       :  " + document.string()),
                      std::string::npos)
                << signedNow.output;
            if (run.size() == 1) ++expected;
            std::vector<std::string> verifying{"--answers", listed.string()};
            if (!excel.empty()) verifying.push_back(excel);
            verifying.insert(verifying.end(), {document.string(), "verify"});
            const ToolResult verified = Office(verifying);
            EXPECT_EQ(ListedSignatures(verified), expected) << verified.output;
            for (int at = 0; at < expected; ++at) {
                EXPECT_NE(verified.output.find("signature " + std::to_string(at) + ": 0x00004004 "),
                          std::string::npos)
                    << verified.output;
            }
            std::vector<std::string> batch;
            if (!excel.empty()) batch.push_back(excel);
            batch.insert(batch.end(), {document.string(), "verify-batch", "--silent"});
            EXPECT_EQ(Office(batch).output, "0x00046804 valid\n");
            EXPECT_EQ(HiddenFiles(folder), std::vector<std::string>{});
        }
    }
}

// After a sign-over in the same run, the composite picture is the block that sign-over placed
// in the document and signed, drawn with what it names: a line with the signer's name after
// the label "Signed by: " (which alone is under 60 pixels wide) and a line with the signing
// time. With no signature made in the run there is no picture, rather than one that names
// nobody.
TEST_F(OfficeSigningTest, TheCompositePictureShowsTheSignerAndTheSigningTime) {
    const fs::path document = Copy("fixture.doc", "block.doc");
    const ToolResult run = Office({"--zuloffice", "--answers", answers_.string(), document.string(),
                                   "sign-over", "--", "composite-bitmap"});
    ASSERT_EQ(run.exitCode, 0) << run.output << run.errors;
    std::string file = LastLine(run.output);
    if (!file.empty() && file.back() == '\n') file.pop_back();
    ASSERT_FALSE(file.empty()) << run.output << run.errors;
    const fs::path picture = qvt::win::MapPath(file);
    // The picture and the placed block compared, and each band of rows holding dark pixels
    // inside the border measured: its width from the leftmost to the rightmost dark pixel.
    const ToolResult read =
        RunTool({"/usr/bin/python3", "-c",
                 "import io, sys, olefile\n"
                 "from PIL import Image\n"
                 "placed = olefile.OleFileIO(sys.argv[1]).openstream('QvtSignatureBlock').read()\n"
                 "composite = open(sys.argv[2], 'rb').read()\n"
                 "print('same' if placed == composite else 'different')\n"
                 "im = Image.open(io.BytesIO(composite)).convert('L')\n"
                 "w, h = im.size\n"
                 "dark = lambda x, y: im.getpixel((x, y)) < 96\n"
                 "bands = []\n"
                 "for y in range(3, h - 3):\n"
                 "    xs = [x for x in range(3, w - 3) if dark(x, y)]\n"
                 "    if not xs: continue\n"
                 "    if bands and bands[-1][0] == y - 1:\n"
                 "        bands[-1] = [y, min(bands[-1][1], min(xs)), max(bands[-1][2], max(xs))]\n"
                 "    else:\n"
                 "        bands.append([y, min(xs), max(xs)])\n"
                 "for band in bands: print(band[2] - band[1] + 1)\n",
                 document.string(), picture.string()});
    ASSERT_EQ(read.exitCode, 0) << read.errors;
    std::istringstream lines(read.output);
    std::string same;
    std::getline(lines, same);
    EXPECT_EQ(same, "same");
    std::vector<int> widths;
    for (int width = 0; lines >> width;) widths.push_back(width);
    ASSERT_GE(widths.size(), 2u) << read.output;
    EXPECT_GT(widths[0], 80) << "no name after \"Signed by: \": " << read.output;
    EXPECT_GT(widths[1], 150) << "no signing time: " << read.output;
    fs::remove(picture);

    const ToolResult none = Office({"--zuloffice", "-", "composite-bitmap"});
    EXPECT_EQ(none.output, "\n");
    EXPECT_NE(none.errors.find("no signature block"), std::string::npos) << none.errors;
}

// Every command that did not do its work ends with 3 and says why on standard error, never
// with the lookup's "Can't format ..."; one the user cancelled ends with 11. Boxes are
// answered as a person would answer them.
TEST_F(OfficeSigningTest, ACommandThatFailsEndsWithItsStatusAndWords) {
    const fs::path rules = root_.Path() / "failures.rules";
    qvt::test::WriteFile(rules, qvt::test::ReadText(answers_) + "msgbox \"\" = 1\n");
    const fs::path cancel = root_.Path() / "cancel.rules";
    qvt::test::WriteFile(cancel, "243 = click 2\nmsgbox \"\" = 1\n");
    const fs::path immutable = Copy("fixture.doc", "immutable.doc");
    const fs::path busy = Copy("fixture.doc", "busy.doc");
    const fs::path full = Copy("fixture.doc", "full.doc");
    const fs::path plain = Copy("fixture.doc", "plain.doc");
    const fs::path sheet = Copy("fixture.xls", "sheet.xls");
    const fs::path text = root_.Path() / "text.doc";
    qvt::test::WriteFile(text, "Only text, named as a Word document.\n");
    const fs::path signedDoc = Copy("fixture.doc", "signed.doc");
    ASSERT_EQ(Office({"--answers", answers_.string(), signedDoc.string(), "sign"}).exitCode, 0);
    // A signed document and the container of its signatures taken out of it, to be attached
    // again when the document cannot grow (it is larger than the file-size limit).
    const fs::path reattached = Copy("fixture.doc", "reattached.doc");
    ASSERT_EQ(Office({"--answers", answers_.string(), reattached.string(), "sign"}).exitCode, 0);
    const fs::path taken = root_.Path() / "taken.qvt";
    ASSERT_EQ(Office({reattached.string(), "extract-qvt", taken.string()}).exitCode, 0);
    qvt::test::WriteFile(signedDoc.string() + ".qvt", "in the way\n");
    const fs::path tampered = root_.Path() / "tampered.pol";
    std::string policy = qvt::test::ReadText(EXAMPLE_POLICY);
    policy[policy.size() / 2] = static_cast<char>(~policy[policy.size() / 2]);
    qvt::test::WriteFile(tampered, policy);

    // Documents that cannot be read: empty, and cut short (its first half).
    const fs::path empty = root_.Path() / "empty.doc";
    qvt::test::WriteFile(empty, "");
    const fs::path cut = Copy("fixture.doc", "cut.doc");
    fs::resize_file(cut, fs::file_size(cut) / 2);

    // A document in a folder that cannot be written (mounted read-only for the run).
    const fs::path readOnly = root_.Path() / "read-only";
    fs::create_directories(readOnly);
    const fs::path locked = readOnly / "locked.doc";
    fs::copy_file(full, locked);

    // The configuration manager of the install: one that ends with a failure (as one whose
    // dialog no rule answered does), and one that cannot be run.
    enum class Setting {
        None,
        Busy,
        FullDisk,
        ReadOnlyFolder,
        FailingManager,
        ManagerNotRunnable,
        Immutable
    };
    struct Case {
        std::string what;
        std::vector<std::string> words;
        Setting setting = Setting::None;
        const fs::path* rules = nullptr;
        int status = 0;
        std::string said;      // on standard error
        bool saysDone = true;  // false: never prints 0 ("done") as its result
    };
    std::vector<Case> cases = {
        {"sign-over of a busy document",
         {busy.string(), "sign-over"},
         Setting::Busy,
         &rules,
         3,
         "is in use by another process"},
        {"sign on a full disk",
         {full.string(), "sign"},
         Setting::FullDisk,
         &rules,
         3,
         "qvt-office: sign failed: File too large"},
        {"attach-stream on a full disk",
         {reattached.string(), "attach-stream", taken.string()},
         Setting::FullDisk,
         &rules,
         3,
         "qvt-office: attach-stream failed: File too large"},
        {"sign of text named .doc",
         {text.string(), "sign"},
         Setting::None,
         &rules,
         3,
         "qvt-office: sign failed: "},
        {"is-signed of text named .doc",
         {text.string(), "is-signed"},
         Setting::None,
         &rules,
         3,
         "cannot be read (not a whole Office document)"},
        {"sign-with-policy, no policy file",
         {plain.string(), "sign-with-policy", (root_.Path() / "none.pol").string()},
         Setting::None,
         &rules,
         3,
         "cannot read"},
        {"sign-with-policy, a tampered policy",
         {plain.string(), "sign-with-policy", tampered.string()},
         Setting::None,
         &rules,
         3,
         "qvt-office: sign-with-policy failed: "},
        {"download of no URL",
         {"-", "download", "not a url"},
         Setting::None,
         &rules,
         3,
         "qvt-office: download failed: "},
        {"settings without a configuration manager",
         {"-", "settings"},
         Setting::None,
         &rules,
         3,
         "qvt-office: settings failed: "},
        {"settings, the configuration manager failing",
         {"-", "settings"},
         Setting::FailingManager,
         &rules,
         3,
         "qvt-office: settings failed: the configuration manager ended with status 3"},
        {"settings, the configuration manager not runnable",
         {"-", "settings"},
         Setting::ManagerNotRunnable,
         &rules,
         3,
         "qvt-office: settings failed: the configuration manager could not be run: "},
        {"extract-qvt over a file that is there",
         {signedDoc.string(), "extract-qvt"},
         Setting::None,
         &rules,
         3,
         "exists already"},
        {"word-sign of a workbook",
         {sheet.string(), "word-sign"},
         Setting::None,
         &rules,
         3,
         "is not a Word document"},
        {"word-sign of sections the document lacks",
         {plain.string(), "word-sign", "--sections", "9"},
         Setting::None,
         &rules,
         3,
         "qvt-office: word-sign failed: "},
        {"copy-icon of no number",
         {"-", "copy-icon", "abc"},
         Setting::None,
         &rules,
         1,
         "copy-icon takes KIND, the number of an icon: 1, 2, or 4 to 11"},
        {"copy-icon of a kind there is not",
         {"-", "copy-icon", "3"},
         Setting::None,
         &rules,
         1,
         "copy-icon takes KIND, the number of an icon: 1, 2, or 4 to 11"},
        {"copy-icon of a kind past the last",
         {"-", "copy-icon", "12"},
         Setting::None,
         &rules,
         1,
         "copy-icon takes KIND, the number of an icon: 1, 2, or 4 to 11"},
        {"sign in a read-only folder",
         {locked.string(), "sign"},
         Setting::ReadOnlyFolder,
         &rules,
         3,
         "qvt-office: sign failed: "},
        {"encrypt in a read-only folder",
         {locked.string(), "encrypt"},
         Setting::ReadOnlyFolder,
         &rules,
         3,
         "qvt-office: encrypt failed: "},
        {"sign of a document that cannot be written",
         {immutable.string(), "sign"},
         Setting::Immutable,
         &rules,
         3,
         "qvt-office: sign failed: Permission denied",
         false},
        {"word-sign of a document that cannot be written",
         {immutable.string(), "word-sign"},
         Setting::Immutable,
         &rules,
         3,
         "could not be written into " + immutable.string() + ": Permission denied",
         false},
        {"sign cancelled",
         {plain.string(), "sign"},
         Setting::None,
         &cancel,
         11,
         "qvt-office: sign was cancelled"},
    };
    // Every signing and verifying command on a document it cannot read, and what it says: the
    // signings the add-in's reason (sign-with-policy's code alone said only "Unspecified
    // error."), the verifications that the document cannot be read.
    const struct {
        std::vector<std::string> command;
        const char* saidOfEmpty;
        const char* saidOfCut;
    } readers[] = {
        {{"sign"}, "is not a MS Office file", "The compound document is damaged."},
        {{"sign-with-policy", EXAMPLE_POLICY},
         "sign-with-policy failed: File cannot be signed because it is not a MS Office file",
         "sign-with-policy failed: The compound document is damaged."},
        {{"sign-over"}, "is not a MS Office file", "The compound document is damaged."},
        {{"word-sign"}, "is not a Word document", "is not a Word document"},
        {{"verify"}, "cannot be read", "cannot be read"},
        {{"verify-batch"}, "cannot be read", "cannot be read"},
        {{"word-verify"}, "cannot be read", "cannot be read"},
        {{"is-signed"}, "cannot be read", "cannot be read"},
    };
    for (const fs::path* unreadable : {&empty, &cut}) {
        for (const auto& reader : readers) {
            std::vector<std::string> words{unreadable->string()};
            words.insert(words.end(), reader.command.begin(), reader.command.end());
            cases.push_back({reader.command[0] + " of " + unreadable->filename().string(), words,
                             Setting::None, &rules, 3,
                             unreadable == &empty ? reader.saidOfEmpty : reader.saidOfCut});
        }
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> arguments{"--answers", c.rules->string()};
        arguments.insert(arguments.end(), c.words.begin(), c.words.end());
        const std::string before =
            c.words[0] == "-" ? std::string() : qvt::test::ReadText(c.words[0]);
        ToolResult run;
        qvt::win::WriterLock other;
        const qvt::test::ScopedEnv wait("QVT_WRITER_LOCK_WAIT", "0");
        if (c.setting == Setting::Busy) {
            ASSERT_EQ(other.Acquire(busy.string(), std::chrono::milliseconds(0)), ERROR_SUCCESS);
        }
        const fs::path manager = install_ / "bin" / "ZulConfig";
        if (c.setting == Setting::FailingManager || c.setting == Setting::ManagerNotRunnable) {
            fs::create_directories(manager.parent_path());
            qvt::test::WriteFile(manager, "#!/bin/sh\necho 'no answer for dialog' >&2\nexit 3\n");
            fs::permissions(manager, c.setting == Setting::FailingManager
                                         ? fs::perms::owner_all
                                         : fs::perms::owner_read | fs::perms::owner_write);
        }
        if (c.setting == Setting::FullDisk) {
            const qvt::test::FileSizeLimit limit(fs::file_size(full) + 512);
            run = Office(arguments);
        } else if (c.setting == Setting::Immutable) {
            // The superuser writes anything a mode allows; an immutable file it cannot.
            if (RunTool({"chattr", "+i", immutable.string()}).exitCode != 0) {
                std::cout << "[  SKIPPED ] " << c.what << ": no immutable files here\n";
                continue;
            }
            run = Office(arguments);
            RunTool({"chattr", "-i", immutable.string()});
        } else if (c.setting == Setting::ReadOnlyFolder) {
            // The superuser writes anywhere a mode allows none; a read-only mount stops it too.
            if (RunTool({"unshare", "-m", "true"}).exitCode != 0) {
                std::cout << "[  SKIPPED ] " << c.what << ": no mount namespace here\n";
                continue;
            }
            arguments.insert(arguments.begin(), {"unshare", "-m", "sh", "-c",
                                                 "mount --bind -o ro \"$0\" \"$0\" && exec \"$@\"",
                                                 readOnly.string(), QVT_OFFICE});
            run = RunTool(arguments);
        } else {
            run = Office(arguments);
        }
        fs::remove(manager);
        if (!c.saysDone) {
            EXPECT_EQ(("\n" + run.output).find("\n0\n"), std::string::npos) << run.output;
        }
        EXPECT_EQ(run.exitCode, c.status) << run.output << run.errors;
        EXPECT_NE(run.errors.find(c.said), std::string::npos) << run.errors;
        EXPECT_EQ((run.output + run.errors).find("Can't format"), std::string::npos)
            << run.output << run.errors;
        if (c.words[0] != "-") {
            EXPECT_TRUE(qvt::test::ReadText(c.words[0]) == before);
        }
    }
}

// export-stream and attach-stream never spoil what the user has: the container goes only to a
// name nothing holds yet, outside the credential folder; only a container of signatures is
// attached; and the commands chained after one that did not do its work do not run.
TEST_F(OfficeSigningTest, StreamsAreWrittenAndAttachedOnlyWhereNothingIsSpoilt) {
    const fs::path document = Copy("fixture.doc", "report.doc");
    ASSERT_EQ(Office({"--answers", answers_.string(), document.string(), "sign"}).exitCode, 0);
    const fs::path notes = root_.Path() / "notes.txt";
    qvt::test::WriteFile(notes, "the user's notes\n");
    const fs::path linked = root_.Path() / "linked.txt";
    qvt::test::WriteFile(linked, "what the link leads to\n");
    const fs::path link = root_.Path() / "link.qvt";
    fs::create_symlink(linked, link);
    const fs::path dangling = root_.Path() / "dangling.qvt";
    fs::create_symlink(root_.Path() / "nowhere.qvt", dangling);
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    char profile[MAX_PATH] = {};
    DWORD size = sizeof profile;
    ASSERT_TRUE(GetUserProfileDirectory(token, profile, &size));
    CloseHandle(token);
    const fs::path credentials = qvt::win::MapPath(std::string(profile) + "\\QVT Credentials");
    fs::create_directories(credentials / "Others");
    const fs::path credential = credentials / "Office Signer.eid";
    qvt::test::WriteFile(credential, "the token's credential\n");
    const fs::path throughLink = root_.Path() / "to-credentials";
    fs::create_directory_symlink(credentials, throughLink);
    const fs::path junk = root_.Path() / "junk.qvt";
    qvt::test::WriteFile(junk, "no container at all\n");

    const struct {
        const char* what;
        std::vector<std::string> words;  // after the document
        int status;
        const char* said;
        fs::path untouched;  // a file the run must leave as it was, and present
    } cases[] = {
        {"over a file", {"export-stream", notes.string()}, 3, "exists already", notes},
        {"onto the document", {"export-stream", document.string()}, 3, "exists already", {}},
        {"through a link", {"export-stream", link.string()}, 3, "exists already", linked},
        {"onto a dangling link", {"export-stream", dangling.string()}, 3, "exists already", {}},
        {"over a credential",
         {"export-stream", credential.string()},
         3,
         "credential folder",
         credential},
        {"into the credential folder",
         {"export-stream", (credentials / "new.eid").string()},
         3,
         "credential folder",
         credential},
        {"into its Others folder",
         {"export-stream", (credentials / "Others" / "new.eid").string()},
         3,
         "credential folder",
         credential},
        {"into it through a link",
         {"export-stream", (throughLink / "new.eid").string()},
         3,
         "credential folder",
         credential},
        {"extract-qvt into the credential folder",
         {"extract-qvt", (credentials / "new.qvt").string()},
         3,
         "credential folder",
         credential},
        {"attach junk", {"attach-stream", junk.string()}, 3, "is not a container", junk},
        {"attach nothing",
         {"attach-stream", (root_.Path() / "none.qvt").string()},
         3,
         "no such file",
         {}},
        {"a signing after a failed attach",
         {"attach-stream", junk.string(), "--", "sign"},
         3,
         "is not a container",
         junk},
        {"a signing after a failed export",
         {"export-stream", notes.string(), "--", "sign"},
         3,
         "exists already",
         notes},
    };
    const std::string before = qvt::test::ReadText(document);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string kept = c.untouched.empty() ? "" : qvt::test::ReadText(c.untouched);
        std::vector<std::string> arguments{"--answers", answers_.string(), document.string()};
        arguments.insert(arguments.end(), c.words.begin(), c.words.end());
        const ToolResult run = Office(arguments);
        EXPECT_EQ(run.exitCode, c.status) << run.output << run.errors;
        EXPECT_NE(run.errors.find(c.said), std::string::npos) << run.errors;
        EXPECT_TRUE(qvt::test::ReadText(document) == before);
        if (!c.untouched.empty()) {
            EXPECT_TRUE(qvt::test::ReadText(c.untouched) == kept);
        }
    }
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(fs::is_symlink(dangling));
    EXPECT_FALSE(fs::exists(root_.Path() / "nowhere.qvt"));
    std::vector<std::string> inCredentials;
    for (const auto& entry : fs::recursive_directory_iterator(credentials)) {
        inCredentials.push_back(entry.path().lexically_relative(credentials).string());
    }
    std::sort(inCredentials.begin(), inCredentials.end());
    EXPECT_EQ(inCredentials, (std::vector<std::string>{"Office Signer.eid", "Others"}));
    for (const auto& entry : fs::directory_iterator(root_.Path())) {
        EXPECT_EQ(entry.path().filename().string().find(".XXXX"), std::string::npos);
    }

    // A name nothing holds gets the container, which attaches again.
    const fs::path fresh = root_.Path() / "fresh.qvt";
    const ToolResult exported = Office({document.string(), "export-stream", fresh.string()});
    EXPECT_EQ(exported.exitCode, 0) << exported.errors;
    EXPECT_EQ(exported.output, "0x00000000\n");
    const ToolResult attached = Office({document.string(), "attach-stream", fresh.string()});
    EXPECT_EQ(attached.exitCode, 0) << attached.errors;
    const ToolResult verified = Office({document.string(), "verify-batch", "--silent"});
    EXPECT_EQ(verified.output, "0x00046804 valid\n") << verified.errors;
}

}  // namespace
