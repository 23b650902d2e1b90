// The element table and writing: additions, deletions and replacements, the table's limit,
// the MAC switches, output to a file or a blob, partial files that are counter-signed, and
// writing that neither duplicates elements, nor destroys the old file when it fails, nor puts
// a credential under a MAC keyed by a password that was never checked.
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "CredentialFixture.h"
#include "testing/Bytes.h"

namespace vqeid::test {
namespace {

using qvt::test::B;

// The search moves on by one character after each hit, so overlapping matches count too: "aa" is
// found twice in "aaa". The texts searched for here do not overlap themselves.
size_t Count(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++count;
    }
    return count;
}

// An empty needle counts as contained, so a check that something is absent means nothing unless
// the needle has bytes.
bool Contains(const Bytes& haystack, const Bytes& needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) !=
           haystack.end();
}

class ElementTableTest : public CredentialTest {
protected:
    // What `openssl pkcs12 -info` prints for a credential written with kPassword.
    std::string Info(const Bytes& file) {
        // Each call writes over the same file, so the text returned belongs to the latest bytes
        // only. Files written with another password would make the openssl call fail the test.
        const auto path = Folder() / "info.eid";
        qvt::test::WriteFile(path, file);
        const auto info = Openssl({"pkcs12", "-info", "-nodes", "-legacy", "-in", path.string(),
                                   "-passin", std::string("pass:") + kPasswordText});
        return info.output + info.errors;
    }
};

TEST_F(ElementTableTest, SecondElementOfATypeIsRefusedUntilTheFirstIsDeleted) {
    const Identity& identity = MakeIdentity();
    Credential credential(VQEID_CreateEIDObject(kPassword, nullptr));
    ASSERT_EQ(credential.Add({EID_CERTIFICATE, identity.certificate}), EID_S_OK);
    // Only one live entry per type is allowed, even when the bytes are the same as those already
    // there.
    EXPECT_EQ(credential.Add({EID_CERTIFICATE, identity.certificate}), EID_E_ELEMENT_PRESENT);
    ASSERT_EQ(credential.Delete(EID_CERTIFICATE), EID_S_OK);
    // A deleted entry keeps its place in the table but no longer counts as present, so a second
    // delete finds nothing.
    EXPECT_EQ(credential.Delete(EID_CERTIFICATE), EID_E_ELEMENT_NOT_FOUND);
    ASSERT_EQ(credential.Add({EID_CERTIFICATE, identity.certificate}), EID_S_OK);
    Bytes file;
    ASSERT_EQ(credential.Write(&file), EID_S_OK);
    // The table now has two certificate entries, one deleted and one live, and only the live one
    // may reach the file.
    EXPECT_EQ(Count(Info(file), "Certificate bag"), 1u);
}

TEST_F(ElementTableTest, UpdateReplacesThePreviewBitmap) {
    Credential credential(VQEID_CreateEIDObject(kPassword, nullptr));
    ASSERT_EQ(credential.Add({EID_PREVIEW_BITMAP, B("old bitmap")}), EID_S_OK);
    Bytes fresh = B("new bitmap");
    eid_data_blob data{static_cast<uint32_t>(fresh.size()), fresh.data()};
    // The old element is found by its type alone, so its other members can stay empty.
    ElementDetails old{EID_PREVIEW_BITMAP, nullptr, nullptr, 0, nullptr};
    ElementDetails replacement{EID_PREVIEW_BITMAP, nullptr, nullptr, 0, &data};
    ASSERT_EQ(VQEID_UpdateElement(credential.get(), old, replacement), EID_S_OK);
    Bytes file;
    ASSERT_EQ(credential.Write(&file), EID_S_OK);
    // openssl prints the identifier of a bag type it does not know, so counting this one counts
    // the preview bitmaps. Two would mean the replaced entry was written as well.
    EXPECT_EQ(Count(Info(file), "1.3.6.1.4.1.32473.0.7.4"), 1u);

    Credential reopened;
    ASSERT_EQ(Open(file, kPassword, true, &reopened), EID_S_OK);
    Bytes bitmap;
    ASSERT_EQ(reopened.Read(EID_PREVIEW_BITMAP, &bitmap), EID_S_OK);
    EXPECT_EQ(bitmap, fresh);
    // An update does not turn into an addition: with no live element of the old type it fails,
    // though the replacement itself would be acceptable.
    EXPECT_EQ(VQEID_UpdateElement(
                  reopened.get(),
                  ElementDetails{EID_COUNTER_SIGNATURE, nullptr, nullptr, 0, nullptr}, replacement),
              EID_E_ELEMENT_NOT_FOUND);

    // A type the file format has no bag for is refused before anything changes: written, it
    // would make every element of the credential unreadable.
    for (const uint32_t type : {EID_CRL, EID_SAFE_CONTENTS, 10u, 15u}) {
        // The bytes are valid and the old element exists, so the type is the only possible reason
        // for the refusal.
        ElementDetails unwritable{type, nullptr, nullptr, 0, &data};
        EXPECT_EQ(VQEID_UpdateElement(reopened.get(), old, unwritable), EID_E_INVALID_ELEMENT)
            << type;
    }
    // Writing and reading again shows that the four refused updates did not retire the old bitmap
    // before they failed.
    Bytes rewritten;
    ASSERT_EQ(reopened.Write(&rewritten), EID_S_OK);
    Credential again;
    ASSERT_EQ(Open(rewritten, kPassword, true, &again), EID_S_OK);
    ASSERT_EQ(again.Read(EID_PREVIEW_BITMAP, &bitmap), EID_S_OK);
    EXPECT_EQ(bitmap, fresh);
}

// Calls the table refuses, and the code each gives.
TEST_F(ElementTableTest, RefusedCallsGiveTheirCodes) {
    const Bytes file = WriteCredential({{EID_PREVIEW_BITMAP, B("bitmap")}});
    Credential credential;
    ASSERT_EQ(Open(file, kPassword, true, &credential), EID_S_OK);
    Bytes bytes;
    // 10 is no element type, so the request is refused as invalid and not reported as an element
    // that is missing.
    EXPECT_EQ(credential.Read(10, &bytes), EID_E_INVALID_ELEMENT);
    // Without bytes the blob has size 0 and a null pointer, which must be refused even though the
    // type is good.
    EXPECT_EQ(credential.Add({EID_SIGNATURE_IMAGE, {}}), EID_E_INVALID_ELEMENT);
    EXPECT_EQ(credential.Add({10, B("x")}), EID_E_INVALID_ELEMENT);
    // EID_CRL is a named type, but the file format has no bag for it, so it gets the same code as
    // the unknown number 10.
    EXPECT_EQ(credential.Add({EID_CRL, B("x")}), EID_E_INVALID_ELEMENT);
    EXPECT_EQ(credential.Delete(EID_CERTIFICATE), EID_E_ELEMENT_NOT_FOUND);

    // A new credential has nothing to read.
    Credential created(VQEID_CreateEIDObject(kPassword, nullptr));
    // The object was made empty and not opened from bytes, which has its own code: not-found would
    // suggest that a file had been searched.
    EXPECT_EQ(created.Read(EID_CERTIFICATE, &bytes), EID_E_NO_CREDENTIAL);

    // No object.
    ElementDetails details{EID_CERTIFICATE, nullptr, nullptr, 0, nullptr};
    EXPECT_EQ(VQEID_GetElementData(0, &details), EID_E_NULL_HANDLE);
    EXPECT_EQ(VQEID_AddElement(0, details), EID_E_NULL_HANDLE);
    // Both the handle and the output are absent here, and the handle is reported first.
    EXPECT_EQ(VQEID_GetEIDObject(0, nullptr), EID_E_NULL_HANDLE);
    EXPECT_EQ(VQEID_SetPassword(0, kPassword), EID_E_NULL_HANDLE);
    // These two exports answer yes or no and have no error code to give, so a null handle reads as
    // no.
    EXPECT_EQ(VQEID_CheckMACPresent(0), 0);
    EXPECT_EQ(VQEID_IsEncryptedDataPresent(0), 0);
    eid_data_blob empty{};
    // Starts at a value other than 0 so that the check below proves the failed call cleared it.
    H_EID_OBJECT handle = 1;
    EXPECT_EQ(VQEID_RetrieveEIDObject(&empty, nullptr, kPassword, &handle), EID_E_NO_CREDENTIAL);
    EXPECT_EQ(handle, 0u);
}

// The limit is on places ever used, not on live elements: fifteen rounds of add and delete leave
// no live element but a full table. The next addition therefore fails with EID_E_MEMORY, and a
// long-lived object cannot be edited without end.
TEST_F(ElementTableTest, TableRefusesASixteenthEntry) {
    Credential credential(VQEID_CreateEIDObject(kPassword, nullptr));
    for (int i = 0; i < 15; ++i) {
        // The same type can go in each time because the round before deleted it, which rules out
        // EID_E_ELEMENT_PRESENT as the reason for a failure.
        ASSERT_EQ(credential.Add({EID_APPLICATION_DATA_1, B("data")}), EID_S_OK) << i;
        ASSERT_EQ(credential.Delete(EID_APPLICATION_DATA_1), EID_S_OK) << i;
    }
    EXPECT_EQ(credential.Add({EID_APPLICATION_DATA_1, B("data")}), EID_E_MEMORY);
}

TEST_F(ElementTableTest, MacSwitchedOffIsMissingForVerificationOnly) {
    const Bytes file = WriteCredential({{EID_PREVIEW_BITMAP, B("bitmap")}}, kPassword, false);
    Credential verified;
    // A missing MAC has its own code, so a caller can tell it from one that does not match.
    EXPECT_EQ(Open(file, kPassword, true, &verified), EID_E_NO_MAC);
    Credential retrieved;
    ASSERT_EQ(Open(file, kPassword, false, &retrieved), EID_S_OK);
    EXPECT_EQ(VQEID_CheckMACPresent(retrieved.get()), 0);
}

TEST_F(ElementTableTest, OutputGoesToTheFileOrTheBlob) {
    const auto path = Folder() / "named.eid";
    Credential named(VQEID_CreateEIDObject(kPassword, path.c_str()));
    ASSERT_EQ(named.Add({EID_PREVIEW_BITMAP, B("bitmap")}), EID_S_OK);
    eid_data_blob untouched{};
    // Points at a real blob and not at null, so the check below can see whether the export touched
    // the pointer while writing to the file.
    eid_data_blob* blob = &untouched;
    ASSERT_EQ(VQEID_GetEIDObject(named.get(), &blob), EID_S_OK);
    EXPECT_EQ(blob, &untouched);
    Credential reopened;
    EXPECT_EQ(VQEID_VerifyEIDObject(nullptr, path.c_str(), kPassword, reopened.Out()), EID_S_OK);

    Credential unnamed(VQEID_CreateEIDObject(kPassword, nullptr));
    ASSERT_EQ(unnamed.Add({EID_PREVIEW_BITMAP, B("bitmap")}), EID_S_OK);
    // Neither an output file nor a place for a blob was given, so the write has nowhere to go and
    // must say so.
    EXPECT_EQ(VQEID_GetEIDObject(unnamed.get(), nullptr), EID_E_NO_OUTPUT);
}

TEST_F(ElementTableTest, WritingTwiceGivesTheSameElements) {
    const Identity& identity = MakeIdentity();
    Credential credential(VQEID_CreateEIDObject(kPassword, nullptr));
    ASSERT_EQ(credential.Add({EID_CERTIFICATE, identity.certificate}), EID_S_OK);
    ASSERT_EQ(credential.Add({EID_SHROUDED_KEY, identity.key}), EID_S_OK);
    Bytes first;
    Bytes second;
    ASSERT_EQ(credential.Write(&first), EID_S_OK);
    // Written from the same object with nothing changed in between. The second file is the one
    // inspected, as leftovers of the first write would show up there.
    ASSERT_EQ(credential.Write(&second), EID_S_OK);
    const std::string info = Info(second);
    EXPECT_EQ(Count(info, "Certificate bag"), 1u) << info;
    EXPECT_EQ(Count(info, "Shrouded Keybag"), 1u) << info;
    // New salts each time, so the files differ, and the key never appears in the clear.
    EXPECT_NE(first, second);
    // Looks for the whole plain PrivateKeyInfo, the form in which the key was added.
    EXPECT_FALSE(Contains(first, identity.key));
}

TEST_F(ElementTableTest, FriendlyNameIsABmpString) {
    // The element is not encrypted, so its name and id can be found as plain bytes in the file.
    const Bytes file = WriteCredential({{EID_PREVIEW_BITMAP, B("bitmap"), false, "Key", "7"}});
    // BMPString "Key" in UCS-2 big-endian, and the localKeyId "7" with its zero byte.
    EXPECT_TRUE(Contains(file, {0x1e, 0x06, 0x00, 0x4b, 0x00, 0x65, 0x00, 0x79}));
    EXPECT_TRUE(Contains(file, {0x04, 0x02, 0x37, 0x00}));
}

TEST_F(ElementTableTest, SingleByteFriendlyNamesOfEarlierFilesAreReadAndKept) {
    // The MAC is left out because the bytes are changed below, and a MAC over them would no longer
    // match.
    Bytes file =
        WriteCredential({{EID_PREVIEW_BITMAP, B("bitmap"), false, "Kex"}}, kPassword, false);
    // Earlier writers put the name's bytes and a zero byte into the BMPString.
    const Bytes bmp{0x1e, 0x06, 0x00, 0x4b, 0x00, 0x65, 0x00, 0x78};
    // Six bytes of content, just like the "Kex" above with its three two-byte units. The patch
    // therefore fits in place and no enclosing DER length has to change.
    const Bytes single{0x1e, 0x06, 'K', 'e', 'x', 'y', 'z', 0x00};
    auto at = std::search(file.begin(), file.end(), bmp.begin(), bmp.end());
    ASSERT_NE(at, file.end());
    std::copy(single.begin(), single.end(), at);

    Credential earlier;
    ASSERT_EQ(Open(file, kPassword, false, &earlier), EID_S_OK);
    Bytes bitmap;
    ASSERT_EQ(earlier.Read(EID_PREVIEW_BITMAP, &bitmap), EID_S_OK);
    EXPECT_EQ(bitmap, B("bitmap"));
    // Writing adds a MAC by default, and with one the result could not equal a file that has none.
    VQEID_SetMACFlag(earlier.get(), 0);
    Bytes rewritten;
    ASSERT_EQ(earlier.Write(&rewritten), EID_S_OK);
    // Equality holds because an element that was read and not replaced is written as its original
    // bytes. Encoding the name anew would turn the single bytes into two-byte units.
    EXPECT_EQ(rewritten, file);
}

// A credential extended without its password keeps the MAC it had; removing the addition
// and writing again gives back contents that the MAC covers.
TEST_F(ElementTableTest, CounterSignedPartialFileVerifiesAfterTheAdditionIsRemoved) {
    const Identity& identity = MakeIdentity();
    const auto path = Folder() / "user.eid";
    qvt::test::WriteFile(path, WriteCredential({{EID_CERTIFICATE, identity.certificate},
                                                {EID_SHROUDED_KEY, identity.key},
                                                {EID_SIGNATURE_IMAGE, B("image"), true},
                                                {EID_PREVIEW_BITMAP, B("bitmap")}}));
    {
        Credential partial;
        // Opened without a password, so the key and the encrypted image stay sealed and have to be
        // carried through the write as they are.
        ASSERT_EQ(VQEID_RetrieveEIDObject(nullptr, path.c_str(), nullptr, partial.Out()), EID_S_OK);
        VQEID_AttestPartialFile(partial.get(), 1);
        ASSERT_EQ(partial.Add({EID_COUNTER_SIGNATURE, B("administrator's counter-signature")}),
                  EID_S_OK);
        ASSERT_EQ(VQEID_SetEIDDumpFileName(partial.get(), path.c_str()), EID_S_OK);
        // The old MAC is kept because a new one would need the password, which this opener does
        // not have.
        VQEID_RetainOldMAC(partial.get(), 0x100 | 1);
        eid_data_blob* none = nullptr;
        // The output file is set, so the null blob pointer is not filled and there is nothing to
        // free.
        ASSERT_EQ(VQEID_GetEIDObject(partial.get(), &none), EID_S_OK);
    }
    // The MAC no longer covers the file as it is.
    Credential extended;
    // Only the added content makes the MAC fail, yet the code is the one for a wrong password: a
    // mismatch alone cannot tell a bad password from changed contents.
    EXPECT_EQ(VQEID_VerifyEIDObject(nullptr, path.c_str(), kPassword, extended.Out()),
              EID_E_WRONG_PASSWORD);

    Credential importing;
    // Opened without the MAC check, since the MAC cannot match until the addition is gone.
    ASSERT_EQ(VQEID_RetrieveEIDObject(nullptr, path.c_str(), kPassword, importing.Out()), EID_S_OK);
    Bytes counterSignature;
    ASSERT_EQ(importing.Read(EID_COUNTER_SIGNATURE, &counterSignature), EID_S_OK);
    EXPECT_EQ(counterSignature, B("administrator's counter-signature"));
    ASSERT_EQ(importing.Delete(EID_COUNTER_SIGNATURE), EID_S_OK);
    // Keeps the MAC for this write too. If a new one were made, the verification below would pass
    // without showing anything about the old one.
    VQEID_RetainOldMAC(importing.get(), 1);
    Bytes original;
    ASSERT_EQ(importing.Write(&original), EID_S_OK);
    Credential verified;
    // The old MAC matches again only if each remaining content is written byte for byte and in its
    // old place.
    EXPECT_EQ(Open(original, kPassword, true, &verified), EID_S_OK);
    Bytes key;
    ASSERT_EQ(verified.Read(EID_SHROUDED_KEY, &key), EID_S_OK);
    EXPECT_EQ(key, identity.key);
}

TEST_F(ElementTableTest, UncheckedPasswordDoesNotKeyANewMac) {
    const auto path = Folder() / "user.eid";
    qvt::test::WriteFile(path, WriteCredential({{EID_SIGNATURE_IMAGE, B("image"), true}}));
    const Bytes before = qvt::test::ReadFile(path);
    // The cast gives both list entries the same pointer type, without which the loop's list could
    // not be deduced.
    for (const char16_t* password : {u"wrong", static_cast<const char16_t*>(nullptr)}) {
        Credential credential;
        // Opening succeeds even with the wrong password because nothing compares it with the MAC
        // yet.
        ASSERT_EQ(VQEID_RetrieveEIDObject(nullptr, path.c_str(), password, credential.Out()),
                  EID_S_OK);
        ASSERT_EQ(credential.Add({EID_PREVIEW_BITMAP, B("bitmap")}), EID_S_OK);
        ASSERT_EQ(VQEID_SetEIDDumpFileName(credential.get(), path.c_str()), EID_S_OK);
        // The MAC is on by default and the old one is not kept, so this write would need a new
        // MAC. The password does not match the file's MAC, so the write is refused and a wrong
        // password cannot become the credential's new one.
        EXPECT_EQ(VQEID_GetEIDObject(credential.get(), nullptr), EID_E_WRONG_PASSWORD);
    }
    // The output path is the source file itself, so a refusal that came too late would show as
    // changed bytes.
    EXPECT_EQ(qvt::test::ReadFile(path), before);

    Credential right;
    // This object is opened without the MAC check as well. The write still succeeds, so a separate
    // verification by the caller is not required when the password is right.
    ASSERT_EQ(VQEID_RetrieveEIDObject(nullptr, path.c_str(), kPassword, right.Out()), EID_S_OK);
    ASSERT_EQ(right.Add({EID_PREVIEW_BITMAP, B("bitmap")}), EID_S_OK);
    ASSERT_EQ(VQEID_SetEIDDumpFileName(right.get(), path.c_str()), EID_S_OK);
    ASSERT_EQ(VQEID_GetEIDObject(right.get(), nullptr), EID_S_OK);
    Credential verified;
    EXPECT_EQ(VQEID_VerifyEIDObject(nullptr, path.c_str(), kPassword, verified.Out()), EID_S_OK);
}

TEST_F(ElementTableTest, ContentsUnreadWithAWrongPasswordAreReadAfterTheRightOneIsSet) {
    const Bytes file = WriteCredential(
        {{EID_SIGNATURE_IMAGE, B("image"), true}, {EID_PREVIEW_BITMAP, B("bitmap")}});
    Credential credential;
    ASSERT_EQ(Open(file, u"wrong", false, &credential), EID_S_OK);
    Bytes image;
    // The decryption code and not not-found: while contents remain sealed, the library cannot say
    // that the image is absent.
    EXPECT_EQ(credential.Read(EID_SIGNATURE_IMAGE, &image), EID_E_DECRYPTION);
    // A new password makes the contents left sealed worth another try, so the same object can go
    // on without being opened again.
    ASSERT_EQ(VQEID_SetPassword(credential.get(), kPassword), EID_S_OK);
    ASSERT_EQ(credential.Read(EID_SIGNATURE_IMAGE, &image), EID_S_OK);
    EXPECT_EQ(image, B("image"));
    Bytes bitmap;
    // The bitmap needed no password and could be read in the first pass. The second pass must
    // neither lose it nor fail over it.
    EXPECT_EQ(credential.Read(EID_PREVIEW_BITMAP, &bitmap), EID_S_OK);
}

// What each password reads of a counter-signed credential: the public elements are read
// without it, the key and the encrypted contents only with it.
TEST_F(ElementTableTest, PublicElementsAreReadWithoutThePassword) {
    const Identity& identity = MakeIdentity();
    const Bytes file = WriteCredential({{EID_CERTIFICATE, identity.certificate},
                                        {EID_SHROUDED_KEY, identity.key},
                                        {EID_SIGNATURE_IMAGE, B("image"), true},
                                        {EID_PREVIEW_BITMAP, B("bitmap")},
                                        {EID_COUNTER_SIGNATURE, B("counter-signature")}});
    // Only the key and the image depend on the password. The certificate, bitmap and
    // counter-signature must be readable in each row, so they have no column.
    const struct {
        const char* name;
        const char16_t* password;
        EID_RESULT key;
        EID_RESULT image;
    } rows[] = {
        {"Password", kPassword, EID_S_OK, EID_S_OK},
        {"None", nullptr, EID_E_DECRYPTION, EID_E_DECRYPTION},
        {"Wrong", u"wrong", EID_E_DECRYPTION, EID_E_DECRYPTION},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Asked first, before any element was read.
        Credential credential;
        ASSERT_EQ(Open(file, row.password, false, &credential), EID_S_OK);
        // This call has to read the elements itself, as none has been asked for yet.
        EXPECT_EQ(VQEID_IsEncryptedDataPresent(credential.get()), 1);
        Bytes bytes;
        ASSERT_EQ(credential.Read(EID_CERTIFICATE, &bytes), EID_S_OK);
        EXPECT_EQ(bytes, identity.certificate);
        ASSERT_EQ(credential.Read(EID_PREVIEW_BITMAP, &bytes), EID_S_OK);
        EXPECT_EQ(bytes, B("bitmap"));
        ASSERT_EQ(credential.Read(EID_COUNTER_SIGNATURE, &bytes), EID_S_OK);
        EXPECT_EQ(bytes, B("counter-signature"));
        // A sealed key gives the decryption code, though the public elements before it were read
        // from the same object.
        EXPECT_EQ(credential.Read(EID_SHROUDED_KEY, &bytes), row.key);
        EXPECT_EQ(credential.Read(EID_SIGNATURE_IMAGE, &bytes), row.image);
        // Still 1 in each row, for different reasons: with the right password the shrouded key
        // counts, and without it the contents that stayed sealed do.
        EXPECT_EQ(VQEID_IsEncryptedDataPresent(credential.get()), 1);
    }
}

// The counter-signature taken off without the password: the contents the password would
// open are written back unchanged under the MAC the file had, which still holds.
TEST_F(ElementTableTest, CounterSignatureRemovedWithoutThePasswordLeavesTheRestAsItWas) {
    const Identity& identity = MakeIdentity();
    const std::vector<Item> items{{EID_CERTIFICATE, identity.certificate},
                                  {EID_SHROUDED_KEY, identity.key},
                                  {EID_SIGNATURE_IMAGE, B("image"), true}};
    const Bytes original = WriteCredential(items);
    const auto path = Folder() / "user.eid";
    qvt::test::WriteFile(path, original);
    {
        Credential partial;
        // No password is given at any step of the removal, so the key and the image can only pass
        // through as sealed bytes.
        ASSERT_EQ(VQEID_RetrieveEIDObject(nullptr, path.c_str(), nullptr, partial.Out()), EID_S_OK);
        ASSERT_EQ(partial.Add({EID_COUNTER_SIGNATURE, B("counter-signature")}), EID_S_OK);
        ASSERT_EQ(VQEID_SetEIDDumpFileName(partial.get(), path.c_str()), EID_S_OK);
        // Without this the write would try to make a new MAC and be refused, because no password
        // was checked against the old one.
        VQEID_RetainOldMAC(partial.get(), 1);
        ASSERT_EQ(VQEID_GetEIDObject(partial.get(), nullptr), EID_S_OK);
    }
    Credential reader;
    ASSERT_EQ(VQEID_RetrieveEIDObject(nullptr, path.c_str(), nullptr, reader.Out()), EID_S_OK);
    Bytes certificate;
    // Reading first turns the public contents into elements, so the write below has to mix
    // elements read from the file with contents still sealed.
    ASSERT_EQ(reader.Read(EID_CERTIFICATE, &certificate), EID_S_OK);
    EXPECT_EQ(certificate, identity.certificate);
    ASSERT_EQ(reader.Delete(EID_COUNTER_SIGNATURE), EID_S_OK);
    VQEID_RetainOldMAC(reader.get(), 1);
    Bytes restored;
    ASSERT_EQ(reader.Write(&restored), EID_S_OK);
    // The whole file is compared, so the order of the contents, the frame around them and the MAC
    // must all come back as they were.
    EXPECT_EQ(restored, original);
    qvt::test::WriteFile(path, restored);
    // openssl checks the MAC before it prints the key, so this also confirms from outside that the
    // kept MAC holds for the password.
    const auto key = Openssl({"pkcs12", "-in", path.string(), "-legacy", "-nocerts", "-nodes",
                              "-passin", std::string("pass:") + kPasswordText});
    EXPECT_NE(key.output.find("PRIVATE KEY"), std::string::npos) << key.errors;
}

// A MAC kept from a file keeps its bytes: openssl writes the digest algorithm with NULL
// parameters.
TEST_F(ElementTableTest, KeptMacKeepsTheBytesOfAnotherWriter) {
    const Identity& identity = MakeIdentity();
    const auto path = Folder() / "openssl.p12";
    Openssl({"pkcs12", "-export", "-legacy", "-in", identity.certificatePem.string(), "-inkey",
             identity.keyPem.string(), "-out", path.string(), "-passout",
             std::string("pass:") + kPasswordText});
    const Bytes original = qvt::test::ReadFile(path);
    // With the password the contents are turned into elements and written from there, and without
    // it they are carried along unread. Both ways must give the same bytes.
    for (const char16_t* password : {kPassword, static_cast<const char16_t*>(nullptr)}) {
        Credential credential;
        ASSERT_EQ(VQEID_RetrieveEIDObject(nullptr, path.c_str(), password, credential.Out()),
                  EID_S_OK);
        Bytes bytes;
        // The result is ignored on purpose: without the password this read cannot open the
        // encrypted certificate. The call is here to make the object go through its contents
        // before it writes.
        credential.Read(EID_CERTIFICATE, &bytes);
        VQEID_RetainOldMAC(credential.get(), 1);
        Bytes written;
        ASSERT_EQ(credential.Write(&written), EID_S_OK);
        // Decoding the MacData and encoding it anew in the library's own form could drop the NULL
        // parameters, so equality needs the MAC's original bytes.
        EXPECT_EQ(written, original);
    }
}

// An empty password is written as no bytes by some writers and as an empty BMPString (two
// zero bytes) by others: either opens the credential, whichever the opener passes.
TEST_F(ElementTableTest, AnEmptyPasswordOpensInBothEncodings) {
    const Identity& identity = MakeIdentity();
    const auto opensslFile = Folder() / "empty.p12";
    Openssl({"pkcs12", "-export", "-legacy", "-in", identity.certificatePem.string(), "-inkey",
             identity.keyPem.string(), "-out", opensslFile.string(), "-passout", "pass:"});
    // One file for each way of writing an empty password, and one from openssl. Each is opened
    // with both forms, which makes six combinations.
    const struct {
        const char* name;
        Bytes file;
    } writers[] = {
        {"NoPasswordBytes", WriteCredential({{EID_SHROUDED_KEY, identity.key}}, nullptr)},
        {"EmptyBmpString", WriteCredential({{EID_SHROUDED_KEY, identity.key}}, u"")},
        {"Openssl", qvt::test::ReadFile(opensslFile)},
    };
    for (const auto& writer : writers) {
        for (const char16_t* password : {u"", static_cast<const char16_t*>(nullptr)}) {
            SCOPED_TRACE(std::string(writer.name) + (password == nullptr ? ", none" : ", empty"));
            Credential credential;
            // The MAC check and the unwrapping of the key each derive from the password, so both
            // have to accept either encoding. This line covers the MAC and the Read below the key.
            ASSERT_EQ(Open(writer.file, password, true, &credential), EID_S_OK);
            Bytes key;
            ASSERT_EQ(credential.Read(EID_SHROUDED_KEY, &key), EID_S_OK);
            EXPECT_EQ(key, identity.key);
        }
    }
    // And openssl opens what the library writes with no password bytes.
    const auto path = Folder() / "none.eid";
    qvt::test::WriteFile(path, writers[0].file);
    // Success is not demanded in the helper, so a failure shows up as the exit code compared here.
    EXPECT_EQ(
        Openssl({"pkcs12", "-in", path.string(), "-legacy", "-nodes", "-passin", "pass:"}, false)
            .exitCode,
        0);
}

// A write that fails part-way (here: the file size limit) leaves the old file whole and no
// temporary file behind.
TEST_F(ElementTableTest, FailedWriteLeavesTheOldFile) {
    const auto path = Folder() / "keep.eid";
    qvt::test::WriteFile(path, WriteCredential({{EID_PREVIEW_BITMAP, B("old")}}));
    const Bytes before = qvt::test::ReadFile(path);

    // A new credential that merely names the existing file as its output; the old bitmap is not
    // read into it.
    Credential credential(VQEID_CreateEIDObject(kPassword, path.c_str()));
    // 4096 bytes of data alone are more than the limit of 1024 set below, so the write cannot fit.
    ASSERT_EQ(credential.Add({EID_PREVIEW_BITMAP, Bytes(4096, 'x')}), EID_S_OK);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the
    // write fail with an error that the library can report.
    const auto previous = signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Only the soft limit is lowered. An unprivileged process may raise it again up to the hard
    // limit, which is what the restore below relies on.
    small.rlim_cur = 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // The result is stored and checked only after the limit and the signal are restored, so the
    // test's own output is not caught by them.
    const EID_RESULT result = VQEID_GetEIDObject(credential.get(), nullptr);
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, previous);

    EXPECT_EQ(result, EID_E_WRITE_FILE);
    // The old bytes survive only if the new ones are not written straight over the target.
    EXPECT_EQ(qvt::test::ReadFile(path), before);
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(Folder())) {
        // Matches any name that contains the target's, so a temporary file named after keep.eid in
        // the same folder would be counted along with it.
        files += entry.path().filename().string().find("keep.eid") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(files, 1u);
}

}  // namespace
}  // namespace vqeid::test
