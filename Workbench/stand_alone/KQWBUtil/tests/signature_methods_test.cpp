// The signer of a signature through KQWBUtil, on signatures the openssl command made: its
// certificate from the caller's list or from those the signature carries, and the display
// names of its subject and issuer.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "UtilityFixture.h"
#include "asnkit/asnkit.h"
#include "testing/Bytes.h"
#include "testing/Files.h"
#include "testing/Tool.h"

namespace {

using Bytes = std::vector<unsigned char>;

// The cast is needed because the literal is above the largest positive HRESULT. With the top bit
// set the value turns negative, so SUCCEEDED is false for all three codes and Signer takes its
// failure branch.
constexpr HRESULT kInvalidParameter = static_cast<HRESULT>(0x83ff0401);
constexpr HRESULT kNoCertificate = static_cast<HRESULT>(0x83ff0402);
constexpr HRESULT kDecodeFailed = static_cast<HRESULT>(0x83ff0408);

// ASSERT_EQ returns from this helper only, so a failed command is reported but SetUpTestSuite goes
// on to its next step.
void Openssl(const std::vector<std::string>& arguments) {
    const auto result = qvt::test::Openssl(arguments);
    ASSERT_EQ(result.exitCode, 0) << qvt::test::Describe(arguments, result);
}

// A CA, a signer it issued and an unrelated certificate, and signatures of the signer over
// a short text: one carrying the signer's certificate after the CA's, one without
// certificates, one detached. Made once for the suite.
struct Material {
    Bytes signer;
    Bytes ca;
    // Self-signed and used for none of the signatures, so a list holding only this one must give
    // kNoCertificate.
    Bytes other;
    Bytes withCertificates;
    Bytes withoutCertificates;
    // Leaves out the text but still carries the signer's certificate, so the signer can be found
    // without the content.
    Bytes detached;
};

// The key pairs and signatures are made once and shared through static pointers. Tests must not
// change them: they read material_ and hand copies to the utility, whose blobs need writable
// bytes.
class KQWBUtilSignatureTest : public kqwbutil::test::UtilityTest {
protected:
    static void SetUpTestSuite() {
        folder_ = new qvt::test::TempDir("kqwbutil-signatures");
        const std::filesystem::path f = folder_->Path();
        auto path = [&](const char* name) { return (f / name).string(); };
        // -nodes leaves the key unencrypted, so openssl asks for no passphrase. The CN given here
        // is the issuer name the second test expects.
        Openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", path("ca.key"), "-out",
                 path("ca.pem"), "-subj", "/O=Signature Tests/CN=Signature Test CA", "-days", "2"});
        Openssl({"req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", path("signer.key"),
                 "-out", path("signer.csr"), "-subj", "/O=Signature Tests/CN=Grace Hopper"});
        // The CA signs the request, which makes subject and issuer differ; a self-signed signer
        // could not show which of the two names was returned. -set_serial supplies the serial
        // number directly, so no serial file is needed.
        Openssl({"x509", "-req", "-in", path("signer.csr"), "-CA", path("ca.pem"), "-CAkey",
                 path("ca.key"), "-set_serial", "77", "-days", "2", "-out", path("signer.pem")});
        Openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", path("other.key"),
                 "-out", path("other.pem"), "-subj", "/CN=Someone Else", "-days", "2"});
        qvt::test::WriteFile(f / "data.txt", std::string_view("signed text"));
        // Runs one signing command with the options common to all three signatures, then those in
        // `more`. -binary keeps openssl from translating line ends in the content.
        auto sign = [&](const char* out, std::vector<std::string> more) {
            std::vector<std::string> arguments = {"cms",
                                                  "-sign",
                                                  "-binary",
                                                  "-in",
                                                  path("data.txt"),
                                                  "-signer",
                                                  path("signer.pem"),
                                                  "-inkey",
                                                  path("signer.key"),
                                                  "-outform",
                                                  "DER",
                                                  "-out",
                                                  path(out)};
            arguments.insert(arguments.end(), more.begin(), more.end());
            Openssl(arguments);
        };
        // Both the CA's and the signer's certificates end up inside, so the lookup has to match
        // the signer and cannot just take the first one.
        sign("with.p7s", {"-nodetach", "-certfile", path("ca.pem")});
        sign("without.p7s", {"-nodetach", "-nocerts"});
        // Without -nodetach openssl leaves the content out.
        sign("detached.p7s", {});
        // Must come before the loop, whose pairs hold the addresses of this object's members.
        material_ = new Material;
        for (const auto& [pem, der] :
             {std::pair{"signer.pem", &material_->signer}, std::pair{"ca.pem", &material_->ca},
              std::pair{"other.pem", &material_->other}}) {
            Openssl({"x509", "-in", path(pem), "-outform", "DER", "-out", path(pem) + ".der"});
            *der = qvt::test::ReadFile(path(pem) + ".der");
        }
        material_->withCertificates = qvt::test::ReadFile(f / "with.p7s");
        material_->withoutCertificates = qvt::test::ReadFile(f / "without.p7s");
        material_->detached = qvt::test::ReadFile(f / "detached.p7s");
    }
    static void TearDownTestSuite() {
        delete material_;
        delete folder_;
    }

    void SetUp() override {
        // A fatal failure here makes GoogleTest skip the test body, so no test dereferences a null
        // material_ or runs on an empty certificate.
        ASSERT_NE(material_, nullptr);
        ASSERT_FALSE(material_->signer.empty());
        UtilityTest::SetUp();
    }

    // The blob only points into the vector, so it is valid until the vector is resized or
    // destroyed. The parameter is not const because pbData is a writable pointer; const material
    // has to be copied first.
    static ZUL_DATA_BLOB Blob(Bytes& bytes) {
        return ZUL_DATA_BLOB{static_cast<DWORD>(bytes.size()), bytes.data()};
    }

    // The signer's certificate as the utility finds it.
    HRESULT Signer(Bytes signature, std::vector<Bytes> list, Bytes* certificate) {
        // `signature` and `list` were taken by value, so the blobs point at this call's own
        // copies, which live until it returns.
        ZUL_DATA_BLOB signatureBlob = Blob(signature);
        std::vector<ZUL_DATA_BLOB> blobs;
        // The loop variable must be a reference: a copy would be destroyed after each round and
        // leave its blob dangling.
        for (Bytes& listed : list) blobs.push_back(Blob(listed));
        // Starts with a made-up size and a non-null pointer, so that the null check in the failure
        // branch proves the call cleared the output rather than left it alone.
        ZUL_DATA_BLOB out{7, reinterpret_cast<BYTE*>(this)};
        // An empty list goes in as a null pointer with count 0, which makes the utility look among
        // the certificates the signature carries.
        const HRESULT hr = util_->GetSignerCertFromSignature(
            &signatureBlob, blobs.empty() ? nullptr : blobs.data(),
            static_cast<DWORD>(blobs.size()), &out);
        certificate->clear();
        if (SUCCEEDED(hr)) {
            // Copied out first, because the next line gives the buffer back to the utility.
            certificate->assign(out.pbData, out.pbData + out.cbData);
            EXPECT_EQ(util_->VqWBUtilFree(eZULDataBlob, reinterpret_cast<LPSTR>(&out)), S_OK);
        } else {
            EXPECT_EQ(out.pbData, nullptr);
        }
        return hr;
    }

    static inline qvt::test::TempDir* folder_ = nullptr;
    static inline Material* material_ = nullptr;
};

TEST_F(KQWBUtilSignatureTest, SignerCertificateFromTheListOrTheSignature) {
    const Material& m = *material_;
    struct Case {
        const char* what;
        // A reference, yet the "cut short" case passes a temporary. Brace initialization of this
        // aggregate extends the temporary's life to that of `cases`; a container or a constructor
        // taking the value would not.
        const Bytes& signature;
        std::vector<Bytes> list;
        HRESULT expected;
        // Null where no certificate is expected; the loop then compares with empty Bytes, which is
        // what Signer leaves after a failure.
        const Bytes* certificate;
    };
    // Two failures are kept apart: input that does not parse gives kDecodeFailed, while a readable
    // signature whose signer is not found gives kNoCertificate. An unreadable list entry is
    // neither: {1, 2, 3} is passed over and the signer after it is found. The cut case keeps 60
    // bytes, far fewer than its outer length announces.
    const Case cases[] = {
        {"carried after the CA's", m.withCertificates, {}, S_OK, &m.signer},
        {"carried by a detached signature", m.detached, {}, S_OK, &m.signer},
        {"not carried", m.withoutCertificates, {}, kNoCertificate, nullptr},
        {"listed second", m.withoutCertificates, {m.other, m.signer}, S_OK, &m.signer},
        // A list is the only place looked at, even when the signature carries the signer.
        {"a list without it", m.withCertificates, {m.other}, kNoCertificate, nullptr},
        {"the issuer listed", m.withoutCertificates, {m.ca}, kNoCertificate, nullptr},
        {"not a certificate listed first",
         m.withoutCertificates,
         {Bytes{1, 2, 3}, m.signer},
         S_OK,
         &m.signer},
        {"not a signature", m.signer, {}, kDecodeFailed, nullptr},
        {"cut short",
         Bytes(m.withCertificates.begin(), m.withCertificates.begin() + 60),
         {},
         kDecodeFailed,
         nullptr},
    };
    for (const Case& c : cases) {
        Bytes certificate;
        EXPECT_EQ(Signer(c.signature, c.list, &certificate), c.expected) << c.what;
        EXPECT_EQ(certificate, c.certificate != nullptr ? *c.certificate : Bytes()) << c.what;
    }

    Bytes signature = m.withCertificates;
    ZUL_DATA_BLOB blob = Blob(signature);
    ZUL_DATA_BLOB out{};
    // The signature and the output pointer are each left null in turn while the other is valid, so
    // each check is tested by itself.
    EXPECT_EQ(util_->GetSignerCertFromSignature(nullptr, nullptr, 0, &out), kInvalidParameter);
    EXPECT_EQ(util_->GetSignerCertFromSignature(&blob, nullptr, 0, nullptr), kInvalidParameter);
}

TEST_F(KQWBUtilSignatureTest, NamesOfTheSignersSubjectAndIssuer) {
    struct Case {
        const char* what;
        Bytes signature;
        DWORD which;
        HRESULT expected;
        // Null where the call must fail and leave the name pointer null.
        const char* name;
    };
    // The expected names are the CN alone: "/O=Signature Tests/CN=Grace Hopper" gives "Grace
    // Hopper".
    const Case cases[] = {
        {"subject", material_->withCertificates, AUCV_SUBJECT_NAME, S_OK, "Grace Hopper"},
        {"issuer", material_->withCertificates, AUCV_ISSUER_NAME, S_OK, "Signature Test CA"},
        // The CryptoAPI utility's selectors are not this one's.
        {"selector 1", material_->withCertificates, 1, kDecodeFailed, nullptr},
        {"no certificate", material_->withoutCertificates, AUCV_SUBJECT_NAME, kNoCertificate,
         nullptr},
        {"not a signature", material_->signer, AUCV_SUBJECT_NAME, kDecodeFailed, nullptr},
    };
    for (const Case& c : cases) {
        Bytes signature = c.signature;
        ZUL_DATA_BLOB blob = Blob(signature);
        LPSTR name = nullptr;
        EXPECT_EQ(util_->GetSignerCertInfoFromSignature(&blob, nullptr, 0, c.which, &name),
                  c.expected)
            << c.what;
        if (c.name != nullptr) {
            // Fatal, so a missing name ends the test here instead of going on to the comparison.
            ASSERT_NE(name, nullptr) << c.what;
            EXPECT_STREQ(name, c.name) << c.what;
        } else {
            EXPECT_EQ(name, nullptr) << c.what;
        }
        // Runs for failed cases too, so it also checks that freeing a null pointer answers S_OK.
        EXPECT_EQ(util_->VqWBUtilFree(eASNEncodedCert, name), S_OK);
    }
    // The listed certificate is the one described.
    Bytes signature = material_->withoutCertificates;
    // The signature carries no certificates, so the name can only come from this listed one.
    Bytes signer = material_->signer;
    ZUL_DATA_BLOB blob = Blob(signature);
    ZUL_DATA_BLOB listed = Blob(signer);
    LPSTR name = nullptr;
    ASSERT_EQ(util_->GetSignerCertInfoFromSignature(&blob, &listed, 1, AUCV_SUBJECT_NAME, &name),
              S_OK);
    EXPECT_STREQ(name, "Grace Hopper");
    EXPECT_EQ(util_->VqWBUtilFree(eASNEncodedCert, name), S_OK);
}

}  // namespace
