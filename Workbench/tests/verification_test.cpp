// The CryptoAPI verification provider through its COM interface: signatures made by
// `openssl cms -sign` (with and without signed attributes, detached and attached, above the
// 256 KiB chunk, streamed with indefinite lengths), signatures whose bytes were changed, an
// inner content type other than the one expected, bare contents that look like an OCTET
// STRING, signer certificates that the message lacks, and certificate signatures. A failed
// verification hands out no content and leaves no partial file.
#include <algorithm>

#include "SigningFixture.h"
#include "testing/Files.h"
#include "win/paths.h"

namespace workbench::test {
namespace {

using qvt::test::ReadFile;
using qvt::test::WriteFile;

constexpr HRESULT kBadSignature = static_cast<HRESULT>(0x8004b824);
constexpr HRESULT kNoSignerCert = static_cast<HRESULT>(0x8004b816);
constexpr HRESULT kNoSignature = static_cast<HRESULT>(0x8004b819);
constexpr HRESULT kOidFormat = static_cast<HRESULT>(0x80091003);
constexpr char kDataOid[] = "1.2.840.113549.1.7.1";
constexpr char kDigestedDataOid[] = "1.2.840.113549.1.7.5";
constexpr size_t kChunk = 0x40000;

// ---- Signatures made by openssl ------------------------------------------------------------

struct OpensslCase {
    const char* name;
    bool attached;
    bool signedAttributes;
    size_t size;
    bool streamed = false;  // indefinite lengths, the content in constructed pieces
};

class OpensslSignatureTest : public SigningTest,
                             public ::testing::WithParamInterface<OpensslCase> {};

TEST_P(OpensslSignatureTest, VerifiesWithVqVerf) {
    const OpensslCase& c = GetParam();
    const Bytes data = Pattern(c.size);
    WriteFile(File("data.bin"), data);
    std::vector<std::string> arguments = {"cms",
                                          "-sign",
                                          "-binary",
                                          "-in",
                                          File("data.bin").string(),
                                          "-signer",
                                          Signer().certPem.string(),
                                          "-inkey",
                                          Signer().keyPem.string(),
                                          "-outform",
                                          "DER",
                                          "-out",
                                          File("data.p7s").string()};
    if (c.attached) arguments.push_back("-nodetach");
    if (!c.signedAttributes) arguments.push_back("-noattr");
    if (c.streamed) arguments.push_back("-stream");
    const auto signedByOpenssl = Openssl(arguments);
    ASSERT_EQ(signedByOpenssl.exitCode, 0) << signedByOpenssl.errors;

    // From files, and from memory.
    VerifyCall files;
    files.signatureFile = File("data.p7s").string();
    if (c.attached) {
        files.outFile = File("content.out").string();
    } else {
        files.dataFile = File("data.bin").string();
    }
    ASSERT_EQ(Verify(files), S_OK);
    if (c.attached) {
        EXPECT_TRUE(ReadFile(File("content.out")) == data);
    }

    const Bytes signature = ReadFile(File("data.p7s"));
    VerifyCall memory;
    memory.signature = &signature;
    Bytes content;
    if (c.attached) {
        memory.content = &content;
    } else {
        memory.data = &data;
    }
    ASSERT_EQ(Verify(memory), S_OK);
    if (c.attached) {
        EXPECT_TRUE(content == data);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Forms, OpensslSignatureTest,
    ::testing::Values(OpensslCase{"AttachedSmall", true, true, 100},
                      OpensslCase{"AttachedSmallNoAttributes", true, false, 100},
                      OpensslCase{"AttachedLarge", true, true, kChunk + 10},
                      OpensslCase{"AttachedLargeNoAttributes", true, false, kChunk + 10},
                      OpensslCase{"AttachedLargeStreamed", true, true, 3 * kChunk + 10, true},
                      OpensslCase{"DetachedSmall", false, true, 100},
                      OpensslCase{"DetachedSmallNoAttributes", false, false, 100},
                      OpensslCase{"DetachedLarge", false, true, 3 * kChunk},
                      OpensslCase{"DetachedLargeNoAttributes", false, false, kChunk + 10},
                      OpensslCase{"DetachedEmpty", false, true, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Changed bytes and content types -------------------------------------------------------

// A byte flipped in the signature value, in attached content below and above the chunk, or
// in detached data gives "Invalid signature." and no content: no output file and no buffer.
TEST_F(SigningTest, FlippedByteIsAnInvalidSignatureAndDeliversNothing) {
    struct Case {
        const char* name;
        size_t size;
        Form form;
        bool flipContent;  // else the last byte of the signature value
    };
    for (const Case& c : {Case{"signature value", 100, Form::Attached, false},
                          Case{"small content", 100, Form::Attached, true},
                          Case{"large content", kChunk + 100, Form::Attached, true},
                          Case{"large bare content", kChunk + 100, Form::Bare, true},
                          Case{"detached data", 100, Form::Detached, true}}) {
        SCOPED_TRACE(c.name);
        Bytes data = Pattern(c.size);
        Bytes signature;
        SignCall sign;
        sign.form = c.form;
        sign.data = &data;
        sign.signature = &signature;
        ASSERT_EQ(Sign(sign), S_OK);
        if (!c.flipContent) {
            signature.back() ^= 0x01;
        } else if (c.form == Form::Detached) {
            data[data.size() / 2] ^= 0x01;
        } else {
            // The content's middle byte inside the signature.
            const auto at = std::search(signature.begin(), signature.end(), data.begin() + 40,
                                        data.begin() + 80);
            ASSERT_NE(at, signature.end());
            *at ^= 0x01;
        }
        WriteFile(File("changed.p7s"), signature);
        std::filesystem::remove(File("content.out"));
        VerifyCall files;
        files.form = c.form;
        files.signatureFile = File("changed.p7s").string();
        if (c.form == Form::Detached) {
            WriteFile(File("data.bin"), data);
            files.dataFile = File("data.bin").string();
        } else {
            files.outFile = File("content.out").string();
        }
        EXPECT_EQ(Verify(files), kBadSignature);
        EXPECT_FALSE(fs::exists(File("content.out")));

        VerifyCall memory;
        memory.form = c.form;
        memory.signature = &signature;
        Bytes content;
        if (c.form == Form::Detached) {
            memory.data = &data;
        } else {
            memory.content = &content;
        }
        EXPECT_EQ(Verify(memory), kBadSignature);
        EXPECT_TRUE(content.empty());
    }
}

// The inner content type must be the one expected: data passes, another type fails with
// CRYPT_E_OID_FORMAT though the signature itself is valid, and then no content is handed out.
TEST_F(SigningTest, WrongInnerTypeIsRefused) {
    for (size_t size : {size_t{100}, kChunk + 100}) {
        SCOPED_TRACE(size);
        const Bytes data = Pattern(size);
        Bytes signature;
        ASSERT_EQ(SignAttached(data, &signature), S_OK);
        VerifyCall call;
        call.signature = &signature;
        Bytes content;
        call.content = &content;
        call.innerOid = kDigestedDataOid;
        EXPECT_EQ(Verify(call), kOidFormat);
        EXPECT_TRUE(content.empty());
        call.innerOid = kDataOid;
        EXPECT_EQ(Verify(call), S_OK);
        EXPECT_TRUE(content == data);
    }
}

// A bare content that only begins like an OCTET STRING comes back as it was signed; one
// that is exactly an encoded OCTET STRING comes back unwrapped, as callers of bare
// signatures expect.
TEST_F(SigningTest, BareContentIsUnwrappedOnlyWhenItIsAnOctetString) {
    struct Case {
        Bytes data;
        Bytes expected;
    };
    for (const Case& c : {Case{{0x04, 0x10, 0x41, 0x42}, {0x04, 0x10, 0x41, 0x42}},
                          Case{{0x04, 0x02, 0x41, 0x42, 0x43}, {0x04, 0x02, 0x41, 0x42, 0x43}},
                          Case{{0x04, 0x03, 0x41, 0x42, 0x43}, {0x41, 0x42, 0x43}}}) {
        Bytes signature;
        SignCall sign;
        sign.form = Form::Bare;
        sign.data = &c.data;
        sign.signature = &signature;
        ASSERT_EQ(Sign(sign), S_OK);
        VerifyCall call;
        call.form = Form::Bare;
        call.signature = &signature;
        Bytes content;
        call.content = &content;
        ASSERT_EQ(Verify(call), S_OK);
        EXPECT_TRUE(content == c.expected);
    }
}

// ---- Signer certificates -------------------------------------------------------------------

// A message without certificates verifies with the caller's certificate, and without it
// reports the missing signer certificate; the caller's certificate does not replace the
// message's own.
TEST_F(SigningTest, CallersCertificateServesWhenTheMessageHasNone) {
    const Bytes data = Pattern(100);
    Bytes signature;
    SignCall sign;
    sign.certs = ADD_NO_CERTS;
    sign.data = &data;
    sign.signature = &signature;
    ASSERT_EQ(Sign(sign), S_OK);
    VerifyCall call;
    call.signature = &signature;
    Bytes content;
    call.content = &content;
    EXPECT_EQ(Verify(call), kNoSignerCert);
    call.signerCertificate = &Signer().certDer;
    EXPECT_EQ(Verify(call), S_OK);
    call.signerCertificate = &RecipientA().certDer;
    EXPECT_EQ(Verify(call), kBadSignature);

    sign.certs = ADD_USER_CERT;
    ASSERT_EQ(Sign(sign), S_OK);
    EXPECT_EQ(Verify(call), S_OK) << "the caller's certificate replaced the message's own";
}

// ---- Content that cannot be written whole --------------------------------------------------

// With the process's file size limit below the content's size, the content cannot be
// written, below the chunk and for a large attached signature whose content is spliced out
// while it is verified: the call fails, the output file that was there stays as it was, and
// no partial or temporary file is left beside it or in the user's temporary folder.
TEST_F(SigningTest, ShortContentWriteFailsAndLeavesTheOldOutput) {
    constexpr HRESULT kContentIo = static_cast<HRESULT>(0x80070780);
    const fs::path temporary = TemporaryFolder();
    for (const size_t size : {size_t{50000}, 4 * kChunk}) {
        SCOPED_TRACE(size);
        const Bytes data = Pattern(size);
        Bytes signature;
        ASSERT_EQ(SignAttached(data, &signature), S_OK);
        WriteFile(File("data.p7s"), signature);
        WriteFile(File("content.out"), std::string_view("the old content"));
        const auto rootBefore = Entries(root_);
        const auto temporaryBefore = Entries(temporary);
        VerifyCall call;
        call.signatureFile = File("data.p7s").string();
        call.outFile = File("content.out").string();
        EXPECT_EQ(WithFileSizeLimit(data.size() / 2, [&] { return Verify(call); }), kContentIo);
        EXPECT_EQ(qvt::test::ReadText(File("content.out")), "the old content");
        EXPECT_EQ(Entries(root_), rootBefore);
        EXPECT_EQ(Entries(temporary), temporaryBefore);
    }
}

TEST_F(SigningTest, VerifiesCertificateSignatures) {
    Bytes subject = Signer().certDer;
    Bytes other = RecipientA().certDer;
    Bytes garbage = {0x30, 0x03, 0x02, 0x01, 0x01};
    ZUL_DATA_BLOB subjectBlob{static_cast<DWORD>(subject.size()), subject.data()};
    ZUL_DATA_BLOB otherBlob{static_cast<DWORD>(other.size()), other.data()};
    ZUL_DATA_BLOB garbageBlob{static_cast<DWORD>(garbage.size()), garbage.data()};
    BOOL valid = FALSE;
    EXPECT_EQ(verify_->VerifyCertSignature(&subjectBlob, &subjectBlob, &valid), S_OK);
    EXPECT_EQ(valid, TRUE);
    valid = TRUE;
    EXPECT_EQ(verify_->VerifyCertSignature(&subjectBlob, &otherBlob, &valid), S_OK);
    EXPECT_EQ(valid, FALSE);
    valid = TRUE;
    EXPECT_TRUE(FAILED(verify_->VerifyCertSignature(&subjectBlob, &garbageBlob, &valid)));
    EXPECT_EQ(valid, FALSE);
}

TEST_F(SigningTest, FreesAndRefusesAsDocumented) {
    VERF_OPN_PARAMS none{};
    EXPECT_EQ(verify_->Verify(&none), kNoSignature);
    ZUL_DATA_BLOB empty{0, nullptr};
    EXPECT_EQ(verify_->VqVerfFree(ePZULDataBlob, reinterpret_cast<LPSTR>(&empty)), E_FAIL);
    EXPECT_EQ(verify_->VqVerfFree(eByteArr, nullptr), S_OK);
    EXPECT_EQ(verify_->VqVerfFree(eKeyInfo, reinterpret_cast<LPSTR>(&empty)), E_FAIL);
}

}  // namespace
}  // namespace workbench::test
