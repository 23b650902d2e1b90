// The token encryption and decryption providers through their COM interfaces, on the software
// token: the cipher table with its key lengths and parameters (the session key unwrapped and
// the content decrypted by openssl), the cross-family matrix with the CryptoAPI providers, the
// halves assembled into an EnvelopedData for `openssl cms -decrypt` and openssl's enveloped
// data opened on the token, the password-based encryption of the credential container against
// `openssl pkcs8 -v1`, the provider and certificate lists, and failures that leave nothing.
#include <algorithm>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "TokenEnvelopeFixture.h"
#include "testing/Files.h"
#include "win/paths.h"

namespace workbench::test {
namespace {

using qvt::test::ReadFile;
using qvt::test::WriteFile;

std::vector<std::string> Legacy(bool legacy) {
    if (!legacy) return {};
    return {"-provider", "legacy", "-provider", "default"};
}

// An envelope taken apart: the content key unwrapped by openssl with a recipient's key, the
// algorithm's parameters, the IV they carry, and the ciphertext.
struct Opened {
    Bytes key;
    Bytes parameters;  // the DER of the parameters, or none
    Bytes iv;
    Bytes ciphertext;
};

// ---- The cipher table on the token -----------------------------------------------------------

struct TokenCipherCase {
    const char* name;
    const char* oid;
    DWORD keyLength;                 // the caller's dwKeyLen
    size_t keyBytes;                 // the session key made
    std::vector<std::string> shape;  // the parameters as asn1parse shows them
    size_t block;                    // the padding block; 0 for a stream cipher
    const char* opensslCipher;       // nullptr: openssl has no such cipher
    bool legacy;
};

const std::vector<TokenCipherCase>& TokenCipherCases() {
    const std::vector<std::string> rc2_40 = {"SEQUENCE l=14", "INTEGER l=2 A0", "OCTET STRING l=8"};
    const std::vector<std::string> rc2_64 = {"SEQUENCE l=13", "INTEGER l=1 78", "OCTET STRING l=8"};
    const std::vector<std::string> rc2_128 = {"SEQUENCE l=13", "INTEGER l=1 3A",
                                              "OCTET STRING l=8"};
    const std::vector<std::string> iv8 = {"OCTET STRING l=8"};
    const std::vector<std::string> iv16 = {"OCTET STRING l=16"};
    static const std::vector<TokenCipherCase> cases = {
        {"Rc2Default40", "1.2.840.113549.3.2", 0, 5, rc2_40, 8, "-rc2-40-cbc", true},
        {"Rc2_64", "1.2.840.113549.3.2", 64, 8, rc2_64, 8, "-rc2-64-cbc", true},
        {"Rc2_128", "1.2.840.113549.3.2", 128, 16, rc2_128, 8, "-rc2-cbc", true},
        {"Rc4Default40", "1.2.840.113549.3.4", 0, 5, {}, 0, "-rc4-40", true},
        {"Rc4_128", "1.2.840.113549.3.4", 128, 16, {}, 0, "-rc4", true},
        {"Des", "1.3.14.3.2.7", 0, 8, iv8, 8, "-des-cbc", true},
        {"Des64", "1.3.14.3.2.7", 64, 8, iv8, 8, "-des-cbc", true},
        {"TripleDes", "1.2.840.113549.3.7", 0, 24, iv8, 8, "-des-ede3-cbc", false},
        {"Rc5Default40", "1.2.840.113549.3.9", 0, 5, {}, 8, nullptr, false},
        {"Aes128Ecb", "2.16.840.1.101.3.4.1.1", 0, 16, {}, 16, "-aes-128-ecb", false},
        {"Aes192Ecb", "2.16.840.1.101.3.4.1.21", 0, 24, {}, 16, "-aes-192-ecb", false},
        {"Aes256Ecb", "2.16.840.1.101.3.4.1.41", 256, 32, {}, 16, "-aes-256-ecb", false},
        {"Aes128Cbc", "2.16.840.1.101.3.4.1.2", 0, 16, iv16, 16, "-aes-128-cbc", false},
        {"Aes192Cbc", "2.16.840.1.101.3.4.1.22", 192, 24, iv16, 16, "-aes-192-cbc", false},
        {"Aes256Cbc", "2.16.840.1.101.3.4.1.42", 0, 32, iv16, 16, "-aes-256-cbc", false},
        // The OID names the key length, whatever allowed length the caller gives.
        {"Aes128CbcAskedFor256", "2.16.840.1.101.3.4.1.2", 256, 16, iv16, 16, "-aes-128-cbc",
         false},
    };
    return cases;
}

class TokenCipherTest : public TokenEnvelopeTest,
                        public ::testing::WithParamInterface<TokenCipherCase> {
protected:
    // Takes the envelope apart with the recipient's key.
    Opened TakeApart(const Envelope& envelope, const Recipient& recipient) {
        Opened opened;
        opened.key = UnwrapContentKey(Children(envelope.recipientInfos).at(0), recipient);
        // EncryptedContentInfo: SEQUENCE { type, SEQUENCE { OID, parameters? }, [0] content }.
        const std::vector<Bytes> parts = Children(envelope.encryptedContentInfo);
        const std::vector<Bytes> algorithm = Children(parts.at(1));
        if (algorithm.size() > 1) {
            opened.parameters = algorithm[1];
            // An OCTET STRING, or an RC2 parameter SEQUENCE { version, OCTET STRING }.
            const Bytes ivElement =
                algorithm[1][0] == 0x30 ? Children(algorithm[1]).at(1) : algorithm[1];
            opened.iv.assign(ivElement.begin() + 2, ivElement.end());
        }
        if (parts.size() > 2) {
            const Element content = ReadElement(parts[2], 0);
            opened.ciphertext.assign(parts[2].begin() + static_cast<ptrdiff_t>(content.header),
                                     parts[2].end());
        }
        return opened;
    }
};

// In memory and file to file (where the ciphertext's length is written before the
// ciphertext is made).
TEST_P(TokenCipherTest, KeyLengthParametersAndContentAsOpensslReadsThem) {
    const TokenCipherCase& c = GetParam();
    HoldOnToken(RecipientA());
    for (const bool files : {false, true}) {
        for (size_t size : {size_t{0}, size_t{4096}, size_t{10000}}) {
            SCOPED_TRACE(testing::Message() << size << (files ? " files" : " memory"));
            const Bytes data = Pattern(size);
            Envelope envelope;
            ASSERT_EQ(files ? EncryptFileWith(kqEncrypt_.get(), data, c.oid, c.keyLength,
                                              {&RecipientA()}, &envelope)
                            : EncryptToMemoryWith(kqEncrypt_.get(), data, c.oid, c.keyLength,
                                                  {&RecipientA()}, &envelope),
                      S_OK);
            WriteFile(File("eci.der"), envelope.encryptedContentInfo);
            const std::string parsed =
                Openssl({"asn1parse", "-inform", "DER", "-in", File("eci.der").string()});
            EXPECT_EQ(ParameterShape(parsed), c.shape) << parsed;

            Bytes decrypted;
            ASSERT_EQ(files ? DecryptFileWith(kqDecrypt_.get(), envelope, &decrypted)
                            : DecryptToMemoryWith(kqDecrypt_.get(), envelope, &decrypted),
                      S_OK);
            EXPECT_TRUE(decrypted == data);

            const Opened opened = TakeApart(envelope, RecipientA());
            EXPECT_EQ(opened.key.size(), c.keyBytes);
            const size_t expected = c.block == 0 ? size : (size / c.block + 1) * c.block;
            EXPECT_EQ(opened.ciphertext.size(), expected);
            if (c.opensslCipher == nullptr) continue;
            WriteFile(File("content.bin"), opened.ciphertext);
            std::vector<std::string> command = {"enc", "-d", c.opensslCipher};
            command.insert(command.end(),
                           {"-K", Hex(opened.key), "-in", File("content.bin").string(), "-out",
                            File("plain.bin").string()});
            if (!opened.iv.empty()) {
                command.push_back("-iv");
                command.push_back(Hex(opened.iv));
            }
            for (const std::string& p : Legacy(c.legacy)) command.push_back(p);
            Openssl(command);
            EXPECT_TRUE(ReadFile(File("plain.bin")) == data);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Ciphers, TokenCipherTest, ::testing::ValuesIn(TokenCipherCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Files all the way: the plaintext's file, the envelope's file, the output file; the staged
// ciphertext of the decryption is gone afterwards.
TEST_F(TokenEnvelopeTest, FilesRoundTripThroughBothTokenProviders) {
    HoldOnToken(RecipientB());
    const Bytes data = Pattern(70001);
    const fs::path plain = File("plain.bin");
    const fs::path sealed = File("sealed.p7");
    const fs::path opened = File("opened.bin");
    WriteFile(plain, data);
    ZUL_DATA_BLOB certificate{static_cast<DWORD>(RecipientB().certDer.size()),
                              const_cast<BYTE*>(RecipientB().certDer.data())};
    ZUL_DATA_BLOB recipients{0, nullptr};
    const std::string plainName = plain.string();
    const std::string sealedName = sealed.string();
    const std::string openedName = opened.string();
    ENCR_OPN_PARAMS encrypt{
        plainName.c_str(),  nullptr, nullptr,    "2.16.840.1.101.3.4.1.22", 0, 1, &certificate,
        sealedName.c_str(), nullptr, &recipients};
    ASSERT_EQ(kqEncrypt_->Encrypt(&encrypt), S_OK);
    DECR_OPN_PARAMS decrypt{sealedName.c_str(), nullptr, &recipients, openedName.c_str(), nullptr};
    ASSERT_EQ(kqDecrypt_->Decrypt(&decrypt), S_OK);
    EXPECT_TRUE(ReadFile(opened) == data);
    EXPECT_EQ(kqEncrypt_->VqEncrFree(eZULDataBlob, reinterpret_cast<LPSTR>(&recipients)), S_OK);
    ExpectNoTemporaryFiles();
}

// A device that fills while the envelope is written (here the process's file size limit,
// which fails a write as a full device does): "Error writing file." of the encryption family,
// whether the ciphertext (the plaintext padded to whole AES blocks) or the enveloped content
// that holds it meets the limit; the caller's file is not made and no temporary file stays.
TEST_F(TokenEnvelopeTest, FullDeviceFailsTheEncryptionAsAWriteFailure) {
    const Bytes data = Pattern(70001);
    const fs::path plain = File("plain.bin");
    const fs::path sealed = File("sealed.p7");
    WriteFile(plain, data);
    ZUL_DATA_BLOB certificate{static_cast<DWORD>(RecipientB().certDer.size()),
                              const_cast<BYTE*>(RecipientB().certDer.data())};
    const std::string plainName = plain.string();
    const std::string sealedName = sealed.string();
    const size_t ciphertextSize = (data.size() / 16 + 1) * 16;
    for (const size_t limit : {data.size(), ciphertextSize}) {
        ZUL_DATA_BLOB recipients{0, nullptr};
        ENCR_OPN_PARAMS encrypt{
            plainName.c_str(),  nullptr, nullptr,    "2.16.840.1.101.3.4.1.22", 0, 1, &certificate,
            sealedName.c_str(), nullptr, &recipients};
        HRESULT hr = S_OK;
        {
            const qvt::test::FileSizeLimit full(limit);
            hr = kqEncrypt_->Encrypt(&encrypt);
        }
        EXPECT_EQ(hr, kEncrWriteFile) << limit;
        EXPECT_EQ(recipients.pbData, nullptr) << limit;
        EXPECT_FALSE(fs::exists(sealed)) << limit;
        ExpectNoTemporaryFiles();
    }
}

// ---- What Encrypt refuses ----------------------------------------------------------------------

struct RefusalCase {
    const char* name;
    const char* oid;
    DWORD keyLength;
    HRESULT expected;
};

class TokenRefusalTest : public TokenEnvelopeTest,
                         public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(TokenRefusalTest, HandsOutNeitherHalf) {
    const RefusalCase& c = GetParam();
    Envelope envelope;
    EXPECT_EQ(EncryptToMemoryWith(kqEncrypt_.get(), Pattern(32), c.oid, c.keyLength,
                                  {&RecipientA()}, &envelope),
              c.expected);
    EXPECT_TRUE(envelope.encryptedContentInfo.empty());
    EXPECT_TRUE(envelope.recipientInfos.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, TokenRefusalTest,
    ::testing::Values(RefusalCase{"Des56", "1.3.14.3.2.7", 56, kEncrBadKeyLength},
                      RefusalCase{"TripleDes168", "1.2.840.113549.3.7", 168, kEncrBadKeyLength},
                      RefusalCase{"Rc2_56", "1.2.840.113549.3.2", 56, kEncrBadKeyLength},
                      RefusalCase{"Aes100", "2.16.840.1.101.3.4.1.2", 100, kEncrBadKeyLength},
                      // The bare AES arc names neither mode nor key length.
                      RefusalCase{"BareAesArc", "2.16.840.1.101.3.4.1", 0, kEncrBadAlgo},
                      RefusalCase{"AesOfb", "2.16.840.1.101.3.4.1.3", 0, kEncrBadAlgo},
                      // A hash's signature mechanism has no session key.
                      RefusalCase{"Sha1IsNoCipher", "1.3.14.3.2.26", 0, kEncrInternal},
                      RefusalCase{"Unknown", "1.2.3.4", 0, kEncrBadAlgo}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TokenEnvelopeTest, ACertificateThatIsNotOneLeavesNoRecipientBlobAndNoFile) {
    const Bytes data = Pattern(100);
    WriteFile(File("sealed.p7"), std::string("earlier contents"));
    Bytes notACertificate = {0x30, 0x03, 0x02, 0x01, 0x01};
    ZUL_DATA_BLOB certificates[] = {
        {static_cast<DWORD>(RecipientA().certDer.size()),
         const_cast<BYTE*>(RecipientA().certDer.data())},
        {static_cast<DWORD>(notACertificate.size()), notACertificate.data()}};
    Bytes input = data;
    ZUL_DATA_BLOB in{static_cast<DWORD>(input.size()), input.data()};
    ZUL_DATA_BLOB recipients{7, reinterpret_cast<BYTE*>(&input)};
    const std::string sealed = File("sealed.p7").string();
    ENCR_OPN_PARAMS params{nullptr, &in,        nullptr,      "2.16.840.1.101.3.4.1.2",
                           0,       2,          certificates, sealed.c_str(),
                           nullptr, &recipients};
    EXPECT_NE(kqEncrypt_->Encrypt(&params), S_OK);
    EXPECT_EQ(recipients.pbData, nullptr);
    EXPECT_EQ(recipients.cbData, 0u);
    EXPECT_EQ(qvt::test::ReadText(File("sealed.p7")), "earlier contents");
}

// ---- Recipients, files, peers
// --------------------------------------------------------------------

TEST_F(TokenEnvelopeTest, TwoRecipientsGetTheSameKeyEachUnderItsModulus) {
    Envelope envelope;
    ASSERT_EQ(EncryptToMemoryWith(kqEncrypt_.get(), Pattern(100), "2.16.840.1.101.3.4.1.42", 0,
                                  {&RecipientA(), &RecipientB()}, &envelope),
              S_OK);
    const std::vector<Bytes> entries = Children(envelope.recipientInfos);
    ASSERT_EQ(entries.size(), 2u);
    // A DER SET OF is sorted: each entry names its recipient by issuer and serial number.
    std::vector<Bytes> keys;
    for (size_t i = 0; i < 2; ++i) {
        const std::vector<Bytes> fields = Children(entries[i]);
        ASSERT_EQ(fields.size(), 4u);
        const Bytes serial = Children(fields[1]).at(1);
        const Recipient& recipient =
            serial == Bytes{0x02, 0x05, 0x01, 0x02, 0x03, 0x04, 0x05} ? RecipientB() : RecipientA();
        EXPECT_TRUE(fields[0] == (Bytes{0x02, 0x01, 0x00}));  // version 0
        EXPECT_EQ(ReadElement(fields[3], 0).length, 256u);    // the 2048-bit modulus
        keys.push_back(UnwrapContentKey(entries[i], recipient));
    }
    EXPECT_EQ(keys[0].size(), 32u);
    EXPECT_TRUE(keys[0] == keys[1]);
}

TEST_F(TokenEnvelopeTest,
       OurHalvesFromFilesAsEnvelopedDataDecryptWithOpensslForTheSecondRecipient) {
    const Bytes data = Pattern(70000);
    const fs::path plain = File("plain.bin");
    const fs::path sealed = File("sealed.p7");
    WriteFile(plain, data);
    WriteFile(sealed, std::string("an older file"));
    ZUL_DATA_BLOB certificates[] = {{static_cast<DWORD>(RecipientA().certDer.size()),
                                     const_cast<BYTE*>(RecipientA().certDer.data())},
                                    {static_cast<DWORD>(RecipientB().certDer.size()),
                                     const_cast<BYTE*>(RecipientB().certDer.data())}};
    ZUL_DATA_BLOB recipients{0, nullptr};
    const std::string plainName = plain.string();
    const std::string sealedName = sealed.string();
    ENCR_OPN_PARAMS params{
        plainName.c_str(),  nullptr, nullptr,    "1.2.840.113549.3.7", 0, 2, certificates,
        sealedName.c_str(), nullptr, &recipients};
    ASSERT_EQ(kqEncrypt_->Encrypt(&params), S_OK);
    const Envelope envelope{ReadFile(sealed),
                            Bytes(recipients.pbData, recipients.pbData + recipients.cbData)};
    EXPECT_EQ(kqEncrypt_->VqEncrFree(eZULDataBlob, reinterpret_cast<LPSTR>(&recipients)), S_OK);
    EXPECT_EQ(recipients.pbData, nullptr);
    WriteFile(File("enveloped.der"), EnvelopedData(envelope));
    Openssl({"cms", "-decrypt", "-inform", "DER", "-in", File("enveloped.der").string(), "-inkey",
             RecipientB().keyPem.string(), "-recip", RecipientB().certPem.string(), "-out",
             File("opened.bin").string()});
    EXPECT_TRUE(ReadFile(File("opened.bin")) == data);
    ExpectNoTemporaryFiles();
}

// ---- The cross-family matrix -------------------------------------------------------------------

struct CrossCase {
    const char* name;
    const char* oid;
    DWORD keyLength;
};

class CrossFamilyTest : public TokenEnvelopeTest,
                        public ::testing::WithParamInterface<CrossCase> {};

TEST_P(CrossFamilyTest, KQEncrOpensWithVqDecr) {
    const CrossCase& c = GetParam();
    Hold(RecipientA());
    for (size_t size : {size_t{0}, size_t{5000}, size_t{0x10001}}) {
        SCOPED_TRACE(size);
        const Bytes data = Pattern(size);
        Envelope envelope;
        ASSERT_EQ(EncryptToMemoryWith(kqEncrypt_.get(), data, c.oid, c.keyLength, {&RecipientA()},
                                      &envelope),
                  S_OK);
        Bytes decrypted;
        ASSERT_EQ(DecryptToMemoryWith(decrypt_.get(), envelope, &decrypted), S_OK);
        EXPECT_TRUE(decrypted == data);
    }
}

TEST_P(CrossFamilyTest, VqEncrOpensWithKQDecr) {
    const CrossCase& c = GetParam();
    HoldOnToken(RecipientA());
    // Not empty content: VqEncr writes no padding block for it.
    for (size_t size : {size_t{1}, size_t{5000}, size_t{0x10001}}) {
        SCOPED_TRACE(size);
        const Bytes data = Pattern(size);
        Envelope envelope;
        ASSERT_EQ(EncryptToMemory(data, c.oid, c.keyLength, {&RecipientA()}, &envelope), S_OK);
        Bytes decrypted;
        ASSERT_EQ(DecryptToMemoryWith(kqDecrypt_.get(), envelope, &decrypted), S_OK);
        EXPECT_TRUE(decrypted == data);
    }
}

INSTANTIATE_TEST_SUITE_P(Ciphers, CrossFamilyTest,
                         ::testing::Values(CrossCase{"Aes128Cbc", "2.16.840.1.101.3.4.1.2", 0},
                                           CrossCase{"Aes256Cbc", "2.16.840.1.101.3.4.1.42", 0},
                                           CrossCase{"Aes192Ecb", "2.16.840.1.101.3.4.1.21", 0},
                                           CrossCase{"Des", "1.3.14.3.2.7", 0},
                                           CrossCase{"TripleDes", "1.2.840.113549.3.7", 0},
                                           CrossCase{"Rc2_40", "1.2.840.113549.3.2", 40},
                                           CrossCase{"Rc2_128", "1.2.840.113549.3.2", 128}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Opening on the token -------------------------------------------------------------------

struct PeerCase {
    const char* name;
    const char* opensslCipher;
    bool legacy;
};

class TokenPeerTest : public TokenEnvelopeTest, public ::testing::WithParamInterface<PeerCase> {};

// openssl envelopes for A and B; only B's key is on the token.
TEST_P(TokenPeerTest, OpensslEnvelopedDataForTwoRecipientsOpensWithTheSecondsKeyOnTheToken) {
    const PeerCase& c = GetParam();
    HoldOnToken(RecipientB());
    const Bytes data = Pattern(10001);
    WriteFile(File("plain.bin"), data);
    std::vector<std::string> command = {"cms",
                                        "-encrypt",
                                        "-binary",
                                        "-outform",
                                        "DER",
                                        "-in",
                                        File("plain.bin").string(),
                                        "-out",
                                        File("enveloped.der").string(),
                                        c.opensslCipher};
    for (const std::string& p : Legacy(c.legacy)) command.push_back(p);
    command.push_back(RecipientA().certPem.string());
    command.push_back(RecipientB().certPem.string());
    Openssl(command);
    Envelope envelope;
    ASSERT_TRUE(SplitEnvelopedData(ReadFile(File("enveloped.der")), &envelope));
    EXPECT_EQ(Children(envelope.recipientInfos).size(), 2u);
    Bytes decrypted;
    ASSERT_EQ(DecryptToMemoryWith(kqDecrypt_.get(), envelope, &decrypted), S_OK);
    EXPECT_TRUE(decrypted == data);
}

INSTANTIATE_TEST_SUITE_P(Ciphers, TokenPeerTest,
                         ::testing::Values(PeerCase{"Aes128Cbc", "-aes128", false},
                                           PeerCase{"Aes256Cbc", "-aes256", false},
                                           PeerCase{"TripleDes", "-des3", false},
                                           PeerCase{"Des", "-des", true},
                                           PeerCase{"Rc2_128", "-rc2", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Enveloped data other writers make ------------------------------------------------------

// What `openssl cms -encrypt` makes for A and B with the options given, opened by B in both
// families (B's key in a container of the user, or on the token): a recipient named by
// subject key identifier (RFC 5652 §6.2.1) is found, a recipient of a kind the providers do
// not handle (a password recipient, §6.2.4) is passed over, and a key transport other than
// RSA PKCS #1 v1.5 (RSAES-OAEP) is an algorithm not supported.
struct ForeignEnvelope {
    const char* name;
    std::vector<std::string> options;           // for the whole message
    std::vector<std::string> recipientOptions;  // after each recipient
    HRESULT expected;
};

// NOLINTNEXTLINE(cert-err58-cpp): a test table, made before any test runs
const ForeignEnvelope kForeignEnvelopes[] = {
    {"RecipientByKeyIdentifier", {"-keyid"}, {}, S_OK},
    {"PasswordRecipientBeside", {"-pwri_password", "recipient password"}, {}, S_OK},
    {"RecipientByKeyIdentifierBesideAPasswordRecipient",
     {"-keyid", "-pwri_password", "recipient password"},
     {},
     S_OK},
    {"RsaOaep", {}, {"-keyopt", "rsa_padding_mode:oaep"}, kDecrBadAlgo},
};

enum class Family { CryptoApi, Token };

class ForeignEnvelopeTest
    : public TokenEnvelopeTest,
      public ::testing::WithParamInterface<std::tuple<ForeignEnvelope, Family>> {};

TEST_P(ForeignEnvelopeTest, OpensForTheRecipientWhoseKeyIsHeld) {
    const ForeignEnvelope& c = std::get<0>(GetParam());
    const bool token = std::get<1>(GetParam()) == Family::Token;
    if (token) {
        HoldOnToken(RecipientB());
    } else {
        Hold(RecipientB());
    }
    const Bytes data = Pattern(5000);
    WriteFile(File("plain.bin"), data);
    std::vector<std::string> command = {"cms",      "-encrypt",
                                        "-binary",  "-aes128",
                                        "-outform", "DER",
                                        "-in",      File("plain.bin").string(),
                                        "-out",     File("enveloped.der").string()};
    command.insert(command.end(), c.options.begin(), c.options.end());
    for (const Recipient* recipient : {&RecipientA(), &RecipientB()}) {
        command.insert(command.end(), {"-recip", recipient->certPem.string()});
        command.insert(command.end(), c.recipientOptions.begin(), c.recipientOptions.end());
    }
    Openssl(command);
    Envelope envelope;
    ASSERT_TRUE(SplitEnvelopedData(ReadFile(File("enveloped.der")), &envelope));
    Bytes decrypted;
    EXPECT_EQ(DecryptToMemoryWith(token ? kqDecrypt_.get() : decrypt_.get(), envelope, &decrypted),
              c.expected);
    EXPECT_TRUE(decrypted == (c.expected == S_OK ? data : Bytes()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ForeignEnvelopeTest,
    ::testing::Combine(::testing::ValuesIn(kForeignEnvelopes),
                       ::testing::Values(Family::CryptoApi, Family::Token)),
    [](const ::testing::TestParamInfo<std::tuple<ForeignEnvelope, Family>>& info) {
        return std::string(std::get<0>(info.param).name) +
               (std::get<1>(info.param) == Family::CryptoApi ? "_CryptoApi" : "_Token");
    });

// ---- Files through both families ------------------------------------------------------------

// Enveloping file to file writes the ciphertext straight into the output file after the
// fields, and opening a file reads the ciphertext in place; both run in pieces of 1 MiB.
class FileEnvelopeTest : public TokenEnvelopeTest, public ::testing::WithParamInterface<Family> {
protected:
    void SetUp() override {
        TokenEnvelopeTest::SetUp();
        if (HasFatalFailure()) return;
        if (Token()) {
            HoldOnToken(RecipientA());
        } else {
            Hold(RecipientA());
        }
    }
    bool Token() const { return GetParam() == Family::Token; }
    IVqEncrypt* Encrypter() { return Token() ? kqEncrypt_.get() : encrypt_.get(); }
    IVqDecrypt* Decrypter() { return Token() ? kqDecrypt_.get() : decrypt_.get(); }
    HRESULT EncryptFile(const Bytes& data, Envelope* envelope) {
        return Token()
                   ? EncryptFileWith(Encrypter(), data, kAes256Cbc, 0, {&RecipientA()}, envelope,
                                     kSoftTokenProviderName, static_cast<LONG>(kSoftTokenSlot))
                   : EncryptFileWith(Encrypter(), data, kAes256Cbc, 0, {&RecipientA()}, envelope);
    }

    static constexpr char kAes256Cbc[] = "2.16.840.1.101.3.4.1.42";
};

// Around the ends of pieces (of 1 MiB, and of the 64 KiB an earlier version wrote in) the
// output file is exactly the DER of its parts, its ciphertext is what `openssl enc` makes of
// the plaintext with the content key and IV, `openssl cms -decrypt` opens the halves, and the
// opening of the file gives the plaintext back.
TEST_P(FileEnvelopeTest, AroundPieceEndsIsTheDerOfWhatOpensslEncMakes) {
    for (const size_t size :
         {size_t{0}, size_t{1}, size_t{0xFFFF}, size_t{0x10000}, size_t{0x10001}, size_t{0xFFFFF},
          size_t{0x100000}, size_t{0x100011}}) {
        SCOPED_TRACE(size);
        const Bytes data = Pattern(size);
        Envelope envelope;
        ASSERT_EQ(EncryptFile(data, &envelope), S_OK);

        // SEQUENCE { contentType, SEQUENCE { OID, OCTET STRING iv }, [0] ciphertext }.
        const std::vector<Bytes> parts = Children(envelope.encryptedContentInfo);
        ASSERT_EQ(parts.size(), 3u);
        const Element content = ReadElement(parts[2], 0);
        const Bytes ciphertext(parts[2].begin() + static_cast<ptrdiff_t>(content.header),
                               parts[2].end());
        EXPECT_TRUE(envelope.encryptedContentInfo ==
                    Wrap(0x30, Concat({parts[0], parts[1], Wrap(0x80, ciphertext)})));
        const Bytes ivElement = Children(parts[1]).at(1);
        const Bytes iv(ivElement.begin() + 2, ivElement.end());
        const Bytes key = UnwrapContentKey(Children(envelope.recipientInfos).at(0), RecipientA());
        WriteFile(File("plain.bin"), data);
        Openssl({"enc", "-aes-256-cbc", "-K", Hex(key), "-iv", Hex(iv), "-in",
                 File("plain.bin").string(), "-out", File("expected.bin").string()});
        EXPECT_TRUE(ciphertext == ReadFile(File("expected.bin")));

        WriteFile(File("enveloped.der"), EnvelopedData(envelope));
        Openssl({"cms", "-decrypt", "-inform", "DER", "-in", File("enveloped.der").string(),
                 "-inkey", RecipientA().keyPem.string(), "-out", File("opened.bin").string()});
        EXPECT_TRUE(ReadFile(File("opened.bin")) == data);

        Bytes opened;
        ASSERT_EQ(DecryptFileWith(Decrypter(), envelope, &opened), S_OK);
        EXPECT_TRUE(opened == data);
    }
    ExpectNoTemporaryFiles();
}

// The BER forms other writers use, which are not read in place: encryptedContent constructed
// of OCTET STRING segments (definite lengths, and indefinite ones closed by end-of-contents
// octets, X.690 §8.1.3.6), still open from a file.
TEST_P(FileEnvelopeTest, BerFormsOpenFromFiles) {
    const Bytes data = Pattern(0x100011);
    Envelope envelope;
    ASSERT_EQ(EncryptFile(data, &envelope), S_OK);
    const std::vector<Bytes> parts = Children(envelope.encryptedContentInfo);
    ASSERT_EQ(parts.size(), 3u);
    const Element content = ReadElement(parts[2], 0);
    const Bytes ciphertext(parts[2].begin() + static_cast<ptrdiff_t>(content.header),
                           parts[2].end());
    std::vector<Bytes> segments;
    for (size_t at = 0; at < ciphertext.size(); at += 1000) {
        const size_t end = std::min(ciphertext.size(), at + 1000);
        segments.push_back(Wrap(0x04, Bytes(ciphertext.begin() + static_cast<ptrdiff_t>(at),
                                            ciphertext.begin() + static_cast<ptrdiff_t>(end))));
    }
    const Bytes endOfContents{0x00, 0x00};
    const Bytes indefiniteContent = Concat({Bytes{0xA0, 0x80}, Concat(segments), endOfContents});
    const std::vector<Bytes> forms = {
        Wrap(0x30, Concat({parts[0], parts[1], Wrap(0xA0, Concat(segments))})),
        Concat({Bytes{0x30, 0x80}, parts[0], parts[1], indefiniteContent, endOfContents}),
    };
    for (const Bytes& form : forms) {
        Bytes opened;
        ASSERT_EQ(DecryptFileWith(Decrypter(), Envelope{form, envelope.recipientInfos}, &opened),
                  S_OK);
        EXPECT_TRUE(opened == data);
    }
    ExpectNoTemporaryFiles();
}

// A device that fills after the first pieces were written (the process's file size limit,
// which the plaintext's file meets but the envelope's does not): the write failure of the
// encryption family, the output file that was there stays as it was, and neither the
// replacement beside it nor a temporary file stays.
TEST_P(FileEnvelopeTest, FullDeviceMidwayLeavesTheEarlierOutput) {
    WriteFile(File("sealed-out.p7"), std::string("earlier contents"));
    const Bytes data = Pattern(0x200011);
    Envelope envelope;
    HRESULT hr = S_OK;
    {
        const qvt::test::FileSizeLimit full(data.size());
        hr = EncryptFile(data, &envelope);
    }
    EXPECT_EQ(hr, kEncrWriteFile);
    EXPECT_TRUE(envelope.recipientInfos.empty());
    EXPECT_EQ(qvt::test::ReadText(File("sealed-out.p7")), "earlier contents");
    for (const auto& entry : fs::directory_iterator(root_)) {
        EXPECT_EQ(entry.path().filename().string().find(".sealed-out.p7."), std::string::npos)
            << entry.path();
    }
    ExpectNoTemporaryFiles();
}

INSTANTIATE_TEST_SUITE_P(Families, FileEnvelopeTest,
                         ::testing::Values(Family::CryptoApi, Family::Token),
                         [](const ::testing::TestParamInfo<Family>& info) {
                             return info.param == Family::CryptoApi ? "CryptoApi" : "Token";
                         });

TEST_F(TokenEnvelopeTest, OnlyARecipientWhoseKeyIsOnTheTokenOpens) {
    HoldOnToken(RecipientB());
    const Bytes data = Pattern(3000);
    Envelope envelope;
    ASSERT_EQ(EncryptToMemoryWith(kqEncrypt_.get(), data, "1.2.840.113549.3.7", 0,
                                  {&RecipientA(), &RecipientB()}, &envelope),
              S_OK);
    Bytes decrypted;
    ASSERT_EQ(DecryptToMemoryWith(kqDecrypt_.get(), envelope, &decrypted), S_OK);
    EXPECT_TRUE(decrypted == data);

    // For A alone, or for no one, there is no key on the token.
    ASSERT_EQ(EncryptToMemoryWith(kqEncrypt_.get(), data, "1.2.840.113549.3.7", 0, {&RecipientA()},
                                  &envelope),
              S_OK);
    EXPECT_EQ(DecryptToMemoryWith(kqDecrypt_.get(), envelope, &decrypted), kDecrNoTokenKey);
    ASSERT_EQ(EncryptToMemoryWith(kqEncrypt_.get(), data, "1.2.840.113549.3.7", 0, {}, &envelope),
              S_OK);
    EXPECT_TRUE(envelope.recipientInfos == (Bytes{0x31, 0x00}));
    EXPECT_EQ(DecryptToMemoryWith(kqDecrypt_.get(), envelope, &decrypted), kDecrNoTokenKey);
}

// A damaged last block fails the padding check after the first piece (1 MiB) was decrypted:
// no plaintext is handed out, an output file that was there stays as it was, a new one is not
// made, and no temporary file stays.
TEST_F(TokenEnvelopeTest, FailedDecryptionLeavesNoPlaintext) {
    HoldOnToken(RecipientA());
    struct Cipher {
        const char* oid;
        size_t blockSize;
        bool chained;
    };
    for (const Cipher& c :
         {Cipher{"2.16.840.1.101.3.4.1.2", 16, true}, Cipher{"2.16.840.1.101.3.4.1.1", 16, false},
          Cipher{"1.3.14.3.2.7", 8, true}}) {
        SCOPED_TRACE(c.oid);
        Envelope envelope;
        ASSERT_EQ(EncryptToMemoryWith(kqEncrypt_.get(), Pattern(0x100011), c.oid, 0,
                                      {&RecipientA()}, &envelope),
                  S_OK);
        SpoilLastBlockPadding(envelope.encryptedContentInfo, c.blockSize, c.chained);
        Bytes decrypted;
        EXPECT_EQ(DecryptToMemoryWith(kqDecrypt_.get(), envelope, &decrypted), kDecrBadData);
        EXPECT_TRUE(decrypted.empty());

        ExpectNoFileFromFailedDecryption(kqDecrypt_.get(), envelope, kDecrBadData);
    }
}

// Parameters that do not fit the cipher, put in place of those written.
struct TokenParameterCase {
    const char* name;
    const char* oid;  // the cipher encrypted with
    DWORD keyLength;
    const char* writtenOid;  // the cipher OID put in its place, or nullptr
    std::optional<Bytes> parameters;
    HRESULT expected;
};

class TokenParameterTest : public TokenEnvelopeTest,
                           public ::testing::WithParamInterface<TokenParameterCase> {};

TEST_P(TokenParameterTest, IsRefused) {
    const TokenParameterCase& c = GetParam();
    HoldOnToken(RecipientA());
    Envelope envelope;
    ASSERT_EQ(EncryptToMemoryWith(kqEncrypt_.get(), Pattern(64), c.oid, c.keyLength,
                                  {&RecipientA()}, &envelope),
              S_OK);
    std::vector<Bytes> parts = Children(envelope.encryptedContentInfo);
    Bytes algorithmOid = Children(parts.at(1)).at(0);
    if (c.writtenOid != nullptr) {
        WriteFile(File("oid.cnf"), "asn1=OID:" + std::string(c.writtenOid) + "\n");
        Openssl({"asn1parse", "-genconf", File("oid.cnf").string(), "-out",
                 File("oid.der").string(), "-noout"});
        algorithmOid = ReadFile(File("oid.der"));
    }
    parts[1] = Wrap(0x30, Concat({algorithmOid, c.parameters.value_or(Bytes{})}));
    envelope.encryptedContentInfo = Wrap(0x30, Concat(parts));
    Bytes decrypted;
    EXPECT_EQ(DecryptToMemoryWith(kqDecrypt_.get(), envelope, &decrypted), c.expected);
}

Bytes OctetString(size_t size) { return Wrap(0x04, Bytes(size, 0x11)); }

INSTANTIATE_TEST_SUITE_P(
    Refusals, TokenParameterTest,
    ::testing::Values(
        TokenParameterCase{"AesEcbWithParameters", "2.16.840.1.101.3.4.1.1", 0, nullptr,
                           OctetString(16), kDecrBadAlgo},
        TokenParameterCase{"Rc5WithParameters", "1.2.840.113549.3.9", 0, nullptr, OctetString(8),
                           kDecrBadParameter},
        TokenParameterCase{"Rc2WithAnUnknownVersion", "1.2.840.113549.3.2", 128, nullptr,
                           Wrap(0x30, Concat({Bytes{0x02, 0x01, 0x63}, OctetString(8)})),
                           kDecrBadKeyLength},
        TokenParameterCase{"Rc2WithAShortIv", "1.2.840.113549.3.2", 128, nullptr,
                           Wrap(0x30, Concat({Bytes{0x02, 0x01, 0x3A}, OctetString(4)})),
                           kDecrBadParameter},
        TokenParameterCase{"Rc2ParameterThatIsNone", "1.2.840.113549.3.2", 128, nullptr,
                           Bytes{0x05, 0x00}, kDecrBadData},
        // An AES key, but no token mechanism for the mode.
        TokenParameterCase{"AesOfb", "2.16.840.1.101.3.4.1.2", 0, "2.16.840.1.101.3.4.1.3",
                           std::nullopt, kDecrBadAlgo},
        TokenParameterCase{"BareAesArc", "2.16.840.1.101.3.4.1.2", 0, "2.16.840.1.101.3.4.1",
                           OctetString(16), kDecrBadAlgo},
        // A content cipher the token does not know: an algorithm not supported, not a key
        // that is missing (the recipient's key is there).
        TokenParameterCase{"UnknownCipher", "2.16.840.1.101.3.4.1.2", 0, "1.2.3.4", OctetString(16),
                           kDecrBadAlgo}),
    [](const auto& info) { return std::string(info.param.name); });

// A CBC cipher's absent parameters mean an all-zero IV: content that openssl encrypted with
// the envelope's key and a zero IV opens when the parameters are left out.
TEST_F(TokenEnvelopeTest, AbsentParametersMeanAZeroIv) {
    HoldOnToken(RecipientA());
    struct ZeroIvCase {
        const char* oid;
        const char* opensslCipher;
        size_t ivBytes;
    };
    for (const ZeroIvCase& c : {ZeroIvCase{"1.2.840.113549.3.7", "-des-ede3-cbc", 8},
                                ZeroIvCase{"2.16.840.1.101.3.4.1.2", "-aes-128-cbc", 16}}) {
        SCOPED_TRACE(c.oid);
        const Bytes data = Pattern(1000);
        Envelope envelope;
        ASSERT_EQ(EncryptToMemoryWith(kqEncrypt_.get(), data, c.oid, 0, {&RecipientA()}, &envelope),
                  S_OK);
        const Bytes key = UnwrapContentKey(Children(envelope.recipientInfos).at(0), RecipientA());
        WriteFile(File("plain.bin"), data);
        Openssl({"enc", c.opensslCipher, "-K", Hex(key), "-iv", Hex(Bytes(c.ivBytes, 0)), "-in",
                 File("plain.bin").string(), "-out", File("zero-iv.bin").string()});
        std::vector<Bytes> parts = Children(envelope.encryptedContentInfo);
        parts[1] = Wrap(0x30, Children(parts[1]).at(0));
        parts[2] = Wrap(0x80, ReadFile(File("zero-iv.bin")));
        envelope.encryptedContentInfo = Wrap(0x30, Concat(parts));
        Bytes decrypted;
        ASSERT_EQ(DecryptToMemoryWith(kqDecrypt_.get(), envelope, &decrypted), S_OK);
        EXPECT_TRUE(decrypted == data);
    }
}

TEST_F(TokenEnvelopeTest, DecryptionFreeKindsAndWhatItDoesNotOffer) {
    ZUL_DATA_BLOB blob{0, nullptr};
    EXPECT_EQ(kqDecrypt_->VqDecrFree(eCSPInfo, reinterpret_cast<LPSTR>(&blob)), kDecrBadDataType);
    EXPECT_EQ(kqDecrypt_->VqDecrFree(eEncAlgoArr, nullptr), S_OK);
    auto* owned = static_cast<ZUL_DATA_BLOB*>(std::malloc(sizeof(ZUL_DATA_BLOB)));
    *owned = ZUL_DATA_BLOB{4, static_cast<BYTE*>(std::malloc(4))};
    EXPECT_EQ(kqDecrypt_->VqDecrFree(ePZULDataBlob, reinterpret_cast<LPSTR>(owned)), S_OK);
    EXPECT_EQ(kqDecrypt_->VqDecrFree(eByteArr, static_cast<LPSTR>(std::malloc(8))), S_OK);
    SYMM_DECR_OPN_PARAMS empty{};
    EXPECT_EQ(kqDecrypt_->DoSymmDecryption(&empty), 0x32);
    EXPECT_EQ(kqDecrypt_->DoPasswordBasedDecryption(&empty), kDecrInvalidArg);
    DECR_OPN_PARAMS none{};
    EXPECT_EQ(kqDecrypt_->Decrypt(&none), kDecrInvalidArg);
}

// ---- Password-based encryption ---------------------------------------------------------------

struct PbeCase {
    const char* name;
    const char* oid;
    Bytes oidDer;
    const char* opensslScheme;
    bool legacy;
};

const std::vector<PbeCase>& PbeCases() {
    static const std::vector<PbeCase> cases = {
        {"TripleDes",
         "1.2.840.113549.1.12.1.3",
         {0x06, 0x0A, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x0C, 0x01, 0x03},
         "PBE-SHA1-3DES",
         false},
        {"Rc2_40",
         "1.2.840.113549.1.12.1.6",
         {0x06, 0x0A, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x0C, 0x01, 0x06},
         "PBE-SHA1-RC2-40",
         true},
    };
    return cases;
}

class PasswordTest : public TokenEnvelopeTest, public ::testing::WithParamInterface<PbeCase> {
protected:
    // The recipient's key as a PKCS #8 PrivateKeyInfo.
    Bytes PrivateKeyInfo() {
        Openssl({"pkcs8", "-topk8", "-nocrypt", "-in", RecipientA().keyPem.string(), "-outform",
                 "DER", "-out", File("pki.der").string()});
        return ReadFile(File("pki.der"));
    }

    std::string password_ = "credential password";
    Bytes salt_ = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    DWORD iterations_ = 2000;
};

// What we encrypt with salt and count, put into an EncryptedPrivateKeyInfo, is read by
// `openssl pkcs8` with the password.
TEST_P(PasswordTest, OpensslPkcs8ReadsWhatWeEncrypt) {
    const PbeCase& c = GetParam();
    const Bytes info = PrivateKeyInfo();
    Bytes plain = info;
    Bytes password(password_.begin(), password_.end());
    ZUL_DATA_BLOB passwordBlob{static_cast<DWORD>(password.size()), password.data()};
    ZUL_DATA_BLOB saltBlob{static_cast<DWORD>(salt_.size()), salt_.data()};
    ZUL_DATA_BLOB in{static_cast<DWORD>(plain.size()), plain.data()};
    ZUL_DATA_BLOB out{0, nullptr};
    SYMM_ENCR_OPN_PARAMS params{nullptr,     nullptr, c.oid, &passwordBlob, &saltBlob,
                                iterations_, nullptr, &in,   nullptr,       &out};
    ASSERT_EQ(kqEncrypt_->DoPasswordBasedEncryption(&params), S_OK);
    const Bytes ciphertext(out.pbData, out.pbData + out.cbData);
    EXPECT_EQ(kqEncrypt_->VqEncrFree(eZULDataBlob, reinterpret_cast<LPSTR>(&out)), S_OK);

    // EncryptedPrivateKeyInfo { AlgorithmIdentifier { OID, { salt, iterations } }, data }.
    const Bytes parameters = Wrap(0x30, Concat({Wrap(0x04, salt_), Bytes{0x02, 0x02, 0x07, 0xD0}}));
    WriteFile(
        File("encrypted.der"),
        Wrap(0x30, Concat({Wrap(0x30, Concat({c.oidDer, parameters})), Wrap(0x04, ciphertext)})));
    std::vector<std::string> command = {"pkcs8",
                                        "-inform",
                                        "DER",
                                        "-in",
                                        File("encrypted.der").string(),
                                        "-passin",
                                        "pass:" + password_,
                                        "-out",
                                        File("key.pem").string()};
    for (const std::string& p : Legacy(c.legacy)) command.push_back(p);
    Openssl(command);
    Openssl({"pkcs8", "-topk8", "-nocrypt", "-in", File("key.pem").string(), "-outform", "DER",
             "-out", File("back.der").string()});
    EXPECT_TRUE(ReadFile(File("back.der")) == info);
}

// What `openssl pkcs8 -v1` encrypts opens with the salt, count and password it wrote; our own
// encryption opens again, and with a wrong password opens nothing.
TEST_P(PasswordTest, OpensWhatOpensslPkcs8AndWeEncrypt) {
    const PbeCase& c = GetParam();
    const Bytes info = PrivateKeyInfo();
    std::vector<std::string> command = {"pkcs8",    "-topk8",
                                        "-v1",      c.opensslScheme,
                                        "-iter",    "2000",
                                        "-in",      RecipientA().keyPem.string(),
                                        "-passout", "pass:" + password_,
                                        "-outform", "DER",
                                        "-out",     File("encrypted.der").string()};
    for (const std::string& p : Legacy(c.legacy)) command.push_back(p);
    Openssl(command);
    // EncryptedPrivateKeyInfo { { OID, { OCTET STRING salt, INTEGER count } }, data }.
    const std::vector<Bytes> outer = Children(ReadFile(File("encrypted.der")));
    ASSERT_EQ(outer.size(), 2u);
    const std::vector<Bytes> parameters = Children(Children(outer[0]).at(1));
    Bytes salt(parameters.at(0).begin() + 2, parameters.at(0).end());
    EXPECT_EQ(salt.size(), 8u);
    EXPECT_TRUE(parameters.at(1) == (Bytes{0x02, 0x02, 0x07, 0xD0}));
    const Element data = ReadElement(outer[1], 0);
    Bytes sealed(outer[1].begin() + static_cast<ptrdiff_t>(data.header), outer[1].end());

    auto decrypt = [&](const std::string& password, Bytes& saltBytes, Bytes& ciphertext,
                       Bytes* plain) {
        Bytes passwordBytes(password.begin(), password.end());
        ZUL_DATA_BLOB passwordBlob{static_cast<DWORD>(passwordBytes.size()), passwordBytes.data()};
        ZUL_DATA_BLOB saltBlob{static_cast<DWORD>(saltBytes.size()), saltBytes.data()};
        ZUL_DATA_BLOB in{static_cast<DWORD>(ciphertext.size()), ciphertext.data()};
        ZUL_DATA_BLOB out{0, nullptr};
        SYMM_DECR_OPN_PARAMS params{nullptr,     c.oid,   nullptr, &passwordBlob, &saltBlob,
                                    iterations_, nullptr, &in,     nullptr,       &out};
        const HRESULT hr = kqDecrypt_->DoPasswordBasedDecryption(&params);
        plain->assign(out.pbData, out.pbData + out.cbData);
        if (FAILED(hr)) {
            EXPECT_EQ(out.pbData, nullptr);
        }
        EXPECT_EQ(kqDecrypt_->VqDecrFree(eZULDataBlob, reinterpret_cast<LPSTR>(&out)), S_OK);
        return hr;
    };
    Bytes plain;
    ASSERT_EQ(decrypt(password_, salt, sealed, &plain), S_OK);
    EXPECT_TRUE(plain == info);

    // Ours, with our salt.
    Bytes input = info;
    Bytes password(password_.begin(), password_.end());
    ZUL_DATA_BLOB passwordBlob{static_cast<DWORD>(password.size()), password.data()};
    ZUL_DATA_BLOB saltBlob{static_cast<DWORD>(salt_.size()), salt_.data()};
    ZUL_DATA_BLOB in{static_cast<DWORD>(input.size()), input.data()};
    ZUL_DATA_BLOB out{0, nullptr};
    SYMM_ENCR_OPN_PARAMS params{nullptr,     nullptr, c.oid, &passwordBlob, &saltBlob,
                                iterations_, nullptr, &in,   nullptr,       &out};
    ASSERT_EQ(kqEncrypt_->DoPasswordBasedEncryption(&params), S_OK);
    Bytes ours(out.pbData, out.pbData + out.cbData);
    EXPECT_EQ(kqEncrypt_->VqEncrFree(eZULDataBlob, reinterpret_cast<LPSTR>(&out)), S_OK);
    ASSERT_EQ(decrypt(password_, salt_, ours, &plain), S_OK);
    EXPECT_TRUE(plain == info);
    // A wrong password opens nothing. Checked on our own ciphertext, whose salt is fixed:
    // under openssl's random salt a wrong key leaves valid padding about once in 256 runs.
    EXPECT_NE(decrypt("another password", salt_, ours, &plain), S_OK);
    EXPECT_TRUE(plain.empty());
}

INSTANTIATE_TEST_SUITE_P(Schemes, PasswordTest, ::testing::ValuesIn(PbeCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Only the PKCS #12 identifiers derive their key from the password; with another cipher the
// password would not enter the result.
TEST_F(TokenEnvelopeTest, PasswordBasedEncryptionAndDecryptionRefuseCiphersThatAreNoPbe) {
    Bytes password = {'p', 'w'};
    Bytes salt(8, 1);
    Bytes plain = Pattern(40);
    ZUL_DATA_BLOB passwordBlob{2, password.data()};
    ZUL_DATA_BLOB saltBlob{8, salt.data()};
    ZUL_DATA_BLOB in{40, plain.data()};
    for (const char* oid :
         {"1.2.840.113549.3.7", "2.16.840.1.101.3.4.1.2", "1.2.840.113549.3.2", "1.2.3.4"}) {
        ZUL_DATA_BLOB out{0, nullptr};
        SYMM_ENCR_OPN_PARAMS params{nullptr, nullptr, oid, &passwordBlob, &saltBlob,
                                    2000,    nullptr, &in, nullptr,       &out};
        EXPECT_EQ(kqEncrypt_->DoPasswordBasedEncryption(&params), kEncrCrypto) << oid;
        EXPECT_EQ(out.pbData, nullptr) << oid;
    }
    // Nor is anything decrypted with them (the key would not come from the password).
    for (const char* oid : {"1.2.840.113549.3.7", "2.16.840.1.101.3.4.1.2"}) {
        ZUL_DATA_BLOB out{0, nullptr};
        SYMM_DECR_OPN_PARAMS params{nullptr, oid,     nullptr, &passwordBlob, &saltBlob,
                                    2000,    nullptr, &in,     nullptr,       &out};
        EXPECT_EQ(kqDecrypt_->DoPasswordBasedDecryption(&params), kDecrNoTokenKey) << oid;
        EXPECT_EQ(out.pbData, nullptr) << oid;
    }
    SYMM_ENCR_OPN_PARAMS empty{};
    EXPECT_EQ(kqEncrypt_->DoPasswordBasedEncryption(&empty), kEncrCrypto);
    EXPECT_EQ(kqEncrypt_->DoSymmEncryption(&empty), 0x32);
}

// ---- Lists -------------------------------------------------------------------------------------

TEST_F(TokenEnvelopeTest, TheTokenItsCiphersAndKeyLengths) {
    CSPINFO_ARR providers{5, nullptr};
    ASSERT_EQ(kqEncrypt_->EnumCSPs(&providers), S_OK);
    ASSERT_EQ(providers.nCSPs, 1u);
    EXPECT_STREQ(providers.pCSPs[0].cspName, kSoftTokenProviderName);
    EXPECT_EQ(providers.pCSPs[0].cspType, 2);
    EXPECT_EQ(kqEncrypt_->VqEncrFree(eCSPInfoArr, reinterpret_cast<LPSTR>(&providers)), S_OK);
    EXPECT_EQ(kqEncrypt_->EnumCSPs(nullptr), S_OK);

    CSPINFO token = TokenCsp();
    ENCALG_ARR algorithms{0, nullptr};
    ASSERT_EQ(kqEncrypt_->EnumBulkEncryptionAlgs(&token, &algorithms), S_OK);
    std::vector<std::string> oids;
    for (DWORD i = 0; i < algorithms.nAlgos; ++i)
        oids.push_back(algorithms.pencAlgos[i].lpszalgOID);
    EXPECT_EQ(kqEncrypt_->VqEncrFree(eEncAlgoArr, reinterpret_cast<LPSTR>(&algorithms)), S_OK);
    EXPECT_EQ(oids.size(), 14u);  // five ciphers, AES-ECB three times, AES-CBC twice three

    struct LengthCase {
        const char* oid;
        std::vector<DWORD> lengths;
    };
    for (const LengthCase& c :
         {LengthCase{"2.16.840.1.101.3.4.1.2", {128}}, LengthCase{"2.16.840.1.101.3.4.1.21", {192}},
          LengthCase{"2.16.840.1.101.3.4.1.42", {256}}, LengthCase{"1.2.840.113549.3.7", {192}},
          LengthCase{"1.2.840.113549.3.2", {8, 1024}}}) {
        KEYLENGTH_ARR lengths{0, nullptr};
        ASSERT_EQ(kqEncrypt_->EnumKeyLengths(&token, c.oid, &lengths), S_OK) << c.oid;
        EXPECT_EQ(
            std::vector<DWORD>(lengths.pKeyLengths, lengths.pKeyLengths + lengths.nKeylengths),
            c.lengths)
            << c.oid;
        EXPECT_EQ(kqEncrypt_->VqEncrFree(eKeyLengthArr, reinterpret_cast<LPSTR>(&lengths)), S_OK);
        LONG valid = 0;
        EXPECT_EQ(kqEncrypt_->DoesCSPSupportAlgo(&token, c.oid, &valid), S_OK);
        EXPECT_EQ(valid, 1) << c.oid;
    }
    KEYLENGTH_ARR none{0, nullptr};
    EXPECT_EQ(kqEncrypt_->EnumKeyLengths(&token, "2.16.840.1.101.3.4.1", &none), kEncrBadAlgo);
    LONG valid = 1;
    EXPECT_EQ(kqEncrypt_->DoesCSPSupportAlgo(&token, "2.16.840.1.101.3.4.1.3", &valid), S_OK);
    EXPECT_EQ(valid, 0);

    CSPINFO_ARR offering{0, nullptr};
    ASSERT_EQ(kqEncrypt_->EnumCSPsForEncAlgo("1.2.840.113549.3.9", &offering), S_OK);
    ASSERT_EQ(offering.nCSPs, 1u);
    EXPECT_STREQ(offering.pCSPs[0].cspName, kSoftTokenProviderName);
    EXPECT_EQ(kqEncrypt_->VqEncrFree(eCSPInfoArr, reinterpret_cast<LPSTR>(&offering)), S_OK);
    EXPECT_EQ(kqEncrypt_->EnumCSPsForEncAlgo("2.16.840.1.101.3.4.1.3", &offering), kEncrBadAlgo);

    LONG isValid = 0;
    EXPECT_EQ(kqEncrypt_->IsValidCSP(&token, &isValid), S_OK);
    EXPECT_EQ(isValid, 1);

    // Another provider's name.
    std::string other = MS_ENH_RSA_AES_PROV;
    CSPINFO foreign{other.data(), PROV_RSA_AES};
    EXPECT_EQ(kqEncrypt_->EnumBulkEncryptionAlgs(&foreign, &algorithms), kEncrCsp);
    EXPECT_EQ(kqEncrypt_->EnumKeyLengths(&foreign, "2.16.840.1.101.3.4.1.2", &none), kEncrCsp);
    EXPECT_EQ(kqEncrypt_->DoesCSPSupportAlgo(&foreign, "2.16.840.1.101.3.4.1.2", &valid), kEncrCsp);
    ENCKEYINFO_ARR keys{0, nullptr};
    EXPECT_EQ(kqEncrypt_->EnumMyCSPKeyCerts(&foreign, &keys), kEncrCsp);

    // Kinds the free method does not know; nothing to free.
    ZUL_DATA_BLOB blob{0, nullptr};
    EXPECT_EQ(kqEncrypt_->VqEncrFree(ePZUL_ATTRIBUTE, reinterpret_cast<LPSTR>(&blob)),
              kEncrBadDataType);
    EXPECT_EQ(kqEncrypt_->VqEncrFree(ePZUL_ATTRIBUTE, nullptr), S_OK);
}

// The user's own certificates that encipher keys, then the recipients kept on the token.
TEST_F(TokenEnvelopeTest, OwnEncryptionCertificatesThenTheRecipients) {
    HoldOnToken(RecipientA());
    // A signing-only certificate of the user's: not one to encrypt for.
    const fs::path key = File("signer.key");
    const fs::path cert = File("signer.pem");
    Openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key.string(), "-out",
             cert.string(), "-days", "30", "-subj", "/CN=Signer only", "-addext",
             "keyUsage=digitalSignature,nonRepudiation"});
    Recipient signer{key, cert, {}, {}};
    HoldOnToken(signer);
    KnowOnToken(RecipientB());

    auto names = [&](ENCKEYINFO_ARR& list) {
        std::vector<std::string> found;
        for (DWORD i = 0; i < list.nkeys; ++i) found.push_back(list.pkeyinfo[i].szname);
        EXPECT_EQ(kqEncrypt_->VqEncrFree(eEncKeyInfoArr, reinterpret_cast<LPSTR>(&list)), S_OK);
        return found;
    };
    CSPINFO token = TokenCsp();
    ENCKEYINFO_ARR mine{0, nullptr};
    ASSERT_EQ(kqEncrypt_->EnumMyCSPKeyCerts(&token, &mine), S_OK);
    ASSERT_EQ(mine.nkeys, 1u);
    EXPECT_TRUE(Bytes(mine.pkeyinfo[0].certblob.pbData,
                      mine.pkeyinfo[0].certblob.pbData + mine.pkeyinfo[0].certblob.cbData) ==
                RecipientA().certDer);
    EXPECT_EQ(names(mine), (std::vector<std::string>{"Recipient A"}));
    ENCKEYINFO_ARR all{0, nullptr};
    ASSERT_EQ(kqEncrypt_->EnumAllKeyCerts(&all), S_OK);
    EXPECT_EQ(names(all), (std::vector<std::string>{"Recipient A", "Recipient B"}));
}

}  // namespace
}  // namespace workbench::test
