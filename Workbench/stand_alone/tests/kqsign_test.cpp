// The token signing provider created through the component runtime on the software token:
// its provider and keys, signatures that `openssl cms -verify` accepts (attached, detached,
// from memory and from files, with and without signed attributes), data without a signer,
// digested data, HMAC-SHA1 against OpenSSL's, and the password-based MAC against the MAC of
// a PKCS #12 file made by openssl.
#include <gtest/gtest.h>
#include <openssl/asn1.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pkcs12.h>

#include <cstring>
#include <string>
#include <vector>

#include "TokenServerFixture.h"
#include "testing/Bytes.h"

namespace kqtest {
namespace {

// NOLINTNEXTLINE(cert-err58-cpp): a test constant; failing to allocate it ends the program.
const Bytes kContent = qvt::test::B("The content that the token signs.\n");

// The signing keys of the software token, through the provider.
class KQSignTest : public TokenServerTest {
protected:
    // The credential must be added before the keys are listed, or there would be no key to find.
    // The tests rely on the check for exactly one key when they take keys_.pKeys[0].
    void SetUp() override {
        TokenServerTest::SetUp();
        credential_ = AddOwnCredential();
        signer_ = CreateSigner();
        CSPINFO provider{const_cast<LPSTR>(kSoftTokenProviderName), 2};
        ASSERT_EQ(signer_->EnumCSPKeys(&provider, &keys_), S_OK);
        ASSERT_EQ(keys_.nKeys, 1u);
    }
    void TearDown() override {
        // The key array goes back through the signer, so this must come before signer_ is reset,
        // and the signer is released before the base class takes its server down. The pointer is
        // null if SetUp stopped before creating it.
        if (signer_ != nullptr) signer_->VqSignFree(eKeyInfoArr, reinterpret_cast<LPSTR>(&keys_));
        signer_.Reset();
        TokenServerTest::TearDown();
    }

    // A signature over kContent from memory into memory.
    HRESULT SignBlob(const char* innerOid, bool detached, Bytes& signature) {
        Bytes content = kContent;
        ZUL_DATA_BLOB in = BlobOf(content);
        ZUL_DATA_BLOB out{};
        SIGN_OPN_PARAMS params{&keys_.pKeys[0], kSha1,   innerOid, detached, FALSE,
                               ADD_USER_CERT,   nullptr, &in,      nullptr,  &out};
        const HRESULT hr = signer_->Sign(&params);
        signature = BytesOf(out);
        signer_->VqSignFree(eZULDataBlob, reinterpret_cast<LPSTR>(&out));
        return hr;
    }

    softtoken::test::TestCredential credential_;
    qvt::com::ComPtr<IVqSign> signer_;
    KEYINFO_ARR keys_{};
};

TEST_F(KQSignTest, ListsTheSoftTokenAndTheKeyOfItsOwnCredential) {
    CSPINFO_ARR providers{};
    ASSERT_EQ(signer_->EnumCSPs(&providers), S_OK);
    ASSERT_EQ(providers.nCSPs, 1u);
    EXPECT_STREQ(providers.pCSPs[0].cspName, kSoftTokenProviderName);
    EXPECT_EQ(providers.pCSPs[0].cspType, 2);
    EXPECT_EQ(signer_->VqSignFree(eCSPInfoArr, reinterpret_cast<LPSTR>(&providers)), S_OK);

    // The entry must repeat the provider name and the type 2 that SetUp asked with, and hold the
    // certificate octet for octet. The key name is only searched for the credential's name, so it
    // may contain more.
    const _KEYINFO& key = keys_.pKeys[0];
    EXPECT_STREQ(key.cspName, kSoftTokenProviderName);
    EXPECT_STREQ(key.keyContainer, kSoftTokenProviderName);
    EXPECT_EQ(key.cspType, 2);
    EXPECT_EQ(key.dwKeyUsage, 0u);  // the certificate has no key-usage extension
    EXPECT_EQ(BytesOf(*key.keyCert), credential_.certificateDer);
    EXPECT_EQ(key.lKeyExpired, 0);
    EXPECT_NE(std::strstr(key.keyName, "Token test own"), nullptr);
}

TEST_F(KQSignTest, ListsTheTokensHashAlgorithms) {
    CSPINFO provider{const_cast<LPSTR>(kSoftTokenProviderName), 2};
    HASHINFO_ARR hashes{};
    ASSERT_EQ(signer_->EnumHashAlgs(nullptr, &provider, &hashes), S_OK);
    std::vector<std::string> oids;
    // The names are copied into strings, so the vector stays valid after the array is freed.
    // Comparing vectors checks the order of the algorithms as well as their presence.
    for (DWORD i = 0; i < hashes.nHashAlgs; ++i) oids.emplace_back(hashes.pHashAlgs[i].hashData);
    EXPECT_EQ(oids,
              (std::vector<std::string>{"1.2.840.113549.2.2", kMd5, kSha1, "2.16.840.1.101.3.4.2.1",
                                        "2.16.840.1.101.3.4.2.2", "2.16.840.1.101.3.4.2.3"}));
    EXPECT_EQ(signer_->VqSignFree(eHashInfoArr, reinterpret_cast<LPSTR>(&hashes)), S_OK);
}

// One signature: content type (id-data signs the content, another type signed attributes),
// detached or not, input and output as files or blobs, and the hash (SHA-1 unless named), which
// the signature's digest algorithm names.
struct SignCase {
    // The name becomes the suffix of the test's name, so it must be unique and made of letters and
    // digits. A null hash stands for SHA-1; a case that sets hash must set hashName too, since the
    // one goes into the request and the other is looked for in openssl's output.
    const char* name;
    const char* innerOid;
    bool detached;
    bool files;
    const char* hash = nullptr;
    const char* hashName = "sha1";
};

class KQSignSignatureTest : public KQSignTest, public ::testing::WithParamInterface<SignCase> {};

TEST_P(KQSignSignatureTest, OpensslVerifiesTheSignature) {
    const SignCase& c = GetParam();
    const auto contentFile = Put("content.txt", kContent);
    const auto signatureFile = Folder() / "signature.p7s";
    Bytes content = kContent;
    ZUL_DATA_BLOB in = BlobOf(content);
    ZUL_DATA_BLOB out{};
    const std::string inName = contentFile.string();
    const std::string outName = signatureFile.string();
    // Input and output each go in as a file name or as a blob, with null for the form not used:
    // DetachedFile passes two names and two null blobs, DetachedBlob the reverse.
    SIGN_OPN_PARAMS params{&keys_.pKeys[0],
                           c.hash != nullptr ? c.hash : kSha1,
                           c.innerOid,
                           c.detached,
                           FALSE,
                           ADD_USER_CERT,
                           c.files ? inName.c_str() : nullptr,
                           c.files ? nullptr : &in,
                           c.files ? outName.c_str() : nullptr,
                           c.files ? nullptr : &out};
    ASSERT_EQ(signer_->Sign(&params), S_OK);
    // A signature made in memory is put under the name the file cases write to, so that the checks
    // below are the same for both.
    if (!c.files) {
        Put("signature.p7s", BytesOf(out));
        signer_->VqSignFree(eZULDataBlob, reinterpret_cast<LPSTR>(&out));
    }

    // A detached signature does not contain the content, so openssl must be given the content
    // file; for an attached one it takes the content out of the signature. Either way it prints
    // the content, which is compared below.
    const auto verified =
        OpensslVerify(signatureFile, c.detached ? std::optional(contentFile) : std::nullopt);
    EXPECT_EQ(verified.exitCode, 0) << verified.errors;
    EXPECT_EQ(qvt::test::B(verified.output), kContent);

    const auto printed = qvt::test::Openssl(
        {"cms", "-cmsout", "-print", "-inform", "DER", "-in", signatureFile.string()});
    // The space and parenthesis after the name keep a longer name from matching: "algorithm: sha1
    // (" is not found in "algorithm: sha1WithRSAEncryption (".
    EXPECT_NE(printed.output.find("algorithm: " + std::string(c.hashName) + " ("),
              std::string::npos)
        << printed.output;
    // Signed attributes are expected for a content type that is given and is not id-data.
    // NoInnerType passes null and so must come out without them, like the kData cases.
    const bool withAttributes = c.innerOid != nullptr && std::strcmp(c.innerOid, kData) != 0;
    const size_t contentType = printed.output.find("object: contentType (1.2.840.113549.1.9.3)");
    EXPECT_EQ(contentType != std::string::npos, withAttributes) << printed.output;
    if (withAttributes && contentType != std::string::npos) {
        // The content type is an OBJECT IDENTIFIER (RFC 5652 §11.1), not its text.
        const std::string value = printed.output.substr(contentType, 120);
        // openssl prints "undefined" for an identifier it has no name for, followed by the number.
        // The window of 120 characters keeps the search near the attribute, so that the same OID
        // elsewhere in the output does not count.
        EXPECT_NE(value.find("OBJECT:undefined (" + std::string(c.innerOid) + ")"),
                  std::string::npos)
            << value;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Signatures, KQSignSignatureTest,
    ::testing::Values(
        SignCase{"AttachedBlob", kData, false, false}, SignCase{"DetachedBlob", kData, true, false},
        SignCase{"NoInnerType", nullptr, false, false},
        SignCase{"AttachedFile", kData, false, true}, SignCase{"DetachedFile", kData, true, true},
        SignCase{"AttributesAttachedBlob", kOwnContentType, false, false},
        SignCase{"AttributesDetachedFile", kOwnContentType, true, true},
        SignCase{"Sha256AttachedBlob", kData, false, false, "2.16.840.1.101.3.4.2.1", "sha256"},
        SignCase{"Sha256Attributes", kOwnContentType, true, true, "2.16.840.1.101.3.4.2.1",
                 "sha256"},
        SignCase{"Sha384", kData, false, false, "2.16.840.1.101.3.4.2.2", "sha384"},
        SignCase{"Sha512Attributes", kOwnContentType, false, false, "2.16.840.1.101.3.4.2.3",
                 "sha512"}),
    [](const ::testing::TestParamInfo<SignCase>& info) { return std::string(info.param.name); });

// ---- Attached signatures of files into files ----------------------------------------------------

constexpr size_t kMiB = size_t{1} << 20;
// The code the provider answers with when the output file cannot be written, whether it cannot be
// created or is cut short.
constexpr auto kOutputFile = static_cast<HRESULT>(0x8004b014);

// A file's content signed into a file is written into the signature while the token reads it,
// in pieces of 1 MiB: the signature must be the very bytes the library encodes for the same
// request in memory, and openssl must verify it. No content, sizes around the pieces, and
// sizes where DER's lengths take another octet; with and without signed attributes, bare or
// not, and without a key (data without a signer).
struct AttachedCase {
    // Results that are bare or made without a key are only compared with the encoding made in
    // memory; openssl verifies the others.
    const char* name;
    const char* innerOid;
    bool bare;
    bool withKey;
};

class KQSignAttachedFileTest : public KQSignTest,
                               public ::testing::WithParamInterface<AttachedCase> {};

TEST_P(KQSignAttachedFileTest, IsTheEncodingOfTheSameRequestInMemory) {
    const AttachedCase& c = GetParam();
    const std::string in = (Folder() / "content.bin").string();
    const std::string out = (Folder() / "signature.p7s").string();
    // Without a key the call still makes its output but answers with this code instead of S_OK, so
    // both requests below are checked against the exact value.
    const HRESULT expected = c.withKey ? S_OK : static_cast<HRESULT>(0x8004b102);
    // Both files are created before the folder is listed, so the list already has their names and
    // a difference at the end can only come from something left behind or removed.
    qvt::test::WriteFile(in, Bytes{});
    qvt::test::WriteFile(out, Bytes{});
    const auto before = Entries(Folder());
    // DER writes a length up to 127 in one octet, up to 65535 in three and above that in four. 111
    // and 65400 lie a little below these limits, so that the elements around the content can cross
    // them while the content itself does not. 2 * kMiB + 13 is 2097165 octets: two full pieces and
    // a last one of 13.
    for (const size_t size : {size_t{0}, size_t{1}, size_t{111}, size_t{65400}, kMiB - 1, kMiB,
                              kMiB + 1, 2 * kMiB + 13}) {
        SCOPED_TRACE(size);
        Bytes content = Pattern(size);
        qvt::test::WriteFile(in, content);
        _KEYINFO* key = c.withKey ? &keys_.pKeys[0] : nullptr;
        SIGN_OPN_PARAMS files{key,           kSha1,      c.innerOid, FALSE,       c.bare,
                              ADD_USER_CERT, in.c_str(), nullptr,    out.c_str(), nullptr};
        ASSERT_EQ(signer_->Sign(&files), expected);
        ZUL_DATA_BLOB inBlob = BlobOf(content);
        ZUL_DATA_BLOB outBlob{};
        // The same request as above but for the input and output. The comparison needs a
        // repeatable signature: random padding, or a signing time that changed between the two
        // calls, would make the results differ.
        SIGN_OPN_PARAMS memory{key,           kSha1,   c.innerOid, FALSE,   c.bare,
                               ADD_USER_CERT, nullptr, &inBlob,    nullptr, &outBlob};
        ASSERT_EQ(signer_->Sign(&memory), expected);
        const Bytes signature = qvt::test::ReadFile(out);
        EXPECT_TRUE(signature == BytesOf(outBlob));
        signer_->VqSignFree(eZULDataBlob, reinterpret_cast<LPSTR>(&outBlob));
        if (c.withKey && !c.bare) {
            const auto verified = OpensslVerify(out);
            EXPECT_EQ(verified.exitCode, 0) << verified.errors;
            EXPECT_TRUE(qvt::test::B(verified.output) == content);
        }
    }
    // Nothing is left beside the signature.
    EXPECT_EQ(Entries(Folder()), before);
}

INSTANTIATE_TEST_SUITE_P(Requests, KQSignAttachedFileTest,
                         ::testing::Values(AttachedCase{"Data", kData, false, true},
                                           AttachedCase{"Attributes", kOwnContentType, false, true},
                                           AttachedCase{"AttributesBare", kOwnContentType, true,
                                                        true},
                                           AttachedCase{"NoSigner", kData, false, false}),
                         [](const ::testing::TestParamInfo<AttachedCase>& info) {
                             return std::string(info.param.name);
                         });

// A signature that cannot be written whole (its folder missing, or the process's file size
// limit reached half way through the content) fails the call with the output file's code; an
// output file that was there stays as it was, and no partial file is left beside it.
TEST_F(KQSignTest, ASignatureThatCannotBeWrittenWholeLeavesTheOldOutput) {
    // Three pieces of 1 MiB, 3145728 octets. Half of that, the limit set below, is 1572864, so
    // writing fails inside the second piece, after part of the output has already been made.
    const Bytes content = Pattern(3 * kMiB);
    const std::string in = Put("content.bin", content).string();
    const std::string missing = (Folder() / "missing" / "signature.p7s").string();
    SIGN_OPN_PARAMS params{&keys_.pKeys[0], kSha1,      kData,   FALSE,           FALSE,
                           ADD_USER_CERT,   in.c_str(), nullptr, missing.c_str(), nullptr};
    EXPECT_EQ(signer_->Sign(&params), kOutputFile);
    // The provider must not create the missing folder to get its file written.
    EXPECT_FALSE(std::filesystem::exists(Folder() / "missing"));

    const std::string out = Put("signature.p7s", qvt::test::B("the old signature")).string();
    params.lpszOutFilename = out.c_str();
    // Listed after the old output is in place, so that a partial file left by the failed call
    // would show as an extra entry.
    const auto before = Entries(Folder());
    EXPECT_EQ(WithFileSizeLimit(content.size() / 2, [&] { return signer_->Sign(&params); }),
              kOutputFile);
    EXPECT_EQ(qvt::test::ReadText(out), "the old signature");
    EXPECT_EQ(Entries(Folder()), before);

    // The same request without the limit succeeds and replaces the old output, which shows that
    // the limit and not the request caused the failure.
    EXPECT_EQ(signer_->Sign(&params), S_OK);
    const auto verified = OpensslVerify(out);
    EXPECT_EQ(verified.exitCode, 0) << verified.errors;
    EXPECT_TRUE(qvt::test::B(verified.output) == content);
}

TEST_F(KQSignTest, WithoutAKeyTheDataAreMadeWithoutASignerAndAnsweredWithTheWarning) {
    Bytes content = kContent;
    ZUL_DATA_BLOB in = BlobOf(content);
    ZUL_DATA_BLOB out{};
    SIGN_OPN_PARAMS params{nullptr,       kSha1,   nullptr, FALSE,   FALSE,
                           ADD_USER_CERT, nullptr, &in,     nullptr, &out};
    // The code is a warning in effect: the output is filled and must be freed, as after S_OK.
    EXPECT_EQ(signer_->Sign(&params), static_cast<HRESULT>(0x8004b102));
    const auto file = Put("unsigned.p7s", BytesOf(out));
    signer_->VqSignFree(eZULDataBlob, reinterpret_cast<LPSTR>(&out));
    const auto printed =
        qvt::test::Openssl({"cms", "-cmsout", "-print", "-inform", "DER", "-in", file.string()});
    EXPECT_EQ(printed.exitCode, 0) << printed.errors;
    // The text must match openssl's printed layout, line break and indentation included. It shows
    // that the structure is well formed and its set of signers is present but empty.
    EXPECT_NE(printed.output.find("signerInfos:\n      <EMPTY>"), std::string::npos)
        << printed.output;
    // With no signer there is nothing to verify, so openssl must refuse the data although it could
    // parse them above.
    EXPECT_NE(OpensslVerify(file).exitCode, 0);
}

TEST_F(KQSignTest, RefusesAKeyThatDoesNotSign) {
    // A shallow copy: the changed usage stays out of keys_, while the pointers inside still belong
    // to keys_ and are freed once, in TearDown.
    _KEYINFO key = keys_.pKeys[0];
    key.dwKeyUsage = 1;  // key exchange only
    Bytes content = kContent;
    ZUL_DATA_BLOB in = BlobOf(content);
    ZUL_DATA_BLOB out{};
    SIGN_OPN_PARAMS params{&key,          kSha1,   kData, FALSE,   FALSE,
                           ADD_USER_CERT, nullptr, &in,   nullptr, &out};
    EXPECT_EQ(signer_->Sign(&params), static_cast<HRESULT>(0x8004b004));
    // A refused request leaves the output blob empty, so there is nothing to give back.
    EXPECT_EQ(out.pbData, nullptr);
}

TEST_F(KQSignTest, RefusesAHashItDoesNotKnow) {
    Bytes content = kContent;
    ZUL_DATA_BLOB in = BlobOf(content);
    ZUL_DATA_BLOB out{};
    // An object identifier that is not among the hash algorithms the provider lists; the rest of
    // the request is valid, so the refusal is due to the hash.
    SIGN_OPN_PARAMS params{&keys_.pKeys[0], "1.2.3.4", kData, FALSE,   FALSE,
                           ADD_USER_CERT,   nullptr,   &in,   nullptr, &out};
    EXPECT_EQ(signer_->Sign(&params), static_cast<HRESULT>(0x8004b003));
}

// ---- Digested data ------------------------------------------------------------------------------

TEST_F(KQSignTest, DigestedDataOfABufferAndOfAFileAreTheSameAndOpensslChecksThem) {
    const auto contentFile = Put("content.txt", kContent);
    // The buffer and the file must give the same octets in all four combinations of the two flags.
    for (const LONG detached : {FALSE, TRUE}) {
        for (const LONG bare : {FALSE, TRUE}) {
            Bytes content = kContent;
            ZUL_DATA_BLOB in = BlobOf(content);
            ZUL_DATA_BLOB fromBlob{};
            ZUL_DATA_BLOB fromFile{};
            ASSERT_EQ(signer_->hashData(kSha1, detached, bare, &in, &fromBlob), S_OK);
            ASSERT_EQ(signer_->HashFileData(kSha1, detached, bare, contentFile.c_str(), &fromFile),
                      S_OK);
            EXPECT_EQ(BytesOf(fromFile), BytesOf(fromBlob)) << detached << bare;
            // openssl checks only this combination, because it needs the content inside and the
            // complete outer structure. -binary keeps it from converting line ends, which would
            // change the digest.
            if (!detached && !bare) {
                const auto file = Put("digested.p7", BytesOf(fromBlob));
                const auto checked = qvt::test::Openssl(
                    {"cms", "-digest_verify", "-inform", "DER", "-in", file.string(), "-binary"});
                EXPECT_EQ(checked.exitCode, 0) << checked.errors;
                EXPECT_EQ(qvt::test::B(checked.output), kContent);
            }
            signer_->VqSignFree(eZULDataBlob, reinterpret_cast<LPSTR>(&fromBlob));
            signer_->VqSignFree(eZULDataBlob, reinterpret_cast<LPSTR>(&fromFile));
        }
    }
}

// A caller of either provider family gives a byte array back as one (eByteArr), as the
// signing facade does with a digest: the token family frees it too (the leak checker of the
// sanitizer build tells a byte array that stays).
TEST_F(KQSignTest, ADigestGivenBackAsAByteArrayIsFreed) {
    Bytes content = kContent;
    ZUL_DATA_BLOB in = BlobOf(content);
    ZUL_DATA_BLOB digest{};
    ASSERT_EQ(signer_->hashData(kSha1, FALSE, FALSE, &in, &digest), S_OK);
    ASSERT_NE(digest.pbData, nullptr);
    // For eByteArr the argument is the array itself, digest.pbData, while eZULDataBlob takes the
    // address of the blob that holds it. The array is given back once, so no eZULDataBlob call
    // follows.
    EXPECT_EQ(signer_->VqSignFree(eByteArr, reinterpret_cast<LPSTR>(digest.pbData)), S_OK);
}

TEST_F(KQSignTest, DigestedDataOfAMissingFileFail) {
    ZUL_DATA_BLOB out{};
    EXPECT_EQ(signer_->HashFileData(kSha1, FALSE, FALSE, (Folder() / "none").c_str(), &out),
              static_cast<HRESULT>(0x8004b027));
    EXPECT_EQ(out.pbData, nullptr);
}

// ---- MACs
// -----------------------------------------------------------------------------------------

Bytes OpensslHmac(const Bytes& key, const Bytes& data) {
    // The buffer has room for the largest digest OpenSSL knows; HMAC sets length to the 20 octets
    // of SHA-1, and only those are returned.
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), mac,
         &length);
    return Bytes(mac, mac + length);
}

TEST_F(KQSignTest, HmacDataIsHmacSha1UnderTheKey) {
    // The last two keys are the edge cases. 100 octets are more than SHA-1's block of 64, so HMAC
    // first hashes such a key down to 20 octets; the empty key is padded with zeros to a whole
    // block.
    const std::vector<Bytes> keys = {qvt::test::B("first key"), qvt::test::B("second key"),
                                     Bytes(100, 0x5a), Bytes{}};
    std::vector<Bytes> macs;
    // Taken by value, because the blob needs data that is not const.
    for (Bytes key : keys) {
        Bytes data = kContent;
        ZUL_DATA_BLOB keyBlob = BlobOf(key);
        ZUL_DATA_BLOB dataBlob = BlobOf(data);
        ZUL_DATA_BLOB mac{};
        ASSERT_EQ(signer_->HmacData(kSha1, &keyBlob, &dataBlob, nullptr, &mac), S_OK);
        EXPECT_EQ(BytesOf(mac), OpensslHmac(key, kContent));
        macs.push_back(BytesOf(mac));
        signer_->VqSignFree(eZULDataBlob, reinterpret_cast<LPSTR>(&mac));
    }
    EXPECT_NE(macs[0], macs[1]);
}

// Each call differs from a valid one in one argument, so each refusal has a single cause. MD5 is
// refused here although the provider lists it among its hash algorithms.
TEST_F(KQSignTest, HmacDataRefusesAnotherHashOrAMissingArgument) {
    Bytes key = qvt::test::B("key");
    Bytes data = kContent;
    ZUL_DATA_BLOB keyBlob = BlobOf(key);
    ZUL_DATA_BLOB dataBlob = BlobOf(data);
    ZUL_DATA_BLOB mac{};
    constexpr auto kInvalid = static_cast<HRESULT>(0x8004b006);
    EXPECT_EQ(signer_->HmacData(kMd5, &keyBlob, &dataBlob, nullptr, &mac), kInvalid);
    EXPECT_EQ(signer_->HmacData(kSha1, nullptr, &dataBlob, nullptr, &mac), kInvalid);
    EXPECT_EQ(signer_->HmacData(kSha1, &keyBlob, nullptr, nullptr, &mac), kInvalid);
    EXPECT_EQ(signer_->HmacData(kSha1, &keyBlob, &dataBlob, nullptr, nullptr), kInvalid);
}

// The parts of a PKCS #12 file (RFC 7292 §4): the authenticated safe's content octets, which
// the MAC covers, and the MAC with its salt and iteration count.
struct Pkcs12Mac {
    Bytes authSafe;
    Bytes mac;
    Bytes salt;
    long iterations = 0;
};

// Reads the file twice: OpenSSL gives the MAC, salt and iteration count, then a walk over the DER
// finds the octets the MAC covers exactly as they stand in the file. If parsing fails the result
// stays empty, which the caller must check before using it.
Pkcs12Mac ReadPkcs12Mac(const Bytes& der) {
    Pkcs12Mac out;
    const unsigned char* in = der.data();
    PKCS12* p12 = d2i_PKCS12(nullptr, &in, static_cast<long>(der.size()));
    EXPECT_NE(p12, nullptr);
    if (p12 == nullptr) return out;
    const ASN1_OCTET_STRING* mac = nullptr;
    const X509_ALGOR* algorithm = nullptr;
    const ASN1_OCTET_STRING* salt = nullptr;
    const ASN1_INTEGER* iterations = nullptr;
    // The get0 call lends pointers into p12, so the values are copied out before PKCS12_free.
    PKCS12_get0_mac(&mac, &algorithm, &salt, &iterations, p12);
    out.mac.assign(mac->data, mac->data + mac->length);
    out.salt.assign(salt->data, salt->data + salt->length);
    // The iteration count is optional in the file, and a missing one means 1.
    out.iterations = iterations != nullptr ? ASN1_INTEGER_get(iterations) : 1;
    PKCS12_free(p12);

    // PFX ::= SEQUENCE { version, authSafe ContentInfo, macData }; ContentInfo ::= SEQUENCE
    // { contentType, [0] EXPLICIT OCTET STRING }.
    const unsigned char* p = der.data();
    long length = 0;
    int tag = 0;
    int cls = 0;
    // Reads one element header at p, which moves p to the contents and sets length. With enter the
    // walk goes on inside the element; without it the contents are skipped. For a version encoded
    // as 02 01 03 the header is two octets, and skipping adds the one octet of contents.
    const auto next = [&](bool enter) {
        const unsigned char* start = p;
        ASN1_get_object(&p, &length, &tag, &cls, static_cast<long>(der.data() + der.size() - p));
        if (!enter) p += length;
        return start;
    };
    // The calls must follow the order of the structure, entering what encloses the content and
    // stepping over what comes before it. After the last one p stands on the first content octet
    // and length is their number.
    next(true);   // PFX
    next(false);  // version
    next(true);   // authSafe
    next(false);  // contentType
    next(true);   // [0]
    next(true);   // OCTET STRING
    out.authSafe.assign(p, p + length);
    return out;
}

// The password as the caller hands it over: UTF-16 with its terminating zero (as the
// credential container passes it) or plain text.
struct PasswordForm {
    const char* name;
    // Turns the password text into the octets that are handed to the provider.
    Bytes (*encode)(const std::string&);
};

// Each character becomes one 16-bit unit with a zero high octet, which is right for ASCII text
// only. "pw" gives 70 00 77 00 00 00.
Bytes Utf16LittleEndian(const std::string& text) {
    Bytes out;
    for (const char c : text) out.insert(out.end(), {static_cast<BYTE>(c), 0});
    out.insert(out.end(), {0, 0});
    return out;
}
// The same units with the high octet first: "pw" gives 00 70 00 77 00 00.
Bytes Utf16BigEndian(const std::string& text) {
    Bytes out;
    for (const char c : text) out.insert(out.end(), {0, static_cast<BYTE>(c)});
    out.insert(out.end(), {0, 0});
    return out;
}
// No terminating zero is added, so "mac password" is 12 octets here and 26 in either UTF-16 form.
Bytes PlainText(const std::string& text) { return Bytes(text.begin(), text.end()); }

class KQSignPasswordMacTest : public KQSignTest,
                              public ::testing::WithParamInterface<PasswordForm> {};

// PKCS #12 derives the MAC key from the password as big-endian UTF-16 with a terminating zero. The
// three forms must therefore lead to the same key, and each is compared with the MAC openssl
// stored in the file.
TEST_P(KQSignPasswordMacTest, EqualsTheMacOfAPkcs12FileMadeByOpenssl) {
    const auto file = Folder() / "mac.p12";
    // -macalg sha1 is needed because the provider refuses another hash for this MAC. The salt and
    // iteration count are read back from the file and not repeated here, so they cannot differ
    // from what openssl used.
    const auto made =
        qvt::test::Openssl({"pkcs12", "-export", "-inkey", credential_.key.string(), "-in",
                            credential_.certificate.string(), "-out", file.string(), "-passout",
                            "pass:mac password", "-macalg", "sha1", "-iter", "2048", "-maciter"});
    ASSERT_EQ(made.exitCode, 0) << made.errors;
    Pkcs12Mac expected = ReadPkcs12Mac(qvt::test::ReadFile(file));
    // An empty result means the file could not be parsed; stopping here keeps the MAC from being
    // computed over nothing.
    ASSERT_FALSE(expected.authSafe.empty());

    Bytes password = GetParam().encode("mac password");
    ZUL_DATA_BLOB passwordBlob = BlobOf(password);
    ZUL_DATA_BLOB saltBlob = BlobOf(expected.salt);
    ZUL_DATA_BLOB data = BlobOf(expected.authSafe);
    ZUL_DATA_BLOB mac{};
    ASSERT_EQ(signer_->DoPasswordBasedMac(kSha1, &passwordBlob, &saltBlob,
                                          static_cast<DWORD>(expected.iterations), &data, &mac),
              S_OK);
    EXPECT_EQ(BytesOf(mac), expected.mac);
    signer_->VqSignFree(eZULDataBlob, reinterpret_cast<LPSTR>(&mac));
}

INSTANTIATE_TEST_SUITE_P(Forms, KQSignPasswordMacTest,
                         ::testing::Values(PasswordForm{"Utf16LittleEndian", Utf16LittleEndian},
                                           PasswordForm{"Utf16BigEndian", Utf16BigEndian},
                                           PasswordForm{"PlainText", PlainText}),
                         [](const ::testing::TestParamInfo<PasswordForm>& info) {
                             return std::string(info.param.name);
                         });

// The other arguments are valid, so the refusal is due to MD5. The code is the one Sign gives for
// a hash it does not know, not the one HmacData gives for MD5.
TEST_F(KQSignTest, PasswordBasedMacRefusesAnotherHash) {
    Bytes password = Utf16LittleEndian("pw");
    Bytes salt = qvt::test::B("saltsalt");
    Bytes content = kContent;
    ZUL_DATA_BLOB passwordBlob = BlobOf(password);
    ZUL_DATA_BLOB saltBlob = BlobOf(salt);
    ZUL_DATA_BLOB data = BlobOf(content);
    ZUL_DATA_BLOB mac{};
    EXPECT_EQ(signer_->DoPasswordBasedMac(kMd5, &passwordBlob, &saltBlob, 1, &data, &mac),
              static_cast<HRESULT>(0x8004b003));
    EXPECT_EQ(mac.pbData, nullptr);
}

}  // namespace
}  // namespace kqtest
