// VerifyDecryptQVTFileWithNR over containers encrypted by the encryption control for the
// user: every layer is opened, each round's verification answer goes into the outcome, and
// the plaintext files are kept only when the caller asks for the data. The containers are
// signed through the signing control by a signer of a test authority whose certificate the
// loopback OCSP responder vouches for; a recording signing control gives the answers such
// containers do not.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "RecordingControl.h"
#include "ValidationService.h"
#include "capi/wincrypt.h"
#include "com/bstr.h"
#include "com/com_ptr.h"
#include "com/dispatch_driver.h"
#include "com/runtime.h"
#include "com/variant.h"
#include "psui_test_support.h"
#include "qvtff/QVTFF.h"
#include "testing/CapiSigner.h"
#include "testing/Registry.h"
#include "ui/script.h"
#include "ui/user.h"
#include "win/paths.h"
#include "zulbpsui/Common.h"

// The files flushed to disk while a test watches: this program's fsync and fdatasync stand
// in front of the C library's for every library of the process (the program exports them).
namespace {

struct Flushed {
    std::string path;  // the name it had when flushed
    dev_t device = 0;
    ino_t inode = 0;
};

std::atomic<bool> g_watchFlushes{false};
std::mutex g_flushedMutex;
std::vector<Flushed> g_flushed;

void NoteFlush(int fd) {
    if (!g_watchFlushes) return;
    Flushed flushed;
    struct stat file {};
    if (::fstat(fd, &file) == 0) {
        flushed.device = file.st_dev;
        flushed.inode = file.st_ino;
    }
    char path[4096] = {};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t length = ::readlink(link.c_str(), path, sizeof path - 1);
    flushed.path = length > 0 ? std::string(path, static_cast<size_t>(length)) : link;
    const std::lock_guard lock(g_flushedMutex);
    g_flushed.push_back(std::move(flushed));
}

template <class Call>
Call NextDefinition(const char* name) {
    return reinterpret_cast<Call>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int fsync(int fd) {
    static const auto next = NextDefinition<int (*)(int)>("fsync");
    NoteFlush(fd);
    return next(fd);
}

extern "C" __attribute__((visibility("default"))) int fdatasync(int fd) {
    static const auto next = NextDefinition<int (*)(int)>("fdatasync");
    NoteFlush(fd);
    return next(fd);
}

namespace psuitest {
namespace {

// The files and folders flushed to disk while `call` runs.
template <class Call>
std::vector<Flushed> FlushedBy(Call call) {
    {
        const std::lock_guard lock(g_flushedMutex);
        g_flushed.clear();
    }
    g_watchFlushes = true;
    call();
    g_watchFlushes = false;
    const std::lock_guard lock(g_flushedMutex);
    return std::exchange(g_flushed, {});
}

// Whether `flushed` is the file or folder at `path` now.
bool IsNow(const Flushed& flushed, const fs::path& path) {
    struct stat now {};
    return ::stat(path.c_str(), &now) == 0 && now.st_dev == flushed.device &&
           now.st_ino == flushed.inode;
}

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
constexpr LONG kValidUpdated = 0x00046801;
constexpr LONG kInvalid = 0x00046805;
constexpr LONG kUnknown = 0x00046806;
constexpr LONG kUnknownUpdated = 0x00046803;
constexpr LONG kNotVerified = static_cast<LONG>(0x80046801);

constexpr std::string_view kContent = "The signed agreement, page one.";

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
        fs::path container = folder_ / "agreement.qvt";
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

    // The files that may hold plaintext: the "Zul" files of the private temporary folder and
    // the hidden (working) files beside the containers.
    std::vector<fs::path> TemporaryFiles() const {
        char folder[MAX_PATH] = {};
        GetTempPath(sizeof folder, folder);
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(qvt::win::MapPath(folder))) {
            if (entry.path().filename().string().rfind("Zul", 0) == 0)
                found.push_back(entry.path());
        }
        for (const auto& entry : fs::directory_iterator(folder_)) {
            if (entry.path().filename().string().starts_with(".")) found.push_back(entry.path());
        }
        return found;
    }

    ComPtr<ICommon3_1> common_;
};

// The verification answers that the signed containers below do not give.
TEST_F(VerifyDecryptTest, TheOutcomeGathersEveryLayersFindings) {
    struct Case {
        const char* what;
        int layers;
        std::vector<LONG> verifications;  // one per round, outermost first
        HRESULT outcome;
    };
    const Case cases[] = {
        {"validity unknown", 0, {kUnknown}, PSUI_S_UNKNOWN},
        {"validity unknown inside, responses stored",
         1,
         {kNoSignatures, kUnknownUpdated},
         PSUI_S_DECRYPTED_UNKNOWN_UPDATED},
        // A verification that could not be carried out asks nothing: the data is handed out.
        {"verification not carried out", 0, {kNotVerified}, PSUI_S_INVALID},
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
            EXPECT_EQ(Text(original), "agreement.txt");
            // Every round was verified, silently.
            EXPECT_TRUE(signing->sequences[kVerify].empty());
            EXPECT_TRUE(qvt::ui::ShownMessageBoxes().empty());
            if (save == 1) {
                ASSERT_EQ(temporary.vt, VT_BSTR);
                const fs::path kept = qvt::win::MapPath(Text(temporary));
                EXPECT_EQ(ReadText(kept), kContent);
                // Beside the container, where the folder's sweep takes it after a kill.
                EXPECT_EQ(kept.parent_path(), container.parent_path());
                EXPECT_EQ(TemporaryFiles(), std::vector<fs::path>{kept});
                fs::remove(kept);
            } else {
                EXPECT_EQ(temporary.vt, VT_EMPTY);
                EXPECT_TRUE(TemporaryFiles().empty());
            }
        }
    }
}

// VerifyDecryptQVTFile makes its own signing control; where none can be had nothing can be
// judged: the failure is the answer (never "not signed"), and no layer is opened.
TEST_F(VerifyDecryptTest, WithoutASigningControlTheFailureIsTheAnswer) {
    const fs::path container = Container(2);
    Variant original, temporary, description;
    LONG result = 0;
    EXPECT_EQ(common_->VerifyDecryptQVTFile(Bstr::FromUtf8(container.string()).get(), nullptr, 1,
                                            &original, &temporary, &description, &result),
              CO_E_CLASSSTRING);
    EXPECT_EQ(result, CO_E_CLASSSTRING);
    EXPECT_EQ(temporary.vt, VT_EMPTY);
    EXPECT_TRUE(TemporaryFiles().empty());
}

// A default profile whose validation settings the signing control refuses ends the call with
// that failure: nothing was verified, so the container is not called unsigned, and no data is
// handed out.
TEST_F(VerifyDecryptTest, ADefaultProfileThatFailsIsTheResult) {
    SetMachineText("SystemProfileDirectory", "C:\\Quenda\\Qvt Profiles\\");
    SetMachineText("DefaultSystemProfile", "Standard");
    fs::create_directories(Native("C:\\Quenda\\Qvt Profiles"));
    WriteFile(Native("C:\\Quenda\\Qvt Profiles\\Standard.pol"),
              SignPolicy(BuildPolicy({DetailsStatement(kValidateOp, {Alt(0, Bool(true))})},
                                     "standard", "standard"),
                         rootCa_, folder_ / "standard"));
    ASSERT_EQ(common_->SetSilentMode(1), S_OK);
    const fs::path container = Container(1);
    auto signing = RecordingControl::Create();
    constexpr LONG kRefused = static_cast<LONG>(0x80070005);
    signing->answers[69] = kRefused;
    Variant original, temporary, description;
    LONG result = 0;
    EXPECT_EQ(common_->VerifyDecryptQVTFileWithNR(Bstr::FromUtf8(container.string()).get(), nullptr,
                                                  1, signing.get(), &original, &temporary,
                                                  &description, &result),
              kRefused);
    EXPECT_EQ(result, kRefused);
    for (const std::string& call : signing->calls) EXPECT_NE(call.rfind("19(", 0), 0u) << call;
    EXPECT_EQ(temporary.vt, VT_EMPTY);
    EXPECT_TRUE(TemporaryFiles().empty());
}

// The container records the data file's own name, whether the caller named the data file with
// its folder or by its bare name (relative to the current folder).
TEST_F(VerifyDecryptTest, TheStoredNameIsTheDataFilesNameWithOrWithoutItsFolder) {
    WriteFile(folder_ / "agreement.txt", kContent);
    const fs::path previous = fs::current_path();
    fs::current_path(folder_);
    for (const std::string& data :
         {(folder_ / "agreement.txt").string(), std::string("agreement.txt")}) {
        SCOPED_TRACE(data);
        const fs::path container = folder_ / "named.qvt";
        fs::remove(container);
        Variant none;
        LONG result = -1;
        EXPECT_EQ(common_->CreateQVTFile(Bstr::FromUtf8(container.string()).get(), nullptr,
                                         Bstr::FromUtf8(data).get(), 1, &none, 0, nullptr, &result),
                  S_OK);
        Encrypt(container, 1);
        Variant original, temporary, description;
        result = 0;
        auto signing = RecordingControl::Create();
        signing->answers[kVerify] = kNoSignatures;
        EXPECT_EQ(common_->VerifyDecryptQVTFileWithNR(Bstr::FromUtf8(container.string()).get(),
                                                      nullptr, 1, signing.get(), &original,
                                                      &temporary, &description, &result),
                  PSUI_S_DECRYPTED);
        EXPECT_EQ(Text(original), "agreement.txt");
        if (temporary.vt == VT_BSTR) fs::remove(qvt::win::MapPath(Text(temporary)));
    }
    fs::current_path(previous);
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

// ---- Containers signed through the signing control ---------------------------------------

using qvt::test::kDay;
using qvt::test::kHour;
using qvt::test::TestPki;
using qvt::zulbnr::test::ValidationService;

// Signed by signers of the test authority, issued once for every test, one of them revoked
// since; the loopback responder answers about their certificates, which validation checks on
// every verification.
class ValidatedVerifyTest : public VerifyDecryptTest {
protected:
    // kDetached: signed with the data left out of the container (its data file beside it).
    enum class Signing { kNone, kSigned, kAltered, kRevoked, kDetached };

    static void SetUpTestSuite() {
        VerifyDecryptTest::SetUpTestSuite();
        pki_ = std::make_unique<qvt::test::TempDir>("psui-validation");
        validation_ = std::make_unique<ValidationService>(pki_->Path() / "authority");
        const int64_t now = std::time(nullptr);
        TestPki& authority = validation_->Pki();
        authority.IssueSigner(pki_->Path() / "signer", "Agreement Signer", now - kDay,
                              now + 30 * kDay);
        const std::string revoked = authority.IssueSigner(
            pki_->Path() / "revoked", "Revoked Signer", now - kDay, now + 30 * kDay);
        authority.Revoke(revoked, now - kHour);
    }
    static void TearDownTestSuite() {
        validation_.reset();
        pki_.reset();
    }

    void SetUp() override {
        VerifyDecryptTest::SetUp();
        if (HasFatalFailure()) return;
        for (const char* server : {ZULBNR_MODULE, QVTPOLENF_SERVER, VQCERTVAL_SERVER,
                                   KQWBUTIL_SERVER, KQSIGN_SERVER, KQVERF_SERVER}) {
            ASSERT_EQ(qvt::test::RegisterServer(server), S_OK) << server;
        }
        ASSERT_EQ(validation_->Configure(VQVALVSP_PROVIDER), "");
        // Key containers of their own: the user's key already has the default one.
        signer_ = qvt::test::InstallCapiSigner(pki_->Path() / "signer", "agreement signer");
        revoked_ = qvt::test::InstallCapiSigner(pki_->Path() / "revoked", "revoked signer");
    }

    // A long method of the signing control, which must answer S_OK.
    template <class... A>
    static LONG Call(qvt::com::DispatchDriver& control, DISPID id, A&&... args) {
        Variant answer;
        EXPECT_EQ(control.InvokeMethod(id, &answer, std::forward<A>(args)...), S_OK) << id;
        return answer.lVal;
    }

    // The server's container of the content: unsigned with the data embedded by the server,
    // or signed through the signing control with the data attached (then verified once when
    // `answerKept`, so that it keeps the responder's answer); encrypted `layers` times. An
    // altered container has a byte of its signed data changed after signing.
    std::string Made(Signing signing, bool answerKept, int layers) {
        const fs::path data = folder_ / "agreement.txt";
        WriteFile(data, kContent);
        const fs::path container = folder_ / "agreement.qvt";
        Variant none;
        LONG result = -1;
        EXPECT_EQ(
            common_->CreateQVTFile(Bstr::FromUtf8(container.string()).get(), nullptr,
                                   Bstr::FromUtf8(data.string()).get(),
                                   signing == Signing::kNone ? 1 : 0, &none, 0, nullptr, &result),
            S_OK);
        if (signing != Signing::kNone) {
            qvt::com::DispatchDriver control;
            EXPECT_EQ(control.CreateDispatch("DIDOV.didovCtrl.1"), S_OK);
            Variant description;
            Call(control, kSetSilentMode, true);
            const std::string& der =
                signing == Signing::kRevoked ? revoked_.certDer : signer_.certDer;
            Bstr certificate = Bstr::FromBytes(der.data(), der.size());
            BSTR raw = certificate.get();
            EXPECT_EQ(Call(control, kSetKeyCert, &raw), 0);
            EXPECT_EQ(Call(control, kSignQVTFile, container.string(), data.string(), "Agreement",
                           &description, signing == Signing::kDetached ? 0 : kAttachData),
                      0)
                << Text(description);
            if (answerKept) {
                Call(control, kSetSilentMode, true);
                const std::string value = signing == Signing::kDetached ? data.string() : "";
                EXPECT_EQ(Call(control, kVerify, container.string(), value, "", &description),
                          kValidUpdated)
                    << Text(description);
            }
        }
        if (signing == Signing::kAltered) {
            std::string bytes = ReadText(container);
            const size_t at = bytes.find(kContent);
            EXPECT_NE(at, std::string::npos);
            if (at != std::string::npos) bytes[at + kContent.size() - 3] = 'N';  // "page oNe."
            WriteFile(container, bytes);
        }
        Encrypt(container, layers);
        return ReadText(container);
    }

    static std::unique_ptr<qvt::test::TempDir> pki_;
    static std::unique_ptr<ValidationService> validation_;
    qvt::test::CapiSigner signer_, revoked_;
};

std::unique_ptr<qvt::test::TempDir> ValidatedVerifyTest::pki_;
std::unique_ptr<ValidationService> ValidatedVerifyTest::validation_;

TEST_F(ValidatedVerifyTest, TheOutcomeOfSignedAndEncryptedContainers) {
    struct Case {
        const char* what = nullptr;
        Signing signing = Signing::kNone;
        bool answerKept = false;  // the container keeps the responder's answer from before
        int layers = 0;
        HRESULT outcome = S_OK;
        bool dataKept = true;  // a silent failed verification ends the call: nothing kept
    };
    const Case cases[] = {
        {"neither signed nor encrypted", Signing::kNone, false, 0, PSUI_S_NOT_SIGNED_OR_ENCRYPTED},
        {"signed only", Signing::kSigned, true, 0, PSUI_S_VALID},
        {"signed only, the answer stored now", Signing::kSigned, false, 0, PSUI_S_VALID_UPDATED},
        {"encrypted, unsigned", Signing::kNone, false, 1, PSUI_S_DECRYPTED},
        {"signed then encrypted", Signing::kSigned, true, 1, S_OK},
        {"signed then encrypted, the answer stored now", Signing::kSigned, false, 1,
         PSUI_E_DECRYPTED_VALID_UPDATED},
        {"altered inner data", Signing::kAltered, true, 1, PSUI_S_DECRYPTED_INVALID, false},
        // Validation stores the responder's answer about the revocation.
        {"revoked signer inside", Signing::kRevoked, false, 1, PSUI_E_DECRYPTED_INVALID_UPDATED,
         false},
        {"two layers", Signing::kSigned, true, 2, S_OK},
    };
    ASSERT_EQ(common_->SetSilentMode(1), S_OK);
    const fs::path container = folder_ / "agreement.qvt";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string made = Made(c.signing, c.answerKept, c.layers);
        for (LONG save : {1, 0}) {
            SCOPED_TRACE(save);
            WriteFile(container, made);
            qvt::com::DispatchDriver signing;
            ASSERT_EQ(signing.CreateDispatch("DIDOV.didovCtrl.1"), S_OK);
            const size_t asked = validation_->Asked();
            Variant original, temporary, description;
            LONG result = 0;
            HRESULT hr = E_FAIL;
            const std::vector<Flushed> flushed = FlushedBy([&] {
                hr = common_->VerifyDecryptQVTFileWithNR(Bstr::FromUtf8(container.string()).get(),
                                                         nullptr, save, signing.get(), &original,
                                                         &temporary, &description, &result);
            });
            EXPECT_EQ(hr, c.outcome) << std::hex << hr;
            // The plaintext files are the call's scratch, kept or not (whoever keeps one
            // moves or copies it): nothing is flushed to disk but the container, when the
            // verification stores the responder's answer in it.
            for (const Flushed& file : flushed) {
                EXPECT_TRUE(IsNow(file, container) || IsNow(file, container.parent_path()))
                    << file.path << " was flushed";
            }
            EXPECT_EQ(result, c.outcome);
            if (c.outcome == PSUI_E_DECRYPTED_VALID_UPDATED) {
                EXPECT_EQ(Text(description),
                          "File decryption and signature verification successful.");
            }
            EXPECT_EQ(Text(original), "agreement.txt");
            // A kept answer spares the responder.
            EXPECT_EQ(validation_->Asked() - asked,
                      c.signing != Signing::kNone && !c.answerKept ? 1u : 0u);
            EXPECT_TRUE(qvt::ui::ShownMessageBoxes().empty());
            if (save == 1 && c.dataKept) {
                ASSERT_EQ(temporary.vt, VT_BSTR);
                const fs::path kept = qvt::win::MapPath(Text(temporary));
                EXPECT_EQ(ReadText(kept), kContent);
                // Beside the container, where the folder's sweep takes it after a kill.
                EXPECT_EQ(kept.parent_path(), container.parent_path());
                EXPECT_EQ(TemporaryFiles(), std::vector<fs::path>{kept});
                fs::remove(kept);
            } else {
                EXPECT_EQ(temporary.vt, VT_EMPTY);
                EXPECT_TRUE(TemporaryFiles().empty());
            }
        }
    }
}

// A detached container is verified against the data file beside it that it names, which is
// also the data handed out; with that file changed the signature is invalid, and without it
// nothing is verified and the answer says the file is missing.
TEST_F(ValidatedVerifyTest, ADetachedContainerIsVerifiedAgainstItsDataFileBeside) {
    ASSERT_EQ(common_->SetSilentMode(1), S_OK);
    const fs::path container = folder_ / "agreement.qvt";
    const fs::path data = folder_ / "agreement.txt";
    WriteFile(container, Made(Signing::kDetached, true, 0));
    ASSERT_EQ(ReadText(data), kContent);
    const struct {
        const char* what = nullptr;
        std::optional<std::string> data;  // none: no data file beside the container
        HRESULT outcome = S_OK;
    } cases[] = {
        {"the data file beside", std::string(kContent), PSUI_S_VALID},
        {"the data file changed", std::string(kContent) + "\n", PSUI_S_INVALID},
        {"no data file", std::nullopt, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(data);
        if (c.data) WriteFile(data, *c.data);
        qvt::com::DispatchDriver signing;
        ASSERT_EQ(signing.CreateDispatch("DIDOV.didovCtrl.1"), S_OK);
        Variant original, temporary, description;
        LONG result = 0;
        const HRESULT hr = common_->VerifyDecryptQVTFileWithNR(
            Bstr::FromUtf8(container.string()).get(), nullptr, 1, signing.get(), &original,
            &temporary, &description, &result);
        EXPECT_EQ(hr, c.outcome) << std::hex << hr;
        EXPECT_EQ(Text(original), "agreement.txt");
        if (c.outcome == PSUI_S_VALID) {
            ASSERT_EQ(temporary.vt, VT_BSTR);
            const fs::path kept = qvt::win::MapPath(Text(temporary));
            EXPECT_EQ(ReadText(kept), kContent);
            fs::remove(kept);
        } else {
            EXPECT_EQ(temporary.vt, VT_EMPTY);
        }
        EXPECT_TRUE(TemporaryFiles().empty());
    }
}

// VerifyDecryptQVTFile verifies with a signing control of its own.
// A policy that names a CA of nobody's ("Fake CA") among the certificates validation trusts,
// and a signer of that CA ("Example CEO") who signs under it. Signed by a signer whose
// certificate merely validates (issued under the user's trusted authority), the policy widens
// no trust: the CEO is not trusted, the verification is invalid and says why. It used to
// trust the CEO, as it does now only when the policy's signer is itself one of the user's
// trusted roots.
TEST_F(ValidatedVerifyTest, OnlyAnAuthoritysPolicyWidensTrust) {
    const fs::path fake = folder_ / "fake";
    fs::create_directories(fake);
    const std::vector<std::vector<std::string>> made = {
        {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "30", "-subj",
         "/O=Elsewhere/CN=Fake CA", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
         "keyUsage=critical,keyCertSign,cRLSign", "-keyout", (fake / "ca.key").string(), "-out",
         (fake / "ca.pem").string()},
        {"req", "-new", "-newkey", "rsa:2048", "-nodes", "-subj", "/O=Elsewhere/CN=Example CEO",
         "-keyout", (fake / "signer.key").string(), "-out", (fake / "ceo.csr").string()},
        {"x509", "-req", "-in", (fake / "ceo.csr").string(), "-CA", (fake / "ca.pem").string(),
         "-CAkey", (fake / "ca.key").string(), "-set_serial", "77", "-days", "30", "-out",
         (fake / "signer.pem").string()},
        {"x509", "-in", (fake / "ca.pem").string(), "-outform", "DER", "-out",
         (fake / "ca.der").string()},
    };
    for (const auto& command : made) qvt::test::OpensslExpectingSuccess(command);
    const qvt::test::CapiSigner ceo = qvt::test::InstallCapiSigner(fake, "example ceo");
    const Bytes fakeCa = ReadFile(fake / "ca.der");
    // A signer the user's authority issued: its certificate validates, and it is no root.
    const std::string bob = pki_->Path() / "bob";
    validation_->Pki().IssueSigner(bob, "Bob Signer", std::time(nullptr) - kDay,
                                   std::time(nullptr) + 30 * kDay);
    const Party bobSigner{fs::path(bob) / "signer.pem", fs::path(bob) / "signer.key", {}};
    const struct {
        const char* name;
        const Party* signer;
        bool widened;
    } cases[] = {{"signed by a signer that validates", &bobSigner, false},
                 {"signed by a trusted root", &rootCa_, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The policy: validation trusts Fake CA ([4] trusted certificates, the very one).
        const Bytes policy = SignPolicy(
            BuildPolicy({DetailsStatement(kValidateOp, {Ctx(4, Seq({Ctx(0, Oct(fakeCa))}))})}),
            *c.signer, folder_ / "policy");
        const fs::path data = folder_ / "memo.txt";
        WriteFile(data, kContent);
        const fs::path container = folder_ / "memo.qvt";
        Variant given =
            Variant::OwnBstr(qvt::com::AllocBstrFromBytes(policy.data(), policy.size()));
        LONG result = -1;
        ASSERT_EQ(common_->CreateQVTFile(Bstr::FromUtf8(container.string()).get(), nullptr,
                                         Bstr::FromUtf8(data.string()).get(), 0, &given, 1, nullptr,
                                         &result),
                  S_OK);
        ASSERT_EQ(result, S_OK);
        qvt::com::DispatchDriver control;
        ASSERT_EQ(control.CreateDispatch("DIDOV.didovCtrl.1"), S_OK);
        Variant description;
        Call(control, kSetSilentMode, true);
        Bstr certificate = Bstr::FromBytes(ceo.certDer.data(), ceo.certDer.size());
        BSTR raw = certificate.get();
        EXPECT_EQ(Call(control, kSetKeyCert, &raw), 0);
        ASSERT_EQ(Call(control, kSignQVTFile, container.string(), data.string(), "Memo",
                       &description, kAttachData),
                  0)
            << Text(description);
        Call(control, kSetSilentMode, true);
        const LONG verified = Call(control, kVerify, container.string(), "", "", &description);
        const std::string words = Text(description);
        const bool notTrusted =
            words.find(
                "Signer's certificate is not trusted: the container's "
                "policy names the authorities to trust, but the "
                "policy's signer is not one of your trusted roots") != std::string::npos;
        EXPECT_EQ(notTrusted, !c.widened) << words;
        if (!c.widened) {
            EXPECT_EQ(verified, kInvalid) << words;
        }
    }
}

TEST_F(ValidatedVerifyTest, VerifyDecryptQVTFileMakesItsOwnSigningControl) {
    const fs::path container = folder_ / "agreement.qvt";
    WriteFile(container, Made(Signing::kSigned, true, 1));
    ASSERT_EQ(common_->SetSilentMode(1), S_OK);
    Variant original, temporary, description;
    LONG result = -1;
    EXPECT_EQ(common_->VerifyDecryptQVTFile(Bstr::FromUtf8(container.string()).get(), nullptr, 0,
                                            &original, &temporary, &description, &result),
              S_OK);
    EXPECT_EQ(result, S_OK);
    EXPECT_EQ(temporary.vt, VT_EMPTY);
    EXPECT_TRUE(TemporaryFiles().empty());
}

}  // namespace
}  // namespace psuitest
