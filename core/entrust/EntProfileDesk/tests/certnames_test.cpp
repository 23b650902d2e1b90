// The serial-number and DN texts, subject names, matching and certificate lists, over
// certificates that `openssl req -x509` and `openssl x509` make for each case.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "EntProfileDesk/CertNames.h"
#include "asnkit/owners.h"
#include "testing/Files.h"
#include "testing/Tool.h"

namespace {

using qvt::entprofile::CertBuffer;
using qvt::entprofile::CertBufferList;
using qvt::entprofile::CertMatches;
using qvt::entprofile::GetSrNoNIssuerName;
using qvt::entprofile::GetSubjectNameDER;
using qvt::entprofile::MatchMode;
using qvt::entprofile::PopulateCertList;
using qvt::test::OpensslExpectingSuccess;

// One folder and one key serve the whole suite, so the certificates differ just in their names,
// serial numbers and extensions.
class CertNamesTest : public ::testing::Test {
protected:
    // Runs once before the first test, when no fixture object exists yet, hence the static
    // members. The folder must be created first because File builds its paths from it.
    static void SetUpTestSuite() {
        folder_ = new qvt::test::TempDir("certnames");
        OpensslExpectingSuccess({"genpkey", "-algorithm", "EC", "-pkeyopt",
                                 "ec_paramgen_curve:P-256", "-out", File("key.pem")});
    }
    static void TearDownTestSuite() {
        // The pointer is cleared as well, so that a repeated run of the suite starts from the same
        // state.
        delete folder_;
        folder_ = nullptr;
    }

    static std::string File(const std::string& name) { return (folder_->Path() / name).string(); }

    // A self-issued certificate with the subject and serial number, as DER.
    static CertBuffer SelfIssued(const std::string& subject, const std::string& serial,
                                 std::vector<std::string> extra = {}) {
        // With -x509 the subject also becomes the issuer. Each call overwrites cert.der, but the
        // result is handed back as bytes, so earlier certificates remain valid.
        std::vector<std::string> arguments = {
            "req",   "-x509",    "-new",        "-key", File("key.pem"),
            "-subj", subject,    "-set_serial", serial, "-days",
            "30",    "-outform", "DER",         "-out", File("cert.der")};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        OpensslExpectingSuccess(arguments);
        return qvt::test::ReadFile(File("cert.der"));
    }

    static inline qvt::test::TempDir* folder_ = nullptr;
};

// Points into the caller's buffer and owns nothing. The non-const reference keeps temporaries from
// binding, whose bytes would be gone after the statement.
ZUL_DATA_BLOB Blob(CertBuffer& bytes) {
    return ZUL_DATA_BLOB{static_cast<DWORD>(bytes.size()), bytes.data()};
}

CertBuffer SubjectOf(CertBuffer& cert) {
    ZUL_DATA_BLOB blob = Blob(cert);
    ZUL_DATA_BLOB subject{0, nullptr};
    // The check does not stop the helper. If the call fails without setting the blob, the null
    // pointer and zero size give an empty result, and the std::free below does nothing. On success
    // the bytes belong to the caller.
    EXPECT_EQ(GetSubjectNameDER(&blob, &subject), 1);
    CertBuffer bytes(subject.pbData, subject.pbData + subject.cbData);
    std::free(subject.pbData);
    return bytes;
}

CertBuffer IssuerAndSerialOf(CertBuffer& cert) {
    AU_CERT_CONTEXT* context = nullptr;
    EXPECT_EQ(AU_CreateCertContext(cert.data(), static_cast<uint32_t>(cert.size()), &context),
              AU_SUCCESS);
    // Both owners release what the toolkit allocated when the function returns, also after a
    // failed check. The returned vector is built before that, so it copies from live memory.
    const asnkit::CertContextPtr owned(context);
    uint32_t length = 0;
    unsigned char* der = nullptr;
    EXPECT_EQ(AU_GetCertValues(AUCV_ISSUER_AND_SERIAL, context, &length, &der), AU_SUCCESS);
    const asnkit::AuMemory bytes(der);
    return CertBuffer(der, der + length);
}

TEST_F(CertNamesTest, SerialAndNameTexts) {
    struct Case {
        const char* what;
        std::string subject;
        std::string serial;
        std::vector<std::string> extra;
        std::string serialText;
        std::string nameText;
    };
    // Serial texts show the DER content octets, two hex digits each. A first octet of 0x80 or more
    // needs a zero octet in front to stay positive, so 0x80 gives "0080", while the long serial
    // starts with 7f and needs none. Names run from the last RDN to the first. Since nothing is
    // escaped, "o=Acme, Inc." cannot be split at its commas.
    const Case cases[] = {
        {"serial 1", "/CN=X", "1", {}, "01", "cn=X"},
        {"leading zero octet kept", "/CN=X", "0x80", {}, "0080", "cn=X"},
        {"20-octet serial",
         "/CN=X",
         "0x7f0102030405060708090a0b0c0d0e0f10111213",
         {},
         "7f0102030405060708090a0b0c0d0e0f10111213",
         "cn=X"},
        {"RDNs from the last encoded",
         "/C=US/O=Acme/OU=Sales/CN=Ann Lee",
         "2",
         {},
         "02",
         "cn=Ann Lee, ou=Sales, o=Acme, c=US"},
        {"multi-valued RDN", "/CN=A+OU=B", "3", {"-multivalue-rdn"}, "03", "cn=A + ou=B"},
        {"type without label", "/CN=X/dnQualifier=q", "4", {}, "04", "2.5.4.46=q, cn=X"},
        {"labels of the string table",
         "/CN=X/title=Boss/emailAddress=a@b.example/serialNumber=7/street=Main St",
         "5",
         {},
         "05",
         "street=Main St, SerialNumber=7, Email=a@b.example, Title=Boss, cn=X"},
        {"nothing escaped", "/O=Acme\\, Inc./CN=A=B", "6", {}, "06", "cn=A=B, o=Acme, Inc."},
    };
    for (const Case& c : cases) {
        CertBuffer cert = SelfIssued(c.subject, c.serial, c.extra);
        // Non-empty start values show that the call replaces the texts and does not append to
        // them.
        std::string serial = "x";
        std::string issuer = "x";
        std::string subject = "x";
        EXPECT_EQ(GetSrNoNIssuerName(static_cast<DWORD>(cert.size()), cert.data(), serial, issuer,
                                     subject),
                  1)
            << c.what;
        EXPECT_EQ(serial, c.serialText) << c.what;
        EXPECT_EQ(subject, c.nameText) << c.what;
        EXPECT_EQ(issuer, c.nameText) << c.what;  // self-issued
    }
}

TEST_F(CertNamesTest, AnEmptySubjectGivesNoTextsEvenWithAReadableIssuer) {
    const CertBuffer issuerCert = SelfIssued("/CN=Issuing CA", "9");
    qvt::test::WriteFile(File("ca.der"), issuerCert);
    OpensslExpectingSuccess(
        {"x509", "-inform", "DER", "-in", File("ca.der"), "-out", File("ca.pem")});
    // The subject "/" has no RDN at all. A request signed by the CA is needed here because a
    // self-issued certificate would have an empty issuer too.
    OpensslExpectingSuccess(
        {"req", "-new", "-key", File("key.pem"), "-subj", "/", "-out", File("empty.csr")});
    OpensslExpectingSuccess({"x509", "-req", "-in", File("empty.csr"), "-CA", File("ca.pem"),
                             "-CAkey", File("key.pem"), "-set_serial", "10", "-days", "30",
                             "-outform", "DER", "-out", File("empty.der")});
    CertBuffer cert = qvt::test::ReadFile(File("empty.der"));
    std::string serial = "x";
    std::string issuer = "x";
    std::string subject = "x";
    EXPECT_EQ(
        GetSrNoNIssuerName(static_cast<DWORD>(cert.size()), cert.data(), serial, issuer, subject),
        0);
    // The serial number and issuer were readable, yet all three texts are cleared, so the preset
    // "x" must not survive a result of 0.
    EXPECT_EQ(serial, "");
    EXPECT_EQ(issuer, "");
    EXPECT_EQ(subject, "");
    // The toolkit's texts have no condition on the subject.
    EXPECT_TRUE(qvt::entprofile::GetIssuerAndSerialTexts(static_cast<DWORD>(cert.size()),
                                                         cert.data(), serial, issuer));
    // The serial number 10 was given in decimal and is shown as one octet in lower-case hex.
    EXPECT_EQ(serial, "0a");
    EXPECT_EQ(issuer, "cn=Issuing CA");

    const BYTE garbage[] = {0x30, 0x03, 0x02, 0x01};
    EXPECT_EQ(GetSrNoNIssuerName(sizeof garbage, garbage, serial, issuer, subject), 0);
    EXPECT_FALSE(qvt::entprofile::GetIssuerAndSerialTexts(sizeof garbage, garbage, serial, issuer));
}

TEST_F(CertNamesTest, MatchesOnlyTheExactSubjectOrIssuerAndSerial) {
    // Same subject and issuer, serial numbers one apart: a match by subject cannot tell the two
    // certificates apart, a match by issuer and serial number must.
    CertBuffer cert = SelfIssued("/O=Acme/CN=Ann Lee", "0x1234");
    CertBuffer other = SelfIssued("/O=Acme/CN=Ann Lee", "0x1235");
    const CertBuffer subject = SubjectOf(cert);
    ASSERT_FALSE(subject.empty());
    // Three near misses. The flipped last byte keeps the length, so comparing sizes is not enough;
    // the shorter and the longer pattern agree on their common part, so comparing a prefix is not
    // enough either.
    CertBuffer oneByteOff = subject;
    oneByteOff.back() ^= 0x01;
    CertBuffer oneShorter(subject.begin(), subject.end() - 1);
    CertBuffer oneLonger = subject;
    oneLonger.push_back(0);
    const CertBuffer issuerAndSerial = IssuerAndSerialOf(cert);
    const CertBuffer otherIssuerAndSerial = IssuerAndSerialOf(other);
    CertBuffer notIssuerAndSerial = subject;  // a Name, no IssuerAndSerialNumber

    struct Case {
        const char* what;
        MatchMode mode;
        CertBuffer pattern;
        CertBuffer* cert;
        int answer;
    };
    CertBuffer notACert = {0x30, 0x00};
    Case cases[] = {
        {"same subject", MatchMode::SubjectName, subject, &cert, 1},
        {"subject one byte off", MatchMode::SubjectName, oneByteOff, &cert, 0},
        {"subject one shorter", MatchMode::SubjectName, oneShorter, &cert, 0},
        {"subject one longer", MatchMode::SubjectName, oneLonger, &cert, 0},
        {"same issuer and serial", MatchMode::IssuerAndSerial, issuerAndSerial, &cert, 1},
        {"other serial", MatchMode::IssuerAndSerial, otherIssuerAndSerial, &cert, 0},
        {"no IssuerAndSerialNumber", MatchMode::IssuerAndSerial, notIssuerAndSerial, &cert, 0},
        {"empty pattern", MatchMode::IssuerAndSerial, {}, &cert, 0},
        {"not a certificate", MatchMode::SubjectName, subject, &notACert, 0},
    };
    // Not const, because Blob hands out a writable pointer into the pattern. The empty pattern
    // becomes a blob of size 0 and has to answer 0, not match everything.
    for (Case& c : cases) {
        ZUL_DATA_BLOB pattern = Blob(c.pattern);
        ZUL_DATA_BLOB certificate = Blob(*c.cert);
        EXPECT_EQ(CertMatches(c.mode, &pattern, &certificate), c.answer) << c.what;
    }
}

TEST_F(CertNamesTest, PopulateCertListCopiesEveryCertificateOrNothing) {
    st_VQ_DATA_BLOB_LIST list{0, nullptr};
    // No certificates is a success with a null array, which is how the callers of the exports see
    // an empty answer.
    EXPECT_EQ(PopulateCertList({}, &list), 0);
    EXPECT_EQ(list.dwSizeOfList, 0u);
    EXPECT_EQ(list.pListOfBlob, nullptr);

    // The empty third entry must keep its place as a blob of size 0, so that the count and the
    // indexes still agree with the input.
    const CertBufferList certs = {{1, 2, 3}, {4}, {}};
    ASSERT_EQ(PopulateCertList(certs, &list), 0);
    ASSERT_EQ(list.dwSizeOfList, certs.size());
    for (size_t i = 0; i < certs.size(); ++i) {
        const ZUL_DATA_BLOB& blob = list.pListOfBlob[i];
        EXPECT_EQ(CertBuffer(blob.pbData, blob.pbData + blob.cbData), certs[i]) << i;
        // The list has to own copies, since it is freed on its own. For the empty entry data() is
        // commonly null, and there the check also demands a pointer that is not null.
        EXPECT_NE(blob.pbData, certs[i].data());
        // Each certificate is a separate allocation. They are freed before the array, which holds
        // the pointers to them.
        std::free(blob.pbData);
    }
    std::free(list.pListOfBlob);
}

}  // namespace
