// The test authority (TestAuthority.h).
#include "TestAuthority.h"

#include <gtest/gtest.h>

#include <ctime>
#include <sstream>

#include "testing/Tool.h"

namespace qvt::zulbnr::test {

namespace fs = std::filesystem;
using qvt::test::Bytes;

// Runs a small certificate authority by driving the `openssl` command line over files in one
// folder. The constructor writes the configuration, the empty index and the serial file, then
// makes the root and one shared signer key. Issue adds certificates to the index, Revoke edits
// their lines there, and Answer has `openssl ocsp` read the same index, so a revocation shows in
// the next answer. One mutex keeps these steps apart, and a failing command is recorded as a test
// failure without stopping the caller.
std::string AsnTime(int64_t when, bool utcTime) {
    const auto t = static_cast<time_t>(when);
    tm calendar{};
    gmtime_r(&t, &calendar);
    char text[32];
    // The two forms differ only in the year's digits: 0 gives 19700101000000Z, or 700101000000Z as
    // UTCTime.
    std::strftime(text, sizeof text, utcTime ? "%y%m%d%H%M%SZ" : "%Y%m%d%H%M%SZ", &calendar);
    return text;
}

Authority::Authority(const fs::path& folder) : folder_(folder) {
    fs::create_directories(folder_ / "issued");
    qvt::test::WriteFile(folder_ / "index.txt", std::string_view(""));
    // `openssl ca` needs the index and the serial file to exist beforehand. The self-signed root
    // takes 1000, so the first Issue returns 1001.
    qvt::test::WriteFile(folder_ / "serial", std::string_view("1000\n"));
    // The file names here are relative and resolve because Run works in `folder_`. With
    // unique_subject off, the same signer name can be issued more than once.
    qvt::test::WriteFile(
        folder_ / "ca.cnf",
        std::string_view("[req]\ndistinguished_name = dn\n[dn]\n"
                         "[ca]\ndefault_ca = authority\n"
                         "[authority]\ndatabase = index.txt\nnew_certs_dir = issued\n"
                         "certificate = ca.pem\nprivate_key = ca.key\nserial = serial\n"
                         "default_md = sha256\npolicy = anything\nunique_subject = no\n"
                         "[anything]\ncommonName = supplied\norganizationName = optional\n"
                         "[root]\nbasicConstraints = critical,CA:TRUE\n"
                         "keyUsage = critical,keyCertSign,cRLSign\n"
                         "subjectKeyIdentifier = hash\n"
                         "[leaf]\nbasicConstraints = CA:FALSE\n"
                         "keyUsage = digitalSignature,nonRepudiation\n"
                         "authorityInfoAccess = OCSP;URI:http://ocsp.example.test/\n"));
    // Valid long before and after every time of the tests.
    const int64_t now = std::time(nullptr);
    // -nodes leaves the key unencrypted, so no later command stops to ask for a passphrase.
    Run({"req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.csr",
         "-subj", "/O=QVT Tests/CN=Validation Authority", "-config", "ca.cnf"});
    Run({"ca",          "-batch",
         "-selfsign",   "-config",
         "ca.cnf",      "-keyfile",
         "ca.key",      "-in",
         "ca.csr",      "-out",
         "ca.pem",      "-notext",
         "-startdate",  AsnTime(now - 365 * kDay),
         "-enddate",    AsnTime(now + 365 * kDay),
         "-extfile",    "ca.cnf",
         "-extensions", "root"});
    Run({"x509", "-in", "ca.pem", "-outform", "DER", "-out", "ca.der"});
    // One key for every signer: making a key is what costs.
    Run({"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", "signer.key"});
    const Bytes der = qvt::test::ReadFile(folder_ / "ca.der");
    der_.assign(der.begin(), der.end());
}

// `folder` should be absolute, since the commands run in `folder_`. A slash in `name` would start
// another subject component.
std::string Authority::Issue(const fs::path& folder, const std::string& name, int64_t notBefore,
                             int64_t notAfter) {
    // Held from reading the serial file until the certificate is issued; otherwise a concurrent
    // call could take the number returned here.
    std::lock_guard<std::mutex> hold(mutex_);
    fs::create_directories(folder);
    const std::string key = (folder / "signer.key").string();
    fs::copy_file(folder_ / "signer.key", key, fs::copy_options::overwrite_existing);
    const std::string request = (folder / "signer.csr").string();
    // `openssl ca` gives the next certificate the number the serial file holds.
    std::string serial = qvt::test::ReadText(folder_ / "serial");
    serial = serial.substr(0, serial.find_first_of("\r\n"));
    Run({"req", "-new", "-key", key, "-out", request, "-subj", "/O=QVT Tests/CN=" + name, "-config",
         "ca.cnf"});
    Run({"ca", "-batch", "-config", "ca.cnf", "-in", request, "-out",
         (folder / "signer.pem").string(), "-notext", "-startdate", AsnTime(notBefore), "-enddate",
         AsnTime(notAfter), "-extfile", "ca.cnf", "-extensions", "leaf"});
    return serial;
}

// Rewrites the index line itself, so `when` can be any time, where `openssl ca -revoke` would
// record the present. An unknown serial leaves the entries unchanged and fails the test.
void Authority::Revoke(const std::string& serial, int64_t when) {
    std::lock_guard<std::mutex> hold(mutex_);
    std::istringstream lines(qvt::test::ReadText(folder_ / "index.txt"));
    std::string text;
    bool found = false;
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        std::istringstream cells(line);
        // A valid entry has nothing between the tabs of its revocation time; getline still yields
        // that empty cell, so the count stays six.
        for (std::string cell; std::getline(cells, cell, '\t');) fields.push_back(cell);
        // Status, expiry, revocation time, serial number, file name, subject.
        if (fields.size() == 6 && fields[3] == serial) {
            line = "R\t" + fields[1] + "\t" + AsnTime(when, true) + "\t" + fields[3] + "\t" +
                   fields[4] + "\t" + fields[5];
            found = true;
        }
        text += line + "\n";
    }
    EXPECT_TRUE(found) << serial;
    qvt::test::WriteFile(folder_ / "index.txt", std::string_view(text));
}

Bytes Authority::Answer(const Bytes& request) {
    // The request and response files have fixed names, so two answers at once would overwrite each
    // other's.
    std::lock_guard<std::mutex> hold(mutex_);
    qvt::test::WriteFile(folder_ / "request.der", request);
    Run({"ocsp", "-index", "index.txt", "-CA", "ca.pem", "-rsigner", "ca.pem", "-rkey", "ca.key",
         "-reqin", "request.der", "-respout", "response.der", "-ndays", "30"});
    Bytes response = qvt::test::ReadFile(folder_ / "response.der");
    answers_.push_back(response);
    return response;
}

std::vector<Bytes> Authority::Answers() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return answers_;
}

// Takes no lock: Issue and Answer already hold the non-recursive mutex, and locking again would
// deadlock.
void Authority::Run(const std::vector<std::string>& arguments) const {
    const qvt::test::ToolResult result =
        qvt::test::Openssl(arguments, qvt::test::ToolOptions().In(folder_));
    EXPECT_EQ(result.exitCode, 0) << qvt::test::Describe(arguments, result);
}

}  // namespace qvt::zulbnr::test
