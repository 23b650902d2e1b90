/*
 * Makes the keys, certificates, policies and signatures that the tests run on. The openssl tool
 * makes the parties' files, the policy library assembles a policy from statement handles, and
 * openssl then signs the bytes the library gives out, after which the library encodes policy and
 * signature together. The parties are made once and reached through a static pointer. SetUp copies
 * them into the test and places the root certificate and the user's key in that test's own system
 * root, so SetUpTestSuite has to come first.
 */
#include "psui_test_support.h"

#include "capi/owners.h"
#include "capi/wincrypt.h"
#include "testing/CapiSigner.h"
#include "testing/CryptoApiFamily.h"
#include "testing/Registry.h"
#include "testing/Tool.h"
#include "win/paths.h"
#include "win/reg_key.h"
#include "win/strings.h"
#include "zulbpsui/Stores.h"

namespace psuitest {

// Test constants: failing to allocate one ends the program.
// NOLINTBEGIN(cert-err58-cpp)
const std::string kSignOp = Arc("0.0.2.0.1.2");
const std::string kEncryptOp = Arc("0.0.2.0.1.3");
const std::string kValidateOp = Arc("0.0.2.0.1.4");
const std::string kAttachOp = Arc("0.0.2.0.1.6");
// NOLINTEND(cert-err58-cpp)

namespace {

void Run(const std::vector<std::string>& command) {
    const ToolResult result = Openssl(command);
    // EXPECT records the failure and lets the caller go on; an ASSERT would leave just this
    // function, so it would not stop the caller either.
    EXPECT_EQ(result.exitCode, 0) << Describe(command, result);
}

// Writes the DER next to the PEM under the same stem, "User.pem" giving "User.der", and reads it
// back. Two certificates of one folder therefore need different stems.
Bytes Der(const fs::path& pem, const fs::path& folder) {
    const fs::path der = folder / (pem.stem().string() + ".der");
    Run({"x509", "-in", pem.string(), "-outform", "DER", "-out", der.string()});
    return ReadFile(der);
}

// A self-signed party, or one issued by `issuer`.
Party MakeParty(const fs::path& folder, const std::string& name, const Party* issuer,
                bool authority) {
    // These are only paths so far: the openssl runs below write the files, and der stays empty
    // until the certificate exists.
    Party party{folder / (name + ".pem"), folder / (name + ".key"), {}};
    const std::string subject = "/O=QVT Tests/CN=" + name;
    // A certificate has to carry CA:TRUE to issue others; without it the chain from the
    // administrator to the root would not verify.
    const std::string constraints =
        authority ? "basicConstraints=critical,CA:TRUE" : "basicConstraints=CA:FALSE";
    // Without an issuer one command makes both key and certificate. With one, a request comes
    // first and the issuer's key signs it. In both, -nodes leaves the private key unencrypted, so
    // no later command waits for a pass phrase.
    if (issuer == nullptr) {
        Run({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "30", "-subj", subject,
             "-addext", constraints, "-keyout", party.key.string(), "-out",
             party.certificate.string()});
    } else {
        const fs::path request = folder / (name + ".csr");
        Run({"req", "-new", "-newkey", "rsa:2048", "-nodes", "-subj", subject, "-addext",
             constraints, "-keyout", party.key.string(), "-out", request.string()});
        // The constraints were put into the request, and openssl leaves a request's extensions out
        // of the certificate unless it is told to copy them.
        Run({"x509", "-req", "-in", request.string(), "-CA", issuer->certificate.string(), "-CAkey",
             issuer->key.string(), "-CAcreateserial", "-days", "30", "-copy_extensions", "copyall",
             "-out", party.certificate.string()});
    }
    party.der = Der(party.certificate, folder);
    return party;
}

}  // namespace

// Builds from the top down, each object attached to the handle above it, and returns the
// statement's handle alone. With a text but no value, as in Statement(kSignOp, {}, "Documents are
// signed."), the rule and its conditional are made and nothing is enforced.
POLICY_HANDLE Statement(const std::string& operation, const Bytes& value, const char* text) {
    POLICY_HANDLE statement = 0;
    EXPECT_EQ(POLICY_CreateStmt(0, operation.c_str(), 0, nullptr, &statement), 0);
    if (value.empty() && text == nullptr) return statement;
    POLICY_HANDLE rule = 0;
    EXPECT_EQ(POLICY_CreateRule(statement, nullptr, text, 1, 0, nullptr, &rule), 0);
    POLICY_HANDLE conditional = 0;
    EXPECT_EQ(POLICY_CreateOpInfoConditional(rule, nullptr, nullptr, true, 0, nullptr, false,
                                             nullptr, 0, nullptr, &conditional),
              0);
    if (!value.empty()) {
        // The blob points at the caller's bytes; the const_cast is there because the C structure
        // has a non-const pointer.
        ZUL_DATA_BLOB blob{static_cast<uint32_t>(value.size()), const_cast<uint8_t*>(value.data())};
        POLICY_HANDLE operand = 0;
        EXPECT_EQ(POLICY_CreateOperand(0, operation.c_str(), Arc("0.0.2.0.2.0").c_str(), 1, &blob,
                                       &operand),
                  0);
        POLICY_HANDLE enforce = 0;
        EXPECT_EQ(POLICY_CreateEnforce(conditional, nullptr, operand, 1, nullptr, &enforce), 0);
    }
    return statement;
}

// Needs at least one value, because operands[0] is read whichever branch is taken below.
POLICY_HANDLE DetailsStatement(const std::string& operation, const std::vector<Bytes>& values) {
    POLICY_HANDLE statement = 0;
    EXPECT_EQ(POLICY_CreateStmt(0, operation.c_str(), 0, nullptr, &statement), 0);
    POLICY_HANDLE rule = 0;
    EXPECT_EQ(POLICY_CreateRule(statement, nullptr, nullptr, 1, 0, nullptr, &rule), 0);
    POLICY_HANDLE conditional = 0;
    EXPECT_EQ(POLICY_CreateOpInfoConditional(rule, nullptr, nullptr, true, 0, nullptr, false,
                                             nullptr, 0, nullptr, &conditional),
              0);
    std::vector<POLICY_HANDLE> operands;
    for (const Bytes& value : values) {
        ZUL_DATA_BLOB blob{static_cast<uint32_t>(value.size()), const_cast<uint8_t*>(value.data())};
        POLICY_HANDLE operand = 0;
        EXPECT_EQ(POLICY_CreateOperand(0, operation.c_str(), Arc("0.0.2.0.2.0").c_str(), 1, &blob,
                                       &operand),
                  0);
        operands.push_back(operand);
    }
    POLICY_HANDLE enforce = 0;
    // A single operand is enforced without a joining operation. With several, the first is passed
    // by itself and the array starts at the second, while the count covers them all: three values
    // give operands[0], a count of 3 and an array of two.
    if (operands.size() == 1) {
        EXPECT_EQ(POLICY_CreateEnforce(conditional, nullptr, operands[0], 1, nullptr, &enforce), 0);
    } else {
        EXPECT_EQ(
            POLICY_CreateEnforce(conditional, Arc("0.0.2.0.0.0").c_str(), operands[0],
                                 static_cast<int>(operands.size()), operands.data() + 1, &enforce),
            0);
    }
    return statement;
}

POLICY_HANDLE BuildPolicy(std::vector<POLICY_HANDLE> statements, const std::string& description,
                          const std::string& id) {
    // The structure takes a non-const pointer, so the id is copied. Its length leaves out the
    // terminating zero: "P-1" counts 3 bytes.
    std::string idBytes = id;
    QVT_POLICY_INFO info{};
    info.cbPolicyId = static_cast<uint32_t>(idBytes.size());
    info.pbPolicyId = reinterpret_cast<uint8_t*>(idBytes.data());
    info.szPolicyDesc = description.empty() ? nullptr : const_cast<char*>(description.c_str());
    info.dwBodyKind = POLICY_BODY_STATEMENTS;
    POLICY_HANDLE policy = 0;
    EXPECT_EQ(
        POLICY_CreatePolicy(&info, static_cast<int>(statements.size()), statements.data(), &policy),
        0);
    return policy;
}

Bytes SignPolicy(POLICY_HANDLE built, const Party& signer, const fs::path& folder, Certs certs,
                 const char* digest) {
    fs::create_directories(folder);
    const Bytes tbs = TbsBytes(built, false);
    const fs::path data = folder / "tbs.der", signature = folder / "policy.sig";
    WriteFile(data, tbs);
    // The option -binary keeps openssl from translating line ends, which would change the DER
    // before it is hashed.
    std::vector<std::string> command{"cms",
                                     "-sign",
                                     "-binary",
                                     "-md",
                                     digest,
                                     "-in",
                                     data.string(),
                                     "-signer",
                                     signer.certificate.string(),
                                     "-inkey",
                                     signer.key.string(),
                                     "-outform",
                                     "DER",
                                     "-out",
                                     signature.string()};
    if (certs == Certs::kNone) command.push_back("-nocerts");
    Run(command);
    const Bytes value = ReadFile(signature);
    EXPECT_EQ(POLICY_SetSignature(built, static_cast<uint32_t>(value.size()), value.data()), 0);
    Bytes encoded = Encoded(built);
    EXPECT_EQ(POLICY_Release(built), 0);
    return encoded;
}

Bytes Unsigned(POLICY_HANDLE built) {
    Bytes encoded = Encoded(built);
    EXPECT_EQ(POLICY_Release(built), 0);
    return encoded;
}

Bytes Alt(int tag, const Bytes& inner) {
    // Tag numbers up to 30 fit into the identifier octet itself. From 31 on, DER writes 0xBF
    // (context-specific, constructed, long form) and then the number, so tag 31 begins BF 1F. One
    // octet holds numbers up to 127, the limit here.
    if (tag < 31) return Ctx(tag, inner);
    return Cat({Bytes{0xBF}, Tlv(static_cast<uint8_t>(tag), inner)});
}

struct PsuiTest::Parties {
    // Keeps the directory in place for as long as the object lives; the Party copies in the tests
    // still name files inside it.
    qvt::test::TempDir folder{"psui_parties"};
    Party rootCa, admin, stranger, user;
    fs::path userBlob;  // the user's key as a PRIVATEKEYBLOB
};
const PsuiTest::Parties* PsuiTest::parties_ = nullptr;

void PsuiTest::SetUpTestSuite() {
    if (parties_ != nullptr) return;
    // Kept for the program's life: every test of every suite uses the same keys.
    auto* made = new Parties();
    const fs::path folder = made->folder.Path();
    // The root comes first because its key signs the administrator's certificate. Stranger and
    // user are self-signed, so neither chains to the test root.
    made->rootCa = MakeParty(folder, "Test Root", nullptr, true);
    made->admin = MakeParty(folder, "Policy Administrator", &made->rootCa, false);
    made->stranger = MakeParty(folder, "Stranger", nullptr, false);
    made->user = MakeParty(folder, "User", nullptr, false);
    made->userBlob = folder / "user.blob";
    // The qualification is needed: inside the fixture, plain Run would find the member of
    // testing::Test. MSBLOB is the layout that CryptImportKey reads in SetUp.
    psuitest::Run({"rsa", "-in", made->user.key.string(), "-outform", "MSBLOB", "-out",
                   made->userBlob.string()});
    parties_ = made;
}

void PsuiTest::SetUp() {
    ASSERT_NE(parties_, nullptr);
    ASSERT_EQ(qvt::test::AdmitCryptoApiProviders(), S_OK);
    for (const char* server : {QVTFF_SERVER, VQWBUTIL_SERVER, VQVERF_SERVER, VQSIGN_SERVER}) {
        ASSERT_EQ(qvt::test::RegisterServer(server), S_OK) << server;
    }
    fs::create_directories(folder_);
    rootCa_ = parties_->rootCa;
    admin_ = parties_->admin;
    stranger_ = parties_->stranger;
    user_ = parties_->user;
    const qvt::capi::StoreHandle roots(CertOpenSystemStore(0, "ROOT"));
    // CERT_STORE_ADD_NEW fails on a certificate that is already there, so this also shows that the
    // store is the test's own. CRYPT_NEWKEYSET does the same for the key container below.
    ASSERT_TRUE(CertAddEncodedCertificateToStore(roots.Get(), X509_ASN_ENCODING, rootCa_.der.data(),
                                                 static_cast<DWORD>(rootCa_.der.size()),
                                                 CERT_STORE_ADD_NEW, nullptr));

    // The user's key in a key container of the CryptoAPI provider, and its certificate in
    // "MY" naming that container.
    qvt::capi::ProviderHandle context;
    ASSERT_TRUE(CryptAcquireContext(context.Out(), qvt::test::kCapiContainer,
                                    qvt::test::kCapiProvider, PROV_RSA_FULL, CRYPT_NEWKEYSET));
    const Bytes keyBlob = ReadFile(parties_->userBlob);
    qvt::capi::KeyHandle imported;
    ASSERT_TRUE(CryptImportKey(context.Get(), keyBlob.data(), static_cast<DWORD>(keyBlob.size()), 0,
                               0, imported.Out()));
    const qvt::capi::StoreHandle my(CertOpenSystemStore(0, "MY"));
    PCCERT_CONTEXT stored = nullptr;
    ASSERT_TRUE(CertAddEncodedCertificateToStore(my.Get(), X509_ASN_ENCODING, user_.der.data(),
                                                 static_cast<DWORD>(user_.der.size()),
                                                 CERT_STORE_ADD_NEW, &stored));
    const qvt::capi::CertificateHandle owner(stored);
    // CRYPT_KEY_PROV_INFO takes wide strings and holds pointers to them, so both strings have to
    // live until the property is set. AT_KEYEXCHANGE says which of the container's key pairs
    // belongs to the certificate.
    std::u16string container = qvt::win::Utf8ToUtf16(qvt::test::kCapiContainer);
    std::u16string provider = qvt::win::Utf8ToUtf16(qvt::test::kCapiProvider);
    CRYPT_KEY_PROV_INFO info{container.data(), provider.data(), PROV_RSA_FULL, 0, 0,
                             nullptr,          AT_KEYEXCHANGE};
    ASSERT_TRUE(CertSetCertificateContextProperty(stored, CERT_KEY_PROV_INFO_PROP_ID, 0, &info));
}

void PsuiTest::SetMachineText(const char* name, const std::string& value) {
    qvt::win::RegKey key;
    ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, qvt::psui::kProductKey, KEY_ALL_ACCESS), 0);
    ASSERT_EQ(key.WriteString(name, value), 0);
}

fs::path PsuiTest::Native(const std::string& windowsPath) { return qvt::win::MapPath(windowsPath); }

}  // namespace psuitest
