// Credential files with real peers: what the library writes, the openssl command reads
// (MAC, RC2-40 encrypted contents and the 3DES shrouded key), what openssl writes with the
// legacy algorithms, the library reads; and the codes for files it refuses.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "CredentialFixture.h"
#include "testing/Pkcs12.h"
#include "testing/Bytes.h"

namespace vqeid::test {
namespace {

using qvt::test::B;

Bytes Bitmap() { return B("BM preview bitmap of the signature"); }
Bytes Image() { return B("handwritten signature image"); }

// The elements take different ways through the file: the certificate and the bitmap lie in plain
// contents, the image in an encrypted one, and the key in a shrouded bag. The key is shrouded by
// its type, so its encrypted flag stays false and is expected back as false.
std::vector<Item> FullCredential(const Identity& identity) {
    return {{EID_CERTIFICATE, identity.certificate, false, "Certificate", "1"},
            {EID_SHROUDED_KEY, identity.key, false, "Key", "1"},
            {EID_SIGNATURE_IMAGE, Image(), true, "Signature", "2"},
            {EID_PREVIEW_BITMAP, Bitmap(), false, "Preview", "3"}};
}

TEST_F(CredentialTest, WrittenElementsReadBackWithTheirBytesAndEncryption) {
    const Identity& identity = MakeIdentity();
    const auto items = FullCredential(identity);
    const Bytes file = WriteCredential(items);

    Credential credential;
    ASSERT_EQ(Open(file, kPassword, true, &credential), EID_S_OK);
    EXPECT_EQ(VQEID_CheckMACPresent(credential.get()), 1);
    for (const Item& item : items) {
        Bytes bytes;
        // Starts as the opposite of the expected value, so a Read that never sets the flag fails
        // the comparison below.
        bool encrypted = !item.encrypted;
        ASSERT_EQ(credential.Read(item.type, &bytes, &encrypted), EID_S_OK) << item.type;
        EXPECT_EQ(bytes, item.bytes) << item.type;
        EXPECT_EQ(encrypted, item.encrypted) << item.type;
    }
    // Every element was opened with the right password, yet the answer is 1, because a shrouded
    // key counts as encrypted data by being present.
    EXPECT_EQ(VQEID_IsEncryptedDataPresent(credential.get()), 1);
    Bytes none;
    // A valid type that the file does not hold gives the not-found code, unlike a number that is
    // no element type.
    EXPECT_EQ(credential.Read(EID_COUNTER_SIGNATURE, &none), EID_E_ELEMENT_NOT_FOUND);
}

TEST_F(CredentialTest, OpensslReadsTheCredentialWithItsMacAndLegacyCiphers) {
    const Identity& identity = MakeIdentity();
    const Bytes file = WriteCredential(FullCredential(identity));
    const auto path = Folder() / "user.eid";
    qvt::test::WriteFile(path, file);

    // RC2-40 belongs to the legacy algorithms of OpenSSL 3, which are only available with -legacy.
    const auto info = Openssl({"pkcs12", "-info", "-nodes", "-legacy", "-in", path.string(),
                               "-passin", std::string("pass:") + kPasswordText});
    // openssl prints the -info lines on its error stream and the PEM blocks on its output, so both
    // are searched.
    const std::string all = info.output + info.errors;
    EXPECT_NE(all.find("MAC: sha1, Iteration 2000"), std::string::npos) << all;
    // RC2-40 comes from the encrypted content with the signature image, and triple DES below from
    // the shrouded key.
    EXPECT_NE(all.find("pbeWithSHA1And40BitRC2-CBC, Iteration 2000"), std::string::npos) << all;
    EXPECT_NE(all.find("pbeWithSHA1And3-KeyTripleDES-CBC, Iteration 2000"), std::string::npos)
        << all;
    // friendlyName as a BMPString that other readers decode.
    EXPECT_NE(all.find("friendlyName: Key"), std::string::npos) << all;
    EXPECT_NE(all.find("friendlyName: Certificate"), std::string::npos) << all;

    // The certificate and the key openssl took out are the ones written.
    const auto certificate = Openssl({"pkcs12", "-in", path.string(), "-legacy", "-nokeys",
                                      "-clcerts", "-passin", std::string("pass:") + kPasswordText});
    // Passing the certificate through openssl once more gives the plain PEM block. The pkcs12
    // output puts bag attributes before that block, hence a search and not an equality.
    const auto expected = Openssl({"x509", "-in", identity.certificatePem.string()});
    EXPECT_NE(certificate.output.find(expected.output), std::string::npos);
    const auto key = Openssl({"pkcs12", "-in", path.string(), "-legacy", "-nocerts", "-nodes",
                              "-passin", std::string("pass:") + kPasswordText});
    const auto expectedKey = Openssl({"pkey", "-in", identity.keyPem.string()});
    EXPECT_NE(key.output.find(expectedKey.output), std::string::npos);
}

// The file holds three certificates, and the element type has room for one live entry. The one
// expected is the certificate that belongs to the private key, not a CA certificate from the
// chain.
TEST_F(CredentialTest, OpensslLegacyFileWithTwoCaCertificatesGivesTheUserCertificate) {
    const Identity& user = MakeIdentity("User");
    const Identity& root = MakeIdentity("Root CA");
    const Identity& intermediate = MakeIdentity("Intermediate CA");
    const auto chain = Folder() / "chain.pem";
    qvt::test::WriteFile(chain, qvt::test::ReadText(intermediate.certificatePem) +
                                    qvt::test::ReadText(root.certificatePem));
    const auto p12 = Folder() / "openssl.p12";
    Openssl({"pkcs12", "-export", "-legacy", "-in", user.certificatePem.string(), "-inkey",
             user.keyPem.string(), "-certfile", chain.string(), "-name", "user", "-out",
             p12.string(), "-passout", std::string("pass:") + kPasswordText});

    Credential credential;
    // A null blob with a path makes the export read the file itself, here with the MAC check.
    ASSERT_EQ(VQEID_VerifyEIDObject(nullptr, p12.c_str(), kPassword, credential.Out()), EID_S_OK);
    Bytes certificate;
    bool encrypted = false;
    ASSERT_EQ(credential.Read(EID_CERTIFICATE, &certificate, &encrypted), EID_S_OK);
    EXPECT_EQ(certificate, user.certificate);
    // openssl's legacy export puts the certificates into an encrypted content, so the flag is true
    // here, while the library's own files in these tests have the certificate in the clear.
    EXPECT_TRUE(encrypted);
    Bytes key;
    ASSERT_EQ(credential.Read(EID_SHROUDED_KEY, &key), EID_S_OK);
    EXPECT_EQ(key, user.key);
}

// Twice the most iterations a credential may ask for.
constexpr long kHugeIterations = 20'000'000;

// A credential file whose bags are sealed over 2049 rounds and its MAC over 2048, with the
// MAC's count or the bags' then set far beyond any writer's: checking it would cost minutes.
Bytes HugeIterationsFile(const Identity& identity, const std::filesystem::path& path, bool mac) {
    // The two counts differ by one so that a replacement can aim at either: changing each 2048
    // reaches the MAC alone, and changing each 2049 the bags alone.
    qvt::test::Openssl({"pkcs12", "-export", "-legacy", "-iter", "2049", "-in",
                        identity.certificatePem.string(), "-inkey", identity.keyPem.string(),
                        "-out", path.string(), "-passout", std::string("pass:") + kPasswordText});
    const Bytes file = qvt::test::ResealPfx(qvt::test::ReadFile(path), kPasswordText, 2048);
    // Nothing is sealed again here, since a matching MAC would itself take the 20,000,000 rounds.
    // The reader has to refuse the count before it derives a key.
    if (mac) return qvt::test::ReplacePfxIntegers(file, 2048, kHugeIterations);
    // Changing the bags changes what the MAC covers, so the MAC is made anew over 2048 rounds.
    // That leaves the bags' count as the only thing to refuse.
    return qvt::test::ResealPfx(qvt::test::ReplacePfxIntegers(file, 2049, kHugeIterations),
                                kPasswordText, 2048);
}

// The bags are read when an element is: a bag that asks for too many rounds makes the
// credential unreadable there.
TEST_F(CredentialTest, BagsAskingForHugeIterationCountsAreNotRead) {
    const auto path = Folder() / "huge.eid";
    qvt::test::WriteFile(path, HugeIterationsFile(MakeIdentity(), path, false));
    Credential credential;
    // Opening decodes only the frame, so it succeeds, and the count is first met in the Read
    // below.
    ASSERT_EQ(VQEID_RetrieveEIDObject(nullptr, path.c_str(), kPassword, credential.Out()),
              EID_S_OK);
    Bytes certificate;
    // The decode code and not the decryption one: the password is right, and it is the count that
    // is refused. At 20,000,000 it is twice the limit of 10,000,000.
    EXPECT_EQ(credential.Read(EID_CERTIFICATE, &certificate), EID_E_DECODE);
    EXPECT_TRUE(certificate.empty());
}

// Files the library refuses, and the code each gives.
struct RefusedCase {
    // The name does double duty: it selects the branch that prepares the file and becomes the last
    // part of the test's name.
    const char* name;
    EID_RESULT expected;
};

class RefusedFileTest : public CredentialTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedFileTest, GivesItsCode) {
    const RefusedCase& c = GetParam();
    const std::string name = c.name;
    const Identity& identity = MakeIdentity();
    auto path = Folder() / "refused.eid";
    bool verify = true;
    const char16_t* password = kPassword;
    if (name == "Version2") {
        Bytes file = WriteCredential({{EID_CERTIFICATE, identity.certificate}});
        // The PFX's first member: INTEGER 3.
        const Bytes version{0x02, 0x01, 0x03};
        // The version is the first member inside the outer SEQUENCE, so the first match is the
        // version and not some later integer 3.
        auto at = std::search(file.begin(), file.end(), version.begin(), version.end());
        ASSERT_NE(at, file.end());
        at[2] = 0x02;
        qvt::test::WriteFile(path, file);
        // Opened without the MAC check, so the refusal has to come from decoding the frame.
        verify = false;
    } else if (name == "Md5Mac") {
        Openssl({"pkcs12", "-export", "-legacy", "-macalg", "md5", "-in",
                 identity.certificatePem.string(), "-inkey", identity.keyPem.string(), "-out",
                 path.string(), "-passout", std::string("pass:") + kPasswordText});
    } else if (name == "EmptyFile") {
        qvt::test::WriteFile(path, Bytes{});
    } else if (name == "MissingFile") {
    } else if (name == "EndlessDevice") {
        // This device never reports an end of file, so a reader that loops until the end would not
        // stop.
        path = "/dev/zero";
    } else if (name == "Fifo") {
        // No writer ever comes: a reader that waited for one would never return.
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    } else if (name == "Folder") {
        std::filesystem::create_directory(path);
    } else if (name == "OversizedSparseFile") {
        // Beyond any credential's size, though it takes no room on the disk.
        qvt::test::WriteFile(path, Bytes{});
        // 64 << 20 is 67,108,864 bytes. Growing an empty file this way leaves a hole, so the test
        // writes no data.
        std::filesystem::resize_file(path, uintmax_t{64} << 20);
    } else if (name == "WrongPassword") {
        qvt::test::WriteFile(path, WriteCredential({{EID_CERTIFICATE, identity.certificate}}));
        password = u"wrong";
    } else if (name == "NotDer") {
        qvt::test::WriteFile(path, B("not a credential"));
    } else if (name == "HugeMacIterations") {
        // The helper uses the same path for openssl's output. It has returned the changed bytes
        // before WriteFile puts them over that file.
        qvt::test::WriteFile(path, HugeIterationsFile(identity, path, true));
    }
    Credential credential;
    const EID_RESULT result =
        verify ? VQEID_VerifyEIDObject(nullptr, path.c_str(), password, credential.Out())
               : VQEID_RetrieveEIDObject(nullptr, path.c_str(), password, credential.Out());
    // A refused open must also leave the handle at 0, so no half-opened object is handed out and
    // the wrapper has nothing to free.
    EXPECT_EQ(result, c.expected);
    EXPECT_EQ(credential.get(), 0u);
}

// The codes tell apart a path that yields no usable bytes, bytes that do not decode, and a
// well-formed credential whose MAC does not match. The huge MAC count belongs to the decode group,
// because it is refused before the password can be judged.
const RefusedCase kRefusedFiles[] = {
    {"Version2", EID_E_VERSION},
    {"Md5Mac", EID_E_MAC_ALGORITHM},
    {"EmptyFile", EID_E_READ_FILE},
    {"MissingFile", EID_E_READ_FILE},
    {"EndlessDevice", EID_E_READ_FILE},
    {"Fifo", EID_E_READ_FILE},
    {"Folder", EID_E_READ_FILE},
    {"OversizedSparseFile", EID_E_READ_FILE},
    {"WrongPassword", EID_E_WRONG_PASSWORD},
    {"NotDer", EID_E_DECODE},
    {"HugeMacIterations", EID_E_DECODE},
};

// googletest accepts only letters, digits and underscores in these names and wants each one once,
// so a new row needs a unique name of that form.
INSTANTIATE_TEST_SUITE_P(Files, RefusedFileTest, ::testing::ValuesIn(kRefusedFiles),
                         [](const ::testing::TestParamInfo<RefusedCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace vqeid::test
