// The fixture of the profile manager's tests: the toolkit stand-in's profiles made by the
// openssl command once per program, a fresh system root per test with the stored profile
// list's key, INI files of that root, and the list of logged-in objects emptied around
// each test; a loopback directory for the search tests; and the built library with its
// exports, loaded once per process as an outside program loads it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "ProfileState.h"
#include "ToolkitOps.h"
#include "testing/Bytes.h"
#include "testing/Files.h"
#include "testing/LoopbackDirectory.h"
#include "testing/SystemRoot.h"
#include "ui/testing/scripted_test.h"
#include "win/registry.h"

namespace qvt::entprofile::test {

// The library's exports, resolved by name.
struct EntExports {
    HMODULE module = nullptr;
    decltype(&Ent_Initialize) initialize = nullptr;
    decltype(&Ent_UnInitialize) unInitialize = nullptr;
    decltype(&Ent_GetProfiles) getProfiles = nullptr;
    decltype(&Ent_GetProfileFromCertificate) getProfileFromCertificate = nullptr;
    decltype(&Ent_FreeProfiles) freeProfiles = nullptr;
    decltype(&Ent_GetCertFromDN) getCertFromDN = nullptr;
    decltype(&Ent_EnumCertsOfSpecifiedType) enumCertsOfSpecifiedType = nullptr;
    decltype(&Ent_EnumCertsOfProfile) enumCertsOfProfile = nullptr;
    decltype(&Ent_FreeCerts) freeCerts = nullptr;
    decltype(&Ent_GetSupportedAlgs) getSupportedAlgs = nullptr;
    decltype(&Ent_FreeAlgorithms) freeAlgorithms = nullptr;
    decltype(&Ent_IsAlgSupported) isAlgSupported = nullptr;
    decltype(&Ent_GetLoggedInObject) getLoggedInObject = nullptr;
    decltype(&CreatePages) createPages = nullptr;
    decltype(&DestroyPages) destroyPages = nullptr;
    decltype(&HelpDisplay) helpDisplay = nullptr;
};
// Loads the library at the first call (every export must resolve) and keeps it loaded.
const EntExports& Library();

class EntDeskTest : public ui::testing::ScriptedTest {
protected:
    explicit EntDeskTest(ui::BackendKind backend = ui::BackendKind::Scripted)
        : ScriptedTest(backend) {}

    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;

    // A file of the profiles' folder (see make-profiles.sh), and its bytes.
    static std::string File(const std::string& name);
    static qvt::test::Bytes Der(const std::string& name);
    // An INI file of the test's system root with the Entrust section's lines.
    std::string Ini(const std::string& lines, const std::string& name = "entrust.ini");
    // A setting of the main key under HKEY_CURRENT_USER.
    void SetSetting(const char* name, const std::string& text);
    void SetSetting(const char* name, DWORD value);
    // Answers the next login prompt with a password (and another profile path when given).
    void AnswerPrompt(const std::string& password, const std::string& profile = "");

    // A profile record over texts that live as long as the test.
    EntrustProfile Profile(const std::string& profile, const std::string& ini,
                           const char* password = nullptr);
    // The current profile file of the object at `index` of the list.
    static std::string ProfileOf(size_t index);

    qvt::test::SystemRoot systemRoot_;

private:
    std::vector<std::unique_ptr<std::string>> texts_;
    static inline std::unique_ptr<qvt::test::TempDir> folder_;
};

// The directory of the search tests, one slapd for the suite: Ann's, Bob's and Carl's
// entries with their certificates, and an entry whose name holds parentheses.
class EntDeskDirectoryTest : public EntDeskTest {
protected:
    static void SetUpTestSuite() {
        EntDeskTest::SetUpTestSuite();
        using qvt::test::DirectoryEntry;
        using qvt::test::TextValue;
        auto person = [](std::string dn, std::string cn, const qvt::test::Bytes& certificate) {
            return DirectoryEntry{std::move(dn),
                                  {"inetOrgPerson"},
                                  {TextValue("cn", cn),
                                   TextValue("sn", cn),
                                   {"userCertificate;binary", certificate}}};
        };
        // Entries of the unit carry its name, so that filters on "ou" find them.
        auto seller = [&](std::string dn, std::string cn, const qvt::test::Bytes& certificate) {
            DirectoryEntry entry = person(std::move(dn), std::move(cn), certificate);
            entry.values.push_back(TextValue("ou", "Sales"));
            return entry;
        };
        qvt::test::DirectoryOptions options;
        options.entries = {
            {"o=Acme", {"organization"}, {TextValue("o", "Acme")}},
            person("cn=Ann Lee,o=Acme", "Ann Lee", Der("enc.der")),
            person("cn=Bob,o=Acme", "Bob", Der("bob.der")),
            {"ou=Sales,o=Acme", {"organizationalUnit"}, {TextValue("ou", "Sales")}},
            seller("cn=Carl,ou=Sales,o=Acme", "Carl", Der("carl.der")),
            seller("cn=Ann \\28Test\\29,ou=Sales,o=Acme", "Ann (Test)", Der("paren.der")),
            seller("cn=Ann Tester,ou=Sales,o=Acme", "Ann Tester", Der("sign.der")),
        };
        directory_ = std::make_unique<qvt::test::LoopbackDirectory>(options);
    }
    static void TearDownTestSuite() {
        directory_.reset();
        EntDeskTest::TearDownTestSuite();
    }
    void SetUp() override {
        EntDeskTest::SetUp();
        ini_ =
            Ini("Server=127.0.0.1+" + std::to_string(directory_->Port()) + "\nSearchBase=o=Acme\n");
    }

    // The DER subject name of a certificate file.
    static qvt::test::Bytes SubjectOf(const std::string& name) {
        qvt::test::Bytes cert = Der(name);
        ZUL_DATA_BLOB blob{static_cast<DWORD>(cert.size()), cert.data()};
        ZUL_DATA_BLOB subject{};
        EXPECT_EQ(GetSubjectNameDER(&blob, &subject), 1) << name;
        qvt::test::Bytes bytes(subject.pbData, subject.pbData + subject.cbData);
        std::free(subject.pbData);
        return bytes;
    }
    static ZUL_DATA_BLOB Blob(qvt::test::Bytes& bytes) {
        return ZUL_DATA_BLOB{static_cast<DWORD>(bytes.size()), bytes.data()};
    }

    static inline std::unique_ptr<qvt::test::LoopbackDirectory> directory_;
    std::string ini_;
};

}  // namespace qvt::entprofile::test
