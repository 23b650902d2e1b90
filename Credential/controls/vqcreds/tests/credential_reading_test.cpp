// Reading credentials: their kind, their elements (the counter-signer's certificate among
// them), the check of a password, importing one under the user's password and writing a public
// copy. A counter-signature counts only when it verifies: one copied from another credential
// (its MAC kept, as a counter-signing writes it) makes nobody the counter-signer.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "ControlFixture.h"
#include "Credentials.h"
#include "vqeid/vqeid.h"
#include "win/paths.h"

namespace qvt::vqcreds::test {
namespace {

namespace fs = std::filesystem;

// Element 9 of `from` added to a copy of `onto`, the stored MAC of `onto` kept.
fs::path WithCounterSignatureOf(const fs::path& from, const fs::path& onto, const fs::path& copy) {
    // Works on a copy, so the credential named by `onto` stays as it was.
    fs::copy_file(onto, copy, fs::copy_options::overwrite_existing);
    EidObject source;
    EXPECT_EQ(VQEID_RetrieveEIDObject(nullptr, from.c_str(), nullptr, source.Out()), EID_S_OK);
    SecretBytes signature;
    // The signature was made over the certificate and preview of `from`. Moved onto another
    // credential it is well formed, but does not match what it now stands beside.
    EXPECT_EQ(ReadElement(source.get(), COUNTER_SIGNATURE, "0", &signature), EID_S_OK);
    EidObject target;
    EXPECT_EQ(VQEID_RetrieveEIDObject(nullptr, copy.c_str(), nullptr, target.Out()), EID_S_OK);
    EXPECT_TRUE(
        AddElement(target.get(), COUNTER_SIGNATURE, "0", kCounterSignatureLabel, false, signature));
    // Must come before the object is written out below: the new element changes the contents while
    // the MAC stays that of the old ones, just as after a real counter-signing. The tests can then
    // tell the two apart by the signature alone.
    VQEID_RetainOldMAC(target.get(), 1);
    // The output name is the file just read, so the credential is rewritten in place.
    VQEID_SetEIDDumpFileName(target.get(), copy.c_str());
    EXPECT_EQ(VQEID_GetEIDObject(target.get(), nullptr), EID_S_OK);
    return copy;
}

// The kind is read without a password. The forged file does hold element 9, yet counts as a plain
// private credential because that signature does not verify.
TEST_F(CredentialControlTest, KindOfCredential) {
    const std::string publicCopy = CreatePublicCredential(Ann(), kAnnPassword);
    ASSERT_FALSE(publicCopy.empty());
    const fs::path forged =
        WithCounterSignatureOf(AnnCounterSigned(), Admin(), Folder() / "forged.eid");
    struct Case {
        const char* name;
        fs::path file;
        LONG kind;
        const char* status;
    } cases[] = {
        {"public", publicCopy, PUBLIC_CREDENTIAL, ""},
        {"private", Ann(), PRIVATE_CREDENTIAL, ""},
        {"counter-signed", AnnCounterSigned(), PRIVATE_COUNTER_SIGNED, ""},
        {"missing", Folder() / "missing.eid", CREDENTIAL_UNREADABLE,
         "Failure creating credential object."},
        {"private, no password", AnnWithoutPassword(), PRIVATE_CREDENTIAL, ""},
        {"another's counter-signature", forged, PRIVATE_CREDENTIAL, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(GetCredentialType(c.file), c.kind);
        // One control serves all cases, so the order says something too: the cases after "missing"
        // expect an empty status, which means a successful GetCredentialType clears the failure
        // left by the one before.
        EXPECT_EQ(Status(), c.status);
    }
    // The public copy was written to the temporary folder, not the test's own, so nothing else
    // removes it.
    fs::remove(publicCopy);
}

// Ids -1 and 12 are refused as input with 1, while 10 and 11 pass that check and fail with 9 for
// want of an element. Id 5 fails in two ways: with no counter-signature the retrieval fails, and
// with a forged one no signer can be drawn from it, which has a status of its own.
TEST_F(CredentialControlTest, ElementsThatCannotBeHad) {
    const fs::path forged =
        WithCounterSignatureOf(AnnCounterSigned(), Admin(), Folder() / "forged.eid");
    struct Case {
        const char* name;
        LONG id;
        fs::path file;
        const char* password;
        LONG result;
        const char* status;
    } cases[] = {
        {"id 12", 12, Ann(), kAnnPassword, 1, "Invalid input parameters."},
        {"id -1", -1, Ann(), kAnnPassword, 1, "Invalid input parameters."},
        {"no file", 0, "", kAnnPassword, 1, "Invalid input parameters."},
        {"id 10", 10, Ann(), kAnnPassword, 9, "Failure retrieving credential information"},
        {"id 11", 11, Ann(), kAnnPassword, 9, "Failure retrieving credential information"},
        {"never counter-signed", 5, Ann(), kAnnPassword, 9,
         "Failure retrieving credential information"},
        {"key, wrong password", 4, Ann(), "wrong", 9, "Failure retrieving credential information"},
        {"image, wrong password", 2, Ann(), "wrong", 9,
         "Failure retrieving credential information"},
        {"another's counter-signature", 5, forged, kAdminPassword, 9,
         "Failure in getting signer cert from counter-signature"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes;
        // The helper also checks that no string is handed out when the result is not 0.
        EXPECT_EQ(GetElement(c.id, c.file, c.password, &bytes), c.result);
        EXPECT_EQ(Status(), c.status);
    }
}

TEST_F(CredentialControlTest, CounterSignerIsTheAdministratorAsOpensslReadsItsCredential) {
    Bytes counterSigner;
    ASSERT_EQ(
        GetElement(COUNTER_SIGNER_CERTIFICATE, AnnCounterSigned(), kAnnPassword, &counterSigner),
        0);
    // openssl takes the certificate from the administrator's file by itself, so the expected value
    // does not come from the control.
    Openssl({"pkcs12", "-legacy", "-in", Admin().string(), "-passin",
             std::string("pass:") + kAdminPassword, "-nokeys", "-out", "admin.pem"});
    // The pkcs12 command writes PEM, while the element is DER, so it is converted before the bytes
    // are compared.
    Openssl({"x509", "-in", "admin.pem", "-outform", "DER", "-out", "admin.der"});
    EXPECT_EQ(counterSigner, qvt::test::ReadFile(Folder() / "admin.der"));
}

// Unlike GetCredentialType, a successful check or element read leaves the status alone. The text
// is therefore still that of the wrong password after two calls that succeeded, and a host must go
// by the result first.
TEST_F(CredentialControlTest, PasswordCheckLeavesAFailureStatusUntilAnotherIsSet) {
    EXPECT_FALSE(VerifyCredential(Ann(), "wrong"));
    EXPECT_EQ(Status(), "Invalid password.");
    EXPECT_TRUE(VerifyCredential(Ann(), kAnnPassword));
    Bytes bytes;
    EXPECT_EQ(GetElement(PREVIEW_BITMAP, Ann(), kAnnPassword, &bytes), 0);
    EXPECT_EQ(Status(), "Invalid password.");
    EXPECT_FALSE(VerifyCredential(Folder() / "missing.eid", kAnnPassword));
}

// A counter-signed file carries the MAC from before the signature was added, so the MAC does not
// match its contents. Import accepts it when the counter-signature verifies and the password is
// right, and then writes a new MAC. The forged case gives the right password and still gets 12.
TEST_F(CredentialControlTest,
       ImportSealsACounterSignedCredentialAnewOnlyWhenItsCounterSignatureVerifies) {
    const fs::path forged =
        WithCounterSignatureOf(AnnCounterSigned(), Admin(), Folder() / "forged.eid");
    struct Case {
        const char* name;
        fs::path file;
        const char* password;
        LONG result;
    } cases[] = {
        {"right password", AnnCounterSigned(), kAnnPassword, 0},
        {"wrong password", AnnCounterSigned(), "wrong", 12},
        {"forged counter-signature", forged, kAdminPassword, 12},
        {"never counter-signed, wrong password", Ann(), "wrong", 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path destination = Folder() / "imported.eid";
        // Removes what an earlier case wrote, so that the existence check below speaks for this
        // call.
        fs::remove(destination);
        EXPECT_EQ(ImportCredential(c.file, c.password, destination), c.result);
        if (c.result != 0) {
            EXPECT_EQ(Status(), "Invalid password.");
            EXPECT_FALSE(fs::exists(destination));
            continue;
        }
        // openssl accepts the new MAC, and the counter-signature is still there.
        Openssl({"pkcs12", "-legacy", "-info", "-noout", "-in", destination.string(), "-passin",
                 std::string("pass:") + c.password});
        EXPECT_TRUE(VerifyCredential(destination, c.password));
        Bytes before;
        Bytes after;
        // Sealing anew must not touch the signature: its bytes are the same before and after, and
        // the kind stays counter-signed.
        ASSERT_EQ(GetElement(COUNTER_SIGNATURE, c.file, c.password, &before), 0);
        ASSERT_EQ(GetElement(COUNTER_SIGNATURE, destination, c.password, &after), 0);
        EXPECT_EQ(after, before);
        EXPECT_EQ(GetCredentialType(destination), PRIVATE_COUNTER_SIGNED);
    }
}

// A counter-signature added in place keeps the MAC the credential had: its password still
// opens it for a verification and for a public copy, as for an import; a wrong password or a
// counter-signature that does not verify still does not.
TEST_F(CredentialControlTest, ACounterSignedCredentialOpensWithItsPassword) {
    const fs::path forged =
        WithCounterSignatureOf(AnnCounterSigned(), Admin(), Folder() / "forged.eid");
    const struct {
        const char* name;
        fs::path file;
        const char* password;
        bool opens;
    } cases[] = {
        {"right password", AnnCounterSigned(), kAnnPassword, true},
        {"wrong password", AnnCounterSigned(), "wrong", false},
        {"forged counter-signature", forged, kAdminPassword, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both calls must agree on each case. The forged file is refused although its password is
        // the right one, since its old MAC no longer fits and its signature does not explain why.
        EXPECT_EQ(VerifyCredential(c.file, c.password), c.opens);
        const std::string made = CreatePublicCredential(c.file, c.password);
        EXPECT_EQ(!made.empty(), c.opens) << Status();
        if (!made.empty()) fs::remove(win::MapPath(made));
    }
}

// Ann's own credential has a MAC that fits its contents, so the import is a plain copy: the result
// equals the source byte for byte, and nothing of the older file remains. An empty destination is
// refused as input with 1.
TEST_F(CredentialControlTest, ImportOfASealedCredentialCopiesItOverTheDestination) {
    const fs::path destination = Folder() / "imported.eid";
    qvt::test::WriteFile(destination, std::string_view("an older file"));
    EXPECT_EQ(ImportCredential(Ann(), kAnnPassword, destination), 0);
    EXPECT_EQ(qvt::test::ReadFile(destination), qvt::test::ReadFile(Ann()));
    EXPECT_EQ(ImportCredential(Ann(), kAnnPassword, ""), 1);
    EXPECT_EQ(Status(), "Invalid input parameters.");
}

TEST_F(CredentialControlTest, PublicCopyHoldsCertificateAndPreviewAndNeverReplacesItsSource) {
    // A credential lying in the credential store folder, and one elsewhere.
    const fs::path inStore = fs::path(win::TempFolder()) / "alice.eid";
    // The name is fixed and the folder is shared, so a file left there by an earlier run is
    // overwritten.
    fs::copy_file(Ann(), inStore, fs::copy_options::overwrite_existing);
    const fs::path elsewhere = Copy(Ann(), "bob.eid");
    // The copy goes to the temporary folder under the source's name: bob.eid from elsewhere
    // becomes bob.eid there. For alice.eid, already in that folder, the same name would be the
    // source itself, so another one must be chosen.
    struct Case {
        const char* name;
        fs::path source;
        fs::path expected;  // empty: any name but the source's
    } cases[] = {
        {"in the store folder", inStore, {}},
        {"elsewhere", elsewhere, fs::path(win::TempFolder()) / "bob.eid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes source = qvt::test::ReadFile(c.source);
        const std::string made = CreatePublicCredential(c.source, kAnnPassword);
        ASSERT_FALSE(made.empty()) << Status();
        if (c.expected.empty()) {
            // Compares the files themselves rather than the path text, so a different spelling of
            // the source's path would still be caught.
            EXPECT_FALSE(fs::equivalent(made, c.source));
        } else {
            EXPECT_EQ(fs::path(made), c.expected);
        }
        EXPECT_EQ(qvt::test::ReadFile(c.source), source);
        Bytes certificate;
        Bytes preview;
        Bytes expectedCertificate;
        // The copy is read with an empty password, though its source has one.
        EXPECT_EQ(GetElement(USER_CERTIFICATE, made, "", &certificate), 0);
        EXPECT_EQ(GetElement(USER_CERTIFICATE, Ann(), kAnnPassword, &expectedCertificate), 0);
        EXPECT_EQ(certificate, expectedCertificate);
        EXPECT_EQ(GetElement(PREVIEW_BITMAP, made, "", &preview), 0);
        EXPECT_EQ(preview, PreviewImage());
        // The private key and the handwritten image must not be in the copy. The helper leaves
        // `preview` unchanged on failure, so it serves here as a mere placeholder.
        EXPECT_EQ(GetElement(USER_PRIVATE_KEY, made, "", &preview), 9);
        EXPECT_EQ(GetElement(HANDWRITTEN_SIGNATURE, made, "", &preview), 9);
        EXPECT_EQ(GetCredentialType(made), PUBLIC_CREDENTIAL);
        fs::remove(made);
    }
    // Both sources hold the same credential, so trying the wrong password on the remaining one is
    // enough.
    fs::remove(inStore);
    EXPECT_EQ(CreatePublicCredential(elsewhere, "wrong"), "");
    EXPECT_EQ(Status(), "Invalid password.");
}

}  // namespace
}  // namespace qvt::vqcreds::test
