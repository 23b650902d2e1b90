// The CryptoAPI utility's recipient choice as its callers use it: the address book named in
// the registry, its recipient dialog and the certificate picker driven by a script, and the
// recipient certificates handed out and given back.
#include <cstring>
#include <filesystem>
#include <map>

#include "ProviderFixture.h"
#include "com/com_ptr.h"
#include "com/runtime.h"
#include "testing/Files.h"
#include "ui/script.h"
#include "wab/contacts.h"
#include "wab/wab_ids.h"

namespace workbench::test {
namespace {

using qvt::wab::Contact;

// Expected both when the recipient dialog is cancelled and when the registry names a library that
// does not exist.
constexpr HRESULT kAddressBookError = static_cast<HRESULT>(0x83ff040f);
// The picker's template and controls.
constexpr UINT kPicker = 201;
constexpr int kPickerList = 202;
constexpr int kPickerDescription = 203;

// A self-signed certificate (DER) for a common name.
std::string MakeCertificate(const std::string& name) {
    const qvt::test::TempDir folder("qvt_addrbook_cert");
    const std::string key = (folder.Path() / "key.pem").string();
    const std::string cert = (folder.Path() / "cert.der").string();
    // Each run generates a new key, so two calls for one name give different certificates;
    // Certificate below keeps the first.
    const auto result = qvt::test::Openssl(
        {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-subj",
         "/CN=" + name, "-days", "30", "-keyout", key, "-outform", "DER", "-out", cert});
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    return qvt::test::ReadText(cert);
}

// Makes a certificate once per name and then returns the same bytes, which lets a test compare a
// chosen certificate with Certificate("Bob Two") long after the contact was saved. The reference
// stays valid as names are added, because a std::map does not move its elements.
const std::string& Certificate(const std::string& name) {
    static std::map<std::string, std::string> made;
    auto found = made.find(name);
    if (found == made.end()) {
        found = made.emplace(name, MakeCertificate(name)).first;
    }
    return found->second;
}

// Each string in `certificates` is a common name that becomes one certificate, and an empty vector
// gives a person without any. The uid is what lists refer to, while the dialog's rows are selected
// by name.
Contact Person(std::string uid, std::string name, const std::vector<std::string>& certificates) {
    Contact contact;
    contact.uid = std::move(uid);
    contact.name = std::move(name);
    for (const std::string& subject : certificates) {
        contact.certificates.push_back({Certificate(subject), false});
    }
    return contact;
}

// Members are uids, not names, and may be those of other lists.
Contact List(std::string uid, std::string name, std::vector<std::string> members) {
    Contact contact;
    contact.kind = Contact::Kind::List;
    contact.uid = std::move(uid);
    contact.name = std::move(name);
    contact.members = std::move(members);
    return contact;
}

class AddressBookPickerTest : public VqWBUtilTest {
protected:
    void SetUp() override {
        // The last argument, 0, keeps a platform that the environment has already chosen.
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        qvt::ui::SetBackend(qvt::ui::BackendKind::Scripted);
        // The script and the records are shared by the whole process, so leftovers of an earlier
        // test are dropped before this one queues its own actions.
        qvt::ui::TestScript().Clear();
        qvt::ui::ClearRecords();
        qvt::ui::SetFailureHandler([](const std::string& message) { ADD_FAILURE() << message; });
        qvt::win::RegKey key;
        ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\WAB\\DLLPath", KEY_WRITE),
                  ERROR_SUCCESS);
        // The empty value name is the key's default value, which holds the path of the address
        // book library. The last test overwrites it to make the library missing.
        ASSERT_EQ(key.WriteString("", QVT_WAB_LIBRARY), ERROR_SUCCESS);
        VqWBUtilTest::SetUp();
    }
    void TearDown() override {
        VqWBUtilTest::TearDown();
        // An action still pending means that a window the test expected never appeared, which the
        // returned certificates alone might not show.
        for (const std::string& action : qvt::ui::TestScript().Pending()) {
            ADD_FAILURE() << "action left in the script: " << action;
        }
        qvt::ui::TestScript().Clear();
        qvt::ui::SetFailureHandler(nullptr);
    }

    static qvt::ui::Script& script() { return qvt::ui::TestScript(); }

    // The chosen certificates as (name, certificate) pairs, given back through the free method.
    std::vector<std::pair<std::string, std::string>> Choose(HRESULT expected = S_OK) {
        // Starts with a count of 99 and a pointer that is no entry array, so the method has to set
        // both fields itself, even when it fails or finds nobody. A field left alone would break
        // the loop or the null check below.
        ENCKEYINFO_ARR keys{99, reinterpret_cast<ENCKEYINFO*>(&keys)};
        EXPECT_EQ(utility_->EnumAddrBookKeyCerts(&keys), expected);
        std::vector<std::pair<std::string, std::string>> chosen;
        for (DWORD i = 0; i < keys.nkeys; ++i) {
            const ENCKEYINFO& entry = keys.pkeyinfo[i];
            EXPECT_NE(entry.szcertstring, nullptr);
            EXPECT_NE(std::strstr(entry.szcertstring, "Subject:"), nullptr);
            EXPECT_EQ(entry.lKeyExpired, 0);
            // The certificate is copied by its length, since DER may contain zero bytes, and
            // before the free call below releases the entries.
            chosen.emplace_back(entry.szname,
                                std::string(reinterpret_cast<const char*>(entry.certblob.pbData),
                                            entry.certblob.cbData));
        }
        if (keys.nkeys == 0) {
            EXPECT_EQ(keys.pkeyinfo, nullptr);
        }
        // Runs for an empty array as well: freeing it must succeed and leave the pointer null.
        EXPECT_EQ(utility_->VqWBUtilFree(eEncKeyInfoArr, reinterpret_cast<LPSTR>(&keys)), S_OK);
        EXPECT_EQ(keys.pkeyinfo, nullptr);
        return chosen;
    }
};

// Follows the three outcomes for a person. Team leads to Alice, whose single certificate is taken
// without asking, and to Carol, who has none and causes the warning. Bob has three, so the picker
// opens for him. Of the three persons, two entries remain.
TEST_F(AddressBookPickerTest, ListsExpandPersonsWithoutCertificatesAreWarnedAndThePickerPicks) {
    ASSERT_EQ(qvt::wab::SaveContact(Person("alice", "Alice", {"Alice Example"})), ERROR_SUCCESS);
    ASSERT_EQ(qvt::wab::SaveContact(Person("bob", "Bob", {"Bob Two", "Bob One", "Bob Three"})),
              ERROR_SUCCESS);
    ASSERT_EQ(qvt::wab::SaveContact(Person("carol", "Carol", {})), ERROR_SUCCESS);
    // Two lists that contain each other: each is walked once.
    ASSERT_EQ(qvt::wab::SaveContact(List("team", "Team", {"alice", "carol", "inner"})),
              ERROR_SUCCESS);
    ASSERT_EQ(qvt::wab::SaveContact(List("inner", "Inner", {"team"})), ERROR_SUCCESS);

    // The actions are queued before Choose runs, because the windows open and close inside that
    // one provider call.
    script()
        .On(IDD_WAB_RECIPIENTS)
        .Inspect([](const qvt::ui::WindowSnapshot& dialog) {
            EXPECT_EQ(dialog.text, "Select Recipients");
            EXPECT_EQ(dialog.Control(IDC_WAB_ADD).text, "To ->");
        })
        .SelectRow(IDC_WAB_ENTRIES, "Team")
        .Click(IDC_WAB_ADD)
        .SelectRow(IDC_WAB_ENTRIES, "Bob")
        .Click(IDC_WAB_ADD)
        .Click(IDOK);
    script().ExpectMessageBox(
        "The recipient \"Carol\" does not have a digital id, and therefore cannot be added as a "
        "recipient.",
        IDOK);
    script()
        .On(kPicker)
        .Inspect([](const qvt::ui::WindowSnapshot& picker) {
            EXPECT_EQ(picker.text, "Which certificate for this recipient do you want to use?");
            // Bob's certificates were saved as Two, One, Three, so this order shows that the
            // picker sorts them by name.
            EXPECT_EQ(picker.Control(kPickerList).entries,
                      (std::vector<std::string>{"Bob One", "Bob Three", "Bob Two"}));
            // Nothing has been selected by the script yet: the picker opens with its first row
            // described.
            EXPECT_NE(picker.Control(kPickerDescription).text.find("Bob One"), std::string::npos);
        })
        .SelectRow(kPickerList, "Bob Two")
        .Inspect([](const qvt::ui::WindowSnapshot& picker) {
            EXPECT_NE(picker.Control(kPickerDescription).text.find("Bob Two"), std::string::npos);
        })
        .Click(IDOK);

    const auto chosen = Choose();
    ASSERT_EQ(chosen.size(), 2u);
    EXPECT_EQ(chosen[0],
              std::make_pair(std::string("Alice Example"), Certificate("Alice Example")));
    EXPECT_EQ(chosen[1], std::make_pair(std::string("Bob Two"), Certificate("Bob Two")));
    // Checked before the first record is read, as indexing an empty list would be undefined.
    ASSERT_FALSE(qvt::ui::ShownMessageBoxes().empty());
    EXPECT_EQ(qvt::ui::ShownMessageBoxes()[0].caption, "Warning : Certificate Selection");
}

// Cancelling the picker drops only that person: the call still returns S_OK, with no entries here
// because Bob was the only one. Cancelling the recipient dialog, in contrast, is an error.
TEST_F(AddressBookPickerTest, CancellingThePickerSkipsThePerson) {
    ASSERT_EQ(qvt::wab::SaveContact(Person("bob", "Bob", {"Bob One", "Bob Two"})), ERROR_SUCCESS);
    script()
        .On(IDD_WAB_RECIPIENTS)
        .SelectRow(IDC_WAB_ENTRIES, "Bob")
        .Click(IDC_WAB_ADD)
        .Click(IDOK);
    script().On(kPicker).Click(IDCANCEL);
    EXPECT_TRUE(Choose().empty());
}

TEST_F(AddressBookPickerTest, AThumbprintWithoutItsCertificateIsSkipped) {
    // A contact file written by hand: its certificate never reached the certificate stores.
    const std::filesystem::path folder = qvt::wab::ContactsFolder();
    // No contact has been saved through SaveContact in this test, so the folder may not exist yet.
    std::filesystem::create_directories(folder);
    qvt::test::WriteFile(folder / "dave.vcf",
                         qvt::wab::FormatVCard(Person("dave", "Dave", {"Dave Example"})));
    script()
        .On(IDD_WAB_RECIPIENTS)
        .SelectRow(IDC_WAB_ENTRIES, "Dave")
        .Click(IDC_WAB_ADD)
        .Click(IDOK);
    // Success without entries; neither a picker nor a message box is scripted for Dave.
    EXPECT_TRUE(Choose().empty());
}

// Makes three calls against one saved contact, from the dialog cancelled, to confirmed while
// empty, to no library at all. The last comes at the end because it changes the registry value
// that the others need.
TEST_F(AddressBookPickerTest, TheDialogCancelledOrTheAddressBookMissing) {
    ASSERT_EQ(qvt::wab::SaveContact(Person("alice", "Alice", {"Alice Example"})), ERROR_SUCCESS);
    script().On(IDD_WAB_RECIPIENTS).Click(IDCANCEL);
    EXPECT_TRUE(Choose(kAddressBookError).empty());

    // Confirmed without anybody: no entries, and success.
    script().On(IDD_WAB_RECIPIENTS).Click(IDOK);
    EXPECT_TRUE(Choose().empty());

    qvt::win::RegKey key;
    ASSERT_EQ(key.Open(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\WAB\\DLLPath", KEY_WRITE),
              ERROR_SUCCESS);
    ASSERT_EQ(key.WriteString("", "/nonexistent/libqvtwab.so"), ERROR_SUCCESS);
    // No window is scripted for this call, since the error has to come before any dialog opens.
    EXPECT_TRUE(Choose(kAddressBookError).empty());
}

}  // namespace
}  // namespace workbench::test
