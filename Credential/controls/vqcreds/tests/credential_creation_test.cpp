// New credentials as CreateCredential makes them, read back by the openssl command: a
// PKCS #12 file with the labels of the elements, a self-issued certificate of the subject with
// a 2048-bit RSA key, element 4 a PKCS #8 key of that certificate, the images byte for byte
// (raw or from base64), and nothing left behind when the images do not decode.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "ControlFixture.h"
#include "win/paths.h"

namespace qvt::vqcreds::test {
namespace {

namespace fs = std::filesystem;

std::set<std::string> TemporaryFiles() {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(win::TempFolder())) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

TEST_F(CredentialControlTest, CredentialIsAPkcs12FileOfTheSubjectsSelfIssuedCertificateAndKey) {
    const auto info = Openssl({"pkcs12", "-legacy", "-info", "-nodes", "-in", Ann().string(),
                               "-passin", std::string("pass:") + kAnnPassword});
    const std::string printed = info.output + info.errors;
    EXPECT_NE(printed.find("friendlyName: Quenda"), std::string::npos) << printed;
    EXPECT_NE(printed.find("friendlyName: Preview Signature Bitmap"), std::string::npos);

    Bytes certificate;
    Bytes key;
    ASSERT_EQ(GetElement(USER_CERTIFICATE, Ann(), kAnnPassword, &certificate), 0);
    ASSERT_EQ(GetElement(USER_PRIVATE_KEY, Ann(), kAnnPassword, &key), 0);
    qvt::test::WriteFile(Folder() / "cert.der", certificate);
    qvt::test::WriteFile(Folder() / "key.der", key);
    const std::string text =
        Openssl({"x509", "-inform", "DER", "-in", "cert.der", "-noout", "-text"}).output;
    EXPECT_NE(text.find("Subject: CN = Ann Lee, O = Acme, C = IN"), std::string::npos) << text;
    EXPECT_NE(text.find("Issuer: CN = Ann Lee, O = Acme, C = IN"), std::string::npos);
    EXPECT_NE(text.find("Public-Key: (2048 bit)"), std::string::npos);
    // Issued by its own key.
    Openssl({"x509", "-inform", "DER", "-in", "cert.der", "-out", "cert.pem"});
    Openssl({"verify", "-CAfile", "cert.pem", "-check_ss_sig", "-partial_chain", "cert.pem"});

    // Element 4 is a PKCS #8 PrivateKeyInfo of the certificate's key.
    EXPECT_NE(
        Openssl({"asn1parse", "-inform", "DER", "-in", "key.der"}).output.find("rsaEncryption"),
        std::string::npos);
    const std::string keyPublic =
        Openssl({"pkey", "-inform", "DER", "-in", "key.der", "-pubout"}).output;
    const std::string certificatePublic =
        Openssl({"x509", "-inform", "DER", "-in", "cert.der", "-noout", "-pubkey"}).output;
    EXPECT_FALSE(keyPublic.empty());
    EXPECT_EQ(keyPublic, certificatePublic);
}

TEST_F(CredentialControlTest, ImagesAreKeptByteForByteWhetherGivenRawOrAsBase64) {
    struct Case {
        const char* name;
        fs::path file;
        const char* password;
        LONG element;
        Bytes expected;
    } cases[] = {
        {"handwritten, raw", Ann(), kAnnPassword, HANDWRITTEN_SIGNATURE, HandwrittenImage()},
        {"preview, raw", Ann(), kAnnPassword, PREVIEW_BITMAP, PreviewImage()},
        {"preview, base64", Admin(), kAdminPassword, PREVIEW_BITMAP, AdminPreview()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes;
        EXPECT_EQ(GetElement(c.element, c.file, c.password, &bytes), 0);
        EXPECT_EQ(bytes, c.expected);
    }
}

TEST_F(CredentialControlTest, WithoutImagesAndPasswordTheCredentialHoldsCertificateAndKeyOnly) {
    Bytes bytes;
    EXPECT_EQ(GetElement(USER_CERTIFICATE, AnnWithoutPassword(), "", &bytes), 0);
    EXPECT_EQ(GetElement(USER_PRIVATE_KEY, AnnWithoutPassword(), "", &bytes), 0);
    EXPECT_EQ(GetElement(HANDWRITTEN_SIGNATURE, AnnWithoutPassword(), "", &bytes), 9);
    EXPECT_EQ(GetElement(PREVIEW_BITMAP, AnnWithoutPassword(), "", &bytes), 9);
    // It opens without a password.
    Openssl({"pkcs12", "-legacy", "-info", "-nodes", "-noout", "-in", AnnWithoutPassword().string(),
             "-passin", "pass:"});
}

TEST_F(CredentialControlTest, TwoCredentialsOfOneSubjectHaveDifferentKeys) {
    Bytes first;
    Bytes second;
    ASSERT_EQ(GetElement(USER_CERTIFICATE, Ann(), kAnnPassword, &first), 0);
    ASSERT_EQ(GetElement(USER_CERTIFICATE, AnnWithoutPassword(), "", &second), 0);
    qvt::test::WriteFile(Folder() / "first.der", first);
    qvt::test::WriteFile(Folder() / "second.der", second);
    const auto keyOf = [&](const char* file) {
        return Openssl({"x509", "-inform", "DER", "-in", file, "-noout", "-pubkey"}).output;
    };
    EXPECT_NE(keyOf("first.der"), keyOf("second.der"));
}

TEST_F(CredentialControlTest, ImagesThatAreNotBase64LeaveNoCredentialBehind) {
    const auto before = TemporaryFiles();
    const std::string made = CreateCredential(kAnnSubject, kAnnPassword, TextString("not base64!"),
                                              TextString("Qk0="), 1);
    EXPECT_EQ(made, "");
    EXPECT_EQ(Status(), "Failure converting base64 data to binary.");
    EXPECT_EQ(TemporaryFiles(), before);
}

// A subject that names nothing the certificate could hold (no field of the table), or no one
// (no common name, or one of blanks), is as missing as an empty one: no credential, and no
// key file left behind.
TEST_F(CredentialControlTest, MissingSubjectOrUniqueIdIsInvalidInput) {
    const auto before = TemporaryFiles();
    com::Variant result;
    for (const auto& [subject, uid] : {std::pair<std::string, std::string>{"", "uid"},
                                       {kAnnSubject, ""},
                                       {"0", "uid"},
                                       {"abc", "uid"},
                                       {"../../x", "uid"},
                                       {"X=none;", "uid"},
                                       {"CN=;", "uid"},
                                       {"CN= ;O=Acme;", "uid"},
                                       {"O=Acme;C=DE;", "uid"},
                                       {"OU=Unit;", "uid"},
                                       {"E=x@y.z;", "uid"}}) {
        SCOPED_TRACE(subject);
        ASSERT_EQ(driver_.InvokeMethod(dispid::CreateCredential, &result, subject, uid, "pw",
                                       com::Variant(), com::Variant(), 0),
                  S_OK);
        EXPECT_EQ(com::BstrToUtf8(result.bstrVal), "");
        EXPECT_EQ(Status(), "Invalid input parameters.");
        VariantClear(&result);
    }
    EXPECT_EQ(TemporaryFiles(), before);
}

// A credential made leaves its own file in the temporary folder, the result asked for, and
// nothing else.
TEST_F(CredentialControlTest, ACredentialMadeLeavesOnlyItsFile) {
    const auto before = TemporaryFiles();
    const std::string made =
        CreateCredential("CN=Temp Person;O=Acme;", "pw", com::Variant(), com::Variant(), 0);
    ASSERT_NE(made, "");
    auto expected = before;
    expected.insert(fs::path(made).filename().string());
    EXPECT_EQ(TemporaryFiles(), expected);
    fs::remove(made);
}

}  // namespace
}  // namespace qvt::vqcreds::test
