/*
 * Makes test credentials by running outside tools, openssl for key conversion and signing and the
 * credential writer for assembly, with files on disk carrying the data between steps.
 */
#include "CredentialWriter.h"

#include <gtest/gtest.h>

#include "testing/Files.h"
#include "testing/Tool.h"
#include "vqeid/vqeid.h"

namespace qvt::zulbnr::test {
namespace {

// ASSERT_EQ needs a function returning void, hence this wrapper; a failure ends only the wrapper,
// and its caller runs on.
void Openssl(const std::vector<std::string>& arguments) {
    const auto result = qvt::test::Openssl(arguments);
    ASSERT_EQ(result.exitCode, 0) << result.errors;
}

}  // namespace

std::filesystem::path WriteCredentialFile(const softtoken::test::TestCredential& identity,
                                          const std::string& password,
                                          const std::vector<CredentialElement>& elements) {
    auto file = identity.file;
    file.replace_extension(".eid");
    // Each element's bytes go to a file of their own, named after the credential file.
    auto keyDer = file;
    keyDer.replace_extension(".key");
    Openssl({"pkcs8", "-topk8", "-nocrypt", "-in", identity.key.string(), "-outform", "DER", "-out",
             keyDer.string()});
    std::vector<CredentialElement> all = {{EID_CERTIFICATE, identity.certificateDer},
                                          {EID_SHROUDED_KEY, qvt::test::ReadFile(keyDer)}};
    all.insert(all.end(), elements.begin(), elements.end());
    std::vector<std::string> argv{CREDENTIAL_WRITER, file.string()};
    // The index keeps elements of equal type apart: for alice.p12 the certificate goes to
    // alice.element0, the key to alice.element1 and the first extra to alice.element2, passed as
    // "9:0:<path>" if it is an unencrypted element 9.
    for (size_t i = 0; i < all.size(); ++i) {
        auto bytes = file;
        bytes.replace_extension(".element" + std::to_string(i));
        qvt::test::WriteFile(bytes, all[i].bytes);
        argv.push_back(std::to_string(all[i].type) + (all[i].encrypted ? ":1:" : ":0:") +
                       bytes.string());
    }
    // The writer reads one line from standard input, so a password holding a newline would be cut
    // short.
    const auto result = qvt::test::RunTool(argv, qvt::test::ToolOptions().Feed(password + "\n"));
    EXPECT_EQ(result.exitCode, 0) << qvt::test::Describe(argv, result);
    return file;
}

Bytes CounterSignature(const std::filesystem::path& folder,
                       const softtoken::test::TestCredential& counterSigner,
                       const Bytes& userCertificate, const Bytes& preview) {
    Bytes signedBytes = userCertificate;
    signedBytes.insert(signedBytes.end(), preview.begin(), preview.end());
    const auto content = folder / "counter-signed.bin";
    const auto signature = folder / "counter-signature.p7s";
    qvt::test::WriteFile(content, signedBytes);
    // Without -nodetach the content stays out of the signature, and -binary stops line-ending
    // translation, which would change the bytes being signed.
    Openssl({"cms", "-sign", "-binary", "-md", "sha1", "-nosmimecap", "-in", content.string(),
             "-signer", counterSigner.certificate.string(), "-inkey", counterSigner.key.string(),
             "-outform", "DER", "-out", signature.string()});
    return qvt::test::ReadFile(signature);
}

}  // namespace qvt::zulbnr::test
