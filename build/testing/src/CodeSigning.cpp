/*
 * Makes a small code-signing PKI with the openssl command: one authority and a certificate for
 * each kind of publisher. The constructor does the work in a temporary folder and then keeps every
 * file in memory, so that Sign can later write a publisher's certificate and key into a fresh
 * folder and sign there. TrustSetupPublisher takes the shared PKI's authority and fingerprints and
 * writes them into the current system root, which must therefore be set up before it is called.
 */
#include "testing/CodeSigning.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "capi/wincrypt.h"
#include "testing/Files.h"
#include "testing/Tool.h"
#include "win/reg_key.h"

namespace qvt::test {

namespace {

// The result serves as the stem of the publisher's file names and as the end of its subject, so it
// must differ for each publisher.
const char* Name(Publisher publisher) {
    switch (publisher) {
        case Publisher::kPinned:
            return "pinned";
        case Publisher::kUnpinned:
            return "unpinned";
        case Publisher::kNoCodeSigning:
            return "mail";
    }
    return "";
}

// `extra` decides what comes out: with "-x509" a self-signed certificate, otherwise a request. The
// key is left unencrypted, so later commands need no password. File names are relative to
// `folder`, where the command runs.
void MakeKeyAndRequest(const std::filesystem::path& folder, const std::string& name,
                       const std::string& subject, std::vector<std::string> extra) {
    std::vector<std::string> arguments = {
        "req",    "-newkey", "ec",          "-pkeyopt", "ec_paramgen_curve:P-256",
        "-nodes", "-keyout", name + ".key", "-subj",    subject};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    OpensslExpectingSuccess(arguments, ToolOptions().In(folder));
}

}  // namespace

CodeSigningPki::CodeSigningPki() {
    const TempDir work("qvt_codesigning");
    const std::filesystem::path& folder = work.Path();
    MakeKeyAndRequest(
        folder, "ca", "/CN=Test Setup Authority",
        {"-x509", "-days", "30", "-out", "ca.pem", "-addext", "basicConstraints=critical,CA:TRUE",
         "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
    OpensslExpectingSuccess({"x509", "-in", "ca.pem", "-outform", "DER", "-out", "ca.der"},
                            ToolOptions().In(folder));
    // The authority has to exist by now, since each pass signs a request with ca.pem and ca.key.
    // The publishers differ in extended key usage: kNoCodeSigning gets e-mail protection instead
    // of code signing.
    for (const Publisher publisher :
         {Publisher::kPinned, Publisher::kUnpinned, Publisher::kNoCodeSigning}) {
        const std::string name = Name(publisher);
        MakeKeyAndRequest(folder, name, "/CN=Test Publisher " + name, {"-out", name + ".csr"});
        WriteFile(folder / (name + ".ext"),
                  std::string("keyUsage=critical,digitalSignature\nextendedKeyUsage=") +
                      (publisher == Publisher::kNoCodeSigning ? "emailProtection" : "codeSigning") +
                      "\n");
        OpensslExpectingSuccess(
            {"x509", "-req", "-in", name + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key",
             "-set_serial", std::to_string(static_cast<int>(publisher) + 2), "-days", "30",
             "-extfile", name + ".ext", "-out", name + ".pem"},
            ToolOptions().In(folder));
        fingerprints_[publisher] = ReadFingerprint(folder, publisher);
    }
    // Everything is read before `work` removes the folder at the end of the constructor; Place and
    // AuthorityDer depend on this copy.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        files_[entry.path().filename().string()] = ReadFile(entry.path());
    }
}

// A name that the constructor did not produce makes at() throw std::out_of_range.
void CodeSigningPki::Place(const std::filesystem::path& folder,
                           const std::vector<std::string>& names) const {
    for (const std::string& name : names) WriteFile(folder / name, files_.at(name));
}

const CodeSigningPki& CodeSigningPki::Shared() {
    // Made at the first call and never destroyed, so it stays usable until the process ends and
    // the keys are generated once. An openssl failure while making it counts against the test that
    // asked first.
    static const CodeSigningPki* pki = new CodeSigningPki();
    return *pki;
}

std::vector<unsigned char> CodeSigningPki::Sign(Publisher publisher,
                                                std::string_view program) const {
    const TempDir work("qvt_codesigning");
    const std::filesystem::path& folder = work.Path();
    const std::string name = Name(publisher);
    Place(folder, {name + ".pem", name + ".key"});
    WriteFile(folder / "program", program);
    // "-nodetach" puts the program inside the signature and "-binary" keeps its bytes from being
    // converted as text. Only the signer's certificate goes along, so a verifier has to find the
    // authority elsewhere.
    OpensslExpectingSuccess(
        {"cms", "-sign", "-nodetach", "-binary", "-outform", "DER", "-in", "program", "-signer",
         name + ".pem", "-inkey", name + ".key", "-out", "program.sig"},
        ToolOptions().In(folder));
    return ReadFile(folder / "program.sig");
}

std::string CodeSigningPki::Fingerprint(Publisher publisher) const {
    return fingerprints_.at(publisher);
}

std::string CodeSigningPki::ReadFingerprint(const std::filesystem::path& folder,
                                            Publisher publisher) {
    const ToolResult result = OpensslExpectingSuccess(
        {"x509", "-in", std::string(Name(publisher)) + ".pem", "-noout", "-fingerprint", "-sha256"},
        ToolOptions().In(folder));
    // The command prints a label, "=", and colon-separated pairs: "...=AB:CD" and a line end
    // become "ABCD". Without a "=", find gives npos, and adding 1 wraps to 0, so the whole output
    // is kept.
    std::string text = result.output.substr(result.output.find('=') + 1);
    text.erase(std::remove_if(
                   text.begin(), text.end(),
                   [](char c) { return c == ':' || std::isspace(static_cast<unsigned char>(c)); }),
               text.end());
    std::transform(text.begin(), text.end(), text.begin(), [](char c) {
        return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    });
    return text;
}

std::vector<unsigned char> CodeSigningPki::AuthorityDer() const { return files_.at("ca.der"); }

// A failed ASSERT leaves only this function; the calling test runs on, marked as failed.
void TrustSetupPublisher() {
    const CodeSigningPki& pki = CodeSigningPki::Shared();
    const std::vector<unsigned char> authority = pki.AuthorityDer();
    HCERTSTORE roots =
        CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, "ROOT");
    ASSERT_NE(roots, nullptr);
    EXPECT_TRUE(CertAddEncodedCertificateToStore(roots, X509_ASN_ENCODING, authority.data(),
                                                 static_cast<DWORD>(authority.size()),
                                                 CERT_STORE_ADD_REPLACE_EXISTING, nullptr));
    CertCloseStore(roots, 0);
    win::RegKey key;
    ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, "Software\\Quenda Technologies", KEY_ALL_ACCESS),
              ERROR_SUCCESS);
    // kUnpinned is left out although its certificate comes from the same trusted authority, and
    // kNoCodeSigning is listed although it lacks the code-signing usage. Each thus differs from
    // kPinned in one respect, so a test can tell the two conditions apart.
    ASSERT_EQ(
        key.WriteString("TrustedSetupPublishers", pki.Fingerprint(Publisher::kPinned) + ";" +
                                                      pki.Fingerprint(Publisher::kNoCodeSigning)),
        ERROR_SUCCESS);
}

// The script writes its arguments to `marker`, one per line. The redirection covers the whole
// loop, so the file appears even when there are no arguments. The path stands in single quotes and
// must not contain one.
std::string MarkerSetup(const std::filesystem::path& marker) {
    return "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > '" + marker.string() + "'\n";
}

}  // namespace qvt::test
