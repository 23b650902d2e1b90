// Verifying the signers of a datum as the control's verification does: containers signed
// through the control (signQVTFileBlob, the CryptoAPI family's signer) and time-stamped by
// policy enforcement with the loopback time-stamping authority, their operation lists
// rearranged with the container object, then walked through policy enforcement created by
// its ProgID, the CryptoAPI verification provider checking each signature.
#include <gtest/gtest.h>
#include <openssl/cms.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ContainerSigning.h"
#include "ImageContainers.h"
#include "VerificationFixture.h"
#include "dialogs/DialogResources.h"
#include "engine/CertHelpers.h"
#include "engine/ContainerOwners.h"
#include "engine/FileData.h"
#include "engine/OperationState.h"
#include "engine/Verification.h"
#include "gdiutil/GDIUtil.h"
#include "gdiutil/SignatureImageCache.h"
#include "testing/Files.h"
#include "testing/Tool.h"
#include "ui/bmp.h"
#include "win/paths.h"
#include "zulbnr/Dnrapi.h"

namespace qvt::zulbnr::test {
namespace {

namespace fs = std::filesystem;
using engine::CVerfResult;
using engine::LevelResults;
using engine::ObjectBytes;

constexpr char kBefore[] = "The timestamp occurred before the data was signed.";
constexpr char kAfter[] = "The timestamp occurred after the data was signed.";
// An operation of a kind verification does not handle (an encryption).
constexpr DWORD kEncryptionOperation = 0x451;

TEST_F(ContainerVerificationTest, ASignerVerifiesAndItsRecordComesFromTheSignature) {
    QVT_HANDLE datum = 0;
    const QVT_HANDLE file = Decode(SignedContainer(), &datum);
    Walked walked = Walk(file, datum);
    ASSERT_EQ(walked.hr, S_OK) << std::hex << walked.hr;
    ASSERT_EQ(walked.levels.size(), 1u);
    ASSERT_EQ(walked.levels.front().size(), 1u);
    const CVerfResult& result = walked.levels.front().front();
    EXPECT_EQ(result.m_hrDataIntegrity, S_OK) << std::hex << result.m_hrDataIntegrity;
    ASSERT_NE(result.m_SignerCert, nullptr);
    EXPECT_EQ(std::string(result.m_SignerCert->begin(), result.m_SignerCert->end()),
              signer_.certDer);
    // The names are the common names openssl prints.
    EXPECT_EQ(result.m_strSignerName, OpensslName("-subject"));
    EXPECT_EQ(result.m_strIssuerName, OpensslName("-issuer"));
    EXPECT_FALSE(result.m_strHashAlg.empty());
    EXPECT_FALSE(result.m_strSigAlg.empty());
    EXPECT_FALSE(result.m_strSigningTime.empty());
    EXPECT_EQ(result.m_bTSPresent, 0);
    EXPECT_EQ(result.m_strVerfProvName, "Verification Provider");
    EXPECT_EQ(result.m_pOwnerDispatch, controlObject_.get());
    // The composite block is a bitmap file the record owns.
    ASSERT_FALSE(result.m_strCompositeBitmap.empty());
    const std::string bitmap = qvt::test::ReadText(result.m_strCompositeBitmap.Path());
    EXPECT_EQ(bitmap.substr(0, 2), "BM");
    // The control keeps the last signature read.
    EXPECT_FALSE(walked.lastSignature.empty());
    // The bitmap goes with the last record holding it.
    const std::string composite = result.m_strCompositeBitmap.Path();
    walked.levels.clear();
    EXPECT_FALSE(fs::exists(composite));
}

TEST_F(ContainerVerificationTest, AlteredDataIsRecordedAndTheWalkGoesOn) {
    QVT_HANDLE datum = 0;
    const QVT_HANDLE file = Decode(SignedContainer(), &datum);
    const std::string altered = "The deed, as one party rewrote it.";
    ASSERT_EQ(files_->SetQVTObjectValues(datum, QVTDATUM_VALUE_BYTES,
                                         reinterpret_cast<BYTE*>(const_cast<char*>(altered.data())),
                                         static_cast<DWORD>(altered.size())),
              S_OK);
    const Walked walked = Walk(file, datum);
    ASSERT_EQ(walked.hr, S_OK) << std::hex << walked.hr;
    ASSERT_EQ(walked.Results(), 1u);
    EXPECT_EQ(walked.levels.front().front().m_hrDataIntegrity, engine::NR_E_CONTENTS_ALTERED)
        << std::hex << walked.levels.front().front().m_hrDataIntegrity;
}

// ---- Operation lists ------------------------------------------------------------------------

enum class Piece { TimeStamp, Signature, Encryption };

struct ListCase {
    const char* name;
    std::vector<std::vector<Piece>> lists;
    HRESULT expected;
    size_t results;
    const char* relation;  // the first result's time-stamp relation; null: no time stamp
};

void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }

class OperationListTest : public ContainerVerificationTest,
                          public ::testing::WithParamInterface<ListCase> {};

TEST_P(OperationListTest, TimeStampsGoWithTheSignatureTheyPrecede) {
    const ListCase& c = GetParam();
    MakeTokens();
    if (HasFatalFailure()) return;
    QVT_HANDLE file = 0;
    const QVT_HANDLE datum = FreshDatum(&file);
    for (const auto& pieces : c.lists) {
        std::vector<Token> tokens;
        for (const Piece piece : pieces) {
            if (piece == Piece::TimeStamp) tokens.push_back(timeStamp_);
            if (piece == Piece::Signature) tokens.push_back(signature_);
            if (piece == Piece::Encryption) tokens.push_back({kEncryptionOperation, {0x30, 0x00}});
        }
        AddList(datum, tokens);
    }
    const Walked walked = Walk(file, datum);
    EXPECT_EQ(walked.hr, c.expected) << std::hex << walked.hr;
    EXPECT_EQ(walked.Results(), c.results);
    if (walked.Results() == 0) return;
    const CVerfResult& first = walked.levels.front().front();
    EXPECT_EQ(first.m_hrDataIntegrity, S_OK) << std::hex << first.m_hrDataIntegrity;
    if (c.relation == nullptr) {
        EXPECT_EQ(first.m_bTSPresent, 0);
    } else {
        EXPECT_EQ(first.m_bTSPresent, 1);
        EXPECT_STREQ(first.m_TSResult.m_szRelation.data(), c.relation);
        EXPECT_EQ(first.m_TSResult.m_hrResult, S_OK) << std::hex << first.m_TSResult.m_hrResult;
        EXPECT_NE(first.m_TSResult.m_stTime.wYear, 0);
    }
}

using P = Piece;
INSTANTIATE_TEST_SUITE_P(
    Table, OperationListTest,
    ::testing::Values(
        ListCase{"TimeStampThenSignature", {{P::TimeStamp, P::Signature}}, S_OK, 1, kBefore},
        // A time stamp after the signature is not verified, and the list counts as a time
        // stamp's: its signer gives no result.
        ListCase{"SignatureThenTimeStamp", {{P::Signature, P::TimeStamp}}, S_OK, 0, nullptr},
        ListCase{"SignatureAlone", {{P::Signature}}, S_OK, 1, nullptr},
        ListCase{"EncryptionOnly", {{P::Encryption}}, engine::NR_E_NO_SIGNATURE_FOUND, 0, nullptr},
        // A time stamp of its own list is not carried to a signature of the same level.
        ListCase{
            "TimeStampListThenSignatureList", {{P::TimeStamp}, {P::Signature}}, S_OK, 1, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ContainerVerificationTest, EveryOneOfManyListsIsVerifiedInOrder) {
    MakeTokens();
    if (HasFatalFailure()) return;
    QVT_HANDLE file = 0;
    const QVT_HANDLE datum = FreshDatum(&file);
    for (int i = 0; i < 25; ++i) AddList(datum, {signature_});
    const Walked walked = Walk(file, datum);
    ASSERT_EQ(walked.hr, S_OK) << std::hex << walked.hr;
    ASSERT_EQ(walked.levels.size(), 1u);
    EXPECT_EQ(walked.levels.front().size(), 25u);
    for (const CVerfResult& result : walked.levels.front()) {
        EXPECT_EQ(result.m_hrDataIntegrity, S_OK) << std::hex << result.m_hrDataIntegrity;
    }
}

// An outer datum whose value is the signed datum's data, with time-stamp lists only: the
// inner signer takes the one time stamp, made after it signed; of two, neither.
TEST_F(ContainerVerificationTest, AnOuterTimeStampIsCarriedToTheInnerSignerOnlyWhenAlone) {
    MakeTokens();
    if (HasFatalFailure()) return;
    for (const int stamps : {1, 2}) {
        SCOPED_TRACE(stamps);
        QVT_HANDLE file = 0;
        const QVT_HANDLE inner = FreshDatum(&file);
        AddList(inner, {signature_});
        OperationState state;
        engine::FileData fdd(files_.get());
        ASSERT_TRUE(SUCCEEDED(engine::InitFDD(files_.get(), state, {}, {}, nullptr,
                                              engine::FddMode::SignOver, nullptr, file, &fdd)));
        ObjectBytes wrapped(files_.get());
        ASSERT_EQ(fdd.Encode({&wrapped, nullptr}), S_OK);
        std::string container(wrapped.Bytes().begin(), wrapped.Bytes().end());
        for (int i = 0; i < stamps; ++i) container = Stamped(container);
        QVT_HANDLE outer = 0;
        file = Decode(container, &outer);
        const Walked walked = Walk(file, outer);
        ASSERT_EQ(walked.hr, S_OK) << std::hex << walked.hr;
        ASSERT_EQ(walked.Results(), 1u);
        const CVerfResult& result = walked.levels.front().front();
        EXPECT_EQ(result.m_hrDataIntegrity, S_OK) << std::hex << result.m_hrDataIntegrity;
        EXPECT_EQ(result.m_bTSPresent, stamps == 1 ? 1 : 0);
        if (stamps == 1) {
            EXPECT_STREQ(result.m_TSResult.m_szRelation.data(), kAfter);
        }
    }
}

// A datum marked modified: its time stamp is not checked against the data, and when the
// signature then fails, the time stamp shows a general failure rather than a success.
TEST_F(ContainerVerificationTest, ATimeStampOfAModifiedDatumIsNotCheckedAndFailsWithItsSignature) {
    MakeTokens();
    if (HasFatalFailure()) return;
    QVT_HANDLE file = 0;
    const QVT_HANDLE datum = FreshDatum(&file);
    AddList(datum, {timeStamp_, signature_});
    BYTE one = 1;
    ASSERT_EQ(files_->SetQVTObjectValues(datum, QVTDATUM_MODIFIED, &one, 1), S_OK);
    const std::string altered = "The deed, as one party rewrote it.";
    ASSERT_EQ(files_->SetQVTObjectValues(datum, QVTDATUM_VALUE_BYTES,
                                         reinterpret_cast<BYTE*>(const_cast<char*>(altered.data())),
                                         static_cast<DWORD>(altered.size())),
              S_OK);
    const Walked walked = Walk(file, datum);
    ASSERT_EQ(walked.hr, S_OK) << std::hex << walked.hr;
    ASSERT_EQ(walked.Results(), 1u);
    const CVerfResult& result = walked.levels.front().front();
    EXPECT_TRUE(FAILED(result.m_hrDataIntegrity));
    EXPECT_EQ(result.m_bTSPresent, 1);
    EXPECT_EQ(result.m_TSResult.m_bNotVerified, 1);
    EXPECT_EQ(result.m_TSResult.m_hrResult, E_FAIL) << std::hex << result.m_TSResult.m_hrResult;
}

// A CMS signature made by openssl over the datum's value: its signing time comes from the
// signature, the system's own attributes are absent, and the composite block is still made.
TEST_F(ContainerVerificationTest, ACmsSignatureOfAnotherWriterFillsTheRecord) {
    MakeTokens();
    if (HasFatalFailure()) return;
    const fs::path content = scratch_.Path() / "deed.txt";
    const fs::path cms = scratch_.Path() / "deed.p7s";
    qvt::test::WriteFile(content, kValue);
    const auto made = qvt::test::Openssl(
        {"cms", "-sign", "-binary", "-md", "sha256", "-in", content.string(), "-signer",
         signer_.certPem.string(), "-inkey", (scratch_.Path() / "signer" / "signer.key").string(),
         "-outform", "DER", "-out", cms.string()});
    ASSERT_EQ(made.exitCode, 0) << made.errors;
    const Walked walked = WalkCmsSignature(cms);
    ASSERT_EQ(walked.hr, S_OK) << std::hex << walked.hr;
    ASSERT_EQ(walked.Results(), 1u);
    const CVerfResult& result = walked.levels.front().front();
    EXPECT_EQ(result.m_hrDataIntegrity, S_OK) << std::hex << result.m_hrDataIntegrity;
    EXPECT_EQ(result.m_strSignerName, OpensslName("-subject"));
    EXPECT_FALSE(result.m_strSigningTime.empty());
    EXPECT_TRUE(result.m_strReason.empty());
    EXPECT_TRUE(result.m_strLocation.empty());
    EXPECT_TRUE(result.m_strComments.empty());
    EXPECT_TRUE(result.m_strSignerId.empty());
    EXPECT_TRUE(result.m_AttrList.empty());
    EXPECT_FALSE(result.m_strCompositeBitmap.empty());
}

// A CMS signature of another writer over a digest whose collisions can be made: MD5 (and
// MD2) signatures are never valid, however well they verify; SHA-1 ones still are. An MD5
// signature used to verify valid.
TEST_F(ContainerVerificationTest, AWeakDigestIsNeverValid) {
    MakeTokens();
    if (HasFatalFailure()) return;
    const fs::path content = scratch_.Path() / "deed.txt";
    qvt::test::WriteFile(content, kValue);
    const struct {
        const char* digest;
        HRESULT integrity;
    } cases[] = {{"md5", engine::NR_E_WEAK_DIGEST}, {"sha1", S_OK}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.digest);
        const fs::path cms = scratch_.Path() / (std::string(c.digest) + ".p7s");
        const auto made =
            qvt::test::Openssl({"cms", "-sign", "-binary", "-md", c.digest, "-in", content.string(),
                                "-signer", signer_.certPem.string(), "-inkey",
                                (scratch_.Path() / "signer" / "signer.key").string(), "-outform",
                                "DER", "-out", cms.string()});
        ASSERT_EQ(made.exitCode, 0) << made.errors;
        const Walked walked = WalkCmsSignature(cms);
        ASSERT_EQ(walked.Results(), 1u);
        const CVerfResult& result = walked.levels.front().front();
        EXPECT_EQ(result.m_hrDataIntegrity, c.integrity) << std::hex << result.m_hrDataIntegrity;
        if (FAILED(c.integrity)) {
            BSTR text = nullptr;
            engine::GetVerificationFailureText(result.m_hrDataIntegrity, result.m_dwCertStatus,
                                               &text);
            const com::Bstr owned = com::Bstr::Attach(text);
            EXPECT_NE(owned.Utf8().find("the signature uses a weak digest (MD2, MD4 or MD5)"),
                      std::string::npos)
                << owned.Utf8();
        }
    }
}

// DER: a tag and its length at `at` (X.690 §8.1): the content's offset and length.
std::pair<size_t, size_t> ReadTl(const std::string& der, size_t at) {
    size_t length = static_cast<unsigned char>(der.at(at + 1));
    size_t content = at + 2;
    if ((length & 0x80) != 0) {
        const size_t octets = length & 0x7F;
        length = 0;
        for (size_t i = 0; i < octets; ++i) {
            length = length << 8 | static_cast<unsigned char>(der.at(content + i));
        }
        content += octets;
    }
    return {content, length};
}

std::string Tlv(unsigned char tag, const std::string& value) {
    std::string out(1, static_cast<char>(tag));
    if (value.size() < 0x80) {
        out += static_cast<char>(value.size());
    } else {
        std::string octets;
        for (size_t n = value.size(); n != 0; n >>= 8) octets.insert(0, 1, static_cast<char>(n));
        out += static_cast<char>(0x80 | octets.size());
        out += octets;
    }
    return out + value;
}

// The signed data of the ContentInfo `cms` with a second SignerInfo beside its own that cannot
// be decoded as one (its version an OCTET STRING).
std::string WithAnUndecodableSignerInfo(const std::string& cms) {
    const auto [info, infoLength] = ReadTl(cms, 0);
    const auto [typeContent, typeLength] = ReadTl(cms, info);
    const std::string type = cms.substr(info, typeContent + typeLength - info);
    const auto [wrapped, wrappedLength] = ReadTl(cms, typeContent + typeLength);
    const auto [signedData, signedLength] = ReadTl(cms, wrapped);
    std::string before;
    size_t at = signedData;
    size_t last = at;
    while (at < signedData + signedLength) {
        last = at;
        const auto [content, length] = ReadTl(cms, at);
        at = content + length;
    }
    before = cms.substr(signedData, last - signedData);
    const auto [signers, signersLength] = ReadTl(cms, last);
    const std::string first = cms.substr(signers, signersLength);
    const auto [body, bodyLength] = ReadTl(first, 0);
    std::string broken = first.substr(body, bodyLength);
    broken[0] = 0x04;
    const std::string set = Tlv(0x31, first + Tlv(0x30, broken));
    return Tlv(0x30, type + Tlv(0xA0, Tlv(0x30, before + set)));
}

// A signature token that is no signed data, or signed data without a signer, cannot be read:
// it is invalid and says so. Both used to read "does not match the signer's certificate".
// A SignerInfo that cannot be decoded beside one that verifies: the signed data is not what
// RFC 5652 §5.1 makes of it, and nothing of it is valid.
TEST_F(ContainerVerificationTest, AnUndecodableSignerInfoBesideAValidOneIsNotValid) {
    MakeTokens();
    if (HasFatalFailure()) return;
    const fs::path content = scratch_.Path() / "deed.txt";
    const fs::path made = scratch_.Path() / "deed.p7s";
    qvt::test::WriteFile(content, kValue);
    const auto signedNow = qvt::test::Openssl(
        {"cms", "-sign", "-binary", "-md", "sha256", "-in", content.string(), "-signer",
         signer_.certPem.string(), "-inkey", (scratch_.Path() / "signer" / "signer.key").string(),
         "-outform", "DER", "-out", made.string()});
    ASSERT_EQ(signedNow.exitCode, 0) << signedNow.errors;
    const fs::path doubled = scratch_.Path() / "doubled.p7s";
    qvt::test::WriteFile(doubled, WithAnUndecodableSignerInfo(qvt::test::ReadText(made)));
    const Walked walked = WalkCmsSignature(doubled);
    ASSERT_EQ(walked.Results(), 1u) << std::hex << walked.hr;
    const CVerfResult& result = walked.levels.front().front();
    EXPECT_TRUE(FAILED(result.m_hrDataIntegrity)) << std::hex << result.m_hrDataIntegrity;
}

TEST_F(ContainerVerificationTest, AnUnreadableSignatureIsSaidToBeUnreadable) {
    MakeTokens();
    if (HasFatalFailure()) return;
    const fs::path unsignedCms = scratch_.Path() / "nosigner.p7s";
    const auto made =
        qvt::test::Openssl({"crl2pkcs7", "-nocrl", "-certfile", signer_.certPem.string(),
                            "-outform", "DER", "-out", unsignedCms.string()});
    ASSERT_EQ(made.exitCode, 0) << made.errors;
    // Well-formed DER that is no signed data at all: a certificate.
    const fs::path garbage = scratch_.Path() / "certificate.p7s";
    qvt::test::WriteFile(garbage, signer_.certDer);
    for (const fs::path& cms : {unsignedCms, garbage}) {
        SCOPED_TRACE(cms.filename().string());
        const Walked walked = WalkCmsSignature(cms);
        ASSERT_EQ(walked.Results(), 1u) << std::hex << walked.hr;
        const CVerfResult& result = walked.levels.front().front();
        EXPECT_EQ(result.m_hrDataIntegrity, engine::NR_E_SIGNATURE_UNREADABLE)
            << std::hex << result.m_hrDataIntegrity;
        EXPECT_TRUE(
            engine::IS_VERF_RESULT_INVALID(result.m_hrDataIntegrity, result.m_dwCertStatus, "QVT"));
        BSTR text = nullptr;
        engine::GetVerificationFailureText(result.m_hrDataIntegrity, result.m_dwCertStatus, &text);
        EXPECT_EQ(com::BstrToUtf8(text),
                  "Signature not valid: the signature cannot be read (it is damaged, or names no "
                  "signer).");
        SysFreeString(text);
    }
}

// A signature whose signer certificate is nowhere to be found: no names, no certificate,
// and the composite block is still made.
TEST_F(ContainerVerificationTest, ASignerNotFoundLeavesTheNamesEmpty) {
    MakeTokens();
    if (HasFatalFailure()) return;
    const fs::path content = scratch_.Path() / "deed.txt";
    const fs::path key = scratch_.Path() / "stranger.key";
    const fs::path cert = scratch_.Path() / "stranger.pem";
    const fs::path cms = scratch_.Path() / "deed.p7s";
    qvt::test::WriteFile(content, kValue);
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                                   key.string(), "-out", cert.string(), "-days", "30", "-subj",
                                   "/CN=Stranger"},
          std::vector<std::string>{"cms", "-sign", "-binary", "-nocerts", "-in", content.string(),
                                   "-signer", cert.string(), "-inkey", key.string(), "-outform",
                                   "DER", "-out", cms.string()}}) {
        const auto ran = qvt::test::Openssl(command);
        ASSERT_EQ(ran.exitCode, 0) << ran.errors;
    }
    const Walked walked = WalkCmsSignature(cms);
    ASSERT_EQ(walked.hr, S_OK) << std::hex << walked.hr;
    ASSERT_EQ(walked.Results(), 1u);
    const CVerfResult& result = walked.levels.front().front();
    EXPECT_TRUE(FAILED(result.m_hrDataIntegrity));
    EXPECT_EQ(result.m_SignerCert, nullptr);
    EXPECT_TRUE(result.m_strSignerName.empty());
    EXPECT_TRUE(result.m_strIssuerName.empty());
    EXPECT_FALSE(result.m_strHashAlg.empty());
    EXPECT_FALSE(result.m_strCompositeBitmap.empty());
}

// A signature whose signer's certificate was swapped for another of the same authority: the
// container carries the other certificate only. Nobody the container names made the
// signature: the record says that the signature does not match the signer's certificate,
// the signature is invalid, and no expiry is claimed of certificates that have none.
TEST_F(ContainerVerificationTest, ASwappedSignerCertificateIsNamedAsSuch) {
    MakeTokens();
    if (HasFatalFailure()) return;
    const fs::path folder = scratch_.Path() / "swap";
    fs::create_directories(folder);
    const fs::path authority = folder / "authority.pem";
    const fs::path authorityKey = qvt::test::CachedKey("swap authority");
    const fs::path signerKey = qvt::test::CachedKey("swap signer");
    const fs::path otherKey = qvt::test::CachedKey("swap other");
    const fs::path content = folder / "deed.txt";
    const fs::path cms = folder / "deed.p7s";
    qvt::test::WriteFile(content, kValue);
    std::vector<std::vector<std::string>> commands = {
        {"req", "-x509", "-key", authorityKey.string(), "-out", authority.string(), "-days", "30",
         "-subj", "/O=QVT Tests/CN=Swap Authority"},
    };
    for (const auto& [name, key] : {std::pair{"signer", signerKey}, std::pair{"other", otherKey}}) {
        const std::string request = (folder / (std::string(name) + ".csr")).string();
        commands.push_back({"req", "-new", "-key", key.string(), "-out", request, "-subj",
                            std::string("/O=QVT Tests/CN=Swap ") + name});
        commands.push_back({"x509", "-req", "-in", request, "-CA", authority.string(), "-CAkey",
                            authorityKey.string(), "-set_serial",
                            std::string(name) == "signer" ? "4001" : "4002", "-days", "30", "-out",
                            (folder / (std::string(name) + ".pem")).string()});
    }
    commands.push_back({"cms", "-sign", "-binary", "-nocerts", "-certfile",
                        (folder / "other.pem").string(), "-in", content.string(), "-signer",
                        (folder / "signer.pem").string(), "-inkey", signerKey.string(), "-outform",
                        "DER", "-out", cms.string()});
    for (const auto& command : commands) {
        const auto ran = qvt::test::Openssl(command);
        ASSERT_EQ(ran.exitCode, 0) << ran.errors;
    }
    const Walked walked = WalkCmsSignature(cms);
    ASSERT_EQ(walked.hr, S_OK) << std::hex << walked.hr;
    ASSERT_EQ(walked.Results(), 1u);
    const CVerfResult& result = walked.levels.front().front();
    EXPECT_EQ(result.m_hrDataIntegrity, engine::NR_E_SIGNER_CERT_MISMATCH)
        << std::hex << result.m_hrDataIntegrity;
    EXPECT_EQ(result.m_SignerCert, nullptr);
    EXPECT_TRUE(result.m_strSignerName.empty()) << result.m_strSignerName;
    // Neither expired (0x1) nor expired at the signing time.
    EXPECT_EQ(result.m_dwCertStatus & (0x1u | engine::VAL_STATUS_EXPIRED_AT_SIGNING_TIME), 0u)
        << std::hex << result.m_dwCertStatus;
    EXPECT_TRUE(
        engine::IS_VERF_RESULT_INVALID(result.m_hrDataIntegrity, result.m_dwCertStatus, "QVT"));
    BSTR text = nullptr;
    engine::GetVerificationFailureText(result.m_hrDataIntegrity, result.m_dwCertStatus, &text);
    EXPECT_EQ(com::BstrToUtf8(text), "The signature does not match the signer's certificate.");
    SysFreeString(text);
}

// A signature made with a handwritten signature: the record keeps the strokes, and its
// signature bitmap is the handwriting drawn into a new "Zul" bitmap file.
TEST_F(ContainerVerificationTest, HandwritingBecomesTheSignatureBitmap) {
    // Two points in a 120 x 60 box drawn into 250 x 100, in the stroke record's flat form
    // (28-byte head: box, pen colour and width, output size, point count).
    std::vector<BYTE> strokes(28, 0);
    strokes[8] = 120;
    strokes[12] = 60;
    strokes[20] = 1;
    strokes[22] = 250;
    strokes[24] = 100;
    strokes[26] = 2;
    const std::vector<BYTE> points = {1, 0, 2, 0, 0, 0, 0, 0, 30, 0, 20, 0, 1, 0, 0, 0};
    strokes.insert(strokes.end(), points.begin(), points.end());
    const std::vector<BYTE> image = engine::test::OneDatumContainer(files_.get(), ".LIN", strokes);
    Walked walked;
    ASSERT_NO_FATAL_FAILURE(WalkSignedWithBitmap(3, image, &walked));
    const CVerfResult& result = walked.levels.front().front();
    EXPECT_EQ(result.m_bHasSignatureImage, 1);
    ASSERT_NE(result.m_pSignatureImage, nullptr);
    ASSERT_FALSE(result.m_strSignatureBitmap.empty());
    const fs::path drawn = result.m_strSignatureBitmap.Path();
    EXPECT_EQ(drawn.filename().string().substr(0, 3), "Zul");
    EXPECT_EQ(qvt::test::ReadText(drawn).substr(0, 2), "BM");
    // Pillow reads it as a 250 x 100 bitmap.
    const auto read = qvt::test::RunTool({"/usr/bin/python3", READ_BMP_SCRIPT, drawn.string()});
    EXPECT_EQ(read.exitCode, 0) << read.errors;
    EXPECT_EQ(read.output.substr(0, 8), "250 100 ");
    walked.levels.clear();
    EXPECT_FALSE(fs::exists(drawn));
}

// ---- The composite block ----------------------------------------------------------------------

// The names of the files in the temporary folder.
std::set<std::string> TemporaryFiles() {
    char folder[MAX_PATH] = {};
    EXPECT_NE(GetTempPath(sizeof folder, folder), 0u);
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// The composite block composed now from `image` (a .bmp file, or none) and the record's texts,
// as the verification composes it.
std::string CompositeOf(const CVerfResult& result, const char* image) {
    std::string made;
    EXPECT_EQ(gdiutil::GetCompositeBitmapInFile(
                  image, gdiutil::kPlainImageBox, result.m_strSignerName.c_str(),
                  result.m_strSigningTime.c_str(), result.m_strLocation.c_str(),
                  result.m_strReason.c_str(), &made, nullptr),
              S_OK);
    std::string bytes = qvt::test::ReadText(made);
    fs::remove(made);
    return bytes;
}

// Verification does not draw the composite block: it is drawn the first time its path is
// asked for, as it would have been drawn then, and once for the record and its copies.
TEST_F(ContainerVerificationTest, TheCompositeBlockIsDrawnWhenFirstAskedFor) {
    QVT_HANDLE datum = 0;
    const QVT_HANDLE file = Decode(SignedContainer(), &datum);
    const std::set<std::string> before = TemporaryFiles();
    Walked walked = Walk(file, datum);
    ASSERT_EQ(walked.hr, S_OK) << std::hex << walked.hr;
    ASSERT_EQ(walked.Results(), 1u);
    const std::set<std::string> afterWalk = TemporaryFiles();
    const CVerfResult copy = walked.levels.front().front();
    walked.levels.clear();  // the copy asks, after the walk's records went

    const std::string composite = copy.m_strCompositeBitmap.Path();
    ASSERT_FALSE(composite.empty());
    EXPECT_FALSE(before.contains(fs::path(composite).filename().string()));
    EXPECT_FALSE(afterWalk.contains(fs::path(composite).filename().string()))
        << "drawn during the verification";
    EXPECT_EQ(qvt::test::ReadText(composite), CompositeOf(copy, nullptr));
    EXPECT_EQ(copy.m_strCompositeBitmap.Path(), composite);
    CVerfResult later;
    later = copy;
    EXPECT_EQ(later.m_strCompositeBitmap.Path(), composite);
    later.Clear();
    EXPECT_TRUE(fs::exists(composite));
}

// A signature carrying a signature image: the block asked for after the image's own file
// went (a host may delete the path getSignerHandwrittenBitmap gave it) still shows the
// image the signature carries.
TEST_F(ContainerVerificationTest, TheCompositeBlockKeepsTheSignatureImage) {
    std::vector<uint32_t> black(size_t{60} * 20, 0xFF000000);
    const std::vector<uint8_t> encoded = ui::EncodeBmpFile(60, 20, black.data(), 24);
    const fs::path image = scratch_.Path() / "image.bmp";
    qvt::test::WriteFile(image, std::vector<BYTE>(encoded.begin(), encoded.end()));
    Walked walked;
    ASSERT_NO_FATAL_FAILURE(
        WalkSignedWithBitmap(2, std::vector<BYTE>(encoded.begin(), encoded.end()), &walked));
    const CVerfResult& result = walked.levels.front().front();
    ASSERT_FALSE(result.m_strSignatureBitmap.empty());
    EXPECT_EQ(qvt::test::ReadFile(result.m_strSignatureBitmap.Path()),
              std::vector<BYTE>(encoded.begin(), encoded.end()));
    ASSERT_TRUE(fs::remove(result.m_strSignatureBitmap.Path()));

    ASSERT_FALSE(result.m_strCompositeBitmap.empty());
    const std::string drawn = qvt::test::ReadText(result.m_strCompositeBitmap.Path());
    EXPECT_EQ(drawn, CompositeOf(result, image.c_str()));
    EXPECT_NE(drawn, CompositeOf(result, nullptr));
}

// ---- Results a signature carries for the signatures under it --------------------------------

// Integrity results of the inner level in the order the walk met the lists.
std::vector<HRESULT> InnerIntegrity(const LevelResults& levels) {
    std::vector<HRESULT> codes;
    for (const CVerfResult& result : levels.front())
        codes.insert(codes.begin(), result.m_hrDataIntegrity);
    return codes;
}

TEST_F(ContainerVerificationTest, ResultsCarriedByAVerifiedSignatureStandForTheNextInnerOnes) {
    MakeTokens();
    if (HasFatalFailure()) return;
    QVT_HANDLE outer = 0;
    QVT_HANDLE inner = 0;
    const QVT_HANDLE file =
        SignedOver(4, {S_OK, engine::NR_E_CONTENTS_ALTERED, S_OK}, &outer, &inner);
    if (HasFailure()) return;
    const Walked walked = Walk(file, outer);
    ASSERT_EQ(walked.hr, S_OK) << std::hex << walked.hr;
    ASSERT_EQ(walked.levels.size(), 2u);
    ASSERT_EQ(walked.levels.back().size(), 1u);
    EXPECT_EQ(walked.levels.back().front().m_hrDataIntegrity, S_OK);
    // Three take the recorded results (an altered one makes every later success altered);
    // the fourth, beyond them, is verified and holds.
    EXPECT_EQ(InnerIntegrity(walked.levels),
              (std::vector<HRESULT>{S_OK, engine::NR_E_CONTENTS_ALTERED,
                                    engine::NR_E_CONTENTS_ALTERED, S_OK}));
}

TEST_F(ContainerVerificationTest, ASignatureThatFailsVouchesForNoOther) {
    MakeTokens();
    if (HasFatalFailure()) return;
    QVT_HANDLE outer = 0;
    QVT_HANDLE inner = 0;
    const QVT_HANDLE file = SignedOver(2, {S_OK, S_OK}, &outer, &inner);
    if (HasFailure()) return;
    // The inner value changes: the outer signature fails, and so does each inner one when
    // verified itself.
    const std::string altered = "The deed, as one party rewrote it.";
    ASSERT_EQ(files_->SetQVTObjectValues(inner, QVTDATUM_VALUE_BYTES,
                                         reinterpret_cast<BYTE*>(const_cast<char*>(altered.data())),
                                         static_cast<DWORD>(altered.size())),
              S_OK);
    const Walked walked = Walk(file, outer);
    ASSERT_EQ(walked.hr, S_OK) << std::hex << walked.hr;
    ASSERT_EQ(walked.levels.size(), 2u);
    EXPECT_TRUE(FAILED(walked.levels.back().front().m_hrDataIntegrity));
    EXPECT_EQ(InnerIntegrity(walked.levels),
              (std::vector<HRESULT>{engine::NR_E_CONTENTS_ALTERED, engine::NR_E_CONTENTS_ALTERED}));
}

// ---- The signature-image cache --------------------------------------------------------------

// A signer whose signature carries signature data (.0.3.11) and a bitmap (.0.3.12) has them
// cached under its certificate only once its content held and its certificate was validated
// (ContainerValidationTest shows the cache written): on a non-PKI installation, and where
// the validation fails (no validation service here), nothing is cached.
TEST_F(ContainerVerificationTest, ASignersImagesAreCachedOnlyWhenItsCertificateIsValidated) {
    const std::string data = "stroke data of the signer";
    const std::string bitmap = "BM the signer's bitmap";
    std::string folder;
    ASSERT_TRUE(gdiutil::GetProfileDirectoryFromToken(&folder));
    const fs::path cache = fs::path(win::MapPath(folder)) / "QVT Credentials" / "CSSig";
    const fs::path der = scratch_.Path() / "signer.der";
    qvt::test::WriteFile(der, signer_.certDer);
    std::string hex =
        qvt::test::Openssl({"dgst", "-sha1", "-r", der.string()}).output.substr(0, 40);
    for (char& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

    for (const bool nonPki : {true, false}) {
        SCOPED_TRACE(nonPki);
        // The attributes go with the next signature (the signature resets them).
        EXPECT_EQ(Call(dispid::setSilentMode, TRUE), S_OK);
        for (const auto& [oid, value] : {std::pair{"1.3.6.1.4.1.32473.0.3.11", data},
                                         std::pair{"1.3.6.1.4.1.32473.0.3.12", bitmap}}) {
            com::Bstr bytes = com::Bstr::FromBytes(value.data(), value.size());
            BSTR raw = bytes.get();
            ASSERT_EQ(Call(dispid::setApplicationAttr, oid, &raw, 2), S_OK) << oid;
        }
        QVT_HANDLE datum = 0;
        const QVT_HANDLE file = Decode(SignedContainer(), &datum);
        const Walked walked = Walk(file, datum, {}, nonPki ? "NPKI" : "QVT");
        ASSERT_EQ(walked.hr, S_OK) << std::hex << walked.hr;
        ASSERT_EQ(walked.Results(), 1u);
        const CVerfResult& result = walked.levels.front().front();
        EXPECT_EQ(result.m_bNonPKI, nonPki ? 1 : 0);
        EXPECT_EQ(result.m_hrDataIntegrity, S_OK);
        if (nonPki) {
            EXPECT_EQ(result.m_hrValidation, S_FALSE);
        } else {
            EXPECT_TRUE(FAILED(result.m_hrValidation)) << std::hex << result.m_hrValidation;
        }
        EXPECT_FALSE(fs::exists(cache / (hex + ".sig")));
        EXPECT_FALSE(fs::exists(cache / (hex + ".bmp")));
    }
}

// A signature whose content does not hold caches nothing, whatever images it carries.
TEST_F(ContainerVerificationTest, AnAlteredSignersImagesAreNotCached) {
    const std::string data = "stroke data of the signer";
    std::string folder;
    ASSERT_TRUE(gdiutil::GetProfileDirectoryFromToken(&folder));
    const fs::path cache = fs::path(win::MapPath(folder)) / "QVT Credentials" / "CSSig";
    EXPECT_EQ(Call(dispid::setSilentMode, TRUE), S_OK);
    com::Bstr bytes = com::Bstr::FromBytes(data.data(), data.size());
    BSTR raw = bytes.get();
    ASSERT_EQ(Call(dispid::setApplicationAttr, "1.3.6.1.4.1.32473.0.3.11", &raw, 2), S_OK);
    QVT_HANDLE datum = 0;
    const QVT_HANDLE file = Decode(SignedContainer(), &datum);
    const std::string altered = "The deed, as one party rewrote it.";
    ASSERT_EQ(files_->SetQVTObjectValues(datum, QVTDATUM_VALUE_BYTES,
                                         reinterpret_cast<BYTE*>(const_cast<char*>(altered.data())),
                                         static_cast<DWORD>(altered.size())),
              S_OK);
    const Walked walked = Walk(file, datum);
    ASSERT_EQ(walked.hr, S_OK) << std::hex << walked.hr;
    ASSERT_EQ(walked.Results(), 1u);
    EXPECT_EQ(walked.levels.front().front().m_hrDataIntegrity, engine::NR_E_CONTENTS_ALTERED);
    EXPECT_TRUE(!fs::exists(cache) || fs::is_empty(cache)) << cache;
}

// ---- Verification through the control's entry points -------------------------------------

constexpr HRESULT kNoSignature = static_cast<HRESULT>(0x80046805);
constexpr HRESULT kSectionAbsent = static_cast<HRESULT>(0x80046817);
constexpr HRESULT kBadArgument = static_cast<HRESULT>(0x80046814);
constexpr char kAlteredText[] = "Contents altered after data was signed.";

// A host verifying silently, as it reads the results back.
class VerificationEntryTest : public ContainerVerificationTest {
protected:
    // verifyQVTFile over the file holding `container`; the description comes back.
    HRESULT VerifyFile(const std::string& container, std::string* description,
                       const char* valueFile = "") {
        const fs::path path = scratch_.Path() / "deed.qvt";
        qvt::test::WriteFile(path, container);
        EXPECT_EQ(Call(dispid::setSilentMode, silent_ ? TRUE : FALSE), S_OK);
        com::Variant text;
        const HRESULT hr = Call(dispid::verifyQVTFile, path.string(), valueFile, "Deed", &text);
        if (description != nullptr) {
            *description = text.vt == VT_BSTR ? com::BstrToUtf8(text.bstrVal) : "<none>";
        }
        return hr;
    }

    // The container with its first datum's value replaced.
    std::string Altered(const std::string& container) {
        QVT_HANDLE datum = 0;
        const QVT_HANDLE file = Decode(container, &datum);
        const std::string altered = "The deed, as one party rewrote it.";
        EXPECT_EQ(
            files_->SetQVTObjectValues(datum, QVTDATUM_VALUE_BYTES,
                                       reinterpret_cast<BYTE*>(const_cast<char*>(altered.data())),
                                       static_cast<DWORD>(altered.size())),
            S_OK);
        return Encoded(file);
    }

    // Signs `container` (in place) into the section `id` over `value`, the value kept out
    // (or put in, with kAttachValue as `attach`).
    void SignSection(std::string* container, const std::string& id, const std::string& value,
                     LONG attach = 0) {
        com::Variant blob;
        blob.vt = VT_BSTR;
        blob.bstrVal = com::AllocBstrFromBytes(container->data(), container->size());
        com::Bstr bytes = com::Bstr::FromBytes(value.data(), value.size());
        BSTR rawValue = bytes.get();
        com::Bstr section = com::Bstr::FromBytes(id.data(), id.size());
        BSTR rawSection = section.get();
        com::Variant description;
        EXPECT_EQ(Call(dispid::setSilentMode, TRUE), S_OK);
        EXPECT_EQ(SetKeyCert(signer_.certDer), S_OK);
        SetPreferenceMode(0);
        EXPECT_EQ(Call(dispid::setSectionIdentifier, &rawSection, ("Part " + id).c_str()), S_OK);
        EXPECT_EQ(Call(dispid::signQVTFileBlob, &blob, &rawValue, "Deed", &description,
                       static_cast<int>(attach)),
                  S_OK);
        *container = com::BstrBytes(blob.bstrVal);
    }
    static constexpr LONG kAttachValue = static_cast<LONG>(0x80000000);

    // The container with the field `field` (its value, its label...) of its section `id`'s
    // datum set to `bytes`.
    std::string WithSectionField(const std::string& container, const std::string& id, DWORD field,
                                 const std::string& bytes) {
        QVT_HANDLE datum = 0;
        const QVT_HANDLE file = Decode(container, &datum);
        DWORD type = QVTFILE_DATA;
        ObjectBytes cell(files_.get());
        EXPECT_EQ(cell.Read(file, &type), S_OK);
        QVT_HANDLE data = 0;
        if (cell.Bytes().size() == sizeof data) std::memcpy(&data, cell.Data(), sizeof data);
        handles_.push_back(data);
        for (QVT_HANDLE current = 0;;) {
            QVT_HANDLE next = 0;
            if (FAILED(files_->EnumerateQVTObjects(data, QVTDATA_DATUM, current, &next, 0)) ||
                next == 0) {
                ADD_FAILURE() << "no section " << id;
                break;
            }
            handles_.push_back(next);
            current = next;
            ObjectBytes stored(files_.get());
            type = QVTDATUM_SECTION_ID;
            if (FAILED(stored.Read(current, &type))) continue;
            if (std::string(stored.Bytes().begin(), stored.Bytes().end()) != id) continue;
            EXPECT_EQ(files_->SetQVTObjectValues(
                          current, field, reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data())),
                          static_cast<DWORD>(bytes.size())),
                      S_OK);
            break;
        }
        return Encoded(file);
    }

    // A VARIANT array of byte strings, typed `vt` (VT_ARRAY alone, or with VT_BSTR).

    bool silent_ = true;

    // The verdict code of a signer of intact data, as validation leaves it without settings.
    HRESULT IntactOutcome() {
        std::string ignored;
        const HRESULT hr = VerifyFile(SignedContainer(), &ignored);
        Call(dispid::clearState);
        return hr;
    }
};

// A large value is verified where the container file holds it: no copy of it is made (the
// temporary folder is a plain file meanwhile, so no temporary file could be), and a byte of it
// changed in the file is found.
TEST_F(VerificationEntryTest, ALargeValueIsVerifiedInTheContainerFile) {
    std::string value(size_t{2} << 20, '\0');
    for (size_t i = 0; i < value.size(); ++i) value[i] = static_cast<char>(i * 31 + i / 4093);
    const std::string intact = SignedContainer(value);
    std::string altered = intact;
    const size_t at = altered.find(value.substr(0, 64));
    ASSERT_NE(at, std::string::npos);
    altered[at + value.size() / 2] ^= 1;
    std::string folder = qvt::win::TempFolder();
    folder.pop_back();
    const fs::path aside = scratch_.Path() / "temp-aside";
    for (const bool changed : {false, true}) {
        SCOPED_TRACE(changed ? "changed" : "intact");
        fs::rename(folder, aside);
        qvt::test::WriteFile(folder, std::string("no folder"));
        std::string description;
        const HRESULT hr = VerifyFile(changed ? altered : intact, &description);
        fs::remove(folder);
        fs::rename(aside, folder);
        com::Variant integrity;
        ASSERT_EQ(control_.InvokeMethod(dispid::getSignerContentIntegrity, &integrity, 0), S_OK);
        Call(dispid::clearState);
        if (changed) {
            EXPECT_EQ(hr, 0x00046805) << description;
        } else {
            EXPECT_TRUE(hr == 0x00046804 || hr == 0x00046806) << std::hex << hr << description;
            EXPECT_EQ(com::BstrToUtf8(integrity.bstrVal),
                      "Contents not altered after data was signed.");
        }
    }
}

// The DER of a CMS signature with its first signer's digestAlgorithm and signatureAlgorithm
// named by other identifiers (null keeps one): neither is signed, so the signature still
// verifies as the digest its value was made with allows.
std::string Relabelled(const std::string& der, const char* digestOid, const char* signatureOid) {
    const auto* cursor = reinterpret_cast<const unsigned char*>(der.data());
    const std::unique_ptr<CMS_ContentInfo, decltype(&CMS_ContentInfo_free)> cms(
        d2i_CMS_ContentInfo(nullptr, &cursor, static_cast<long>(der.size())),
        &CMS_ContentInfo_free);
    if (!cms) return {};
    CMS_SignerInfo* signer = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms.get()), 0);
    X509_ALGOR* digest = nullptr;
    X509_ALGOR* signature = nullptr;
    CMS_SignerInfo_get0_algs(signer, nullptr, nullptr, &digest, &signature);
    for (const auto& [algorithm, oid] : {std::pair{digest, digestOid}, {signature, signatureOid}}) {
        if (oid == nullptr) continue;
        X509_ALGOR_set0(algorithm, OBJ_txt2obj(oid, 1), V_ASN1_NULL, nullptr);
    }
    unsigned char* out = nullptr;
    const int length = i2d_CMS_ContentInfo(cms.get(), &out);
    if (length <= 0) return {};
    std::string relabelled(reinterpret_cast<char*>(out), static_cast<size_t>(length));
    OPENSSL_free(out);
    return relabelled;
}

// A signature counts only over a digest that holds (SHA-1, SHA-224 to SHA-512), whatever
// identifier names it: the digestAlgorithm or the signatureAlgorithm, a digest's own
// identifier, the PKCS #1 or the OIW signature algorithm over it. MD2, MD4 and MD5 under any
// of them make it invalid with the words of a weak digest; any other digest, or an identifier
// nobody knows, invalid with words naming it. The identifiers are set on signatures openssl
// made (an MD5 signature named by the OIW md5WithRSA verified valid, an MD4 one read as of
// unknown validity without a reason).
TEST_F(VerificationEntryTest, ASignatureCountsOnlyOverADigestThatHolds) {
    MakeTokens();
    if (HasFatalFailure()) return;
    const fs::path content = scratch_.Path() / "deed.txt";
    qvt::test::WriteFile(content, kValue);
    constexpr char kWeak[] = "the signature uses a weak digest (MD2, MD4 or MD5)";
    constexpr char kNotAccepted[] = "the signature uses a digest that is not accepted";
    const struct {
        const char* name;
        const char* md;            // openssl's digest for the signature's value
        const char* digestOid;     // the digestAlgorithm set on it (null: openssl's)
        const char* signatureOid;  // the signatureAlgorithm set on it (null: openssl's)
        const char* words;         // null: the digest holds
        const char* named;         // the digest the words name
    } cases[] = {
        {"Sha1", "sha1", nullptr, nullptr, nullptr, nullptr},
        {"Sha1OiwSignature", "sha1", nullptr, "1.3.14.3.2.29", nullptr, nullptr},
        {"Sha256", "sha256", nullptr, nullptr, nullptr, nullptr},
        {"Sha256WithRsa", "sha256", nullptr, "1.2.840.113549.1.1.11", nullptr, nullptr},
        {"Sha384", "sha384", nullptr, nullptr, nullptr, nullptr},
        {"Sha512", "sha512", nullptr, nullptr, nullptr, nullptr},
        {"Md5", "md5", nullptr, nullptr, kWeak, nullptr},
        {"Md5WithRsaAsDigest", "md5", "1.2.840.113549.1.1.4", nullptr, kWeak, nullptr},
        {"Md5OiwAsDigest", "md5", "1.3.14.3.2.3", nullptr, kWeak, nullptr},
        {"Md5OiwSignatureAsDigest", "md5", "1.3.14.3.2.25", nullptr, kWeak, nullptr},
        {"Md5OiwSignature", "md5", nullptr, "1.3.14.3.2.3", kWeak, nullptr},
        {"Md5SignatureOverSha256", "sha256", nullptr, "1.2.840.113549.1.1.4", kWeak, nullptr},
        {"Md4", "md5", "1.2.840.113549.2.4", nullptr, kWeak, nullptr},
        {"Md4WithRsa", "md5", "1.2.840.113549.1.1.3", "1.2.840.113549.1.1.3", kWeak, nullptr},
        {"Md4Oiw", "md5", "1.3.14.3.2.2", nullptr, kWeak, nullptr},
        {"Md4OiwEncryption", "md5", "1.3.14.3.2.4", nullptr, kWeak, nullptr},
        {"Md2", "md5", "1.2.840.113549.2.2", nullptr, kWeak, nullptr},
        {"Md2WithRsa", "md5", nullptr, "1.2.840.113549.1.1.2", kWeak, nullptr},
        {"Md2Oiw", "md5", "1.3.14.3.2.24", nullptr, kWeak, nullptr},
        {"Sha3", "sha3-256", nullptr, nullptr, kNotAccepted, "SHA3-256"},
        {"Ripemd", "sha256", "1.3.36.3.2.1", nullptr, kNotAccepted, "RIPEMD160"},
        {"UnknownDigest", "sha256", "1.3.6.1.4.1.32473.99.1", nullptr, kNotAccepted,
         "1.3.6.1.4.1.32473.99.1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path cms = scratch_.Path() / (std::string(c.name) + ".p7s");
        const auto made =
            qvt::test::Openssl({"cms", "-sign", "-binary", "-md", c.md, "-in", content.string(),
                                "-signer", signer_.certPem.string(), "-inkey",
                                (scratch_.Path() / "signer" / "signer.key").string(), "-outform",
                                "DER", "-out", cms.string()});
        ASSERT_EQ(made.exitCode, 0) << made.errors;
        const std::string signature =
            Relabelled(qvt::test::ReadText(cms), c.digestOid, c.signatureOid);
        ASSERT_FALSE(signature.empty());
        QVT_HANDLE file = 0;
        const QVT_HANDLE datum = FreshDatum(&file);
        AddList(datum,
                {{QVTOPLIST_OP_SIGNATURE, std::vector<BYTE>(signature.begin(), signature.end())}});
        std::string description;
        const HRESULT hr = VerifyFile(Encoded(file), &description);
        if (c.words == nullptr) {
            EXPECT_NE(hr, 0x00046805) << description;
            EXPECT_EQ(description.find("digest"), std::string::npos) << description;
            continue;
        }
        EXPECT_EQ(hr, 0x00046805) << std::hex << hr << " " << description;
        // The description gives the verdict's words, and names a digest the suite does not
        // accept.
        BSTR words = nullptr;
        engine::GetVerificationFailureText(
            c.words == kWeak ? engine::NR_E_WEAK_DIGEST : engine::NR_E_DIGEST_NOT_ACCEPTED, 0,
            &words);
        const com::Bstr owned = com::Bstr::Attach(words);
        EXPECT_NE(description.find(owned.Utf8()), std::string::npos) << description;
        EXPECT_NE(owned.Utf8().find(c.words == kWeak ? "weak digest (MD2, MD4 or MD5)"
                                                     : "digest that is not accepted"),
                  std::string::npos)
            << owned.Utf8();
        if (c.named != nullptr) {
            EXPECT_NE(description.find(std::string("Its digest is ") + c.named + "."),
                      std::string::npos)
                << description;
        }
    }
}

// The suite's own signature over MD5 or MD2 cannot be made: a preset asking for one is
// refused as a hash the provider does not offer (0x8004681a), so no such signature is made and
// reported as made. SHA-1 and SHA-256 are made.
TEST_F(VerificationEntryTest, TheSuiteMakesNoSignatureOverAWeakDigest) {
    const struct {
        const char* hash;
        bool made;
    } cases[] = {
        {"1.2.840.113549.2.5", false},
        {"1.2.840.113549.2.2", false},
        {"1.3.14.3.2.26", true},
        {"2.16.840.1.101.3.4.2.1", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hash);
        EXPECT_EQ(Call(dispid::setHashAlg, c.hash), S_OK);
        std::string container;
        const HRESULT hr = SignContainer(kValue, &container);
        EXPECT_EQ(hr, c.made ? S_OK : static_cast<HRESULT>(0x8004681a)) << std::hex << hr;
        Call(dispid::clearState);
    }
}

TEST_F(VerificationEntryTest, AFileIsJudgedByItsSignerAndDescribed) {
    // Signing empties the result tree: every container is made before the verifications.
    const std::string intactContainer = SignedContainer();
    const std::string alteredContainer = Altered(SignedContainer());
    std::string description;
    const HRESULT intact = VerifyFile(intactContainer, &description);
    // Intact data: never invalid; the description follows the verdict.
    ASSERT_TRUE(intact == 0x00046804 || intact == 0x00046806) << std::hex << intact;
    EXPECT_EQ(description, intact == 0x00046804 ? "Signature verification Result : Valid."
                                                : "Signature verification result : unknown.");
    EXPECT_EQ(Call(dispid::getSignatureCount), 1);
    com::Variant text;
    ASSERT_EQ(control_.InvokeMethod(dispid::getSignerContentIntegrity, &text, 0), S_OK);
    EXPECT_EQ(com::BstrToUtf8(text.bstrVal), "Contents not altered after data was signed.");

    // Altered data: invalid, described by the alteration; the getters read both signers.
    EXPECT_EQ(VerifyFile(alteredContainer, &description), 0x00046805);
    EXPECT_EQ(description, kAlteredText);
    EXPECT_EQ(Call(dispid::getSignatureCount), 2);
    com::Variant second;
    ASSERT_EQ(control_.InvokeMethod(dispid::getSignerContentIntegrity, &second, 1), S_OK);
    EXPECT_EQ(com::BstrToUtf8(second.bstrVal), kAlteredText);

    // A third verification of intact data is judged alone: the altered signer before it
    // in the tree decides neither its outcome nor its description.
    const HRESULT third = VerifyFile(intactContainer, &description);
    EXPECT_EQ(third, intact) << std::hex << third;
    EXPECT_NE(description, kAlteredText);
    EXPECT_EQ(Call(dispid::getSignatureCount), 3);
    // A reset empties the tree.
    EXPECT_EQ(Call(dispid::clearState), S_OK);
    EXPECT_EQ(Call(dispid::getSignatureCount), 0);
}

TEST_F(VerificationEntryTest, FailuresAndTheirTexts) {
    std::string description;
    // A datum holding no operation list: no signature, described by the failure's text.
    EXPECT_EQ(VerifyFile(NewContainer(files_.get()), &description), kNoSignature);
    EXPECT_NE(description, "Signature verification Result : Valid.");
    EXPECT_EQ(Call(dispid::getSignatureCount), 0);
    // A null value file name is a bad argument; an empty one passes no value file.
    com::Variant text;
    const fs::path path = scratch_.Path() / "deed.qvt";
    qvt::test::WriteFile(path, SignedContainer());
    EXPECT_EQ(Call(dispid::verifyQVTFile, path.string(), static_cast<const char*>(nullptr), "Deed",
                   &text),
              E_INVALIDARG);
    EXPECT_EQ(
        Call(dispid::verifyQVTFile, (scratch_.Path() / "none.qvt").string(), "", "Deed", &text),
        static_cast<HRESULT>(0x80070002));
    // An unreadable container is described as well.
    ASSERT_EQ(text.vt, VT_BSTR);
    EXPECT_FALSE(com::BstrToUtf8(text.bstrVal).empty());
    // A CMS signature file is left to the direct path, which does not verify; the type is
    // compared with case, so in capitals the file is taken for a container.
    const std::string notAContainer = "not a container";
    EXPECT_EQ(Call(dispid::setSignatureType, ".p7s"), S_OK);
    EXPECT_EQ(VerifyFile(notAContainer, nullptr), E_NOTIMPL);
    EXPECT_EQ(Call(dispid::setSignatureType, ".P7S"), S_OK);
    EXPECT_EQ(VerifyFile(notAContainer, nullptr), static_cast<HRESULT>(0x80046801));
}

// Where the caller gives the data that was signed (a document's own content, the digest of
// a PDF signature's ranges), a container that carries data of its own is a signature of the
// caller's data only when it carries that very data: one that carries other data signs that
// data, and its signature is "contents altered" whatever it verifies over, as a file and as a
// blob, a large value too. The data it carried used to be verified instead, valid.
TEST_F(VerificationEntryTest, AContainerCarryingOtherDataSignsNothingOfTheCallers) {
    const HRESULT intact = IntactOutcome();
    std::string large(size_t{2} << 20, 'x');
    const struct {
        const char* what;
        std::string carried;  // the value signed into the container
        std::string given;    // the caller's data
        bool valid;
    } cases[] = {
        {"the same data", kValue, kValue, true},
        {"other data", kValue, "I owe X EUR 1,000,000.", false},
        {"the data and more", kValue, kValue + ".", false},
        {"a part of the data", kValue, kValue.substr(0, 8), false},
        {"the same large data", large, large, true},
        {"large data, one byte other", large, large.substr(0, large.size() - 1) + "y", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string container = SignedContainer(c.carried);
        const fs::path given = scratch_.Path() / "given.bin";
        qvt::test::WriteFile(given, c.given);
        std::string description;
        const HRESULT fromFile = VerifyFile(container, &description, given.string().c_str());
        EXPECT_EQ(fromFile, c.valid ? intact : 0x00046805) << std::hex << fromFile;
        if (!c.valid) {
            EXPECT_EQ(description, kAlteredText);
        }
        Call(dispid::clearState);
        com::Bstr blob = com::Bstr::FromBytes(container.data(), container.size());
        BSTR rawBlob = blob.get();
        com::Bstr value = com::Bstr::FromBytes(c.given.data(), c.given.size());
        BSTR rawValue = value.get();
        com::Variant text;
        EXPECT_EQ(Call(dispid::setSilentMode, TRUE), S_OK);
        const HRESULT fromBlob =
            Call(dispid::verifyQVTFileBlob, &rawBlob, &rawValue, "Deed", &text);
        EXPECT_EQ(fromBlob, c.valid ? intact : 0x00046805) << std::hex << fromBlob;
        Call(dispid::clearState);
    }
}

TEST_F(VerificationEntryTest, ABlobIsVerifiedWithAnEmptyValueAndKeptWhenNotUpdated) {
    const HRESULT intact = IntactOutcome();
    const std::string container = SignedContainer();
    EXPECT_EQ(Call(dispid::setSilentMode, TRUE), S_OK);
    com::Bstr blob = com::Bstr::FromBytes(container.data(), container.size());
    BSTR rawBlob = blob.get();
    com::Bstr empty = com::Bstr::FromBytes("", 0);
    BSTR rawEmpty = empty.get();
    com::Variant description;
    EXPECT_EQ(Call(dispid::verifyQVTFileBlob, &rawBlob, &rawEmpty, "Deed", &description), intact);
    EXPECT_EQ(com::BstrBytes(rawBlob), container);
    // A null value cannot be copied; an empty container is refused.
    BSTR none = nullptr;
    EXPECT_EQ(Call(dispid::verifyQVTFileBlob, &rawBlob, &none, "Deed", &description), E_INVALIDARG);
    com::Bstr nothing = com::Bstr::FromBytes("", 0);
    BSTR rawNothing = nothing.get();
    EXPECT_EQ(Call(dispid::verifyQVTFileBlob, &rawNothing, &rawEmpty, "Deed", &description),
              E_INVALIDARG);
}

// Not silent: the signer list shows every signer of the tree and closes; the outcome is the
// same as a silent one's. A container without signers shows no list.
TEST_F(VerificationEntryTest, TheSignerListOpensOverTheTreeUnlessSilent) {
    const HRESULT intact = IntactOutcome();
    const std::string container = SignedContainer();
    std::string description;
    EXPECT_EQ(VerifyFile(container, &description), intact);
    silent_ = false;
    script().On(IDD_SIGNER_LIST).Click(IDOK);
    EXPECT_EQ(VerifyFile(container, &description), intact);
    EXPECT_EQ(Call(dispid::getSignatureCount), 2);
    EXPECT_EQ(VerifyFile(NewContainer(files_.get()), &description), kNoSignature);
}

// ---- Sections ---------------------------------------------------------------------------------

TEST_F(VerificationEntryTest, SectionsAreFoundByTheirExactBytes) {
    std::string container = NewContainer(files_.get());
    SignSection(&container, "AB", kValue);
    com::Bstr blob = com::Bstr::FromBytes(container.data(), container.size());
    BSTR rawBlob = blob.get();
    const struct {
        const char* id;
        LONG present;
    } cases[] = {{"AB", 1}, {"A", 0}, {"ab", 0}, {"ABC", 0}, {"", 1}};
    const fs::path path = scratch_.Path() / "sections.qvt";
    qvt::test::WriteFile(path, container);
    for (const auto& c : cases) {
        com::Bstr id = com::Bstr::FromBytes(c.id, std::strlen(c.id));
        BSTR rawId = id.get();
        EXPECT_EQ(Call(dispid::IsDuplicateSectionIdQVTFileBlob, &rawId, &rawBlob), c.present)
            << c.id;
        EXPECT_EQ(Call(dispid::IsDuplicateSectionIdQVTFile, &rawId, path.string()), c.present)
            << c.id;
    }
}

struct SectionCase {
    const char* name;
    std::vector<std::string> ids;
    std::vector<std::string> values;
    VARTYPE vt;
    bool invalidC;  // section C verified over other data
    bool failed;    // the verification fails: one element, the result
};

void PrintTo(const SectionCase& c, std::ostream* os) { *os << c.name; }

class SectionVerificationTest : public VerificationEntryTest,
                                public ::testing::WithParamInterface<SectionCase> {};

TEST_P(SectionVerificationTest, EachRequestedSectionHasItsResult) {
    const SectionCase& c = GetParam();
    const HRESULT intact = IntactOutcome();
    const LONG intactSlot = intact == 0x00046804 ? 0 : intact;
    std::string container = NewContainer(files_.get());
    SignSection(&container, "A", kValue);
    SignSection(&container, "C", kValue);
    EXPECT_EQ(Call(dispid::setSilentMode, TRUE), S_OK);
    com::Variant ids = Strings(c.ids, c.vt);
    com::Variant values = Strings(c.values, c.vt);
    com::Bstr blob = com::Bstr::FromBytes(container.data(), container.size());
    BSTR rawBlob = blob.get();
    com::Variant result;
    const HRESULT hr =
        Call(dispid::verifyGivenSectionsQVTFileBlob, &ids, &values, 1, "Deed", &rawBlob, &result);
    EXPECT_EQ(com::BstrBytes(rawBlob), container);
    if (c.ids.size() != c.values.size()) {
        EXPECT_EQ(hr, kBadArgument);
        EXPECT_EQ(result.vt, VT_EMPTY);
        return;
    }
    std::vector<LONG> expected;
    for (const std::string& id : c.ids) {
        if (id == "B") {
            expected.push_back(kSectionAbsent);
        } else if (id == "C" && c.invalidC) {
            expected.push_back(0x00046805);
        } else {
            expected.push_back(intactSlot);
        }
    }
    if (c.failed) {
        EXPECT_EQ(hr, kSectionAbsent);
        EXPECT_EQ(Longs(result), std::vector<LONG>{kSectionAbsent});
        return;
    }
    expected.insert(expected.begin(), 0);
    EXPECT_EQ(Longs(result), expected);
    EXPECT_EQ(hr, c.invalidC ? 0x00046805 : intact) << std::hex << hr;
}

constexpr char kOther[] = "Another deed altogether.";
INSTANTIATE_TEST_SUITE_P(
    Table, SectionVerificationTest,
    ::testing::Values(SectionCase{"MiddleAbsent",
                                  {"A", "B", "C"},
                                  {kValue, kValue, kOther},
                                  VT_ARRAY | VT_BSTR,
                                  true,
                                  false},
                      SectionCase{"LastAbsent",
                                  {"A", "C", "B"},
                                  {kValue, kValue, kValue},
                                  VT_ARRAY | VT_BSTR,
                                  false,
                                  true},
                      SectionCase{
                          "UntypedArrays", {"A", "C"}, {kValue, kValue}, VT_ARRAY, false, false},
                      SectionCase{"MoreIdsThanValues",
                                  {"A", "B", "C"},
                                  {kValue, kValue},
                                  VT_ARRAY | VT_BSTR,
                                  false,
                                  false}),
    [](const auto& info) { return std::string(info.param.name); });

// A container of the whole document and a section "B" that holds its own value, each signed:
// a verification of the whole container verifies the section too, lists its signer with
// the section, and a section altered after signing makes the whole verification invalid. It
// used to verify the first datum alone and call such a container valid.
TEST_F(VerificationEntryTest, AWholeVerificationChecksEverySection) {
    const HRESULT intact = IntactOutcome();
    std::string container = SignedContainer();
    SignSection(&container, "B", "Section B: pay 50000 EUR.", kAttachValue);
    const std::string altered =
        WithSectionField(container, "B", QVTDATUM_VALUE_BYTES, "Section B: pay 1 EUR.");
    std::string description;
    EXPECT_EQ(VerifyFile(container, &description), intact) << description;
    ASSERT_EQ(Call(dispid::getSignatureCount), 2);
    std::vector<std::string> sections;
    for (LONG i = 0; i < 2; ++i) {
        com::Variant id;
        ASSERT_EQ(control_.InvokeMethod(dispid::getSignerSectionId, &id, i), S_OK);
        sections.push_back(id.vt == VT_BSTR ? com::BstrToUtf8(id.bstrVal) : "<none>");
    }
    EXPECT_NE(std::find(sections.begin(), sections.end(), "B"), sections.end());
    Call(dispid::clearState);

    EXPECT_EQ(VerifyFile(altered, &description), 0x00046805) << description;
    EXPECT_EQ(description, kAlteredText);
}

// A section's label is signed with it: a section relabelled after signing is invalid and
// says so (it used to verify under its new label).
TEST_F(VerificationEntryTest, ARelabelledSectionIsInvalid) {
    std::string container = SignedContainer();
    SignSection(&container, "B", "Section B: pay 50000 EUR.", kAttachValue);
    std::string description;
    EXPECT_EQ(VerifyFile(WithSectionField(container, "B", QVTDATUM_SECTION_ID, "C"), &description),
              0x00046805)
        << description;
    EXPECT_EQ(description,
              "Signature not valid: the section's label is not the one it was signed under.");
}

TEST_F(VerificationEntryTest, OneSectionAndTheUnsupportedDeletion) {
    const HRESULT intact = IntactOutcome();
    std::string container = NewContainer(files_.get());
    SignSection(&container, "A", kValue);
    EXPECT_EQ(Call(dispid::setSilentMode, TRUE), S_OK);
    com::Bstr blob = com::Bstr::FromBytes(container.data(), container.size());
    BSTR rawBlob = blob.get();
    com::Bstr id = com::Bstr::FromBytes("A", 1);
    BSTR rawId = id.get();
    com::Bstr value = com::Bstr::FromBytes(kValue.data(), kValue.size());
    BSTR rawValue = value.get();
    com::Variant result;
    ASSERT_EQ(control_.InvokeMethod(dispid::verifySectionQVTFileBlob, &result, &rawId, &rawValue,
                                    "Deed", &rawBlob),
              S_OK);
    EXPECT_EQ(Longs(result), (std::vector<LONG>{0, intact == 0x00046804 ? 0 : intact}));
    EXPECT_EQ(Call(dispid::deleteLastSignatureOfSectionQVTFileBlob, &rawId, &rawBlob), E_NOTIMPL);
    EXPECT_EQ(com::BstrBytes(rawBlob), container);
}

}  // namespace
}  // namespace qvt::zulbnr::test
