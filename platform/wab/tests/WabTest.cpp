// The address book: vCard texts, the contact store, and the address-book objects reached as
// their callers reach them (the library named in the registry, WABOpen, the recipient dialog
// driven by a script).

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "capi/wincrypt.h"
#include "testing/Files.h"
#include "testing/SystemRoot.h"
#include "testing/Tool.h"
#include "ui/testing/scripted_test.h"
#include "wab/contacts.h"
#include "wab/wabapi.h"
#include "win/module.h"
#include "win/reg_key.h"
#include "win/registry.h"

namespace qvt::wab {
namespace {

using Kind = Contact::Kind;

// A self-signed certificate (DER) with the given common name; key usage as given.
std::string MakeCertificate(const std::string& name) {
    // OpenSSL writes the key and the certificate to files here, and the certificate is read back
    // into a string, so the caller gets bytes that do not depend on the folder.
    const qvt::test::TempDir folder("qvt_wab_cert");
    const std::string key = (folder.Path() / "key.pem").string();
    const std::string cert = (folder.Path() / "cert.der").string();
    const auto result = qvt::test::Openssl(
        {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-subj",
         "/CN=" + name, "-days", "30", "-keyout", key, "-outform", "DER", "-out", cert});
    // EXPECT rather than ASSERT, because gtest's fatal assertions return without a value and so
    // cannot be used in a function that returns a string.
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    return qvt::test::ReadText(cert);
}

// Made on first use and then kept for the whole process. Each run of MakeCertificate generates a
// new key, so a second call would give different bytes, and comparing a stored certificate with
// CertificateA() would fail.
const std::string& CertificateA() {
    static const std::string der = MakeCertificate("Alice A");
    return der;
}
// A second certificate with its own key, so that tests can tell two certificates of one person
// apart by their bytes and thumbprints.
const std::string& CertificateB() {
    static const std::string der = MakeCertificate("Alice B");
    return der;
}

// Leaves kind at the default of Contact, which the tests expect to be Kind::Person.
Contact Person(std::string uid, std::string name, std::vector<ContactCertificate> certs = {}) {
    Contact contact;
    contact.uid = std::move(uid);
    contact.name = std::move(name);
    contact.emails = {contact.uid + "@example.org"};
    contact.certificates = std::move(certs);
    return contact;
}

// Members are given by uid, not by name. Nothing here checks that they exist, so a test can put in
// a uid that has no entry.
Contact List(std::string uid, std::string name, std::vector<std::string> members) {
    Contact contact;
    contact.kind = Kind::List;
    contact.uid = std::move(uid);
    contact.name = std::move(name);
    contact.members = std::move(members);
    return contact;
}

// ---- vCard texts
// ---------------------------------------------------------------------------------

TEST(VCardTest, EntriesSurviveFormattingAndParsing) {
    // The name holds the characters that have a meaning of their own in a vCard (semicolon, comma,
    // backslash, line break), plus quotes and non-ASCII letters. A missing escape on writing, or a
    // missing unescape on reading, shows up in the comparison of names below.
    Contact alice = Person("alice", "Alice \"A\" Example; Jr., \\ née\nZoë");
    alice.emails.push_back("second@example.org");
    // 300 bytes become 400 base64 characters, which cannot fit on one line and so force folding.
    // Neither value is a real certificate: formatting and parsing carry the bytes through as they
    // are, and it is SaveContact that checks them. The second value is given its length
    // explicitly, as binary data should be.
    alice.certificates = {{std::string(300, 'x'), false},
                          {std::string("\x30\x03\x02\x01\x01", 5), true}};
    const std::string text = FormatVCard(alice);
    // Measures each line without its CRLF; start then skips the two characters of the line end.
    // The limit counts octets, so the two-byte letters in the name count twice.
    for (size_t start = 0, end; (end = text.find("\r\n", start)) != std::string::npos;
         start = end + 2) {
        EXPECT_LE(end - start, 75u) << "line longer than 75 octets";
    }
    const auto back = ParseVCard(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->kind, Kind::Person);
    EXPECT_EQ(back->uid, "alice");
    EXPECT_EQ(back->name, alice.name);
    EXPECT_EQ(back->emails, alice.emails);
    ASSERT_EQ(back->certificates.size(), 2u);
    EXPECT_EQ(back->certificates[0].der, alice.certificates[0].der);
    EXPECT_FALSE(back->certificates[0].isDefault);
    EXPECT_EQ(back->certificates[1].der, alice.certificates[1].der);
    EXPECT_TRUE(back->certificates[1].isDefault);

    // A list takes the same round trip, and its members must come back in the order given.
    const auto team = ParseVCard(FormatVCard(List("team", "Team", {"alice", "bob"})));
    ASSERT_TRUE(team);
    EXPECT_EQ(team->kind, Kind::List);
    EXPECT_EQ(team->members, (std::vector<std::string>{"alice", "bob"}));
}

TEST(VCardTest, OtherWritersFormsAreRead) {
    // vCard 3.0 with a group prefix, LF line ends, a folded line and the address-book
    // server's list form.
    const auto v3 = ParseVCard(
        "BEGIN:VCARD\nVERSION:3.0\nUID:carol\nitem1.FN:Carol\n  Example\n"
        "KEY;TYPE=X509;TYPE=PREF;ENCODING=b:MAMCAQE=\nX-ADDRESSBOOKSERVER-KIND:group\n"
        "X-ADDRESSBOOKSERVER-MEMBER:urn:uuid:dave\nEND:VCARD\n");
    ASSERT_TRUE(v3);
    // Unfolding removes the line break and one space after it. The continuation line starts with
    // two spaces, so the second one stays and separates "Carol" from "Example".
    EXPECT_EQ(v3->name, "Carol Example");
    EXPECT_EQ(v3->kind, Kind::List);
    // The urn:uuid: prefix is taken off, leaving the bare uid that Contact::members holds.
    EXPECT_EQ(v3->members, std::vector<std::string>{"dave"});
    ASSERT_EQ(v3->certificates.size(), 1u);
    // MAMCAQE= decodes to the five bytes 30 03 02 01 01. TYPE=PREF on the same line is what makes
    // this certificate the default.
    EXPECT_EQ(v3->certificates[0].der, std::string("\x30\x03\x02\x01\x01", 5));
    EXPECT_TRUE(v3->certificates[0].isDefault);
}

TEST(VCardTest, TextsThatAreNotOneEntryAreRefused) {
    // Several rows lack an FN line as well, but that is not why they are refused: the entry parsed
    // after the loop has none either and is accepted.
    const struct {
        const char* what;
        const char* text;
    } rows[] = {
        {"empty", ""},
        {"no end", "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:a\r\n"},
        {"no version", "BEGIN:VCARD\r\nUID:a\r\nFN:A\r\nEND:VCARD\r\n"},
        {"version 2.1", "BEGIN:VCARD\r\nVERSION:2.1\r\nUID:a\r\nEND:VCARD\r\n"},
        {"no uid", "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:A\r\nEND:VCARD\r\n"},
        {"uid with a path", "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:../../x\r\nEND:VCARD\r\n"},
        {"uid with a slash", "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:a/b\r\nEND:VCARD\r\n"},
        {"hidden uid", "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:.a\r\nEND:VCARD\r\n"},
        {"nested", "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:a\r\nBEGIN:VCARD\r\nEND:VCARD\r\n"},
        {"line without colon", "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:a\r\nFN\r\nEND:VCARD\r\n"},
    };
    for (const auto& row : rows) {
        // A non-fatal check, so one wrongly accepted text does not hide the rows after it;
        // row.what names the row in the failure.
        EXPECT_FALSE(ParseVCard(row.text)) << row.what;
    }
    // A certificate that is not base64, or has too much padding, is left out, not the entry.
    const auto entry = ParseVCard(
        "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:a\r\nKEY:data:application/pkix-cert;base64,====\r\n"
        "KEY:data:application/pkix-cert;base64,M*==\r\nMEMBER:urn:uuid:../b\r\nEND:VCARD\r\n");
    ASSERT_TRUE(entry);
    // The first KEY is nothing but padding, and the second has a '*', which is outside the base64
    // alphabet.
    EXPECT_TRUE(entry->certificates.empty());
    // The member "../b" is dropped for the same reason that a uid with a path is refused, but here
    // the entry itself survives.
    EXPECT_TRUE(entry->members.empty());
}

// ---- The contact store
// ---------------------------------------------------------------------------

class ContactStoreTest : public qvt::test::SystemRootTest {};

TEST_F(ContactStoreTest, EntriesPersistInUidOrderAndForeignFilesAreSkipped) {
    // Saved as bob, alice, team, so that the uid order expected below cannot come from the order
    // of saving.
    ASSERT_EQ(SaveContact(Person("bob", "Bob")), ERROR_SUCCESS);
    ASSERT_EQ(SaveContact(Person("alice", "Alice", {{CertificateA(), true}})), ERROR_SUCCESS);
    ASSERT_EQ(SaveContact(List("team", "Team", {"bob", "alice"})), ERROR_SUCCESS);
    const std::filesystem::path folder = ContactsFolder();
    // A file whose UID is another entry's, and one that is no vCard, are not entries.
    qvt::test::WriteFile(folder / "mallory.vcf", FormatVCard(Person("alice", "Mallory")));
    qvt::test::WriteFile(folder / "junk.vcf", std::string_view("not a card"));

    struct stat info {};
    ASSERT_EQ(stat((folder / "alice.vcf").c_str(), &info), 0);
    // The mask drops the file type bits. What remains must be read and write for the owner and
    // nothing for group or others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    const std::vector<Contact> contacts = ReadContacts();
    // Five files are in the folder, but mallory.vcf and junk.vcf do not count. The entries are
    // sorted by uid, while the members inside a list keep their own order: bob before alice.
    ASSERT_EQ(contacts.size(), 3u);
    EXPECT_EQ(contacts[0].uid, "alice");
    EXPECT_EQ(contacts[1].uid, "bob");
    EXPECT_EQ(contacts[2].members, (std::vector<std::string>{"bob", "alice"}));
    // The file mallory.vcf exists, but the uid inside it is alice, so looking it up by file name
    // must find nothing either.
    EXPECT_FALSE(ReadContact("mallory"));

    ASSERT_EQ(SaveContact(Person("bob", "Robert")), ERROR_SUCCESS);  // replaced
    EXPECT_EQ(ReadContact("bob")->name, "Robert");
    EXPECT_EQ(RemoveContact("bob"), ERROR_SUCCESS);
    // Removing an entry that is already gone is reported as an error, not taken as success.
    EXPECT_EQ(RemoveContact("bob"), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(ReadContact("bob"));
}

TEST_F(ContactStoreTest, NamesOutsideTheFolderAndBadCertificatesAreRefused) {
    // The uid becomes the file name, as in alice.vcf, so one with a path in it would lead out of
    // the contacts folder. Members of a list and the uid given to RemoveContact are held to the
    // same rule.
    EXPECT_EQ(SaveContact(Person("../escape", "X")), static_cast<DWORD>(ERROR_INVALID_NAME));
    EXPECT_EQ(SaveContact(List("team", "Team", {"a/b"})), static_cast<DWORD>(ERROR_INVALID_NAME));
    EXPECT_EQ(RemoveContact("../x"), static_cast<DWORD>(ERROR_INVALID_NAME));
    EXPECT_EQ(SaveContact(Person("eve", "Eve", {{"not a certificate", false}})),
              static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // The refusal must leave no entry behind, not even one without the bad certificate.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(ContactsFolder()) / "eve.vcf"));
}

TEST_F(ContactStoreTest, APersonsCertificatesGoToTheAddressBookStore) {
    // Both certificates have to reach the store, not just the default one.
    ASSERT_EQ(
        SaveContact(Person("alice", "Alice", {{CertificateA(), false}, {CertificateB(), true}})),
        ERROR_SUCCESS);
    HCERTSTORE store = CertOpenSystemStore(0, "AddressBook");
    ASSERT_NE(store, nullptr);
    for (const std::string* der : {&CertificateA(), &CertificateB()}) {
        // A local, non-const copy, because the blob below points into its buffer. It has to stay
        // alive until the search is done.
        std::string hash = Thumbprint(*der);
        CRYPT_HASH_BLOB blob{static_cast<DWORD>(hash.size()), reinterpret_cast<BYTE*>(hash.data())};
        PCCERT_CONTEXT found = CertFindCertificateInStore(store, X509_ASN_ENCODING, 0,
                                                          CERT_FIND_SHA1_HASH, &blob, nullptr);
        ASSERT_NE(found, nullptr);
        // The search went by hash; this compares the whole encoded certificate with the one that
        // was saved.
        EXPECT_EQ(
            std::string(reinterpret_cast<const char*>(found->pbCertEncoded), found->cbCertEncoded),
            *der);
        // The search hands out a context that the caller must free, and it is given back before
        // the store is closed.
        CertFreeCertificateContext(found);
    }
    CertCloseStore(store, 0);
}

// ---- The address-book objects
// --------------------------------------------------------------------

// The library as its callers find it: through the registry's DLLPath and WABOpen.
class AddressBookTest : public qvt::ui::testing::ScriptedTest {
protected:
    void SetUp() override {
        ScriptedTest::SetUp();
        qvt::win::RegKey key;
        ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\WAB\\DLLPath", KEY_WRITE),
                  ERROR_SUCCESS);
        // The path has to be in the registry before the lookup below, which finds the library as a
        // caller would and does not use QVT_WAB_LIBRARY directly.
        ASSERT_EQ(key.WriteString("", QVT_WAB_LIBRARY), ERROR_SUCCESS);
        qvt::win::RegKey reader;
        ASSERT_EQ(reader.Open(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\WAB\\DLLPath", KEY_READ),
                  ERROR_SUCCESS);
        const std::string path = reader.ReadString("").ValueOr("");
        module_ = LoadLibrary(path.c_str());
        ASSERT_NE(module_, nullptr);
        auto open = reinterpret_cast<LPWABOPEN>(GetProcAddress(module_, "WABOpen"));
        ASSERT_NE(open, nullptr);
        // One call gives both objects: the address book, and the object whose FreeBuffer releases
        // the memory that the address book hands out.
        ASSERT_EQ(open(&book_, &wab_, nullptr, 0), S_OK);

        // The tests rely on this order and on the flags: A comes first and is not the default, B
        // comes second and is.
        ASSERT_EQ(SaveContact(
                      Person("alice", "Alice", {{CertificateA(), false}, {CertificateB(), true}})),
                  ERROR_SUCCESS);
        ASSERT_EQ(SaveContact(Person("bob", "Bob")), ERROR_SUCCESS);
        // No entry "gone" is ever saved. It stands for a member whose entry no longer exists, and
        // saving the list must still succeed.
        ASSERT_EQ(SaveContact(List("team", "Team", {"bob", "gone", "alice"})), ERROR_SUCCESS);
    }
    void TearDown() override {
        // The pointers can be null, since gtest runs TearDown even when an ASSERT has stopped
        // SetUp. Both objects are released before FreeLibrary, because their code lives in the
        // library and a later Release would call into unloaded memory.
        if (book_ != nullptr) book_->Release();
        if (wab_ != nullptr) wab_->Release();
        if (module_ != nullptr) FreeLibrary(module_);
        ScriptedTest::TearDown();
    }

    // Opens an entry; its object type in *type.
    IUnknown* Open(const std::string& entryId, ULONG* type) {
        // An entry id is a kind letter followed by the uid: "Palice" for a person, "Lteam" for a
        // list. It is passed with its length, without a terminator. The caller owns the returned
        // object and must release it; after a failure it may be null, so callers check it.
        IUnknown* object = nullptr;
        EXPECT_EQ(book_->OpenEntry(static_cast<ULONG>(entryId.size()),
                                   reinterpret_cast<LPENTRYID>(const_cast<char*>(entryId.data())),
                                   nullptr, 0, type, &object),
                  S_OK);
        return object;
    }

    // Walks a container's contents table a row at a time, as the system's callers do.
    std::vector<std::pair<std::string, ULONG>> Members(IMAPIContainer* container) {
        std::vector<std::pair<std::string, ULONG>> members;
        IMAPITable* table = nullptr;
        EXPECT_EQ(container->GetContentsTable(0, &table), S_OK);
        // The order of the columns fixes the positions in each row: lpProps[0] is the name and
        // lpProps[1] the object type.
        SizedSPropTagArray<2> columns{2, {PR_DISPLAY_NAME, PR_OBJECT_TYPE}};
        EXPECT_EQ(table->SetColumns(columns.get(), 0), S_OK);
        EXPECT_EQ(table->SeekRow(BOOKMARK_BEGINNING, 0, nullptr), S_OK);
        for (;;) {
            LPSRowSet rows = nullptr;
            EXPECT_EQ(table->QueryRows(1, 0, &rows), S_OK);
            // An empty row set marks the end of the table. The answer is kept in a variable
            // because rows is freed before the loop is left.
            const bool end = rows->cRows == 0;
            if (!end) {
                EXPECT_EQ(rows->aRow[0].cValues, 2u);
                // Copies the name into a std::string, since the text it points to goes away with
                // the row's properties.
                members.emplace_back(rows->aRow[0].lpProps[0].Value.lpszA,
                                     static_cast<ULONG>(rows->aRow[0].lpProps[1].Value.l));
                // A row's properties are an allocation of their own, which freeing the row set
                // does not cover. They go first, as the pointer to them is read from the row set.
                EXPECT_EQ(wab_->FreeBuffer(rows->aRow[0].lpProps), S_OK);
            }
            EXPECT_EQ(wab_->FreeBuffer(rows), S_OK);
            if (end) break;
        }
        table->Release();
        return members;
    }

    // The recipient dialog with the system's texts.
    HRESULT Address(LPADRLIST* list) {
        // Writable arrays rather than literals, because ADRPARM takes its texts as non-const
        // pointers. They need to live only until Address returns, as the dialog is modal.
        char caption[] = "Select Recipients";
        char newEntry[] = "Please enter a new contact:";
        char well[] = "Selected recipients:";
        char to[] = "To";
        LPSTR titles[] = {to};
        ULONG types[] = {MAPI_TO};
        ADRPARM parameters{
            0, nullptr, DIALOG_MODAL | AB_RESOLVE, caption, newEntry, well, 1, 0, titles, types};
        ULONG_PTR parent = 0;
        return book_->Address(&parent, &parameters, list);
    }

    HMODULE module_ = nullptr;
    LPADRBOOK book_ = nullptr;
    LPWABOBJECT wab_ = nullptr;
    qvt::test::SystemRoot root_;
};

TEST_F(AddressBookTest, APersonAnswersNameAddressesAndCertificateThumbprints) {
    ULONG type = 0;
    // The cast is unchecked; the object type returned beside the pointer is what confirms that
    // this is a person.
    auto* person = static_cast<IMailUser*>(Open("Palice", &type));
    ASSERT_NE(person, nullptr);
    EXPECT_EQ(type, MAPI_MAILUSER);
    SizedSPropTagArray<3> tags{
        3, {PR_DISPLAY_NAME, PR_USER_X509_CERTIFICATE, PR_CONTACT_EMAIL_ADDRESSES}};
    ULONG count = 0;
    LPSPropValue values = nullptr;
    // S_OK means that every requested property was found. The values come back in the order of the
    // tags, so values[1] holds the certificates.
    ASSERT_EQ(person->GetProps(tags.get(), 0, &count, &values), S_OK);
    ASSERT_EQ(count, 3u);
    EXPECT_STREQ(values[0].Value.lpszA, "Alice");
    ASSERT_EQ(values[1].ulPropTag, PR_USER_X509_CERTIFICATE);
    ASSERT_EQ(values[1].Value.MVbin.cValues, 2u);
    // Each value: {0x0020, 5, default byte} {0x0022, 24, SHA-1}.
    for (ULONG i = 0; i < 2; ++i) {
        const SBinary& value = values[1].Value.MVbin.lpbin[i];
        const std::string bytes(reinterpret_cast<const char*>(value.lpb), value.cb);
        const std::string& der = i == 0 ? CertificateA() : CertificateB();
        // The numbers are little-endian 16-bit values, and each length includes its own four-byte
        // header: 5 is 4 + 1 and 24 is 4 + 20, so a value has 29 bytes in all. The literals need
        // an explicit length because they contain zero bytes, at which a plain C string would end.
        EXPECT_EQ(bytes, std::string("\x20\x00\x05\x00", 4) + (i == 1 ? '\1' : '\0') +
                             std::string("\x22\x00\x18\x00", 4) + Thumbprint(der));
    }
    ASSERT_EQ(values[2].Value.MVszA.cValues, 1u);
    EXPECT_STREQ(values[2].Value.MVszA.lppszA[0], "alice@example.org");
    EXPECT_EQ(wab_->FreeBuffer(values), S_OK);
    person->Release();

    // A person without certificates: the property carries an error.
    person = static_cast<IMailUser*>(Open("Pbob", &type));
    ASSERT_NE(person, nullptr);
    // A missing property is a warning, not a failure: the array is still returned and must still
    // be freed. The slot keeps its place, with PT_ERROR as the type in its tag and the reason in
    // Value.err.
    ASSERT_EQ(person->GetProps(tags.get(), 0, &count, &values), MAPI_W_ERRORS_RETURNED);
    EXPECT_EQ(PROP_TYPE(values[1].ulPropTag), PT_ERROR);
    EXPECT_EQ(values[1].Value.err, MAPI_E_NOT_FOUND);
    EXPECT_EQ(wab_->FreeBuffer(values), S_OK);
    person->Release();
}

TEST_F(AddressBookTest, ListsAndTheContainerWalkTheirMembers) {
    ULONG type = 0;
    auto* team = static_cast<IDistList*>(Open("Lteam", &type));
    ASSERT_NE(team, nullptr);
    EXPECT_EQ(type, MAPI_DISTLIST);
    // In the list's order; a member whose entry is gone is left out.
    EXPECT_EQ(Members(team), (std::vector<std::pair<std::string, ULONG>>{
                                 {"Bob", MAPI_MAILUSER}, {"Alice", MAPI_MAILUSER}}));
    team->Release();

    auto* root = static_cast<IABContainer*>(Open("", &type));
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(type, MAPI_ABCONT);
    // Alice, Bob and the list Team: the container shows lists beside persons.
    EXPECT_EQ(Members(root).size(), 3u);
    root->Release();
}

TEST_F(AddressBookTest, UnknownEntriesAndForeignBuffersAreRefused) {
    // "Lalice" fails although alice exists, because the kind letter must match the stored entry.
    // In "alice" the first letter is no kind at all.
    const struct {
        const char* what;
        std::string id;
    } rows[] = {{"no such person", "Pcarol"},
                {"a person named as a list", "Lalice"},
                {"a name outside the folder", "P../x"},
                {"no kind", "alice"}};
    for (const auto& row : rows) {
        ULONG type = 0;
        IUnknown* object = nullptr;
        EXPECT_EQ(book_->OpenEntry(static_cast<ULONG>(row.id.size()),
                                   reinterpret_cast<LPENTRYID>(const_cast<char*>(row.id.data())),
                                   nullptr, 0, &type, &object),
                  MAPI_E_NOT_FOUND)
            << row.what;
        // A failed open must not leave an object behind that the caller would have to release.
        EXPECT_EQ(object, nullptr);
    }
    // The address of a local variable did not come from the library's allocator, so FreeBuffer has
    // to recognise it as foreign and return an error. Null, in contrast, is accepted.
    int local = 0;
    EXPECT_EQ(wab_->FreeBuffer(&local), MAPI_E_INVALID_PARAMETER);
    EXPECT_EQ(wab_->FreeBuffer(nullptr), S_OK);
}

TEST_F(AddressBookTest, TheRecipientDialogAnswersTheChosenEntriesInOrder) {
    // The steps are laid down before Address is called, because that call does not return until
    // the dialog is closed. Team and Alice are added, the second click on Alice changes nothing,
    // and Bob is added and taken out again, which leaves Team, Alice.
    script()
        .On(IDD_WAB_RECIPIENTS)
        .Inspect([](const qvt::ui::WindowSnapshot& dialog) {
            EXPECT_EQ(dialog.text, "Select Recipients");
            EXPECT_EQ(dialog.Control(IDC_WAB_ADD).text, "To ->");
            EXPECT_EQ(dialog.Control(IDC_WAB_WELL_TITLE).text, "Selected recipients:");
            EXPECT_EQ(dialog.Control(IDC_WAB_NEW_ENTRY).text, "Please enter a new contact:");
        })
        .SelectRow(IDC_WAB_ENTRIES, "Team")
        .Click(IDC_WAB_ADD)
        .SelectRow(IDC_WAB_ENTRIES, "Alice")
        .Click(IDC_WAB_ADD)
        .Click(IDC_WAB_ADD)  // chosen once only
        .SelectRow(IDC_WAB_ENTRIES, "Bob")
        .Click(IDC_WAB_ADD)
        .SelectRow(IDC_WAB_WELL, "Bob")
        .Click(IDC_WAB_REMOVE)
        .Click(IDOK);
    LPADRLIST list = nullptr;
    ASSERT_EQ(Address(&list), S_OK);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->cEntries, 2u);
    const struct {
        const char* entryId;
        const char* name;
        ULONG type;
    } expected[] = {{"Lteam", "Team", MAPI_DISTLIST}, {"Palice", "Alice", MAPI_MAILUSER}};
    for (ULONG i = 0; i < list->cEntries; ++i) {
        const ADRENTRY& entry = list->aEntries[i];
        // Every recipient carries four properties in a fixed order: entry id, name, object type
        // and recipient type. The checks below go by position.
        ASSERT_EQ(entry.cValues, 4u);
        EXPECT_EQ(entry.rgPropVals[0].ulPropTag, PR_ENTRYID);
        // The entry id is counted binary data, so the string is built from its length and not up
        // to a terminator.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(entry.rgPropVals[0].Value.bin.lpb),
                              entry.rgPropVals[0].Value.bin.cb),
                  expected[i].entryId);
        EXPECT_STREQ(entry.rgPropVals[1].Value.lpszA, expected[i].name);
        EXPECT_EQ(static_cast<ULONG>(entry.rgPropVals[2].Value.l), expected[i].type);
        EXPECT_EQ(static_cast<ULONG>(entry.rgPropVals[3].Value.l), MAPI_TO);
        // As with table rows, each entry's properties are freed on their own, and the list that
        // points to them is freed last.
        EXPECT_EQ(wab_->FreeBuffer(entry.rgPropVals), S_OK);
    }
    EXPECT_EQ(wab_->FreeBuffer(list), S_OK);
}

TEST_F(AddressBookTest, TheRecipientDialogCancelledOrLeftEmpty) {
    script().On(IDD_WAB_RECIPIENTS).Click(IDCANCEL);
    LPADRLIST list = nullptr;
    EXPECT_EQ(Address(&list), MAPI_E_USER_CANCEL);
    EXPECT_EQ(list, nullptr);

    // OK with nothing chosen is a success with a null list, so a caller has to test the pointer
    // even after S_OK.
    script().On(IDD_WAB_RECIPIENTS).Click(IDOK);
    EXPECT_EQ(Address(&list), S_OK);
    EXPECT_EQ(list, nullptr);
}

}  // namespace
}  // namespace qvt::wab
