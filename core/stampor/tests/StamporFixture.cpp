/*
 * Runs the program inside the test process against a private system root and reads back what it
 * left behind. SetUpTestSuite builds the root, home folder, registry entries and registered
 * servers once for the whole program, and a global test environment releases them at the end. Each
 * test gets its own folder; Run starts the application with answer rules in place of a person.
 * Messages, the completion texts, ReadEsg, Element and Subject then examine dialogs and files. The
 * order matters: the shared state must exist before a component is created or the application
 * runs.
 */
#include "StamporFixture.h"

#include "TestCredentials.h"

#include <algorithm>
#include <cstring>

#include "Folders.h"
#include "VqcredsDispatch.h"
#include "com/com_ptr.h"
#include "esig/StrokeData.h"
#include "qvtff/QVTFF.h"
#include "testing/Servers.h"
#include "testing/Tool.h"
#include "ui/answers.h"
#include "vqcreds/Vqcreds.h"
#include "win/paths.h"
#include "win/reg_key.h"

// Crypto++ keeps objects of its signing templates (instantiated inside the certificate
// utility's module, which makes the credentials' certificates) for the module's life; once
// the component runtime unloads that module they are no longer reachable, and the leak
// checker would report them at exit.
extern "C" const char* __lsan_default_suppressions() {
    // LeakSanitizer calls this hook by its name and drops only leaks whose call stack matches the
    // pattern; other leaks are still reported.
    return "leak:CryptoPP::TF_SignerBase::SignAndRestart\n";
}

namespace qvt::stampor::test {

// The members are optionals so that SetUpTestSuite can create them, and ReleaseShared drop them,
// in an explicit order.
struct StamporTest::Shared {
    std::optional<qvt::test::ComSystemRoot> root;
    std::optional<qvt::test::TempDir> home;
    std::optional<qvt::test::ScopedEnv> homeEnv;
    std::optional<qvt::test::ScopedEnv> configEnv;
};

// Null means not built yet or already released; SetUpTestSuite and ReleaseShared both decide by
// it.
std::unique_ptr<StamporTest::Shared> StamporTest::shared_;

namespace {
// Releases the shared system root after the last test.
class SharedRootRelease : public ::testing::Environment {
public:
    void TearDown() override { StamporTest::ReleaseShared(); }
};
// Registered during static initialisation, before the tests run. GoogleTest takes ownership of the
// object and calls its TearDown after the last suite, so the pointer is not deleted here.
[[maybe_unused]] ::testing::Environment* const kSharedRootRelease =
    ::testing::AddGlobalTestEnvironment(new SharedRootRelease);
}  // namespace

std::vector<PointRow> DrawnPoints() {
    // The third number is the line-to flag that PointsOf reads back: 0 starts a stroke, 1 draws
    // from the previous point. These rows are two strokes, 10,10 to 60,30 to 110,15, and 20,40 to
    // 90,45.
    return {{10, 10, 0}, {60, 30, 1}, {110, 15, 1}, {20, 40, 0}, {90, 45, 1}};
}

std::vector<PointRow> PointsOf(const std::string& strokeData) {
    esig::st_ESIGN_DATA record;
    std::vector<PointRow> rows;
    const auto* bytes = reinterpret_cast<const BYTE*>(strokeData.data());
    // Data that can't be read gives an empty list, which a comparison with DrawnPoints() reports
    // as a difference.
    if (FAILED(esig::ReadStrokeData(std::span<const BYTE>(bytes, strokeData.size()), &record))) {
        return rows;
    }
    for (const auto& p : record.points) rows.push_back({p.x, p.y, static_cast<int>(p.bLineTo)});
    return rows;
}

namespace {

com::ComPtr<IQVTFileMgmt> Container() {
    com::ComPtr<IQVTFileMgmt> files;
    // EXPECT records a failure but goes on, so callers must test the pointer before using it.
    EXPECT_EQ(CoCreateInstance(CLSID_QVTFileMgmt, nullptr, CLSCTX_INPROC_SERVER, IID_IQVTFileMgmt,
                               files.OutVoid()),
              S_OK);
    return files;
}

std::optional<std::string> Value(IQVTFileMgmt* files, QVT_HANDLE object, DWORD valueType,
                                 DWORD* form = nullptr) {
    DWORD type = valueType;
    BYTE* data = nullptr;
    DWORD size = 0;
    // `type` goes in as the value asked for and comes back as the form the object holds, which is
    // how ReadEsg tells plain from encrypted.
    if (FAILED(files->GetQVTObjectValues(object, &type, &data, &size))) return std::nullopt;
    // The bytes are copied with their explicit size, since they may contain zeros, before the
    // buffer returns to the object that allocated it.
    std::string value(reinterpret_cast<const char*>(data), size);
    files->QVTFree(data);
    if (form != nullptr) *form = type;
    return value;
}

}  // namespace

std::optional<EsgDatum> ReadEsg(const fs::path& file) {
    const com::ComPtr<IQVTFileMgmt> files = Container();
    if (!files) return std::nullopt;
    QVT_HANDLE handle = 0;
    if (FAILED(files->DecodeQVTObject(QVTOBJ_FILE, file.c_str(), nullptr, 0, &handle))) {
        return std::nullopt;
    }
    std::optional<EsgDatum> result;
    QVT_HANDLE data = 0;
    QVT_HANDLE datum = 0;
    // The value of QVTFILE_DATA is itself a handle, delivered as raw bytes. Its size is checked
    // before the copy, so a value of another length can't fill the handle partly or overrun it.
    if (const auto dataValue = Value(files.get(), handle, QVTFILE_DATA);
        dataValue && dataValue->size() == sizeof data) {
        std::memcpy(&data, dataValue->data(), sizeof data);
        // Asks for the datum at index 0 only; later ones are not looked at. If there is none, the
        // result stays nullopt.
        if (SUCCEEDED(files->EnumerateQVTObjects(data, QVTDATA_DATUM, 0, &datum, 0))) {
            EsgDatum read;
            read.type = Value(files.get(), datum, QVTDATUM_TYPE).value_or("");
            DWORD form = 0;
            const auto value = Value(files.get(), datum, QVTDATUM_VALUE, &form);
            // An encrypted datum still gives a result with its type, but with plain false and an
            // empty value, so a test can tell it from an unreadable file.
            read.plain = value.has_value() && form == QVTDATUM_VALUE_BYTES;
            read.value = read.plain ? *value : std::string();
            result = read;
        }
    }
    // Handles still at 0 were not obtained and are skipped. The order is from the inside out:
    // datum, data, file.
    for (QVT_HANDLE h : {datum, data, handle}) {
        if (h != 0) files->ReleaseQVTObject(h);
    }
    return result;
}

void WriteEncryptedEsg(const fs::path& file, const std::string& bytes) {
    const com::ComPtr<IQVTFileMgmt> files = Container();
    ASSERT_TRUE(files);
    QVT_HANDLE handle = 0, data = 0, datum = 0;
    ASSERT_EQ(files->CreateQVTObject(QVTOBJ_FILE, 2, &handle), S_OK);
    ASSERT_EQ(files->CreateQVTObject(QVTOBJ_DATA, 2, &data), S_OK);
    ASSERT_EQ(files->CreateQVTObject(QVTOBJ_DATUM, 2, &datum), S_OK);
    // Four bytes are passed, the characters of ".lin" without the terminating zero.
    std::string type = ".lin";
    ASSERT_EQ(files->SetQVTObjectValues(datum, QVTDATUM_TYPE_ANSI,
                                        reinterpret_cast<BYTE*>(type.data()), 4),
              S_OK);
    std::string value = bytes;
    ASSERT_EQ(files->SetQVTObjectValues(datum, QVTDATUM_VALUE_ENCRYPTED,
                                        reinterpret_cast<BYTE*>(value.data()),
                                        static_cast<DWORD>(value.size())),
              S_OK);
    // The tree is joined from the bottom up, the datum into the data and the data into the file,
    // and must be complete before EncodeQVTObject turns the file object into bytes.
    ASSERT_EQ(files->AddAfterQVTObject(data, QVTDATA_DATUM, 0, &datum, 1), S_OK);
    ASSERT_EQ(files->SetQVTObjectValues(handle, QVTFILE_DATA, reinterpret_cast<BYTE*>(&data),
                                        sizeof data),
              S_OK);
    BYTE* encoded = nullptr;
    DWORD size = 0;
    ASSERT_EQ(files->EncodeQVTObject(QVTOBJ_FILE, handle, nullptr, &encoded, &size), S_OK);
    qvt::test::WriteFile(file, Bytes(encoded, encoded + size));
    files->QVTFree(encoded);
    for (QVT_HANDLE h : {datum, data, handle}) files->ReleaseQVTObject(h);
}

std::string PillowReads(const fs::path& file) {
    const auto result = qvt::test::RunTool({"/usr/bin/python3", BMP_INFO, file.string()});
    // On failure the tool's error text is returned, so a failed comparison in a test shows why the
    // picture could not be read.
    return result.exitCode == 0 ? result.output : result.errors;
}

void StamporTest::SetUpTestSuite() {
    // The last argument 0 keeps a value already set in the environment, so a developer can choose
    // another Qt platform.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ui::SetBackend(ui::BackendKind::Scripted);
    // One system root for the whole program: the software token, once loaded into the
    // process, keeps the credential store it read, so every suite must see the same one.
    if (shared_ != nullptr) return;
    shared_ = std::make_unique<Shared>();
    // The root comes first because the registry writes, the token import and the server
    // registrations below must land in it.
    shared_->root.emplace();
    shared_->home.emplace("stampor-home");
    // HOME and XDG_CONFIG_HOME point into the temporary folder, which keeps the settings of the
    // person running the tests out of the results.
    shared_->homeEnv.emplace("HOME", (shared_->home->Path() / "home").string());
    shared_->configEnv.emplace("XDG_CONFIG_HOME", (shared_->home->Path() / "config").string());
    // The software token as the install step lists it: its library and its provider on slot 2.
    {
        win::RegKey vendor;
        ASSERT_EQ(
            vendor.Create(HKEY_LOCAL_MACHINE,
                          "SOFTWARE\\Quenda Technologies\\Providers\\Quenda Technologies Inc.",
                          KEY_ALL_ACCESS),
            ERROR_SUCCESS);
        ASSERT_EQ(vendor.WriteString("DllName", SOFTTOKEN_MODULE), ERROR_SUCCESS);
        ASSERT_EQ(vendor.WriteDword("Quenda Stand Alone Cryptographic Provider", 2), ERROR_SUCCESS);
    }
    // The user's own credential on the token, brought there by another process.
    const auto credential = softtoken::test::MakeTestCredential(
        shared_->home->Path(), kOwnCredentialPassword, "Capture Owner");
    // The import has to finish before this process loads the token, which keeps the store as it
    // first read it. The password goes in on standard input.
    const auto imported = qvt::test::RunTool(
        {SOFTTOKEN_PROBE, SOFTTOKEN_MODULE, "--import", credential.file.string()},
        qvt::test::ToolOptions().Feed(kOwnCredentialPassword));
    ASSERT_EQ(imported.exitCode, 0) << imported.output << imported.errors;
    for (const char* server :
         {KQWBUTIL_SERVER, KQSIGN_SERVER, KQVERF_SERVER, KQENCR_SERVER, KQDECR_SERVER,
          KQESIGCTL_SERVER, KQRNDRSG_SERVER, QVTFF_SERVER, VQCREDS_SERVER, ZEDIVAZ_SERVER}) {
        ASSERT_EQ(qvt::test::RegisterServer(server), S_OK) << server;
    }
}

// Empty because the root must outlive the suite; CredentialFilesTest still calls it at the end of
// its own teardown.
void StamporTest::TearDownTestSuite() {}

void StamporTest::ReleaseShared() {
    // A run whose filter selected no test of this fixture never built the shared state.
    if (shared_ == nullptr) return;
    // The variables are restored before the folder they point into is removed.
    shared_->configEnv.reset();
    shared_->homeEnv.reset();
    shared_->root.reset();
    shared_->home.reset();
    shared_.reset();
}

void StamporTest::SetUp() {
    ScriptedTest::SetUp();
    ASSERT_NE(shared_, nullptr);
    folder_ = std::make_unique<qvt::test::TempDir>("stampor-test");
}

void StamporTest::TearDown() {
    // Rules left by a test that stopped early would otherwise answer the dialogs of the next one.
    ui::ClearAnswerRules();
    folder_.reset();
    ScriptedTest::TearDown();
}

void StamporTest::Run(const std::vector<std::string>& arguments, const std::string& rules) {
    std::string error;
    ASSERT_TRUE(ui::SetAnswerRules(rules, &error)) << error;
    std::vector<const char*> argv;
    // The pointers refer to the caller's strings, which outlive the application object. No program
    // name is put in front, just as main() passes argv + 1.
    for (const std::string& argument : arguments) argv.push_back(argument.c_str());
    {
        // The inner block destroys the application before the leftover rules are counted.
        // InitInstance returning FALSE is the MFC sign that no message loop should follow: the
        // dialogs have already run inside it.
        CStamporApp app(static_cast<int>(argv.size()), argv.data());
        EXPECT_FALSE(app.InitInstance());
    }
    // A leftover rule means that an expected dialog did not appear, so it fails the test; the list
    // must be read before ClearAnswerRules empties it.
    for (const std::string& rule : ui::UnusedAnswerRules())
        ADD_FAILURE() << "rule left over: " << rule;
    ui::ClearAnswerRules();
}

// Can be called after Run, which clears the answer rules but not the record of shown boxes.
std::vector<std::string> StamporTest::Messages() {
    std::vector<std::string> texts;
    for (const auto& box : ui::ShownMessageBoxes()) texts.push_back(box.text);
    return texts;
}

namespace {
std::string ClosedText(int control) {
    // Takes the first closed dialog that has the control. The fallback text makes a missing
    // completion page readable in the failed comparison.
    for (const auto& closed : ui::ClosedDialogs()) {
        if (const ui::WindowSnapshot* found = closed.snapshot.Find(control)) return found->text;
    }
    return "(no completion page)";
}
}  // namespace

std::string StamporTest::CompletionStatus() { return ClosedText(1055); }
std::string StamporTest::CompletionLine() { return ClosedText(1054); }

std::vector<std::string> StamporTest::TemporaryFiles() {
    std::vector<std::string> names;
    const std::string folder = win::TempFolder();
    if (folder.empty() || !fs::exists(folder)) return names;
    // Every entry is listed, folders included, so a test can compare the lists from before and
    // after a run to find leftovers.
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

fs::path StamporTest::CredentialFolder() { return MappedPath(GetCredentialFolders()); }

// A null `password` means none, which differs from a pointer to an empty string. A new control is
// made for each call, so no state carries over from one check to the next.
LONG StamporTest::Element(LONG id, const fs::path& file, const std::string* password,
                          std::string* data) {
    CVqcredsDispatch control;
    EXPECT_EQ(control.CreateDispatch(vqcreds::kVqcredsProgId), S_OK);
    std::optional<win::SecretString> secret;
    if (password != nullptr) secret.emplace(*password);
    return control.GetElement(id, file.string(), secret ? &*secret : nullptr, data);
}

std::string StamporTest::Subject(const fs::path& file, const std::string& password) {
    // Reads the credential as a PKCS#12 file without going through the program's own code. -legacy
    // lets OpenSSL 3 open files with older ciphers such as 40-bit RC2; -nokeys and -clcerts leave
    // just the owner's certificate, which the x509 call reads from standard input.
    const auto certificate =
        qvt::test::Openssl({"pkcs12", "-legacy", "-in", file.string(), "-passin",
                            "pass:" + password, "-nokeys", "-clcerts"});
    if (certificate.exitCode != 0) return "pkcs12 failed: " + certificate.errors;
    const auto subject = qvt::test::Openssl({"x509", "-noout", "-subject"},
                                            qvt::test::ToolOptions().Feed(certificate.output));
    return subject.output;
}

}  // namespace qvt::stampor::test
