// The signing keys offered to the signer, over the real providers of both families: a key in
// the user's CryptoAPI "MY" store, and two credentials on the software token, one of them
// with a certificate that has expired (issued with `openssl ca -startdate -enddate`).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <list>
#include <string>
#include <vector>

#include "TokenServerFixture.h"
#include "capi/wincrypt.h"
#include "engine/SigningKeys.h"
#include "testing/CapiSigner.h"
#include "testing/CryptoApiFamily.h"
#include "testing/Files.h"
#include "testing/Tool.h"
#include "win/reg_key.h"

namespace qvt::engine {
namespace {

namespace fs = std::filesystem;

// A token credential (PKCS #12, kqtest::kPassword) whose certificate expired in 2021.
fs::path MakeExpiredCredential(const fs::path& folder) {
    // `openssl ca` wants an index, a serial file and a folder for new certificates, so these are
    // laid out before the commands run.
    const fs::path dir = folder / "expired";
    fs::create_directories(dir);
    // Full paths, because the commands are not given a working folder.
    const auto path = [&](const char* name) { return (dir / name).string(); };
    qvt::test::WriteFile(dir / "index.txt", std::string());
    qvt::test::WriteFile(dir / "serial", std::string("01\n"));
    // The policy asks for a common name only, which is all that the request's subject contains.
    qvt::test::WriteFile(dir / "ca.cnf",
                         "[ca]\ndefault_ca = own\n[own]\ndatabase = " + path("index.txt") +
                             "\nnew_certs_dir = " + dir.string() + "\nserial = " + path("serial") +
                             "\ndefault_md = sha256\npolicy = any\n"
                             "[any]\ncommonName = supplied\n");
    // The order matters, as each command reads files of the ones before: the authority, the
    // signer's request, the certificate, then the PKCS #12 file. The third goes through `ca`
    // because it takes fixed start and end times, here 2020 to 2021. -legacy packs the file with
    // OpenSSL's older algorithms.
    const std::vector<std::vector<std::string>> commands = {
        {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", path("ca.key"), "-out",
         path("ca.pem"), "-days", "30", "-subj", "/CN=Expired Authority"},
        {"req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", path("key.pem"), "-out",
         path("req.pem"), "-subj", "/CN=Expired Signer"},
        {"ca", "-batch", "-config", path("ca.cnf"), "-cert", path("ca.pem"), "-keyfile",
         path("ca.key"), "-in", path("req.pem"), "-out", path("cert.pem"), "-notext", "-startdate",
         "20200101000000Z", "-enddate", "20210101000000Z"},
        {"pkcs12", "-export", "-legacy", "-inkey", path("key.pem"), "-in", path("cert.pem"),
         "-passout", std::string("pass:") + kqtest::kPassword, "-out", path("expired.p12")},
    };
    // EXPECT and not ASSERT, since the function returns a path; a failed command is reported with
    // its output and the rest still run.
    for (const auto& command : commands) {
        const auto result = qvt::test::Openssl(command);
        EXPECT_EQ(result.exitCode, 0) << qvt::test::Describe(command, result);
    }
    return dir / "expired.p12";
}

// What a test sees of a key: its family, and the subject's common name for the token's.
std::string Label(const zulbnr::CKey& key) {
    // Everything not from the stand-alone provider counts as CryptoAPI and is labelled by its
    // container alone, so two providers listing one container give equal labels. Labels relies on
    // that.
    if (key.provName != kStandAloneProvider) return "capi:" + key.container;
    return "token:" + key.keyName;
}

// Gives each test three keys: one in the CryptoAPI store and two on the token, valid and expired.
class SigningKeysTest : public kqtest::TokenServerTest {
protected:
    void SetUp() override {
        TokenServerTest::SetUp();
        ASSERT_EQ(qvt::test::AdmitCryptoApiProviders(), S_OK);
        ASSERT_EQ(qvt::test::RegisterServer(VQSIGN_SERVER), S_OK);
        qvt::test::MakeCapiSigner(Folder() / "capi");
        AddOwnCredential("valid");
        // Imported second, yet expected first among the token keys, because the walk runs
        // backwards.
        ImportOwnCredential(MakeExpiredCredential(Folder()));
        ASSERT_EQ(sign_.CreateInstances(), S_OK);
    }
    void TearDown() override {
        // sign_ is released while what the base class set up still exists.
        sign_.Release();
        TokenServerTest::TearDown();
    }

    // Switches the per-user setting that decides whether expired certificates are listed. Off
    // means that the value is absent, not 0.
    void ListExpired(bool on) {
        win::RegKey key;
        ASSERT_EQ(key.Create(HKEY_CURRENT_USER, "Software\\Quenda Technologies\\quenda QVT",
                             KEY_ALL_ACCESS),
                  ERROR_SUCCESS);
        if (on) {
            ASSERT_EQ(key.WriteDword("ListExpiredCerts", 1), ERROR_SUCCESS);
        } else {
            // The result is not checked: the value may not exist, as in the first cases, which ask
            // for "off" before anything has switched it on.
            RegDeleteValue(key.Get(), "ListExpiredCerts");
        }
    }

    // Lists the keys and checks the returned count against the list. Only neighbouring repeats are
    // merged: capi, capi becomes one label, while capi, token, capi would stay three. `last` may
    // be null.
    std::vector<std::string> Labels(const KeyCriteria& criteria, zulbnr::CKey* last = nullptr) {
        std::list<zulbnr::CKey> keys;
        const LONG count = EnumerateSigningKeys(&keys, last, criteria, sign_);
        EXPECT_EQ(count, static_cast<LONG>(keys.size()));
        std::vector<std::string> labels;
        for (const zulbnr::CKey& key : keys) {
            // Each CryptoAPI provider of the type may list the container: one label for them.
            if (!labels.empty() && labels.back() == Label(key)) continue;
            labels.push_back(Label(key));
        }
        return labels;
    }

    facades::CUnionSign sign_;
};

// Framework 1 stands for the token, 2 for CryptoAPI and 3 for both, as the cases below show. A
// provider name or container restricts nothing unless its flag is in `preset`.
KeyCriteria Criteria(LONG framework, DWORD preset = 0, std::string provName = {},
                     std::string container = {}) {
    KeyCriteria criteria;
    criteria.framework = framework;
    criteria.presetFlags = preset;
    criteria.provName = std::move(provName);
    criteria.container = std::move(container);
    return criteria;
}

TEST_F(SigningKeysTest, FrameworkCriteriaAndExpiredCertificatesChooseTheKeys) {
    const std::string capi = "capi:" + std::string(qvt::test::kCapiContainer);
    const std::string lowerProvider = "microsoft enhanced cryptographic provider v1.0";
    // Preset criteria act differently by framework. With 1 they are ignored. With 2 they apply to
    // each key, so a preset CryptoAPI provider removes the token's key. With 3 they apply to
    // CryptoAPI keys only: the container "another container" drops the CryptoAPI key and the
    // token's stays. The provider name in lower case matches nothing, so the comparison is
    // case-sensitive.
    const struct {
        const char* name;
        KeyCriteria criteria;
        bool listExpired;
        std::vector<std::string> expected;  // token keys first: the walk runs backwards
    } cases[] = {
        {"token only", Criteria(1), false, {"token:Token test valid"}},
        {"token only, criteria ignored",
         Criteria(1, kCriterionContainer, {}, "another container"),
         false,
         {"token:Token test valid"}},
        {"token only, expired listed",
         Criteria(1),
         true,
         {"token:Expired Signer", "token:Token test valid"}},
        {"CryptoAPI: every key meets the criteria",
         Criteria(2),
         false,
         {"token:Token test valid", capi}},
        {"CryptoAPI with a preset provider",
         Criteria(2, kCriterionProvName, qvt::test::kCapiProvider),
         false,
         {capi}},
        {"both, preset container: token keys pass",
         Criteria(3, kCriterionContainer, {}, "another container"),
         false,
         {"token:Token test valid"}},
        {"both, provider name in other case",
         Criteria(3, kCriterionProvName, lowerProvider),
         false,
         {"token:Token test valid"}},
        {"both, nothing preset, expired listed",
         Criteria(3),
         true,
         {"token:Expired Signer", "token:Token test valid", capi}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set either way for each case, so that no case depends on the one before.
        ListExpired(c.listExpired);
        const std::vector<std::string> labels = Labels(c.criteria);
        EXPECT_EQ(labels, c.expected);
    }
}

TEST_F(SigningKeysTest, TheLastKeyIsTheFirstOneFoundAndDeletingTheSettingHidesExpiredAgain) {
    ListExpired(true);
    zulbnr::CKey last;
    // The CryptoAPI key is found first but ends the list, as the walk runs backwards; `last`
    // receives that key.
    const auto labels = Labels(Criteria(3), &last);
    ASSERT_FALSE(labels.empty());
    EXPECT_EQ(Label(last), "capi:" + std::string(qvt::test::kCapiContainer));
    // The listing after this must follow the deleted value at once, with the same sign_ object.
    ListExpired(false);
    for (const std::string& label : Labels(Criteria(1))) {
        EXPECT_EQ(label.find("Expired"), std::string::npos);
    }
}

TEST_F(SigningKeysTest, AProvidersTypeIsFoundByItsExactName) {
    // 77 shows whether the type was written. An unmatched name is no error: the call still returns
    // S_OK and leaves the 77, so callers cannot tell from the result alone that nothing was found.
    DWORD type = 77;
    EXPECT_EQ(FindCSPType(qvt::test::kCapiProvider, sign_, &type), S_OK);
    EXPECT_EQ(type, static_cast<DWORD>(PROV_RSA_FULL));
    type = 77;
    EXPECT_EQ(FindCSPType("microsoft enhanced cryptographic provider v1.0", sign_, &type), S_OK);
    EXPECT_EQ(type, 77u);
}

TEST_F(SigningKeysTest, ATemporaryCredentialGoesAndItsFileWhenThatWasTemporary) {
    ASSERT_EQ(qvt::test::RegisterServer(KQWBUTIL_SERVER), S_OK);
    facades::CUnionWbUtil util;
    ASSERT_EQ(util.CreateInstances(), S_OK);
    // Each pass imports a credential under its own name, so the second cannot be confused with the
    // first.
    for (const bool fileIsTemporary : {false, true}) {
        SCOPED_TRACE(fileIsTemporary);
        const auto credential = softtoken::test::MakeTestCredential(
            Folder(), kqtest::kPassword, fileIsTemporary ? "temporary" : "kept");
        // Texts declared wide travel as 8-bit text.
        const std::string name = credential.file.string();
        ZUL_DATA_BLOB certificate{};
        // The flag value is above the largest LONG, hence the cast.
        ASSERT_EQ(util.ImportCredential(reinterpret_cast<LPCWSTR>(name.c_str()),
                                        reinterpret_cast<LPCWSTR>(kqtest::kPassword), 1,
                                        static_cast<LONG>(0x80000001), &certificate),
                  S_OK);
        // The certificate bytes were allocated by the utility object, so they go back through its
        // own free function.
        util.VqWBUtilFree(eByteArr, reinterpret_cast<LPSTR>(certificate.pbData));
        const std::string label =
            std::string("token:Token test ") + (fileIsTemporary ? "temporary" : "kept");
        // The label must be present before the deletion, or its absence afterwards would prove
        // nothing.
        const auto before = Labels(Criteria(1));
        EXPECT_NE(std::find(before.begin(), before.end(), label), before.end());

        // The credential is named by the path of its file. It leaves the token in both passes, but
        // the file itself is deleted only when it was temporary.
        EXPECT_EQ(DeleteTemporaryCredential(util, credential.file.string(), fileIsTemporary), S_OK);
        const auto after = Labels(Criteria(1));
        EXPECT_EQ(std::find(after.begin(), after.end(), label), after.end());
        EXPECT_EQ(fs::exists(credential.file), !fileIsTemporary);
    }
    // Released here, before the fixture's TearDown runs.
    util.Release();
}

}  // namespace
}  // namespace qvt::engine
