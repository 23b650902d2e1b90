// Applying profiles: the exact sequence of dispatch calls a signing, a validation and an
// encryption profile send, the steps whose failure ends the sequence, the default profile
// before the selected one, and the profiles that are not applied at all.
#include <string>
#include <vector>

#include "RecordingControl.h"
#include "com/bstr.h"
#include "com/variant.h"
#include "psui_test_support.h"
#include "ui/script.h"
#include "ui/user.h"
#include "polenf/OperationRecords.h"
#include "zulbpsui/ProfileApply.h"
#include "zulbpsui/Stores.h"

namespace psuitest {
namespace {

using namespace qvt::psui;

constexpr char kProvider[] = "Microsoft Enhanced Cryptographic Provider v1.0";

// Tag 0x16 is the ASN.1 IA5String, the type these tests use for the URL setting.
Bytes Ia5(const std::string& text) { return Tlv(0x16, B(text)); }

// A profile's bytes as the selection hands them over: a BSTR of the bytes.
struct Selected {
    explicit Selected(const Bytes& profile) {
        VariantInit(&value);
        value.vt = VT_BSTR;
        value.bstrVal = SysAllocStringByteLen(reinterpret_cast<const char*>(profile.data()),
                                              static_cast<UINT>(profile.size()));
    }
    // Frees the BSTR, so the object has to outlive the DecodeProfile call that is given a pointer
    // to its value.
    ~Selected() { VariantClear(&value); }
    VARIANT value;
};

class ProfilesTest : public PsuiTest {
protected:
    // A profile of the statements signed by the trusted root's own key, so that what only a
    // trusted signer may say (validation providers, mechanisms, trusted certificates) counts.
    Bytes Profile(std::vector<POLICY_HANDLE> statements, const std::string& name = "profile") {
        // The name serves as both policy names and as the folder for signing, so profiles built in
        // the same test are given different names to stay apart.
        return SignPolicy(BuildPolicy(std::move(statements), name, name), rootCa_, folder_ / name);
    }
    // The calls a profile sends for the operation code, and DecodeProfile's answer.
    std::vector<std::string> Apply(const Bytes& profile, DWORD operation,
                                   const std::map<DISPID, LONG>& answers = {},
                                   HRESULT* result = nullptr) {
        // Each call gets a fresh control, so the returned list holds the calls of this one
        // profile, plus those of a default profile if one is installed.
        auto control = RecordingControl::Create();
        control->answers = answers;
        Selected selected(profile);
        ProfileSession session;
        session.silent = true;
        const HRESULT hr = DecodeProfile(session, &selected.value, control.get(), operation);
        if (result != nullptr) *result = hr;
        // The recordings are copied to the fixture because the control goes away on return. A
        // second Apply replaces them.
        files_ = control->files;
        fileNames_ = control->fileNames;
        return control->calls;
    }
    // Installs the default profile of the installation.
    void InstallDefault(const Bytes& profile) {
        // The file written below has to match these two settings: directory, then name, then
        // ".pol". Installing again overwrites the same file, which lets a loop swap default
        // profiles.
        SetMachineText("SystemProfileDirectory", "C:\\Quenda\\Qvt Profiles\\");
        SetMachineText("DefaultSystemProfile", "Standard");
        fs::create_directories(Native("C:\\Quenda\\Qvt Profiles"));
        WriteFile(Native("C:\\Quenda\\Qvt Profiles\\Standard.pol"), profile);
    }

    std::vector<Bytes> files_;
    std::vector<std::string> fileNames_;
};

TEST_F(ProfilesTest, ASigningProfileSendsItsSettingsInOrder) {
    const Bytes profile = Profile({DetailsStatement(
        kSignOp,
        {Alt(40, Printable(kProvider)), Alt(41, Seq({Oid("1.3.14.3.2.26")})),
         Alt(42, Ctx(0, Oct(user_.der))), Alt(43, Printable("pre")), Alt(44, Printable("post")),
         Int(1), Alt(45, Seq({Enum(2), Oct(policytest::B("BM-image"))})),
         Alt(46, Seq({Printable("Approved"), Printable("Reviewed")})), Alt(66, Enum(2)),
         Alt(67, Ia5("http://credentials.example/"))})});
    // Starting from a failure code shows that S_OK really came from DecodeProfile.
    HRESULT result = E_FAIL;
    // The calls follow the order of the applying code, not that of the profile: the post-text,
    // entry 44, is sent before the pre-text, entry 43. The call 1(1) has no entry of its own, as
    // the type is looked up from the provider name. The image shows as der8 because its eight
    // bytes, read as wide characters, are not ASCII.
    EXPECT_EQ(Apply(profile, kProfileSigning, {}, &result),
              (std::vector<std::string>{
                  "77('post')", "76('pre')", "75(['Approved','Reviewed'],2)",
                  std::string("3('") + kProvider + "')", "1(1)", "7('1.3.14.3.2.26')",
                  "35([der" + std::to_string(user_.der.size()) + "])", "57(2)", "88(der8)", "12(1)",
                  "126(2)", "127('http://credentials.example/')"}));
    EXPECT_EQ(result, S_OK);
}

TEST_F(ProfilesTest, AValidationProfileSendsItsSettingsInOrder) {
    // An OCSP mechanism without servers: re-encoded, it is sent as these bytes again.
    const Bytes mechanisms = Seq({Seq({Enum(2)})});
    // The entries are given as 2, 3, 4, but the provider name of entry 2 is sent after the
    // mechanisms and the trusted certificates. Profile signs with the root's key, without which
    // these three settings would not count.
    const Bytes profile = Profile({DetailsStatement(
        kValidateOp, {Alt(0, Bool(true)), Alt(1, Bool(true)), Alt(2, Printable("Test VSP")),
                      Alt(3, mechanisms), Alt(4, Seq({Ctx(0, Oct(admin_.der))})),
                      Alt(5, Seq({Bool(true), Ctx(0, Printable("Check the signer"))}))})});
    HRESULT result = E_FAIL;
    // The size is worked out from the input: Enum(2) takes three bytes and each Seq adds a
    // two-byte header, so the mechanisms show as der7.
    EXPECT_EQ(Apply(profile, kProfileValidation, {}, &result),
              (std::vector<std::string>{"69(1)", "70(1)",
                                        "72(der" + std::to_string(mechanisms.size()) + ")",
                                        "73([der" + std::to_string(admin_.der.size()) + "],1)",
                                        "71('Test VSP')", "92(1,'Check the signer')"}));
    EXPECT_EQ(result, S_OK);
}

TEST_F(ProfilesTest, AnEncryptionProfileAddsEachRecipientThroughAFileItRemoves) {
    const Bytes profile = Profile({DetailsStatement(
        kEncryptOp, {Alt(28, Printable(kProvider)), Alt(29, Seq({Oid("1.2.840.113549.3.7")})),
                     Alt(30, Ctx(0, Oct(admin_.der))), Alt(30, Ctx(0, Oct(stranger_.der))),
                     Alt(42, Int(168)), Alt(31, Enum(2))})});
    HRESULT result = E_FAIL;
    // The key length, entry 42, is sent first although it stands near the end of the profile. Each
    // recipient makes its own call to member 7 with a file path, and a dash marks an argument
    // passed as an empty VARIANT.
    EXPECT_EQ(Apply(profile, kProfileEncryption, {}, &result),
              (std::vector<std::string>{"17(168)", std::string("4('") + kProvider + "',1,-)",
                                        "5('','1.2.840.113549.3.7',-)", "7(file,0,-)",
                                        "7(file,0,-)", "19(2)"}));
    EXPECT_EQ(result, S_OK);
    // The contents were captured while each call ran, so they can be compared although the files
    // are gone by now. The order has to match the profile's.
    EXPECT_EQ(files_, (std::vector<Bytes>{admin_.der, stranger_.der}));
    // This loop cannot pass for lack of names: Render stores a name with each file's contents, and
    // the check above demands two.
    for (const std::string& name : fileNames_) EXPECT_FALSE(fs::exists(name)) << name;
}

TEST_F(ProfilesTest, AFailingStepEndsTheSequenceWhereItMust) {
    const Bytes signing = Profile({DetailsStatement(
        kSignOp, {Alt(40, Printable("Absent Provider")), Alt(43, Printable("pre")),
                  Alt(67, Ia5("http://c.example/"))})});
    const Bytes validation =
        Profile({DetailsStatement(kValidateOp, {Alt(0, Bool(false)), Alt(2, Printable("VSP"))})},
                "validation");
    // One row per outcome: the answers the control gives, the calls expected up to and including
    // the one that ends the sequence, and the result. The profile is a pointer to a local above,
    // which outlives the table.
    struct Case {
        const char* name;
        const Bytes* profile;
        DWORD operation;
        std::map<DISPID, LONG> answers;
        std::vector<std::string> calls;
        HRESULT result;
    };
    // The two operations judge answers differently. In signing, a negative answer from the
    // provider step ends the sequence, while 5 lets it go on: with member 3 answering -7, members
    // 1 and 127 are not called and -7 is the result. In validation any non-zero answer ends it, so
    // 3 from member 69 keeps member 71 from being called. The last step's answer becomes the
    // result, even a positive one such as 4.
    const Case cases[] = {
        // An unknown provider still sends its type: -1.
        {"all answer",
         &signing,
         kProfileSigning,
         {},
         {"76('pre')", "3('Absent Provider')", "1(-1)", "127('http://c.example/')"},
         S_OK},
        {"pre-text fails, ignored",
         &signing,
         kProfileSigning,
         {{76, -7}},
         {"76('pre')", "3('Absent Provider')", "1(-1)", "127('http://c.example/')"},
         S_OK},
        {"provider fails, ends",
         &signing,
         kProfileSigning,
         {{3, -7}},
         {"76('pre')", "3('Absent Provider')"},
         -7},
        {"provider answers positive, goes on",
         &signing,
         kProfileSigning,
         {{3, 5}},
         {"76('pre')", "3('Absent Provider')", "1(-1)", "127('http://c.example/')"},
         S_OK},
        {"URL's answer is the result",
         &signing,
         kProfileSigning,
         {{127, -9}},
         {"76('pre')", "3('Absent Provider')", "1(-1)", "127('http://c.example/')"},
         -9},
        {"validation: any non-zero ends", &validation, kProfileValidation, {{69, 3}}, {"69(0)"}, 3},
        {"validation: provider's answer is the result",
         &validation,
         kProfileValidation,
         {{71, 4}},
         {"69(0)", "71('VSP')"},
         4},
        {"nothing to do", &signing, kProfileNothing, {}, {}, S_OK},
        {"no statement for the operation", &signing, kProfileEncryption, {}, {}, S_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HRESULT result = E_FAIL;
        // Calls and result are checked separately, since several rows send the same calls and
        // differ just in the result.
        EXPECT_EQ(Apply(*c.profile, c.operation, c.answers, &result), c.calls);
        EXPECT_EQ(result, c.result);
    }
}

TEST_F(ProfilesTest, TheDefaultProfileComesFirstAndTheSelectedOneWins) {
    const Bytes attached = SignPolicy(BuildPolicy({Statement(kSignOp, {})}, "Attached", "A-1"),
                                      admin_, folder_ / "attached");
    // The default profile carries three statements, and each has its own effect on a signing run:
    // validation settings, signing settings, and an attached policy that goes to the session
    // instead of the control.
    InstallDefault(Profile({DetailsStatement(kValidateOp, {Alt(0, Bool(true))}),
                            DetailsStatement(kSignOp, {Alt(40, Printable("Default Provider")),
                                                       Alt(43, Printable("default pre"))}),
                            DetailsStatement(kAttachOp, {attached})},
                           "default"));
    const Bytes selected =
        Profile({DetailsStatement(kSignOp, {Alt(40, Printable("Selected Provider"))})}, "selected");

    auto control = RecordingControl::Create();
    Selected chosen(selected);
    ProfileSession session;
    session.silent = true;
    EXPECT_EQ(DecodeProfile(session, &chosen.value, control.get(), kProfileSigning), S_OK);
    // The default's validation setting, 69(1), is sent although the operation is signing. The
    // selected profile then sends just what it contains, so its provider replaces the default's
    // while the default pre-text stays in force.
    EXPECT_EQ(control->calls,
              (std::vector<std::string>{"69(1)", "76('default pre')", "3('Default Provider')",
                                        "1(-1)", "3('Selected Provider')", "1(-1)"}));
    // The default profile's attached policy is kept for new container files.
    EXPECT_EQ(session.defaultProfilePolicy, attached);

    // Without a selection only the default profile is applied.
    control->calls.clear();
    VARIANT none;
    VariantInit(&none);
    EXPECT_EQ(DecodeProfile(session, &none, control.get(), kProfileSigning), S_OK);
    // The four are the default's own: members 69, 76, 3 and 1.
    EXPECT_EQ(control->calls.size(), 4u);
}

TEST_F(ProfilesTest, ProfilesOfUntrustedSignersAreNotApplied) {
    // The name doubles as the provider name in the profile, so a recorded call to member 3 tells
    // whose profile was applied.
    const auto signedBy = [&](const Party& signer, const char* name) {
        return SignPolicy(
            BuildPolicy({DetailsStatement(kSignOp, {Alt(40, Printable(name))})}, name, name),
            signer, folder_ / name);
    };
    // A default profile a stranger signed, or the user: skipped silently (the installation's
    // default speaks for the administrator, not for whoever holds its key); the selection
    // still applies.
    for (const Party* defaultSigner : {&stranger_, &user_}) {
        SCOPED_TRACE(defaultSigner == &user_ ? "user's default" : "stranger's default");
        InstallDefault(signedBy(*defaultSigner, "Unwanted Default"));
        auto control = RecordingControl::Create();
        ProfileSession session;
        session.silent = true;
        Selected own(signedBy(user_, "Own"));
        EXPECT_EQ(DecodeProfile(session, &own.value, control.get(), kProfileSigning), S_OK);
        // A default that slipped through would show as a call for 'Unwanted Default' ahead of
        // these two.
        EXPECT_EQ(control->calls, (std::vector<std::string>{"3('Own')", "1(-1)"}));
    }

    // A selected profile a stranger signed changes nothing.
    auto control = RecordingControl::Create();
    ProfileSession session;
    session.silent = true;
    Selected strangers(signedBy(stranger_, "Strangers"));
    // The default signed by the user is still installed from the last round, so the empty call
    // list also shows that it is skipped here.
    EXPECT_TRUE(FAILED(DecodeProfile(session, &strangers.value, control.get(), kProfileSigning)));
    EXPECT_TRUE(control->calls.empty());

    // Nor does one larger than a profile file may be, whatever it holds.
    Bytes oversized = signedBy(user_, "Oversized");
    // One byte over the limit, signed by the user, whose selected profile was applied above. The
    // exact error code tells this refusal from that of a signer.
    oversized.resize(kMaxProfileSize + 1);
    Selected large(oversized);
    EXPECT_EQ(DecodeProfile(session, &large.value, control.get(), kProfileSigning),
              PSUI_E_INVALIDARG);
    EXPECT_TRUE(control->calls.empty());
}

TEST_F(ProfilesTest, ABadDefaultProfileIsReportedUnlessSilent) {
    // Scripted message boxes are answered from the expectations set below, so no real window waits
    // for a click.
    qvt::ui::SetBackend(qvt::ui::BackendKind::Scripted);
    qvt::ui::TestScript().Clear();
    // Turns a complaint of the script, such as a box nobody expected, into a failure of this test.
    qvt::ui::SetFailureHandler([](const std::string& message) { ADD_FAILURE() << message; });
    InstallDefault(SignPolicy(
        BuildPolicy({DetailsStatement(kSignOp, {Alt(40, Printable("Strangers"))})}, "s", "s"),
        stranger_, folder_ / "strangers"));
    auto control = RecordingControl::Create();
    VARIANT none;
    VariantInit(&none);
    // The loud run comes first and expects exactly one box; the silent run sets no expectation, so
    // a box there would fail the test.
    for (const bool silent : {false, true}) {
        SCOPED_TRACE(silent);
        // Shown boxes pile up across runs; without clearing, the loud run's box would be counted
        // in the silent one.
        qvt::ui::ClearRecords();
        if (!silent) {
            qvt::ui::TestScript().ExpectMessageBox(
                "Signature verification of default profile failed.", IDOK);
        }
        ProfileSession session;
        session.silent = silent;
        // A default profile that fails verification is left out, not treated as an error, so the
        // result is S_OK in both modes.
        EXPECT_EQ(DecodeProfile(session, &none, control.get(), kProfileSigning), S_OK);
        EXPECT_EQ(qvt::ui::ShownMessageBoxes().size(), silent ? 0u : 1u);
        EXPECT_TRUE(control->calls.empty());
        // An empty script means the expected box was really shown and answered.
        EXPECT_TRUE(qvt::ui::TestScript().Empty());
    }
    // The handler is set for the whole UI layer, so it is removed before later tests run.
    qvt::ui::SetFailureHandler(nullptr);
}

// Needs no fixture, as the function maps an operation to a number without a profile or a control.
// Operations without a details code have to fail with one fixed error.
TEST(OpDetailsTypeCodes, OneCodePerOperationWithDetails) {
    const struct {
        qvt::polenf::QVT_POLICY_OPERATION_ENUM operation;
        HRESULT result;
        DWORD code;
    } cases[] = {
        {qvt::polenf::QVTOp_Signature, S_OK, 0x801},
        {qvt::polenf::QVTOp_Encryption, S_OK, 0x802},
        {qvt::polenf::QVTOp_ValidateCert, S_OK, 0xC00},
        {qvt::polenf::QVTOp_TimeStamp, static_cast<HRESULT>(0x8004980A), 0},
        {qvt::polenf::QVTOp_AttachPolicy, static_cast<HRESULT>(0x8004980A), 0},
    };
    for (const auto& c : cases) {
        // Zero is set beforehand, so the failing rows show that a refused operation leaves no code
        // behind for the caller to use by mistake.
        DWORD code = 0;
        EXPECT_EQ(OpDetailsTypeCode(c.operation, &code), c.result) << c.operation;
        EXPECT_EQ(code, c.code) << c.operation;
    }
}

}  // namespace
}  // namespace psuitest
