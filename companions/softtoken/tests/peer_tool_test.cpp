// The token as PKCS #11 applications see it: pkcs11-tool (OpenSC) lists a credential's
// objects, logs in with its password, signs and verifies, with the same commands and the
// same results as against SoftHSM2 holding the same key and certificate.
#include <gtest/gtest.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Pkcs11Module.h"
#include "TestCredentials.h"
#include "testing/Bytes.h"
#include "testing/Files.h"
#include "testing/Tool.h"

namespace softtoken::test {
namespace {

size_t Count(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

class PeerToolTest : public ::testing::TestWithParam<ModuleProfile> {
protected:
    void SetUp() override {
        if (qvt::test::RunTool({"pkcs11-tool", "--help"}).exitCode == -1) {
            GTEST_SKIP() << "pkcs11-tool is not installed";
        }
        environment_ = std::make_unique<ModuleEnvironment>(GetParam());
        credential_ = MakeTestCredential(folder_.Path(), kPassword);
        label_ = credential_.file.string();
        const unsigned char* der = credential_.certificateDer.data();
        const std::unique_ptr<X509, decltype(&X509_free)> cert(
            d2i_X509(nullptr, &der, static_cast<long>(credential_.certificateDer.size())),
            X509_free);
        ASSERT_NE(cert, nullptr);
        const ASN1_OCTET_STRING* ski = X509_get0_subject_key_id(cert.get());
        ASSERT_NE(ski, nullptr);
        // In the form pkcs11-tool takes and prints it.
        for (int i = 0; i < ASN1_STRING_length(ski); ++i) {
            id_ += "0123456789abcdef"[ASN1_STRING_get0_data(ski)[i] >> 4];
            id_ += "0123456789abcdef"[ASN1_STRING_get0_data(ski)[i] & 15];
        }

        if (!GetParam().softHsm) {
            // Kept on the token by another process: this one and pkcs11-tool know no password.
            pin_ = kPassword;
            const std::vector<std::string> import{SOFTTOKEN_PROBE, GetParam().path, "--import",
                                                  credential_.file.string()};
            const auto imported = qvt::test::RunTool(import, qvt::test::ToolOptions().Feed(pin_));
            ASSERT_EQ(imported.output, "import 0\n") << qvt::test::Describe(import, imported);
            return;
        }
        // The same key and certificate on SoftHSM2, under the same identifier and label.
        pin_ = kSoftHsmPin;
        const std::vector<std::string> key{"softhsm2-util", "--import",    credential_.key.string(),
                                           "--token",       "conformance", "--label",
                                           label_,          "--id",        id_,
                                           "--pin",         pin_};
        const auto keyImported = qvt::test::RunTool(key);
        ASSERT_EQ(keyImported.exitCode, 0) << qvt::test::Describe(key, keyImported);
        const auto certificate = folder_.Path() / "certificate.der";
        qvt::test::WriteFile(certificate, credential_.certificateDer);
        const auto written = Tool({"--login", "--pin", pin_, "--write-object", certificate.string(),
                                   "--type", "cert", "--id", id_, "--label", label_});
        ASSERT_EQ(written.exitCode, 0) << written.errors;
    }

    // pkcs11-tool on the module under test. A program that is not built with the sanitizers
    // loads the sanitized module only with their runtime preloaded.
    qvt::test::ToolResult Tool(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {"pkcs11-tool", "--module", GetParam().path});
        std::optional<qvt::test::ScopedEnv> preload, options;
        if (std::string_view(SANITIZER_PRELOAD).size() > 0) {
            preload.emplace("LD_PRELOAD", SANITIZER_PRELOAD);
            options.emplace("ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0");
        }
        return qvt::test::RunTool(arguments);
    }

    static constexpr char kPassword[] = "secret";
    std::unique_ptr<ModuleEnvironment> environment_;
    qvt::test::TempDir folder_;
    TestCredential credential_;
    std::string label_, id_, pin_;
};

TEST_P(PeerToolTest, ListsSignsAndVerifiesWithTheCredentialsKey) {
    const auto listed = Tool({"--login", "--pin", pin_, "-O"});
    ASSERT_EQ(listed.exitCode, 0) << listed.errors;
    for (const char* object : {"Certificate Object; type = X.509 cert\n",
                               "Public Key Object; RSA 2048 bits\n", "Private Key Object; RSA"}) {
        EXPECT_EQ(Count(listed.output, object), 1u) << object << "\n" << listed.output;
    }
    // The key and the certificate pair by identifier and label.
    EXPECT_EQ(Count(listed.output, "  ID:         " + id_ + "\n"), 3u) << listed.output;
    EXPECT_EQ(Count(listed.output, "  label:      " + label_ + "\n"), 3u) << listed.output;

    const auto data = folder_.Path() / "data.txt";
    const auto signature = folder_.Path() / "signature.bin";
    const auto expected = folder_.Path() / "expected.bin";
    qvt::test::WriteFile(data, "signed by a PKCS #11 application");
    const auto signing = Tool({"--login", "--pin", pin_, "--sign", "--id", id_, "-m",
                               "SHA1-RSA-PKCS", "-i", data.string(), "-o", signature.string()});
    ASSERT_EQ(signing.exitCode, 0) << signing.errors;
    // PKCS #1 v1.5 signatures are deterministic: openssl makes the same with the same key.
    ASSERT_EQ(qvt::test::Openssl({"dgst", "-sha1", "-sign", credential_.key.string(), "-out",
                                  expected.string(), data.string()})
                  .exitCode,
              0);
    EXPECT_EQ(qvt::test::ReadFile(signature), qvt::test::ReadFile(expected));

    const auto verified = Tool({"--verify", "--id", id_, "-m", "SHA1-RSA-PKCS", "-i", data.string(),
                                "--signature-file", signature.string()});
    EXPECT_EQ(verified.exitCode, 0) << verified.errors;
    EXPECT_NE(verified.output.find("Signature is valid"), std::string::npos) << verified.output;

    const auto refused = Tool({"--login", "--pin", "wrong", "--sign", "--id", id_, "-m",
                               "SHA1-RSA-PKCS", "-i", data.string(), "-o", signature.string()});
    EXPECT_NE(refused.exitCode, 0);
    EXPECT_NE(refused.errors.find("CKR_PIN_INCORRECT"), std::string::npos) << refused.errors;
}

INSTANTIATE_TEST_SUITE_P(Modules, PeerToolTest, ::testing::ValuesIn(ConformanceProfiles()),
                         [](const ::testing::TestParamInfo<ModuleProfile>& info) {
                             return info.param.name;
                         });

}  // namespace
}  // namespace softtoken::test
