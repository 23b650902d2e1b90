// The test PKI and the PDF documents of the shared test support: what their users rely on
// without looking (the index lines the PKI writes are ones `openssl ocsp` answers from, and the
// cross-reference table of a built PDF points at its objects).
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "testing/Files.h"
#include "testing/Pdf.h"
#include "testing/TestPki.h"
#include "testing/Tool.h"

namespace qvt::test {
namespace {

namespace fs = std::filesystem;

// An instant as openssl prints one ("Dec  7 04:05:06 2026 GMT").
std::string OpensslTime(int64_t when) {
    const auto t = static_cast<time_t>(when);
    tm calendar{};
    gmtime_r(&t, &calendar);
    char text[40];
    std::strftime(text, sizeof text, "%b %e %H:%M:%S %Y GMT", &calendar);
    return text;
}

// What `openssl ocsp` asking the loopback responder says of a certificate of the authority.
std::string Asked(TestPki& pki, const OcspResponder& responder, const fs::path& certificate) {
    const std::vector<std::string> argv = {"ocsp",
                                           "-issuer",
                                           pki.Authority().pem.string(),
                                           "-cert",
                                           certificate.string(),
                                           "-url",
                                           responder.Url(),
                                           "-CAfile",
                                           pki.Authority().pem.string(),
                                           "-no_nonce"};
    const ToolResult result = Openssl(argv);
    EXPECT_EQ(result.exitCode, 0) << Describe(argv, result);
    return result.output;
}

// Signers issued with a window in the past are answered as the index lists them: good, then
// revoked at the time given; the responder counts the requests and may be down.
TEST(TestPki, TheLoopbackResponderAnswersSignersAsTheIndexListsThem) {
    const int64_t now = std::time(nullptr);
    TestPki pki(TestPki::Options{"/O=QVT Tests/CN=Support Authority", 2048, now - 365 * kDay});
    OcspResponder responder(pki);
    const TempDir folder("pki_signers");
    const std::string serial =
        pki.IssueSigner(folder.Path() / "one", "First Signer", now - 2 * kDay, now + 30 * kDay);
    pki.IssueSigner(folder.Path() / "two", "Second Signer", now - kDay, now + 30 * kDay);
    const fs::path one = folder.Path() / "one" / "signer.pem";
    const fs::path two = folder.Path() / "two" / "signer.pem";

    EXPECT_NE(Asked(pki, responder, one).find(": good"), std::string::npos);
    pki.Revoke(serial, now - kHour);
    const std::string revoked = Asked(pki, responder, one);
    EXPECT_NE(revoked.find(": revoked"), std::string::npos) << revoked;
    EXPECT_NE(revoked.find("Revocation Time: " + OpensslTime(now - kHour)), std::string::npos)
        << revoked;
    EXPECT_NE(Asked(pki, responder, two).find(": good"), std::string::npos);
    // A signer issued anew under a name the index lists as valid.
    pki.IssueSigner(folder.Path() / "again", "Second Signer", now - kDay, now + 30 * kDay);
    const std::string again = Asked(pki, responder, folder.Path() / "again" / "signer.pem");
    EXPECT_NE(again.find(": good"), std::string::npos) << again;
    EXPECT_EQ(responder.Asked(), 4u);
    EXPECT_EQ(pki.Answers().size(), 4u);

    // The signer's window and name are the ones asked for.
    const ToolResult dates =
        Openssl({"x509", "-in", one.string(), "-noout", "-startdate", "-enddate", "-subject"});
    EXPECT_NE(dates.output.find("notBefore=" + OpensslTime(now - 2 * kDay)), std::string::npos)
        << dates.output;
    EXPECT_NE(dates.output.find("notAfter=" + OpensslTime(now + 30 * kDay)), std::string::npos)
        << dates.output;
    EXPECT_NE(dates.output.find("CN = First Signer"), std::string::npos) << dates.output;
    EXPECT_NE(dates.output.find("O = QVT Tests"), std::string::npos) << dates.output;

    responder.SetAnswering(false);
    const ToolResult down = Openssl({"ocsp", "-issuer", pki.Authority().pem.string(), "-cert",
                                     two.string(), "-url", responder.Url(), "-no_nonce"});
    EXPECT_NE(down.exitCode, 0);
    EXPECT_EQ(pki.Answers().size(), 4u);
}

// qpdf finds every object through the cross-reference table, with and without a stream of
// zeros (written as a hole) between the objects.
TEST(PdfFile, CrossReferenceTablePointsAtEveryObject) {
    struct Case {
        const char* name;
        bool zeroStream;
    } cases[] = {{"objects only", false}, {"with a stream of zeros", true}};
    const TempDir folder("pdf_file");
    for (const Case& c : cases) {
        PdfFile pdf("1.4");
        pdf.Add("<< /Type /Catalog /Pages 2 0 R >>")
            .Add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
            .Add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
        if (c.zeroStream) pdf.AddZeroStream(4096);
        pdf.Add("<< /Producer (tests) >>");
        const fs::path file = folder.Path() / "made.pdf";
        pdf.Write(file);
        EXPECT_EQ(ReadText(file), pdf.Text()) << c.name;
        const ToolResult checked = RunTool({"qpdf", "--check", file.string()});
        EXPECT_EQ(checked.exitCode, 0) << c.name << "\n" << checked.output << checked.errors;
        EXPECT_NE(checked.output.find("No syntax or stream encoding errors"), std::string::npos)
            << c.name << "\n"
            << checked.output;
    }
}

}  // namespace
}  // namespace qvt::test
