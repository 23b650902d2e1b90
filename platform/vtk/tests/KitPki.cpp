/*
 * Supplies the tests with a PKI made by a script, and with OCSP answers, chains and CRL verdicts
 * computed by the openssl tool, against which the kit's own results can be compared. The single
 * KitPki instance prepares the folder under a file lock on first use, and its methods then read
 * files from it or run openssl inside it. Processes share that folder, so files written during an
 * exchange get unique names. Tool failures throw, except in the two verification helpers, which
 * read the outcome from the printed text.
 */
#include "KitPki.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "capi/owners.h"
#include "capi/wincrypt.h"
#include "testing/Files.h"
#include "testing/Tool.h"

namespace qvt::vtk::test {

namespace {

// Runs in the PKI folder, so arguments may name its files without a path. The arguments are taken
// by value because the failure branch puts the program name in front for the message.
std::filesystem::path RunOpenssl(const KitPki& pki, std::vector<std::string> arguments) {
    const qvt::test::ToolResult result =
        qvt::test::Openssl(arguments, qvt::test::ToolOptions().In(pki.Folder()));
    if (result.exitCode != 0) {
        arguments.insert(arguments.begin(), "openssl");
        throw std::runtime_error(qvt::test::Describe(arguments, result));
    }
    return pki.Folder();
}

// Fresh file names for one exchange: test processes share the folder.
std::string Unique(const std::string& stem) {
    // The process id separates concurrent test processes and the atomic counter separates calls
    // within one, as in request4711_0.der and then response4711_1.der.
    static std::atomic<int> counter{0};
    return stem + std::to_string(getpid()) + "_" + std::to_string(counter++) + ".der";
}

}  // namespace

// The local static is built on the first call, even with several threads, and a constructor that
// throws is tried again on the next call.
const KitPki& KitPki::Get() {
    static const KitPki pki;
    return pki;
}

// The PKI is made once for all test processes of a build (under a lock), and made again
// when it is a day old, well before its CRLs' next update, or older than its script.
KitPki::KitPki() : folder_(VTK_TEST_PKI_FOLDER) {
    std::filesystem::create_directories(folder_.parent_path());
    // The lock file lies beside the folder, not in it, because a rebuild deletes the folder while
    // the lock is held.
    const std::string lockPath = folder_.string() + ".lock";
    // O_CLOEXEC keeps the descriptor out of the script's processes; one that outlived the script
    // would otherwise go on holding the lock.
    const int lock = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // Blocks while another process builds; the freshness test comes after it, so the waiting
    // process finds the finished PKI and does not build again.
    if (lock < 0 || flock(lock, LOCK_EX) != 0) throw std::runtime_error("no PKI lock");
    const std::filesystem::path ready = folder_ / "ready";
    std::error_code error;
    // A missing marker sets the error code instead of throwing and so counts as not fresh.
    const auto made = std::filesystem::last_write_time(ready, error);
    std::error_code scriptError;
    const auto written = std::filesystem::last_write_time(VTK_TEST_PKI_SCRIPT, scriptError);
    const bool fresh =
        !error && !scriptError && written < made &&
        std::filesystem::file_time_type::clock::now() - made < std::chrono::hours(24);
    if (!fresh) {
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        const std::vector<std::string> script = {"bash", VTK_TEST_PKI_SCRIPT, folder_.string()};
        const qvt::test::ToolResult result = qvt::test::RunTool(script);
        if (result.exitCode != 0) {
            close(lock);
            throw std::runtime_error(qvt::test::Describe(script, result));
        }
        // Written last, so a script that failed or was interrupted leaves no marker and the next
        // process starts over.
        qvt::test::WriteFile(ready, std::string_view(""));
    }
    close(lock);
}

// Puts the root in the ROOT store and the intermediate in the CA store. Replacing existing entries
// makes repeated calls harmless. A failed ASSERT leaves only this function, so the calling test
// runs on unless it checks for the failure.
void KitPki::FillUsersStores() const {
    for (const auto& [store, name] : {std::pair{"ROOT", "root"}, std::pair{"CA", "intermediate"}}) {
        const Bytes der = Der(name);
        const qvt::capi::StoreHandle handle(CertOpenSystemStore(0, store));
        ASSERT_TRUE(handle) << store;
        EXPECT_TRUE(CertAddEncodedCertificateToStore(handle.Get(), X509_ASN_ENCODING, der.data(),
                                                     static_cast<DWORD>(der.size()),
                                                     CERT_STORE_ADD_REPLACE_EXISTING, nullptr))
            << store;
    }
}

Bytes KitPki::Der(const std::string& name) const {
    return qvt::test::ReadFile(folder_ / (name + ".der"));
}

Bytes KitPki::Crl(const std::string& authority) const {
    return qvt::test::ReadFile(folder_ / (authority + ".crl"));
}

// Lets openssl act as the responder without a network: it reads the request from a file, looks up
// statuses in index.txt and signs with the certificate and key named by the signer. Choosing
// another signer yields answers from a different responder, and the extra arguments come last on
// the command line.
Bytes KitPki::OcspAnswer(const Bytes& request, const std::string& signer,
                         const std::vector<std::string>& extra) const {
    const std::string in = Unique("request");
    const std::string out = Unique("response");
    qvt::test::WriteFile(folder_ / in, request);
    std::vector<std::string> arguments = {
        "ocsp",     "-index",        "index.txt", "-CA",           "intermediate.pem",
        "-rsigner", signer + ".pem", "-rkey",     signer + ".key", "-reqin",
        in,         "-respout",      out};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    RunOpenssl(*this, arguments);
    return qvt::test::ReadFile(folder_ / out);
}

Bytes KitPki::OcspRequestWithoutNonce(const std::string& certificate) const {
    const std::string out = Unique("plainrequest");
    // The tool adds a nonce unless told not to, and it needs the issuer before the certificate to
    // form the CertID.
    RunOpenssl(*this, {"ocsp", "-issuer", "intermediate.pem", "-cert", certificate + ".pem",
                       "-no_nonce", "-reqout", out});
    return qvt::test::ReadFile(folder_ / out);
}

// Returns the subjects from the leaf (depth 0) upwards. The exit code is not examined, so a failed
// verification shows only in the lines that were printed.
std::vector<std::string> OpensslChain(const std::filesystem::path& certificate,
                                      const std::filesystem::path& trusted,
                                      const std::filesystem::path& untrusted) {
    const qvt::test::ToolResult result =
        qvt::test::Openssl({"verify", "-show_chain", "-CAfile", trusted.string(), "-untrusted",
                            untrusted.string(), certificate.string()});
    // "depth=1: CN = Kit Test Intermediate (untrusted)"
    std::vector<std::string> subjects;
    std::istringstream lines(result.output);
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("depth=")) continue;
        // For the sample above, the text after the first colon and space is kept and the mark cut
        // off, leaving "CN = Kit Test Intermediate".
        std::string subject = line.substr(line.find(": ") + 2);
        const size_t mark = subject.find(" (untrusted)");
        if (mark != std::string::npos) subject.erase(mark);
        subjects.push_back(subject);
    }
    return subjects;
}

CrlVerdict OpensslCrlVerdict(const std::string& certificate,
                             const std::vector<std::string>& anchors,
                             const std::vector<std::string>& intermediates,
                             const std::vector<std::string>& crls,
                             const std::vector<std::string>& options, std::string* said) {
    const KitPki& pki = KitPki::Get();
    const qvt::test::TempDir folder("vtk_openssl_verify");
    // Joins the members' PEM texts into one file, so that a single option can pass several
    // certificates.
    const auto bundle = [&](const std::string& name, const std::vector<std::string>& members) {
        std::string text;
        for (const std::string& member : members) text += qvt::test::ReadText(pki.Pem(member));
        qvt::test::WriteFile(folder.Path() / name, text);
        return (folder.Path() / name).string();
    };
    std::vector<std::string> arguments = {"verify"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.insert(arguments.end(), {"-CAfile", bundle("anchors.pem", anchors)});
    if (!intermediates.empty()) {
        arguments.insert(arguments.end(), {"-untrusted", bundle("untrusted.pem", intermediates)});
    }
    for (const std::string& crl : crls) {
        arguments.insert(arguments.end(),
                         {"-CRLfile", (pki.Folder() / (crl + ".crl.pem")).string()});
    }
    arguments.push_back(pki.Pem(certificate).string());
    const qvt::test::ToolResult result = qvt::test::Openssl(arguments);
    // The verdict line goes to standard output and the error lines to standard error, so both are
    // joined for the search and for the caller.
    const std::string text = result.output + result.errors;
    if (said != nullptr) *said = text;
    if (result.exitCode == 0 && result.output.find(": OK") != std::string::npos) {
        return CrlVerdict::Good;
    }
    // "error 23 at 0 depth lookup: certificate revoked", about the certificate itself, "at 1
    // depth" about its issuer and so on (a revoked CRL signer is reported as "[CRL path] error
    // 23 ...").
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // The narrower prefix must be tested first, since the second one matches depth 0 as well.
        // Both are anchored at the line's start, which leaves out the "[CRL path]" lines.
        if (line.starts_with("error 23 at 0 depth")) return CrlVerdict::Revoked;
        if (line.starts_with("error 23 at ")) return CrlVerdict::IssuerRevoked;
    }
    // Other failures end here too, such as a CRL that could not be found: they prove neither good
    // nor revoked.
    return CrlVerdict::Undecided;
}

}  // namespace qvt::vtk::test
