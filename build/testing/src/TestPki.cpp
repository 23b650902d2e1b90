// The test PKI and its loopback OCSP responder (TestPki.h).
#include "testing/TestPki.h"

#include <gtest/gtest.h>
#include <openssl/asn1.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <ctime>
#include <stdexcept>

#include "testing/LoopbackHttp.h"
#include "testing/Tool.h"

namespace qvt::test {

namespace {

using Args = std::vector<std::string>;

// NOLINTNEXTLINE(cert-err58-cpp): a test constant; failing to allocate it ends the program.
const Args kNewKey = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
// Written to ext.cnf, from which each command picks a section by name with -extensions. The dn
// section is empty because subjects come from -subj, but `openssl req` wants the section to exist.
constexpr char kExtensions[] =
    "[req]\ndistinguished_name = dn\n[dn]\n"
    "[authority]\nbasicConstraints = critical,CA:TRUE\nkeyUsage = critical,keyCertSign,cRLSign\n"
    "subjectKeyIdentifier = hash\n"
    "[ocsp]\nextendedKeyUsage = OCSPSigning\n"
    "[plain]\nbasicConstraints = CA:FALSE\n"
    "[leaf]\nbasicConstraints = CA:FALSE\nkeyUsage = digitalSignature\n"
    "[policy]\nbasicConstraints = CA:FALSE\ncertificatePolicies = 1.2.3.4, "
    "1.3.6.1.4.1.32473.77.1\n"
    "[signer]\nbasicConstraints = CA:FALSE\nkeyUsage = digitalSignature,nonRepudiation\n"
    "authorityInfoAccess = OCSP;URI:http://ocsp.example.test/\n";
// Index dates: the expiry of the entries of Register and Revoke, and the time of a revocation
// with a reason.
constexpr char kIndexExpiry[] = "351231235959Z";
// Revoke(certificate, reason) uses this time whether or not a reason is given.
constexpr char kRevocationTime[] = "250601120000Z";

// Takes its first list by value, so kNewKey and other shared lists stay unchanged.
Args Join(Args a, const Args& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The index is keyed by serial numbers in capitals, so "0abc" and "0ABC" have to meet. The
// unsigned char keeps toupper defined for bytes above 127.
std::string Upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// Without a line end the search gives npos, and the whole text is returned.
std::string FirstLine(const std::string& text) {
    return text.substr(0, text.find_first_of("\r\n"));
}

// The file prefix of each signer's certificate and key.
std::string SignerPrefix(PkiSigner signer) {
    switch (signer) {
        case PkiSigner::Issuer:
            return "ca";
        case PkiSigner::Responder:
            return "responder";
        case PkiSigner::PlainResponder:
            return "plain";
        case PkiSigner::Stranger:
            return "strangerResponder";
    }
    return "ca";
}

}  // namespace

// Writes the time in UTC, with a two-digit year for UTCTime and four digits otherwise: 0 becomes
// "700101000000Z" or "19700101000000Z". The short form can only stand for the years 1950 to 2049.
std::string AsnTime(int64_t when, bool utcTime) {
    const auto t = static_cast<time_t>(when);
    tm calendar{};
    gmtime_r(&t, &calendar);
    char text[32];
    std::strftime(text, sizeof text, utcTime ? "%y%m%d%H%M%SZ" : "%Y%m%d%H%M%SZ", &calendar);
    return text;
}

TestPki::TestPki() : TestPki(Options{}) {}

// Works in a temporary folder of its own; the keys and certificates are made only by the first
// call that needs them, through Ready().
TestPki::TestPki(Options options) : options_(std::move(options)) {
    own_.emplace("test_pki");
    folder_ = own_->Path();
}

// Works in the caller's folder, which is created if missing and is not held in own_. Ready() still
// makes the authorities anew there and empties the index.
TestPki::TestPki(const std::filesystem::path& folder, Options options)
    : options_(std::move(options)), folder_(folder) {
    std::filesystem::create_directories(folder_);
}

TestPki::~TestPki() = default;

// Runs openssl inside folder_, which is why the commands can use bare file names. A failure throws
// with the command and its output, so callers need not check anything.
void TestPki::Run(Args arguments) const {
    const ToolResult result = Openssl(arguments, ToolOptions().In(folder_));
    if (result.exitCode != 0) {
        arguments.insert(arguments.begin(), "openssl");
        throw std::runtime_error(Describe(arguments, result));
    }
}

// Makes the PKI once, on first use. The steps depend on each other: ext.cnf is read by every
// request, and a responder needs its authority's key and certificate. ready_ is set last, so after
// an exception the next call starts again from the beginning. The mutex is recursive because
// methods that hold it call SetIndexLine, which locks it again.
void TestPki::Ready() {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    if (ready_) return;
    WriteFile(Path("ext.cnf"), std::string_view(kExtensions));
    WriteFile(Path("index.txt"), std::string_view(""));
    // A subject may stand in the index more than once (a signer issued anew).
    WriteFile(Path("index.txt.attr"), std::string_view("unique_subject = no\n"));
    authority_ = MakeAuthority("ca");
    strangerAuthority_ = MakeAuthority("stranger");
    // Three responders that a client must tell apart: one entitled by its authority, one from the
    // same authority without the OCSPSigning usage, and one that is entitled by the stranger but
    // bears the same subject as the first.
    MakeResponder("responder", "ca", "/CN=Certval Responder", true);
    MakeResponder("plain", "ca", "/CN=Certval Plain", false);
    MakeResponder("strangerResponder", "stranger", "/CN=Certval Responder", true);
    WriteCaConfig("ca");
    WriteCaConfig("stranger");
    ready_ = true;
}

const Certificate& TestPki::Authority() {
    Ready();
    return authority_;
}

const Certificate& TestPki::StrangerAuthority() {
    Ready();
    return strangerAuthority_;
}

// Makes a self-signed authority and leaves its key, PEM and DER under the prefix. The key is a new
// EC key unless rsaBits asks for RSA, and the validity starts now unless validFrom is set.
Certificate TestPki::MakeAuthority(const std::string& prefix) {
    const std::string key = prefix + ".key";
    Args newKey = Join(kNewKey, {"-keyout", key});
    // CachedKey supplies the RSA key, so the command gets -key with the copied file in place of
    // the options that generate one.
    if (options_.rsaBits > 0) {
        std::filesystem::copy_file(CachedKey("test pki " + prefix, options_.rsaBits), Path(key),
                                   std::filesystem::copy_options::overwrite_existing);
        newKey = {"-key", key};
    }
    if (options_.validFrom == 0) {
        Args req = Join({"req", "-x509"}, newKey);
        Run(Join(req, {"-out", prefix + ".pem", "-subj", options_.authority, "-days", "3650",
                       "-config", "ext.cnf", "-extensions", "authority"}));
    } else {
        // A start in the past takes `openssl ca`, with a database of its own.
        Run(Join(Join({"req", "-new"}, newKey),
                 {"-out", prefix + ".csr", "-subj", options_.authority, "-config", "ext.cnf"}));
        // -rand_serial gives the certificate a random number; the serial file is only read.
        WriteFile(Path(prefix + "-self.txt"), std::string_view(""));
        WriteFile(Path(prefix + "-self.serial"), std::string_view("01\n"));
        const std::string folder = folder_.string();
        // A database apart from index.txt keeps the authority's own entry out of what the
        // responder and the CRLs read.
        WriteFile(Path(prefix + "-self.cnf"),
                  "[ca]\ndefault_ca = own\n[own]\ndatabase = " + folder + "/" + prefix +
                      "-self.txt\nnew_certs_dir = " + folder + "\nserial = " + folder + "/" +
                      prefix + "-self.serial\ndefault_md = sha256\n" +
                      "policy = anything\nunique_subject = no\n[anything]\n" +
                      "commonName = supplied\norganizationName = optional\n");
        Run({"ca",
             "-batch",
             "-selfsign",
             "-rand_serial",
             "-config",
             prefix + "-self.cnf",
             "-keyfile",
             key,
             "-in",
             prefix + ".csr",
             "-out",
             prefix + ".pem",
             "-notext",
             "-startdate",
             AsnTime(options_.validFrom),
             "-enddate",
             AsnTime(options_.validFrom + 3650 * kDay),
             "-extfile",
             "ext.cnf",
             "-extensions",
             "authority"});
    }
    // Both ways of making the certificate end here, with the PEM file as the common result.
    Run({"x509", "-in", prefix + ".pem", "-outform", "DER", "-out", prefix + ".der"});
    // The serial number was chosen by openssl in either case, so it is read back from the
    // certificate.
    const ToolResult serial =
        Openssl({"x509", "-in", prefix + ".pem", "-noout", "-serial"}, ToolOptions().In(folder_));
    // "serial=0123ABCD\n"
    const std::string hex = FirstLine(serial.output.substr(serial.output.find('=') + 1));
    return {Path(prefix + ".pem"), ReadFile(Path(prefix + ".der")), hex};
}

void TestPki::MakeResponder(const std::string& prefix, const std::string& authority,
                            const std::string& subject, bool ocspSigning) {
    Args req = Join({"req", "-new"}, kNewKey);
    Run(Join(req, {"-keyout", prefix + ".key", "-out", prefix + ".csr", "-subj", subject, "-config",
                   "ext.cnf"}));
    // The decimal digits are reused as hexadecimal ones: with next_ at 3 the text is 7103 and the
    // serial number 0x7103. The counter is shared with IssueAuthority and only grows.
    const std::string serial = std::to_string(7100 + next_++);
    Run({"x509", "-req", "-in", prefix + ".csr", "-CA", authority + ".pem", "-CAkey",
         authority + ".key", "-set_serial", "0x" + serial, "-days", "3650", "-out", prefix + ".pem",
         "-extfile", "ext.cnf", "-extensions", ocspSigning ? "ocsp" : "plain"});
}

void TestPki::WriteCaConfig(const std::string& prefix) {
    // `openssl ca -gencrl` lists the index; the signers it issues go into a database of their
    // own, whose lines join the index.
    const std::string folder = folder_.string();
    // The section "own" is the default, so Crl() names none, while IssueSigner asks for "issuing".
    // The files issued.txt and serial are shared by all authorities, so signers of different
    // issuers still get different numbers; the CRL number is kept for each authority.
    const std::string config =
        "[ca]\ndefault_ca = own\n[own]\ndatabase = " + folder +
        "/index.txt\ncrlnumber = " + folder + "/" + prefix + ".crlnumber\ncertificate = " + folder +
        "/" + prefix + ".pem\nprivate_key = " + folder + "/" + prefix +
        ".key\ndefault_md = sha256\ndefault_crl_days = 30\n" + "[issuing]\ndatabase = " + folder +
        "/issued.txt\nnew_certs_dir = " + folder + "\ncertificate = " + folder + "/" + prefix +
        ".pem\nprivate_key = " + folder + "/" + prefix + ".key\nserial = " + folder +
        "/serial\ndefault_md = sha256\npolicy = anything\nunique_subject = no\n" +
        "[anything]\ncommonName = supplied\norganizationName = optional\n";
    WriteFile(Path(prefix + ".cnf"), std::string_view(config));
    // A hexadecimal number that `openssl ca -gencrl` raises with each CRL; writing the
    // configuration again starts it over.
    WriteFile(Path(prefix + ".crlnumber"), std::string_view("1000\n"));
}

// Issues a certificate under the main authority with a section of ext.cnf. The serial number is
// hexadecimal without 0x and also names the files, so using it twice overwrites the first
// certificate's files. The certificate is not in the index yet: the responder calls it unknown
// until Register or Revoke lists it.
Certificate TestPki::Issue(const std::string& name, const std::string& serial, int days,
                           const std::string& section) {
    Ready();
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    const std::string prefix = "leaf" + serial;
    Args req = Join({"req", "-new"}, kNewKey);
    Run(Join(req, {"-keyout", prefix + ".key", "-out", prefix + ".csr", "-subj", "/CN=" + name,
                   "-config", "ext.cnf"}));
    Run({"x509", "-req", "-in", prefix + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-set_serial",
         "0x" + serial, "-days", std::to_string(days), "-out", prefix + ".pem", "-extfile",
         "ext.cnf", "-extensions", section});
    Run({"x509", "-in", prefix + ".pem", "-outform", "DER", "-out", prefix + ".der"});
    return {Path(prefix + ".pem"), ReadFile(Path(prefix + ".der")), serial};
}

// Issues an intermediate authority under the main one. The given lines are added to its authority
// section, and the configuration written at the end lets IssueSigner take the prefix as its
// issuer.
Certificate TestPki::IssueAuthority(const std::string& prefix, const std::string& subject,
                                    const std::string& extensions) {
    Ready();
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    Args req = Join({"req", "-new"}, kNewKey);
    Run(Join(req, {"-keyout", prefix + ".key", "-out", prefix + ".csr", "-subj", subject, "-config",
                   "ext.cnf"}));
    // Named apart from the file prefix.cnf, which WriteCaConfig writes below.
    WriteFile(Path(prefix + "-ext.cnf"),
              "[authority]\nbasicConstraints = critical,CA:TRUE\nkeyUsage = "
              "critical,keyCertSign,cRLSign\nsubjectKeyIdentifier = hash\n" +
                  extensions + "\n");
    const std::string serial = std::to_string(7200 + next_++);
    Run({"x509", "-req", "-in", prefix + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-set_serial",
         "0x" + serial, "-days", "3650", "-out", prefix + ".pem", "-extfile", prefix + "-ext.cnf",
         "-extensions", "authority"});
    Run({"x509", "-in", prefix + ".pem", "-outform", "DER", "-out", prefix + ".der"});
    WriteCaConfig(prefix);
    return {Path(prefix + ".pem"), ReadFile(Path(prefix + ".der")), serial};
}

// Makes an authority for the purpose and one signer beneath it. Only the authority is returned;
// the signer's key and certificate are left in the folder, and its serial number is dropped.
Certificate TestPki::IssueUnderAuthority(const AuthorityPurpose& purpose, const std::string& prefix,
                                         const std::filesystem::path& folder, int64_t notBefore,
                                         int64_t notAfter) {
    Certificate authority = IssueAuthority(
        prefix, std::string("/O=QVT Tests/CN=") + purpose.signer + " Authority", purpose.authority);
    IssueSigner(folder, purpose.signer, notBefore, notAfter, purpose.usage, prefix);
    return authority;
}

// Issues signer.pem with its key into the folder and lists it as valid in the index, so the
// responder knows it without a call to Register. It goes through `openssl ca` because the validity
// has a given start and end. Returns the serial number, which Revoke(serial, when) takes.
std::string TestPki::IssueSigner(const std::filesystem::path& folder, const std::string& name,
                                 int64_t notBefore, int64_t notAfter, const std::string& usage,
                                 const std::string& issuer) {
    Ready();
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    // Created only once: starting the serial file over would hand out numbers that were already
    // used.
    if (!std::filesystem::exists(Path("serial"))) {
        WriteFile(Path("serial"), std::string_view("1000\n"));
        WriteFile(Path("issued.txt"), std::string_view(""));
    }
    std::filesystem::create_directories(folder);
    // The signers share one cached key, so they differ by certificate and not by key.
    const std::string key = (folder / "signer.key").string();
    std::filesystem::copy_file(CachedKey("test pki signer"), key,
                               std::filesystem::copy_options::overwrite_existing);
    const std::string request = (folder / "signer.csr").string();
    // `openssl ca` gives the next certificate the number the serial file holds.
    std::string serial = FirstLine(ReadText(Path("serial")));
    const std::string subject = "/O=QVT Tests/CN=" + name;
    Run({"req", "-new", "-key", key, "-out", request, "-subj", subject, "-config", "ext.cnf"});
    // The signer's section with its usage lines in place of the key usage (a later line of a
    // name overrides an earlier one).
    const std::filesystem::path extensions = folder / "signer.cnf";
    WriteFile(extensions, "[signer]\nbasicConstraints = CA:FALSE\n" + usage +
                              "\nauthorityInfoAccess = OCSP;URI:http://ocsp.example.test/\n");
    Run({"ca", "-batch", "-config", issuer + ".cnf", "-name", "issuing", "-in", request, "-out",
         (folder / "signer.pem").string(), "-notext", "-startdate", AsnTime(notBefore), "-enddate",
         AsnTime(notAfter), "-extfile", extensions.string(), "-extensions", "signer"});
    // An index line has six fields split by tabs: status, expiry, revocation time, serial number,
    // file name and subject. The third is empty for a valid certificate, hence the two tabs in a
    // row.
    SetIndexLine(
        serial, "V\t" + AsnTime(notAfter, true) + "\t\t" + Upper(serial) + "\tunknown\t" + subject);
    return serial;
}

// Adds or replaces the line of one serial number. index_ is the master copy and the file is
// rewritten from it each time, so a line put into index.txt by other means would be lost.
void TestPki::SetIndexLine(const std::string& serial, const std::string& line) {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    index_[Upper(serial)] = line;
    std::string text;
    for (const auto& [key, entry] : index_) text += entry + "\n";
    WriteFile(Path("index.txt"), std::string_view(text));
}

// Lists the certificate as valid. The subject is made up from the serial number, since the
// responder looks entries up by number alone.
void TestPki::Register(const Certificate& certificate) {
    Ready();
    SetIndexLine(certificate.serial, std::string("V\t") + kIndexExpiry + "\t\t" +
                                         Upper(certificate.serial) +
                                         "\tunknown\t/CN=" + certificate.serial);
}

void TestPki::Revoke(const Certificate& certificate, const std::string& reason) {
    Ready();
    // The index keeps the reason in the same field as the time, after a comma; without one the
    // time stands alone.
    const std::string revoked =
        reason.empty() ? kRevocationTime : std::string(kRevocationTime) + "," + reason;
    SetIndexLine(certificate.serial, std::string("R\t") + kIndexExpiry + "\t" + revoked + "\t" +
                                         Upper(certificate.serial) +
                                         "\tunknown\t/CN=" + certificate.serial);
}

// Revokes a certificate that is already listed, at a time of the caller's choice, and keeps the
// expiry, file name and subject of its line. Throws if the number is not in the index.
void TestPki::Revoke(const std::string& serial, int64_t when) {
    Ready();
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    const auto entry = index_.find(Upper(serial));
    if (entry == index_.end()) throw std::runtime_error("no certificate " + serial + " listed");
    // Status, expiry, revocation time, serial number, file name, subject.
    std::vector<std::string> fields;
    size_t start = 0;
    // Empty fields are kept, so a valid entry, with nothing between its second and third tab,
    // still splits into six.
    for (size_t tab; (tab = entry->second.find('\t', start)) != std::string::npos;
         start = tab + 1) {
        fields.push_back(entry->second.substr(start, tab - start));
    }
    // The last field has no tab after it and is left over by the loop.
    fields.push_back(entry->second.substr(start));
    if (fields.size() != 6) throw std::runtime_error("an index line of another form");
    SetIndexLine(serial, "R\t" + fields[1] + "\t" + AsnTime(when, true) + "\t" + fields[3] + "\t" +
                             fields[4] + "\t" + fields[5]);
}

// Answers for the certificates from the index in two steps: one openssl run writes the request, a
// second plays the responder. Returns only the ResponseBytes; the complete response stays in
// responseFile, or in response.der if none is given. The extra arguments go to the second run.
Bytes TestPki::OcspResponse(const std::vector<const Certificate*>& certificates, PkiSigner signer,
                            const std::vector<std::string>& extra,
                            const std::filesystem::path& responseFile, bool strangerCertId) {
    Ready();
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    // A certificate is identified in the request by hashes of its issuer. Both runs get the same
    // issuer file, so with the stranger's the responder still finds the serial numbers, but the
    // identifiers do not fit the real issuer.
    const std::string certIdIssuer = strangerCertId ? "stranger.pem" : "ca.pem";
    // The issuer must come before the certificates, because openssl applies it to each -cert that
    // follows.
    Args request = {"ocsp", "-issuer", certIdIssuer, "-no_nonce", "-reqout", "request.der"};
    for (const Certificate* certificate : certificates) {
        request = Join(request, {"-cert", certificate->pem.string()});
    }
    Run(request);
    const std::string prefix = SignerPrefix(signer);
    const std::filesystem::path out = responseFile.empty() ? Path("response.der") : responseFile;
    Args answer = {"ocsp",        "-index",        "index.txt", "-CA",           certIdIssuer,
                   "-rsigner",    prefix + ".pem", "-rkey",     prefix + ".key", "-reqin",
                   "request.der", "-respout",      out.string()};
    Run(Join(answer, extra));
    return ResponseBytesOf(ReadFile(out));
}

// Answers a request received as bytes and, unlike OcspResponse, returns the complete response,
// which is also kept for Answers(). Certificates are looked up under the main authority only.
Bytes TestPki::Answer(const Bytes& request, PkiSigner signer,
                      const std::vector<std::string>& extra) {
    Ready();
    // The request and the answer use fixed file names, so the lock has to last from writing the
    // one to reading the other.
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    WriteFile(Path("asked.der"), request);
    const std::string prefix = SignerPrefix(signer);
    Args answer = {"ocsp",      "-index",        "index.txt", "-CA",           "ca.pem",
                   "-rsigner",  prefix + ".pem", "-rkey",     prefix + ".key", "-reqin",
                   "asked.der", "-respout",      "answer.der"};
    Run(Join(answer, extra));
    Bytes response = ReadFile(Path("answer.der"));
    answers_.push_back(response);
    return response;
}

// Returns a copy made under the lock, since a running responder may be adding answers meanwhile.
std::vector<Bytes> TestPki::Answers() const {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    return answers_;
}

// Takes a file with a complete response, not the bytes OcspResponse returns. With -noverify it is
// only printed and its signature is not checked.
std::string TestPki::ResponseText(const std::filesystem::path& responseFile) {
    const ToolResult result =
        Openssl({"ocsp", "-respin", responseFile.string(), "-resp_text", "-noverify"});
    if (result.exitCode != 0) throw std::runtime_error(result.errors);
    return result.output;
}

// Only Stranger selects the other authority; the remaining signers all give the main one's CRL.
// Both configurations read the same index, so the two CRLs list the same revoked numbers and
// differ in issuer and signature.
Bytes TestPki::Crl(PkiSigner signer) {
    Ready();
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    const std::string prefix = signer == PkiSigner::Stranger ? "stranger" : "ca";
    Run({"ca", "-config", prefix + ".cnf", "-gencrl", "-out", "crl.pem"});
    Run({"crl", "-in", "crl.pem", "-outform", "DER", "-out", "crl.der"});
    return ReadFile(Path("crl.der"));
}

// Makes a certificate apart from the main PKI, without calling Ready(). The arguments decide who
// signs it: -x509 makes it self-signed, -CA has the named authority issue it. The serial number is
// left empty in the result, so it cannot be used with Register or Revoke.
Certificate TestPki::MakeOutside(const std::string& name, const Args& arguments) {
    Certificate made{Path(name + ".pem"), {}, {}};
    Args argv = {
        "req",   "-newkey", "rsa:1024", "-nodes",         "-keyout", Path(name + ".key").string(),
        "-days", "30",      "-out",     made.pem.string()};
    Run(Join(argv, arguments));
    const std::string der = Path(name + ".der").string();
    Run({"x509", "-in", made.pem.string(), "-outform", "DER", "-out", der});
    made.der = ReadFile(der);
    return made;
}

Certificate TestPki::SelfSigned(const std::string& name, const std::string& subject,
                                const std::vector<std::string>& extensions,
                                const std::string& config) {
    Args arguments = {"-x509", "-subj", subject};
    if (!config.empty()) {
        const auto file = Path(name + ".cnf");
        // The given text follows the empty dn section, so it can open sections of its own for the
        // extensions to refer to.
        WriteFile(file, "[req]\ndistinguished_name = dn\n[dn]\n" + config);
        arguments.insert(arguments.end(), {"-config", file.string()});
    }
    for (const std::string& extension : extensions) {
        arguments.insert(arguments.end(), {"-addext", extension});
    }
    return MakeOutside(name, arguments);
}

// Returns the root first and the leaf last. They must be made in this order, as each step signs
// with the certificate and key files that the one before left behind.
std::vector<Certificate> TestPki::Chain() {
    const std::string ca = "basicConstraints=critical,CA:TRUE";
    const std::string caUsage = "keyUsage=critical,keyCertSign,cRLSign";
    Certificate root = MakeOutside("root", {"-x509", "-subj", "/CN=Quenda Test Root/O=Quenda",
                                            "-addext", ca, "-addext", caUsage});
    Certificate intermediate = MakeOutside(
        "intermediate", {"-CA", root.pem.string(), "-CAkey", Path("root.key").string(), "-subj",
                         "/CN=Quenda Test Issuing CA/O=Quenda", "-addext", ca, "-addext", caUsage});
    Certificate leaf = MakeOutside(
        "leaf", {"-CA", intermediate.pem.string(), "-CAkey", Path("intermediate.key").string(),
                 "-subj", "/CN=Test User/O=Quenda/C=DE", "-addext",
                 "keyUsage=critical,digitalSignature,nonRepudiation", "-addext",
                 "extendedKeyUsage=clientAuth,emailProtection"});
    return {root, intermediate, leaf};
}

std::string TestPki::Text(const Certificate& certificate) {
    return Openssl({"x509", "-noout", "-text", "-in", certificate.pem.string()}).output;
}

// Returns the ResponseBytes element without its [0] wrapper. Throws if the input is no DER element
// or carries only a status.
Bytes ResponseBytesOf(const Bytes& ocspResponse) {
    // OCSPResponse ::= SEQUENCE { responseStatus ENUMERATED,
    //                             responseBytes [0] EXPLICIT ResponseBytes OPTIONAL }
    const unsigned char* cursor = ocspResponse.data();
    long length = 0;
    int tag = 0;
    int tagClass = 0;
    const long total = static_cast<long>(ocspResponse.size());
    // ASN1_get_object moves the cursor to the contents and reports an error by the bit 0x80 in its
    // result.
    if (ASN1_get_object(&cursor, &length, &tag, &tagClass, total) & 0x80) {
        throw std::runtime_error("not an OCSPResponse");
    }
    // Fixed now, because the next call overwrites length with that of the status.
    const unsigned char* end = cursor + length;
    ASN1_get_object(&cursor, &length, &tag, &tagClass, end - cursor);  // responseStatus
    cursor += length;
    // An error response ends after its status: in 30 03 0A 01 06 the sequence holds 3 octets, the
    // status takes all of them, and the cursor has reached the end.
    if (cursor >= end ||
        (ASN1_get_object(&cursor, &length, &tag, &tagClass, end - cursor) & 0x80)) {
        throw std::runtime_error("an OCSPResponse without responseBytes");
    }
    return Bytes(cursor, cursor + length);
}

// What the server's handler shares with the responder object.
struct OcspResponder::State {
    explicit State(TestPki& owner) : pki(owner) {}
    // Held by reference, so the TestPki must outlive the server that answers from it.
    TestPki& pki;
    // Atomic because a test may switch it while the handler is reading it.
    std::atomic<bool> answering{true};
};

OcspResponder::OcspResponder(TestPki& pki) : state_(std::make_shared<State>(pki)) {
    // The handler holds a share of the state and not a pointer to the responder, so it does not
    // depend on where that object lives.
    server_ = std::make_unique<LoopbackHttpServer>([state = state_](const HttpRequest& request) {
        HttpReply reply;
        // A refused request does not reach the PKI, so it leaves no entry in Answers().
        if (!state->answering) {
            reply.status = 503;
            return reply;
        }
        try {
            reply.body = state->pki.Answer(request.body);
        } catch (const std::exception& error) {
            // The exception ends here: the test is marked as failed with the reason, and the
            // client gets a plain server error.
            ADD_FAILURE() << "the OCSP responder: " << error.what();
            reply.status = 500;
            return reply;
        }
        reply.headers = {"Content-Type: application/ocsp-response"};
        return reply;
    });
    url_ = server_->Url("/");
}

OcspResponder::~OcspResponder() { Stop(); }

// Stop() discards the server and its list of requests, so after it the count is 0; read it before
// stopping.
size_t OcspResponder::Asked() const { return server_ != nullptr ? server_->Requests().size() : 0; }

void OcspResponder::SetAnswering(bool answering) { state_->answering = answering; }

void OcspResponder::Stop() { server_.reset(); }

}  // namespace qvt::test
