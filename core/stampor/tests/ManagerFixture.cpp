/*
 * Builds one set of credential files per test suite and gives each test clean folders to copy them
 * into. Credentials() makes the set at its first call, mostly through the credential control, and
 * keeps it in g_set, with the files in the temporary folder g_store. SetUp calls it after the base
 * fixture's SetUp and then removes leftover .eid files from the two credential folders. Tests copy
 * from the set with Place, so the originals stay as they were made. The control has to be
 * registered first, which StamporTest::SetUpTestSuite does.
 */
#include "ManagerFixture.h"

#include <algorithm>

#include "Folders.h"
#include "VqcredsDispatch.h"
#include "testing/Tool.h"
#include "vqcreds/Vqcreds.h"
#include "vqeid/vqeid.h"

namespace qvt::stampor::test {
namespace {

// Holds the files that the paths in g_set name, so the two are made and dropped together.
std::unique_ptr<qvt::test::TempDir> g_store;
std::unique_ptr<CredentialSet> g_set;

// A credential made by the control, moved into the store under `name`.
fs::path Make(CVqcredsDispatch& control, const std::string& dn, const char* password,
              const std::optional<std::string>& preview, const std::string& name) {
    // The secret lives in this optional for the whole call, because CreateCredential gets only a
    // pointer to it; a null `password` leaves it empty and passes null.
    std::optional<win::SecretString> secret;
    if (password != nullptr) secret.emplace(password);
    const std::string made =
        control.CreateCredential(dn, name, secret ? &*secret : nullptr, std::nullopt, preview, 0);
    EXPECT_FALSE(made.empty()) << dn;
    fs::path target = g_store->Path() / name;
    // Copy and remove, not rename, since a rename fails when the control's output and the store
    // are on different file systems.
    fs::copy_file(MappedPath(made), target, fs::copy_options::overwrite_existing);
    fs::remove(MappedPath(made));
    return target;
}

// A credential whose certificate names nobody (no subject at all), as files made elsewhere
// can be: a key and a self-signed certificate from openssl, written without a password.
fs::path MakeNameless(const std::string& name) {
    const fs::path key = g_store->Path() / "nameless.key";
    const fs::path certificate = g_store->Path() / "nameless.der";
    // The subject "/" gives an empty distinguished name. With -nodes the key is written
    // unencrypted, so the pkcs8 step below can read it without asking for a passphrase.
    EXPECT_EQ(qvt::test::Openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                                  key.string(), "-subj", "/", "-days", "30", "-outform", "DER",
                                  "-out", certificate.string()})
                  .exitCode,
              0);
    // The key is turned into unencrypted PKCS#8 in DER form, the bytes that go in as the private
    // key element.
    const fs::path pkcs8 = g_store->Path() / "nameless.p8";
    EXPECT_EQ(qvt::test::Openssl({"pkcs8", "-topk8", "-nocrypt", "-in", key.string(), "-outform",
                                  "DER", "-out", pkcs8.string()})
                  .exitCode,
              0);
    fs::path target = g_store->Path() / name;
    const H_EID_OBJECT credential = VQEID_CreateEIDObject(nullptr, target.string().c_str());
    EXPECT_NE(credential, H_EID_OBJECT{});
    // `bytes`, `id` and `label` are writable locals because the structures take non-const
    // pointers; they live until VQEID_AddElement returns. The certificate and the key go in with
    // the same id and label.
    const auto add = [credential](uint32_t type, const fs::path& file) {
        std::string bytes = qvt::test::ReadText(file);
        eid_data_blob blob{static_cast<uint32_t>(bytes.size()),
                           reinterpret_cast<BYTE*>(bytes.data())};
        char id[] = "0";
        char label[] = "Credential";
        EXPECT_EQ(VQEID_AddElement(credential, ElementDetails{type, id, label, 0, &blob}),
                  EID_S_OK);
    };
    add(EID_CERTIFICATE, certificate);
    add(EID_PRIVATE_KEY, pkcs8);
    EXPECT_EQ(VQEID_GetEIDObject(credential, nullptr), EID_S_OK);
    VQEID_FreeEIDObject(credential);
    return target;
}

}  // namespace

const CredentialSet& CredentialFilesTest::Credentials() {
    // g_set is assigned last, so an exception halfway leaves it empty and the next call starts
    // again with a new folder. The checks are EXPECT because ASSERT can't be used in a function
    // that returns a value.
    if (g_set) return *g_set;
    g_store = std::make_unique<qvt::test::TempDir>("stampor-credentials");
    auto set = std::make_unique<CredentialSet>();
    CVqcredsDispatch control;
    EXPECT_EQ(control.CreateDispatch(vqcreds::kVqcredsProgId), S_OK);
    const Bytes bitmap = OneColourBitmap(120, 40);
    set->preview.assign(bitmap.begin(), bitmap.end());
    set->ann = Make(control, "CN=Ann Lee;O=Acme;C=DE;", kAnnPassword, set->preview, "ann.eid");
    set->bob = Make(control, "CN=bob Brown;", kBobPassword, std::nullopt, "bob.eid");
    set->nameless = MakeNameless("nameless.eid");
    set->admin = Make(control, "CN=Zed Admin;O=Quenda;", kAdminPassword, set->preview, "admin.eid");
    const win::SecretString bobSecret(kBobPassword);
    const std::string made = control.CreatePublicCredential(set->bob.string(), &bobSecret);
    EXPECT_FALSE(made.empty());
    set->bobPublic = g_store->Path() / "bob-public.eid";
    fs::copy_file(MappedPath(made), set->bobPublic);
    fs::remove(MappedPath(made));
    set->annSigned = g_store->Path() / "ann-signed.eid";
    // The counter-signature goes on a copy, so set->ann remains the credential without one.
    fs::copy_file(set->ann, set->annSigned);
    const win::SecretString adminSecret(kAdminPassword);
    EXPECT_EQ(control.CounterSign(set->annSigned.string(), set->admin.string(), &adminSecret), 0);
    g_set = std::move(set);
    return *g_set;
}

// With g_set empty, the next suite built on this fixture makes a new set in a new folder instead
// of using paths to deleted files.
void CredentialFilesTest::TearDownTestSuite() {
    g_set.reset();
    g_store.reset();
    StamporTest::TearDownTestSuite();
}

void CredentialFilesTest::SetUp() {
    StamporTest::SetUp();
    Credentials();
    for (const fs::path& folder : {CredentialFolder(), OthersFolder()}) {
        // EidFiles returns a finished list, so removing files does not disturb a running directory
        // iteration. It also gives an empty list for a folder that does not exist, such as an
        // Others folder not made yet.
        for (const std::string& name : EidFiles(folder)) fs::remove(folder / name);
    }
}

fs::path CredentialFilesTest::Place(const fs::path& credential, const fs::path& folder,
                                    const std::string& name) {
    fs::path target = folder / name;
    fs::copy_file(credential, target, fs::copy_options::overwrite_existing);
    return target;
}

std::vector<std::string> CredentialFilesTest::EidFiles(const fs::path& folder) {
    std::vector<std::string> names;
    if (!fs::exists(folder)) return names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        // The match is exact and does not go into subfolders: "ann.eid" is listed, "ann.EID" and
        // "Others/bob.eid" are not.
        if (entry.path().extension() == ".eid") names.push_back(entry.path().filename().string());
    }
    // Directory order is unspecified; sorting lets tests compare with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace qvt::stampor::test
