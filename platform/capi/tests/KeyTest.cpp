// Keys, key blobs and encryption, checked against the openssl command.
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>

#include "CapiTestSupport.h"
#include "testing/Files.h"
#include "testing/Tool.h"
#include "win/paths.h"

namespace qvt::capi::test {
namespace {

namespace fs = std::filesystem;
using qvt::test::ReadFile;
using qvt::test::ToHex;
using qvt::test::WriteFile;

// Turns between openssl's big-endian numbers and the little-endian ones of CryptoAPI. The
// parameter is a copy, so the caller's bytes stay as they are.
Bytes Reversed(Bytes bytes) {
    std::reverse(bytes.begin(), bytes.end());
    return bytes;
}

// The components `openssl rsa -text -noout` prints, big-endian without leading zeros, by
// their names there ("modulus", "prime1", ...; "publicExponent" from its decimal value).
std::map<std::string, Bytes> RsaText(const fs::path& key, const char* form = "PEM") {
    const std::string text =
        RunOpenssl({"rsa", "-inform", form, "-in", key.string(), "-text", "-noout"});
    std::map<std::string, Bytes> components;
    std::istringstream lines(text);
    std::string line;
    // The component whose hex lines are being read; empty while the lines belong to none.
    std::string current;
    while (std::getline(lines, line)) {
        // The exponent stands on one line, as in "publicExponent: 65537 (0x10001)". The prefix is
        // 16 characters long, and stoul stops at the blank after the decimal number.
        if (line.rfind("publicExponent: ", 0) == 0) {
            unsigned long value = std::stoul(line.substr(16));
            Bytes bytes;
            // Takes the lowest byte off and puts it in front, which leaves the bytes big-endian:
            // 65537 gives 01, then 00 01, then 01 00 01.
            for (; value != 0; value >>= 8) bytes.insert(bytes.begin(), BYTE(value));
            components["publicExponent"] = bytes;
            // Closes the component before this line, so that no later indented line is added to
            // it.
            current.clear();
        } else if (!line.empty() && line[0] != ' ' && line.back() == ':') {
            // A line that is not indented and ends in a colon, such as "modulus:", opens a
            // component; its name is the line without the colon.
            current = line.substr(0, line.size() - 1);
        } else if (!current.empty() && !line.empty() && line[0] == ' ') {
            // A long number runs over many indented lines, so each is appended to what the
            // component has so far.
            const Bytes part = qvt::test::Hex(line);
            auto& bytes = components[current];
            bytes.insert(bytes.end(), part.begin(), part.end());
        }
    }
    // openssl prints a 00 in front of a number whose top bit is set. It is taken off so that the
    // bytes can be compared with those Field returns.
    for (auto& [name, bytes] : components) {
        while (!bytes.empty() && bytes.front() == 0) bytes.erase(bytes.begin());
    }
    return components;
}

// A field of a blob: `size` little-endian bytes from `offset`, as big-endian bytes without
// leading zeros.
Bytes Field(const Bytes& blob, size_t offset, size_t size) {
    // The range has to lie inside the blob; it is not checked here. The exponent bytes 01 00 01 00
    // become 00 01 00 01 and then, without the leading zero, 01 00 01.
    Bytes field = Reversed(Bytes(blob.begin() + offset, blob.begin() + offset + size));
    while (!field.empty() && field.front() == 0) field.erase(field.begin());
    return field;
}

// Reads the key length in bits, which follows the 8-byte blob header and the 4-byte magic. The
// bytes 00 08 00 00 give 2048. The blob must have at least 16 bytes.
DWORD BlobBits(const Bytes& blob) {
    return blob[12] | blob[13] << 8 | blob[14] << 16 | blob[15] << 24;
}

// The components of a PRIVATEKEYBLOB under the names `openssl rsa -text` uses.
std::map<std::string, Bytes> BlobComponents(const Bytes& blob) {
    // Lengths in bytes, rounded up: 2048 bits give 256 for the modulus and the private exponent
    // and 128 for the five numbers of half that length.
    const size_t full = (BlobBits(blob) + 7) / 8;
    const size_t half = (BlobBits(blob) + 15) / 16;
    std::map<std::string, Bytes> components;
    components["publicExponent"] = Field(blob, 16, 4);
    // The numbers begin after the header (8), the magic, the bit length and the public exponent (4
    // each).
    size_t offset = 20;
    components["modulus"] = Field(blob, offset, full);
    offset += full;
    // The order of the layout, which carries no names or lengths: a changed order would give wrong
    // values without an error. For 2048 bits the blob is 20 + 256 + 5 * 128 + 256 = 1172 bytes
    // long.
    for (const char* name : {"prime1", "prime2", "exponent1", "exponent2", "coefficient"}) {
        components[name] = Field(blob, offset, half);
        offset += half;
    }
    components["privateExponent"] = Field(blob, offset, full);
    return components;
}

// A PRIVATEKEYBLOB of CALG_RSA_KEYX from components, written here from the layout.
Bytes PrivateKeyBlob(const std::map<std::string, Bytes>& c, DWORD bits) {
    // Blob type, version, two reserved bytes and the algorithm CALG_RSA_KEYX in little-endian
    // order, then the magic of a private key.
    Bytes blob = {PRIVATEKEYBLOB, CUR_BLOB_VERSION, 0, 0, 0x00, 0xA4, 0, 0, 'R', 'S', 'A', '2'};
    auto dword = [&blob](DWORD value) {
        // Lowest byte first: 2048 is written 00 08 00 00.
        for (int shift = 0; shift < 32; shift += 8) blob.push_back(BYTE(value >> shift));
    };
    auto field = [&blob](const Bytes& big, size_t size) {
        Bytes little = Reversed(big);
        // Zeros go on at the end, which is the high end of a little-endian number: 12 34 in a
        // field of four bytes becomes 34 12 00 00. This puts back the leading zeros that RsaText
        // took off.
        little.resize(size, 0);
        blob.insert(blob.end(), little.begin(), little.end());
    };
    dword(bits);
    Bytes exponent = c.at("publicExponent");
    DWORD e = 0;
    // Reads the big-endian bytes back into a number: 01 00 01 gives 65537.
    for (BYTE b : exponent) e = e << 8 | b;
    dword(e);
    // The divisions do not round up as in BlobComponents, so the bit length has to be a multiple
    // of 16. A component that is missing from the map makes at() throw.
    field(c.at("modulus"), bits / 8);
    for (const char* name : {"prime1", "prime2", "exponent1", "exponent2", "coefficient"}) {
        field(c.at(name), bits / 16);
    }
    field(c.at("privateExponent"), bits / 8);
    return blob;
}

// Common ground of the key tests: RSA keys made by openssl, new containers, and the way from one
// into the other.
class KeyTest : public CapiTest {
protected:
    fs::path File(const std::string& name) const { return root_ / name; }

    // An RSA key made by openssl, in PEM: each of a test's keys differs from its others (the
    // program's cached keys, made once per program).
    fs::path OpensslKey(int bits = 2048) {
        // GoogleTest makes a new fixture for each test, so the count starts at 0 again and the
        // first key of each test is the same cached one; within a test the names, and so the keys,
        // differ.
        const std::string name = "key" + std::to_string(keys_++);
        const fs::path key = File(name + ".pem");
        // The copy lies in the test's own folder, where OpensslEncrypted also puts its files,
        // because it works beside the PEM it is given.
        fs::copy_file(qvt::test::CachedKey("capi " + name, bits), key,
                      fs::copy_options::overwrite_existing);
        return key;
    }

    // A context on a fresh container of the AES provider.
    HCRYPTPROV Container(const char* name = "keys") {
        // The plain handle belongs to the caller, who puts it into a ScopedProvider. It stays 0
        // when the container cannot be made.
        HCRYPTPROV provider = 0;
        EXPECT_TRUE(CryptAcquireContext(&provider, name, MS_ENH_RSA_AES_PROV, PROV_RSA_AES,
                                        CRYPT_NEWKEYSET))
            << Code(GetLastError());
        return provider;
    }

    // The key pair of `pem` imported into the context's container; 0 when it fails.
    HCRYPTKEY ImportPair(HCRYPTPROV provider, const fs::path& pem) {
        // The length is fixed, so the PEM must hold a 2048-bit key.
        const Bytes blob = PrivateKeyBlob(RsaText(pem), 2048);
        HCRYPTKEY pair = 0;
        // Flags of 0 import the pair without leave to export its private half. The caller owns the
        // handle that comes back.
        EXPECT_TRUE(
            CryptImportKey(provider, blob.data(), static_cast<DWORD>(blob.size()), 0, 0, &pair))
            << Code(GetLastError());
        return pair;
    }

    int keys_ = 0;
};

// Takes a key from openssl through import and export and expects the same bytes, once from the
// handle of the import and once from the container.
TEST_F(KeyTest, PrivateKeyBlobOfAnOpensslKeyComesBackUnchanged) {
    const fs::path pem = OpensslKey();
    const auto components = RsaText(pem);
    const Bytes blob = PrivateKeyBlob(components, 2048);
    // openssl writes the same layout.
    const fs::path msblob = File("openssl.blob");
    RunOpenssl({"rsa", "-in", pem.string(), "-outform", "MSBLOB", "-out", msblob.string()});
    // Settles first that the blob built here is right, so that a difference further down is one of
    // import or export and not of the test's own layout.
    ASSERT_EQ(ToHex(ReadFile(msblob)), ToHex(blob));

    ScopedProvider provider(Container());
    ScopedKey key;
    // CRYPT_EXPORTABLE is what allows the export of the private blob in the next step.
    ASSERT_TRUE(CryptImportKey(provider, blob.data(), static_cast<DWORD>(blob.size()), 0,
                               CRYPT_EXPORTABLE, key.Out()))
        << Code(GetLastError());
    EXPECT_EQ(ToHex(ExportBlob(key, PRIVATEKEYBLOB)), ToHex(blob));

    // The pair went into the container's exchange slot, and comes out the same.
    ScopedKey stored;
    // The blob names CALG_RSA_KEYX, and that decides the slot.
    ASSERT_TRUE(CryptGetUserKey(provider, AT_KEYEXCHANGE, stored.Out()));
    EXPECT_EQ(ToHex(ExportBlob(stored, PRIVATEKEYBLOB)), ToHex(blob));
}

// The other direction: the key is made by CryptoAPI, and openssl reads it and judges its numbers.
TEST_F(KeyTest, PrivateKeyBlobOfAGeneratedKeyIsWhatOpensslReads) {
    ScopedProvider provider(Container());
    ScopedKey key;
    // Length and options share the flags: the length in bits is in the upper half,
    // CRYPT_EXPORTABLE in the lower.
    ASSERT_TRUE(CryptGenKey(provider, AT_KEYEXCHANGE, 2048 << 16 | CRYPT_EXPORTABLE, key.Out()))
        << Code(GetLastError());
    const Bytes blob = ExportBlob(key, PRIVATEKEYBLOB);
    ASSERT_EQ(BlobBits(blob), 2048u);
    const fs::path file = File("generated.blob");
    WriteFile(file, blob);
    // Reading the blob shows just that its layout is right; -check also tests that the primes,
    // exponents and modulus belong together.
    RunOpenssl({"rsa", "-inform", "MSBLOB", "-in", file.string(), "-check", "-noout"});
    const auto components = RsaText(file, "MSBLOB");
    // One side is parsed from openssl's text, the other straight from the blob. Both drop leading
    // zeros, so the two maps can be compared as they are.
    EXPECT_EQ(components, BlobComponents(blob));

    // The public blob is the same modulus and exponent.
    const Bytes publicBlob = ExportBlob(key, PUBLICKEYBLOB);
    ASSERT_EQ(publicBlob.size(), 20u + 256u);
    // The modulus stands at offset 20 here too, as both kinds of blob begin with the same fields.
    EXPECT_EQ(Field(publicBlob, 20, 256), components.at("modulus"));
    // Against a private blob the type differs and the last letter of the magic, 1 in place of 2.
    EXPECT_EQ(Bytes(publicBlob.begin(), publicBlob.begin() + 12),
              Bytes({PUBLICKEYBLOB, 2, 0, 0, 0x00, 0xA4, 0, 0, 'R', 'S', 'A', '1'}));
}

TEST_F(KeyTest, PublicKeyInfoOfAContainersPairIsOpensslsRsaPublicKey) {
    const fs::path pem = OpensslKey();
    const Bytes blob = PrivateKeyBlob(RsaText(pem), 2048);
    ScopedProvider provider(Container());
    ScopedKey key;
    ASSERT_TRUE(
        CryptImportKey(provider, blob.data(), static_cast<DWORD>(blob.size()), 0, 0, key.Out()))
        << Code(GetLastError());
    const fs::path publicDer = File("public.der");
    // Writes the bare PKCS#1 structure of modulus and exponent, without an algorithm around it.
    // That is what the key's bit string has to contain.
    RunOpenssl({"rsa", "-in", pem.string(), "-RSAPublicKey_out", "-outform", "DER", "-out",
                publicDer.string()});

    DWORD size = 0;
    ASSERT_TRUE(
        CryptExportPublicKeyInfo(provider, AT_KEYEXCHANGE, X509_ASN_ENCODING, nullptr, &size))
        << Code(GetLastError());
    // Made of 64-bit words because the structure at its start holds pointers and needs their
    // alignment; size / 8 + 1 words are never fewer than size bytes.
    std::vector<uint64_t> buffer(size / 8 + 1);
    // The structure's pointers lead into the rest of the same buffer, so it can be read as long as
    // the buffer lives.
    auto* info = reinterpret_cast<CERT_PUBLIC_KEY_INFO*>(buffer.data());
    ASSERT_TRUE(CryptExportPublicKeyInfo(provider, AT_KEYEXCHANGE, X509_ASN_ENCODING, info, &size));
    EXPECT_STREQ(info->Algorithm.pszObjId, "1.2.840.113549.1.1.1");
    EXPECT_EQ(ToHex(Bytes(info->Algorithm.Parameters.pbData,
                          info->Algorithm.Parameters.pbData + info->Algorithm.Parameters.cbData)),
              "05 00");
    // The DER of the key is whole bytes, so no bit of the last one is left over.
    EXPECT_EQ(info->PublicKey.cUnusedBits, 0u);
    EXPECT_EQ(Bytes(info->PublicKey.pbData, info->PublicKey.pbData + info->PublicKey.cbData),
              ReadFile(publicDer));

    // The signature slot is empty; a verification context has no container.
    EXPECT_FALSE(
        CryptExportPublicKeyInfo(provider, AT_SIGNATURE, X509_ASN_ENCODING, nullptr, &size));
    EXPECT_EQ(GetLastError(), NTE_NO_KEY);
    ScopedProvider verify(Verify());
    EXPECT_FALSE(
        CryptExportPublicKeyInfo(verify, AT_KEYEXCHANGE, X509_ASN_ENCODING, nullptr, &size));
    EXPECT_EQ(GetLastError(), NTE_NO_KEY);
}

// A session cipher, and the provider that is to make and wrap a key for it. The provider has to
// offer the cipher.
struct SessionCase {
    const char* name;
    const char* provider;
    DWORD type;
    ALG_ID algorithm;
};

class SimpleBlobTest : public KeyTest, public ::testing::WithParamInterface<SessionCase> {};

// Wraps a new session key with a public key that came from openssl, lets openssl unwrap it with
// the private one, and compares the result with the key exported in plain text.
TEST_P(SimpleBlobTest, SessionKeyWrappedForARecipientDecryptsWithOpenssl) {
    const fs::path pem = OpensslKey();
    const fs::path publicDer = File("public.der");
    RunOpenssl({"rsa", "-in", pem.string(), "-RSAPublicKey_out", "-outform", "DER", "-out",
                publicDer.string()});
    Bytes rsaPublicKey = ReadFile(publicDer);

    const SessionCase& c = GetParam();
    // Wrapping needs just the recipient's public key, so a context without a container is enough.
    ScopedProvider provider(Verify(c.provider, c.type));
    CERT_PUBLIC_KEY_INFO info{};
    // An array and not a literal, because the structure takes a pointer to characters that may be
    // written.
    char oid[] = "1.2.840.113549.1.1.1";
    info.Algorithm.pszObjId = oid;
    info.PublicKey.cbData = static_cast<DWORD>(rsaPublicKey.size());
    info.PublicKey.pbData = rsaPublicKey.data();
    ScopedKey recipient;
    ASSERT_TRUE(CryptImportPublicKeyInfo(provider, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, &info,
                                         recipient.Out()))
        << Code(GetLastError());
    ALG_ID recipientAlgorithm = 0;
    DWORD size = sizeof recipientAlgorithm;
    ASSERT_TRUE(CryptGetKeyParam(recipient, KP_ALGID, reinterpret_cast<BYTE*>(&recipientAlgorithm),
                                 &size, 0));
    // The key information says RSA and nothing about its use; the import has to make an exchange
    // key of it, which is the kind that can wrap.
    EXPECT_EQ(recipientAlgorithm, CALG_RSA_KEYX);

    ScopedKey session;
    // CRYPT_EXPORTABLE is needed for both exports below. CRYPT_NO_SALT keeps a 40-bit key, as the
    // base provider makes for RC2, free of added salt.
    ASSERT_TRUE(CryptGenKey(provider, c.algorithm, CRYPT_EXPORTABLE | CRYPT_NO_SALT, session.Out()))
        << Code(GetLastError());
    const Bytes plain = ExportBlob(session, PLAINTEXTKEYBLOB);
    // The key's bytes follow the 8-byte header and a 4-byte length.
    const Bytes sessionKey(plain.begin() + 12, plain.end());

    // The same session key goes through both paddings, so they have to lead to the same result.
    for (const bool oaep : {false, true}) {
        const Bytes simple = ExportBlob(session, SIMPLEBLOB, recipient, oaep ? CRYPT_OAEP : 0);
        // Header and wrapping algorithm take 12 bytes; the rest is one RSA block of the
        // recipient's 2048 bits.
        ASSERT_EQ(simple.size(), 12u + 256u);
        EXPECT_EQ(simple[0], SIMPLEBLOB);
        // The header names the cipher of the wrapped key, and the field after it the algorithm
        // that wraps. Two bytes of each are enough, as the values fit in 16 bits.
        EXPECT_EQ(simple[4] | simple[5] << 8, static_cast<int>(c.algorithm));
        EXPECT_EQ(simple[8] | simple[9] << 8, static_cast<int>(CALG_RSA_KEYX));
        const fs::path wrapped = File("wrapped.bin");
        const fs::path unwrapped = File("unwrapped.bin");
        // The block is little-endian in the blob, and openssl decrypts it big-endian.
        WriteFile(wrapped, Reversed(Bytes(simple.begin() + 12, simple.end())));
        std::vector<std::string> arguments = {
            "pkeyutl", "-decrypt",       "-inkey", pem.string(),
            "-in",     wrapped.string(), "-out",   unwrapped.string()};
        // Without this option openssl expects the PKCS#1 v1.5 padding of the first round.
        if (oaep) arguments.insert(arguments.end(), {"-pkeyopt", "rsa_padding_mode:oaep"});
        RunOpenssl(arguments);
        EXPECT_EQ(ToHex(ReadFile(unwrapped)), ToHex(sessionKey)) << (oaep ? "OAEP" : "PKCS#1");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ciphers, SimpleBlobTest,
    ::testing::Values(SessionCase{"AES256", MS_ENH_RSA_AES_PROV, PROV_RSA_AES, CALG_AES_256},
                      SessionCase{"TripleDes", MS_ENHANCED_PROV, PROV_RSA_FULL, CALG_3DES},
                      SessionCase{"Rc2Base", MS_DEF_PROV, PROV_RSA_FULL, CALG_RC2},
                      SessionCase{"Rc4", MS_ENHANCED_PROV, PROV_RSA_FULL, CALG_RC4}),
    [](const auto& info) { return std::string(info.param.name); });

// `secret` encrypted by openssl (PKCS#1 v1.5) for the key in `pem`, little-endian as
// CryptoAPI holds the block.
Bytes OpensslEncrypted(const fs::path& pem, const Bytes& secret) {
    // The two files lie beside the PEM under fixed names, so the next call for a key in the same
    // folder uses them again.
    const fs::path plain = pem.parent_path() / "secret.bin";
    const fs::path wrapped = pem.parent_path() / "wrapped.bin";
    WriteFile(plain, secret);
    RunOpenssl({"pkeyutl", "-encrypt", "-inkey", pem.string(), "-in", plain.string(), "-out",
                wrapped.string()});
    return Reversed(ReadFile(wrapped));
}

// openssl plays the sender here: the blob is put together by hand around a block it encrypted, and
// the container's private key has to open it.
TEST_F(KeyTest, SimpleBlobMadeByOpensslImportsWithTheContainersKey) {
    const fs::path pem = OpensslKey();
    ScopedProvider provider(Container());
    ScopedKey exchange(ImportPair(provider, pem));
    // ImportPair records a failure but cannot end the test, so that is done here.
    ASSERT_NE(exchange.Get(), 0u);

    const Bytes sessionKey = qvt::test::Hex("00112233445566778899aabbccddeeff");
    Bytes simple = {SIMPLEBLOB, 2, 0, 0, 0x0E, 0x66, 0, 0, 0x00, 0xA4, 0, 0};  // AES-128, RSA_KEYX
    const Bytes encrypted = OpensslEncrypted(pem, sessionKey);
    simple.insert(simple.end(), encrypted.begin(), encrypted.end());

    ScopedKey session;
    // The pair is handed in as the key that unwraps. The new key is made exportable so that its
    // bytes can be compared.
    ASSERT_TRUE(CryptImportKey(provider, simple.data(), static_cast<DWORD>(simple.size()), exchange,
                               CRYPT_EXPORTABLE | CRYPT_NO_SALT, session.Out()))
        << Code(GetLastError());
    const Bytes exported = ExportBlob(session, PLAINTEXTKEYBLOB);
    EXPECT_EQ(ToHex(Bytes(exported.begin() + 12, exported.end())), ToHex(sessionKey));

    // Without the key pair it does not import; with a damaged block it does not either.
    HCRYPTKEY none = 0;
    // No unwrapping key is named, and the pair in the container is not taken in its place.
    EXPECT_FALSE(
        CryptImportKey(provider, simple.data(), static_cast<DWORD>(simple.size()), 0, 0, &none));
    EXPECT_EQ(Code(GetLastError()), Code(NTE_BAD_KEY));
    // Byte 20 lies in the encrypted block, which begins at 12. One changed bit there spoils the
    // whole RSA result, and with it the padding.
    simple[20] ^= 0x01;
    EXPECT_FALSE(CryptImportKey(provider, simple.data(), static_cast<DWORD>(simple.size()),
                                exchange, 0, &none));
    EXPECT_EQ(Code(GetLastError()), Code(NTE_BAD_DATA));
}

// Decrypts an RSA block directly with the pair, then tries the ways in which that must fail.
TEST_F(KeyTest, KeyExchangePairDecryptsABlockOpensslEncrypted) {
    const fs::path pem = OpensslKey();
    ScopedProvider provider(Container());
    ScopedKey exchange(ImportPair(provider, pem));
    ASSERT_NE(exchange.Get(), 0u);
    const Bytes secret = qvt::test::Hex("0123456789abcdeffedcba9876543210");
    const Bytes block = OpensslEncrypted(pem, secret);

    // Only in one final call; the plaintext replaces the block.
    Bytes data = block;
    // Goes in as the length of the block and comes back as that of the plaintext, so it is set
    // again before each later attempt.
    DWORD length = static_cast<DWORD>(data.size());
    // An RSA block cannot be taken in parts, so a call that is not final is refused. The next call
    // uses the same buffer and length, so the refusal must have left both alone.
    EXPECT_FALSE(CryptDecrypt(exchange, 0, FALSE, 0, data.data(), &length));
    EXPECT_EQ(Code(GetLastError()), Code(NTE_BAD_DATA));
    ASSERT_TRUE(CryptDecrypt(exchange, 0, TRUE, 0, data.data(), &length)) << Code(GetLastError());
    // The padding is gone, and length has shrunk from the block's 256 bytes to the 16 of the
    // secret.
    EXPECT_EQ(ToHex(Bytes(data.begin(), data.begin() + length)), ToHex(secret));

    // A damaged block, and a public key alone, decrypt nothing.
    data = block;
    data[5] ^= 0x40;
    length = static_cast<DWORD>(data.size());
    EXPECT_FALSE(CryptDecrypt(exchange, 0, TRUE, 0, data.data(), &length));
    EXPECT_EQ(Code(GetLastError()), Code(NTE_BAD_DATA));
    // Exporting and importing the public half gives a handle without a private key, though the
    // container that holds the private one is open in the same context.
    const Bytes publicBlob = ExportBlob(exchange, PUBLICKEYBLOB);
    ScopedKey publicKey;
    ASSERT_TRUE(CryptImportKey(provider, publicBlob.data(), static_cast<DWORD>(publicBlob.size()),
                               0, 0, publicKey.Out()));
    data = block;
    length = static_cast<DWORD>(data.size());
    EXPECT_FALSE(CryptDecrypt(publicKey, 0, TRUE, 0, data.data(), &length));
    EXPECT_EQ(Code(GetLastError()), Code(NTE_BAD_KEY));
}

// A block cipher in CBC mode, with openssl's name for the same cipher and key length.
struct CipherCase {
    const char* name;
    const char* provider;
    DWORD type;
    ALG_ID algorithm;
    const char* opensslCipher;
    size_t keyBytes;
    // Used as the length of the IV and as the room a final call needs for its padding.
    size_t blockBytes;
    bool legacy;  // the cipher is in OpenSSL's legacy provider
};

// Sets openssl and CryptoAPI the same task, with the same key, IV and data and the cipher of the
// test's case.
class EncryptTest : public KeyTest, public ::testing::WithParamInterface<CipherCase> {
protected:
    Bytes OpensslEncrypt(const Bytes& key, const Bytes& iv, const Bytes& data) {
        const CipherCase& c = GetParam();
        const fs::path in = File("plain.bin");
        const fs::path out = File("cipher.bin");
        WriteFile(in, data);
        // Padding is not switched off, so openssl fills the last block as a final CryptEncrypt
        // does, and the two outputs can be equal to the end.
        std::vector<std::string> arguments = {"enc",        std::string("-") + c.opensslCipher,
                                              "-e",         "-K",
                                              HexText(key), "-in",
                                              in.string(),  "-out",
                                              out.string()};
        if (!iv.empty()) arguments.insert(arguments.end(), {"-iv", HexText(iv)});
        // Naming a provider keeps openssl from loading its default one by itself, so both are
        // named.
        if (c.legacy)
            arguments.insert(arguments.end(), {"-provider", "legacy", "-provider", "default"});
        RunOpenssl(arguments);
        return ReadFile(out);
    }

    // A session key of the case with a known key and IV.
    void ImportKey(const Bytes& key, const Bytes& iv, ScopedProvider& provider, ScopedKey& handle) {
        const CipherCase& c = GetParam();
        *provider.Out() = Verify(c.provider, c.type);
        // The plain text blob is the way to give CryptoAPI a key of known bytes.
        const Bytes blob = PlainTextKeyBlob(c.algorithm, key);
        ASSERT_TRUE(CryptImportKey(provider, blob.data(), static_cast<DWORD>(blob.size()), 0,
                                   CRYPT_EXPORTABLE, handle.Out()))
            << Code(GetLastError());
        // With an empty IV the key keeps the one it was imported with.
        if (!iv.empty()) {
            ASSERT_TRUE(CryptSetKeyParam(handle, KP_IV, iv.data(), 0));
        }
    }
};

// Encrypts or decrypts `data` in calls of `chunk` bytes (the last one final), with room for
// a block of padding.
Bytes InChunks(bool encrypt, HCRYPTKEY key, const Bytes& data, size_t chunk, size_t block) {
    // The loop runs at least once, so that empty data still gets the final call that writes its
    // padding. A chunk has to be a multiple of the cipher's block wherever it is not the last,
    // since a call that is not final takes whole blocks: 200000 bytes in chunks of 65536 make
    // three such calls and a final one of 3392 bytes.
    Bytes out;
    size_t done = 0;
    do {
        const size_t piece = std::min(chunk, data.size() - done);
        const bool final = done + piece == data.size();
        Bytes buffer(data.begin() + done, data.begin() + done + piece);
        // The call works in place, and an encrypting final call can grow the data by up to one
        // block.
        buffer.resize(piece + block);
        // The length of the data going in; after the call, that of the result.
        DWORD length = static_cast<DWORD>(piece);
        const BOOL succeeded = encrypt ? CryptEncrypt(key, 0, final, 0, buffer.data(), &length,
                                                      static_cast<DWORD>(buffer.size()))
                                       : CryptDecrypt(key, 0, final, 0, buffer.data(), &length);
        EXPECT_TRUE(succeeded) << Code(GetLastError());
        // Takes what the call reports and not the whole buffer, whose end is spare room.
        out.insert(out.end(), buffer.begin(), buffer.begin() + length);
        done += piece;
    } while (done < data.size());
    return out;
}
Bytes EncryptInChunks(HCRYPTKEY key, const Bytes& data, size_t chunk, size_t block) {
    return InChunks(true, key, data, chunk, block);
}
Bytes DecryptInChunks(HCRYPTKEY key, const Bytes& data, size_t chunk) {
    // Decrypting does not make data longer, so no room is added.
    return InChunks(false, key, data, chunk, 0);
}

// Encrypts with both sides and compares, then decrypts openssl's output, for sizes chosen round
// the ends of blocks and chunks.
TEST_P(EncryptTest, EqualsOpensslWholeAndIn64KiBChunks) {
    const CipherCase& c = GetParam();
    Bytes key(c.keyBytes);
    // Fixed bytes that differ from place to place, so that a key or IV read in another order would
    // be noticed.
    for (size_t i = 0; i < key.size(); ++i) key[i] = BYTE(0x31 + 7 * i);
    Bytes iv(c.blockBytes);
    for (size_t i = 0; i < iv.size(); ++i) iv[i] = BYTE(0xA0 + i);
    ScopedProvider provider;
    ScopedKey handle;
    ImportKey(key, iv, provider, handle);

    // Less than a block; one full block, which gets a whole block of padding; one full chunk; one
    // byte more, so that the final call holds a single byte; and several chunks.
    for (const size_t size :
         {size_t{1}, c.blockBytes, size_t{65536}, size_t{65537}, size_t{200000}}) {
        Bytes data(size);
        for (size_t i = 0; i < size; ++i) data[i] = BYTE(i * 131 + i / 251);
        const Bytes expected = OpensslEncrypt(key, iv, data);
        // One final call, then 64 KiB calls: the final call put the key back to its IV.
        EXPECT_EQ(EncryptInChunks(handle, data, data.size(), c.blockBytes), expected) << size;
        // In the chunks before the last the chaining value has to be carried from call to call; if
        // it were not, the output would differ from the second chunk on.
        EXPECT_EQ(EncryptInChunks(handle, data, 65536, c.blockBytes), expected) << size;
        // The ciphertext is longer than the data: 65536 bytes make 65552 with AES, so the final
        // call gets one block of nothing but padding and has to return no bytes.
        EXPECT_EQ(DecryptInChunks(handle, expected, 65536), data) << size;
        EXPECT_EQ(DecryptInChunks(handle, expected, expected.size()), data) << size;
    }
}

TEST_P(EncryptTest, FinalCallChecksThePadding) {
    const CipherCase& c = GetParam();
    ScopedProvider provider;
    ScopedKey handle;
    ImportKey(Bytes(c.keyBytes, 0x42), Bytes(c.blockBytes, 0), provider, handle);
    // Whole blocks, so the ciphertext has a fourth block that holds padding alone.
    Bytes data(3 * c.blockBytes, 0x11);
    const Bytes good = EncryptInChunks(handle, data, data.size(), c.blockBytes);

    Bytes tampered = good;
    // A change in the last ciphertext block garbles the padding it decrypts to. Key, IV and data
    // are fixed, so the garbled bytes are the same in each run.
    tampered.back() ^= 0x5A;
    DWORD length = static_cast<DWORD>(tampered.size());
    EXPECT_FALSE(CryptDecrypt(handle, 0, TRUE, 0, tampered.data(), &length));
    EXPECT_EQ(Code(GetLastError()), Code(NTE_BAD_DATA));

    // Not a whole number of blocks, in a non-final or a final call.
    Bytes odd(c.blockBytes + 1, 0);
    for (const BOOL final : {FALSE, TRUE}) {
        length = static_cast<DWORD>(odd.size());
        EXPECT_FALSE(CryptDecrypt(handle, 0, final, 0, odd.data(), &length));
        EXPECT_EQ(Code(GetLastError()), Code(NTE_BAD_DATA));
        length = static_cast<DWORD>(odd.size());
        // Encrypting is tried in the non-final round alone: a final call would pad the odd length,
        // which is allowed.
        if (!final) {
            EXPECT_FALSE(CryptEncrypt(handle, 0, final, 0, odd.data(), &length, length));
            EXPECT_EQ(Code(GetLastError()), Code(NTE_BAD_DATA));
        }
    }
    // The key still works after the failures.
    EXPECT_EQ(DecryptInChunks(handle, good, good.size()), data);
}

// Key lengths are in bytes: triple DES takes three DES keys of 8, and the 40 bits of the RC2 case
// are 5.
INSTANTIATE_TEST_SUITE_P(
    Ciphers, EncryptTest,
    ::testing::Values(
        CipherCase{"Aes128Cbc", MS_ENH_RSA_AES_PROV, PROV_RSA_AES, CALG_AES_128, "aes-128-cbc", 16,
                   16, false},
        CipherCase{"Aes256Cbc", MS_ENH_RSA_AES_PROV, PROV_RSA_AES, CALG_AES_256, "aes-256-cbc", 32,
                   16, false},
        CipherCase{"TripleDesCbc", MS_ENHANCED_PROV, PROV_RSA_FULL, CALG_3DES, "des-ede3-cbc", 24,
                   8, false},
        CipherCase{"DesCbc", MS_DEF_PROV, PROV_RSA_FULL, CALG_DES, "des-cbc", 8, 8, true},
        CipherCase{"Rc2_40Cbc", MS_DEF_PROV, PROV_RSA_FULL, CALG_RC2, "rc2-40-cbc", 5, 8, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(KeyTest, SizeQueryAndShortBufferTellTheLengthNeeded) {
    ScopedProvider provider(Verify(MS_ENH_RSA_AES_PROV, PROV_RSA_AES));
    ScopedKey key;
    ASSERT_TRUE(CryptGenKey(provider, CALG_AES_128, 0, key.Out()));
    DWORD length = 20;
    // With a null buffer nothing is encrypted; the length comes back as 32, which is 20 padded to
    // the next multiple of 16.
    ASSERT_TRUE(CryptEncrypt(key, 0, TRUE, 0, nullptr, &length, 0));
    EXPECT_EQ(length, 32u);
    Bytes buffer(20, 0x33);
    length = 20;
    // One byte short of the need. The call fails, but still reports the 32 bytes.
    EXPECT_FALSE(CryptEncrypt(key, 0, TRUE, 0, buffer.data(), &length, 31));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
    EXPECT_EQ(length, 32u);
    length = 16;  // a non-final call produces no padding
    // A final call would answer 32 here, as a full block gets another one of padding.
    ASSERT_TRUE(CryptEncrypt(key, 0, FALSE, 0, nullptr, &length, 0));
    EXPECT_EQ(length, 16u);
}

// What a key made without a stated length has to report about itself.
struct KeyParamCase {
    const char* name;
    const char* provider;
    DWORD type;
    ALG_ID algorithm;
    // Counts the parity bits of DES keys too: 64 for DES and 128 for triple DES with two keys.
    DWORD keyBits;
    // 0 stands for a stream cipher, which has no mode, padding or IV to ask for.
    DWORD blockBits;
};

class KeyParamTest : public CapiTest, public ::testing::WithParamInterface<KeyParamCase> {};

DWORD GetDword(HCRYPTKEY key, DWORD param) {
    // Starts with a value that no parameter asked for here has, so an answer that was not written
    // cannot pass for a right one.
    DWORD value = 0xFFFFFFFF;
    DWORD size = sizeof value;
    EXPECT_TRUE(CryptGetKeyParam(key, param, reinterpret_cast<BYTE*>(&value), &size, 0))
        << param << " " << Code(GetLastError());
    return value;
}

TEST_P(KeyParamTest, GeneratedKeysReportTheProvidersDefaults) {
    const KeyParamCase& c = GetParam();
    ScopedProvider provider(Verify(c.provider, c.type));
    ScopedKey key;
    // The upper half of the flags is 0, so the provider chooses the length: for RC2 that is 40
    // bits in the base provider and 128 in the Enhanced one.
    ASSERT_TRUE(CryptGenKey(provider, c.algorithm, CRYPT_EXPORTABLE, key.Out()))
        << Code(GetLastError());
    EXPECT_EQ(GetDword(key, KP_ALGID), c.algorithm);
    EXPECT_EQ(GetDword(key, KP_KEYLEN), c.keyBits);
    EXPECT_EQ(GetDword(key, KP_BLOCKLEN), c.blockBits);
    EXPECT_NE(GetDword(key, KP_PERMISSIONS) & CRYPT_EXPORT, 0u);
    if (c.blockBits != 0) {
        EXPECT_EQ(GetDword(key, KP_MODE), CRYPT_MODE_CBC);
        EXPECT_EQ(GetDword(key, KP_PADDING), PKCS5_PADDING);
        // Four bytes longer than the IV and filled with another value, so the call itself has to
        // say how long the IV is.
        Bytes iv(c.blockBits / 8 + 4, 0x77);
        DWORD size = static_cast<DWORD>(iv.size());
        ASSERT_TRUE(CryptGetKeyParam(key, KP_IV, iv.data(), &size, 0));
        // A new key starts with an IV of zeros, one block long.
        EXPECT_EQ(Bytes(iv.begin(), iv.begin() + size), Bytes(c.blockBits / 8, 0));
    }
    if (c.algorithm == CALG_RC2) {
        // RC2 can use fewer bits than its key has; by default it uses all of them.
        EXPECT_EQ(GetDword(key, KP_EFFECTIVE_KEYLEN), c.keyBits);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ciphers, KeyParamTest,
    ::testing::Values(
        KeyParamCase{"Rc2Base", MS_DEF_PROV, PROV_RSA_FULL, CALG_RC2, 40, 64},
        KeyParamCase{"Rc2Enhanced", MS_ENHANCED_PROV, PROV_RSA_FULL, CALG_RC2, 128, 64},
        KeyParamCase{"Rc4Base", MS_DEF_PROV, PROV_RSA_FULL, CALG_RC4, 40, 0},
        KeyParamCase{"Des", MS_DEF_PROV, PROV_RSA_FULL, CALG_DES, 64, 64},
        KeyParamCase{"TripleDes112", MS_ENHANCED_PROV, PROV_RSA_FULL, CALG_3DES_112, 128, 64},
        KeyParamCase{"Aes192", MS_ENH_RSA_AES_PROV, PROV_RSA_AES, CALG_AES_192, 192, 128}),
    [](const auto& info) { return std::string(info.param.name); });

// Encrypts one block of zeros under the same RC2 key before and after a parameter changes, with
// openssl's result as the reference.
TEST_F(KeyTest, EffectiveLengthAndModeChangeTheCipher) {
    ScopedProvider provider(Verify(MS_ENHANCED_PROV));
    const Bytes blob =
        PlainTextKeyBlob(CALG_RC2, qvt::test::Hex("0102030405060708090a0b0c0d0e0f10"));
    ScopedKey rc2;
    ASSERT_TRUE(
        CryptImportKey(provider, blob.data(), static_cast<DWORD>(blob.size()), 0, 0, rc2.Out()));
    // ECB leaves the IV out, so the block depends on the key and its effective length alone.
    const DWORD ecb = CRYPT_MODE_ECB;
    ASSERT_TRUE(CryptSetKeyParam(rc2, KP_MODE, reinterpret_cast<const BYTE*>(&ecb), 0));
    auto encryptZeros = [&rc2] {
        Bytes block(8, 0);
        DWORD length = 8;
        // Not final, so there is no padding and 8 bytes stay 8.
        EXPECT_TRUE(CryptEncrypt(rc2, 0, FALSE, 0, block.data(), &length, 8));
        return block;
    };
    // openssl keys RC2 with as many effective bits as the key has.
    const fs::path in = root_ / "zeros.bin";
    const fs::path out = root_ / "rc2.bin";
    WriteFile(in, Bytes(8, 0));
    RunOpenssl({"enc", "-rc2-ecb", "-nopad", "-K", "0102030405060708090a0b0c0d0e0f10", "-in",
                in.string(), "-out", out.string(), "-provider", "legacy", "-provider", "default"});
    // No effective length has been set yet, so the key's 128 bits count in full.
    EXPECT_EQ(encryptZeros(), ReadFile(out));
    const DWORD bits = 64;
    ASSERT_TRUE(
        CryptSetKeyParam(rc2, KP_EFFECTIVE_KEYLEN, reinterpret_cast<const BYTE*>(&bits), 0));
    // The key's bytes are the same, but with 64 effective bits the result has to differ from the
    // reference.
    EXPECT_NE(encryptZeros(), ReadFile(out));

    for (const DWORD mode : {DWORD{9}, CRYPT_MODE_CFB}) {  // RC2 has no 8-bit CFB
        EXPECT_FALSE(CryptSetKeyParam(rc2, KP_MODE, reinterpret_cast<const BYTE*>(&mode), 0));
        EXPECT_EQ(Code(GetLastError()), Code(NTE_BAD_DATA));
    }
    // The parameter is unknown, so the value handed along does not matter.
    EXPECT_FALSE(CryptSetKeyParam(rc2, 999, reinterpret_cast<const BYTE*>(&ecb), 0));
    EXPECT_EQ(Code(GetLastError()), Code(NTE_BAD_TYPE));
}

TEST_F(KeyTest, ContainerKeySurvivesANewProcess) {
    // Another process makes the container and prints the public key as hex, so nothing kept in
    // this process's memory can help to open it.
    const auto made = qvt::test::RunTool({CAPI_TEST_HELPER, "genkey", "Carried"});
    ASSERT_EQ(made.exitCode, 0) << made.errors;
    const Bytes publicBlob = qvt::test::Hex(made.output);

    ScopedProvider provider;
    // The helper was given "Carried", so this also shows that the case of a container's name does
    // not count.
    ASSERT_TRUE(CryptAcquireContext(provider.Out(), "carried", MS_ENHANCED_PROV, PROV_RSA_FULL, 0));
    ScopedKey pair;
    ASSERT_TRUE(CryptGetUserKey(provider, AT_KEYEXCHANGE, pair.Out())) << Code(GetLastError());
    EXPECT_EQ(ToHex(ExportBlob(pair, PUBLICKEYBLOB)), ToHex(publicBlob));
    ScopedKey publicKey;
    EXPECT_TRUE(CryptImportKey(provider, publicBlob.data(), static_cast<DWORD>(publicBlob.size()),
                               0, 0, publicKey.Out()))
        << Code(GetLastError());

    // Its private half came back too: a session key wrapped for it unwraps.
    ScopedKey session;
    ASSERT_TRUE(CryptGenKey(provider, CALG_3DES, CRYPT_EXPORTABLE, session.Out()));
    // Wraps with the public half and unwraps with the private one, which proves that the private
    // key is there although it cannot be exported.
    const Bytes simple = ExportBlob(session, SIMPLEBLOB, pair);
    ScopedKey unwrapped;
    ASSERT_TRUE(CryptImportKey(provider, simple.data(), static_cast<DWORD>(simple.size()), pair,
                               CRYPT_EXPORTABLE, unwrapped.Out()))
        << Code(GetLastError());
    EXPECT_EQ(ExportBlob(unwrapped, PLAINTEXTKEYBLOB), ExportBlob(session, PLAINTEXTKEYBLOB));
    // Not exportable, as the other process made it.
    DWORD size = 0;
    // Refused already when just the size is asked for.
    EXPECT_FALSE(CryptExportKey(pair, 0, PRIVATEKEYBLOB, 0, nullptr, &size));
    EXPECT_EQ(Code(GetLastError()), Code(NTE_BAD_KEY_STATE));
}

// Makes a key whose private numbers are known through an export, then looks for them in the files
// that store it.
TEST_F(KeyTest, PrivateKeysAreStoredEncryptedInFilesOnlyTheUserReads) {
    ScopedProvider provider(Container("secret keys"));
    ScopedKey key;
    ASSERT_TRUE(CryptGenKey(provider, AT_SIGNATURE, CRYPT_EXPORTABLE, key.Out()));
    const auto components = BlobComponents(ExportBlob(key, PRIVATEKEYBLOB));
    for (const fs::path& file : {root_ / "Crypto" / "RSA", root_ / "Crypto" / "Protect"}) {
        struct stat info {};
        ASSERT_EQ(::stat(file.c_str(), &info), 0);
        // The folder is for its owner alone, so others cannot even list the names in it.
        EXPECT_EQ(info.st_mode & 0777, 0700u) << file;
        for (const auto& entry : fs::directory_iterator(file)) {
            // lstat looks at the entry itself; stat would follow a link and report the mode of its
            // target.
            ASSERT_EQ(::lstat(entry.path().c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 0077, 0u) << entry.path();
            const Bytes content = ReadFile(entry.path());
            const std::string text(content.begin(), content.end());
            // The numbers that would give the key away, searched for as hex text and as raw
            // big-endian bytes.
            for (const char* name : {"privateExponent", "prime1", "prime2"}) {
                EXPECT_EQ(text.find(HexText(components.at(name))), std::string::npos) << name;
                const std::string raw(components.at(name).begin(), components.at(name).end());
                EXPECT_EQ(text.find(raw), std::string::npos) << name;
            }
        }
    }
}

// Without a keyring in the session (no session bus here: the system root unsets it), the
// protection key is a file of the system root, readable by the user alone.
TEST_F(KeyTest, WithoutAKeyringTheProtectionKeyIsAFileOfTheSystemRoot) {
    ScopedProvider provider(Container("file kept"));
    ScopedKey key;
    // Storing a pair is what needs the protection key, so after this the file has to be there.
    ASSERT_TRUE(CryptGenKey(provider, AT_SIGNATURE, 0, key.Out()));
    const fs::path masterKey = root_ / "Crypto" / "Protect" / "masterkey";
    struct stat info {};
    ASSERT_EQ(::stat(masterKey.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(fs::file_size(masterKey), 32u);
}

// In a session with a keyring (a D-Bus session of its own with gnome-keyring's Secret
// Service), the protection key is kept there: a key of the file moves into the keyring at
// its first use and the file goes, new containers use it, and without the keyring those
// containers no longer open. The program runs this test again inside such a session.
TEST_F(KeyTest, WithAKeyringTheProtectionKeyIsKeptThereAndAFileKeyMovesThere) {
    // Tells the two runs of this test apart: it is set just in the inner one, which the outer run
    // starts below.
    const char* bus = std::getenv("QVT_KEYRING_BUS");
    if (bus == nullptr) {
        for (const char* tool : {"/usr/bin/dbus-run-session", "/usr/bin/gnome-keyring-daemon",
                                 "/usr/bin/secret-tool"}) {
            if (!fs::exists(tool)) GTEST_SKIP() << tool << " is not installed";
        }
        const fs::path home = root_ / "home";
        // The keyring writes its files below HOME and the runtime folder, so both are moved into
        // the test's root and the user's own keyring is left alone.
        fs::create_directories(home / "run");
        // A runtime folder has to be accessible to its owner only.
        fs::permissions(home / "run", fs::perms::owner_all);
        qvt::test::ScopedEnv homeEnv("HOME", home.string());
        qvt::test::ScopedEnv runtime("XDG_RUNTIME_DIR", (home / "run").string());
        // The running test program itself, to be started again in the new session.
        const std::string self = fs::read_symlink("/proc/self/exe").string();
        // The shell unlocks a keyring for the new session and then replaces itself with this
        // program, which it gets as $0. The session's bus address is handed over under another
        // name, because the fixture unsets the usual variable and the inner run must begin without
        // a keyring. The filter has to match this test's name.
        const auto run = qvt::test::RunTool(
            {"/usr/bin/dbus-run-session", "--", "/bin/sh", "-c",
             "printf 'login password' | gnome-keyring-daemon --unlock --components=secrets "
             ">/dev/null && QVT_KEYRING_BUS=\"$DBUS_SESSION_BUS_ADDRESS\" exec \"$0\" "
             "--gtest_filter=KeyTest.WithAKeyringTheProtectionKeyIsKeptThereAndAFileKeyMovesThere",
             self});
        EXPECT_EQ(run.exitCode, 0) << run.output << run.errors;
        // An exit code of 0 is not enough: a run in which the filter matched nothing, or the test
        // was skipped, has it too.
        EXPECT_NE(run.output.find("[  PASSED  ] 1 test."), std::string::npos) << run.output;
        return;
    }
    const fs::path masterKey = root_ / "Crypto" / "Protect" / "masterkey";
    Bytes publicKey;
    {
        // Made while the session had no keyring: the key is in the file.
        ScopedProvider provider(Container("older"));
        ScopedKey key;
        ASSERT_TRUE(CryptGenKey(provider, AT_SIGNATURE, 0, key.Out()));
        publicKey = ExportBlob(key, PUBLICKEYBLOB);
        // Makes sure that there is a file to move before the keyring comes into play.
        ASSERT_TRUE(fs::exists(masterKey));
    }
    // Opens a container that exists and fetches its signature key, and returns the error of
    // whichever step fails, as the caller cannot tell in advance which one needs the protection
    // key.
    const auto open = [&](const char* name, ScopedKey* key) {
        ScopedProvider provider;
        if (!CryptAcquireContext(provider.Out(), name, MS_ENH_RSA_AES_PROV, PROV_RSA_AES, 0)) {
            return GetLastError();
        }
        return CryptGetUserKey(provider, AT_SIGNATURE, key->Out()) ? DWORD{ERROR_SUCCESS}
                                                                   : GetLastError();
    };
    {
        // From here to the end of the block the session's bus, and with it the keyring, can be
        // reached.
        qvt::test::ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", std::string(bus));
        ScopedKey older;
        ASSERT_EQ(Code(open("older", &older)), Code(ERROR_SUCCESS));
        // The same pair as before the move, so the protection key was carried over and not made
        // anew.
        EXPECT_EQ(ToHex(ExportBlob(older, PUBLICKEYBLOB)), ToHex(publicKey));
        EXPECT_FALSE(fs::exists(masterKey)) << "the file key stayed beside the containers";
        // The Secret Service itself holds it, under this system root.
        const auto stored =
            qvt::test::RunTool({"/usr/bin/secret-tool", "lookup", "root", qvt::win::SystemRoot()});
        // As many bytes as the file had: the key is kept whole in the keyring.
        EXPECT_EQ(stored.output.size(), 32u) << stored.errors;

        ScopedProvider provider(Container("newer"));
        ScopedKey newer;
        ASSERT_TRUE(CryptGenKey(provider, AT_SIGNATURE, 0, newer.Out()));
        ScopedKey again;
        EXPECT_EQ(Code(open("newer", &again)), Code(ERROR_SUCCESS));
        // A container made with the keyring at hand must not bring the file back.
        EXPECT_FALSE(fs::exists(masterKey));
    }
    // A copy of the folder carries no key along: without the keyring nothing opens.
    ScopedKey without;
    // The block has ended and the bus address with it. The container's files are still in place,
    // but the key that opens them is not, which gives the same code as a removed key file.
    EXPECT_EQ(Code(open("older", &without)), Code(NTE_KEYSET_ENTRY_BAD));
}

// Runs a table of calls that must fail and compares their codes. Two contexts are needed: one
// without a container, and one whose container has no keys in it.
TEST_F(KeyTest, WrongHandlesFlagsAndAlgorithmsFailWithCryptoApisCodes) {
    ScopedProvider provider(Verify(MS_ENHANCED_PROV));
    ScopedProvider container;
    ASSERT_TRUE(
        CryptAcquireContext(container.Out(), "empty", MS_DEF_PROV, PROV_RSA_FULL, CRYPT_NEWKEYSET));
    // Not a ScopedKey, as it is destroyed at once and the cases use its stale number.
    HCRYPTKEY destroyed = 0;
    ASSERT_TRUE(CryptGenKey(provider, CALG_RC4, 0, &destroyed));
    ASSERT_TRUE(CryptDestroyKey(destroyed));
    ScopedKey fixed;  // not exportable
    ASSERT_TRUE(CryptGenKey(provider, CALG_RC4, 0, fixed.Out()));

    // Shared room for the results of the calls below. The lambdas refer to it and to the handles
    // above, so the table must be run within this test.
    HCRYPTKEY out = 0;
    DWORD size = 0;
    BYTE buffer[16] = {};
    DWORD length = 0;
    const struct {
        const char* what;
        std::function<BOOL()> call;
        DWORD error;
    } cases[] = {
        {"destroy twice", [&] { return CryptDestroyKey(destroyed); }, NTE_BAD_KEY},
        {"provider handle as key", [&] { return CryptDestroyKey(provider); }, NTE_BAD_KEY},
        {"encrypt with a stale key",
         [&] { return CryptEncrypt(destroyed, 0, TRUE, 0, buffer, &length, 16); }, NTE_BAD_KEY},
        {"export a stale key",
         [&] { return CryptExportKey(destroyed, 0, PLAINTEXTKEYBLOB, 0, nullptr, &size); },
         NTE_BAD_KEY},
        {"AES in Enhanced", [&] { return CryptGenKey(provider, CALG_AES_128, 0, &out); },
         NTE_BAD_ALGID},
        {"hash as a key", [&] { return CryptGenKey(provider, CALG_SHA1, 0, &out); }, NTE_BAD_ALGID},
        {"RC4 of 200 bits", [&] { return CryptGenKey(provider, CALG_RC4, 200 << 16, &out); },
         NTE_BAD_FLAGS},
        {"RC4 of 44 bits", [&] { return CryptGenKey(provider, CALG_RC4, 44 << 16, &out); },
         NTE_BAD_FLAGS},
        {"salt asked for", [&] { return CryptGenKey(provider, CALG_RC4, CRYPT_CREATE_SALT, &out); },
         NTE_BAD_FLAGS},
        {"key pair without a container",
         [&] { return CryptGenKey(provider, AT_KEYEXCHANGE, 0, &out); }, NTE_BAD_KEYSET},
        {"user key without a container",
         [&] { return CryptGetUserKey(provider, AT_SIGNATURE, &out); }, NTE_NO_KEY},
        {"user key of an empty slot",
         [&] { return CryptGetUserKey(container, AT_KEYEXCHANGE, &out); }, NTE_NO_KEY},
        {"key of a stale provider", [&] { return CryptGenKey(provider + 4000, CALG_RC4, 0, &out); },
         NTE_BAD_UID},
        {"export not exportable",
         [&] { return CryptExportKey(fixed, 0, PLAINTEXTKEYBLOB, 0, nullptr, &size); },
         NTE_BAD_KEY_STATE},
        {"unknown blob type", [&] { return CryptExportKey(fixed, 0, 0x55, 0, nullptr, &size); },
         NTE_BAD_TYPE},
        {"public blob of a session key",
         [&] { return CryptExportKey(fixed, 0, PUBLICKEYBLOB, 0, nullptr, &size); }, NTE_BAD_KEY},
        {"hash along", [&] { return CryptEncrypt(fixed, 8, TRUE, 0, buffer, &length, 16); },
         NTE_BAD_HASH},
    };
    for (const auto& c : cases) {
        // Without this, the code of the case before could stand in for one that was not set.
        SetLastError(0);
        EXPECT_FALSE(c.call()) << c.what;
        EXPECT_EQ(Code(GetLastError()), Code(c.error)) << c.what;
    }
}

// A malformed blob as hex text, and the code its import has to give.
struct HostileBlob {
    // Serves as the test's name too, so two cases must not share one.
    const char* what;
    std::string hex;
    DWORD error;
};

class HostileBlobTest : public CapiTest, public ::testing::WithParamInterface<HostileBlob> {};

// Imports the blob without an unwrapping key and expects a refusal with the case's code. A length
// that is stated in the blob must be held against the bytes that are there: one case announces six
// key bytes and brings five.
TEST_P(HostileBlobTest, IsRefusedWithTheRightCode) {
    ScopedProvider provider(Verify(MS_ENHANCED_PROV));
    const Bytes blob = qvt::test::Hex(GetParam().hex);
    // Starts as something other than 0, so the check at the end shows that a failed import clears
    // the caller's handle.
    HCRYPTKEY key = 99;
    EXPECT_FALSE(
        CryptImportKey(provider, blob.data(), static_cast<DWORD>(blob.size()), 0, 0, &key));
    EXPECT_EQ(Code(GetLastError()), Code(GetParam().error));
    EXPECT_EQ(key, 0u);
}

// Headers: type, version 2, reserved, ALG_ID little-endian.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostileBlobTest,
    ::testing::Values(
        HostileBlob{"empty", "", NTE_BAD_DATA},
        HostileBlob{"header cut short", "08 02 00 00 01 68", NTE_BAD_DATA},
        HostileBlob{"version 3", "08 03 00 00 01 68 00 00 05 00 00 00 01 02 03 04 05", NTE_BAD_VER},
        HostileBlob{"unknown type", "55 02 00 00 01 68 00 00 05 00 00 00 01 02 03 04 05",
                    NTE_BAD_TYPE},
        HostileBlob{"unknown algorithm", "08 02 00 00 99 99 00 00 05 00 00 00 01 02 03 04 05",
                    NTE_BAD_ALGID},
        HostileBlob{"AES in Enhanced",
                    "08 02 00 00 0e 66 00 00 10 00 00 00 " + std::string(32, '1'), NTE_BAD_ALGID},
        HostileBlob{"key size past the end", "08 02 00 00 01 68 00 00 06 00 00 00 01 02 03 04 05",
                    NTE_BAD_DATA},
        HostileBlob{"key size 0", "08 02 00 00 01 68 00 00 00 00 00 00", NTE_BAD_DATA},
        HostileBlob{"key size huge", "08 02 00 00 01 68 00 00 ff ff ff ff 01 02", NTE_BAD_DATA},
        HostileBlob{"DES key of 7 bytes",
                    "08 02 00 00 01 66 00 00 07 00 00 00 01 02 03 04 05 06 07", NTE_BAD_DATA},
        HostileBlob{"RC4 key of 17 bytes",
                    "08 02 00 00 01 68 00 00 11 00 00 00 " + std::string(34, '2'), NTE_BAD_DATA},
        HostileBlob{"public blob without RSA", "06 02 00 00 00 a4 00 00", NTE_BAD_DATA},
        HostileBlob{"public blob of RSA2",
                    "06 02 00 00 00 a4 00 00 52 53 41 32 10 00 00 00 03 00 00 00 ff ff",
                    NTE_BAD_DATA},
        HostileBlob{"public blob of 0 bits",
                    "06 02 00 00 00 a4 00 00 52 53 41 31 00 00 00 00 03 00 00 00", NTE_BAD_DATA},
        HostileBlob{"public blob of 4 G bits",
                    "06 02 00 00 00 a4 00 00 52 53 41 31 ff ff ff ff 03 00 00 00", NTE_BAD_DATA},
        HostileBlob{
            "modulus cut short",
            "06 02 00 00 00 a4 00 00 52 53 41 31 00 02 00 00 03 00 00 00 " + std::string(126, 'f'),
            NTE_BAD_DATA},
        HostileBlob{
            "even modulus",
            "06 02 00 00 00 a4 00 00 52 53 41 31 40 00 00 00 03 00 00 00 00 00 00 00 00 00 00 80",
            NTE_BAD_DATA},
        HostileBlob{
            "exponent 0",
            "06 02 00 00 00 a4 00 00 52 53 41 31 40 00 00 00 00 00 00 00 01 00 00 00 00 00 00 80",
            NTE_BAD_DATA},
        HostileBlob{
            "private blob cut short",
            "07 02 00 00 00 a4 00 00 52 53 41 32 40 00 00 00 03 00 00 00 01 00 00 00 00 00 00 80",
            NTE_BAD_DATA},
        HostileBlob{
            "private components that disagree",
            "07 02 00 00 00 a4 00 00 52 53 41 32 40 00 00 00 03 00 00 00 "
            "01 00 00 00 00 00 00 80 0b 00 00 00 0d 00 00 00 01 00 00 00 01 00 00 00 01 00 00 00 "
            "07 00 00 00 00 00 00 00",
            NTE_BAD_DATA},
        HostileBlob{"simple blob without a key pair",
                    "01 02 00 00 03 66 00 00 00 a4 00 00 01 02 03", NTE_BAD_KEY}),
    [](const auto& info) {
        // GoogleTest allows only letters, digits and underscores in a name, so the other
        // characters are replaced: "key size 0" becomes key_size_0. Descriptions must still differ
        // after that.
        std::string name = info.param.what;
        for (char& c : name) {
            // isalnum is undefined for negative values, which a plain char can have, so the
            // character is made unsigned first.
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        }
        return name;
    });

}  // namespace
}  // namespace qvt::capi::test
