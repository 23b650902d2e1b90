// The stores of the policy selection server: the user's last choice, the folders and their
// fall-backs, the listings and their order, the profiles offered for an operation, the
// signature check with its trusted signers, and the extraction of a container's data.
#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "com/com_ptr.h"
#include "com/runtime.h"
#include "facades/UnionFacades.h"
#include "psui_test_support.h"
#include "qvtff/QVTFF.h"
#include "testing/Files.h"
#include "testing/Tool.h"
#include "win/paths.h"
#include "win/reg_key.h"
#include "zulbpsui/Stores.h"

namespace psuitest {
namespace {

using namespace qvt::psui;

// The default for an absent value is 0xFFFFFFFF and not 0, so a caller can tell a switch stored as
// 0 from one that was never written. A key that cannot be opened gives the same answer as a
// missing value.
DWORD UserDword(const char* name, DWORD absent = 0xFFFFFFFF) {
    qvt::win::RegKey key;
    if (key.Open(HKEY_CURRENT_USER, kProductKey, KEY_READ) != 0) return absent;
    return key.ReadDword(name).ValueOr(absent);
}

// False both when the product key cannot be opened and when it lacks the value; the content is not
// judged, so a value holding an empty text still counts as existing.
bool UserValueExists(const char* name) {
    qvt::win::RegKey key;
    return key.Open(HKEY_CURRENT_USER, kProductKey, KEY_READ) == 0 && key.ReadData(name).Found();
}

using StoresTest = PsuiTest;

TEST_F(StoresTest, ANewUserGetsSelectionSwitchedOffAndNoStoredChoice) {
    SetMachineText("InstallDirectory", "C:\\Quenda");
    // Both outputs start with the opposite of what is expected, 0 and "stale", so the checks pass
    // only when the call itself sets the flag and clears the path.
    BOOL disabled = 0;
    std::string path = "stale";
    EXPECT_EQ(CheckIfDisabled(true, disabled, path), kDisabledNoChoice);
    EXPECT_EQ(disabled, 1);
    EXPECT_EQ(path, "");
    // A missing value would read as 0xFFFFFFFF here, so 0 proves that the switches are really
    // stored. The policy switch is checked too, although the call asked about profiles.
    EXPECT_EQ(UserDword("EnableProfileSelection"), 0u);
    EXPECT_EQ(UserDword("EnablePolicySelection"), 0u);
}

TEST_F(StoresTest, TheLastChoiceIsStoredOrForgotten) {
    SetMachineText("InstallDirectory", "C:\\Quenda");
    // One save followed by one query. The answer is what CheckIfDisabled returns afterwards, and
    // stored is the path it reports, empty once the choice is forgotten.
    struct Step {
        bool profiles;
        int kind;
        const char* path;
        HRESULT answer;
        const char* stored;
    };
    // The order matters: for profiles and for policies, a file is stored first and then forgotten,
    // so the second step has a value to remove. Step one leaves C:\p\mine.pol as the default
    // profile; step two passes ignored.pol with kChoiceNone, and the expected path is empty, so
    // the path given must not be stored.
    const Step steps[] = {
        {true, kChoiceFile, "C:\\p\\mine.pol", kDisabledStoredFile, "C:\\p\\mine.pol"},
        {true, kChoiceNone, "C:\\p\\ignored.pol", kDisabledNoChoice, ""},
        {false, kChoiceFile, "C:\\q\\doc.pol", kDisabledStoredFile, "C:\\q\\doc.pol"},
        {false, kChoiceNone, "", kDisabledNoChoice, ""},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(std::string(step.profiles ? "profile " : "policy ") + step.path);
        qvt::win::RegKey user;
        ASSERT_EQ(user.Create(HKEY_CURRENT_USER, kProductKey, KEY_ALL_ACCESS), 0);
        // Selection switched on: storing a choice switches it off.
        ASSERT_EQ(
            user.WriteDword(step.profiles ? "EnableProfileSelection" : "EnablePolicySelection", 1),
            0);
        EXPECT_EQ(SaveLastChoice(step.path, step.kind, step.profiles), S_OK);
        BOOL disabled = 0;
        std::string path;
        EXPECT_EQ(CheckIfDisabled(step.profiles, disabled, path), step.answer);
        EXPECT_EQ(path, step.stored);
        // An empty path from the query could also come from a value stored as empty text. Looking
        // in the registry settles it: forgetting a choice must delete the value.
        EXPECT_EQ(UserValueExists(step.profiles ? "DefaultProfile" : "DefaultPolicy"),
                  step.kind == kChoiceFile);
    }
}

std::string UserText(const char* name) {
    qvt::win::RegKey key;
    if (key.Open(HKEY_CURRENT_USER, kProductKey, KEY_READ) != 0) return "(no key)";
    return key.ReadString(name).ValueOr("(absent)");
}

TEST_F(StoresTest, AChoiceThatCannotBeStoredLeavesTheEarlierOne) {
    SetMachineText("InstallDirectory", "C:\\Quenda");
    // The current user's part of the registry is the file user.reg under QVT_ROOT. The variable
    // must be set before this test runs, because a path cannot be built from a null pointer.
    const fs::path hive = fs::path(std::getenv("QVT_ROOT")) / "user.reg";
    for (bool profiles : {true, false}) {
        SCOPED_TRACE(profiles ? "profiles" : "policies");
        const char* enable = profiles ? "EnableProfileSelection" : "EnablePolicySelection";
        const char* stored = profiles ? "DefaultProfile" : "DefaultPolicy";
        ASSERT_EQ(EnsureUserKey(), S_OK);
        ASSERT_EQ(SaveLastChoice("C:\\p\\old.pol", kChoiceFile, profiles), S_OK);
        {
            qvt::win::RegKey user;
            ASSERT_EQ(user.Open(HKEY_CURRENT_USER, kProductKey, KEY_ALL_ACCESS), 0);
            // The save above switched selection off. Switching it on again gives the failing save
            // something to change, so finding 1 at the end shows that the switch was not touched.
            ASSERT_EQ(user.WriteDword(enable, 1), 0);
        }
        // The user's hive cannot grow: a longer path cannot be written, but removing a value
        // could be.
        const std::string longer = "C:\\p\\" + std::string(300, 'n') + ".pol";
        {
            // The limit is the hive's present size, measured after the writes above. It is
            // confined to this block because the next round has to write to the hive again.
            const qvt::test::FileSizeLimit limit(fs::file_size(hive));
            EXPECT_EQ(SaveLastChoice(longer, kChoiceFile, profiles), PSUI_E_REGISTRY);
        }
        // Saving must fail as a whole. Had the old value been deleted before the new one was
        // written, this would read "(absent)"; had the switch been changed first, the next check
        // would read 0.
        EXPECT_EQ(UserText(stored), "C:\\p\\old.pol");
        EXPECT_EQ(UserDword(enable), 1u);
    }
}

TEST_F(StoresTest, PolicyFolderFallsBackToTheInstallDirectory) {
    struct Case {
        const char* policyDirectory;  // null: absent
        const char* installDirectory;
        HRESULT answer;
        const char* folder;
    };
    // The policy folder wins when it is set; otherwise "QVT Policies" is appended to the install
    // directory. Rows two and three differ only in a trailing backslash and must give the same
    // folder, with a single separator. With neither value set, the answer is 2 and the folder
    // stays empty.
    const Case cases[] = {
        {"C:\\Policies", "C:\\Quenda", S_OK, "C:\\Policies"},
        {nullptr, "C:\\Quenda", S_OK, "C:\\Quenda\\QVT Policies"},
        {nullptr, "C:\\Quenda\\", S_OK, "C:\\Quenda\\QVT Policies"},
        {nullptr, nullptr, 2, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        qvt::win::RegKey key;
        ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, kProductKey, KEY_ALL_ACCESS), 0);
        // The registry keeps its values from row to row. Without these deletions, C:\Policies from
        // the first row would still be found in the second and hide the fall-back.
        key.DeleteValue("PolicyDirectory");
        key.DeleteValue("InstallDirectory");
        if (c.policyDirectory) SetMachineText("PolicyDirectory", c.policyDirectory);
        if (c.installDirectory) SetMachineText("InstallDirectory", c.installDirectory);
        std::string folder;
        EXPECT_EQ(GetDirectoryForPolicies(folder), c.answer);
        EXPECT_EQ(folder, c.folder);
        // Without a folder there is nothing to list, so the rest applies only to rows that found
        // one.
        if (c.answer != S_OK) continue;
        // Document policies are the "*.pol" files of its "Document Policies" folder.
        const fs::path documents = Native(folder + "\\Document Policies");
        fs::create_directories(documents);
        WriteFile(documents / "doc.pol", "x");
        WriteFile(documents / "doc.txt", "x");
        std::vector<std::string> files;
        EXPECT_EQ(EnumeratePolicyFiles("Document Policies", files), S_OK);
        // Exactly one entry proves that doc.txt is filtered out, and its form shows that listings
        // give full paths in Windows notation, not the native path the file was written to.
        EXPECT_EQ(files, std::vector<std::string>{folder + "\\Document Policies\\doc.pol"});
    }
}

TEST_F(StoresTest, TheDefaultProfileIsFoundInTheSystemProfileFolder) {
    const Bytes profile = policytest::B("profile bytes");
    struct Case {
        const char* systemDirectory;  // null: absent
        const char* expectedFile;
    };
    // The file name is the DefaultSystemProfile value with ".pol" appended, so "Standard" becomes
    // Standard.pol. Without a system folder, it is looked for in "Qvt Profiles" under the install
    // directory.
    const Case cases[] = {
        {"C:\\System Profiles\\", "C:\\System Profiles\\Standard.pol"},
        {nullptr, "C:\\Quenda\\Qvt Profiles\\Standard.pol"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expectedFile);
        qvt::win::RegKey key;
        ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, kProductKey, KEY_ALL_ACCESS), 0);
        // This is the one value that a row may leave unset, so it must be cleared; the other two
        // are overwritten in each round.
        key.DeleteValue("SystemProfileDirectory");
        SetMachineText("InstallDirectory", "C:\\Quenda");
        SetMachineText("DefaultSystemProfile", "Standard");
        if (c.systemDirectory) SetMachineText("SystemProfileDirectory", c.systemDirectory);
        std::vector<uint8_t> read;
        // The answer 1 is a success code in COM terms, so FAILED would not notice the absent
        // profile. A caller has to compare with S_OK before using the bytes.
        EXPECT_EQ(GetDefaultProfile(read), 1);  // no file yet
        fs::create_directories(Native(c.expectedFile).parent_path());
        WriteFile(Native(c.expectedFile), profile);
        EXPECT_EQ(GetDefaultProfile(read), S_OK);
        EXPECT_EQ(read, profile);
        fs::remove(Native(c.expectedFile));
    }
}

TEST_F(StoresTest, ListingsHoldTheFilesInReverseNameOrder) {
    std::string profiles;
    ASSERT_EQ(GetDirectoryForProfiles(profiles), S_OK);
    fs::create_directories(Native(profiles));
    // The files are created in the order b, c, a, so neither the order of creation nor its reverse
    // (a, c, b) could pass for the expected c, b, a.
    for (const char* name : {"b.pol", "c.pol", "a.pol", "notes.txt"}) {
        WriteFile(Native(profiles) / name, "x");
    }
    std::vector<std::string> files;
    EXPECT_EQ(EnumerateProfileFiles(files), S_OK);
    // The names follow the folder directly because the profile folder is returned with a trailing
    // backslash. The credential folder below comes without one, hence the separator in its
    // expected path.
    EXPECT_EQ(files, (std::vector<std::string>{profiles + "c.pol", profiles + "b.pol",
                                               profiles + "a.pol"}));

    // The credential folder is made when it is looked up.
    std::string credentials;
    ASSERT_EQ(GetDirectoryForCredentials(credentials), S_OK);
    EXPECT_TRUE(credentials.ends_with("\\QVT Credentials")) << credentials;
    EXPECT_TRUE(fs::is_directory(Native(credentials)));
    WriteFile(Native(credentials) / "mine.eid", "x");
    WriteFile(Native(credentials) / "mine.pol", "x");
    // Emptied so that the profile paths of the earlier listing cannot mix with the credentials,
    // whether the listing replaces or extends what it is given.
    files.clear();
    EXPECT_EQ(EnumerateCredentialFiles(files), S_OK);
    // Credentials are recognised by the extension .eid, so mine.pol in the same folder must not
    // appear.
    EXPECT_EQ(files, std::vector<std::string>{credentials + "\\mine.eid"});
}

TEST_F(StoresTest, ProfilesAreOfferedWhenTheyServeTheOperationAndTheUserSignedThem) {
    std::string profiles;
    ASSERT_EQ(GetDirectoryForProfiles(profiles), S_OK);
    const fs::path folder = Native(profiles);
    fs::create_directories(folder);
    // A complete policy signed by the administrator, which the "attaching" profile carries inside
    // its statement.
    const Bytes signingPolicy =
        SignPolicy(BuildPolicy({Statement(kSignOp, {})}, "Attached", "A-1"), admin_, folder_);
    struct Case {
        const char* name;
        std::vector<std::string> operations;  // statements of the profile
        const Party* signer;
        Certs certs;
    };
    // For signing, three of these are expected. "own" and "attaching" serve the operation and
    // carry the user's certificate, and "uncertified" carries no certificate that could show
    // another signer. "strangers" falls out by its signer, "encrypting" and "validating" by their
    // operation.
    const Case cases[] = {
        {"own", {kSignOp}, &user_, Certs::kCarried},
        {"attaching", {kAttachOp}, &user_, Certs::kCarried},
        {"strangers", {kSignOp}, &stranger_, Certs::kCarried},
        {"uncertified", {kSignOp}, &stranger_, Certs::kNone},
        {"encrypting", {kEncryptOp}, &user_, Certs::kCarried},
        {"validating", {kValidateOp}, &user_, Certs::kCarried},
    };
    for (const Case& c : cases) {
        std::vector<POLICY_HANDLE> statements;
        for (const std::string& operation : c.operations) {
            // An attaching statement takes the policy to attach as its content. The others have no
            // content but a rule text, which is what shows up under "Rules:" in the descriptions
            // checked below.
            statements.push_back(operation == kAttachOp
                                     ? Statement(kAttachOp, signingPolicy)
                                     : Statement(operation, {}, "Sign with your own key."));
        }
        WriteFile(folder / (std::string(c.name) + ".pol"),
                  SignPolicy(BuildPolicy(statements, c.name, c.name), *c.signer, folder_, c.certs));
    }
    // A file that cannot be read as a policy must be passed over without spoiling the listing,
    // which still has to answer S_OK.
    WriteFile(folder / "broken.pol", "not a policy");

    qvt::facades::CUnionWbUtil wbUtil(qvt::facades::FacadeVariant::kSelectionServer);
    ASSERT_EQ(wbUtil.CreateInstances(), S_OK);
    Candidates candidates;
    EXPECT_EQ(EnumerateChoices(&wbUtil, candidates, true, kOpSigning), S_OK);
    wbUtil.Release();
    // The reverse of the name order.
    EXPECT_EQ(candidates.paths,
              (std::vector<std::string>{profiles + "uncertified.pol", profiles + "own.pol",
                                        profiles + "attaching.pol"}));
    // Paths, labels and descriptions run in parallel, so one index serves all three. The count is
    // asserted first because indexing past the end of a vector is undefined.
    ASSERT_EQ(candidates.Count(), 3u);
    // The label is the full path, a comma and the profile's text; BuildPolicy was given the bare
    // name for both of its text arguments.
    EXPECT_EQ(candidates.labels[1], profiles + "own.pol,own");
    EXPECT_EQ(candidates.descriptions[1],
              " Description  :\r\n         own\r\nRules:\r\nSign with your own key.");
    // The attaching statement has no rule text, so an empty line precedes the attachment heading.
    // The line ends really are a mixture of \r\n and \n\r, and the comparison is exact.
    EXPECT_EQ(candidates.descriptions[2],
              " Description  :\r\n         attaching\r\nRules:\r\n\n\rPolicy attached:\n\r");
    // Without the certificate utility nobody's key is known: only the uncertified profile.
    EXPECT_EQ(EnumerateChoices(nullptr, candidates, true, kOpSigning), S_OK);
    EXPECT_EQ(candidates.paths, std::vector<std::string>{profiles + "uncertified.pol"});

    // Each operation finds the profiles that state it.
    const struct {
        DWORD operation;
        std::vector<std::string> names;
    } operations[] = {
        {kOpEncryption, {"encrypting"}},
        {kOpValidation, {"validating"}},
        {kOpSigningAndEncryption, {}},
    };
    // Signing and encryption together expects nothing, because no profile here states both
    // operations; a profile that serves just one of them is not enough.
    for (const auto& o : operations) {
        // The utility was released after its previous use, so its instances are created anew for
        // each round and released again at the end of the enumeration.
        ASSERT_EQ(wbUtil.CreateInstances(), S_OK);
        EXPECT_EQ(EnumerateChoices(&wbUtil, candidates, true, o.operation), S_OK);
        wbUtil.Release();
        std::vector<std::string> expected;
        for (const std::string& name : o.names) expected.push_back(profiles + name + ".pol");
        EXPECT_EQ(candidates.paths, expected) << o.operation;
    }
}

TEST_F(StoresTest, OnlyATrustedSignerMakesAPolicySigned) {
    const Bytes signedByAdmin =
        SignPolicy(BuildPolicy({Statement(kSignOp, {})}), admin_, folder_ / "a");
    // The administrator's signature over another policy's bytes.
    POLICY_HANDLE tampered = BuildPolicy({Statement(kSignOp, {})}, "Changed");
    {
        POLICY_HANDLE read = 0;
        // The signed policy is read back because its signature can be taken only from a policy
        // object, not from the encoded bytes.
        ASSERT_EQ(
            POLICY_ReadPolicy(static_cast<int>(signedByAdmin.size()), signedByAdmin.data(), &read),
            0);
        const Bytes signature = Signature(read);
        POLICY_Release(read);
        // The signature is genuine, but it was made over the unchanged policy. Attached to the one
        // named "Changed", its digest no longer matches the content.
        ASSERT_EQ(POLICY_SetSignature(tampered, static_cast<uint32_t>(signature.size()),
                                      signature.data()),
                  0);
    }
    // The flag and the failure are separate findings. An unsigned policy gives flag 0 without a
    // failure, while a signature that does not hold gives flag 0 with one.
    struct Case {
        const char* name;
        Bytes policy;
        SignedObject kind;
        LONG flag;
        bool failed;
    };
    // Whose signature counts depends on the kind of object. The user's signature gives flag 1 on a
    // profile but flag 0 and a failure on a policy, where the administrator's is accepted.
    const Case cases[] = {
        {"administrator", signedByAdmin, SignedObject::kPolicy, 1, false},
        {"unsigned", Unsigned(BuildPolicy({Statement(kSignOp, {})})), SignedObject::kPolicy, 0,
         false},
        {"tampered", Unsigned(tampered), SignedObject::kPolicy, 0, true},
        {"stranger", SignPolicy(BuildPolicy({Statement(kSignOp, {})}), stranger_, folder_ / "s"),
         SignedObject::kProfile, 0, true},
        {"user's profile", SignPolicy(BuildPolicy({Statement(kSignOp, {})}), user_, folder_ / "u"),
         SignedObject::kProfile, 1, false},
        {"user's key on a policy",
         SignPolicy(BuildPolicy({Statement(kSignOp, {})}), user_, folder_ / "p"),
         SignedObject::kPolicy, 0, true},
        // A signature holds only over a digest the suite accepts: the administrator's over
        // MD5 signs nothing (it made the policy signed), over SHA-256 it does.
        {"administrator, over MD5",
         SignPolicy(BuildPolicy({Statement(kSignOp, {})}), admin_, folder_ / "m", Certs::kCarried,
                    "md5"),
         SignedObject::kPolicy, 0, true},
        {"administrator, over SHA-256",
         SignPolicy(BuildPolicy({Statement(kSignOp, {})}), admin_, folder_ / "h", Certs::kCarried,
                    "sha256"),
         SignedObject::kPolicy, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        POLICY_HANDLE read = 0;
        ASSERT_EQ(POLICY_ReadPolicy(static_cast<int>(c.policy.size()), c.policy.data(), &read), 0);
        LONG flag = -1;
        // The result is kept in a variable so that the handle can be released before the checks.
        const HRESULT hr = CheckForSignature(read, flag, c.kind);
        POLICY_Release(read);
        EXPECT_EQ(flag, c.flag);
        EXPECT_EQ(FAILED(hr), c.failed) << std::hex << hr;
    }
}

// Runs openssl; its standard output.
std::string OpensslOutput(const std::vector<std::string>& command) {
    const qvt::test::ToolResult result = Openssl(command);
    // A fatal assertion cannot be used in a function that returns a value, so a failing command is
    // recorded here and the caller carries on with whatever was printed.
    EXPECT_EQ(result.exitCode, 0) << qvt::test::Describe(command, result);
    return result.output;
}

// A signature whose SignerInfo names the administrator's issuer and serial (the issuer
// spelled as given) but which the attacker's key made.
struct Forgery {
    const char* name;
    const char* issuer;  // the forged certificate's issuer name
    bool carryForged;    // the forged certificate is carried besides the administrator's
};

TEST_F(StoresTest, ASignerInfoMustNameOneCarriedCertificateWhoseKeyMadeTheSignature) {
    const fs::path work = folder_ / "forgery";
    fs::create_directories(work);
    std::string serial =
        OpensslOutput({"x509", "-in", admin_.certificate.string(), "-noout", "-serial"});
    // The tool prints a line of the form serial=1A2B; the part after the equals sign is kept, and
    // the line end is trimmed next. The digits are hexadecimal, which is why they get the prefix
    // 0x when the certificate is issued.
    serial = serial.substr(serial.find('=') + 1);
    while (!serial.empty() && (serial.back() == '\n' || serial.back() == '\r')) serial.pop_back();
    // The attacker's key is longer than the administrator's, so the administrator's
    // certificate comes first in the DER-sorted set of carried certificates.
    const fs::path attackerKey = work / "attacker.key";
    // DER sorts the members of a set by their encoded bytes, and the length field right behind the
    // tag decides between certificates of different sizes. The larger key makes the larger
    // certificate, which therefore sorts last.
    OpensslOutput({"genrsa", "-out", attackerKey.string(), "3072"});

    const Forgery forgeries[] = {
        // Another spelling of the trusted root's name: only a comparison that ignores case
        // takes it for the administrator's issuer.
        {"issuer in other case", "/O=qvt tests/CN=test root", true},
        // The very issuer and serial: the certificate cannot be told from the administrator's.
        {"same issuer, both carried", "/O=QVT Tests/CN=Test Root", true},
        {"same issuer, administrator's carried", "/O=QVT Tests/CN=Test Root", false},
    };
    for (const Forgery& f : forgeries) {
        SCOPED_TRACE(f.name);
        // The forged certificate: issued under a self-made "root" of the wanted issuer name.
        const fs::path fakeRoot = work / "fake-root.pem", request = work / "forged.csr",
                       forged = work / "forged.pem", signature = work / "forged.sig";
        // The root's subject is the wanted issuer name, and issuing copies it into the forged
        // certificate. One key serves both the root and the certificate, since only the names and
        // the serial matter here.
        OpensslOutput({"req", "-x509", "-new", "-key", attackerKey.string(), "-subj", f.issuer,
                       "-days", "30", "-out", fakeRoot.string()});
        OpensslOutput({"req", "-new", "-key", attackerKey.string(), "-subj",
                       "/O=QVT Tests/CN=Attacker", "-out", request.string()});
        OpensslOutput({"x509", "-req", "-in", request.string(), "-CA", fakeRoot.string(), "-CAkey",
                       attackerKey.string(), "-set_serial", "0x" + serial, "-days", "30", "-out",
                       forged.string()});
        POLICY_HANDLE policy = BuildPolicy({Statement(kSignOp, {})});
        const fs::path data = work / "tbs.der";
        // The signature is made over this policy's own bytes, so its digest fits. What remains to
        // be refused is the identity of the signer.
        WriteFile(data, TbsBytes(policy, false));
        std::vector<std::string> command{"cms",
                                         "-sign",
                                         "-binary",
                                         "-md",
                                         "sha1",
                                         "-in",
                                         data.string(),
                                         "-signer",
                                         forged.string(),
                                         "-inkey",
                                         attackerKey.string(),
                                         "-certfile",
                                         admin_.certificate.string(),
                                         "-outform",
                                         "DER",
                                         "-out",
                                         signature.string()};
        // This option leaves out the signer's own certificate, while the one given with -certfile
        // is still carried. The signature then holds the administrator's certificate alone, whose
        // key did not make it.
        if (!f.carryForged) command.push_back("-nocerts");
        OpensslOutput(command);
        const Bytes value = ReadFile(signature);
        ASSERT_EQ(POLICY_SetSignature(policy, static_cast<uint32_t>(value.size()), value.data()),
                  0);
        // Unsigned encodes the policy without signing it, so the signature set above stays in. The
        // check then runs on a policy read from bytes, as in the other tests.
        const Bytes encoded = Unsigned(policy);
        POLICY_HANDLE read = 0;
        ASSERT_EQ(POLICY_ReadPolicy(static_cast<int>(encoded.size()), encoded.data(), &read), 0);
        // Policies and profiles accept different signers, so both kinds are tried; neither may
        // take the forged signature for a valid one.
        for (SignedObject kind : {SignedObject::kPolicy, SignedObject::kProfile}) {
            LONG flag = -1;
            const HRESULT hr = CheckForSignature(read, flag, kind);
            EXPECT_EQ(flag, 0);
            EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
        }
        POLICY_Release(read);
    }
}

// The profile filter judges a profile by the certificate its signer information names, not by
// whichever certificate the signature carries first: a stranger's signature that also carries
// the user's certificate, sorted before the stranger's own, is not the user's profile.
TEST_F(StoresTest, AProfileIsTheUsersOnlyWhenItsSignerIsTheUser) {
    std::string profiles;
    ASSERT_EQ(GetDirectoryForProfiles(profiles), S_OK);
    const fs::path folder = Native(profiles);
    fs::create_directories(folder);
    const fs::path work = folder_ / "carried";
    fs::create_directories(work);
    // The stranger's key is longer than the user's: the user's certificate comes first in the
    // DER-sorted set of carried certificates.
    const fs::path strangerKey = qvt::test::CachedKey("stranger-3072", 3072);
    const fs::path strangerCert = work / "stranger.pem", signature = work / "profile.sig";
    OpensslOutput({"req", "-x509", "-new", "-key", strangerKey.string(), "-subj",
                   "/O=QVT Tests/CN=Stranger With Company", "-days", "30", "-out",
                   strangerCert.string()});
    // The profile states the signing operation and has a rule text just like the "own" profile
    // that is offered in the earlier test, so its signer is what must keep it out of the list.
    POLICY_HANDLE policy =
        BuildPolicy({Statement(kSignOp, {}, "Sign with your own key.")}, "carried", "carried");
    const fs::path data = work / "tbs.der";
    WriteFile(data, TbsBytes(policy, false));
    // The stranger is named as the signer and supplies the key; the user's certificate merely
    // travels along through -certfile.
    OpensslOutput({"cms", "-sign", "-binary", "-md", "sha1", "-in", data.string(), "-signer",
                   strangerCert.string(), "-inkey", strangerKey.string(), "-certfile",
                   user_.certificate.string(), "-outform", "DER", "-out", signature.string()});
    const Bytes value = ReadFile(signature);
    ASSERT_EQ(POLICY_SetSignature(policy, static_cast<uint32_t>(value.size()), value.data()), 0);
    WriteFile(folder / "carried.pol", Unsigned(policy));

    qvt::facades::CUnionWbUtil wbUtil(qvt::facades::FacadeVariant::kSelectionServer);
    ASSERT_EQ(wbUtil.CreateInstances(), S_OK);
    Candidates candidates;
    EnumerateChoices(&wbUtil, candidates, true, kOpSigning);
    wbUtil.Release();
    EXPECT_EQ(
        std::count(candidates.paths.begin(), candidates.paths.end(), profiles + "carried.pol"), 0);
}

// Container files built with the container object: a file whose data holds one datum, nested
// `levels` deep, the innermost datum holding `content` as bytes, or, for nested, a container
// file of its own that holds them.
class ContainerMaker {
public:
    ContainerMaker() {
        EXPECT_EQ(CoCreateInstance(CLSID_QVTFileMgmt, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IQVTFileMgmt, files_.OutVoid()),
                  S_OK);
    }
    Bytes Make(int levels, std::string content, bool nested = false) {
        // Without the container object, the constructor has already recorded the failure. The
        // empty result lets a caller stop before it works with a container that was never made.
        if (!files_) return {};
        QVT_HANDLE file = File(levels, content);
        // Wraps the finished container once more: a new file holds data, its datum holds the inner
        // file. Whoever extracts this finds neither bytes nor further data in the datum.
        if (nested) {
            const QVT_HANDLE datum = Create(QVTOBJ_DATUM);
            SetHandle(datum, QVTDATUM_VALUE_QVTFILE, file);
            const QVT_HANDLE data = Create(QVTOBJ_DATA);
            Add(data, datum);
            file = Create(QVTOBJ_FILE);
            SetHandle(file, QVTFILE_DATA, data);
        }
        BYTE* encoded = nullptr;
        DWORD size = 0;
        EXPECT_EQ(files_->EncodeQVTObject(QVTOBJ_FILE, file, nullptr, &encoded, &size), S_OK);
        Bytes bytes(encoded, encoded + size);
        // The encoder allocated this buffer, so it goes back through the same object, and only
        // after its bytes have been copied.
        files_->QVTFree(encoded);
        files_->ReleaseQVTObject(file);
        return bytes;
    }

private:
    // Builds from the inside out. With levels 1 the loop does not run, and the bytes datum goes
    // straight into the file's data. With 3 it runs twice, each time putting the current datum
    // into a data object and that into a new datum, which makes three datums and three data
    // objects. The content is taken by reference because the call needs a writable pointer.
    QVT_HANDLE File(int levels, std::string& content) {
        QVT_HANDLE inner = Create(QVTOBJ_DATUM);
        EXPECT_EQ(files_->SetQVTObjectValues(inner, QVTDATUM_VALUE_BYTES,
                                             reinterpret_cast<BYTE*>(content.data()),
                                             static_cast<DWORD>(content.size())),
                  S_OK);
        QVT_HANDLE data = Create(QVTOBJ_DATA);
        for (int level = 1; level < levels; ++level) {
            Add(data, inner);
            inner = Create(QVTOBJ_DATUM);
            SetHandle(inner, QVTDATUM_VALUE_DATA, data);
            data = Create(QVTOBJ_DATA);
        }
        Add(data, inner);
        const QVT_HANDLE file = Create(QVTOBJ_FILE);
        SetHandle(file, QVTFILE_DATA, data);
        return file;
    }
    QVT_HANDLE Create(DWORD type) {
        QVT_HANDLE handle = 0;
        EXPECT_EQ(files_->CreateQVTObject(type, 2, &handle), S_OK);
        return handle;
    }
    // The object receives the address of the handle, cast to a byte pointer, with length 0 because
    // a handle is not a run of bytes. The parameter is a copy, so its address is valid for the
    // whole call.
    void SetHandle(QVT_HANDLE object, DWORD type, QVT_HANDLE value) {
        EXPECT_EQ(files_->SetQVTObjectValues(object, type, reinterpret_cast<BYTE*>(&value), 0),
                  S_OK);
    }
    void Add(QVT_HANDLE data, QVT_HANDLE datum) {
        EXPECT_EQ(files_->AddAfterQVTObject(data, QVTDATA_DATUM, 0, &datum, 1), S_OK);
    }

    qvt::com::ComPtr<IQVTFileMgmt> files_;
};

TEST_F(StoresTest, ExtractingLeavesTheInnermostData) {
    ContainerMaker maker;
    // Content past what the container object keeps in memory (and past one piece of the copy)
    // comes through its temporary file, which is gone afterwards.
    std::string large(2621440 + 7, '\0');
    // The pattern repeats every 251 bytes, a prime that divides no power of two. A block of such a
    // size that is lost, repeated or swapped therefore shows up as a difference, which a constant
    // filling would hide.
    for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 31 % 251);
    const auto temporaries = [] {
        std::set<std::string> names;
        std::error_code error;
        // With the error code passed in, a folder that does not exist gives an empty set instead
        // of an exception.
        for (const auto& entry : fs::directory_iterator(qvt::win::TempFolder(), error)) {
            // The folder's owner lock comes with its first file and stays.
            const std::string name = entry.path().filename().string();
            if (name.rfind("zul-owner-", 0) != 0) names.insert(name);
        }
        return names;
    };
    // The container replaced by its data, or its data written into another file (which
    // replaces what that file held) with the container left as it is.
    const fs::path path = folder_ / "container.qvt";
    const fs::path target = folder_ / "data.bin";
    for (const bool intoItself : {true, false}) {
        for (const std::string& content : {std::string("innermost content"), large}) {
            for (int levels : {1, 3}) {
                SCOPED_TRACE(testing::Message() << levels << " levels, " << content.size()
                                                << " bytes, into itself: " << intoItself);
                const Bytes container = maker.Make(levels, content);
                WriteFile(path, container);
                // These 20 characters are longer than the 17 of "innermost content", so a target
                // that was overwritten but not shortened would keep a visible tail.
                WriteFile(target, "what the target held");
                // Taken after the container is made, so that the comparison covers what extracting
                // leaves behind and nothing that building did.
                const std::set<std::string> before = temporaries();
                if (intoItself) {
                    EXPECT_EQ(ExtractDatumToFile(path.string()), S_OK);
                    // Comparing inside EXPECT_TRUE keeps a mismatch from printing more than two
                    // megabytes of content.
                    EXPECT_TRUE(ReadText(path) == content);
                } else {
                    EXPECT_EQ(ExtractDatumToFile(path.string(), target.string()), S_OK);
                    EXPECT_TRUE(ReadText(target) == content);
                    EXPECT_EQ(ReadFile(path), container);
                }
                EXPECT_EQ(temporaries(), before);
            }
        }
    }
    // Not a container: the file, and the target, stay as they were.
    const fs::path other = folder_ / "other.txt";
    WriteFile(other, "plain");
    EXPECT_TRUE(FAILED(ExtractDatumToFile(other.string())));
    EXPECT_EQ(ReadText(other), "plain");
    WriteFile(target, "what the target held");
    // The target must not be emptied before the input has proved to be a container; otherwise this
    // failure would cost the caller the old content.
    EXPECT_TRUE(FAILED(ExtractDatumToFile(other.string(), target.string())));
    EXPECT_EQ(ReadText(other), "plain");
    EXPECT_EQ(ReadText(target), "what the target held");
}

// The data goes from the container straight into the file it replaces: extracting needs no
// temporary copy of it, so it succeeds with no temporary folder to make one in.
TEST_F(StoresTest, ExtractingNeedsNoTemporaryCopyOfTheData) {
    ContainerMaker maker;
    std::string large(300000, '\0');
    for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 13 % 241);
    const fs::path path = folder_ / "container.qvt";
    const fs::path target = folder_ / "data.bin";
    // Trailing slashes are removed because a plain file is later created under this very name,
    // which a path ending in a slash does not allow. The size check keeps a bare "/" intact.
    std::string folder = qvt::win::TempFolder();
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    const fs::path temp = folder;
    for (const bool intoItself : {true, false}) {
        SCOPED_TRACE(intoItself);
        // Built while the temporary folder is still in place, since the container object may need
        // it for large content; only the extraction has to do without.
        const Bytes container = maker.Make(2, large);
        ASSERT_FALSE(container.empty());
        WriteFile(path, container);
        // The temporary folder is a plain file while the data is taken out.
        const fs::path aside = folder_ / "temp-aside";
        // A rename works only within one file system, so the test folder and the temporary folder
        // must share one; otherwise this call throws.
        fs::rename(temp, aside);
        WriteFile(temp, "no folder");
        const HRESULT hr = intoItself ? ExtractDatumToFile(path.string())
                                      : ExtractDatumToFile(path.string(), target.string());
        fs::remove(temp);
        fs::rename(aside, temp);
        EXPECT_EQ(hr, S_OK) << std::hex << hr;
        EXPECT_TRUE(ReadText(intoItself ? path : target) == large);
    }
}

TEST_F(StoresTest, AContainerWithoutInnermostBytesOrAFailedWriteIsAFailure) {
    ContainerMaker maker;
    const std::string large(size_t{16} * 1024, 'x');
    struct Case {
        const char* name;
        std::string content;
        bool nested;      // the datum holds a container file, neither data nor bytes
        bool fullDevice;  // writes beyond a small size fail
        HRESULT answer;   // S_OK: any failure (a full device stops the content's first write)
    };
    // The first row wraps "inner" in a container of its own, so the outer datum has nothing to
    // extract. The second is an ordinary container whose 16384 bytes of content are too many for
    // the limit set below.
    const Case cases[] = {
        {"neither data nor bytes", "inner", true, false, PSUI_E_DECODING},
        {"full device", large, false, true, S_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = folder_ / "container.qvt";
        const Bytes container = maker.Make(1, c.content, c.nested);
        ASSERT_FALSE(container.empty());
        WriteFile(path, container);
        HRESULT hr = S_OK;
        if (c.fullDevice) {
            // Half the container's size is a little over 8 KiB, less than the content, so writing
            // the data out cannot finish. The container itself was written before the limit
            // applies.
            const qvt::test::FileSizeLimit limit(container.size() / 2);
            hr = ExtractDatumToFile(path.string());
        } else {
            hr = ExtractDatumToFile(path.string());
        }
        if (c.answer == S_OK) {
            EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
        } else {
            EXPECT_EQ(hr, c.answer) << std::hex << hr;
        }
        // Although the container is to be replaced by its data, a failure on either path must
        // leave it byte for byte as it was, so the caller does not lose the only copy.
        EXPECT_EQ(ReadFile(path), container);
    }
}

}  // namespace
}  // namespace psuitest
