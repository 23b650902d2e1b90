// The token verification provider created through the component runtime on the software
// token: signatures of the token signing provider (every shape it makes) and of
// `openssl cms -sign` (with and without signed attributes, attached and detached, with and
// without the signer's certificate, the signer named by issuer and serial number or by
// subject key identifier) verify and hand out their content; a wrong message
// digest, a changed signature, data without a signer, and a detached signature without its
// data fail, and then no content is handed out.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "TokenServerFixture.h"
#include "asnkit/asnkit.h"
#include "testing/Bytes.h"
#include "token/SignedDataCodec.h"

namespace kqtest {
namespace {

// Runs IVqVerify::Verify on signatures from three sources: the token's signing provider, the
// openssl command line, and messages whose signed attributes are assembled here octet by octet.
// The fixture gives each test a credential and a verifier. VerifyBlob carries the in-memory cases,
// while the file cases fill VERF_OPN_PARAMS themselves. Tests that expect success compare the
// content handed out with what was signed; those that expect failure check the exact code, and
// most of them that nothing came out. Blobs filled by a provider go back to that same provider's
// free method.
const Bytes kContent = qvt::test::B("The content that is verified.\n");  // NOLINT(cert-err58-cpp)

// Several tests depend on these codes being distinct: kBadSignature means a check was made and
// failed, kNoPublicKey that no certificate was found for the signer, and kContentIo that the
// checks passed but the output could not be written.
constexpr auto kGeneralFailure = static_cast<HRESULT>(0x8004b82a);
constexpr auto kBadSignature = static_cast<HRESULT>(0x8004b824);
constexpr auto kNoSignature = static_cast<HRESULT>(0x8004b819);
constexpr auto kNoPublicKey = static_cast<HRESULT>(0x8004b829);
constexpr auto kContentIo = static_cast<HRESULT>(0x80070780);
constexpr auto kOidFormat = static_cast<HRESULT>(0x80091003);
constexpr size_t kMiB = size_t{1} << 20;

// Shared by the plain and the parameterized tests; every test gets a verifier of its own, so no
// state of the verifier passes from one test to the next.
class KQVerfTest : public TokenServerTest {
protected:
    void SetUp() override {
        TokenServerTest::SetUp();
        credential_ = AddOwnCredential();
        verifier_ = CreateVerifier();
    }
    // The verifier is released before the base is torn down. Left to the member's destructor, it
    // would be released only after the base's TearDown had run.
    void TearDown() override {
        verifier_.Reset();
        TokenServerTest::TearDown();
    }

    // Verifies a signature held in memory; the content (when any) comes back in `content`.
    HRESULT VerifyBlob(const Bytes& signature, Bytes& content, const Bytes* detached = nullptr,
                       bool bare = false, const Bytes* signerCertificate = nullptr) {
        // A blob holds a pointer to non-const bytes, so the const inputs are copied into locals,
        // which also live until Verify has returned.
        Bytes signatureBytes = signature;
        Bytes detachedBytes = detached != nullptr ? *detached : Bytes{};
        Bytes certificateBytes = signerCertificate != nullptr ? *signerCertificate : Bytes{};
        ZUL_DATA_BLOB signatureBlob = BlobOf(signatureBytes);
        ZUL_DATA_BLOB detachedBlob = BlobOf(detachedBytes);
        ZUL_DATA_BLOB certificateBlob = BlobOf(certificateBytes);
        ZUL_DATA_BLOB out{};
        // By position: content file, content blob, signature file, signature blob, signer's
        // certificate, bare flag, inner OID, output file, output blob. An input that was not given
        // is passed as a null pointer, not as an empty blob.
        VERF_OPN_PARAMS params{nullptr,
                               detached != nullptr ? &detachedBlob : nullptr,
                               nullptr,
                               &signatureBlob,
                               signerCertificate != nullptr ? &certificateBlob : nullptr,
                               bare,
                               nullptr,
                               nullptr,
                               &out};
        const HRESULT hr = verifier_->Verify(&params);
        // Copied before the blob is released, and also after a failure, so that callers can assert
        // that a failed check handed nothing out. As `out` starts zeroed, a Verify that leaves it
        // alone yields empty content.
        content = BytesOf(out);
        verifier_->VqVerfFree(eZULDataBlob, reinterpret_cast<LPSTR>(&out));
        return hr;
    }

    // `openssl cms -sign` with SHA-1 of kContent by the credential, with the options given.
    Bytes OpensslSign(const std::vector<std::string>& options,
                      const softtoken::test::TestCredential* signer = nullptr) {
        const auto* by = signer != nullptr ? signer : &credential_;
        const auto content = Put("content.txt", kContent);
        const auto out = Folder() / "openssl.p7s";
        // Without further options openssl writes a detached signature with signed attributes and
        // the signer's certificate; callers change that with -nodetach, -noattr and -nocerts.
        // -binary keeps the line end of kContent from becoming CR LF, which would change both the
        // digest and the content.
        std::vector<std::string> arguments{
            "cms",    "-sign",          "-md",      "sha1",
            "-in",    content.string(), "-signer",  by->certificate.string(),
            "-inkey", by->key.string(), "-outform", "DER",
            "-out",   out.string(),     "-binary"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        const auto made = qvt::test::Openssl(arguments);
        // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and this
        // method returns bytes.
        EXPECT_EQ(made.exitCode, 0) << made.errors;
        return qvt::test::ReadFile(out);
    }

    softtoken::test::TestCredential credential_;
    qvt::com::ComPtr<IVqVerify> verifier_;
};

// ---- Signatures of the token signing provider -------------------------------------------

struct RoundTrip {
    const char* name;
    // CMS demands signed attributes for any content type other than data, so the rows with
    // kOwnContentType are those named Attributes.
    const char* innerOid;
    bool detached;
    // Handed to Sign and to Verify alike, as both sides must agree on the shape.
    bool bare;
    // Chooses file names over blobs for the signature, the content to sign and the content handed
    // out.
    bool files;
};

class KQVerfRoundTripTest : public KQVerfTest, public ::testing::WithParamInterface<RoundTrip> {};

// Signs kContent in the shape of the row, then gives the result to the verifier by the same route,
// files or memory, and checks where the content ends up.
TEST_P(KQVerfRoundTripTest, VerifiesWhatKQSignMade) {
    const RoundTrip& c = GetParam();
    auto signer = CreateSigner();
    CSPINFO provider{const_cast<LPSTR>(kSoftTokenProviderName), 2};
    KEYINFO_ARR keys{};
    ASSERT_EQ(signer->EnumCSPKeys(&provider, &keys), S_OK);
    // The fixture added a single credential, so the key at index 0 is the one whose certificate
    // the signature carries.
    ASSERT_EQ(keys.nKeys, 1u);
    const auto contentFile = Put("content.txt", kContent);
    const auto signatureFile = Folder() / "signature.p7s";
    const auto outFile = Folder() / "out.txt";
    Bytes content = kContent;
    ZUL_DATA_BLOB in = BlobOf(content);
    ZUL_DATA_BLOB signature{};
    const std::string contentName = contentFile.string();
    const std::string signatureName = signatureFile.string();
    // Of each pair of file name and blob exactly one is set, according to c.files.
    SIGN_OPN_PARAMS sign{&keys.pKeys[0],
                         kSha1,
                         c.innerOid,
                         c.detached,
                         c.bare,
                         ADD_USER_CERT,
                         c.files ? contentName.c_str() : nullptr,
                         c.files ? nullptr : &in,
                         c.files ? signatureName.c_str() : nullptr,
                         c.files ? nullptr : &signature};
    ASSERT_EQ(signer->Sign(&sign), S_OK);
    // The keys may go only now: `sign` points into keys.pKeys, so releasing them before Sign would
    // leave it a dangling pointer.
    signer->VqSignFree(eKeyInfoArr, reinterpret_cast<LPSTR>(&keys));

    ZUL_DATA_BLOB out{};
    const std::string outName = outFile.string();
    // The content is passed only for a detached signature; otherwise Verify has to take it from
    // the signature itself. The signer's certificate stays null because ADD_USER_CERT put it into
    // the signature.
    VERF_OPN_PARAMS verify{c.files && c.detached ? contentName.c_str() : nullptr,
                           !c.files && c.detached ? &in : nullptr,
                           c.files ? signatureName.c_str() : nullptr,
                           c.files ? nullptr : &signature,
                           nullptr,
                           c.bare,
                           nullptr,
                           c.files ? outName.c_str() : nullptr,
                           c.files ? nullptr : &out};
    // EXPECT lets the test go on after a failure, so that both blobs are still released below.
    EXPECT_EQ(verifier_->Verify(&verify), S_OK);
    if (c.detached) {
        // Detached data carry no content to hand out.
        EXPECT_EQ(out.pbData, nullptr);
        // In the DetachedFiles row an output name was given, and still no file may appear, not
        // even an empty one.
        EXPECT_FALSE(std::filesystem::exists(outFile));
    } else if (c.files) {
        EXPECT_EQ(qvt::test::ReadFile(outFile), kContent);
    } else {
        EXPECT_EQ(BytesOf(out), kContent);
    }
    // In the file rows both blobs are still zeroed here, so these calls also cover releasing an
    // empty blob.
    verifier_->VqVerfFree(eZULDataBlob, reinterpret_cast<LPSTR>(&out));
    signer->VqSignFree(eZULDataBlob, reinterpret_cast<LPSTR>(&signature));
}

// The bare shape is covered twice, with plain data in memory and with signed attributes through
// files.
INSTANTIATE_TEST_SUITE_P(
    Shapes, KQVerfRoundTripTest,
    ::testing::Values(RoundTrip{"Attached", kData, false, false, false},
                      RoundTrip{"Detached", kData, true, false, false},
                      RoundTrip{"Bare", kData, false, true, false},
                      RoundTrip{"AttachedFiles", kData, false, false, true},
                      RoundTrip{"DetachedFiles", kData, true, false, true},
                      RoundTrip{"Attributes", kOwnContentType, false, false, false},
                      RoundTrip{"AttributesDetached", kOwnContentType, true, false, false},
                      RoundTrip{"AttributesBareFiles", kOwnContentType, false, true, true}),
    [](const ::testing::TestParamInfo<RoundTrip>& info) { return std::string(info.param.name); });

// ---- Signatures of openssl ---------------------------------------------------------------------

struct OpensslCase {
    const char* name;
    std::vector<std::string> options;
    // Must agree with the options: true exactly when -nodetach is missing. It decides whether
    // kContent is supplied to Verify and whether content is expected back.
    bool detached;
};

class KQVerfOpensslTest : public KQVerfTest, public ::testing::WithParamInterface<OpensslCase> {};

// A second, independent signer: an error made alike by the signing and the verifying provider
// would pass the round trip but not this test.
TEST_P(KQVerfOpensslTest, VerifiesWhatOpensslSigned) {
    const OpensslCase& c = GetParam();
    const Bytes signature = OpensslSign(c.options);
    Bytes content;
    EXPECT_EQ(VerifyBlob(signature, content, c.detached ? &kContent : nullptr), S_OK);
    EXPECT_EQ(content, c.detached ? Bytes{} : kContent);
}

// The empty option list is openssl's default, detached with signed attributes, so each row names
// only what departs from that.
INSTANTIATE_TEST_SUITE_P(
    Options, KQVerfOpensslTest,
    ::testing::Values(OpensslCase{"Attributes", {"-nodetach"}, false},
                      OpensslCase{"AttributesDetached", {}, true},
                      OpensslCase{"NoAttributes", {"-nodetach", "-noattr"}, false},
                      OpensslCase{"NoAttributesDetached", {"-noattr"}, true}),
    [](const ::testing::TestParamInfo<OpensslCase>& info) { return std::string(info.param.name); });

TEST_F(KQVerfTest, TheSignerCertificateIsTheCallersOrTheTokensWhenTheSignatureCarriesNone) {
    // The signer named by issuer and serial number, and by subject key identifier.
    for (const bool keyId : {false, true}) {
        SCOPED_TRACE(keyId ? "subject key identifier" : "issuer and serial number");
        // -nocerts leaves the signer's certificate out, so the public key has to come from the
        // caller or from the token. -keyid switches the signer's identifier from issuer and serial
        // number to subject key identifier, which needs a different lookup.
        std::vector<std::string> options = {"-nodetach", "-nocerts"};
        if (keyId) options.push_back("-keyid");
        const Bytes signature = OpensslSign(options);
        Bytes content;
        // Given by the caller.
        EXPECT_EQ(VerifyBlob(signature, content, nullptr, false, &credential_.certificateDer),
                  S_OK);
        EXPECT_EQ(content, kContent);
        // Found on the token by the signer's identifier.
        EXPECT_EQ(VerifyBlob(signature, content), S_OK);
        EXPECT_EQ(content, kContent);
    }
}

TEST_F(KQVerfTest, ASignerKnownNowhereHasNoPublicKey) {
    // This credential is only made in the test's folder, not added as the fixture's own one is.
    // With -nocerts and no certificate from the caller, there is nowhere left to find its key.
    const auto stranger = softtoken::test::MakeTestCredential(Folder(), kPassword, "stranger");
    for (const bool keyId : {false, true}) {
        std::vector<std::string> options = {"-nodetach", "-nocerts"};
        if (keyId) options.push_back("-keyid");
        const Bytes signature = OpensslSign(options, &stranger);
        Bytes content;
        // The content is attached and intact, yet it must be withheld, since nothing could be
        // checked against it.
        EXPECT_EQ(VerifyBlob(signature, content), kNoPublicKey);
        EXPECT_TRUE(content.empty());
    }
}

// ---- Attached signatures read from files ------------------------------------------------------

// `content` in `file`, signed by `openssl cms -sign -nodetach` with SHA-1 by `signer` and the
// options given, into `signature`.
void OpensslSignFile(const softtoken::test::TestCredential& signer, const Bytes& content,
                     const std::filesystem::path& file, const std::filesystem::path& signature,
                     const std::vector<std::string>& options) {
    // The content file is overwritten at each call, so a caller may loop over sizes with the same
    // paths.
    qvt::test::WriteFile(file, content);
    std::vector<std::string> arguments{"cms",       "-sign",
                                       "-nodetach", "-binary",
                                       "-md",       "sha1",
                                       "-in",       file.string(),
                                       "-signer",   signer.certificate.string(),
                                       "-inkey",    signer.key.string(),
                                       "-outform",  "DER",
                                       "-out",      signature.string()};
    arguments.insert(arguments.end(), options.begin(), options.end());
    const auto made = qvt::test::Openssl(arguments);
    // A failed ASSERT leaves only this function. Callers wrap the call in ASSERT_NO_FATAL_FAILURE
    // so that their test stops too, instead of verifying a signature left from an earlier round.
    ASSERT_EQ(made.exitCode, 0) << made.errors;
}

// The content of an attached signature in a file is read in pieces of 1 MiB into the token
// and the output, never whole: it must come out as it went in, into a file and into memory.
// No content and sizes around the pieces; with and without signed attributes, and as
// `openssl cms -stream` writes it (indefinite lengths, the content in constructed pieces).
struct StreamedCase {
    const char* name;
    std::vector<std::string> options;
    bool indefinite;  // openssl writes no empty content so
};

class KQVerfStreamedTest : public KQVerfTest, public ::testing::WithParamInterface<StreamedCase> {};

// Each size is signed once and verified twice, first into a file and then into memory, as the two
// outputs are separate ways out for the same pieces.
TEST_P(KQVerfStreamedTest, TheContentComesOutWhole) {
    const auto signature = Folder() / "signature.p7s";
    const auto out = Folder() / "out.bin";
    const std::string signatureName = signature.string();
    const std::string outName = out.string();
    // Around the piece size of 1048576 bytes: kMiB - 1 is one short piece, kMiB exactly one whole,
    // kMiB + 1 a whole one followed by a single byte, and 2 * kMiB + 3 two whole ones and 3 bytes.
    for (const size_t size : {size_t{0}, size_t{1}, kMiB - 1, kMiB, kMiB + 1, 2 * kMiB + 3}) {
        SCOPED_TRACE(size);
        if (size == 0 && GetParam().indefinite) continue;
        const Bytes content = Pattern(size);
        ASSERT_NO_FATAL_FAILURE(OpensslSignFile(credential_, content, Folder() / "content.bin",
                                                signature, GetParam().options));
        // The remaining fields stay null, so the signature comes from a file, the content from
        // within it, and the certificate from the signature. As out.bin is kept between rounds,
        // later sizes also show that an existing file is replaced.
        VERF_OPN_PARAMS toFile{};
        toFile.lpszSigFilename = signatureName.c_str();
        toFile.lpszOutFilename = outName.c_str();
        EXPECT_EQ(verifier_->Verify(&toFile), S_OK);
        // EXPECT_TRUE on the comparison, because EXPECT_EQ would print megabytes of bytes on a
        // mismatch.
        EXPECT_TRUE(qvt::test::ReadFile(out) == content);

        ZUL_DATA_BLOB carried{};
        VERF_OPN_PARAMS toMemory{};
        toMemory.lpszSigFilename = signatureName.c_str();
        toMemory.pOutData = &carried;
        EXPECT_EQ(verifier_->Verify(&toMemory), S_OK);
        EXPECT_TRUE(BytesOf(carried) == content);
        verifier_->VqVerfFree(eZULDataBlob, reinterpret_cast<LPSTR>(&carried));
    }
}

// The last two rows repeat the first two with -stream, so that both encodings are read with and
// without signed attributes.
INSTANTIATE_TEST_SUITE_P(
    Signatures, KQVerfStreamedTest,
    ::testing::Values(StreamedCase{"Attributes", {}, false},
                      StreamedCase{"NoAttributes", {"-noattr"}, false},
                      StreamedCase{"Indefinite", {"-stream"}, true},
                      StreamedCase{"IndefiniteNoAttributes", {"-stream", "-noattr"}, true}),
    [](const ::testing::TestParamInfo<StreamedCase>& info) {
        return std::string(info.param.name);
    });

// A signature that fails its checks answers with the check's code though its content could
// not be written either (its output's folder missing, or the file size limit reached half
// way), and an output file that was there stays as it was, with nothing left beside it.
TEST_F(KQVerfTest, AFailedCheckAnswersBeforeAnOutputThatCannotBeWritten) {
    // Runs three cases, each against two outputs that cannot be completed. Only when the signature
    // and the inner type are both right may the output's own error be the answer.
    const Bytes content = Pattern(3 * kMiB);
    const auto good = Folder() / "good.p7s";
    const auto bad = Folder() / "bad.p7s";
    // Without signed attributes the signature covers the digest of the content itself, so it
    // cannot be judged before all 3 MiB have been read, by which time writing has already failed.
    ASSERT_NO_FATAL_FAILURE(
        OpensslSignFile(credential_, content, Folder() / "content.bin", good, {"-noattr"}));
    Bytes changed = qvt::test::ReadFile(good);
    // Flipping one bit inside the value leaves every length as it was, so the message still parses
    // and only the signature check can fail.
    changed[changed.size() - 5] ^= 0x01;  // the signature value ends the encoding
    qvt::test::WriteFile(bad, changed);
    const std::string old = Put("out.bin", qvt::test::B("the old content")).string();
    const std::string missing = (Folder() / "missing" / "out.bin").string();
    const std::string goodName = good.string();
    const std::string badName = bad.string();

    struct Case {
        const char* signature;
        // When not null, the content type the caller insists on. The content was signed as plain
        // data, so asking for kOwnContentType has to be refused with kOidFormat.
        const char* innerOid;
        HRESULT expected;
    };
    // In order: a changed signature, a good one with the wrong inner type, and a good one with
    // nothing wrong but the output.
    for (const Case& c : {Case{badName.c_str(), nullptr, kBadSignature},
                          Case{goodName.c_str(), kOwnContentType, kOidFormat},
                          Case{goodName.c_str(), nullptr, kContentIo}}) {
        SCOPED_TRACE(c.signature + std::string(" ") + (c.innerOid ? c.innerOid : "-"));
        VERF_OPN_PARAMS params{};
        params.lpszSigFilename = c.signature;
        params.lpszInnerOID = c.innerOid;
        params.lpszOutFilename = missing.c_str();
        EXPECT_EQ(verifier_->Verify(&params), c.expected);
        // Verify must not create the missing folder in order to write its output.
        EXPECT_FALSE(std::filesystem::exists(Folder() / "missing"));

        params.lpszOutFilename = old.c_str();
        // Listing the folder before and after shows up any partial or temporary file that a failed
        // Verify leaves behind.
        const auto before = Entries(Folder());
        // The limit is half of 3 MiB, 1572864 bytes: the first piece of 1 MiB fits and the second
        // does not, so writing breaks off in the middle. It surrounds only the Verify call, not
        // the test's own file work.
        EXPECT_EQ(WithFileSizeLimit(content.size() / 2, [&] { return verifier_->Verify(&params); }),
                  c.expected);
        EXPECT_EQ(qvt::test::ReadText(old), "the old content");
        EXPECT_EQ(Entries(Folder()), before);
    }
}

// ---- Failures --------------------------------------------------------------------------------

// Content other than what was signed is altered content, as the CryptoAPI family answers it.
TEST_F(KQVerfTest, AMessageDigestOfOtherContentIsABadSignature) {
    const Bytes signature = OpensslSign({});  // detached, with signed attributes
    const Bytes other = qvt::test::B("Other content.\n");
    Bytes content;
    // The signature over the attributes is itself intact here; what does not match is the message
    // digest attribute against the digest of `other`.
    EXPECT_EQ(VerifyBlob(signature, content, &other), kBadSignature);
    EXPECT_TRUE(content.empty());
}

TEST_F(KQVerfTest, AChangedSignatureIsInvalid) {
    Bytes signature = OpensslSign({"-nodetach", "-noattr"});
    // With -noattr there is no message digest attribute to compare, so the failure can come only
    // from the signature value.
    signature[signature.size() - 5] ^= 0x01;  // the signature value ends the encoding
    Bytes content;
    EXPECT_EQ(VerifyBlob(signature, content), kBadSignature);
    EXPECT_TRUE(content.empty());
}

TEST_F(KQVerfTest, ADetachedSignatureWithoutItsDataFails) {
    // Both forms need the content: with attributes to compare the message digest, without them to
    // check the signature value itself. The answer is kGeneralFailure, not kBadSignature, as
    // nothing was found to be altered.
    for (const auto& options : std::vector<std::vector<std::string>>{{}, {"-noattr"}}) {
        const Bytes signature = OpensslSign(options);
        Bytes content;
        EXPECT_EQ(VerifyBlob(signature, content), kGeneralFailure);
    }
}

TEST_F(KQVerfTest, DataWithoutASignerDoNotVerifyAndHandNothingOut) {
    auto signer = CreateSigner();
    Bytes data = kContent;
    ZUL_DATA_BLOB in = BlobOf(data);
    ZUL_DATA_BLOB unsignedData{};
    // With a null key Sign answers an error code, yet still hands out an encoding that has no
    // signer; that encoding is what the verifier is given.
    SIGN_OPN_PARAMS sign{nullptr,       kSha1,   nullptr, FALSE,   FALSE,
                         ADD_USER_CERT, nullptr, &in,     nullptr, &unsignedData};
    ASSERT_EQ(signer->Sign(&sign), static_cast<HRESULT>(0x8004b102));
    Bytes content;
    // The encoding parses, so the answer is the specific code for a missing signature, unlike that
    // for bytes which are no signed data at all.
    EXPECT_EQ(VerifyBlob(BytesOf(unsignedData), content), kNoSignature);
    EXPECT_TRUE(content.empty());
    signer->VqSignFree(eZULDataBlob, reinterpret_cast<LPSTR>(&unsignedData));
}

TEST_F(KQVerfTest, WhatIsNotSignedDataIsRefused) {
    Bytes content;
    // Plain text stands for input that does not parse as signed data. Null parameters have a code
    // of their own, so Verify has to test the pointer before it reads a field.
    EXPECT_EQ(VerifyBlob(kContent, content), static_cast<HRESULT>(0x8004b826));
    EXPECT_EQ(verifier_->Verify(nullptr), static_cast<HRESULT>(0x8004b801));
}

// ---- Signed attributes as earlier or other signers wrote them ---------------------------------

// A DER element of short length: the tag, the length, then the parts one after the other.
Bytes Tlv(BYTE tag, std::initializer_list<const Bytes*> parts) {
    // The length goes into a single octet, which DER allows only up to 127. The largest set built
    // here holds two attributes of 37 octets, 74 in all; longer parts would need the long form.
    size_t length = 0;
    for (const Bytes* part : parts) length += part->size();
    Bytes out(2 + length);
    out[0] = tag;
    out[1] = static_cast<BYTE>(length);
    auto at = out.begin() + 2;
    for (const Bytes* part : parts) at = std::copy(part->begin(), part->end(), at);
    return out;
}

// One attribute: SEQUENCE { type, SET { value } }.
Bytes Attribute(const Bytes& type, const Bytes& value) {
    // For a SHA-1 digest the value is 22 octets, the SET 24, and with the 11 octets of the type
    // the SEQUENCE comes to 35 plus its own 2, so 37.
    const Bytes values = Tlv(0x31, {&value});
    return Tlv(0x30, {&type, &values});
}

Bytes OctetString(const Bytes& octets) { return Tlv(0x04, {&octets}); }

// DER's order of SET OF members (X.690 §11.6): by their encodings, octet by octet.
bool EncodingLess(const Bytes& a, const Bytes& b) {
    // Two attributes with 20-octet strings both start 30 23 and differ first at the end of the
    // type, 03 before 04. With the content type as an identifier the length octet decides already,
    // 18 before 23. If one encoding begins the other, the shorter comes first; memcmp is skipped
    // when there is nothing to compare, since an empty vector's data may be null.
    const size_t common = std::min(a.size(), b.size());
    const int order = common == 0 ? 0 : std::memcmp(a.data(), b.data(), common);
    return order != 0 ? order < 0 : a.size() < b.size();
}

// This and the next constant are whole encodings, with the tag 06 and the length 09, so Attribute
// can put them in as they are.
const Bytes kMessageDigestType =  // NOLINT(cert-err58-cpp)
    qvt::test::Hex("06092a864886f70d010904");
const Bytes kContentTypeType =  // NOLINT(cert-err58-cpp)
    qvt::test::Hex("06092a864886f70d010903");

Bytes Sha1(const Bytes& data) {
    Bytes digest(20);
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha1(), nullptr);
    return digest;
}

// Which signed attributes a signature over kContent holds.
struct AttributeCase {
    const char* name;
    bool messageDigest;
    // Has effect only when messageDigest is set; without the attribute there is no digest to
    // falsify.
    bool digestOfOtherContent;
    // Another: a type other than the encapsulated content's (signed data).
    enum { None, AsText, AsIdentifier, AnotherAsText, AnotherAsIdentifier } contentType;
    HRESULT expected;
};

class KQVerfAttributeTest : public KQVerfTest,
                            public ::testing::WithParamInterface<AttributeCase> {};

// Builds a message whose signature value is right for its attributes in every row, so that the
// outcome depends on the attributes alone. openssl would not write such attributes, hence the
// assembly by hand.
TEST_P(KQVerfAttributeTest, ChecksTheMessageDigestAndTheContentType) {
    const AttributeCase& c = GetParam();
    std::vector<Bytes> members;
    if (c.messageDigest) {
        const Bytes digest = Sha1(c.digestOfOtherContent ? qvt::test::B("other") : kContent);
        members.push_back(Attribute(kMessageDigestType, OctetString(digest)));
    }
    if (c.contentType == AttributeCase::AsText) {
        // Earlier signers wrote the dotted text in an OCTET STRING.
        members.push_back(Attribute(kContentTypeType, OctetString(qvt::test::B(kData))));
    } else if (c.contentType == AttributeCase::AsIdentifier) {
        members.push_back(Attribute(kContentTypeType, qvt::test::Hex("06092a864886f70d010701")));
    } else if (c.contentType == AttributeCase::AnotherAsText) {
        members.push_back(
            Attribute(kContentTypeType, OctetString(qvt::test::B("1.2.840.113549.1.7.2"))));
    } else if (c.contentType == AttributeCase::AnotherAsIdentifier) {
        members.push_back(Attribute(kContentTypeType, qvt::test::Hex("06092a864886f70d010702")));
    }
    // The signature is computed over the DER encoding of the set, so the members must be in DER's
    // order; otherwise a verifier that encodes the set anew would hash other bytes than were
    // signed.
    std::sort(members.begin(), members.end(), EncodingLess);
    // The members are joined first because Tlv takes a list fixed at the call, while their number
    // here runs from one to two.
    Bytes body;
    for (const Bytes& member : members) {
        const size_t at = body.size();
        body.resize(at + member.size());
        std::copy(member.begin(), member.end(), body.begin() + static_cast<std::ptrdiff_t>(at));
    }
    // CMS signs the attributes under the SET OF tag 31, although the message carries them under an
    // implicit context tag, so this form with its own tag is what gets signed.
    const Bytes attributes = Tlv(0x31, {&body});

    // Signed with SHA-1 and RSA PKCS #1 v1.5 by the credential's key.
    FILE* in = std::fopen(credential_.key.c_str(), "r");
    ASSERT_NE(in, nullptr);
    EVP_PKEY* key = PEM_read_PrivateKey(in, nullptr, nullptr, nullptr);
    std::fclose(in);
    ASSERT_NE(key, nullptr);
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    size_t length = 0;
    ASSERT_EQ(EVP_DigestSignInit(context, nullptr, EVP_sha1(), nullptr, key), 1);
    // The first call, without a buffer, only asks for the length; the second writes the signature.
    // For RSA both lengths are the size of the modulus, so the buffer needs no trimming.
    ASSERT_EQ(EVP_DigestSign(context, nullptr, &length, attributes.data(), attributes.size()), 1);
    Bytes signatureValue(length);
    ASSERT_EQ(EVP_DigestSign(context, signatureValue.data(), &length, attributes.data(),
                             attributes.size()),
              1);
    EVP_MD_CTX_free(context);
    EVP_PKEY_free(key);

    const qvt::token::SignerInput signer{credential_.certificateDer, kSha1, attributes,
                                         signatureValue};
    qvt::token::SignedDataInput input;
    input.contentType = kData;
    // The message always carries kContent, also in the row whose digest was taken over "other";
    // that is how the mismatch arises.
    input.content = qvt::token::ContentInput{nullptr, kContent};
    input.hashOid = kSha1;
    input.includeCertificate = true;
    // Only a pointer is kept, so `signer` has to outlive the call of EncodeSignedData.
    input.signer = &signer;
    qvt::token::AsnEncoding encoding;
    ASSERT_EQ(qvt::token::EncodeSignedData(input, &encoding), AU_SUCCESS);
    const Bytes signature(encoding.Bytes().begin(), encoding.Bytes().end());

    Bytes content;
    EXPECT_EQ(VerifyBlob(signature, content), c.expected);
    EXPECT_EQ(content, c.expected == S_OK ? kContent : Bytes{});
}

// A missing attribute answers kGeneralFailure and one that is present with the wrong value
// kBadSignature. CMS requires both attributes as soon as there are signed attributes at all.
INSTANTIATE_TEST_SUITE_P(
    Attributes, KQVerfAttributeTest,
    ::testing::Values(
        AttributeCase{"ContentTypeAsText", true, false, AttributeCase::AsText, S_OK},
        AttributeCase{"ContentTypeAsIdentifier", true, false, AttributeCase::AsIdentifier, S_OK},
        AttributeCase{"NoContentType", true, false, AttributeCase::None, kGeneralFailure},
        AttributeCase{"NoMessageDigest", false, false, AttributeCase::AsIdentifier,
                      kGeneralFailure},
        AttributeCase{"DigestOfOtherContent", true, true, AttributeCase::AsIdentifier,
                      kBadSignature},
        // RFC 5652 §11.1: the signed content type must be the encapsulated content's; either
        // was accepted whatever it said.
        AttributeCase{"ContentTypeOfAnotherKind", true, false, AttributeCase::AnotherAsIdentifier,
                      kBadSignature},
        AttributeCase{"ContentTypeTextOfAnotherKind", true, false, AttributeCase::AnotherAsText,
                      kBadSignature}),
    [](const ::testing::TestParamInfo<AttributeCase>& info) {
        return std::string(info.param.name);
    });

// ---- The rest of the interface ---------------------------------------------------------------

TEST_F(KQVerfTest, CertificateSignaturesAreNotCheckedAndTheFlagIsAlwaysSet) {
    // Starts as TRUE so that the test sees the method clear it, even though the method answers an
    // error.
    BOOL valid = TRUE;
    Bytes certificate = credential_.certificateDer;
    ZUL_DATA_BLOB blob = BlobOf(certificate);
    EXPECT_EQ(verifier_->VerifyCertSignature(&blob, &blob, &valid),
              static_cast<HRESULT>(0x8004b821));
    EXPECT_EQ(valid, FALSE);
    // The same code with null pointers shows that the flag is written only when there is somewhere
    // to write it.
    EXPECT_EQ(verifier_->VerifyCertSignature(nullptr, nullptr, nullptr),
              static_cast<HRESULT>(0x8004b821));
}

TEST_F(KQVerfTest, FreeReleasesBlobsAndAttributeRecords) {
    auto* blob = static_cast<ZUL_DATA_BLOB*>(std::malloc(sizeof(ZUL_DATA_BLOB)));
    blob->cbData = 4;
    blob->pbData = static_cast<BYTE*>(std::malloc(4));
    // The blob structure itself is on the heap here, unlike the eZULDataBlob calls above that pass
    // one on the stack, and it is not touched again after the call.
    EXPECT_EQ(verifier_->VqVerfFree(ePZULDataBlob, reinterpret_cast<LPSTR>(blob)), S_OK);

    // Local mirrors of the records VqVerfFree walks through. They reach it by a cast, so their
    // fields must keep the order and types that it expects. Inside this test the name hides the
    // function Attribute.
    struct Attribute {
        LPSTR type;
        DWORD valueCount;
        ZUL_DATA_BLOB* values;
    };
    struct Attributes {
        DWORD count;
        Attribute* attributes;
    };
    // Only what hangs from `list` is on the heap: the array, the type, the values and their bytes.
    // The list itself is on the stack, so the test can still read afterwards that its pointer was
    // cleared.
    Attributes list{1, static_cast<Attribute*>(std::malloc(sizeof(Attribute)))};
    list.attributes[0].type = static_cast<LPSTR>(std::malloc(8));
    list.attributes[0].valueCount = 1;
    list.attributes[0].values = static_cast<ZUL_DATA_BLOB*>(std::malloc(sizeof(ZUL_DATA_BLOB)));
    list.attributes[0].values[0] = {3, static_cast<BYTE*>(std::malloc(3))};
    EXPECT_EQ(verifier_->VqVerfFree(ePZUL_ATTRIBUTES, reinterpret_cast<LPSTR>(&list)), S_OK);
    EXPECT_EQ(list.attributes, nullptr);
    // Other kinds and null pointers release nothing.
    EXPECT_EQ(verifier_->VqVerfFree(eCSPInfo, nullptr), S_OK);
}

}  // namespace
}  // namespace kqtest
