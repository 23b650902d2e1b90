/*
 * Sets up and tears down the surroundings that each test of the profile manager runs in. Keys,
 * certificates and profiles are made once per suite in a temporary folder, which the static
 * accessors read, while INI files, registry keys and logins belong to one test. Logged-in objects
 * can sit in two places, the code linked into the test program and the library loaded by name, so
 * teardown empties both. Settings and INI files have to be written before the call under test
 * reads them.
 */
#include "EntDeskTest.h"

#include <type_traits>

#include "testing/Tool.h"
#include "win/module.h"

namespace qvt::entprofile::test {

namespace {
// Lets TearDown learn whether the library is in use without calling Library(), which would load it
// just to find out.
bool g_libraryLoaded = false;
}  // namespace

// The static's initializer runs once, and the module is not released afterwards, so the resolved
// pointers stay good until the process ends. The checks are EXPECTs: a missing export leaves its
// slot null and the remaining names are still tried, so one run reports every missing name.
const EntExports& Library() {
    static const EntExports exports = [] {
        g_libraryLoaded = true;
        EntExports e;
        e.module = LoadLibrary(ENTPROFILEDESK_LIBRARY);
        EXPECT_NE(e.module, nullptr);
        const auto resolve = [&](auto& slot, const char* name) {
            // The slot is a reference to a typed function pointer; with the reference stripped,
            // its type is the cast's target, so each export gets the signature declared in
            // EntExports.
            slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(
                GetProcAddress(e.module, name));
            EXPECT_NE(slot, nullptr) << name;
        };
        resolve(e.initialize, "Ent_Initialize");
        resolve(e.unInitialize, "Ent_UnInitialize");
        resolve(e.getProfiles, "Ent_GetProfiles");
        resolve(e.getProfileFromCertificate, "Ent_GetProfileFromCertificate");
        resolve(e.freeProfiles, "Ent_FreeProfiles");
        resolve(e.getCertFromDN, "Ent_GetCertFromDN");
        resolve(e.enumCertsOfSpecifiedType, "Ent_EnumCertsOfSpecifiedType");
        resolve(e.enumCertsOfProfile, "Ent_EnumCertsOfProfile");
        resolve(e.freeCerts, "Ent_FreeCerts");
        resolve(e.getSupportedAlgs, "Ent_GetSupportedAlgs");
        resolve(e.freeAlgorithms, "Ent_FreeAlgorithms");
        resolve(e.isAlgSupported, "Ent_IsAlgSupported");
        resolve(e.getLoggedInObject, "Ent_GetLoggedInObject");
        resolve(e.createPages, "CreatePages");
        resolve(e.destroyPages, "DestroyPages");
        resolve(e.helpDisplay, "HelpDisplay");
        return e;
    }();
    return exports;
}

void EntDeskTest::SetUpTestSuite() {
    folder_ = std::make_unique<qvt::test::TempDir>("entdesk");
    const qvt::test::ToolResult made =
        qvt::test::RunTool({"bash", ENTKIT_MAKE_PROFILES, folder_->Path().string()});
    ASSERT_EQ(made.exitCode, 0) << made.errors;
    // A certificate whose common name holds parentheses, for the search filters.
    const std::string dir = folder_->Path().string();
    // The order matters: the first command writes the request paren.csr with Ann's key, and the
    // second reads it and has the CA sign it into paren.der.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"req", "-new", "-key", dir + "/ann.key", "-subj",
                                   "/O=Acme/OU=Sales/CN=Ann (Test)", "-out", dir + "/paren.csr"},
          std::vector<std::string>{"x509", "-req", "-in", dir + "/paren.csr", "-CA",
                                   dir + "/ca.pem", "-CAkey", dir + "/ca.key", "-set_serial",
                                   "0x0104", "-days", "3650", "-outform", "DER", "-out",
                                   dir + "/paren.der"}}) {
        const qvt::test::ToolResult result = qvt::test::Openssl(args);
        ASSERT_EQ(result.exitCode, 0) << result.errors;
    }
}

// File and Der dereference the folder, so they must not be called once this has run.
void EntDeskTest::TearDownTestSuite() { folder_.reset(); }

void EntDeskTest::SetUp() {
    ScriptedTest::SetUp();
    // The list and the last toolkit error outlast a single test. A login left over from an earlier
    // one could satisfy a call that should prompt, and an old code could pass for a new one.
    DeleteProfileObjs();
    TakeLastToolkitError();
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, kEntProfilesKey, 0, nullptr, 0, KEY_ALL_ACCESS,
                             nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

void EntDeskTest::TearDown() {
    DeleteProfileObjs();
    // The library's own logged-in objects go too (its users are balanced by then).
    if (g_libraryLoaded) Library().unInitialize();
    ScriptedTest::TearDown();
}

std::string EntDeskTest::File(const std::string& name) { return (folder_->Path() / name).string(); }

qvt::test::Bytes EntDeskTest::Der(const std::string& name) {
    return qvt::test::ReadFile(File(name));
}

// The lines need their own line ends. A second call with the same name goes to the same path, so a
// test that needs two INI files at once must name them differently.
std::string EntDeskTest::Ini(const std::string& lines, const std::string& name) {
    const std::string path = (systemRoot_.Path() / name).string();
    qvt::test::WriteFile(path, "[Entrust Settings]\n" + lines);
    return path;
}

void EntDeskTest::SetSetting(const char* name, const std::string& text) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, kQvtMainKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                             &key, nullptr),
              ERROR_SUCCESS);
    // The size of a REG_SZ value counts the terminating null, hence the added 1.
    RegSetValueEx(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                  static_cast<DWORD>(text.size() + 1));
    RegCloseKey(key);
}

void EntDeskTest::SetSetting(const char* name, DWORD value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, kQvtMainKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                             &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueEx(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(key);
}

// The click on OK comes last because it ends the dialog; an empty profile leaves the prompt's own
// profile text untouched.
void EntDeskTest::AnswerPrompt(const std::string& password, const std::string& profile) {
    auto steps = script().On(IDD_ENTKIT_LOGIN);
    if (!profile.empty()) steps.Type(IDC_ENTKIT_LOGIN_PROFILE, profile);
    steps.Type(IDC_ENTKIT_LOGIN_PASSWORD, password).Click(IDOK);
}

// Each text sits in its own heap string, so growth of the vector moves only the owning pointers
// and the addresses handed out stay valid, even for short texts stored inside the string object. A
// null password stays null and is not turned into an empty one.
EntrustProfile EntDeskTest::Profile(const std::string& profile, const std::string& ini,
                                    const char* password) {
    texts_.push_back(std::make_unique<std::string>(profile));
    char* profileText = texts_.back()->data();
    texts_.push_back(std::make_unique<std::string>(ini));
    char* iniText = texts_.back()->data();
    char* passwordText = nullptr;
    if (password != nullptr) {
        texts_.push_back(std::make_unique<std::string>(password));
        passwordText = texts_.back()->data();
    }
    return EntrustProfile{iniText, profileText, passwordText};
}

std::string EntDeskTest::ProfileOf(size_t index) {
    GString profile;
    LoggedInObjects().at(index)->QueryCurrentProfile(profile);
    return profile.c_str();
}

}  // namespace qvt::entprofile::test
