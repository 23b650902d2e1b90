// What the credential manager's and the counter-sign dialog's tests share: a set of
// credentials made once for the suite by the credential control, and an empty credential
// folder (with its others folder) at the start of every test.
#pragma once

#include <string>

#include "StamporFixture.h"

namespace qvt::stampor::test {

// The credentials of the suite, in a folder of their own (copy them where a test needs them).
struct CredentialSet {
    fs::path ann;         // "CN=Ann Lee;O=Acme;C=DE;", password kAnnPassword, a preview
    fs::path bob;         // "CN=bob Brown;", password kBobPassword, no preview
    fs::path nameless;    // a subject without a name, no password, no preview
    fs::path admin;       // "CN=Zed Admin;O=Quenda;", password kAdminPassword, a preview
    fs::path bobPublic;   // bob's public credential
    fs::path annSigned;   // ann's counter-signed by admin
    std::string preview;  // the preview bitmap of ann and admin
};

inline constexpr char kAnnPassword[] = "Ann-Secret-1";
inline constexpr char kBobPassword[] = "Bob-Secret-2";
inline constexpr char kAdminPassword[] = "Admin-Secret-3";

class CredentialFilesTest : public StamporTest {
public:
    // The set lives in the suite's system root, which goes with the suite.
    static void TearDownTestSuite();

protected:
    explicit CredentialFilesTest(ui::BackendKind backend = ui::BackendKind::Scripted)
        : StamporTest(backend) {}
    void SetUp() override;

    // The suite's credentials, made at the first call.
    static const CredentialSet& Credentials();
    static fs::path OthersFolder() { return CredentialFolder() / "Others"; }
    // Copies a credential of the set into a folder under a name; the new path.
    static fs::path Place(const fs::path& credential, const fs::path& folder,
                          const std::string& name);
    // The names of the ".eid" files of a folder, sorted.
    static std::vector<std::string> EidFiles(const fs::path& folder);
};

}  // namespace qvt::stampor::test
