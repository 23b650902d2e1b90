/*
 * Produces certificates, OCSP responses and CRLs for tests by running the openssl command in one
 * temporary folder and reading back the files it leaves. The constructor sets up two authorities
 * of the same name and their responders. Issue adds leaf certificates, but the index learns of
 * them through Register or Revoke, which must run before the OcspResponse or Crl call that should
 * show the status. Requests, CRLs and unnamed responses reuse fixed file names, so calls on one
 * object must not overlap.
 */
#include "TestPki.h"

#include <openssl/asn1.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "testing/Tool.h"

namespace certval::test {

namespace {

using Args = std::vector<std::string>;

// -nodes leaves the private key unencrypted, so openssl does not stop to ask for a passphrase.
const Args kNewKey = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
constexpr char kExtensions[] =
    "[authority]\nbasicConstraints = critical,CA:TRUE\nkeyUsage = critical,keyCertSign,cRLSign\n"
    "subjectKeyIdentifier = hash\n"
    "[ocsp]\nextendedKeyUsage = OCSPSigning\n"
    "[plain]\nbasicConstraints = CA:FALSE\n"
    "[leaf]\nbasicConstraints = CA:FALSE\nkeyUsage = digitalSignature\n"
    "[policy]\nbasicConstraints = CA:FALSE\ncertificatePolicies = 1.2.3.4, "
    "1.3.6.1.4.1.32473.77.1\n";
// Index dates: the expiry of every entry and the time of every revocation.
constexpr char kIndexExpiry[] = "351231235959Z";
constexpr char kRevocationTime[] = "250601120000Z";

// Runs openssl inside the folder, which is why callers can pass bare file names. A non-zero exit
// code throws, so later steps do not go on without their input.
void Run(Args arguments, const std::filesystem::path& folder) {
    const qvt::test::ToolResult result =
        qvt::test::Openssl(arguments, qvt::test::ToolOptions().In(folder));
    if (result.exitCode != 0) {
        arguments.insert(arguments.begin(), "openssl");
        throw std::runtime_error(qvt::test::Describe(arguments, result));
    }
}

Args Join(Args a, const Args& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::string Upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// The file prefix of each signer's certificate and key.
std::string SignerPrefix(Signer signer) {
    switch (signer) {
        case Signer::Issuer:
            return "ca";
        case Signer::Responder:
            return "responder";
        case Signer::PlainResponder:
            return "plain";
        case Signer::Stranger:
            return "strangerResponder";
    }
    return "ca";
}

}  // namespace

TestPki::TestPki() {
    qvt::test::WriteFile(Path("ext.cnf"), std::string_view(kExtensions));
    qvt::test::WriteFile(Path("index.txt"), std::string_view(""));
    // ext.cnf must exist by now, and both authorities must precede the responders they sign. With
    // equal subjects, the key tells the two authorities apart, not the name.
    authority_ = MakeAuthority("ca", "/CN=Certval Test CA");
    strangerAuthority_ = MakeAuthority("stranger", "/CN=Certval Test CA");
    MakeResponder("responder", "ca", "/CN=Certval Responder", true);
    MakeResponder("plain", "ca", "/CN=Certval Plain", false);
    MakeResponder("strangerResponder", "stranger", "/CN=Certval Responder", true);
    WriteCaConfig("ca");
    WriteCaConfig("stranger");
}

Certificate TestPki::MakeAuthority(const std::string& prefix, const std::string& subject) {
    Args req = {"req", "-x509"};
    req = Join(req, kNewKey);
    req = Join(req, {"-keyout", prefix + ".key", "-out", prefix + ".pem", "-subj", subject, "-days",
                     "3650", "-config", "ext.cnf", "-extensions", "authority"});
    Run(req, Folder());
    Run({"x509", "-in", prefix + ".pem", "-outform", "DER", "-out", prefix + ".der"}, Folder());
    // No serial was passed when the authority was made, so openssl chose one; it is read back here
    // so that the authority can be entered in the index.
    const qvt::test::ToolResult serial =
        qvt::test::Openssl({"x509", "-in", prefix + ".pem", "-noout", "-serial"},
                           qvt::test::ToolOptions().In(Folder()));
    // "serial=0123ABCD\n"
    std::string hex = serial.output.substr(serial.output.find('=') + 1);
    hex.erase(hex.find_last_not_of("\r\n") + 1);
    return {Path(prefix + ".pem"), qvt::test::ReadFile(Path(prefix + ".der")), hex};
}

Certificate TestPki::MakeResponder(const std::string& prefix, const std::string& authority,
                                   const std::string& subject, bool ocspSigning) {
    Args req = Join({"req", "-new"}, kNewKey);
    req = Join(req, {"-keyout", prefix + ".key", "-out", prefix + ".csr", "-subj", subject});
    Run(req, Folder());
    // The decimal digits are used as hex text, so the three responders get 0x7100, 0x7101 and
    // 0x7102. Serials passed to Issue should avoid these.
    const std::string serial = std::to_string(7100 + next_++);
    Run({"x509", "-req", "-in", prefix + ".csr", "-CA", authority + ".pem", "-CAkey",
         authority + ".key", "-set_serial", "0x" + serial, "-days", "3650", "-out", prefix + ".pem",
         "-extfile", "ext.cnf", "-extensions", ocspSigning ? "ocsp" : "plain"},
        Folder());
    return {Path(prefix + ".pem"), {}, serial};
}

// Both authorities share index.txt, so a CRL from either lists the same revocations, but each
// counts its own CRLs. The number file holds hex: the first CRL gets 0x1000, the next 0x1001.
void TestPki::WriteCaConfig(const std::string& prefix) {
    const std::string folder = Folder().string();
    const std::string config = "[ca]\ndefault_ca = own\n[own]\ndatabase = " + folder +
                               "/index.txt\ncrlnumber = " + folder + "/" + prefix +
                               ".crlnumber\ncertificate = " + folder + "/" + prefix +
                               ".pem\nprivate_key = " + folder + "/" + prefix +
                               ".key\ndefault_md = sha256\ndefault_crl_days = 30\n";
    qvt::test::WriteFile(Path(prefix + ".cnf"), std::string_view(config));
    qvt::test::WriteFile(Path(prefix + ".crlnumber"), std::string_view("1000\n"));
}

// The serial names the files, so issuing one serial twice overwrites them: the earlier Certificate
// keeps its DER bytes, but its pem path leads to the newer certificate.
Certificate TestPki::Issue(const std::string& name, const std::string& serial, int days,
                           const std::string& section) {
    const std::string prefix = "leaf" + serial;
    Args req = Join({"req", "-new"}, kNewKey);
    req = Join(req, {"-keyout", prefix + ".key", "-out", prefix + ".csr", "-subj", "/CN=" + name});
    Run(req, Folder());
    Run({"x509", "-req", "-in", prefix + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-set_serial",
         "0x" + serial, "-days", std::to_string(days), "-out", prefix + ".pem", "-extfile",
         "ext.cnf", "-extensions", section},
        Folder());
    Run({"x509", "-in", prefix + ".pem", "-outform", "DER", "-out", prefix + ".der"}, Folder());
    return {Path(prefix + ".pem"), qvt::test::ReadFile(Path(prefix + ".der")), serial};
}

// The map holds one line per serial, so Revoke after Register replaces the valid entry instead of
// adding a second. Upper case makes "0a" and "0A" the same key.
void TestPki::SetIndexLine(const std::string& serial, const std::string& line) {
    index_[Upper(serial)] = line;
    std::string text;
    for (const auto& [key, entry] : index_) text += entry + "\n";
    qvt::test::WriteFile(Path("index.txt"), std::string_view(text));
}

// The tab-separated fields are status, expiry, revocation time, serial, file name and subject. A
// valid entry has an empty revocation time, but its tab must stay. The subject is made from the
// serial, so certificates issued under one name still differ in the index.
void TestPki::Register(const Certificate& certificate) {
    SetIndexLine(certificate.serial, std::string("V\t") + kIndexExpiry + "\t\t" +
                                         Upper(certificate.serial) +
                                         "\tunknown\t/CN=" + certificate.serial);
}

void TestPki::Revoke(const Certificate& certificate, const std::string& reason) {
    // With the reason "keyCompromise" the field is the time, a comma and that word.
    const std::string revoked =
        reason.empty() ? kRevocationTime : std::string(kRevocationTime) + "," + reason;
    SetIndexLine(certificate.serial, std::string("R\t") + kIndexExpiry + "\t" + revoked + "\t" +
                                         Upper(certificate.serial) +
                                         "\tunknown\t/CN=" + certificate.serial);
}

Bytes TestPki::OcspResponse(const std::vector<const Certificate*>& certificates, Signer signer,
                            const std::vector<std::string>& extra,
                            const std::filesystem::path& responseFile, bool strangerCertId) {
    const std::string certIdIssuer = strangerCertId ? "stranger.pem" : "ca.pem";
    // -issuer must come before the -cert options, because openssl forms each CertID with the
    // issuer given so far.
    Args request = {"ocsp", "-issuer", certIdIssuer, "-no_nonce", "-reqout", "request.der"};
    for (const Certificate* certificate : certificates) {
        request = Join(request, {"-cert", certificate->pem.string()});
    }
    Run(request, Folder());
    const std::string prefix = SignerPrefix(signer);
    const std::filesystem::path out = responseFile.empty() ? Path("response.der") : responseFile;
    // openssl answers here as a responder, straight from the index. -CA must name the same issuer
    // as the request; for CertIDs of another issuer it would answer unknown, whatever the index
    // says.
    Args answer = {"ocsp",        "-index",        "index.txt", "-CA",           certIdIssuer,
                   "-rsigner",    prefix + ".pem", "-rkey",     prefix + ".key", "-reqin",
                   "request.der", "-respout",      out.string()};
    Run(Join(answer, extra), Folder());
    return ResponseBytesOf(qvt::test::ReadFile(out));
}

// -noverify lets responses from an unsuitable signer be printed too.
std::string TestPki::ResponseText(const std::filesystem::path& responseFile) {
    const qvt::test::ToolResult result =
        qvt::test::Openssl({"ocsp", "-respin", responseFile.string(), "-resp_text", "-noverify"});
    if (result.exitCode != 0) throw std::runtime_error(result.errors);
    return result.output;
}

// Signers other than Stranger use the first authority. openssl writes the CRL as PEM, so a second
// command converts it to DER.
Bytes TestPki::Crl(Signer signer) {
    const std::string prefix = signer == Signer::Stranger ? "stranger" : "ca";
    Run({"ca", "-config", prefix + ".cnf", "-gencrl", "-out", "crl.pem"}, Folder());
    Run({"crl", "-in", "crl.pem", "-outform", "DER", "-out", "crl.der"}, Folder());
    return qvt::test::ReadFile(Path("crl.der"));
}

// Steps through the DER headers: ASN1_get_object moves the cursor past a header and sets the
// length of its content. For 30 07 0A 01 00 A0 02 30 00 it enters the sequence, skips the status,
// enters [0] and returns 30 00.
Bytes ResponseBytesOf(const Bytes& ocspResponse) {
    // OCSPResponse ::= SEQUENCE { responseStatus ENUMERATED,
    //                             responseBytes [0] EXPLICIT ResponseBytes OPTIONAL }
    const unsigned char* cursor = ocspResponse.data();
    long length = 0;
    int tag = 0;
    int tagClass = 0;
    const long total = static_cast<long>(ocspResponse.size());
    // The result also carries the constructed bit, set for a valid SEQUENCE, so the error bit 0x80
    // is tested alone.
    if (ASN1_get_object(&cursor, &length, &tag, &tagClass, total) & 0x80) {
        throw std::runtime_error("not an OCSPResponse");
    }
    const unsigned char* end = cursor + length;
    ASN1_get_object(&cursor, &length, &tag, &tagClass, end - cursor);  // responseStatus
    cursor += length;
    // A response with just a status ends here: in a 3-byte content the status takes all 3 bytes
    // and the cursor reaches the end.
    if (cursor >= end ||
        (ASN1_get_object(&cursor, &length, &tag, &tagClass, end - cursor) & 0x80)) {
        throw std::runtime_error("an OCSPResponse without responseBytes");
    }
    return Bytes(cursor, cursor + length);
}

}  // namespace certval::test
