// qvt-pdf signing both host fixtures with zuladbsn and the real components: the signing
// control, the policy selection server and the providers registered in a system root, the
// signers a credential kept by the software token (another process brought it, so the token
// asks for its password) and a CryptoAPI key with its certificate in "MY", and the signing
// pages answered by a rules file. The container in
// the reserved room verifies through the control against the SHA-256 of the signed ranges, and
// openssl verifies its signature over the to-be-signed value rebuilt from that digest;
// qvt-pdf validates each signature, and finds it invalid once a signed byte changed.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "SignatureCheck.h"
#include "TestCredentials.h"
#include "ValidationService.h"
#include "com/bstr.h"
#include "com/dispatch_driver.h"
#include "com/variant.h"
#include "testing/CapiSigner.h"
#include "testing/CryptoApiFamily.h"
#include "testing/Files.h"
#include "testing/Pdf.h"
#include "testing/Registry.h"
#include "testing/Servers.h"
#include "testing/TokenTestSupport.h"
#include "testing/Tool.h"
#include "win/paths.h"
#include "win/reg_key.h"
#include "zulbnr/Dnrapi.h"

namespace {

namespace fs = std::filesystem;
using qvt::test::Describe;
using qvt::test::ReadText;
using qvt::test::RunTool;
using qvt::test::ScopedEnv;
using qvt::test::ToolResult;

constexpr char kPassword[] = "Pdf-Secret-93";
constexpr char kProductKey[] = "Software\\Quenda Technologies\\quenda QVT";

class RealSigningTest : public ::testing::Test {
protected:
    void SetUp() override {
        qvt::test::RegisterVendors({qvt::test::SoftTokenVendor()});
        qvt::win::RegKey vendor;
        ASSERT_EQ(
            vendor.Create(HKEY_LOCAL_MACHINE, "Software\\Quenda Technologies", KEY_ALL_ACCESS),
            ERROR_SUCCESS);
        ASSERT_EQ(vendor.WriteDword("Sec_Frk", 1), ERROR_SUCCESS);
        for (const char* server : {ZULBNR_SERVER, QVTFF_SERVER, QVTPOLENF_SERVER, VQWBUTIL_SERVER,
                                   KQWBUTIL_SERVER, VQSIGN_SERVER, VQVERF_SERVER, KQSIGN_SERVER,
                                   KQVERF_SERVER, VQCERTVAL_SERVER, ZULBPSUI_SERVER}) {
            ASSERT_EQ(qvt::test::RegisterServer(server), S_OK) << server;
        }
        fs::create_directories(install_ / "lib" / "pdfplugins");
        fs::create_symlink(ZULADBSN_MODULE, install_ / "lib" / "pdfplugins" / "zuladbsn.so");
        qvt::win::RegKey product;
        ASSERT_EQ(product.Create(HKEY_LOCAL_MACHINE, kProductKey, KEY_ALL_ACCESS), ERROR_SUCCESS);
        ASSERT_EQ(product.WriteString("InstallDirectory", install_.string()), ERROR_SUCCESS);
        qvt::win::RegKey validation;
        ASSERT_EQ(validation.Create(HKEY_LOCAL_MACHINE,
                                    "Software\\Quenda Technologies\\quenda QVT\\QVT Validation",
                                    KEY_ALL_ACCESS),
                  ERROR_SUCCESS);
        ASSERT_EQ(validation.WriteString("KQPINVSP", KQPINVSP_PROVIDER), ERROR_SUCCESS);
        qvt::win::RegKey user;
        ASSERT_EQ(user.Create(HKEY_CURRENT_USER, kProductKey, KEY_ALL_ACCESS), ERROR_SUCCESS);
        ASSERT_EQ(user.WriteDword("EnableSigningPreferences", 0), ERROR_SUCCESS);
        const auto credential =
            softtoken::test::MakeTestCredential(root_.Path(), kPassword, "PDF Signer");
        tokenCertificate_ = credential.certificate;
        ASSERT_EQ(qvt::test::ImportInAnotherProcess(credential.file, kPassword), 0u);
        // A second signer: a CryptoAPI key with its certificate in the user's "MY" store,
        // issued by an authority the user trusts, whose loopback OCSP responder validation
        // asks.
        ASSERT_EQ(qvt::test::AdmitCryptoApiProviders(), S_OK);
        ASSERT_EQ(service_.Configure(VQVALVSP_PROVIDER), "");
        const int64_t now = std::time(nullptr);
        service_.Pki().IssueSigner(root_.Path() / "capi", "Policy Signer", now - qvt::test::kDay,
                                   now + 30 * qvt::test::kDay);
        qvt::test::InstallCapiSigner(root_.Path() / "capi", "pdf validated signer");
        // The signer chosen by name, the token's password typed from the environment (never
        // in the file), the declaration signed.
        qvt::test::WriteFile(tokenAnswers_,
                             "243 = selectRow 1049 \"Token test PDF Signer\", click 1\n"
                             "201 = type 201 \"$PDF_PASSWORD\", click 1\n"
                             "130 = click 1\n");
        // The properties validated interactively: the control's result list, and for the
        // CryptoAPI signer the question whether to check the certificate online.
        qvt::test::WriteFile(propertiesAnswers_,
                             "106 = click 1002 | click 1\n203 = click 1\n301 = click 6\n");
        qvt::test::WriteFile(capiAnswers_,
                             "243 = selectRow 1049 \"Policy Signer\", click 1\n"
                             "130 = click 1\n");
    }

    fs::path Document(bool objectStreams) {
        fs::path document = root_.Path() / "docs" / (objectStreams ? "streams.pdf" : "table.pdf");
        qvt::test::CopySignableLetter(objectStreams, document);
        return document;
    }

    ToolResult Run(const std::vector<std::string>& argv, int expected = 0) {
        ToolResult result = RunTool(argv);
        EXPECT_EQ(result.exitCode, expected) << Describe(argv, result);
        return result;
    }

    std::string Object(const fs::path& file, int number, bool data = false) {
        std::vector<std::string> argv = {"qpdf", "--show-object=" + std::to_string(number)};
        if (data) argv.push_back("--filtered-stream-data");
        argv.push_back(file.string());
        return Run(argv).output;
    }

    static int Reference(const std::string& dict, const std::string& key) {
        std::smatch match;
        return std::regex_search(dict, match, std::regex("/" + key + " (\\d+) 0 R"))
                   ? std::stoi(match[1])
                   : 0;
    }

    // Empty when the container's first datum holds `signature` and openssl verifies it over
    // the to-be-signed value rebuilt from `digest`; else what went wrong.
    std::string SignedValueVerifies(const std::string& container, const std::string& digest,
                                    const std::string& signature, const fs::path& certificate) {
        qvt::polenf::CQVTFFOpns operations;
        IQVTFileMgmt* files = operations.FileMgmt();
        if (files == nullptr) return "no container object";
        QVT_HANDLE file = 0, data = 0, datum = 0;
        if (FAILED(files->DecodeQVTObject(
                QVTOBJ_FILE, nullptr, reinterpret_cast<BYTE*>(const_cast<char*>(container.data())),
                static_cast<DWORD>(container.size()), &file))) {
            return "the container does not decode";
        }
        BYTE* cell = nullptr;
        DWORD size = 0;
        DWORD type = QVTFILE_DATA;
        std::string problem;
        if (FAILED(files->GetQVTObjectValues(file, &type, &cell, &size)) || size < sizeof data) {
            problem = "no data";
        } else {
            std::memcpy(&data, cell, sizeof data);
            files->QVTFree(cell);
            if (FAILED(files->EnumerateQVTObjects(data, QVTDATA_DATUM, 0, &datum, 0)) ||
                datum == 0) {
                problem = "no datum";
            } else {
                const auto stored = qvt::polenf::testing::ReadStoredSignature(files, datum);
                ZUL_DATA_BLOB content{static_cast<DWORD>(digest.size()),
                                      reinterpret_cast<BYTE*>(const_cast<char*>(digest.data()))};
                const std::string value = qvt::polenf::testing::RebuiltSignedValue(
                    operations, stored, &content, file, datum);
                if (stored.cms != signature) {
                    problem = "the last signature is not the stored one";
                } else {
                    const ToolResult verified = qvt::polenf::testing::OpensslVerifyDetached(
                        root_.Path(), signature, value, certificate);
                    if (verified.exitCode != 0) problem = verified.output + verified.errors;
                }
            }
        }
        for (QVT_HANDLE handle : {datum, data, file}) {
            if (handle != 0) files->ReleaseQVTObject(handle);
        }
        return problem;
    }

    qvt::test::TempDir pki_{"zuladbsn-authority"};
    qvt::zulbnr::test::ValidationService service_{pki_.Path()};
    qvt::test::ComSystemRoot root_;
    const fs::path install_ = root_.Path() / "install";
    fs::path tokenCertificate_;
    const fs::path capiCertificate_ = root_.Path() / "capi" / "signer.pem";
    const fs::path tokenAnswers_ = root_.Path() / "token.rules";
    const fs::path capiAnswers_ = root_.Path() / "capi.rules";
    const fs::path propertiesAnswers_ = root_.Path() / "properties.rules";
    ScopedEnv password_{"PDF_PASSWORD", kPassword};
    ScopedEnv noPlugins_{"QVT_PDF_PLUGINS", ""};
};

// The DER length of the container at the start of the room (a SEQUENCE).
size_t DerLength(const std::string& bytes) {
    if (bytes.size() < 2 || bytes[0] != 0x30) return 0;
    const auto first = static_cast<unsigned char>(bytes[1]);
    if (first < 0x80) return 2 + first;
    const size_t count = first & 0x7F;
    size_t length = 0;
    for (size_t i = 0; i < count && 2 + i < bytes.size(); ++i) {
        length = length << 8 | static_cast<unsigned char>(bytes[2 + i]);
    }
    return 2 + count + length;
}

TEST_F(RealSigningTest, SignsBothFixturesAndTheContainerVerifies) {
    const struct {
        const char* signer;
        bool objectStreams;
        fs::path answers;
        fs::path certificate;
    } cases[] = {
        {"Token test PDF Signer", false, tokenAnswers_, tokenCertificate_},
        {"Policy Signer", true, capiAnswers_, capiCertificate_},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.signer);
        const bool objectStreams = c.objectStreams;
        const fs::path document = Document(objectStreams);
        const ToolResult signed_ =
            Run({QVT_PDF_PROGRAM, "--ui", "scripted", "--answers", c.answers.string(), "sign",
                 document.string(), "--field", "Signature1"});
        EXPECT_NE(signed_.output.find("Signature1: signed\n"), std::string::npos) << signed_.output;
        EXPECT_EQ(signed_.output.find(kPassword), std::string::npos);
        // Nothing of the signing is left in the temporary folder.
        char folder[MAX_PATH + 1] = {};
        GetTempPath(sizeof folder, folder);
        for (const auto& item : fs::directory_iterator(folder)) {
            const std::string name = item.path().filename().string();
            EXPECT_FALSE(name.rfind("ZUL", 0) == 0 || name.rfind("Zul", 0) == 0) << name;
        }

        // The field's signature dictionary.
        const std::string json =
            Run({"qpdf", "--json", "--json-key=acroform", document.string()}).output;
        std::smatch match;
        ASSERT_TRUE(std::regex_search(json, match, std::regex("\"object\": \"(\\d+) 0 R\"")));
        const std::string dict =
            Object(document, Reference(Object(document, std::stoi(match[1])), "V"));
        EXPECT_NE(dict.find("/Name (" + std::string(c.signer) + ")"), std::string::npos) << dict;
        EXPECT_NE(dict.find("/Filter /Quenda.QVT"), std::string::npos) << dict;
        EXPECT_NE(dict.find("/SubFilter /6"), std::string::npos) << dict;

        // The container and the ranges it signed.
        ASSERT_TRUE(
            std::regex_search(dict, match, std::regex(R"(/ByteRange \[ 0 (\d+) (\d+) (\d+) \])")))
            << dict;
        const size_t o = std::stoul(match[1]), end = std::stoul(match[2]);
        const std::string bytes = ReadText(document);
        const std::string room = Object(document, Reference(dict, "Contents"), true);
        EXPECT_EQ(room.size(), 6144u * 2);
        const size_t n = DerLength(room);
        ASSERT_GT(n, 0u);
        ASSERT_LT(n, room.size());
        EXPECT_EQ(room.find_first_not_of(' ', n), std::string::npos);

        const fs::path cut = root_.Path() / "ranges.bin";
        qvt::test::WriteFile(cut, bytes.substr(0, o) + bytes.substr(end));
        const std::string sha256 = Run({"sha256sum", cut.string()}).output.substr(0, 64);
        std::string digest;
        for (size_t i = 0; i < 64; i += 2) {
            digest += static_cast<char>(std::stoi(sha256.substr(i, 2), nullptr, 16));
        }
        qvt::com::DispatchDriver control;
        ASSERT_EQ(control.CreateDispatch("DIDOV.didovCtrl.1"), S_OK);
        control.InvokeMethod(qvt::zulbnr::dispid::setSilentMode, nullptr, 1);
        // The control may put an updated container in place of the one it was given.
        BSTR rawContainer = qvt::com::AllocBstrFromBytes(room.data(), n);
        BSTR rawValue = qvt::com::AllocBstrFromBytes(digest.data(), digest.size());
        qvt::com::Variant result, description;
        const HRESULT invoked =
            control.InvokeMethod(qvt::zulbnr::dispid::verifyQVTFileBlob, &result, &rawContainer,
                                 &rawValue, "ertgoy", static_cast<VARIANT*>(&description));
        SysFreeString(rawContainer);
        SysFreeString(rawValue);
        ASSERT_EQ(invoked, S_OK);
        ASSERT_EQ(result.vt, VT_I4);
        EXPECT_TRUE(result.lVal == 0x46801 || result.lVal == 0x46804)
            << std::hex << result.lVal << " "
            << (description.vt == VT_BSTR ? qvt::com::BstrToUtf8(description.bstrVal) : "");

        // The signature the control hands out is the one stored in the container, and
        // openssl verifies it over the to-be-signed value rebuilt from the digest.
        const std::string containerBytes = room.substr(0, n);
        BSTR last = qvt::com::AllocBstrFromBytes(containerBytes.data(), containerBytes.size());
        qvt::com::Variant signature;
        const HRESULT taken =
            control.InvokeMethod(qvt::zulbnr::dispid::getLastSignatureQVTFileBlob, &result, &last,
                                 static_cast<VARIANT*>(&signature));
        SysFreeString(last);
        ASSERT_EQ(taken, S_OK);
        ASSERT_EQ(signature.vt, VT_BSTR);
        EXPECT_EQ(SignedValueVerifies(containerBytes, digest,
                                      qvt::com::BstrBytes(signature.bstrVal), c.certificate),
                  "");

        // qvt-pdf validates the signature through the control, silently; with one signed
        // byte changed the control finds the data altered, and the exit status says so.
        const auto validate = [&](const fs::path& file, int status) {
            return Run({QVT_PDF_PROGRAM, "--ui", "scripted", "validate", file.string()}, status)
                .output;
        };
        EXPECT_EQ(validate(document, 0), "Signature1: 4 valid\n");
        // The properties' "&Validate" asks the control to show its result.
        const ToolResult shown =
            Run({QVT_PDF_PROGRAM, "--ui", "scripted", "--answers", propertiesAnswers_.string(),
                 "properties", document.string(), "--field", "Signature1"});
        EXPECT_NE(shown.output.find("Verification Result: "), std::string::npos) << shown.output;
        // After that validation the signer shown is the one the control found in the
        // container, not the dictionary's claim.
        EXPECT_TRUE(std::regex_search(
            shown.output, std::regex("Signature Properties: \\| " + std::string(c.signer) +
                                     R"( \d{4}-\d\d-\d\d \d\d:\d\d:\d\d (UTC|[+-]\d\d:\d\d)\n)")))
            << shown.output;
        EXPECT_NE(shown.output.find("Signature1: properties 1\n"), std::string::npos)
            << shown.output << shown.errors;
        std::string changed = ReadText(document);
        changed[11] = static_cast<char>(changed[11] ^ 1);
        const fs::path altered = root_.Path() / "altered.pdf";
        qvt::test::WriteFile(altered, changed);
        const std::string box =
            "qvt-pdf: Inkwright: Signature is Invalid. Contents altered after data was signed.\n";
        EXPECT_EQ(validate(altered, 4), box + "Signature1: 2 invalid\n");
        // revert and unvalidate ask nothing either: with the installed answers, which answer
        // no such box, the handler's word is a line and each ends as documented (they stopped
        // on the box, 2). A file that cannot be read whole ends so (3), after its lines.
        // A revision begun after the last one and never ended.
        const fs::path cutOff = root_.Path() / "cut.pdf";
        qvt::test::WriteFile(cutOff, changed + "99 0 obj\n<< /Type /Annot");
        const std::string notWhole =
            "qvt-pdf: " + cutOff.string() +
            ": cannot be read whole (its cross-reference or an object is damaged, or the file is "
            "cut off)\n";
        std::string cutOffShown = box;
        cutOffShown += "Signature1: 2 invalid\n";
        cutOffShown += notWhole;
        const struct {
            const char* command;
            const fs::path& file;
            std::string shown;
            int status;
        } viewerCommands[] = {
            {"revert", altered, box + "Signature1: 2 invalid\n", 4},
            {"unvalidate", altered, box + "Signature1: 1 validity unknown\n", 0},
            {"revert", cutOff, cutOffShown, 3},
        };
        for (const char* answers : {SIGN_VERIFY_ANSWERS, README_ANSWERS}) {
            for (const auto& command : viewerCommands) {
                SCOPED_TRACE(std::string(answers) + " " + command.command + " " +
                             command.file.string());
                EXPECT_EQ(Run({QVT_PDF_PROGRAM, "--ui", "scripted", "--answers", answers,
                               command.command, command.file.string(), "--field", "Signature1"},
                              command.status)
                              .output,
                          command.shown);
            }
        }
    }
}

// A signature is made over the SHA-256 digest of the signed byte ranges, which its dictionary
// names (DigestMethod, inside the signed bytes), and validates against it. One whose dictionary
// names none is of the MD5 form of the signatures made before: collisions in MD5 can be made
// (identical-prefix collisions take seconds), so two documents can share such a signature,
// and it is invalid, said as a weak digest, however its container verifies; one that names
// another digest is invalid too. (Signatures were made over the MD5 digest, and one made for a
// document validated on another of the same MD5.)
TEST_F(RealSigningTest, OnlyASignatureOverTheSha256OfTheRangesIsValid) {
    const fs::path document = Document(false);
    const ToolResult signed_ =
        Run({QVT_PDF_PROGRAM, "--ui", "scripted", "--answers", capiAnswers_.string(), "sign",
             document.string(), "--field", "Signature1"});
    ASSERT_NE(signed_.output.find("Signature1: signed\n"), std::string::npos) << signed_.output;
    const auto validate = [&](const fs::path& file, int status) {
        return Run({QVT_PDF_PROGRAM, "--ui", "scripted", "validate", file.string()}, status).output;
    };
    EXPECT_EQ(validate(document, 0), "Signature1: 4 valid\n");

    const std::string signedBytes = ReadText(document);
    const std::string method = "/DigestMethod /SHA256";
    const size_t at = signedBytes.find(method);
    ASSERT_NE(at, std::string::npos);
    const fs::path refusedAnswers = root_.Path() / "refused.rules";
    qvt::test::WriteFile(refusedAnswers, "106 = click 1002 | click 1\nmsgbox \"\" = 1\n");
    const struct {
        const char* name;
        std::string named;  // in place of `method`, as long
        const char* reason;
    } cases[] = {
        {"MD5 form", std::string(method.size(), ' '),
         "It was made over a weak digest (MD5) of the document, which another document can "
         "share."},
        {"another digest", "/DigestMethod /SHA1  ",
         "It was made over a digest of the document that is not accepted."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string changed = signedBytes;
        changed.replace(at, method.size(), c.named);
        const fs::path file = root_.Path() / "docs" / "changed.pdf";
        qvt::test::WriteFile(file, changed);
        EXPECT_EQ(validate(file, 4), std::string("qvt-pdf: Inkwright: Signature is Invalid. ") +
                                         c.reason + "\nSignature1: 2 invalid\n");
        // The properties' "Validate" says why, and the control is not asked.
        const ToolResult shown =
            Run({QVT_PDF_PROGRAM, "--ui", "scripted", "--answers", refusedAnswers.string(),
                 "properties", file.string(), "--field", "Signature1"});
        EXPECT_NE(shown.output.find(c.reason), std::string::npos) << shown.output;
        EXPECT_NE(shown.output.find("Signature1: properties 1\n"), std::string::npos)
            << shown.output;
        EXPECT_EQ(shown.output.find("Verification Result: "), std::string::npos) << shown.output;
    }
}

// The signer's key usage decides: a certificate of the authority whose key usage or extended
// key usage names another purpose than signing makes a signature qvt-pdf finds invalid (4),
// whatever its status; one with a signing usage, or none, a valid one (0). The machine is
// configured to offer keys of every usage for signing, so that the verifiers' rule is the one
// tested.
TEST_F(RealSigningTest, OnlyASignerWhoseCertificateMaySignIsValid) {
    qvt::win::RegKey product;
    ASSERT_EQ(product.Create(HKEY_LOCAL_MACHINE, kProductKey, KEY_ALL_ACCESS), ERROR_SUCCESS);
    ASSERT_EQ(product.WriteDword("SigningKeyUsage", 0xFF), ERROR_SUCCESS);
    const struct {
        const char* name;
        const char* usage;
        int status;
        const char* line;
    } signers[] = {
        {"No Extensions", "", 0, "Signature1: 4 valid\n"},
        {"Digital Signature", "keyUsage = critical, digitalSignature", 0, "Signature1: 4 valid\n"},
        {"Key Encipherment", "keyUsage = critical, keyEncipherment", 4, "Signature1: 2 invalid\n"},
        {"Authority Key", "basicConstraints = critical, CA:TRUE\nkeyUsage = keyCertSign, cRLSign",
         4, "Signature1: 2 invalid\n"},
        {"Server Auth", "keyUsage = digitalSignature\nextendedKeyUsage = serverAuth", 4,
         "Signature1: 2 invalid\n"},
        {"Any Purpose", "extendedKeyUsage = anyExtendedKeyUsage", 0, "Signature1: 4 valid\n"},
    };
    const int64_t now = std::time(nullptr);
    int round = 0;
    for (const auto& signer : signers) {
        SCOPED_TRACE(signer.name);
        const fs::path folder = root_.Path() / ("usage" + std::to_string(round));
        service_.Pki().IssueSigner(folder, signer.name, now - qvt::test::kDay,
                                   now + 30 * qvt::test::kDay, signer.usage);
        qvt::test::InstallCapiSigner(folder, ("usage " + std::to_string(round)).c_str());
        const fs::path answers = root_.Path() / "usage.rules";
        qvt::test::WriteFile(answers, "243 = selectRow 1049 \"" + std::string(signer.name) +
                                          "\", click 1\n130 = click 1\n");
        const fs::path document =
            root_.Path() / "docs" / ("usage" + std::to_string(round) + ".pdf");
        qvt::test::CopySignableLetter(false, document);
        Run({QVT_PDF_PROGRAM, "--ui", "scripted", "--answers", answers.string(), "sign",
             document.string(), "--field", "Signature1"});
        const ToolResult validated = Run(
            {QVT_PDF_PROGRAM, "--ui", "scripted", "validate", document.string()}, signer.status);
        // The reason in words, for a signature that is not valid only, without a box to answer.
        const std::string reason = signer.status == 0
                                       ? ""
                                       : "qvt-pdf: Inkwright: Signature is Invalid. The signer's "
                                         "certificate is not allowed to sign.\n";
        EXPECT_EQ(validated.output, reason + signer.line);
        ++round;
    }
}

// A signing the user cancels in the signer page ends with 11 and says so, the file unchanged;
// a refusal the handler explains in a box stays a refusal (2).
TEST_F(RealSigningTest, ACancelledSigningEndsWithItsOwnStatus) {
    const fs::path document = Document(false);
    const std::string before = qvt::test::ReadText(document);
    const fs::path answers = root_.Path() / "cancel.rules";
    qvt::test::WriteFile(answers, "243 = click 2\nmsgbox \"\" = 1\n");
    const ToolResult cancelled =
        Run({QVT_PDF_PROGRAM, "--ui", "scripted", "--answers", answers.string(), "sign",
             document.string(), "--field", "Signature1"},
            11);
    EXPECT_NE(cancelled.output.find("qvt-pdf: the signing of \"Signature1\" was cancelled"),
              std::string::npos)
        << cancelled.output;
    EXPECT_TRUE(qvt::test::ReadText(document) == before);
}

// A password that a box refused is not offered again, however the answers give it (a
// literal, nothing typed at all): the signing asked for it without end. The run fails naming
// the box (status 2) and the document is unchanged, nothing left beside it.
TEST_F(RealSigningTest, ARefusedPasswordIsNotOfferedAgainHoweverTheAnswersGiveIt) {
    const fs::path document = Document(false);
    const std::string before = qvt::test::ReadText(document);
    const fs::path answers = root_.Path() / "wrong.rules";
    for (const char* rule : {"201 = type 201 \"wrong\", click 1", "201 = click 1"}) {
        SCOPED_TRACE(rule);
        qvt::test::WriteFile(answers, std::string("243 = selectRow 1049 \"Token test PDF Signer\", "
                                                  "click 1\n130 = click 1\n") +
                                          rule + "\nmsgbox \"Password incorrect.\" = 1\n");
        // A run that asked without end would be stopped here (status 124).
        const ToolResult run =
            Run({"timeout", "120", QVT_PDF_PROGRAM, "--ui", "scripted", "--answers",
                 answers.string(), "sign", document.string(), "--field", "Signature1"},
                2);
        EXPECT_NE(run.errors.find("Password incorrect."), std::string::npos) << run.errors;
        EXPECT_NE(run.errors.find("(template 201)"), std::string::npos) << run.errors;
        EXPECT_TRUE(qvt::test::ReadText(document) == before);
        EXPECT_EQ(
            std::distance(fs::directory_iterator(document.parent_path()), fs::directory_iterator()),
            1);
    }
}

// The password prompt cancelled under the installed answers cancels the signing (11): the box
// that says so is closed by their rule.
TEST_F(RealSigningTest, ACancelledPasswordPromptUnderTheInstalledAnswersCancelsTheSigning) {
    const fs::path document = Document(false);
    const std::string before = qvt::test::ReadText(document);
    std::istringstream installed(qvt::test::ReadText(README_ANSWERS));
    std::string rules;
    for (std::string line; std::getline(installed, line);) {
        if (!line.starts_with("201 =") && !line.starts_with("243 =")) rules += line + "\n";
    }
    const fs::path answers = root_.Path() / "cancel-password.rules";
    qvt::test::WriteFile(answers, rules +
                                      "243 = selectRow 1049 \"Token test PDF Signer\", click 1\n"
                                      "201 = click 2\n");
    const ToolResult cancelled =
        Run({"timeout", "120", QVT_PDF_PROGRAM, "--ui", "scripted", "--answers", answers.string(),
             "sign", document.string(), "--field", "Signature1"},
            11);
    EXPECT_NE(cancelled.output.find("The operation was canceled by the user."), std::string::npos)
        << cancelled.output;
    EXPECT_TRUE(qvt::test::ReadText(document) == before);
}

}  // namespace
