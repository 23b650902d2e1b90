// VerifyDecryptQVTFileWithNR over containers encrypted by the encryption control for the
// user: every layer is opened, each round's verification answer (given by a recording
// signing control) goes into the outcome, and the plaintext files are kept only when the
// caller asks for the data.
#include <string>
#include <vector>

#include "RecordingControl.h"
#include "capi/wincrypt.h"
#include "com/bstr.h"
#include "com/com_ptr.h"
#include "com/dispatch_driver.h"
#include "com/runtime.h"
#include "com/variant.h"
#include "psui_test_support.h"
#include "qvtff/QVTFF.h"
#include "testing/Registry.h"
#include "ui/script.h"
#include "ui/user.h"
#include "win/paths.h"
#include "zulbpsui/Common.h"

namespace psuitest {
namespace {

using qvt::com::Bstr;
using qvt::com::ComPtr;
using qvt::com::Variant;
using namespace qvt::psui;
using qvt::ui::TestScript;

constexpr DISPID kVerify = 19;
constexpr DISPID kSignQVTFile = 18;
constexpr DISPID kSetSilentMode = 24;
constexpr DISPID kSetKeyCert = 35;
constexpr int kAttachData = static_cast<int>(0x80000000);
constexpr LONG kNoSignatures = static_cast<LONG>(0x80046805);
constexpr LONG kValid = 0x00046804;
constexpr LONG kValidUpdated = 0x00046801;
constexpr LONG kInvalid = 0x00046805;
constexpr LONG kUnknown = 0x00046806;

const std::string kContent = "The signed agreement, page one.";

class VerifyDecryptTest : public PsuiTest {
protected:
    void SetUp() override {
        PsuiTest::SetUp();
        qvt::ui::SetBackend(qvt::ui::BackendKind::Scripted);
        TestScript().Clear();
        qvt::ui::ClearRecords();
        qvt::ui::SetFailureHandler([](const std::string& message) { ADD_FAILURE() << message; });
        for (const char* server : {ZULBPSUI_MODULE, ZEDIVAZ_MODULE, VQENCR_SERVER, VQDECR_SERVER}) {
            ASSERT_EQ(qvt::test::RegisterServer(server), S_OK) << server;
        }
        SetMachineText("InstallDirectory", "C:\\Quenda");
        CLSID clsid{};
        ASSERT_EQ(CLSIDFromProgID(u"CommonAPI.Common", &clsid), S_OK);
        ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_ICommon3_1,
                                   common_.OutVoid()),
                  S_OK);
    }
    void TearDown() override {
        common_.Reset();
        for (const std::string& action : TestScript().Pending()) {
            ADD_FAILURE() << "action left in the script: " << action;
        }
        TestScript().Clear();
        qvt::ui::SetFailureHandler(nullptr);
    }

    // A container of the content, made by the server, then encrypted `layers` times for the
    // user by the encryption control.
    fs::path Container(int layers) {
        const fs::path data = folder_ / "agreement.txt";
        WriteFile(data, kContent);
        const fs::path container = folder_ / "agreement.qvt";
        Variant none;
        LONG result = -1;
        EXPECT_EQ(common_->CreateQVTFile(Bstr::FromUtf8(container.string()).get(), nullptr,
                                         Bstr::FromUtf8(data.string()).get(), 1, &none, 0, nullptr,
                                         &result),
                  S_OK);
        Encrypt(container, layers);
        return container;
    }

    // Encrypts the container `layers` times for the user with the encryption control.
    void Encrypt(const fs::path& container, int layers) {
        if (layers == 0) return;
        const fs::path certificate = folder_ / "user.cer";
        WriteFile(certificate, user_.der);
        qvt::com::DispatchDriver encryption;
        EXPECT_EQ(encryption.CreateDispatch("ZEDIVAZ.ZedivazCtrl.1"), S_OK);
        auto call = [&](DISPID id, auto&&... args) {
            Variant answer;
            EXPECT_EQ(encryption.InvokeMethod(id, &answer, args...), S_OK) << id;
            return answer.lVal;
        };
        Variant description;
        EXPECT_EQ(call(4, MS_ENH_RSA_AES_PROV, static_cast<int>(PROV_RSA_AES), &description), 0);
        EXPECT_EQ(call(5, "", "aes128", &description), 0);
        EXPECT_EQ(call(7, certificate.string(), Variant(0), &description), 0);
        for (int i = 0; i < layers; ++i) {
            EXPECT_EQ(call(1, container.string(), "", &description), 0) << Text(description);
        }
    }

    static std::string Text(const VARIANT& value) {
        return value.vt == VT_BSTR ? qvt::com::BstrToUtf8(value.bstrVal) : std::string("<none>");
    }

    // The "Zul" files of the private temporary folder.
    static std::vector<fs::path> TemporaryFiles() {
        char folder[MAX_PATH] = {};
        GetTempPath(sizeof folder, folder);
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(qvt::win::MapPath(folder))) {
            if (entry.path().filename().string().rfind("Zul", 0) == 0)
                found.push_back(entry.path());
        }
        return found;
    }

    ComPtr<ICommon3_1> common_;
};

TEST_F(VerifyDecryptTest, TheOutcomeGathersEveryLayersFindings) {
    struct Case {
        const char* what;
        int layers;
        std::vector<LONG> verifications;  // one per round, outermost first
        HRESULT outcome;
        const char* description;  // for a negative outcome
        bool dataKept = true;     // a silent failed verification ends the call: nothing kept
    };
    const Case cases[] = {
        {"neither signed nor encrypted", 0, {kNoSignatures}, PSUI_S_NOT_SIGNED_OR_ENCRYPTED, ""},
        {"signed only", 0, {kValid}, PSUI_S_VALID, ""},
        {"signed, responses stored", 0, {kValidUpdated}, PSUI_S_VALID_UPDATED, ""},
        {"validity unknown", 0, {kUnknown}, PSUI_S_UNKNOWN, ""},
        {"encrypted, unsigned", 1, {kNoSignatures, kNoSignatures}, PSUI_S_DECRYPTED, ""},
        {"signed then encrypted", 1, {kNoSignatures, kValid}, S_OK, ""},
        {"signed then encrypted, responses stored",
         1,
         {kNoSignatures, kValidUpdated},
         PSUI_E_DECRYPTED_VALID_UPDATED,
         "File decryption and signature verification successful."},
        {"altered inner data", 1, {kNoSignatures, kInvalid}, PSUI_S_DECRYPTED_INVALID, "", false},
        {"two layers", 2, {kNoSignatures, kNoSignatures, kValid}, S_OK, ""},
    };
    ASSERT_EQ(common_->SetSilentMode(1), S_OK);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path container = Container(c.layers);
        for (LONG save : {1, 0}) {
            SCOPED_TRACE(save);
            auto signing = RecordingControl::Create();
            signing->sequences[kVerify] = c.verifications;
            Variant original, temporary, description;
            LONG result = 0;
            const HRESULT hr = common_->VerifyDecryptQVTFileWithNR(
                Bstr::FromUtf8(container.string()).get(), nullptr, save, signing.get(), &original,
                &temporary, &description, &result);
            EXPECT_EQ(hr, c.outcome);
            EXPECT_EQ(result, c.outcome);
            if (c.outcome < 0) {
                EXPECT_EQ(Text(description), c.description);
            }
            EXPECT_EQ(Text(original), "agreement.txt");
            // Every round was verified, silently.
            EXPECT_TRUE(signing->sequences[kVerify].empty());
            EXPECT_TRUE(qvt::ui::ShownMessageBoxes().empty());
            if (save == 1 && c.dataKept) {
                ASSERT_EQ(temporary.vt, VT_BSTR);
                const fs::path kept = qvt::win::MapPath(Text(temporary));
                EXPECT_EQ(ReadText(kept), kContent);
                EXPECT_EQ(TemporaryFiles(), std::vector<fs::path>{kept});
                fs::remove(kept);
            } else {
                EXPECT_EQ(temporary.vt, VT_EMPTY);
                EXPECT_TRUE(TemporaryFiles().empty());
            }
        }
    }
}

// VerifyDecryptQVTFile makes its own signing control; where none is registered the layers
// are still opened.
TEST_F(VerifyDecryptTest, WithoutASigningControlTheLayersAreStillOpened) {
    const fs::path container = Container(2);
    Variant original, temporary, description;
    LONG result = 0;
    EXPECT_EQ(common_->VerifyDecryptQVTFile(Bstr::FromUtf8(container.string()).get(), nullptr, 1,
                                            &original, &temporary, &description, &result),
              PSUI_S_DECRYPTED);
    EXPECT_EQ(result, PSUI_S_DECRYPTED);
    ASSERT_EQ(temporary.vt, VT_BSTR);
    EXPECT_EQ(ReadText(qvt::win::MapPath(Text(temporary))), kContent);
}

// Without silence a failed verification asks whether to go on; No ends the call, and the
// temporary file is gone even though the data was asked for.
TEST_F(VerifyDecryptTest, AFailedVerificationAsksAndNoAbortsTheCall) {
    const fs::path container = Container(1);
    auto signing = RecordingControl::Create();
    signing->sequences[kVerify] = {kNoSignatures, kInvalid};
    TestScript().ExpectMessageBox(
        "Signature verification for this file has failed !\r\nContinue with Operation.?", IDNO);
    Variant original, temporary, description;
    LONG result = 0;
    EXPECT_EQ(common_->VerifyDecryptQVTFileWithNR(Bstr::FromUtf8(container.string()).get(), nullptr,
                                                  1, signing.get(), &original, &temporary,
                                                  &description, &result),
              PSUI_S_DECRYPTED_INVALID);
    ASSERT_EQ(qvt::ui::ShownMessageBoxes().size(), 1u);
    EXPECT_EQ(qvt::ui::ShownMessageBoxes()[0].caption, "Signature verification Error");
    EXPECT_EQ(temporary.vt, VT_EMPTY);
    EXPECT_TRUE(TemporaryFiles().empty());
}

// A container the signing control signed with the user's key (a certificate no root
// vouches for), then encrypted: the real controls open the outer layer and then verify the
// signature inside, whose validity stays unknown.
TEST_F(VerifyDecryptTest, ARealSignatureInsideAnEncryptedContainer) {
    for (const char* server : {ZULBNR_MODULE, QVTPOLENF_SERVER, VQCERTVAL_SERVER, KQWBUTIL_SERVER,
                               KQSIGN_SERVER, KQVERF_SERVER}) {
        ASSERT_EQ(qvt::test::RegisterServer(server), S_OK) << server;
    }
    const fs::path data = folder_ / "agreement.txt";
    WriteFile(data, kContent);
    const fs::path container = folder_ / "agreement.qvt";
    Variant none;
    ASSERT_EQ(common_->CreateQVTFile(Bstr::FromUtf8(container.string()).get(), nullptr, nullptr, 0,
                                     &none, 0, nullptr, nullptr),
              S_OK);
    {
        qvt::com::DispatchDriver signing;
        ASSERT_EQ(signing.CreateDispatch("DIDOV.didovCtrl.1"), S_OK);
        Variant answer, description;
        ASSERT_EQ(signing.InvokeMethod(kSetSilentMode, &answer, true), S_OK);
        Bstr certificate = Bstr::FromBytes(user_.der.data(), user_.der.size());
        BSTR raw = certificate.get();
        ASSERT_EQ(signing.InvokeMethod(kSetKeyCert, &answer, &raw), S_OK);
        ASSERT_EQ(signing.InvokeMethod(kSignQVTFile, &answer, container.string(), data.string(),
                                       "Agreement", &description, kAttachData),
                  S_OK);
        ASSERT_EQ(answer.lVal, 0) << Text(description);
    }
    Encrypt(container, 1);
    ASSERT_EQ(common_->SetSilentMode(1), S_OK);
    Variant original, temporary, description;
    LONG result = 0;
    EXPECT_EQ(common_->VerifyDecryptQVTFile(Bstr::FromUtf8(container.string()).get(), nullptr, 1,
                                            &original, &temporary, &description, &result),
              PSUI_S_DECRYPTED_UNKNOWN);
    EXPECT_EQ(result, PSUI_S_DECRYPTED_UNKNOWN);
    ASSERT_EQ(temporary.vt, VT_BSTR);
    EXPECT_EQ(ReadText(qvt::win::MapPath(Text(temporary))), kContent);
}

}  // namespace
}  // namespace psuitest
