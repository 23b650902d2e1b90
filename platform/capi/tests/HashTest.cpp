// Hashes, HMACs, signatures and algorithm identifiers, checked against the openssl command.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>

#include "CapiTestSupport.h"
#include "capi/hashes.h"
#include "capi/oid_info.h"
#include "testing/Files.h"
#include "testing/Tool.h"
#include "win/paths.h"

namespace qvt::capi::test {
namespace {

namespace fs = std::filesystem;
using qvt::test::ReadFile;
using qvt::test::WriteFile;

// ScopedHandle takes this function as its template argument, which makes ScopedHash below the
// handle type the tests use for hashes.
inline BOOL DestroyHash(HCRYPTHASH hash) { return CryptDestroyHash(hash); }
using ScopedHash = ScopedHandle<DestroyHash>;

// Asks twice: with a null buffer for the length, then with a buffer of that length. Reading
// HP_HASHVAL finishes the hash, so no data can follow, but the same value can be read again.
// EXPECT is used because an ASSERT cannot stand in a function that returns a value; after a failed
// size query the result is empty.
Bytes HashValue(HCRYPTHASH hash) {
    DWORD size = 0;
    EXPECT_TRUE(CryptGetHashParam(hash, HP_HASHVAL, nullptr, &size, 0)) << Code(GetLastError());
    Bytes value(size);
    EXPECT_TRUE(CryptGetHashParam(hash, HP_HASHVAL, value.data(), &size, 0))
        << Code(GetLastError());
    // The second call puts the number of bytes it wrote into size, and the value is cut to that.
    value.resize(size);
    return value;
}

// Hashes `data` in pieces of `piece` bytes.
void HashInPieces(HCRYPTHASH hash, const Bytes& data, size_t piece) {
    // With 100000 bytes and a piece of 4096 this makes 24 full calls and a last one of 1696 bytes.
    // Empty data makes no call; for other data the piece must be above 0, or done would not
    // advance.
    for (size_t done = 0; done < data.size(); done += piece) {
        const size_t size = std::min(piece, data.size() - done);
        // A failed ASSERT leaves this helper but not the test that called it, so the caller goes
        // on and its own comparison fails too.
        ASSERT_TRUE(CryptHashData(hash, data.data() + done, static_cast<DWORD>(size), 0))
            << Code(GetLastError());
    }
}

Bytes TestData(size_t size) {
    Bytes data(size);
    // The product alone would repeat every 256 bytes; adding i / 256 shifts each such run by one,
    // so neighbouring runs differ. Byte 0 is 0 and byte 256 is 1 (1792 + 1, cut to a byte). The
    // pattern as a whole repeats after 65536 bytes.
    for (size_t i = 0; i < size; ++i) data[i] = BYTE(i * 7 + i / 256);
    return data;
}

// Adds to the common fixture the files a test shares with the openssl command and the reference
// digest made from them.
class HashTest : public CapiTest {
protected:
    fs::path File(const std::string& name) const { return root_ / name; }

    // What `openssl dgst` makes of the data with the arguments, as hex.
    std::string Dgst(const Bytes& data, std::vector<std::string> arguments) {
        // Both names are fixed, so a second call in one test goes to the same two files.
        const fs::path in = File("data.bin");
        const fs::path out = File("digest.bin");
        WriteFile(in, data);
        // The caller's options stand between the command and the file names, since openssl takes
        // the input file last: {"-sha1"} becomes dgst -sha1 -binary -out digest.bin data.bin, with
        // full paths. With -binary the file holds the raw digest, which HexText then writes in the
        // same form as the value read from CryptoAPI.
        arguments.insert(arguments.begin(), "dgst");
        arguments.insert(arguments.end(), {"-binary", "-out", out.string(), in.string()});
        RunOpenssl(arguments);
        return HexText(ReadFile(out));
    }
};

// One digest in one provider. The size is the digest's length in bytes, as HP_HASHSIZE should
// report it.
struct DigestCase {
    // Used twice: as the end of the test's name, where GoogleTest takes only letters, digits and
    // underscores, and as the source of openssl's option, so it has to begin with openssl's name
    // of the digest.
    const char* name;
    const char* provider;
    DWORD type;
    ALG_ID algorithm;
    DWORD size;
};

// The parameter comes in through WithParamInterface because HashTest is already a GoogleTest
// fixture; TestWithParam would bring in a second Test base.
class DigestTest : public HashTest, public ::testing::WithParamInterface<DigestCase> {};

// openssl's name of the case's digest: the case's name up to the provider it is tried in.
std::string OpensslDigestName(const DigestCase& c) {
    const std::string name = c.name;
    // Without "Enhanced" in the name, find gives npos and substr keeps it all: "md5" stays "md5",
    // while "sha256Enhanced" becomes "sha256".
    return name.substr(0, name.find("Enhanced"));
}

// One openssl digest is the reference for three hashes of the same data, so how the data is cut
// into calls must not show in the value.
TEST_P(DigestTest, EqualsOpensslWholeAndInPieces) {
    const DigestCase& c = GetParam();
    ScopedProvider provider(Verify(c.provider, c.type));
    const Bytes data = TestData(100000);
    const std::string expected = Dgst(data, {std::string("-") + OpensslDigestName(c)});
    // The whole in one call, then pieces that are a multiple of the digests' 64 or 128-byte
    // blocks, then pieces of 1000 bytes, which are not, so blocks are put together across calls.
    for (const size_t piece : {data.size(), size_t{4096}, size_t{1000}}) {
        ScopedHash hash;
        ASSERT_TRUE(CryptCreateHash(provider, c.algorithm, 0, 0, hash.Out()))
            << Code(GetLastError());
        HashInPieces(hash, data, piece);
        // One variable serves both queries, as an ALG_ID is 32 bits wide like the size. The first
        // answer leaves size at four bytes, which is right for the second.
        DWORD value = 0;
        DWORD size = sizeof value;
        ASSERT_TRUE(
            CryptGetHashParam(hash, HP_HASHSIZE, reinterpret_cast<BYTE*>(&value), &size, 0));
        EXPECT_EQ(value, c.size);
        ASSERT_TRUE(CryptGetHashParam(hash, HP_ALGID, reinterpret_cast<BYTE*>(&value), &size, 0));
        EXPECT_EQ(value, c.algorithm);
        EXPECT_EQ(HexText(HashValue(hash)), expected) << piece;
        // A second read must not run the final step of the digest again over the finished state.
        EXPECT_EQ(HexText(HashValue(hash)), expected) << "the value stays";
        // The value has been read, so the hash is closed and even one more byte is refused.
        EXPECT_FALSE(CryptHashData(hash, data.data(), 1, 0));
        EXPECT_EQ(Code(GetLastError()), Code(NTE_BAD_HASH_STATE));
    }
}

// The last argument names the tests by their case, as in
// Digests/DigestTest.EqualsOpensslWholeAndInPieces/md5, in place of a running number.
INSTANTIATE_TEST_SUITE_P(
    Digests, DigestTest,
    ::testing::Values(
        DigestCase{"md5", MS_DEF_PROV, PROV_RSA_FULL, CALG_MD5, 16},
        DigestCase{"sha1", MS_ENHANCED_PROV, PROV_RSA_FULL, CALG_SHA1, 20},
        DigestCase{"sha256", MS_ENH_RSA_AES_PROV, PROV_RSA_AES, CALG_SHA_256, 32},
        // Enhanced holds imported keys: it signs with SHA-2 too.
        DigestCase{"sha256Enhanced", MS_ENHANCED_PROV, PROV_RSA_FULL, CALG_SHA_256, 32},
        DigestCase{"sha384Enhanced", MS_ENHANCED_PROV, PROV_RSA_FULL, CALG_SHA_384, 48},
        DigestCase{"sha512", MS_ENH_RSA_AES_PROV, PROV_RSA_AES, CALG_SHA_512, 64}),
    [](const auto& info) { return std::string(info.param.name); });

// One HMAC. The two digest fields have to name the same algorithm, once as CryptoAPI's identifier
// and once as openssl's option without its dash.
struct HmacCase {
    const char* name;
    ALG_ID digest;
    const char* opensslDigest;
    // In bytes. The key of 100 bytes is longer than SHA-1's 64-byte block, so HMAC hashes it
    // first; those of 16 and 20 bytes are filled up with zeros instead.
    size_t keyBytes;
    // CRYPT_IPSEC_HMAC_KEY lets an RC2 key of more than 16 bytes be imported; the case of 16 bytes
    // does without it.
    DWORD importFlags;
};

class HmacTest : public HashTest, public ::testing::WithParamInterface<HmacCase> {};

// The key is made of known bytes and imported in plain text, so that openssl can be given the same
// bytes and the two results compared.
TEST_P(HmacTest, EqualsOpensslDgstMac) {
    const HmacCase& c = GetParam();
    ScopedProvider provider(Verify(MS_ENHANCED_PROV));
    Bytes key(c.keyBytes);
    // The bytes start 0B, 0E, 11 and wrap at 256; the last of a 100-byte key is 34 in hex. A lost,
    // repeated or swapped byte therefore changes the HMAC.
    for (size_t i = 0; i < key.size(); ++i) key[i] = BYTE(0x0B + 3 * i);
    // RC2 is just the carrier: a key blob has to name some cipher, and the HMAC takes the key's
    // bytes as its secret.
    const Bytes blob = PlainTextKeyBlob(CALG_RC2, key);
    ScopedKey hmacKey;
    ASSERT_TRUE(CryptImportKey(provider, blob.data(), static_cast<DWORD>(blob.size()), 0,
                               c.importFlags, hmacKey.Out()))
        << Code(GetLastError());

    const Bytes data = TestData(300000);
    const std::string expected = Dgst(data, {std::string("-") + c.opensslDigest, "-mac", "HMAC",
                                             "-macopt", "hexkey:" + HexText(key)});
    ScopedHash hash;
    // An HMAC gets its key when it is created and its digest afterwards through HP_HMAC_INFO; that
    // has to happen before the first data.
    ASSERT_TRUE(CryptCreateHash(provider, CALG_HMAC, hmacKey, 0, hash.Out()))
        << Code(GetLastError());
    // Zeroed, the structure names no inner or outer string, which asks for HMAC's standard pads.
    HMAC_INFO info{};
    info.HashAlgid = c.digest;
    ASSERT_TRUE(CryptSetHashParam(hash, HP_HMAC_INFO, reinterpret_cast<const BYTE*>(&info), 0));
    // 0x40000 is 262144, so the data goes in two calls, the second of 37856 bytes.
    HashInPieces(hash, data, 0x40000);
    EXPECT_EQ(HexText(HashValue(hash)), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Hmacs, HmacTest,
    ::testing::Values(HmacCase{"Sha1Key16", CALG_SHA1, "sha1", 16, 0},
                      HmacCase{"Sha1Key100", CALG_SHA1, "sha1", 100, CRYPT_IPSEC_HMAC_KEY},
                      HmacCase{"Md5Key20", CALG_MD5, "md5", 20, CRYPT_IPSEC_HMAC_KEY}),
    [](const auto& info) { return std::string(info.param.name); });

// Runs a table of calls that must fail and compares the error code of each. The handles and
// structures the calls need are made first, and those that are valid have to succeed, or a case
// would fail for another reason than the one it names.
TEST_F(HashTest, HashErrorsAreCryptoApisCodes) {
    ScopedProvider provider(Verify(MS_ENHANCED_PROV));
    ScopedKey rc4;
    ASSERT_TRUE(CryptGenKey(provider, CALG_RC4, 0, rc4.Out()));
    // Gets no HP_HMAC_INFO, so it stays without a digest; the case that hashes data too early
    // depends on that, and the later attempts to set one are refused.
    ScopedHash hmac;
    ASSERT_TRUE(CryptCreateHash(provider, CALG_HMAC, rc4, 0, hmac.Out()));
    // A plain handle, not a ScopedHash, because it is destroyed here on purpose and its stale
    // number is then used by the cases.
    HCRYPTHASH destroyed = 0;
    ASSERT_TRUE(CryptCreateHash(provider, CALG_SHA1, 0, 0, &destroyed));
    ASSERT_TRUE(CryptDestroyHash(destroyed));
    HCRYPTHASH out = 0;
    BYTE byte = 0;
    DWORD size = 1;
    // The digest is a valid one, so that the refusal can come only from the inner string, which
    // differs from the standard pad.
    HMAC_INFO pads{};
    pads.HashAlgid = CALG_SHA1;
    BYTE inner[64] = {};
    pads.pbInnerString = inner;
    pads.cbInnerString = sizeof inner;
    // CALG_RC4 is a known algorithm but no digest, so this tests the kind of algorithm, not
    // whether it is known.
    HMAC_INFO cipher{};
    cipher.HashAlgid = CALG_RC4;
    // The lambdas hold the locals above by reference, so they must be run while these are in
    // scope, as the loop below does.
    const struct {
        const char* what;
        std::function<BOOL()> call;
        DWORD error;
    } cases[] = {
        {"a cipher as a hash", [&] { return CryptCreateHash(provider, CALG_RC4, 0, 0, &out); },
         NTE_BAD_ALGID},
        {"HMAC without a key", [&] { return CryptCreateHash(provider, CALG_HMAC, 0, 0, &out); },
         NTE_BAD_KEY},
        {"digest with a key", [&] { return CryptCreateHash(provider, CALG_SHA1, rc4, 0, &out); },
         NTE_BAD_KEY},
        {"flags", [&] { return CryptCreateHash(provider, CALG_SHA1, 0, 1, &out); }, NTE_BAD_FLAGS},
        {"HMAC data before its digest", [&] { return CryptHashData(hmac, &byte, 1, 0); },
         NTE_BAD_HASH_STATE},
        {"HMAC with other pads",
         [&] { return CryptSetHashParam(hmac, HP_HMAC_INFO, reinterpret_cast<BYTE*>(&pads), 0); },
         NTE_BAD_DATA},
        {"HMAC of a cipher",
         [&] { return CryptSetHashParam(hmac, HP_HMAC_INFO, reinterpret_cast<BYTE*>(&cipher), 0); },
         NTE_BAD_ALGID},
        {"stale hash", [&] { return CryptHashData(destroyed, &byte, 1, 0); }, NTE_BAD_HASH},
        {"destroy twice", [&] { return CryptDestroyHash(destroyed); }, NTE_BAD_HASH},
        {"key handle as hash", [&] { return CryptDestroyHash(rc4); }, NTE_BAD_HASH},
        {"unknown parameter", [&] { return CryptGetHashParam(hmac, 99, &byte, &size, 0); },
         NTE_BAD_TYPE},
    };
    for (const auto& c : cases) {
        // Clears the code an earlier case left, which could otherwise pass for the answer of a
        // call that set none.
        SetLastError(0);
        EXPECT_FALSE(c.call()) << c.what;
        EXPECT_EQ(Code(GetLastError()), Code(c.error)) << c.what;
    }
}

// Gives its tests a container "signer" with a 2048-bit signature pair, and the public half of that
// pair as a PEM file for openssl. Signatures are passed around in CryptoAPI's little-endian order
// and turned round where openssl takes or gives them.
class SignatureTest : public HashTest {
protected:
    void SetUp() override {
        // This override replaces the base's SetUp, so the base's part has to be called, and first.
        HashTest::SetUp();
        // CRYPT_NEWKEYSET fails when the container exists already, so a test has to start without
        // one of this name.
        ASSERT_TRUE(CryptAcquireContext(provider_.Out(), "signer", MS_ENH_RSA_AES_PROV,
                                        PROV_RSA_AES, CRYPT_NEWKEYSET));
        // The upper 16 bits of the flags are the key length in bits; the lower ones are 0, so the
        // private key cannot be exported. A key of 2048 bits makes signatures of 256 bytes.
        ASSERT_TRUE(CryptGenKey(provider_, AT_SIGNATURE, 2048 << 16, pair_.Out()));
        // The public key as openssl reads it.
        const fs::path blob = File("public.blob");
        // The public half can be exported although the pair was not made exportable.
        WriteFile(blob, ExportBlob(pair_, PUBLICKEYBLOB));
        RunOpenssl({"rsa", "-pubin", "-inform", "MSBLOB", "-in", blob.string(), "-pubout", "-out",
                    publicPem_.string()});
    }

    // Signs with the fixture's own context. The flags go into the size query as well as the
    // signing call. The signature comes back little-endian, as CryptoAPI writes it.
    Bytes Sign(const Bytes& data, ALG_ID digest, DWORD flags = 0) {
        ScopedHash hash;
        EXPECT_TRUE(CryptCreateHash(provider_, digest, 0, 0, hash.Out()));
        HashInPieces(hash, data, data.size());
        DWORD size = 0;
        // With a null buffer the call just reports the signature's length, and the same hash can
        // then be signed.
        EXPECT_TRUE(CryptSignHash(hash, AT_SIGNATURE, nullptr, flags, nullptr, &size))
            << Code(GetLastError());
        Bytes signature(size);
        EXPECT_TRUE(CryptSignHash(hash, AT_SIGNATURE, nullptr, flags, signature.data(), &size))
            << Code(GetLastError());
        return signature;
    }

    // CryptVerifySignature's answer, with the last error on failure.
    DWORD VerifyResult(const Bytes& data, ALG_ID digest, const Bytes& signature, HCRYPTKEY key) {
        // Hashes the data anew for each check, so one signature can be tried against other data,
        // another digest or another key.
        ScopedHash hash;
        EXPECT_TRUE(CryptCreateHash(provider_, digest, 0, 0, hash.Out()));
        HashInPieces(hash, data, data.size());
        // The error is read straight after the failing call, before leaving the function ends the
        // hash, which makes another CryptoAPI call.
        return CryptVerifySignature(hash, signature.data(), static_cast<DWORD>(signature.size()),
                                    key, nullptr, 0)
                   ? ERROR_SUCCESS
                   : GetLastError();
    }

    // A SHA-256 signature of `data` by a context's AT_SIGNATURE key: ERROR_SUCCESS or the
    // last error of CryptSignHash.
    DWORD SignWith(HCRYPTPROV provider, const Bytes& data, Bytes* signature) {
        // The hash belongs to the given context, not to provider_, because CryptSignHash takes the
        // key from the container of the hash's context.
        ScopedHash hash;
        EXPECT_TRUE(CryptCreateHash(provider, CALG_SHA_256, 0, 0, hash.Out()));
        HashInPieces(hash, data, data.size());
        DWORD size = 0;
        // Returned and not expected, since callers want certain failures. A missing or unreadable
        // key may show in the size query or in the signing itself, and both report alike; a failed
        // size query leaves the caller's signature as it was.
        if (!CryptSignHash(hash, AT_SIGNATURE, nullptr, 0, nullptr, &size)) return GetLastError();
        signature->resize(size);
        if (!CryptSignHash(hash, AT_SIGNATURE, nullptr, 0, signature->data(), &size)) {
            return GetLastError();
        }
        signature->resize(size);
        return ERROR_SUCCESS;
    }

    // Declared before pair_: members are destroyed in reverse order, so the key handle goes before
    // the context it belongs to.
    ScopedProvider provider_;
    ScopedKey pair_;
    // Can be built from root_ here because the base class, which holds root_, is constructed
    // first.
    const fs::path publicPem_ = root_ / "public.pem";
};

// One signature per digest is checked by both sides: by openssl with the exported public key, then
// by CryptoAPI with the pair itself.
TEST_F(SignatureTest, SignatureVerifiesWithOpensslAndBack) {
    const Bytes data = TestData(5000);
    const fs::path in = File("data.bin");
    const fs::path signatureFile = File("signature.bin");
    WriteFile(in, data);
    for (const auto& [digest, name] : {std::pair{CALG_SHA1, "-sha1"}, std::pair{CALG_MD5, "-md5"},
                                       std::pair{CALG_SHA_256, "-sha256"}}) {
        Bytes signature = Sign(data, digest);
        ASSERT_EQ(signature.size(), 256u);
        std::reverse(signature.begin(), signature.end());  // openssl takes it big-endian
        WriteFile(signatureFile, signature);
        RunOpenssl({"dgst", name, "-verify", publicPem_.string(), "-signature",
                    signatureFile.string(), in.string()});
        // Back to little-endian, the order CryptVerifySignature reads.
        std::reverse(signature.begin(), signature.end());
        EXPECT_EQ(Code(VerifyResult(data, digest, signature, pair_)), Code(ERROR_SUCCESS)) << name;
    }
}

// The process keeps the key it decrypted, but only while the container holds it: a key
// replaced through another context signs at once in the first.
TEST_F(SignatureTest, AKeyReplacedElsewhereSignsAtOnce) {
    const Bytes data = TestData(100);
    // This first signature makes the process keep the decrypted key, without which the replacement
    // below would test nothing.
    EXPECT_EQ(Code(VerifyResult(data, CALG_SHA_256, Sign(data, CALG_SHA_256), pair_)),
              Code(ERROR_SUCCESS));
    // A second context on the same container: flags of 0 open what is there.
    ScopedProvider other;
    ASSERT_TRUE(CryptAcquireContext(other.Out(), "signer", MS_ENH_RSA_AES_PROV, PROV_RSA_AES, 0));
    ScopedKey replaced;
    // Takes the place of the pair in the container's signature slot; pair_ still stands for the
    // old key.
    ASSERT_TRUE(CryptGenKey(other, AT_SIGNATURE, 2048 << 16, replaced.Out()));
    // Sign goes through provider_, the context opened before the replacement.
    const Bytes signature = Sign(data, CALG_SHA_256);
    EXPECT_EQ(Code(VerifyResult(data, CALG_SHA_256, signature, replaced)), Code(ERROR_SUCCESS));
    // The counterpart of the check above: a signature still made with the kept key would verify
    // with pair_.
    EXPECT_NE(Code(VerifyResult(data, CALG_SHA_256, signature, pair_)), Code(ERROR_SUCCESS));
}

// The key kept after a signature is used only while the container and the protection key
// are what it was decrypted from: after each change the next signature fails as it would
// with nothing kept, or signs with the key the container now holds.
TEST_F(SignatureTest, AKeptKeyGoesWithItsContainerAndProtection) {
    const fs::path masterKey = win::SystemRoot() + "/Crypto/Protect/masterkey";
    // Deletes the container and makes it again under the same name with a new pair, whose handle
    // goes to the caller.
    const auto remake = [](ScopedKey* made) {
        // CRYPT_DELETEKEYSET opens no context; the handle is here because the call needs somewhere
        // to put one.
        ScopedProvider deleted;
        ScopedProvider again;
        ASSERT_TRUE(CryptAcquireContext(deleted.Out(), "signer", MS_ENH_RSA_AES_PROV, PROV_RSA_AES,
                                        CRYPT_DELETEKEYSET));
        ASSERT_TRUE(CryptAcquireContext(again.Out(), "signer", MS_ENH_RSA_AES_PROV, PROV_RSA_AES,
                                        CRYPT_NEWKEYSET));
        ASSERT_TRUE(CryptGenKey(again, AT_SIGNATURE, 2048 << 16, made->Out()));
    };
    // A change made behind the back of an open context, and what the next signature through that
    // context has to answer.
    struct Case {
        const char* name;
        std::function<void(ScopedKey*)> change;  // may make a key the container then holds
        DWORD result;                            // of the next signature
    };
    const Case cases[] = {
        {"deleted through CryptoAPI",
         [](ScopedKey*) {
             ScopedProvider deleted;
             ASSERT_TRUE(CryptAcquireContext(deleted.Out(), "signer", MS_ENH_RSA_AES_PROV,
                                             PROV_RSA_AES, CRYPT_DELETEKEYSET));
         },
         static_cast<DWORD>(NTE_BAD_KEYSET)},
        // as another process deletes it: "signer" is the only container
        {"file removed",
         [](ScopedKey*) {
             // Removes the container without knowing its file's name, by taking everything in the
             // folder except the lock file.
             for (const auto& file : fs::directory_iterator(win::SystemRoot() + "/Crypto/RSA")) {
                 if (file.path().filename() != ".lock") fs::remove(file.path());
             }
         },
         static_cast<DWORD>(NTE_BAD_KEYSET)},
        {"made again with a new key", remake, ERROR_SUCCESS},
        {"protection key replaced", [&](ScopedKey*) { WriteFile(masterKey, Bytes(32, 0x5A)); },
         static_cast<DWORD>(NTE_KEYSET_ENTRY_BAD)},
        {"protection key removed", [&](ScopedKey*) { fs::remove(masterKey); },
         static_cast<DWORD>(NTE_KEYSET_ENTRY_BAD)},
    };
    const Bytes data = TestData(100);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A container of its own for the case, its key kept after a first signature.
        ScopedProvider deleted;
        // The result is not checked: the container is there in the first round, from SetUp, but a
        // case before this one may have deleted it.
        CryptAcquireContext(deleted.Out(), "signer", MS_ENH_RSA_AES_PROV, PROV_RSA_AES,
                            CRYPT_DELETEKEYSET);
        // Gives the new container a new protection key too, so a case that replaced or removed the
        // file does not touch the next. A file that is already gone is no error for fs::remove.
        fs::remove(masterKey);
        ScopedProvider signer;
        ASSERT_TRUE(CryptAcquireContext(signer.Out(), "signer", MS_ENH_RSA_AES_PROV, PROV_RSA_AES,
                                        CRYPT_NEWKEYSET));
        ScopedKey original;
        ASSERT_TRUE(CryptGenKey(signer, AT_SIGNATURE, 2048 << 16, original.Out()));
        Bytes signature;
        // Signs once before the change, so that the process has a key to keep.
        ASSERT_EQ(Code(SignWith(signer, data, &signature)), Code(ERROR_SUCCESS));
        // The check hashes in provider_, whose original container this loop has deleted; it needs
        // no container, just the public key in the handle it is given.
        ASSERT_EQ(Code(VerifyResult(data, CALG_SHA_256, signature, original)), Code(ERROR_SUCCESS));

        // Filled by the case that makes the container again; in the others it stays empty.
        ScopedKey made;
        c.change(&made);
        // The same context as for the first signature, not opened again after the change.
        EXPECT_EQ(Code(SignWith(signer, data, &signature)), Code(c.result));
        // The cases that fail end here, as they have no new key to check with.
        if (c.result != ERROR_SUCCESS) continue;
        EXPECT_EQ(Code(VerifyResult(data, CALG_SHA_256, signature, made)), Code(ERROR_SUCCESS));
        EXPECT_NE(Code(VerifyResult(data, CALG_SHA_256, signature, original)), Code(ERROR_SUCCESS));
    }
}

TEST_F(SignatureTest, SignatureOfAnOpensslKeyVerifiesHere) {
    const fs::path pem = File("other.pem");
    const fs::path blob = File("other.blob");
    const fs::path in = File("data.bin");
    const fs::path signatureFile = File("signature.bin");
    // A key that CryptoAPI did not make, copied into the test's own folder.
    fs::copy_file(qvt::test::CachedKey("capi other"), pem, fs::copy_options::overwrite_existing);
    // The blob holds just the public half, so verifying here cannot lean on the private key.
    RunOpenssl(
        {"rsa", "-in", pem.string(), "-pubout", "-outform", "MSBLOB", "-out", blob.string()});
    const Bytes data = TestData(777);
    WriteFile(in, data);
    RunOpenssl(
        {"dgst", "-sha1", "-sign", pem.string(), "-out", signatureFile.string(), in.string()});
    Bytes signature = ReadFile(signatureFile);
    // openssl writes the signature big-endian; CryptoAPI reads it the other way round.
    std::reverse(signature.begin(), signature.end());

    const Bytes publicBlob = ReadFile(blob);
    ScopedKey publicKey;
    ASSERT_TRUE(CryptImportKey(provider_, publicBlob.data(), static_cast<DWORD>(publicBlob.size()),
                               0, 0, publicKey.Out()))
        << Code(GetLastError());
    EXPECT_EQ(Code(VerifyResult(data, CALG_SHA1, signature, publicKey)), Code(ERROR_SUCCESS));

    // Another message, another digest, a damaged or cut signature, or another key: no.
    Bytes other = data;
    // One changed bit is enough: the first byte goes from 0 to 1 and the digest is another.
    other[0] ^= 1;
    EXPECT_EQ(Code(VerifyResult(other, CALG_SHA1, signature, publicKey)), Code(NTE_BAD_SIGNATURE));
    // The data and the key are right, but the signature names SHA-1 beside its hash value and the
    // check is for MD5.
    EXPECT_EQ(Code(VerifyResult(data, CALG_MD5, signature, publicKey)), Code(NTE_BAD_SIGNATURE));
    Bytes damaged = signature;
    damaged[10] ^= 0x40;
    EXPECT_EQ(Code(VerifyResult(data, CALG_SHA1, damaged, publicKey)), Code(NTE_BAD_SIGNATURE));
    // Drops the first byte, the lowest in this order, and leaves 255 bytes for a key of 256.
    EXPECT_EQ(Code(VerifyResult(data, CALG_SHA1, Bytes(signature.begin() + 1, signature.end()),
                                publicKey)),
              Code(NTE_BAD_SIGNATURE));
    EXPECT_EQ(Code(VerifyResult(data, CALG_SHA1, signature, pair_)), Code(NTE_BAD_SIGNATURE));
}

// PKCS#1 v1.5 signatures contain nothing random, so the same key, value and flags give the same
// bytes. That is what lets this test compare whole signatures.
TEST_F(SignatureTest, BareHashValueSignsWithoutItsIdentifier) {
    const Bytes data = TestData(64);
    const Bytes withOid = Sign(data, CALG_SHA1);
    // With CRYPT_NOHASHOID the padded block holds the hash value alone, without the structure that
    // names the digest.
    const Bytes bare = Sign(data, CALG_SHA1, CRYPT_NOHASHOID);
    EXPECT_NE(withOid, bare);
    // openssl recovers the bare SHA-1 value from the signature.
    Bytes signature = bare;
    std::reverse(signature.begin(), signature.end());
    const fs::path signatureFile = File("bare.bin");
    const fs::path recovered = File("recovered.bin");
    WriteFile(signatureFile, signature);
    // Undoes the RSA operation with the public key and takes the padding off; what is left has to
    // be the 20 bytes of the digest.
    RunOpenssl({"pkeyutl", "-verifyrecover", "-pubin", "-inkey", publicPem_.string(), "-in",
                signatureFile.string(), "-out", recovered.string()});
    EXPECT_EQ(HexText(ReadFile(recovered)), Dgst(data, {"-sha1"}));

    // A value set from elsewhere signs like the computed one.
    ScopedHash preset;
    ASSERT_TRUE(CryptCreateHash(provider_, CALG_SHA1, 0, 0, preset.Out()));
    const Bytes value = qvt::test::Hex(Dgst(data, {"-sha1"}));
    // Sets the finished value directly; no data is ever given to this hash.
    ASSERT_TRUE(CryptSetHashParam(preset, HP_HASHVAL, value.data(), 0));
    Bytes presetSignature(256);
    DWORD size = 256;
    ASSERT_TRUE(CryptSignHash(preset, AT_SIGNATURE, nullptr, 0, presetSignature.data(), &size));
    // Equal to the signature with the identifier, as the flags are 0: the identifier comes from
    // the hash's algorithm, not from how its value got there.
    EXPECT_EQ(presetSignature, withOid);
}

TEST_F(SignatureTest, SigningNeedsTheSlotsKey) {
    ScopedHash hash;
    ASSERT_TRUE(CryptCreateHash(provider_, CALG_SHA1, 0, 0, hash.Out()));
    DWORD size = 0;
    // SetUp made a signature pair alone, so the exchange slot of the container is empty.
    EXPECT_FALSE(CryptSignHash(hash, AT_KEYEXCHANGE, nullptr, 0, nullptr, &size));
    EXPECT_EQ(Code(GetLastError()), Code(NTE_NO_KEY));
    Bytes small(100);
    size = 100;
    // 100 bytes are too few for a 2048-bit key: the call fails but reports the 256 it needs.
    EXPECT_FALSE(CryptSignHash(hash, AT_SIGNATURE, nullptr, 0, small.data(), &size));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
    EXPECT_EQ(size, 256u);

    // The slot is the right one here, but a context without a container has no key in it.
    ScopedProvider verifier(Verify(MS_ENH_RSA_AES_PROV, PROV_RSA_AES));
    ScopedHash unkeyed;
    ASSERT_TRUE(CryptCreateHash(verifier, CALG_SHA1, 0, 0, unkeyed.Out()));
    EXPECT_FALSE(CryptSignHash(unkeyed, AT_SIGNATURE, nullptr, 0, nullptr, &size));
    EXPECT_EQ(Code(GetLastError()), Code(NTE_NO_KEY));
}

// One entry of the identifier table. The name is UTF-16 like the one the table gives back.
struct OidCase {
    const char* oid;
    ALG_ID algorithm;
    DWORD group;
    const char16_t* name;
};

class OidInfoTest : public ::testing::TestWithParam<OidCase> {};

// Looks one entry up by identifier, by algorithm and by name, and expects the same entry from
// each.
TEST_P(OidInfoTest, MapsBothWays) {
    const OidCase& c = GetParam();
    EXPECT_EQ(CertOIDToAlgId(c.oid), c.algorithm);
    // The lookup takes its key as a pointer to non-const data, whatever the kind of key, hence the
    // cast.
    const CRYPT_OID_INFO* byOid =
        CryptFindOIDInfo(CRYPT_OID_INFO_OID_KEY, const_cast<char*>(c.oid), 0);
    ASSERT_NE(byOid, nullptr);
    EXPECT_EQ(byOid->dwGroupId, c.group);
    EXPECT_EQ(byOid->Algid, c.algorithm);
    EXPECT_EQ(std::u16string(byOid->pwszName), std::u16string(c.name));
    EXPECT_EQ(byOid->cbSize, sizeof(CRYPT_OID_INFO));
    ALG_ID algorithm = c.algorithm;
    // The group matters here: CALG_SHA1 stands in the table for the hash and for sha1RSA, and the
    // group tells the two apart.
    const CRYPT_OID_INFO* byAlgorithm =
        CryptFindOIDInfo(CRYPT_OID_INFO_ALGID_KEY, &algorithm, c.group);
    ASSERT_NE(byAlgorithm, nullptr);
    EXPECT_STREQ(byAlgorithm->pszOID, c.oid);
    std::u16string name(c.name);
    // Compares the pointers, so the name must lead to the very entry the identifier led to, not to
    // an equal one.
    EXPECT_EQ(CryptFindOIDInfo(CRYPT_OID_INFO_NAME_KEY, name.data(), c.group), byOid);
    // Another group does not have it.
    const DWORD other = c.group == CRYPT_HASH_ALG_OID_GROUP_ID ? CRYPT_ENCRYPT_ALG_OID_GROUP_ID
                                                               : CRYPT_HASH_ALG_OID_GROUP_ID;
    EXPECT_EQ(CryptFindOIDInfo(CRYPT_OID_INFO_OID_KEY, const_cast<char*>(c.oid), other), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Algorithms, OidInfoTest,
    ::testing::Values(
        OidCase{"1.2.840.113549.2.5", CALG_MD5, CRYPT_HASH_ALG_OID_GROUP_ID, u"md5"},
        OidCase{"1.3.14.3.2.26", CALG_SHA1, CRYPT_HASH_ALG_OID_GROUP_ID, u"sha1"},
        OidCase{"2.16.840.1.101.3.4.2.1", CALG_SHA_256, CRYPT_HASH_ALG_OID_GROUP_ID, u"sha256"},
        OidCase{"1.2.840.113549.3.2", CALG_RC2, CRYPT_ENCRYPT_ALG_OID_GROUP_ID, u"rc2"},
        OidCase{"1.2.840.113549.3.4", CALG_RC4, CRYPT_ENCRYPT_ALG_OID_GROUP_ID, u"rc4"},
        OidCase{"1.3.14.3.2.7", CALG_DES, CRYPT_ENCRYPT_ALG_OID_GROUP_ID, u"des"},
        OidCase{"1.2.840.113549.3.7", CALG_3DES, CRYPT_ENCRYPT_ALG_OID_GROUP_ID, u"3des"},
        OidCase{"2.16.840.1.101.3.4.1.42", CALG_AES_256, CRYPT_ENCRYPT_ALG_OID_GROUP_ID, u"aes256"},
        OidCase{"1.2.840.113549.1.1.1", CALG_RSA_KEYX, CRYPT_PUBKEY_ALG_OID_GROUP_ID, u"RSA"},
        OidCase{"1.2.840.113549.1.1.5", CALG_SHA1, CRYPT_SIGN_ALG_OID_GROUP_ID, u"sha1RSA"}));

// Covers lookups without a group, where an algorithm with several entries gives the first, and
// keys that lead to no entry.
TEST(OidInfo, AlgorithmIdentifiersGiveTheFirstEntryAndUnknownsNothing) {
    EXPECT_STREQ(CertAlgIdToOID(CALG_SHA1), "1.3.14.3.2.26");  // the hash, not sha1RSA
    EXPECT_STREQ(CertAlgIdToOID(CALG_RSA_KEYX), "1.2.840.113549.1.1.1");
    EXPECT_STREQ(CertAlgIdToOID(CALG_AES_128), "2.16.840.1.101.3.4.1.2");
    EXPECT_EQ(CertAlgIdToOID(CALG_3DES_112), nullptr);  // no identifier of its own
    EXPECT_EQ(CertAlgIdToOID(CALG_HMAC), nullptr);
    EXPECT_EQ(CertOIDToAlgId("2.16.840.1.101.3.4.1.44"), 0u);  // AES-256-CFB is not in the table
    EXPECT_EQ(CertOIDToAlgId("1.2.3"), 0u);
    EXPECT_EQ(CryptFindOIDInfo(CRYPT_OID_INFO_OID_KEY, nullptr, 0), nullptr);
    EXPECT_EQ(CryptFindOIDInfo(99, const_cast<char*>("1.3.14.3.2.26"), 0), nullptr);

    // A signature algorithm by its hash and public-key algorithm.
    ALG_ID pair[2] = {CALG_SHA1, CALG_RSA_SIGN};
    // This kind of key is two algorithms in a fixed order, the hash and then the public-key
    // algorithm.
    const CRYPT_OID_INFO* signature = CryptFindOIDInfo(CRYPT_OID_INFO_SIGN_KEY, pair, 0);
    ASSERT_NE(signature, nullptr);
    EXPECT_STREQ(signature->pszOID, "1.2.840.113549.1.1.5");
    ASSERT_EQ(signature->ExtraInfo.cbData, sizeof(DWORD));
    DWORD publicKey = 0;
    // Copied out, because the extra data is a byte pointer with no promise that a DWORD may be
    // read through it.
    std::memcpy(&publicKey, signature->ExtraInfo.pbData, sizeof publicKey);
    EXPECT_EQ(publicKey, CALG_RSA_SIGN);
}

}  // namespace
}  // namespace qvt::capi::test
