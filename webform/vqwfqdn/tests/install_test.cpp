// Installing the signing client from the web-form client control and from the rendering
// control (its module, made by ProgID): which setups are started and how, what every refusal
// and failed download leaves, and the completion checks with their questions, the setup's
// error reports, the per-user clean-up and the upgrade of an older client.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "ClientInstall.h"
#include "WfqFixture.h"
#include "com/bstr.h"
#include "kqrndrsg/KqRndrSg.h"
#include "testing/CodeSigning.h"
#include "testing/Files.h"
#include "testing/Registry.h"
#include "testing/Servers.h"
#include "win/paths.h"
#include "win/reg_key.h"

namespace qvt::vqwfqdn::test {
namespace {

using qvt::test::CodeSigningPki;
using qvt::test::Publisher;

// Key paths without a root: the tests use them under HKEY_CURRENT_USER for per-user settings and
// the setup's error report, and under HKEY_LOCAL_MACHINE for completion marks.
constexpr char kVendor[] = "Software\\Quenda Technologies";
constexpr char kClient[] = "Software\\Quenda Technologies\\Quenda WFQ";
// The trailing space belongs to the expected text: the status is compared with starts_with, so a
// status that lacks it would fail.
constexpr char kNoPassword[] = "Username-Password not entered. Cannot view folder or page. ";
constexpr char kForbidden[] =
    "Access to the website is forbidden or a certificate is required to complete client "
    "authentication.";

// The ASSERT macros leave only this helper. After a failed registry write the calling test records
// the failure and goes on, so later mismatches in the same test may just be consequences.
void SetValue(HKEY root, const std::string& key, const char* name, const std::string& value) {
    win::RegKey opened;
    ASSERT_EQ(opened.Create(root, key.c_str(), KEY_ALL_ACCESS), ERROR_SUCCESS);
    ASSERT_EQ(opened.WriteString(name, value), ERROR_SUCCESS);
}

void SetNumber(HKEY root, const std::string& key, const char* name, DWORD value) {
    win::RegKey opened;
    ASSERT_EQ(opened.Create(root, key.c_str(), KEY_ALL_ACCESS), ERROR_SUCCESS);
    ASSERT_EQ(opened.WriteDword(name, value), ERROR_SUCCESS);
}

// An absent key and an absent value both give nullopt. A test that has to tell them apart asks
// KeyExists as well.
std::optional<std::string> Value(HKEY root, const std::string& key, const char* name) {
    win::RegKey opened;
    if (opened.Open(root, key.c_str(), KEY_READ) != ERROR_SUCCESS) return std::nullopt;
    const auto value = opened.ReadString(name);
    if (!value) return std::nullopt;
    return *value;
}

bool KeyExists(HKEY root, const std::string& key) {
    win::RegKey opened;
    return opened.Open(root, key.c_str(), KEY_READ) == ERROR_SUCCESS;
}

// The setups started so far: folders "setup-*" of the private temporary folder.
std::vector<std::filesystem::path> StartedSetups() {
    // Directory iteration has no fixed order, so callers first assert that exactly one folder is
    // there and then use element 0. They also have to see that a folder is gone before the next
    // setup starts, or that count would be wrong.
    std::vector<std::filesystem::path> setups;
    for (const auto& entry : std::filesystem::directory_iterator(win::TempFolder())) {
        if (entry.path().filename().string().starts_with("setup-")) setups.push_back(entry.path());
    }
    return setups;
}

// The setup runs as a process of its own, so its marker appears some time after Install returns.
// The loop polls for at most 500 x 20 ms, about ten seconds. A further 50 ms gives the writer time
// to fill the file it has just created. If the file does not appear, the empty string makes the
// caller's comparison fail instead of the read.
std::string WaitForText(const std::filesystem::path& file) {
    for (int i = 0; i < 500 && !std::filesystem::exists(file); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return std::filesystem::exists(file) ? qvt::test::ReadText(file) : std::string();
}

// One of the two controls as the page drives its installation.
struct Installer {
    const char* name;
    com::DispatchDriver* driver;
    DISPID install;
    DISPID check;
    // Reads the text the control holds at the moment of the call, so it has to be called after the
    // Install or Check it is to describe.
    std::function<std::string()> status;
    const char* success;
    const char* refused;  // a setup that is not started
};

class InstallTest : public WfqTest {
protected:
    // The COM root comes first because the module is registered, and the rendering control created
    // by its ProgID, while that root is in place. The marker path lies inside the root too, so it
    // can be set only once the root exists.
    void SetUp() override {
        WfqTest::SetUp();
        com_ = std::make_unique<qvt::test::ComSystemRoot>();
        ASSERT_EQ(qvt::test::RegisterServer(KQRNDRSG_MODULE), S_OK);
        ASSERT_EQ(rendering_.CreateDispatch(kqrndrsg::kKqRndrSgProgId), S_OK);
        qvt::test::TrustSetupPublisher();
        TrustAuthority(ca_);
        marker_ = com_->Path() / "marker";
        // Index 0 is the web-form control and index 1 the rendering control, and several tests
        // rely on that order. The entries hold pointers to fixture members and lambdas that
        // capture this, so they are valid only as long as the fixture.
        installers_ = {
            {"web-form control", &driver_, dispid::InstallClient, dispid::CheckInstallCompletion,
             [this] { return Status(); }, "Success", "Cannot install Quenda Pagewright Plug-In. "},
            {"rendering control", &rendering_, kqrndrsg::dispid::InstallClient,
             kqrndrsg::dispid::CheckInstallCompletion, [this] { return Description(); }, "SUCCESS",
             "Cannot install Quenda Stampel Plug-In. "},
        };
    }
    // The control is released by hand because members are destroyed only after TearDown. Without
    // this line it would outlive the COM root it was created from, which the next line removes.
    void TearDown() override {
        rendering_.ReleaseDispatch();
        com_.reset();
        WfqTest::TearDown();
    }

    // Without a url the method is invoked with no argument at all, while an empty string is still
    // passed as an argument; the empty-URL test depends on that difference. A refusal has to
    // arrive as S_OK with VARIANT_FALSE, so a failing HRESULT is a test failure here and not a
    // "no".
    bool Call(const Installer& installer, DISPID id, std::optional<std::string> url = {}) {
        com::Variant result;
        const HRESULT hr = url ? installer.driver->InvokeMethod(id, &result, *url)
                               : installer.driver->InvokeMethod(id, &result);
        EXPECT_EQ(hr, S_OK);
        EXPECT_EQ(result.vt, VT_BOOL);
        return result.boolVal != VARIANT_FALSE;
    }
    bool Install(const Installer& installer, const std::string& url) {
        return Call(installer, installer.install, url);
    }
    bool Check(const Installer& installer) { return Call(installer, installer.check); }
    std::string Description() {
        com::Variant text;
        EXPECT_EQ(rendering_.GetProperty(kqrndrsg::dispid::ErrorDescription, &text), S_OK);
        return com::BstrToUtf8(text.bstrVal);
    }
    // Only the rendering control is asked for a numeric code. The web-form control is judged by
    // its status text alone.
    LONG RenderingCode() {
        com::Variant code;
        EXPECT_EQ(rendering_.InvokeMethod(kqrndrsg::dispid::GetErrorCode, &code), S_OK);
        return code.lVal;
    }
    // The program writes its command-line arguments to the marker file. The marker therefore shows
    // both that a setup ran and how it was started.
    std::string SetupProgram() const { return qvt::test::MarkerSetup(marker_); }
    // Signs the same program for whichever publisher is asked for, so the signed cases differ in
    // the certificate and not in what the setup would do.
    HttpReply SignedReply(Publisher publisher) const {
        const auto bytes = CodeSigningPki::Shared().Sign(publisher, SetupProgram());
        return Reply(200, std::string(bytes.begin(), bytes.end()));
    }

    std::unique_ptr<qvt::test::ComSystemRoot> com_;
    qvt::test::LoopbackCa ca_;
    com::DispatchDriver rendering_;
    std::filesystem::path marker_;
    std::vector<Installer> installers_;
};

TEST_F(InstallTest, OnlyASetupOfThePinnedPublisherOverHttpsIsStarted) {
    const auto& pki = CodeSigningPki::Shared();
    const std::string setup = SetupProgram();
    const auto signedBytes = pki.Sign(Publisher::kPinned, setup);
    std::string flipped(signedBytes.begin(), signedBytes.end());
    // Flipping the lowest bit turns the "f" into a "g": the length stays the same and the
    // signature block is untouched, but the signed content no longer matches it. The search text
    // has to occur in the setup program, since find's result is used as an index unchecked.
    flipped[flipped.find("for a in")] ^= 1;
    const qvt::test::LoopbackHttpOptions tls{&ca_};
    // Taken before the first install and compared after each one, because the current directory
    // belongs to the whole process and a changed one would affect the host.
    const std::string cwd = std::filesystem::current_path().string();

    enum class Dialog { None, Cancel, Login };
    struct Case {
        const char* name;
        std::vector<HttpReply> replies;
        bool https;
        Dialog dialog;
        bool started;
        // The status of each control; null: the control's own refusal text.
        const char* webStatus;
        const char* renderingStatus;
        // 0 means that the code is not compared, as in the cases where the control refuses with
        // its own text.
        LONG renderingCode;
    };
    // The refusals come in two kinds. A setup that was fetched but not accepted, or a URL that is
    // not https, gives the control's own refusal text (null here). A failed download gives a text
    // and a code for its cause.
    const Case cases[] = {
        {"signed by the pinned publisher",
         {SignedReply(Publisher::kPinned)},
         true,
         Dialog::None,
         true,
         nullptr,
         nullptr,
         0},
        {"unsigned", {Reply(200, setup)}, true, Dialog::None, false, nullptr, nullptr, 0},
        {"one byte flipped", {Reply(200, flipped)}, true, Dialog::None, false, nullptr, nullptr, 0},
        {"an unpinned publisher",
         {SignedReply(Publisher::kUnpinned)},
         true,
         Dialog::None,
         false,
         nullptr,
         nullptr,
         0},
        {"a publisher without code signing",
         {SignedReply(Publisher::kNoCodeSigning)},
         true,
         Dialog::None,
         false,
         nullptr,
         nullptr,
         0},
        {"an http URL",
         {SignedReply(Publisher::kPinned)},
         false,
         Dialog::None,
         false,
         nullptr,
         nullptr,
         0},
        {"401, dialog cancelled",
         {Reply(401, "no")},
         true,
         Dialog::Cancel,
         false,
         kNoPassword,
         kNoPassword,
         static_cast<LONG>(0x83ff0b35)},
        {"403",
         {Reply(403, "no")},
         true,
         Dialog::None,
         false,
         kForbidden,
         kForbidden,
         static_cast<LONG>(0x83ff0b36)},
        {"404 after the password retry",
         {Reply(401, "no"), Reply(404, "gone")},
         true,
         Dialog::Login,
         false,
         "Error downloading file. : ",
         "Error downloading file.",
         static_cast<LONG>(0x83ff0b44)},
    };
    for (const Installer& installer : installers_) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(installer.name) + ": " + c.name);
            // A marker left by an earlier case would satisfy WaitForText at once, or make a
            // refused setup look started.
            std::filesystem::remove(marker_);
            const auto server = c.https ? Serve(c.replies, tls) : Serve(c.replies);
            // The answer is queued before Install because the login dialog comes up inside that
            // call. The empty Pending list afterwards proves that the dialog was really shown.
            if (c.dialog == Dialog::Cancel) CancelLogin(script());
            if (c.dialog == Dialog::Login) Login(script());
            const bool started = Install(installer, server->Url("/setup/ClientSetup.exe"));
            EXPECT_EQ(started, c.started);
            EXPECT_TRUE(script().Pending().empty());
            EXPECT_EQ(std::filesystem::current_path().string(), cwd);
            const std::string status = installer.status();
            const char* expected = installer.driver == &driver_ ? c.webStatus : c.renderingStatus;
            if (c.started) {
                EXPECT_EQ(status, installer.success);
                // The "-s" is the one argument the setup is given; the line end comes from the
                // marker program.
                EXPECT_EQ(WaitForText(marker_), "-s\n");
                const auto setups = StartedSetups();
                ASSERT_EQ(setups.size(), 1u);
                // Owner-only rights (0700) on the folder keep other users of the machine from
                // replacing the setup between its check and its start.
                EXPECT_EQ(
                    std::filesystem::status(setups[0]).permissions() & std::filesystem::perms::all,
                    std::filesystem::perms::owner_all);
                // Removed by hand because no completion check runs in this test. Otherwise the
                // other control's started case would find two folders.
                std::filesystem::remove_all(setups[0]);
            } else {
                // Only the beginning is compared, because the web-form control puts more text
                // after "Error downloading file. : ".
                EXPECT_TRUE(status.starts_with(expected != nullptr ? expected : installer.refused))
                    << status;
                EXPECT_FALSE(std::filesystem::exists(marker_));
                if (installer.driver == &rendering_ && c.renderingCode != 0) {
                    EXPECT_EQ(RenderingCode(), c.renderingCode);
                }
            }
            // The scheme is refused before any connection is made, so the plain server must not
            // have seen a single request.
            if (!c.https) {
                EXPECT_TRUE(server->Requests().empty());
            }
            EXPECT_TRUE(TemporaryFiles().empty());
        }
    }
}

TEST_F(InstallTest, AHostThatDoesNotAnswerIsADownloadError) {
    std::string url;
    {
        // The server lives only to the end of this block. Its URL stays well formed and https, but
        // nobody listens on the port any more, so the failure is one of connecting and not of the
        // scheme.
        const auto gone = Serve({Reply(200, "")}, {&ca_});
        url = gone->Url("/setup");
    }
    EXPECT_FALSE(Install(installers_[0], url));
    const std::string status = Status();
    // The web-form control adds the path of its work file, of which only the folder and the "Zul"
    // prefix are predictable.
    EXPECT_TRUE(status.starts_with("Error downloading file. : " + win::TempFolder() + "Zul"))
        << status;
    EXPECT_FALSE(Install(installers_[1], url));
    EXPECT_EQ(Description(), "Error downloading file.");
    // The text is the same as for a 404, but the code is not: 0x83ff0b41 here against 0x83ff0b44
    // there. A page can tell the two apart only by the code.
    EXPECT_EQ(RenderingCode(), static_cast<LONG>(0x83ff0b41));
    EXPECT_TRUE(TemporaryFiles().empty());
}

TEST_F(InstallTest, APageThatIsNotTrustedInstallsNothing) {
    // The offered setup is one that would otherwise be started, so the refusal below can only come
    // from the safety option.
    const auto server = Serve({SignedReply(Publisher::kPinned)}, {&ca_});
    com::ComPtr<IObjectSafety> safety;
    ASSERT_EQ(rendering_.get()->QueryInterface(IID_IObjectSafety, safety.OutVoid()), S_OK);
    // The first option argument is the mask of bits to change and the second their new values, so
    // this switches the untrusted-caller restriction on. It has to happen before Install, which
    // then refuses without contacting the server.
    ASSERT_EQ(safety->SetInterfaceSafetyOptions(IID_IDispatch, INTERFACESAFE_FOR_UNTRUSTED_CALLER,
                                                INTERFACESAFE_FOR_UNTRUSTED_CALLER),
              S_OK);
    EXPECT_FALSE(Install(installers_[1], server->Url("/setup")));
    EXPECT_EQ(Description(), "Cannot install Quenda Stampel Plug-In. ");
    EXPECT_FALSE(Check(installers_[1]));
    EXPECT_TRUE(server->Requests().empty());
    EXPECT_TRUE(StartedSetups().empty());
}

TEST_F(InstallTest, EveryFifthUnfinishedCheckAsksWhetherToGoOnWaiting) {
    struct Question {
        const Installer& installer;
        const char* text;
        const char* cancelled;
    };
    const Question questions[] = {
        {installers_[0], "Do you want to continue installing Quenda Pagewright Plug-In?",
         "Cancelled/Aborted the Quenda Pagewright Plug-In Install."},
        {installers_[1], "Do you want to continue installing Quenda Stampel Plug-In?",
         "Cancelled/Aborted the Quenda Stampel Plug-In Install."},
    };
    for (const Question& q : questions) {
        SCOPED_TRACE(q.installer.name);
        // Neither setup has been started or marked complete, so each check is unfinished. Checks 1
        // to 4 return false silently and the fifth asks.
        for (int i = 0; i < 4; ++i) {
            EXPECT_FALSE(Check(q.installer));
        }
        script().ExpectMessageBox(q.text, IDYES);
        EXPECT_FALSE(Check(q.installer));
        EXPECT_TRUE(script().Pending().empty());
        // Yes starts the count again: four more silent checks, and the question returns on the
        // fifth after the answer, the tenth overall.
        for (int i = 0; i < 4; ++i) {
            EXPECT_FALSE(Check(q.installer));
        }
        script().ExpectMessageBox(q.text, IDNO);
        // No makes the check return true although nothing was installed. True means that the page
        // can stop waiting; the status text tells it how the install ended.
        EXPECT_TRUE(Check(q.installer));
        EXPECT_EQ(q.installer.status(), q.cancelled);
        EXPECT_TRUE(script().Pending().empty());
    }
    const auto shown = ui::ShownMessageBoxes();
    // Each control asked twice, so boxes 0 and 1 belong to the web-form control and 2 and 3 to the
    // rendering control. The assertion guards the indexing below.
    ASSERT_GE(shown.size(), 4u);
    EXPECT_EQ(shown[0].caption, "WFQ Plug-In Install");
    EXPECT_EQ(shown[2].caption, "Stampel Client Plug-In Install");
    EXPECT_EQ(shown[0].type, static_cast<UINT>(MB_YESNO | MB_ICONQUESTION));
}

TEST_F(InstallTest, TheSetupsErrorIsReportedOnceThenTheUsersClientKeyGoesUnlessOthersRemain) {
    struct Case {
        const char* name;
        std::optional<DWORD> applications;  // QuendaAppRef; none: the value is absent
        bool clientKeyStays;
        bool trustedSites;  // the web-page host's TrustedSites under the client key
    };
    const Case cases[] = {{"QuendaAppRef 0", 0u, false, false},
                          {"QuendaAppRef absent", std::nullopt, false, false},
                          {"QuendaAppRef 2", 2u, true, false},
                          {"QuendaAppRef 0, trusted sites", 0u, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Scoped to the loop body, so each case works on a root of its own and the root is gone
        // when the case ends.
        qvt::test::SystemRoot root;
        SetValue(HKEY_CURRENT_USER, kVendor, "QuendaError", "Setup failed: disk full");
        SetValue(HKEY_CURRENT_USER, kClient, "ArchivePath", "C:\\archive");
        if (c.trustedSites) {
            SetValue(HKEY_CURRENT_USER, kClient, "TrustedSites", "https://forms.example");
        }
        SetValue(HKEY_CURRENT_USER, std::string(kVendor) + "\\quenda QVT", "LogLevel", "14");
        {
            // The inner block closes the key before the check runs. The key is created in each
            // case, so "absent" means a missing value in an existing key.
            win::RegKey count;
            ASSERT_EQ(
                count.Create(HKEY_LOCAL_MACHINE, (std::string(kVendor) + "\\QuendaCount").c_str(),
                             KEY_ALL_ACCESS),
                ERROR_SUCCESS);
            if (c.applications) {
                ASSERT_EQ(count.WriteDword("QuendaAppRef", *c.applications), 0);
            }
        }
        // A reported error counts as finished, just like a success, so the result is true and only
        // the status tells them apart.
        EXPECT_TRUE(Check(installers_[0]));
        EXPECT_EQ(Status(), "Setup failed: disk full");
        EXPECT_FALSE(Value(HKEY_CURRENT_USER, kVendor, "QuendaError"));
        if (c.trustedSites) {
            // The client's values go; the web-page host's trusted sites stay.
            EXPECT_FALSE(Value(HKEY_CURRENT_USER, kClient, "ArchivePath"));
            EXPECT_EQ(Value(HKEY_CURRENT_USER, kClient, "TrustedSites"), "https://forms.example");
        } else {
            // With a count of 2 other applications still need the key and it stays. A count of 0
            // and a missing count both let it go.
            EXPECT_EQ(KeyExists(HKEY_CURRENT_USER, kClient), c.clientKeyStays);
        }
        // The settings of the rest of the suite always stay.
        EXPECT_EQ(Value(HKEY_CURRENT_USER, std::string(kVendor) + "\\quenda QVT", "LogLevel"),
                  "14");
        // Reported once: the next check sees only the completion.
        SetValue(HKEY_LOCAL_MACHINE, kClient, "plugininstallcompleted", "1");
        EXPECT_TRUE(Check(installers_[0]));
        EXPECT_EQ(Status(), "Success");
    }

    // The rendering control reads its error and its completion mark from one key of its own, under
    // different value names and roots. This part runs after the loop, on the fixture's root again.
    const std::string client = "Software\\Quenda Technologies\\Stampel Client";
    SetValue(HKEY_CURRENT_USER, client, "StampelError", "Stampel setup failed");
    EXPECT_TRUE(Check(installers_[1]));
    EXPECT_EQ(Description(), "Stampel setup failed");
    EXPECT_FALSE(Value(HKEY_CURRENT_USER, client, "StampelError"));
    SetNumber(HKEY_LOCAL_MACHINE, client, "clientinstallcompleted", 1);
    EXPECT_TRUE(Check(installers_[1]));
    EXPECT_EQ(Description(), "SUCCESS");
}

TEST_F(InstallTest, ACompletedSetupIsDeletedOnlyByTheControlThatStartedIt) {
    const auto server = Serve({SignedReply(Publisher::kPinned)}, {&ca_});
    const struct {
        const Installer& installer;
        const char* completion;
        std::string key;
    } cases[] = {
        {installers_[0], "plugininstallcompleted", kClient},
        {installers_[1], "clientinstallcompleted", "Software\\Quenda Technologies\\Stampel Client"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.installer.name);
        ASSERT_TRUE(Install(c.installer, server->Url("/setup")));
        EXPECT_EQ(WaitForText(marker_), "-s\n");
        const auto setups = StartedSetups();
        ASSERT_EQ(setups.size(), 1u);
        // The mark is a number here, while the error-report test writes it as the string "1" for
        // the web-form control. Both forms have to count as completed.
        SetNumber(HKEY_LOCAL_MACHINE, c.key, c.completion, 1);
        // Another control of the same kind sees the completion and leaves the setup alone.
        com::DispatchDriver other;
        // The web-form control is created straight from its class, the rendering control by ProgID
        // from its registered module. The cast stores the new interface pointer at the start of
        // the driver object, so it depends on DispatchDriver keeping its pointer there.
        if (c.installer.driver == &driver_) {
            ASSERT_EQ(com::ComObject<CVQWFQDNCtrl>::CreateInstance(
                          nullptr, IID_IDispatch, reinterpret_cast<void**>(&other)),
                      S_OK);
        } else {
            ASSERT_EQ(other.CreateDispatch(kqrndrsg::kKqRndrSgProgId), S_OK);
        }
        // Only the driver is exchanged in the copy. Its status function still reads the first
        // control, so second serves for Check and not for comparing texts.
        Installer second = c.installer;
        second.driver = &other;
        EXPECT_TRUE(Check(second));
        EXPECT_TRUE(std::filesystem::exists(setups[0]));
        // The order matters: the other control checks first, while the folder still exists, and
        // only then may the starter's own check delete it.
        EXPECT_TRUE(Check(c.installer));
        EXPECT_FALSE(std::filesystem::exists(setups[0]));
        // The second control's WaitForText must wait for its own setup and not find this one's
        // marker.
        std::filesystem::remove(marker_);
    }
}

TEST_F(InstallTest, AnOlderInstalledClientHasItsCompletionMarkRemovedOnce) {
    struct Case {
        const char* version;
        LONG number;
        bool removed;
    };
    // The number is ten times the major version plus the minor, and further parts are ignored:
    // "4.0.2" gives 40 and "5.1" gives 51. "10.0" gives 100 and keeps its mark, although as text
    // it would sort before "5.0".
    const Case cases[] = {{"4.0", 40, true},
                          {"4.0.2", 40, true},
                          {"5.0", 50, false},
                          {"5.1", 51, false},
                          {"10.0", 100, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        EXPECT_EQ(CClientInstall::VersionNumber(c.version), c.number);
        qvt::test::SystemRoot root;
        SetValue(HKEY_LOCAL_MACHINE, "Software\\Quenda Technologies\\QuendaApps", "WFQC",
                 c.version);
        SetValue(HKEY_LOCAL_MACHINE, kClient, "plugininstallcompleted", "1");
        WfqState state;
        CClientInstall install(state);
        install.CheckAndPrepareForUpgrade();
        EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, kClient, "plugininstallcompleted").has_value(),
                  !c.removed);
        // The state is new for each case, so a 1 here was set by this very call, and only where
        // the mark was removed.
        EXPECT_EQ(state.upgradeChecked, c.removed ? 1 : 0);
    }
    // A text that is no version gives -1, which no real version can produce.
    EXPECT_EQ(CClientInstall::VersionNumber("beta"), -1);
}

TEST_F(InstallTest, AnEmptySetupUrlMarksTheOldPlugInsFilesForDeletion) {
    // The plug-in folder is found in two steps: CurrentVersion names the subkey, here "4.7", and
    // the "main" key below it holds the directory.
    SetValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\Netscape\\Netscape Navigator", "CurrentVersion", "4.7");
    SetValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\Netscape\\Netscape Navigator\\4.7\\main",
             "Plugins Directory", "C:\\Netscape\\Plugins");
    // MapPath gives the place in the test's file system where this Windows path really lies. The
    // registry and the expected command keep the Windows form.
    const std::filesystem::path plugin = win::MapPath("C:\\Netscape\\Plugins\\npwfqdn.dll");
    std::filesystem::create_directories(plugin.parent_path());
    qvt::test::WriteFile(plugin, "old plug-in");
    EXPECT_FALSE(Install(installers_[0], ""));
    EXPECT_EQ(Status(),
              "The website you are trying to access does not allow downloading of Quenda "
              "Pagewright Plug-In for digital signing of web pages/forms for the current "
              "security framework.");
    // Windows runs each value under RunOnce a single time at a later logon, when files that are in
    // use now can be deleted.
    const std::string runOnce = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
    EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, runOnce, "delete"),
              "cmd /c del C:\\Windows\\system32\\vqwfqdn.ocx");
    EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, runOnce, "delete1"),
              "cmd /c del \"C:\\Netscape\\Plugins\\npwfqdn.dll\"");
    // One command for the control and one for the single plug-in file found; a third value would
    // mean that something else had been queued for deletion.
    EXPECT_FALSE(Value(HKEY_LOCAL_MACHINE, runOnce, "delete2"));

    // For the rendering control an empty URL is just an error with a text of its own.
    EXPECT_FALSE(Install(installers_[1], ""));
    EXPECT_EQ(Description(), "Incorrect URL for Stampel Plug-In.");
}

}  // namespace
}  // namespace qvt::vqwfqdn::test
