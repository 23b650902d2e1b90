// The signer and preferences callbacks of the signing control as a signature drives them,
// with a signer of the CryptoAPI family: an RSA key made by openssl in a key container of the
// user and its certificate in the user's "MY" store.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "ImageContainers.h"
#include "SignerCallbackFixture.h"
#include "capi/wincrypt.h"
#include "dialogs/DialogResources.h"
#include "testing/CapiSigner.h"
#include "testing/CryptoApiFamily.h"
#include "testing/Servers.h"
#include "ui/testing/scripted_test.h"
#include "zulbnr/Dnrapi.h"

namespace qvt::zulbnr::test {
namespace {

using qvt::test::kCapiContainer;
using qvt::test::kCapiProvider;

constexpr char kOtherProvider[] = "Microsoft Base Cryptographic Provider v1.0";
constexpr char kUnlistedHash[] = "1.2.3.4";
constexpr HRESULT kNoSigningKey = static_cast<HRESULT>(0x80046810);
constexpr HRESULT kProviderMismatch = static_cast<HRESULT>(0x8004681b);
constexpr HRESULT kBatchMismatch = static_cast<HRESULT>(0x80046819);
constexpr HRESULT kSilentCredentialServer = static_cast<HRESULT>(0x8004682b);
constexpr HRESULT kHashNotOffered = static_cast<HRESULT>(0x8004681a);
constexpr HRESULT kSilentNeedsUser = static_cast<HRESULT>(0x80046804);
constexpr HRESULT kNoHashAnswered = static_cast<HRESULT>(0x800498d9);  // policy enforcement's

class SignerCallbackTest : public qvt::ui::testing::ScriptedTest, public SigningHost {
protected:
    void SetUp() override {
        ScriptedTest::SetUp();
        ASSERT_EQ(qvt::test::AdmitCryptoApiProviders(), S_OK);
        signer_ = qvt::test::MakeCapiSigner(scratch_.Path() / "signer");
        SetUpHost(scratch_.Path());
    }
    void TearDown() override {
        TearDownHost();
        ScriptedTest::TearDown();
    }

    // GetSignerInfo invoked as policy enforcement invokes it: the answers in `args`.
    LONG SignerInfo(std::vector<com::Variant>& args) {
        args.resize(8);
        return Call(dispid::GetSignerInfo, &args[0], &args[1], &args[2], &args[3], &args[4],
                    &args[5], &args[6], &args[7]);
    }

    qvt::test::ComSystemRoot root_;
    qvt::test::TempDir scratch_{"signer-callbacks"};
    qvt::test::CapiSigner signer_;
};

com::Variant Long(LONG value) { return com::Variant(static_cast<int>(value)); }
com::Variant Text(const char* text) { return com::Variant(std::string_view(text)); }

// ---- The signer -----------------------------------------------------------------------------

struct FrameworkCase {
    const char* name;
    bool silent;
    bool presetCertificate;
    std::optional<LONG> framework;  // setSecFrk
    const char* presetProvider;     // setProvName, or null
    const char* presetContainer;    // setContName, or null
    HRESULT expected;
};

const FrameworkCase kFrameworkCases[] = {
    {"PresetCertificateFramework2", false, true, 2, nullptr, nullptr, S_OK},
    {"PresetCertificateBothFamilies", true, true, std::nullopt, nullptr, nullptr, S_OK},
    {"PresetProviderUnlikeTheCertificates", true, true, 2, kOtherProvider, nullptr,
     kProviderMismatch},
    {"Framework2NoFittingKeySilent", true, false, 2, nullptr, "nobody's keys", kNoSigningKey},
    {"Framework2NoFittingKey", false, false, 2, nullptr, "nobody's keys", kNoSigningKey},
    {"Framework2OneFittingKey", false, false, 2, nullptr, kCapiContainer, S_OK},
    {"SilentNothingPresetBothFamilies", true, false, std::nullopt, nullptr, nullptr, kNoSigningKey},
    {"SilentNothingPresetTokenOnly", true, false, 1, nullptr, nullptr, kNoSigningKey},
};

class FrameworkTest : public SignerCallbackTest,
                      public ::testing::WithParamInterface<FrameworkCase> {};

// No page is scripted: a page shown would fail the test.
TEST_P(FrameworkTest, SignerComesFromThePresetsAndTheKeys) {
    const FrameworkCase& c = GetParam();
    if (c.silent) {
        EXPECT_EQ(Call(dispid::setSilentMode, TRUE), S_OK);
    }
    if (c.presetCertificate) {
        EXPECT_EQ(SetKeyCert(signer_.certDer), S_OK);
    }
    if (c.framework) {
        EXPECT_EQ(Call(dispid::setSecFrk, *c.framework), S_OK);
    }
    if (c.presetProvider) {
        EXPECT_EQ(Call(dispid::setProvName, c.presetProvider), S_OK);
    }
    if (c.presetContainer) {
        EXPECT_EQ(Call(dispid::setContName, c.presetContainer), S_OK);
    }
    SetPreferenceMode(0);

    const Signed made = Sign();
    ASSERT_EQ(made.hr, c.expected) << std::hex << made.hr << " " << made.description;
    if (c.expected != S_OK) return;
    EXPECT_EQ(VerifyLast(signer_.certDer), 0);
    // The provider and container the certificate utility reports for the certificate.
    EXPECT_EQ(CallText(dispid::getProvName), kCapiProvider);
    EXPECT_EQ(CallText(dispid::getContName), kCapiContainer);
    EXPECT_EQ(CallText(dispid::getSubjectName), "Policy Signer");
    // A CryptoAPI signer has no credential whose counter-signature could join the signature.
    EXPECT_FALSE(made.Attribute(kApplicationAttribute).has_value());
}

INSTANTIATE_TEST_SUITE_P(Presets, FrameworkTest, ::testing::ValuesIn(kFrameworkCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SignerCallbackTest, BothFamiliesResolveToTheCryptoApiFamilyForItsProvider) {
    EXPECT_EQ(SetKeyCert(signer_.certDer), S_OK);
    EXPECT_EQ(Call(dispid::setSecFrk, 3), S_OK);
    EXPECT_EQ(Call(dispid::setSilentMode, TRUE), S_OK);
    std::vector<com::Variant> args;
    ASSERT_EQ(SignerInfo(args), S_OK);
    EXPECT_EQ(args[6].vt, VT_I4);
    EXPECT_EQ(args[6].lVal, 2);
    EXPECT_EQ(args[0].lVal, PROV_RSA_FULL);
    EXPECT_EQ(com::BstrToUtf8(args[1].bstrVal), kCapiProvider);
    EXPECT_EQ(com::BstrToUtf8(args[2].bstrVal), kCapiContainer);
    EXPECT_EQ(com::BstrBytes(args[4].bstrVal), signer_.certDer);
}

TEST_F(SignerCallbackTest, ACredentialServerWithTheTokenAloneIsRefusedWhileSilent) {
    EXPECT_EQ(Call(dispid::setSilentMode, TRUE), S_OK);
    std::vector<com::Variant> args(8);
    args[6] = Long(1);
    args[7] = Text("https://credentials.example/issue");
    EXPECT_EQ(SignerInfo(args), kSilentCredentialServer);
    // The caller's arguments stay as they were.
    EXPECT_EQ(args[0].vt, VT_EMPTY);
    EXPECT_EQ(args[6].lVal, 1);
}

TEST_F(SignerCallbackTest, LaterDocumentsOfABatchTakeTheFirstOnesSignerWithoutAPage) {
    EXPECT_EQ(Call(dispid::setBatchSigningMode, TRUE), S_OK);
    EXPECT_EQ(SetKeyCert(signer_.certDer), S_OK);
    EXPECT_EQ(Call(dispid::setHashAlg, kSha1), S_OK);
    SetPreferenceMode(1);  // the page only for the first document, which the presets settle
    script().On(IDD_SIGNING_PREFERENCES).Click(IDOK);
    for (const char* content : {"first document", "second document", "third document"}) {
        SCOPED_TRACE(content);
        const Signed made = Sign(content);
        ASSERT_EQ(made.hr, S_OK) << std::hex << made.hr << " " << made.description;
        EXPECT_EQ(VerifyLast(signer_.certDer), 0);
        EXPECT_NE(PrintedLast().find(std::string("(") + kSha1 + ")"), std::string::npos);
    }
    // Naming another provider on a later document does not fit the first one's certificate.
    std::vector<com::Variant> args(8);
    args[1] = Text(kOtherProvider);
    EXPECT_EQ(SignerInfo(args), kBatchMismatch);
    // Naming the first one's provider does.
    std::vector<com::Variant> same(8);
    same[1] = Text(kCapiProvider);
    ASSERT_EQ(SignerInfo(same), S_OK);
    EXPECT_EQ(com::BstrBytes(same[4].bstrVal), signer_.certDer);
}

// ---- The preferences ------------------------------------------------------------------------

struct PreferenceCase {
    const char* name;
    std::optional<DWORD> mode;  // nullopt: the value absent
    bool silent;
    const char* hash;               // setHashAlg, or null
    std::optional<BOOL> timeStamp;  // setTimePref
    std::optional<LONG> kind;       // setBitmapFileType
    HRESULT expected;
    const char* usedHash;  // the signature's digest algorithm
    bool signingTime;
};

const PreferenceCase kPreferenceCases[] = {
    // Mode 0 (and an absent or unknown value) chooses what nobody gave: SHA-256 (the
    // signer's provider offers it), a signing time, no image.
    {"Mode0Nothing", 0, true, nullptr, std::nullopt, std::nullopt, S_OK, kSha256, true},
    {"AbsentNothing", std::nullopt, true, nullptr, std::nullopt, std::nullopt, S_OK, kSha256, true},
    {"Mode0Presets", 0, true, kSha1, FALSE, 0, S_OK, kSha1, false},
    {"Mode0NotSilent", 0, false, nullptr, std::nullopt, std::nullopt, S_OK, kSha256, true},
    {"Mode7Nothing", 7, true, kSha1, std::nullopt, std::nullopt, S_OK, kSha1, true},
    // Mode 1 while silent answers what was given and chooses nothing.
    {"Mode1SilentPresets", 1, true, kSha1, FALSE, 0, S_OK, kSha1, false},
    {"Mode1SilentHashOnly", 1, true, kSha1, std::nullopt, std::nullopt, S_OK, kSha1, true},
    {"Mode1SilentNothing", 1, true, nullptr, std::nullopt, std::nullopt, kNoHashAnswered, nullptr,
     false},
    // Mode 2 asks only what is undecided: all decided, no page; one missing while silent,
    // refused.
    {"Mode2AllDecided", 2, false, kSha1, TRUE, 0, S_OK, kSha1, true},
    {"Mode2SilentAllDecided", 2, true, kSha1, FALSE, 0, S_OK, kSha1, false},
    {"Mode2SilentNoHash", 2, true, nullptr, TRUE, 0, kSilentNeedsUser, nullptr, false},
    {"Mode2SilentNoTimeStamp", 2, true, kSha1, std::nullopt, 0, kSilentNeedsUser, nullptr, false},
    {"Mode2SilentNoKind", 2, true, kSha1, TRUE, std::nullopt, kSilentNeedsUser, nullptr, false},
    // A hash the provider does not offer, in every mode.
    {"Mode0Unlisted", 0, true, kUnlistedHash, std::nullopt, std::nullopt, kHashNotOffered, nullptr,
     false},
    {"Mode1Unlisted", 1, false, kUnlistedHash, std::nullopt, std::nullopt, kHashNotOffered, nullptr,
     false},
    {"Mode2Unlisted", 2, false, kUnlistedHash, TRUE, 0, kHashNotOffered, nullptr, false},
    {"AbsentUnlisted", std::nullopt, true, kUnlistedHash, std::nullopt, std::nullopt,
     kHashNotOffered, nullptr, false},
    {"Mode7Unlisted", 7, true, kUnlistedHash, std::nullopt, std::nullopt, kHashNotOffered, nullptr,
     false},
    // A digest the verifiers do not accept is refused as one the provider does not offer,
    // offered or not, by its OID or its name: MD5 was made and reported as made.
    {"Mode0Md5", 0, true, kMd5, std::nullopt, std::nullopt, kHashNotOffered, nullptr, false},
    {"Mode1Md5", 1, true, kMd5, FALSE, 0, kHashNotOffered, nullptr, false},
    {"Mode2Md5", 2, false, kMd5, TRUE, 0, kHashNotOffered, nullptr, false},
    {"Mode0Md5ByName", 0, true, "MD5", std::nullopt, std::nullopt, kHashNotOffered, nullptr, false},
};

class PreferenceTest : public SignerCallbackTest,
                       public ::testing::WithParamInterface<PreferenceCase> {};

// No page is scripted: a page shown would fail the test.
TEST_P(PreferenceTest, PreferencesFollowTheModeThePresetsAndSilence) {
    const PreferenceCase& c = GetParam();
    SetPreferenceMode(c.mode);
    EXPECT_EQ(SetKeyCert(signer_.certDer), S_OK);
    if (c.silent) {
        EXPECT_EQ(Call(dispid::setSilentMode, TRUE), S_OK);
    }
    if (c.hash) {
        EXPECT_EQ(Call(dispid::setHashAlg, c.hash), S_OK);
    }
    if (c.timeStamp) {
        EXPECT_EQ(Call(dispid::setTimePref, *c.timeStamp), S_OK);
    }
    if (c.kind) {
        EXPECT_EQ(Call(dispid::setBitmapFileType, *c.kind), S_OK);
    }

    const Signed made = Sign();
    ASSERT_EQ(made.hr, c.expected) << std::hex << made.hr << " " << made.description;
    if (c.expected != S_OK) return;
    EXPECT_EQ(VerifyLast(signer_.certDer), 0);
    EXPECT_NE(PrintedLast().find(std::string("(") + c.usedHash + ")"), std::string::npos)
        << c.usedHash;
    EXPECT_EQ(made.Attribute(kSigningTimeAttribute).has_value(), c.signingTime);
    // Image kind 0: no image of either form.
    EXPECT_FALSE(made.Attribute(kBitmapAttribute).has_value());
    EXPECT_FALSE(made.Attribute(kLiveSignatureAttribute).has_value());
}

INSTANTIATE_TEST_SUITE_P(Modes, PreferenceTest, ::testing::ValuesIn(kPreferenceCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Nothing preset: the hash the preferences callback answers is the provider's SHA-256 where
// it offers one, SHA-1 otherwise. Enhanced, which holds the keys imported from PKCS #12
// files, offers it: their signatures used to be SHA-1.
TEST_F(SignerCallbackTest, WithNothingPresetSha256IsChosenWhereOffered) {
    const struct {
        const char* provider;
        int type;
        const char* hash;
    } cases[] = {
        {"Microsoft Enhanced RSA and AES Cryptographic Provider", 24, kSha256},
        {"Microsoft Enhanced Cryptographic Provider v1.0", 1, kSha256},
        {"Microsoft Base Cryptographic Provider v1.0", 1, kSha1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.provider);
        EXPECT_EQ(Call(dispid::clearState), S_OK);
        SetPreferenceMode(0);
        EXPECT_EQ(SetKeyCert(signer_.certDer), S_OK);
        EXPECT_EQ(Call(dispid::setSilentMode, TRUE), S_OK);
        std::vector<com::Variant> signer(8);
        ASSERT_EQ(SignerInfo(signer), S_OK);
        EXPECT_EQ(Call(dispid::setProvName, c.provider), S_OK);
        EXPECT_EQ(Call(dispid::setProvType, c.type), S_OK);
        std::vector<com::Variant> args(14);
        args[3] = com::Variant(0);
        ASSERT_EQ(Call(dispid::GetSigningPreferences, &args[0], &args[1], &args[2], &args[3],
                       &args[4], &args[5], &args[6], &args[7], &args[8], &args[9], &args[10],
                       &args[11], &args[12], &args[13]),
                  S_OK);
        ASSERT_EQ(args[0].vt, VT_BSTR);
        EXPECT_EQ(com::BstrToUtf8(args[0].bstrVal), c.hash);
    }
}

// ---- The image answers --------------------------------------------------------------------

std::vector<BYTE> Bytes(const std::string& text) {
    return std::vector<BYTE>(text.begin(), text.end());
}
std::string Text(const std::vector<BYTE>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A stroke record of two points in its flat form (28-byte head, count at byte 26).
std::vector<BYTE> FlatStrokes() {
    std::vector<BYTE> flat(28, 0);
    flat[8] = 120;
    flat[26] = 2;
    const std::vector<BYTE> points = {1, 0, 2, 0, 0, 0, 0, 0, 30, 0, 20, 0, 1, 0, 0, 0};
    flat.insert(flat.end(), points.begin(), points.end());
    return flat;
}

struct ImageCase {
    const char* name;
    LONG kind;                // given by the caller
    const char* datumType;    // the bytes given are a signature-image container of this
    std::vector<BYTE> given;  // (or themselves, without a datum type)
    HRESULT expected;
    LONG answeredKind;
    std::vector<BYTE> answered;  // the image answered; empty: VT_EMPTY
};

const std::string kBitmap =  // NOLINT(cert-err58-cpp)
    std::string("BM\x36\0\0\0", 6) + "pixels";

std::vector<BYTE> FlatWithFiller() {
    std::vector<BYTE> flat = FlatStrokes();
    flat.insert(flat.end(), 4, 0);  // the filler after the points
    return flat;
}

// NOLINTNEXTLINE(cert-err58-cpp): a failure ends the program
const ImageCase kImageCases[] = {
    {"NoImage", 0, nullptr, {}, S_OK, 0, {}},
    {"BitmapBytesRepeated", 2, nullptr, Bytes(kBitmap), S_OK, 2, Bytes(kBitmap)},
    {"BitmapKindWithoutBytes", 2, nullptr, {}, static_cast<HRESULT>(0x80046808), 0, {}},
    {"ImageFileWithABitmap", 3, ".bmp", Bytes(kBitmap), S_OK, 3, Bytes(kBitmap)},
    {"ImageFileWithStrokes", 3, ".LIN", FlatStrokes(), S_OK, 1, FlatWithFiller()},
    // A live capture the caller asks for cannot happen while silent.
    {"LiveWhileSilent", 1, nullptr, {}, kSilentNeedsUser, 0, {}},
};

class ImageAnswerTest : public SignerCallbackTest,
                        public ::testing::WithParamInterface<ImageCase> {};

// The callbacks invoked as policy enforcement invokes them when a policy fixes the image kind.
TEST_P(ImageAnswerTest, TheImageAnswerFollowsTheGivenKind) {
    const ImageCase& c = GetParam();
    SetPreferenceMode(0);
    EXPECT_EQ(SetKeyCert(signer_.certDer), S_OK);
    EXPECT_EQ(Call(dispid::setSilentMode, TRUE), S_OK);
    std::vector<com::Variant> signer;
    ASSERT_EQ(SignerInfo(signer), S_OK);

    std::vector<BYTE> given = c.given;
    if (c.datumType != nullptr)
        given = engine::test::OneDatumContainer(files_.get(), c.datumType, given);
    std::vector<com::Variant> args(14);
    if (!given.empty()) {
        args[1] = com::Variant::OwnBstr(com::AllocBstrFromBytes(given.data(), given.size()));
    }
    args[3] = Long(c.kind);
    const LONG hr = Call(dispid::GetSigningPreferences, &args[0], &args[1], &args[2], &args[3],
                         &args[4], &args[5], &args[6], &args[7], &args[8], &args[9], &args[10],
                         &args[11], &args[12], &args[13]);
    ASSERT_EQ(hr, c.expected) << std::hex << hr;
    if (c.expected != S_OK) return;
    EXPECT_EQ(com::BstrToUtf8(args[0].bstrVal), kSha256);
    EXPECT_EQ(args[2].vt, VT_BOOL);
    EXPECT_EQ(args[3].vt, VT_I4);
    EXPECT_EQ(args[3].lVal, c.answeredKind);
    if (c.answered.empty()) {
        EXPECT_EQ(args[1].vt, VT_EMPTY);
    } else {
        ASSERT_EQ(args[1].vt, VT_BSTR);
        EXPECT_EQ(com::BstrBytes(args[1].bstrVal), Text(c.answered));
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, ImageAnswerTest, ::testing::ValuesIn(kImageCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The pages ------------------------------------------------------------------------------

TEST_F(SignerCallbackTest, ChoicesOnBothPagesReachTheSignature) {
    SetPreferenceMode(1);
    script().On(IDD_SIGNER_CERT_SELECTION).SelectRow(IDC_KEY_LIST, 0).Click(IDOK);
    script()
        .On(IDD_SIGNING_PREFERENCES)
        .Pick(IDC_PREFS_HASH, "SHA-1")
        .Check(IDC_PREFS_TIMESTAMP, false)
        .Type(IDC_PREFS_LOCATION, "Rome")
        .Type(IDC_PREFS_COMMENT, "Read and approved")
        .Click(IDOK);
    const Signed made = Sign();
    ASSERT_EQ(made.hr, S_OK) << std::hex << made.hr << " " << made.description;
    EXPECT_TRUE(script().Empty());
    EXPECT_EQ(VerifyLast(signer_.certDer), 0);
    EXPECT_NE(PrintedLast().find(std::string("(") + kSha1 + ")"), std::string::npos);
    EXPECT_FALSE(made.Attribute(kSigningTimeAttribute).has_value());
    const auto types = made.AttributeTypes();
    EXPECT_NE(std::find(types.begin(), types.end(), 0x951u), types.end());  // comments
    EXPECT_NE(std::find(types.begin(), types.end(), 0x961u), types.end());  // location
    EXPECT_NE(made.Attribute(0x961)->find("Rome"), std::string::npos);
}

TEST_F(SignerCallbackTest, CancelOnEitherPageEndsTheSignatureWithNothingAdded) {
    SetPreferenceMode(1);
    for (const UINT cancelled : {IDD_SIGNER_CERT_SELECTION, IDD_SIGNING_PREFERENCES}) {
        SCOPED_TRACE(cancelled);
        EXPECT_EQ(Call(dispid::clearState), S_OK);
        if (cancelled == IDD_SIGNER_CERT_SELECTION) {
            script().On(IDD_SIGNER_CERT_SELECTION).Click(IDCANCEL);
        } else {
            script().On(IDD_SIGNER_CERT_SELECTION).SelectRow(IDC_KEY_LIST, 0).Click(IDOK);
            script().On(IDD_SIGNING_PREFERENCES).Click(IDCANCEL);
        }
        const Signed made = Sign();
        EXPECT_EQ(made.hr, kCancelled) << std::hex << made.hr << " " << made.description;
        EXPECT_TRUE(script().Empty());
    }
}

}  // namespace
}  // namespace qvt::zulbnr::test
