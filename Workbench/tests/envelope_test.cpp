// The CryptoAPI encryption and decryption providers through their COM interfaces: the
// cipher table both ways with the parameters read by `openssl asn1parse`, our two halves
// opened by `openssl cms -decrypt`, openssl's enveloped data opened by VqDecr, recipients
// whose key is not held, keys in a provider without the content cipher, and failures that
// must leave no plaintext behind.
#include <regex>
#include <sstream>

#include "EnvelopeFixture.h"
#include "testing/Files.h"
#include "win/reg_key.h"

namespace workbench::test {
namespace {

using qvt::test::ReadFile;
using qvt::test::WriteFile;

// ---- The cipher table both ways ------------------------------------------------------------

struct CipherCase {
    const char* name;
    const char* oid;
    // Zero leaves the length to the provider. Of the rows in CipherCases() the RC2 ones alone set
    // it, and Rc2_ProviderDefault128 shows that zero must come out as 128 for RC2.
    DWORD keyLength;                 // the caller's dwKeyLen (RC2's effective length)
    // In order of appearance. An empty vector stands for an algorithm written without an IV or
    // version, as for RC4 and the ECB and OFB rows.
    std::vector<std::string> shape;  // the parameters as asn1parse shows them
};

const std::vector<CipherCase>& CipherCases() {
    // RC2 does not store its effective length as such but as a version number: 40 bits give A0, 64
    // give 78, 128 give 3A. The sequence lengths follow from that. A0 has its top bit set, so DER
    // puts a zero byte before it: 2+2 for the integer and 2+8 for the IV make 14. The versions 78
    // and 3A fit one byte, so 2+1 and 2+8 make 13.
    static const std::vector<CipherCase> cases = {
        {"Rc2_40",
         "1.2.840.113549.3.2",
         40,
         {"SEQUENCE l=14", "INTEGER l=2 A0", "OCTET STRING l=8"}},
        {"Rc2_64",
         "1.2.840.113549.3.2",
         64,
         {"SEQUENCE l=13", "INTEGER l=1 78", "OCTET STRING l=8"}},
        {"Rc2_128",
         "1.2.840.113549.3.2",
         128,
         {"SEQUENCE l=13", "INTEGER l=1 3A", "OCTET STRING l=8"}},
        {"Rc2_ProviderDefault128",
         "1.2.840.113549.3.2",
         0,
         {"SEQUENCE l=13", "INTEGER l=1 3A", "OCTET STRING l=8"}},
        {"Rc4", "1.2.840.113549.3.4", 0, {}},
        {"Des", "1.3.14.3.2.7", 0, {"OCTET STRING l=8"}},
        {"TripleDes", "1.2.840.113549.3.7", 0, {"OCTET STRING l=8"}},
        {"Aes128Ecb", "2.16.840.1.101.3.4.1.1", 0, {}},
        {"Aes128Cbc", "2.16.840.1.101.3.4.1.2", 0, {"OCTET STRING l=16"}},
        {"Aes128Ofb", "2.16.840.1.101.3.4.1.3", 0, {}},
        {"Aes128Cfb", "2.16.840.1.101.3.4.1.4", 0, {"OCTET STRING l=16"}},
        {"Aes192Ecb", "2.16.840.1.101.3.4.1.21", 0, {}},
        {"Aes192Cbc", "2.16.840.1.101.3.4.1.22", 0, {"OCTET STRING l=16"}},
        {"Aes192Ofb", "2.16.840.1.101.3.4.1.23", 0, {}},
        {"Aes192Cfb", "2.16.840.1.101.3.4.1.24", 0, {"OCTET STRING l=16"}},
        {"Aes256Ecb", "2.16.840.1.101.3.4.1.41", 0, {}},
        {"Aes256Cbc", "2.16.840.1.101.3.4.1.42", 0, {"OCTET STRING l=16"}},
        {"Aes256Ofb", "2.16.840.1.101.3.4.1.43", 0, {}},
        {"Aes256Cfb", "2.16.840.1.101.3.4.1.44", 0, {"OCTET STRING l=16"}},
    };
    return cases;
}

class CipherTableTest : public EnvelopeTest, public ::testing::WithParamInterface<CipherCase> {};

TEST_P(CipherTableTest, RoundTripsInMemoryAndFilesWithTheParametersOpensslReads) {
    const CipherCase& c = GetParam();
    // The key must be held before anything is decrypted; without it DecryptToMemory answers
    // kDecrNoPrivateKey, as the recipient tests further down show.
    Hold(RecipientA());
    // The sizes sit on block borders. 0x10000 is a multiple of both 8 and 16, so a padded cipher
    // has to add a whole block; 0x10001 leaves one byte over, so the last block is nearly all
    // padding; zero has no data at all.
    for (size_t size : {size_t{0}, size_t{0x10000}, size_t{0x10001}}) {
        SCOPED_TRACE(size);
        const Bytes data = Pattern(size);
        Envelope envelope;
        ASSERT_EQ(EncryptToMemory(data, c.oid, c.keyLength, {&RecipientA()}, &envelope), S_OK);
        const fs::path der = File("eci.der");
        WriteFile(der, envelope.encryptedContentInfo);
        const std::string parsed = Openssl({"asn1parse", "-inform", "DER", "-in", der.string()});
        // The whole asn1parse output goes into the failure message, since the shape alone would
        // not show where the structure went wrong.
        EXPECT_EQ(ParameterShape(parsed), c.shape) << parsed;
        Bytes decrypted;
        ASSERT_EQ(DecryptToMemory(envelope, &decrypted), S_OK);
        // Compared as a bool so that a mismatch reports false and not the contents of two buffers
        // of 64 KiB.
        EXPECT_TRUE(decrypted == data);
    }

    // The same through files: the plaintext's file, the envelope's file (the ciphertext's
    // length written before the ciphertext is made), the output file.
    for (size_t size : {size_t{0}, size_t{0x10001}}) {
        SCOPED_TRACE(size);
        const Bytes data = Pattern(size);
        const fs::path plain = File("plain.bin");
        const fs::path sealed = File("sealed.p7");
        const fs::path opened = File("opened.bin");
        WriteFile(plain, data);
        // CSPINFO takes a pointer to writable characters, so the provider's name is held in a
        // local string that has to outlive the call to Encrypt.
        std::string providerName = MS_ENH_RSA_AES_PROV;
        CSPINFO csp{providerName.data(), PROV_RSA_AES};
        // The blob borrows the fixture's certificate bytes. The cast removes const because the
        // structure has one pointer type for input and output alike.
        ZUL_DATA_BLOB certificate{static_cast<DWORD>(RecipientA().certDer.size()),
                                  const_cast<BYTE*>(RecipientA().certDer.data())};
        // Starts empty, is filled by Encrypt and then handed as it is to Decrypt. The content
        // travels through the sealed file while the recipients stay in memory.
        ZUL_DATA_BLOB recipients{0, nullptr};
        // The parameter structures hold bare pointers, so these strings must be named: the c_str()
        // of a temporary would dangle by the time Encrypt or Decrypt reads it.
        const std::string plainName = plain.string();
        const std::string sealedName = sealed.string();
        const std::string openedName = opened.string();
        ENCR_OPN_PARAMS encrypt{plainName.c_str(), nullptr,    &csp,         c.oid,
                                c.keyLength,       1,          &certificate, sealedName.c_str(),
                                nullptr,           &recipients};
        ASSERT_EQ(encrypt_->Encrypt(&encrypt), S_OK);
        DECR_OPN_PARAMS decrypt{sealedName.c_str(), nullptr, &recipients, openedName.c_str(),
                                nullptr};
        ASSERT_EQ(decrypt_->Decrypt(&decrypt), S_OK);
        EXPECT_TRUE(ReadFile(opened) == data);
        // What Encrypt allocated goes back through the same interface, with the kind that tells it
        // how to take the blob apart. This has to come after Decrypt, which still reads the
        // recipients.
        EXPECT_EQ(encrypt_->VqEncrFree(eZULDataBlob, reinterpret_cast<LPSTR>(&recipients)), S_OK);
    }
}

// The case's name becomes the end of the test's name, so names in the table must be unique and
// made of letters, digits and underscores, or GoogleTest rejects them.
INSTANTIATE_TEST_SUITE_P(Ciphers, CipherTableTest, ::testing::ValuesIn(CipherCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The AES-256 CFB OID is encrypted in CFB mode: openssl, with the session key unwrapped
// by the recipient's key, reads the content as AES-256 in CFB (8-bit feedback, CryptoAPI's
// CFB) with the IV of the parameters.
TEST_F(EnvelopeTest, Aes256CfbOidIsEncryptedInCfbMode) {
    Hold(RecipientA());
    const Bytes data = Pattern(100);
    Envelope envelope;
    ASSERT_EQ(EncryptToMemory(data, "2.16.840.1.101.3.4.1.44", 0, {&RecipientA()}, &envelope),
              S_OK);

    // RecipientInfos: SET { SEQUENCE { version, rid, algorithm, encryptedKey } }.
    const std::vector<Bytes> recipient = Children(Children(envelope.recipientInfos).at(0));
    // The header's size is read and not assumed, because it grows with the key: a value of 256
    // bytes has the four-byte header 04 82 01 00, a shorter one may need less.
    const Element key = ReadElement(recipient.at(3), 0);
    WriteFile(File("wrapped.bin"),
              Bytes(recipient[3].begin() + static_cast<ptrdiff_t>(key.header), recipient[3].end()));
    // pkeyutl removes PKCS #1 v1.5 padding by default and reads the number most significant byte
    // first. CryptoAPI exports wrapped keys the other way round, so this step also fails if the
    // bytes were not reversed for the envelope.
    Openssl({"pkeyutl", "-decrypt", "-inkey", RecipientA().keyPem.string(), "-in",
             File("wrapped.bin").string(), "-out", File("key.bin").string()});
    const Bytes sessionKey = ReadFile(File("key.bin"));
    // 32 bytes are the 256 bits the OID promises; a shorter key here would mean that another AES
    // size was used under this OID.
    ASSERT_EQ(sessionKey.size(), 32u);

    // EncryptedContentInfo: SEQUENCE { type, SEQUENCE { OID, OCTET STRING iv }, [0] content }.
    const std::vector<Bytes> parts = Children(envelope.encryptedContentInfo);
    const Bytes ivElement = Children(parts.at(1)).at(1);
    // A fixed two bytes are enough here: an IV of 16 bytes has the header 04 10, one byte of tag
    // and one of length. The content below may be longer than 127 bytes once encoded, so its
    // header is measured.
    const Bytes iv(ivElement.begin() + 2, ivElement.end());
    const Element content = ReadElement(parts.at(2), 0);
    WriteFile(File("content.bin"),
              Bytes(parts[2].begin() + static_cast<ptrdiff_t>(content.header), parts[2].end()));
    // The key and the IV are given in hex, so openssl derives nothing from a password. With -nopad
    // any padding the provider added stays at the end of the output.
    Openssl({"enc", "-d", "-aes-256-cfb8", "-nopad", "-K", Hex(sessionKey), "-iv", Hex(iv), "-in",
             File("content.bin").string(), "-out", File("plain.bin").string()});
    const Bytes plain = ReadFile(File("plain.bin"));
    // At least as long and not equal, because the output may end in padding: 100 bytes filled up
    // to blocks of 16 would come back as 112. The first 100 must match the data, and the size
    // check keeps the range below inside the buffer.
    ASSERT_GE(plain.size(), data.size());
    EXPECT_TRUE(Bytes(plain.begin(), plain.begin() + static_cast<ptrdiff_t>(data.size())) == data);
}

// ---- Peers ---------------------------------------------------------------------------------

struct PeerCase {
    const char* name;
    const char* oid;
    DWORD keyLength;
    // The option for `openssl cms -encrypt`, used when openssl makes the envelope. The other
    // direction uses oid and keyLength instead, and openssl learns the cipher from the envelope
    // itself.
    const char* opensslCipher;
    bool legacy;  // RC2 lives in OpenSSL's legacy provider
};

class PeerTest : public EnvelopeTest, public ::testing::WithParamInterface<PeerCase> {
protected:
    // Extra arguments for the openssl command. Naming one provider stops openssl from loading the
    // default one by itself, so both are listed: legacy for RC2, default for RSA and the rest.
    std::vector<std::string> Providers() const {
        if (!GetParam().legacy) return {};
        return {"-provider", "legacy", "-provider", "default"};
    }
};

TEST_P(PeerTest, OurHalvesAsEnvelopedDataDecryptWithOpenssl) {
    const PeerCase& c = GetParam();
    Hold(RecipientA());
    const Bytes data = Pattern(0x10001);
    Envelope envelope;
    ASSERT_EQ(EncryptToMemory(data, c.oid, c.keyLength, {&RecipientA()}, &envelope), S_OK);
    // Encrypt yields RecipientInfos and EncryptedContentInfo apart from each other;
    // EnvelopedData() joins them into the message that openssl expects.
    WriteFile(File("enveloped.der"), EnvelopedData(envelope));
    std::vector<std::string> command = {"cms",     "-decrypt",
                                        "-inform", "DER",
                                        "-in",     File("enveloped.der").string(),
                                        "-inkey",  RecipientA().keyPem.string(),
                                        "-recip",  RecipientA().certPem.string(),
                                        "-out",    File("opened.bin").string()};
    for (const std::string& p : Providers()) command.push_back(p);
    Openssl(command);
    EXPECT_TRUE(ReadFile(File("opened.bin")) == data);
}

TEST_P(PeerTest, OpensslEnvelopedDataSplitInHalvesDecryptsWithVqDecr) {
    const PeerCase& c = GetParam();
    Hold(RecipientB());
    const Bytes data = Pattern(0x10001);
    WriteFile(File("plain.bin"), data);
    // Without -binary openssl treats the input as text and turns line ends into CRLF, so a pattern
    // that contains 0x0A would not come back byte for byte.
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
    for (const std::string& p : Providers()) command.push_back(p);
    // The recipient's certificate is a positional argument of `cms -encrypt` and has to follow all
    // the options, the provider ones included.
    command.push_back(RecipientB().certPem.string());
    Openssl(command);

    Envelope envelope;
    // Asserted because the decryption below would otherwise run on halves that were never filled
    // in and report a misleading error.
    ASSERT_TRUE(SplitEnvelopedData(ReadFile(File("enveloped.der")), &envelope));
    Bytes decrypted;
    ASSERT_EQ(DecryptToMemory(envelope, &decrypted), S_OK);
    EXPECT_TRUE(decrypted == data);
}

// Four ciphers through two tests make eight runs. RC2 passes 128 explicitly so that our side
// matches openssl's -rc2, which uses an effective length of 128 bits; the others have their length
// fixed by the OID.
INSTANTIATE_TEST_SUITE_P(
    Ciphers, PeerTest,
    ::testing::Values(PeerCase{"Aes128Cbc", "2.16.840.1.101.3.4.1.2", 0, "-aes128", false},
                      PeerCase{"Aes256Cbc", "2.16.840.1.101.3.4.1.42", 0, "-aes256", false},
                      PeerCase{"TripleDes", "1.2.840.113549.3.7", 0, "-des3", false},
                      PeerCase{"Rc2_128", "1.2.840.113549.3.2", 128, "-rc2", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EnvelopeTest, EmptyContentIsOnePaddingBlockBothWays) {
    // A block cipher turns empty content into one block of padding; openssl reads nothing
    // else, and an empty encryptedContent could not be decrypted by anyone.
    Hold(RecipientA());
    Envelope envelope;
    ASSERT_EQ(EncryptToMemory({}, "2.16.840.1.101.3.4.1.2", 0, {&RecipientA()}, &envelope), S_OK);
    WriteFile(File("enveloped.der"), EnvelopedData(envelope));
    Openssl({"cms", "-decrypt", "-inform", "DER", "-in", File("enveloped.der").string(), "-inkey",
             RecipientA().keyPem.string(), "-recip", RecipientA().certPem.string(), "-out",
             File("opened.bin").string()});
    EXPECT_TRUE(ReadFile(File("opened.bin")).empty());

    WriteFile(File("empty.bin"), Bytes());
    Openssl({"cms", "-encrypt", "-binary", "-outform", "DER", "-in", File("empty.bin").string(),
             "-out", File("from-openssl.der").string(), "-aes128", RecipientA().certPem.string()});
    Envelope theirs;
    ASSERT_TRUE(SplitEnvelopedData(ReadFile(File("from-openssl.der")), &theirs));
    // Starts with one byte in it, so that the check for an empty result shows the buffer was
    // replaced and not merely left alone.
    Bytes decrypted = {1};
    ASSERT_EQ(DecryptToMemory(theirs, &decrypted), S_OK);
    EXPECT_TRUE(decrypted.empty());

    // Without even the padding block the content cannot be told from a truncated one.
    std::vector<Bytes> parts = Children(theirs.encryptedContentInfo);
    // The third part is the content under its [0] tag. This puts 80 00 in its place, the tag with
    // a length of zero, and leaves the content type and the algorithm as openssl wrote them.
    parts.at(2) = Wrap(0x80, {});
    // Wrapped anew so that the outer length matches the shortened content; otherwise the failure
    // could come from broken DER and would say nothing about the missing padding block.
    theirs.encryptedContentInfo = Wrap(0x30, Concat(parts));
    // Any failure will do here; the test does not fix which code is returned.
    EXPECT_NE(DecryptToMemory(theirs, &decrypted), S_OK);
}

// ---- Recipients and keys -------------------------------------------------------------------

TEST_F(EnvelopeTest, OnlyTheSecondRecipientsKeyIsHeld) {
    // Key B is held and key A is not, so the entry addressed to A must not end the search for a
    // key that fits.
    Hold(RecipientB());
    const Bytes data = Pattern(5000);
    Envelope envelope;
    ASSERT_EQ(EncryptToMemory(data, "2.16.840.1.101.3.4.1.42", 0, {&RecipientA(), &RecipientB()},
                              &envelope),
              S_OK);
    // One RecipientInfo for each certificate passed to Encrypt.
    EXPECT_EQ(Children(envelope.recipientInfos).size(), 2u);
    Bytes decrypted;
    ASSERT_EQ(DecryptToMemory(envelope, &decrypted), S_OK);
    EXPECT_TRUE(decrypted == data);

    // For A alone there is no key here.
    ASSERT_EQ(EncryptToMemory(data, "2.16.840.1.101.3.4.1.42", 0, {&RecipientA()}, &envelope),
              S_OK);
    // A missing key has its own code, distinct from the kDecrBadData given for damaged content.
    EXPECT_EQ(DecryptToMemory(envelope, &decrypted), kDecrNoPrivateKey);
}

TEST_F(EnvelopeTest, NoRecipientsGiveAnEmptySetThatNoOneOpens) {
    Envelope envelope;
    ASSERT_EQ(EncryptToMemory(Pattern(10), "1.2.840.113549.3.7", 0, {}, &envelope), S_OK);
    // 31 00 is a SET of length zero. Encrypting for nobody counts as a success, and it is the
    // decryption that reports the lack of a key.
    EXPECT_TRUE(envelope.recipientInfos == (Bytes{0x31, 0x00}));
    Bytes decrypted;
    EXPECT_EQ(DecryptToMemory(envelope, &decrypted), kDecrNoPrivateKey);
}

// A certificate that names the Base provider, whose key container is shared with the
// Enhanced provider; neither has AES. The key is not exportable, so it can only be used
// where it lives: the content key is unwrapped there and only the content key moves to a
// provider with AES. No temporary container is made or left.
TEST_F(EnvelopeTest, KeyInAProviderWithoutTheCipherStaysWhereItIs) {
    // The last argument makes the key non-exportable. With an exportable key the test would also
    // pass if the private key were copied to another provider, which is what it must rule out.
    Hold(RecipientA(), "base keys", MS_DEF_PROV, PROV_RSA_FULL, false);
    const Bytes data = Pattern(70000);
    Envelope envelope;
    ASSERT_EQ(EncryptToMemory(data, "2.16.840.1.101.3.4.1.42", 0, {&RecipientA()}, &envelope),
              S_OK);
    Bytes decrypted;
    ASSERT_EQ(DecryptToMemory(envelope, &decrypted), S_OK);
    EXPECT_TRUE(decrypted == data);

    HCRYPTPROV temporary = 0;
    // Flags of 0 open a container that exists and never create one, so the failure with
    // NTE_BAD_KEYSET shows that none of this name was left by the decryption.
    EXPECT_FALSE(CryptAcquireContext(&temporary, "Quenda temporary decryption key", nullptr,
                                     PROV_RSA_FULL, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(0x80090016));  // NTE_BAD_KEYSET
}

// ---- Failures leave nothing ----------------------------------------------------------------

TEST_F(EnvelopeTest, FailedDecryptionLeavesNoPlaintext) {
    Hold(RecipientA());
    // 1 MiB and 17 bytes. With AES's blocks of 16 the padding adds 15, so the ciphertext is 1 MiB
    // and 32 bytes: one full piece that decrypts well, then a short final piece that holds the
    // spoiled padding.
    const Bytes data = Pattern(0x100011);
    Envelope envelope;
    ASSERT_EQ(EncryptToMemory(data, "2.16.840.1.101.3.4.1.2", 0, {&RecipientA()}, &envelope), S_OK);
    // The last block's padding spoiled: the padding check of the final piece fails after the
    // first piece (1 MiB) was decrypted.
    SpoilLastBlockPadding(envelope.encryptedContentInfo, 16, true);
    Bytes decrypted;
    EXPECT_EQ(DecryptToMemory(envelope, &decrypted), kDecrBadData);
    // The first piece had already been decrypted when the check failed, so an empty buffer shows
    // that it was withheld or dropped.
    EXPECT_TRUE(decrypted.empty());

    // The same spoiled envelope with a file as the output, where the first piece could otherwise
    // remain on disk.
    ExpectNoFileFromFailedDecryption(decrypt_.get(), envelope, kDecrBadData);
}

// ---- Parameters that do not fit their cipher -----------------------------------------------

struct ParameterCase {
    const char* name;
    const char* oid;   // the cipher encrypted with
    // One complete DER element, tag and length included, since it is joined to the OID as it
    // stands.
    Bytes parameters;  // put in place of the parameters written
    HRESULT expected;
};

class ParameterTest : public EnvelopeTest, public ::testing::WithParamInterface<ParameterCase> {};

TEST_P(ParameterTest, IsRefused) {
    const ParameterCase& c = GetParam();
    Hold(RecipientA());
    Envelope envelope;
    // The length of 128 matters to the RC2 case; the other ciphers have to accept it too, or the
    // test stops here before anything was altered.
    ASSERT_EQ(EncryptToMemory(Pattern(64), c.oid, 128, {&RecipientA()}, &envelope), S_OK);
    std::vector<Bytes> parts = Children(envelope.encryptedContentInfo);
    // The OID is kept from the envelope and the parameters alone are exchanged, so the refusal can
    // be put down to them.
    const Bytes algorithmOid = Children(parts.at(1)).at(0);
    parts[1] = Wrap(0x30, Concat({algorithmOid, c.parameters}));
    // Both enclosing sequences are built again, which brings their lengths into line with
    // parameters of another size.
    envelope.encryptedContentInfo = Wrap(0x30, Concat(parts));
    Bytes decrypted;
    EXPECT_EQ(DecryptToMemory(envelope, &decrypted), c.expected);
}

// DER for `size` bytes of 0x11: OctetString(8) is 04 08 and then eight times 11. The filler has no
// meaning, since the cases turn on the length or on the element being there at all.
Bytes OctetString(size_t size) { return Wrap(0x04, Bytes(size, 0x11)); }

// The codes differ with the cause. An IV of the wrong size or type is a bad parameter; an IV where
// OFB takes none is reported as a bad algorithm; and 0x63 is no RC2 version with a known length,
// so it counts as a bad key length. 05 00 is an ASN.1 NULL.
INSTANTIATE_TEST_SUITE_P(
    Refusals, ParameterTest,
    ::testing::Values(ParameterCase{"TripleDesWithA16ByteIv", "1.2.840.113549.3.7", OctetString(16),
                                    kDecrBadParameter},
                      ParameterCase{"AesCbcWithAn8ByteIv", "2.16.840.1.101.3.4.1.2", OctetString(8),
                                    kDecrBadParameter},
                      ParameterCase{"AesOfbWithAnIv", "2.16.840.1.101.3.4.1.3", OctetString(16),
                                    kDecrBadAlgo},
                      ParameterCase{"Rc2WithAnUnknownVersion", "1.2.840.113549.3.2",
                                    Wrap(0x30, Concat({Bytes{0x02, 0x01, 0x63}, OctetString(8)})),
                                    kDecrBadKeyLength},
                      ParameterCase{"IvThatIsNoOctetString", "1.2.840.113549.3.7",
                                    Bytes{0x05, 0x00}, kDecrBadParameter}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The rest of the two interfaces ---------------------------------------------------------

TEST_F(EnvelopeTest, EncryptRefusesWhatTheTableCannotDo) {
    Envelope envelope;
    // RC5 is not in the catalogue's table; an effective RC2 length without a version.
    EXPECT_EQ(EncryptToMemory(Pattern(8), "1.2.840.113549.3.9", 0, {&RecipientA()}, &envelope),
              kEncrBadAlgo);
    // 56 is none of the RC2 lengths in the cipher table above (40, 64 and 128), so there is no
    // version number to write into the parameters.
    EXPECT_EQ(EncryptToMemory(Pattern(8), "1.2.840.113549.3.2", 56, {&RecipientA()}, &envelope),
              kEncrBadKeyLength);
    // Both refused calls were given the same envelope, so output from either one would show here.
    EXPECT_TRUE(envelope.recipientInfos.empty());
    EXPECT_TRUE(envelope.encryptedContentInfo.empty());
}

TEST_F(EnvelopeTest, AlgorithmsAndKeyLengthsOfAProvider) {
    std::string name = MS_ENH_RSA_AES_PROV;
    CSPINFO csp{name.data(), PROV_RSA_AES};
    ENCALG_ARR algs{0, nullptr};
    ASSERT_EQ(encrypt_->EnumBulkEncryptionAlgs(&csp, &algs), S_OK);
    std::vector<std::string> oids;
    // The OIDs are copied into strings of our own, because the array and what it points to are
    // gone after VqEncrFree.
    for (DWORD i = 0; i < algs.nAlgos; ++i) oids.push_back(algs.pencAlgos[i].lpszalgOID);
    EXPECT_EQ(encrypt_->VqEncrFree(eEncAlgoArr, reinterpret_cast<LPSTR>(&algs)), S_OK);
    for (const char* oid : {"1.2.840.113549.3.2", "1.2.840.113549.3.4", "1.3.14.3.2.7",
                            "1.2.840.113549.3.7", "2.16.840.1.101.3.4.1.42"}) {
        EXPECT_NE(std::find(oids.begin(), oids.end(), oid), oids.end()) << oid;
    }
    // OFB is left out of the list although the provider answers for it when asked by OID, as the
    // loop below checks. A caller cannot take the list as the full set of what is supported.
    for (const char* ofb :
         {"2.16.840.1.101.3.4.1.3", "2.16.840.1.101.3.4.1.23", "2.16.840.1.101.3.4.1.43"}) {
        EXPECT_EQ(std::find(oids.begin(), oids.end(), ofb), oids.end()) << ofb;
    }

    // Key lengths and support, OFB OIDs included.
    struct LengthCase {
        const char* oid;
        DWORD bits;
    };
    for (const LengthCase& c :
         {LengthCase{"2.16.840.1.101.3.4.1.3", 128}, LengthCase{"2.16.840.1.101.3.4.1.23", 192},
          LengthCase{"2.16.840.1.101.3.4.1.41", 256}, LengthCase{"1.2.840.113549.3.7", 168}}) {
        KEYLENGTH_ARR lengths{0, nullptr};
        ASSERT_EQ(encrypt_->EnumKeyLengths(&csp, c.oid, &lengths), S_OK);
        // Asserted before the first element is read, as an empty array would have nothing at index
        // 0.
        ASSERT_EQ(lengths.nKeylengths, 1u) << c.oid;
        EXPECT_EQ(lengths.pKeyLengths[0], c.bits) << c.oid;
        EXPECT_EQ(encrypt_->VqEncrFree(eKeyLengthArr, reinterpret_cast<LPSTR>(&lengths)), S_OK);
        // Set to the opposite of the expected answer, so that a call which returns S_OK without
        // writing the result is caught.
        LONG valid = 0;
        EXPECT_EQ(encrypt_->DoesCSPSupportAlgo(&csp, c.oid, &valid), S_OK);
        EXPECT_EQ(valid, 1) << c.oid;
    }
    // The Base provider has no AES and no RC5 anywhere.
    std::string base = MS_DEF_PROV;
    CSPINFO baseCsp{base.data(), PROV_RSA_FULL};
    for (const char* oid : {"2.16.840.1.101.3.4.1.2", "1.2.840.113549.3.9"}) {
        LONG valid = 1;
        EXPECT_EQ(encrypt_->DoesCSPSupportAlgo(&baseCsp, oid, &valid), S_OK);
        EXPECT_EQ(valid, 0) << oid;
        // The 7 is a false count with no array behind it; the call has to overwrite it with zero.
        // An algorithm the provider lacks is thus a success with no lengths and not an error.
        KEYLENGTH_ARR lengths{7, nullptr};
        EXPECT_EQ(encrypt_->EnumKeyLengths(&baseCsp, oid, &lengths), S_OK);
        EXPECT_EQ(lengths.nKeylengths, 0u);
    }
}

// A provider the configuration lists is opened on its default key container,
// which must then exist.
TEST_F(EnvelopeTest, ListedProvidersAreOpenedOnTheirDefaultContainer) {
    qvt::win::RegKey listed;
    ASSERT_EQ(
        listed.Create(HKEY_LOCAL_MACHINE, "Software\\Quenda Technologies\\quenda QVT\\Special CSPs",
                      KEY_ALL_ACCESS),
        ERROR_SUCCESS);
    // The value's name is arbitrary and its data differs in letter case from MS_ENH_RSA_AES_PROV,
    // so the test passes only if the entry is found by its data and compared without regard to
    // case.
    ASSERT_EQ(
        listed.WriteString("any name", "microsoft enhanced RSA and AES cryptographic provider"),
        ERROR_SUCCESS);
    Envelope envelope;
    EXPECT_EQ(EncryptToMemory(Pattern(8), "2.16.840.1.101.3.4.1.2", 0, {&RecipientA()}, &envelope),
              static_cast<HRESULT>(0x8004c022));  // NTE_BAD_KEYSET: no default container yet
    HCRYPTPROV container = 0;
    // A null container name stands for the default container, and CRYPT_NEWKEYSET creates it.
    // Releasing the handle does not delete it, so it is there for the next call.
    ASSERT_TRUE(CryptAcquireContext(&container, nullptr, MS_ENH_RSA_AES_PROV, PROV_RSA_AES,
                                    CRYPT_NEWKEYSET));
    CryptReleaseContext(container, 0);
    // The same call as before; the container is all that changed in between, so it was the cause
    // of the failure.
    EXPECT_EQ(EncryptToMemory(Pattern(8), "2.16.840.1.101.3.4.1.2", 0, {&RecipientA()}, &envelope),
              S_OK);
}

TEST_F(EnvelopeTest, ProvidersForEncryptionAndForACipher) {
    // Turns a list into sorted "name/type" strings and frees it, so it may be called once for each
    // filled list and the list's pointers are dead afterwards. Sorting makes the comparison
    // independent of the order in which providers are reported, and the expected vectors must
    // therefore be in sorted order as well.
    auto names = [&](CSPINFO_ARR& list) {
        std::vector<std::string> found;
        for (DWORD i = 0; i < list.nCSPs; ++i) {
            found.push_back(std::string(list.pCSPs[i].cspName) + "/" +
                            std::to_string(list.pCSPs[i].cspType));
        }
        EXPECT_EQ(encrypt_->VqEncrFree(eCSPInfoArr, reinterpret_cast<LPSTR>(&list)), S_OK);
        std::sort(found.begin(), found.end());
        return found;
    };
    const std::string base = std::string(MS_DEF_PROV) + "/1";
    const std::string enhanced = std::string(MS_ENHANCED_PROV) + "/1";
    const std::string aes = std::string(MS_ENH_RSA_AES_PROV) + "/24";
    CSPINFO_ARR list{0, nullptr};
    ASSERT_EQ(encrypt_->EnumCSPs(&list), S_OK);
    EXPECT_EQ(names(list), (std::vector<std::string>{base, enhanced, aes}));

    ASSERT_EQ(encrypt_->EnumCSPsForEncAlgo("2.16.840.1.101.3.4.1.23", &list), S_OK);
    EXPECT_EQ(names(list), (std::vector<std::string>{aes}));
    ASSERT_EQ(encrypt_->EnumCSPsForEncAlgo("1.2.840.113549.3.7", &list), S_OK);
    EXPECT_EQ(names(list), (std::vector<std::string>{enhanced, aes}));
    ASSERT_EQ(encrypt_->EnumCSPsForEncAlgo("1.2.840.113549.3.9", &list), S_OK);
    // An algorithm that no provider has gives S_OK and an empty list.
    EXPECT_EQ(list.nCSPs, 0u);

    struct ValidCase {
        const char* name;
        LONG type;
        LONG valid;
    };
    // The three cases: a known name in other letter case is valid, a known name with the wrong
    // type is not, and neither is a provider that is absent from the list above. The type must
    // match along with the name.
    for (const ValidCase& c :
         {ValidCase{"microsoft enhanced cryptographic provider v1.0", 1, 1},
          ValidCase{MS_ENHANCED_PROV, PROV_RSA_AES, 0}, ValidCase{"Datakey RSA CSP", 1, 0}}) {
        std::string name = c.name;
        CSPINFO csp{name.data(), c.type};
        // Neither 0 nor 1, so an answer that was not written fails in each of the cases.
        LONG valid = -1;
        EXPECT_EQ(encrypt_->IsValidCSP(&csp, &valid), S_OK);
        EXPECT_EQ(valid, c.valid) << c.name << "/" << c.type;
    }
}

// The user's own encryption certificates of a provider, and every recipient certificate:
// those of "MY" first, then those of the address book that are not in "MY".
TEST_F(EnvelopeTest, RecipientCertificatesOfMyStoreAndTheAddressBook) {
    // A is then in "MY" and, with the loop below, in the address book too. It has to appear once
    // in the result, while B comes from the address book alone.
    Hold(RecipientA());
    HCERTSTORE book = CertOpenSystemStore(0, "ADDRESSBOOK");
    ASSERT_NE(book, nullptr);
    for (const Recipient* recipient : {&RecipientA(), &RecipientB()}) {
        // CERT_STORE_ADD_NEW fails if the certificate is already there, so the test also relies on
        // an address book that does not hold these two yet.
        ASSERT_TRUE(CertAddEncodedCertificateToStore(
            book, X509_ASN_ENCODING, recipient->certDer.data(),
            static_cast<DWORD>(recipient->certDer.size()), CERT_STORE_ADD_NEW, nullptr));
    }
    CertCloseStore(book, 0);

    // Collects the names and frees the list, as in the provider test, but without sorting: here
    // the order is part of what is checked.
    auto names = [&](ENCKEYINFO_ARR& list) {
        std::vector<std::string> found;
        for (DWORD i = 0; i < list.nkeys; ++i) {
            const ENCKEYINFO& entry = list.pkeyinfo[i];
            found.push_back(entry.szname);
            EXPECT_NE(std::string(entry.szcertstring).find("Subject:"), std::string::npos);
            EXPECT_EQ(entry.lKeyExpired, 0);
        }
        EXPECT_EQ(encrypt_->VqEncrFree(eEncKeyInfoArr, reinterpret_cast<LPSTR>(&list)), S_OK);
        return found;
    };
    ENCKEYINFO_ARR all{0, nullptr};
    ASSERT_EQ(encrypt_->EnumAllKeyCerts(&all), S_OK);
    ASSERT_EQ(all.nkeys, 2u);
    // The bytes of the first entry have to be compared before names(), which frees the array they
    // lie in.
    EXPECT_TRUE(Bytes(all.pkeyinfo[0].certblob.pbData,
                      all.pkeyinfo[0].certblob.pbData + all.pkeyinfo[0].certblob.cbData) ==
                RecipientA().certDer);
    EXPECT_EQ(names(all), (std::vector<std::string>{"Recipient A", "Recipient B"}));

    std::string aes = MS_ENH_RSA_AES_PROV;
    CSPINFO held{aes.data(), PROV_RSA_AES};
    ENCKEYINFO_ARR mine{0, nullptr};
    ASSERT_EQ(encrypt_->EnumMyCSPKeyCerts(&held, &mine), S_OK);
    EXPECT_EQ(names(mine), (std::vector<std::string>{"Recipient A"}));
    std::string enhanced = MS_ENHANCED_PROV;
    CSPINFO other{enhanced.data(), PROV_RSA_FULL};
    // `mine` can be used again because names() has freed its contents. A's key belongs to the AES
    // provider, so the Enhanced provider has no certificate to show.
    ASSERT_EQ(encrypt_->EnumMyCSPKeyCerts(&other, &mine), S_OK);
    EXPECT_EQ(mine.nkeys, 0u);
}

// A caller's key blob and IV, under the cipher the caller names, give exactly what
// openssl gives; a cipher that is not the key's is refused.
TEST_F(EnvelopeTest, SymmetricEncryptionUsesTheCallersCipherAndIv) {
    const Bytes key = Pattern(16);
    Bytes iv(16, 0x42);
    // The 12 bytes before a plaintext key: type, version, two reserved bytes, then the algorithm
    // and the key's length as little-endian DWORDs. 0E 66 00 00 is 0x660E, CALG_AES_128, and 10 00
    // 00 00 is 16 bytes. With the key behind it the blob has 28 bytes.
    Bytes blob = {PLAINTEXTKEYBLOB, CUR_BLOB_VERSION, 0, 0, 0x0E, 0x66, 0, 0, 16, 0, 0, 0};
    blob.insert(blob.end(), key.begin(), key.end());
    const Bytes data = Pattern(0x10001);
    WriteFile(File("plain.bin"), data);
    Openssl({"enc", "-aes-128-cbc", "-K", Hex(key), "-iv", Hex(iv), "-in",
             File("plain.bin").string(), "-out", File("expected.bin").string()});

    // A writable copy for the blob's non-const pointer; `data` stays untouched for the comparison
    // at the end.
    Bytes input = data;
    ZUL_DATA_BLOB keyBlob{static_cast<DWORD>(blob.size()), blob.data()};
    ZUL_DATA_BLOB ivBlob{static_cast<DWORD>(iv.size()), iv.data()};
    ZUL_DATA_BLOB in{static_cast<DWORD>(input.size()), input.data()};
    ZUL_DATA_BLOB out{0, nullptr};
    SYMM_ENCR_OPN_PARAMS encrypt{
        &keyBlob, &ivBlob, "2.16.840.1.101.3.4.1.2", nullptr, nullptr, 0, nullptr, &in,
        nullptr,  &out};
    ASSERT_EQ(encrypt_->DoSymmEncryption(&encrypt), S_OK);
    // Copied out before the blob is freed, since the ciphertext is also the input of the
    // decryption below.
    const Bytes ciphertext(out.pbData, out.pbData + out.cbData);
    EXPECT_TRUE(ciphertext == ReadFile(File("expected.bin")));
    EXPECT_EQ(encrypt_->VqEncrFree(eZULDataBlob, reinterpret_cast<LPSTR>(&out)), S_OK);

    const std::string opened = File("opened.bin").string();
    Bytes sealed = ciphertext;
    ZUL_DATA_BLOB sealedBlob{static_cast<DWORD>(sealed.size()), sealed.data()};
    // Takes the ciphertext from memory and writes the plaintext to a file, so the two calls
    // together cover both kinds of output.
    SYMM_DECR_OPN_PARAMS decrypt{
        &keyBlob,    "2.16.840.1.101.3.4.1.2", &ivBlob, nullptr, nullptr, 0, nullptr,
        &sealedBlob, opened.c_str(),           nullptr};
    ASSERT_EQ(decrypt_->DoSymmDecryption(&decrypt), S_OK);
    EXPECT_TRUE(ReadFile(File("opened.bin")) == data);

    // A triple DES OID for an AES key.
    encrypt.szOIDEncrAlgo = "1.2.840.113549.3.7";
    // Nothing but the OID differs from the call that succeeded, so the refusal comes from the
    // mismatch between the named cipher and the algorithm in the key blob.
    EXPECT_EQ(encrypt_->DoSymmEncryption(&encrypt), kEncrBadAlgo);
    decrypt.szOIDEncrAlgo = "1.2.840.113549.3.7";
    EXPECT_EQ(decrypt_->DoSymmDecryption(&decrypt), kDecrBadAlgo);
}

TEST_F(EnvelopeTest, FreeKindsAndPasswordsAsTheFamiliesAnswer) {
    SYMM_ENCR_OPN_PARAMS encrypt{};
    // Zeroed parameters are enough, because the password functions are expected to answer that
    // they are not supported and not to complain about a missing field.
    EXPECT_EQ(encrypt_->DoPasswordBasedEncryption(&encrypt), kEncrNotSupported);
    SYMM_DECR_OPN_PARAMS decrypt{};
    EXPECT_EQ(decrypt_->DoPasswordBasedDecryption(&decrypt), kDecrNotSupported);
    ZUL_DATA_BLOB blob{0, nullptr};
    // Each side frees its own kinds of result. eEncAlgoArr is accepted by VqEncrFree in the
    // provider test but refused by VqDecrFree below.
    EXPECT_EQ(encrypt_->VqEncrFree(eHashInfo, reinterpret_cast<LPSTR>(&blob)), kEncrBadDataType);
    EXPECT_EQ(decrypt_->VqDecrFree(eEncAlgoArr, reinterpret_cast<LPSTR>(&blob)), kDecrBadDataType);
    // With a null pointer there is nothing to free, and the answer is S_OK even for a kind that
    // was refused a moment ago.
    EXPECT_EQ(decrypt_->VqDecrFree(eEncAlgoArr, nullptr), S_OK);
}

}  // namespace
}  // namespace workbench::test
