// The signer, preferences and attribute callbacks with a signer of the software token: a
// credential file of the system's own kind (key, certificate, handwritten image and, when
// an administrator counter-signed it, the counter-signature) handed out by a stand-in of the
// credential download control, imported onto the token for the signing, and signed with
// through policy enforcement (a process per test: the token keeps its credentials for the
// life of the process). A credential another process brought onto the token makes the token
// ask for its password when the preferences callback reads the credential's image.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "CredentialFiles.h"
#include "CredentialWriter.h"
#include "Doubles.h"
#include "SignerCallbackFixture.h"
#include "TokenServerFixture.h"
#include "testing/CryptoApiFamily.h"
#include "testing/TokenTestSupport.h"
#include "token/TokenResources.h"
#include "vqeid/vqeid.h"
#include "win/paths.h"
#include "win/reg_key.h"
#include "zulbnr/Dnrapi.h"

namespace qvt::zulbnr::test {
namespace {

constexpr char kTokenProvider[] = "Quenda Stand Alone Cryptographic Provider";
constexpr char16_t kWidePassword[] = u"secret";
constexpr char kUrl[] = "https://credentials.example/issue";
constexpr HRESULT kNotRegistered = static_cast<HRESULT>(0x80040154);
constexpr HRESULT kNoProgId = static_cast<HRESULT>(0x800401F3);

using Bytes = std::vector<unsigned char>;
using namespace std::string_literals;

Bytes B(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The flat form of a stroke record of two points (28-byte head, count at byte 26).
Bytes FlatStrokes() {
    Bytes flat(28, 0);
    flat[8] = 120;  // right
    flat[12] = 40;  // bottom
    flat[26] = 2;   // two points
    const Bytes points = {1, 0, 2, 0, 0, 0, 0, 0, 30, 0, 20, 0, 1, 0, 0, 0};
    flat.insert(flat.end(), points.begin(), points.end());
    return flat;
}

std::string Text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

class TokenSignerCallbackTest : public kqtest::TokenServerTest, public SigningHost {
protected:
    void SetUp() override {
        TokenServerTest::SetUp();
        RegisterCredentialServers();
        SetUpSigning();
    }
    // The token's encryption servers, through which credential files are read and written.
    static void RegisterCredentialServers() {
        for (const char* server : {KQENCR_SERVER, KQDECR_SERVER}) {
            ASSERT_EQ(qvt::test::RegisterServer(server), S_OK) << server;
        }
    }
    void SetUpSigning() {
        // Both families are installed; the signer is the token's.
        ASSERT_EQ(qvt::test::AdmitCryptoApiProviders(), S_OK);
        SetUpHost(Folder());
    }
    void TearDown() override {
        // The imported credential leaves the token with the signing's state.
        if (controlObject_) Call(dispid::clearState);
        TearDownHost();
        TokenServerTest::TearDown();
    }

    // A credential file with the image and, when given, a counter-signature, handed out by
    // the download control's stand-in.
    void OfferCredential(const Bytes& image, const std::optional<Bytes>& counterSignature) {
        std::vector<kqwbutil::test::CredentialElement> elements = {{EID_SIGNATURE_IMAGE, image, 1}};
        if (counterSignature) elements.push_back({EID_COUNTER_SIGNATURE, *counterSignature, 0});
        std::string file;
        kqwbutil::test::MakeCredentialFile(Folder(), "Token Signer", kWidePassword, elements,
                                           &certificate_, &file);
        RegisterDouble("VQCREDC.VQCREDCCtrl.1", kDownloadDouble);
        offered_.emplace("DOWNLOAD_DOUBLE_FILE", file);
    }

    // GetSignerInfo as policy enforcement calls it when the policy names a credential server
    // and the token alone; the token asks for the downloaded credential's password.
    LONG ImportFromServer(LONG framework = 1) {
        script()
            .On(IDD_CREDENTIAL_PASSWORD)
            .Type(IDC_CREDENTIAL_PASSWORD, kqtest::kPassword)
            .Click(IDOK);
        return SignerInfo(framework);
    }
    LONG SignerInfo(LONG framework) {
        args_.assign(8, com::Variant());
        args_[6] = com::Variant(static_cast<int>(framework));
        args_[7] = com::Variant(std::string_view(kUrl));
        return Call(dispid::GetSignerInfo, &args_[0], &args_[1], &args_[2], &args_[3], &args_[4],
                    &args_[5], &args_[6], &args_[7]);
    }

    static size_t CountOf(const Signed& made, DWORD type) {
        const auto types = made.AttributeTypes();
        return static_cast<size_t>(std::count(types.begin(), types.end(), type));
    }

    Bytes certificate_;
    std::vector<com::Variant> args_;
    std::optional<qvt::test::ScopedEnv> offered_;
};

TEST_F(TokenSignerCallbackTest, DownloadedCredentialSignsWithItsImageAndCounterSignature) {
    const Bytes bitmap = B(std::string("BM\x36\0\0\0", 6) + "pixels of the signature");
    const Bytes counterSignature = B("counter-signed by the administrator");
    OfferCredential(bitmap, counterSignature);
    ASSERT_EQ(ImportFromServer(), S_OK);
    EXPECT_EQ(com::BstrToUtf8(args_[1].bstrVal), kTokenProvider);
    EXPECT_EQ(com::BstrBytes(args_[4].bstrVal), Text(certificate_));
    EXPECT_EQ(com::BstrToUtf8(args_[5].bstrVal), "Token Signer");
    EXPECT_EQ(args_[6].lVal, 1);
    // Both families asked for: the token's provider resolves them to the token alone.
    ASSERT_EQ(SignerInfo(3), S_OK);
    EXPECT_EQ(args_[6].lVal, 1);
    EXPECT_EQ(com::BstrBytes(args_[4].bstrVal), Text(certificate_));

    SetPreferenceMode(0);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const Signed made = Sign();
        ASSERT_EQ(made.hr, S_OK) << std::hex << made.hr << " " << made.description;
        EXPECT_EQ(VerifyLast(Text(certificate_)), 0);
        // The credential's bitmap as the signature image (kind 3).
        ASSERT_TRUE(made.Attribute(kBitmapAttribute).has_value());
        EXPECT_NE(made.Attribute(kBitmapAttribute)->find(Text(bitmap)), std::string::npos);
        EXPECT_FALSE(made.Attribute(kLiveSignatureAttribute).has_value());
        // The counter-signature, once in every signature.
        ASSERT_EQ(CountOf(made, kApplicationAttribute), 1u);
        const std::string attribute = *made.Attribute(kApplicationAttribute);
        EXPECT_NE(attribute.find(Text(counterSignature)), std::string::npos);
        // Under 1.3.6.1.4.1.32473.0.3.11 (X.690 §8.19: the arcs in base 128).
        EXPECT_NE(attribute.find("\x2B\x06\x01\x04\x01\x81\xFD\x59\x00\x03\x0B"s),
                  std::string::npos);
    }
}

TEST_F(TokenSignerCallbackTest, StrokesInTheCredentialGiveALiveSignatureAndNoCounterSignature) {
    OfferCredential(FlatStrokes(), std::nullopt);
    ASSERT_EQ(ImportFromServer(), S_OK);
    SetPreferenceMode(0);
    const Signed made = Sign();
    ASSERT_EQ(made.hr, S_OK) << std::hex << made.hr << " " << made.description;
    EXPECT_EQ(VerifyLast(Text(certificate_)), 0);
    // Kind 1: the flat form, the four filler bytes after the points.
    ASSERT_TRUE(made.Attribute(kLiveSignatureAttribute).has_value());
    Bytes expected = FlatStrokes();
    expected.insert(expected.end(), 4, 0);
    EXPECT_NE(made.Attribute(kLiveSignatureAttribute)->find(Text(expected)), std::string::npos);
    EXPECT_FALSE(made.Attribute(kBitmapAttribute).has_value());
    EXPECT_EQ(CountOf(made, kApplicationAttribute), 0u);
}

TEST_F(TokenSignerCallbackTest, DownloadFailuresEndTheSignerCallback) {
    // No download control: its creation's failure, told to the user who is there.
    script().ExpectMessageBox("Could Not Create CREDC instance", IDOK);
    EXPECT_EQ(SignerInfo(1), kNoProgId);
    // A ProgID whose class is not registered.
    {
        win::RegKey name;
        ASSERT_EQ(name.Create(HKEY_CLASSES_ROOT, "VQCREDC.VQCREDCCtrl.1\\CLSID", KEY_ALL_ACCESS),
                  ERROR_SUCCESS);
        ASSERT_EQ(name.WriteString("", "{5D0C2E1A-3B4F-4A6D-9E8B-7C1F2A3D4E5F}"), ERROR_SUCCESS);
    }
    script().ExpectMessageBox("Could Not Create CREDC instance", IDOK);
    EXPECT_EQ(SignerInfo(1), kNotRegistered);
    EXPECT_TRUE(script().Empty());
    EXPECT_EQ(args_[0].vt, VT_EMPTY);
    // A download that brings no file is a cancel.
    RegisterDouble("VQCREDC.VQCREDCCtrl.1", kDownloadDouble);
    EXPECT_EQ(SignerInfo(1), kCancelled);
    EXPECT_EQ(args_[4].vt, VT_EMPTY);
}

// A downloaded credential whose import fails (its password prompt cancelled) does not stay
// on the disk.
TEST_F(TokenSignerCallbackTest, ADownloadedCredentialWhoseImportFailsIsDeleted) {
    OfferCredential(B(std::string("BM\x36\0\0\0", 6) + "pixels"), std::nullopt);
    const char* offered = std::getenv("DOWNLOAD_DOUBLE_FILE");
    ASSERT_NE(offered, nullptr);
    const std::string file = offered;
    ASSERT_TRUE(std::filesystem::exists(win::MapPath(file)));
    script().On(IDD_CREDENTIAL_PASSWORD).Click(IDCANCEL);
    EXPECT_TRUE(FAILED(SignerInfo(1)));
    EXPECT_FALSE(std::filesystem::exists(win::MapPath(file)));
}

// The answers typed into the token's password prompts, in order (nullopt: Cancel), and the
// signature's result.
struct PasswordCase {
    const char* name;
    std::vector<std::optional<std::string>> typed;
    HRESULT result;
};

// The case's name in test listings.
void PrintTo(const PasswordCase& c, std::ostream* out) { *out << c.name; }

// The signer is a credential another process brought onto the token: this process does not
// know its password, so the token asks for it when the preferences callback reads the
// credential's handwritten image (element 2).
class TokenPasswordCallbackTest : public TokenSignerCallbackTest,
                                  public ::testing::WithParamInterface<PasswordCase> {
protected:
    void SetUp() override {
        TokenServerTest::SetUp();
        RegisterCredentialServers();
        identity_ = softtoken::test::MakeTestCredential(Folder(), kqtest::kPassword, "Erin");
        const auto file = WriteCredentialFile(identity_, kqtest::kPassword,
                                              {{EID_SIGNATURE_IMAGE, kHandwritten, true}});
        // Before this process opens the token, which then finds the credential kept.
        ASSERT_EQ(::qvt::test::ImportInAnotherProcess(file, kqtest::kPassword), CKR_OK);
        SetUpSigning();
    }

    static inline const Bytes kHandwritten = B(std::string("BM\x36\0\0\0", 6) + "Erin's hand");
    softtoken::test::TestCredential identity_;
};

TEST_P(TokenPasswordCallbackTest, WrongPasswordIsToldAndAskedAgainUntilRightOrCancelled) {
    const PasswordCase& c = GetParam();
    const std::string certificate = Text(identity_.certificateDer);
    ASSERT_EQ(SetKeyCert(certificate), S_OK);
    // Mode 0: no page; the token's signer takes the image its credential holds.
    SetPreferenceMode(0);
    size_t wrong = 0;
    for (const auto& typed : c.typed) {
        auto prompt = script().On(IDD_CREDENTIAL_PASSWORD);
        if (typed) {
            prompt.Type(IDC_CREDENTIAL_PASSWORD, *typed).Click(IDOK);
        } else {
            prompt.Click(IDCANCEL);
        }
        if (typed && *typed != kqtest::kPassword) {
            script().ExpectMessageBox("Password incorrect.", IDOK);
            ++wrong;
        }
    }
    const Signed made = Sign();
    EXPECT_EQ(made.hr, c.result) << std::hex << made.hr << " " << made.description;
    EXPECT_TRUE(script().Empty());
    // One prompt per answer: the right password is kept for the signing itself.
    const auto& closed = qvt::ui::ClosedDialogs();
    EXPECT_EQ(std::count_if(closed.begin(), closed.end(),
                            [](const auto& d) { return d.templateId == IDD_CREDENTIAL_PASSWORD; }),
              static_cast<std::ptrdiff_t>(c.typed.size()));
    ASSERT_EQ(qvt::ui::ShownMessageBoxes().size(), wrong);
    for (const auto& shown : qvt::ui::ShownMessageBoxes()) EXPECT_EQ(shown.caption, "Quenda");
    if (c.result != S_OK) return;
    EXPECT_EQ(VerifyLast(certificate), 0);
    // The credential's element 2 as the signature image (kind 3).
    ASSERT_TRUE(made.Attribute(kBitmapAttribute).has_value());
    EXPECT_NE(made.Attribute(kBitmapAttribute)->find(Text(kHandwritten)), std::string::npos);
    EXPECT_FALSE(made.Attribute(kLiveSignatureAttribute).has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Prompts, TokenPasswordCallbackTest,
    ::testing::Values(
        PasswordCase{"Right", {kqtest::kPassword}, S_OK},
        PasswordCase{"WrongThenRight", {"wrong", kqtest::kPassword}, S_OK},
        PasswordCase{"WrongTwiceThenCancelled", {"wrong", "also wrong", std::nullopt}, kCancelled},
        PasswordCase{"Cancelled", {std::nullopt}, kCancelled}),
    [](const ::testing::TestParamInfo<PasswordCase>& info) {
        return std::string(info.param.name);
    });

}  // namespace
}  // namespace qvt::zulbnr::test
