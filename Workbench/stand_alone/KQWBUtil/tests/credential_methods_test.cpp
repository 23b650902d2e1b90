// KQWBUtil's credential methods over the software token: a credential file made by vqeid is
// imported (its certificate comes back), its elements read through the utility, and the
// credential deleted; a wrong password imports nothing, and a kept credential needs its
// password again in another process. The provider of an own credential's certificate, and
// the recipients the user selects among the public credentials in the scripted "Select
// Recipients" dialog.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "CredentialFiles.h"
#include "UtilityFixture.h"
#include "softtoken/cryptoki.h"
#include "testing/Bytes.h"
#include "testing/Files.h"
#include "testing/Servers.h"
#include "testing/TokenTestSupport.h"
#include "testing/Tool.h"
#include "token/TokenResources.h"
#include "ui/script.h"
#include "vqeid/vqeid.h"

namespace {

using Bytes = std::vector<unsigned char>;
using qvt::test::B;

// The same password in two widths: the utility takes 8-bit text and the credential file is made
// with 16-bit text. The two must stay equal, or the imports would fail.
constexpr char kPassword[] = "Secret-1";
constexpr char16_t kWidePassword[] = u"Secret-1";
constexpr HRESULT kWrongPassword = static_cast<HRESULT>(0x83ff0425);
constexpr HRESULT kNoCredential = static_cast<HRESULT>(0x83ff042b);
constexpr HRESULT kLookupFailed = static_cast<HRESULT>(0x83ff0429);
constexpr HRESULT kElementFailed = static_cast<HRESULT>(0x83ff0426);

// The 8-bit text the credential methods take in their wide-typed arguments.
LPCWSTR Text(const std::string& text) { return reinterpret_cast<LPCWSTR>(text.c_str()); }

// Prepare sets up the software token and makes one credential file, "User", whose certificate and
// path stay in certificate_ and file_. Import brings such a file onto the token, and Information
// then finds the credential again by certificate_. Every test therefore has to import before it
// can read anything.
class KQWBUtilCredentialTest : public kqwbutil::test::UtilityTest {
protected:
    void Prepare() override {
        qvt::test::RegisterVendors({qvt::test::SoftTokenVendor()});
        for (const char* server : {KQENCR_SERVER, KQDECR_SERVER, KQSIGN_SERVER}) {
            ASSERT_EQ(qvt::test::RegisterServer(server), S_OK) << server;
        }
        MakeCredentialFile("User", &certificate_, &file_);
    }
    void SetUp() override {
        UtilityTest::SetUp();
        // A failed ASSERT leaves only the function it stands in, so a fatal failure in the base
        // class's set-up has to be looked for here before util_ is used.
        if (HasFatalFailure()) return;
        ASSERT_EQ(util_->SetSilentMode(1), S_OK);
    }

    // A credential file of vqeid: certificate and key (one localKeyId), signature image
    // (encrypted), preview bitmap, counter-signature and application data (encrypted).
    void MakeCredentialFile(const std::string& name, Bytes* certificateDer, std::string* file) {
        // The last number of each element says whether it is encrypted. The tests build on this:
        // application data (1) refuses a wrong password, while the preview bitmap and the
        // counter-signature (0) are read with any.
        kqwbutil::test::MakeCredentialFile(files_.Path(), name, kWidePassword,
                                           {{EID_SIGNATURE_IMAGE, B("signature image"), 1},
                                            {EID_PREVIEW_BITMAP, B("preview bitmap"), 0},
                                            {EID_COUNTER_SIGNATURE, B("counter-signature"), 0},
                                            {EID_APPLICATION_DATA_1, B("application data"), 1}},
                                           certificateDer, file);
    }

    // By default this imports file_ as a temporary own credential. The tests change the kind to
    // get a recipient, and pass 0 for temporary to keep the credential for another process.
    HRESULT Import(const std::string& password, Bytes* certificate,
                   CK_CERTIFICATE_TYPE kind = CKC_QVT_OWN_CREDENTIAL,
                   const std::string* file = nullptr, LONG temporary = 1) {
        ZUL_DATA_BLOB out{};
        const HRESULT hr =
            util_->ImportCredential(Text(file != nullptr ? *file : file_), Text(password),
                                    temporary, static_cast<LONG>(kind), &out);
        // Without output the caller's vector stays as it was, so a test that expects nothing must
        // pass an empty one.
        if (out.pbData != nullptr) certificate->assign(out.pbData, out.pbData + out.cbData);
        util_->VqWBUtilFree(eZULDataBlob, reinterpret_cast<LPSTR>(&out));
        return hr;
    }

    HRESULT Information(LONG element, const char* password, Bytes* bytes) {
        // The certificate is what the utility finds the credential by; no name or file is passed.
        ZUL_DATA_BLOB certificate{static_cast<DWORD>(certificate_.size()), certificate_.data()};
        ZUL_DATA_BLOB out{};
        // Text returns a pointer into the string, so the string needs a name and must live until
        // the call returns. A null password stays null and does not become an empty one.
        const std::string text = password != nullptr ? password : "";
        const HRESULT hr = util_->GetCredentialInformation(
            element, &certificate, static_cast<LONG>(CKC_QVT_OWN_CREDENTIAL),
            password != nullptr ? Text(text) : nullptr, &out);
        if (out.pbData != nullptr) bytes->assign(out.pbData, out.pbData + out.cbData);
        util_->VqWBUtilFree(eZULDataBlob, reinterpret_cast<LPSTR>(&out));
        return hr;
    }

    qvt::test::TempDir files_{"kqwbutil"};
    Bytes certificate_;
    std::string file_;
};

TEST_F(KQWBUtilCredentialTest, ImportedCredentialGivesItsElementsUntilDeleted) {
    Bytes certificate;
    ASSERT_EQ(Import(kPassword, &certificate), S_OK);
    EXPECT_EQ(certificate, certificate_);

    // Elements 2 and 4 take the password the token remembers for the credential, whatever
    // is given; the others open the file with the password given: its public elements are
    // read whatever the password, its encrypted ones refuse a wrong one.
    struct Case {
        LONG element;
        const char* password;
        HRESULT expected;
        Bytes bytes;
    };
    // The signature image comes back even for "wrong", because the password remembered at import
    // is used. Application data with the same wrong password fails with kElementFailed, not
    // kWrongPassword. Element 12 is refused as an invalid argument although certificate and
    // password are right.
    const Case cases[] = {
        {EID_SIGNATURE_IMAGE, nullptr, S_OK, B("signature image")},
        {EID_SIGNATURE_IMAGE, "wrong", S_OK, B("signature image")},
        {EID_PREVIEW_BITMAP, kPassword, S_OK, B("preview bitmap")},
        {EID_COUNTER_SIGNATURE, kPassword, S_OK, B("counter-signature")},
        {EID_COUNTER_SIGNATURE, "wrong", S_OK, B("counter-signature")},
        {EID_COUNTER_SIGNATURE, nullptr, S_OK, B("counter-signature")},
        {EID_APPLICATION_DATA_1, kPassword, S_OK, B("application data")},
        {EID_APPLICATION_DATA_1, "wrong", kElementFailed, {}},
        {12, kPassword, static_cast<HRESULT>(0x83ff0401), {}},
    };
    for (const Case& c : cases) {
        // A new vector for each case: Information does not clear it, so bytes of an earlier case
        // would otherwise be compared with a refused one.
        Bytes bytes;
        EXPECT_EQ(Information(c.element, c.password, &bytes), c.expected) << c.element;
        EXPECT_EQ(bytes, c.bytes) << c.element;
    }

    ZUL_DATA_BLOB blob{static_cast<DWORD>(certificate_.size()), certificate_.data()};
    // With a certificate the name is not looked at.
    EXPECT_EQ(util_->DeleteCredential(Text("no such name"), &blob, nullptr, 0,
                                      static_cast<LONG>(CKC_QVT_OWN_CREDENTIAL)),
              S_OK);
    Bytes none;
    // Once the credential is gone even a public element cannot be read, and the code is that of
    // the failed lookup, not of the element.
    EXPECT_EQ(Information(EID_PREVIEW_BITMAP, kPassword, &none), kLookupFailed);
    // Without a certificate the credential is looked for by the text, here the path of the
    // imported file.
    EXPECT_EQ(util_->DeleteCredential(Text(file_), nullptr, nullptr, 0,
                                      static_cast<LONG>(CKC_QVT_OWN_CREDENTIAL)),
              kNoCredential);
}

// A kept credential outlives the token's run, its password does not: in another process the
// signature image needs the password again, which the token checks, and a preview bitmap (a
// public element) is read whatever the password given.
TEST_F(KQWBUtilCredentialTest, KeptCredentialNeedsItsPasswordInAnotherProcess) {
    Bytes certificate;
    // The last argument, 0, makes the credential a kept one; with the default of 1 it would be
    // temporary.
    ASSERT_EQ(Import(kPassword, &certificate, CKC_QVT_OWN_CREDENTIAL, nullptr, 0), S_OK);
    const std::string certificateFile = (files_.Path() / "kept.der").string();
    qvt::test::WriteFile(certificateFile, certificate_);
    struct Case {
        LONG element;
        const char* password;
        const char* printed;  // result code and bytes read
    };
    // The second number is the length read: "signature image" has 15 characters and "preview
    // bitmap" 14. In contrast to the test above, the wrong password for the signature image now
    // gives kWrongPassword and 0 bytes, since this process has no remembered password to fall back
    // on.
    const Case cases[] = {
        {EID_SIGNATURE_IMAGE, "wrong", "0x83ff0425 0\n"},
        {EID_SIGNATURE_IMAGE, nullptr, "0x83ff0425 0\n"},
        {EID_SIGNATURE_IMAGE, kPassword, "0x00000000 15\n"},
        {EID_PREVIEW_BITMAP, kPassword, "0x00000000 14\n"},
        {EID_PREVIEW_BITMAP, "wrong", "0x00000000 14\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv{CREDENTIAL_PROBE, certificateFile, std::to_string(c.element)};
        // Without a password the argument is left out altogether, and the probe then passes null.
        // An empty argument would count as a password.
        if (c.password != nullptr) argv.emplace_back(c.password);
        const auto result = qvt::test::RunTool(argv);
        // The probe exits with 0 even when the read was refused, so this shows only that it ran;
        // the result code is in its output.
        EXPECT_EQ(result.exitCode, 0) << result.errors;
        EXPECT_EQ(result.output, c.printed)
            << c.element << " " << (c.password != nullptr ? c.password : "(none)");
    }
}

TEST_F(KQWBUtilCredentialTest, ImportedCredentialIsListedWithItsKey) {
    Bytes certificate;
    ASSERT_EQ(Import(kPassword, &certificate), S_OK);
    // Looks for certificate_ by comparing whole certificates, then frees the list. The loop does
    // not return early, so the list is freed whether or not there was a match, and it must not be
    // used after the call.
    auto listed = [&](st_VQ_DATA_BLOB_LIST& list) {
        bool found = false;
        for (DWORD i = 0; i < list.dwSizeOfList; ++i) {
            const ZUL_DATA_BLOB& blob = list.pListOfBlob[i];
            found = found || Bytes(blob.pbData, blob.pbData + blob.cbData) == certificate_;
        }
        util_->VqWBUtilFree(eVQ_DATA_BLOB_LIST, reinterpret_cast<LPSTR>(&list));
        return found;
    };
    st_VQ_DATA_BLOB_LIST signing{};
    ASSERT_EQ(util_->EnumAllSigningCerts(&signing), S_OK);
    EXPECT_TRUE(listed(signing));
    st_VQ_DATA_BLOB_LIST own{};
    ASSERT_EQ(util_->EnumCertsOfSpecifiedType(VQ_USER_CERTS_WITH_PVT_KEY, &own), S_OK);
    EXPECT_TRUE(listed(own));
    st_VQ_DATA_BLOB_LIST ca{};
    // CA certificates are not a type this method lists; asking for them counts as an invalid
    // argument.
    EXPECT_EQ(util_->EnumCertsOfSpecifiedType(VQ_CA_CERTS, &ca), static_cast<HRESULT>(0x83ff0401));

    ZUL_DATA_BLOB blob{static_cast<DWORD>(certificate_.size()), certificate_.data()};
    LONG hasKey = 0;
    ASSERT_EQ(util_->DoesCertContainPvtKey(&blob, &hasKey), S_OK);
    EXPECT_EQ(hasKey, 1);
    Bytes other = B("not a certificate on the token");
    ZUL_DATA_BLOB unknown{static_cast<DWORD>(other.size()), other.data()};
    EXPECT_EQ(util_->DoesCertContainPvtKey(&unknown, &hasKey), kNoCredential);
    // hasKey still held 1 from the call before, so this shows that the method sets it to 0 even
    // when it fails.
    EXPECT_EQ(hasKey, 0);
}

TEST_F(KQWBUtilCredentialTest, ProviderOfAnImportedCredentialsCertificate) {
    Bytes certificate;
    ASSERT_EQ(Import(kPassword, &certificate), S_OK);
    ZUL_DATA_BLOB blob{static_cast<DWORD>(certificate_.size()), certificate_.data()};
    // The fields the method does not fill keep what the caller put there.
    char keyName[] = "caller's";
    _KEYINFO info{};
    info.keyName = keyName;
    info.lKeyExpired = 5;
    ASSERT_EQ(util_->GetCertCSPInfo(&blob, &info), S_OK);
    EXPECT_STREQ(info.cspName, "Quenda Stand Alone Cryptographic Provider");
    EXPECT_STREQ(info.keyContainer, "Quenda Stand Alone Cryptographic Provider");
    EXPECT_EQ(info.cspType, 2);
    // digitalSignature (2) and keyEncipherment (1).
    EXPECT_EQ(info.dwKeyUsage, 3u);
    // This compares the pointers, not the texts: the field must still point to the caller's own
    // array.
    EXPECT_EQ(info.keyName, keyName);
    EXPECT_EQ(info.lKeyExpired, 5);
    // keyName points to an array on the stack. It is cleared so that the free method, which is
    // given the whole struct, finds no pointer there that the component did not allocate.
    info.keyName = nullptr;
    EXPECT_EQ(util_->VqWBUtilFree(eKeyInfo, reinterpret_cast<LPSTR>(&info)), S_OK);
    EXPECT_EQ(info.cspName, nullptr);

    Bytes other = B("not a certificate on the token");
    ZUL_DATA_BLOB unknown{static_cast<DWORD>(other.size()), other.data()};
    _KEYINFO none{};
    // A certificate that is not on the token gives a code of its own here, not the kNoCredential
    // of DoesCertContainPvtKey.
    EXPECT_EQ(util_->GetCertCSPInfo(&unknown, &none), static_cast<HRESULT>(0x83ff0402));
    EXPECT_EQ(none.cspName, nullptr);
    EXPECT_EQ(util_->GetCertCSPInfo(nullptr, &none), static_cast<HRESULT>(0x83ff0401));
    EXPECT_EQ(util_->GetCertCSPInfo(&blob, nullptr), static_cast<HRESULT>(0x83ff0401));
}

TEST_F(KQWBUtilCredentialTest, WrongPasswordImportsNothing) {
    Bytes certificate;
    EXPECT_EQ(Import("wrong", &certificate), kWrongPassword);
    EXPECT_TRUE(certificate.empty());
    // The error code alone would not show that nothing was stored, so the deletion has to find no
    // credential either.
    EXPECT_EQ(util_->DeleteCredential(Text(file_), nullptr, nullptr, 0,
                                      static_cast<LONG>(CKC_QVT_OWN_CREDENTIAL)),
              kNoCredential);
}

// Runs the utility against scripted dialogs. A test first queues what the user will do, then calls
// Choose, which opens the dialog and collects the result. The script and the records are shared by
// the whole process, so they are cleared around each test.
class KQWBUtilRecipientTest : public KQWBUtilCredentialTest {
protected:
    void SetUp() override {
        // The scripted backend, the empty script and the failure handler are in place before the
        // base set-up creates anything that could show a window.
        qvt::ui::SetBackend(qvt::ui::BackendKind::Scripted);
        script().Clear();
        qvt::ui::ClearRecords();
        qvt::ui::SetFailureHandler([](const std::string& message) { ADD_FAILURE() << message; });
        KQWBUtilCredentialTest::SetUp();
    }
    void TearDown() override {
        KQWBUtilCredentialTest::TearDown();
        // An action still pending means that a dialog the test expected was not shown, or not used
        // to its end. It is reported before the script is cleared, since clearing would hide it.
        for (const std::string& action : script().Pending()) {
            ADD_FAILURE() << "action left in the script: " << action;
        }
        script().Clear();
        qvt::ui::SetFailureHandler(nullptr);
    }
    static qvt::ui::Script& script() { return qvt::ui::TestScript(); }

    // The chosen recipients' names and certificates; the output as it was when none are.
    struct Chosen {
        HRESULT hr;
        std::vector<std::pair<std::string, Bytes>> recipients;
        bool untouched;
    };
    Chosen Choose() {
        // The output starts with a count of 99 and a pointer to a local entry. If the count is
        // still 99 afterwards, the method wrote nothing, which is not the same as writing an empty
        // list.
        ENCKEYINFO sentinel{};
        ENCKEYINFO_ARR keys{99, &sentinel};
        // Values in braces are evaluated from left to right, so the call has returned before nkeys
        // is compared with 99. Reordering the members of Chosen would break this.
        Chosen chosen{util_->EnumAddrBookKeyCerts(&keys), {}, keys.nkeys == 99};
        // An untouched output still points to the local sentinel, which must not reach the free
        // method.
        if (chosen.untouched) return chosen;
        for (DWORD i = 0; i < keys.nkeys; ++i) {
            const ENCKEYINFO& entry = keys.pkeyinfo[i];
            EXPECT_NE(entry.szcertstring, nullptr);
            EXPECT_EQ(entry.lKeyExpired, 0);
            chosen.recipients.emplace_back(
                entry.szname,
                Bytes(entry.certblob.pbData, entry.certblob.pbData + entry.certblob.cbData));
        }
        // The free method releases the list whole, the certificates' bytes with it (the
        // leak sanitizer reports any it leaves).
        EXPECT_EQ(util_->VqWBUtilFree(eEncKeyInfoArr, reinterpret_cast<LPSTR>(&keys)), S_OK);
        return chosen;
    }
};

TEST_F(KQWBUtilRecipientTest, WithoutPublicCredentialsTheUserIsTold) {
    // An own credential is no recipient.
    Bytes certificate;
    ASSERT_EQ(Import(kPassword, &certificate), S_OK);
    script().ExpectMessageBox("No public credential found.", IDOK);
    const Chosen chosen = Choose();
    // Having no recipients is not an error: the call gives S_OK, and only the untouched output and
    // the message box tell.
    EXPECT_EQ(chosen.hr, S_OK);
    EXPECT_TRUE(chosen.untouched);
    ASSERT_EQ(qvt::ui::ShownMessageBoxes().size(), 1u);
    EXPECT_EQ(qvt::ui::ShownMessageBoxes()[0].caption, "No recipient found");
}

TEST_F(KQWBUtilRecipientTest, SelectedPublicCredentialsComeBackInListOrder) {
    Bytes second;
    std::string secondFile;
    MakeCredentialFile("Second Recipient", &second, &secondFile);
    Bytes imported;
    // Both files go in as public credentials, the kind the dialog offers; the test above shows
    // that an own credential is not offered.
    ASSERT_EQ(Import(kPassword, &imported, CKC_QVT_PUBLIC_CREDENTIAL), S_OK);
    ASSERT_EQ(Import(kPassword, &imported, CKC_QVT_PUBLIC_CREDENTIAL, &secondFile), S_OK);

    struct Case {
        const char* what;
        std::vector<std::string> rows;  // selected, in this order
        int button;
        std::vector<std::pair<std::string, Bytes>> expected;
        bool untouched;
    };
    // The first case selects "Second Recipient" before "User" and gets them back in the order of
    // the list. The last two both return S_OK but differ in the output: OK with no row selected
    // writes an empty list, while Cancel leaves the output alone.
    const Case cases[] = {
        {"both, the second first",
         {"Second Recipient", "User"},
         IDOK,
         {{"User", certificate_}, {"Second Recipient", second}},
         false},
        {"one", {"Second Recipient"}, IDOK, {{"Second Recipient", second}}, false},
        {"none", {}, IDOK, {}, false},
        {"cancelled", {"User"}, IDCANCEL, {}, true},
    };
    for (const Case& c : cases) {
        // The steps are queued before Choose opens the dialog and run in this order: the check of
        // the two rows, the selections, then the button that ends it.
        auto steps = script().On(IDD_SELECT_RECIPIENTS);
        steps.Inspect([](const qvt::ui::WindowSnapshot& s) {
            EXPECT_EQ(s.Control(IDC_RECIPIENT_LIST).items.size(), 2u);
        });
        for (const std::string& row : c.rows) steps.SelectRow(IDC_RECIPIENT_LIST, row);
        steps.Click(c.button);
        const Chosen chosen = Choose();
        EXPECT_EQ(chosen.hr, S_OK) << c.what;
        EXPECT_EQ(chosen.untouched, c.untouched) << c.what;
        EXPECT_EQ(chosen.recipients, c.expected) << c.what;
    }
}

}  // namespace
