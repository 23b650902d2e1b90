/*
 * Makes test certificates by running openssl in a temporary folder and reads back their bytes.
 * SelfSigned and Chain only assemble arguments; Make runs the request, converts the PEM file to
 * DER and loads it. The files of one certificate share its name as their stem, which is how Chain
 * finds the key of an issuer made earlier. Failures are recorded as test failures without
 * stopping, so a later step may run on incomplete files.
 */
#include "TestChain.h"

#include <gtest/gtest.h>

#include "testing/Tool.h"

namespace qvt::certview::test {

MadeCertificate TestCertificates::Make(const std::string& name,
                                       const std::vector<std::string>& arguments) {
    MadeCertificate made{Folder() / (name + ".pem"), {}};
    // "-nodes" writes the key unencrypted, so it can sign further certificates without a
    // passphrase prompt.
    std::vector<std::string> argv = {"req",      "-newkey",
                                     "rsa:1024", "-nodes",
                                     "-keyout",  (Folder() / (name + ".key")).string(),
                                     "-days",    "30",
                                     "-out",     made.pem.string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const auto result = qvt::test::Openssl(argv);
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    const std::string der = (Folder() / (name + ".der")).string();
    const auto converted =
        qvt::test::Openssl({"x509", "-in", made.pem.string(), "-outform", "DER", "-out", der});
    EXPECT_EQ(converted.exitCode, 0) << converted.errors;
    made.der = qvt::test::ReadFile(der);
    return made;
}

MadeCertificate TestCertificates::SelfSigned(const std::string& name, const std::string& subject,
                                             const std::vector<std::string>& extensions,
                                             const std::string& config) {
    std::vector<std::string> arguments = {"-x509", "-subj", subject};
    if (!config.empty()) {
        const auto file = Folder() / (name + ".cnf");
        // The text opens an empty [dn] section because the request section has to name one. The
        // caller's text follows it and may begin sections of its own.
        qvt::test::WriteFile(file, "[req]\ndistinguished_name = dn\n[dn]\n" + config);
        arguments.insert(arguments.end(), {"-config", file.string()});
    }
    for (const std::string& extension : extensions) {
        arguments.insert(arguments.end(), {"-addext", extension});
    }
    return Make(name, arguments);
}

// The order of making matters: each signing step reads the .pem and .key files its issuer left in
// the folder. Both authorities carry CA:TRUE and certificate signing usage, the end entity
// neither.
std::vector<MadeCertificate> TestCertificates::Chain() {
    const std::string ca = "basicConstraints=critical,CA:TRUE";
    const std::string caUsage = "keyUsage=critical,keyCertSign,cRLSign";
    MadeCertificate root = Make("root", {"-x509", "-subj", "/CN=Quenda Test Root/O=Quenda",
                                         "-addext", ca, "-addext", caUsage});
    MadeCertificate intermediate =
        Make("intermediate",
             {"-CA", root.pem.string(), "-CAkey", (Folder() / "root.key").string(), "-subj",
              "/CN=Quenda Test Issuing CA/O=Quenda", "-addext", ca, "-addext", caUsage});
    MadeCertificate leaf = Make(
        "leaf", {"-CA", intermediate.pem.string(), "-CAkey",
                 (Folder() / "intermediate.key").string(), "-subj", "/CN=Test User/O=Quenda/C=DE",
                 "-addext", "keyUsage=critical,digitalSignature,nonRepudiation", "-addext",
                 "extendedKeyUsage=clientAuth,emailProtection"});
    return {root, intermediate, leaf};
}

std::string TestCertificates::Text(const MadeCertificate& certificate) {
    return qvt::test::Openssl({"x509", "-noout", "-text", "-in", certificate.pem.string()}).output;
}

CertViewEntry EntryOf(const Bytes& der) {
    CertViewEntry entry;
    // The blob has a modifiable pointer and refers to the bytes of `der` without copying them.
    AU_BLOB blob{static_cast<uint32_t>(der.size()), const_cast<unsigned char*>(der.data())};
    EXPECT_EQ(AU_CertInfo(&blob, &entry.info), AU_SUCCESS);
    return entry;
}

}  // namespace qvt::certview::test
