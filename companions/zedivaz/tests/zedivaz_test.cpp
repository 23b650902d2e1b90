// The encryption control: its presets and the details it hands to policy enforcement, taken
// through IDispatch in the test's own process; its module registered and created by ProgID;
// its file members over the container object and the CryptoAPI providers, with three
// recipients made by openssl, whose keys open the result with `openssl cms -decrypt`; and
// the recipient choice ("Choose Recipients", scripted) over the software token with
// credentials put on it by the test, the "MY" store and the address book.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "TokenEnvelopeFixture.h"
#include "ZedivazCtrl.h"
#include "policy_test_support.h"
#include "capi/wincrypt.h"
#include "com/dispatch_driver.h"
#include "policyapi/QvtPolicyAPI.h"
#include "qvtff/QVTFF.h"
#include "resource.h"
#include "softtoken/cryptoki.h"
#include "testing/Files.h"
#include "testing/LargeFileWatch.h"
#include "testing/LoopbackDirectory.h"
#include "testing/Servers.h"
#include "testing/TestPki.h"
#include "testing/Tool.h"
#include "ui/answers.h"
#include "ui/recorder.h"
#include "ui/script.h"
#include "win/paths.h"
#include "win/reg_key.h"
#include "win/time.h"

namespace qvt::zedivaz {
namespace {

namespace fs = std::filesystem;
using com::Variant;
using test::Bytes;
using workbench::test::Recipient;

constexpr char kAes128[] = "2.16.840.1.101.3.4.1.2";
constexpr HRESULT kFileNotFound = static_cast<HRESULT>(0x80070002);
constexpr HRESULT kInvalidData = static_cast<HRESULT>(0x8007000D);

// Three recipients and one that is not among them, made by openssl once per program.
const std::vector<Recipient>& People() {
    static const std::vector<Recipient> people = {
        workbench::test::MakeKeyPair("Alice Enc", "0x11", "keyEncipherment"),
        workbench::test::MakeKeyPair("Bob Enc", "0x12", "keyEncipherment"),
        workbench::test::MakeKeyPair("Carol Enc", "0x13", "keyEncipherment"),
        workbench::test::MakeKeyPair("Mallory Enc", "0x14", "keyEncipherment"),
    };
    return people;
}

// The user's product key (Software\Quenda Technologies\quenda QVT of HKEY_CURRENT_USER),
// made when missing, for the settings a test gives.
win::RegKey UserProductKey() {
    win::RegKey product;
    EXPECT_EQ(product.Create(HKEY_CURRENT_USER, "Software\\Quenda Technologies\\quenda QVT",
                             KEY_ALL_ACCESS),
              ERROR_SUCCESS);
    return product;
}

// The control with the CryptoAPI providers and the software token, and dialogs played from
// the test's script (an unexpected dialog, or an action left over, fails the test).
class EncryptionControlTest : public workbench::test::TokenEnvelopeTest {
protected:
    void SetUp() override {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        ui::SetBackend(ui::BackendKind::Scripted);
        ui::TestScript().Clear();
        ui::ClearRecords();
        ui::SetFailureHandler([](const std::string& message) { ADD_FAILURE() << message; });
        TokenEnvelopeTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(test::RegisterServer(QVTFF_SERVER), S_OK);
        ASSERT_EQ(com::ComObject<CZedivazCtrl>::CreateInstance(nullptr, IID_IDispatch,
                                                               control_.OutVoid()),
                  S_OK);
        driver_.AttachDispatch(control_.get(), false);
    }
    void TearDown() override {
        driver_.ReleaseDispatch();
        control_.Reset();
        TokenEnvelopeTest::TearDown();
        for (const std::string& action : ui::TestScript().Pending()) {
            ADD_FAILURE() << "action left in the script: " << action;
        }
        ui::TestScript().Clear();
        ui::SetFailureHandler(nullptr);
    }

    ui::Script& script() { return ui::TestScript(); }

    template <class... A>
    LONG CallLong(DISPID id, A&&... args) {
        Variant result;
        EXPECT_EQ(driver_.InvokeMethod(id, &result, std::forward<A>(args)...), S_OK) << id;
        EXPECT_EQ(result.vt, VT_I4) << id;
        return result.lVal;
    }

    fs::path WriteCertificate(const Recipient& recipient) {
        fs::path path = File(recipient.certPem.stem().string() + ".cer");
        test::WriteFile(path, recipient.certDer);
        return path;
    }
    LONG AddRecipient(const fs::path& file, Variant* description = nullptr) {
        Variant ignored;
        return CallLong(dispid::addRecipient, file.string(), Variant(0),
                        description != nullptr ? description : &ignored);
    }
    // The three recipients, AES-128 and the Enhanced RSA and AES provider preset.
    void PresetThreeRecipients() {
        Variant description;
        ASSERT_EQ(CallLong(dispid::setEncrProvider, MS_ENH_RSA_AES_PROV,
                           static_cast<int>(PROV_RSA_AES), &description),
                  S_OK);
        ASSERT_EQ(CallLong(dispid::setEncrAlgorithm, "", "aes128", &description), S_OK);
        for (size_t i = 0; i < 3; ++i) ASSERT_EQ(AddRecipient(WriteCertificate(People()[i])), S_OK);
    }

    // A container file with one datum holding the content.
    fs::path MakeContainer(const std::string& content, const std::string& name = "document.qvt",
                           const Bytes& policy = {}) {
        com::ComPtr<IQVTFileMgmt> files;
        EXPECT_EQ(CoCreateInstance(CLSID_QVTFileMgmt, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IQVTFileMgmt, files.OutVoid()),
                  S_OK);
        QVT_HANDLE file = 0, data = 0, datum = 0;
        EXPECT_EQ(files->CreateQVTObject(QVTOBJ_FILE, 2, &file), S_OK);
        EXPECT_EQ(files->CreateQVTObject(QVTOBJ_DATA, 2, &data), S_OK);
        EXPECT_EQ(files->CreateQVTObject(QVTOBJ_DATUM, 2, &datum), S_OK);
        EXPECT_EQ(
            files->SetQVTObjectValues(datum, QVTDATUM_VALUE_BYTES,
                                      reinterpret_cast<BYTE*>(const_cast<char*>(content.data())),
                                      static_cast<DWORD>(content.size())),
            S_OK);
        EXPECT_EQ(files->AddAfterQVTObject(data, QVTDATA_DATUM, 0, &datum, 1), S_OK);
        EXPECT_EQ(files->SetQVTObjectValues(file, QVTFILE_DATA, reinterpret_cast<BYTE*>(&data),
                                            sizeof data),
                  S_OK);
        if (!policy.empty()) {
            EXPECT_EQ(
                files->SetQVTObjectValues(file, QVTFILE_POLICY, const_cast<BYTE*>(policy.data()),
                                          static_cast<DWORD>(policy.size())),
                S_OK);
        }
        BYTE* der = nullptr;
        DWORD size = 0;
        EXPECT_EQ(files->EncodeQVTObject(QVTOBJ_FILE, file, nullptr, &der, &size), S_OK);
        fs::path path = File(name);
        test::WriteFile(path, der, size);
        files->QVTFree(der);
        for (const QVT_HANDLE h : {datum, data, file}) files->ReleaseQVTObject(h);
        return path;
    }

    // The value of the container file's datum: its kind and bytes; and the recipient
    // information of its first operation list.
    struct DatumParts {
        DWORD kind = 0;
        std::string value;
        std::string recipientInfo;
    };
    // The name openssl gives the cipher of an encrypted container's content ("aes-128-cbc"),
    // or what it printed when it names none of the ciphers looked for.
    std::string ContentCipher(const fs::path& container) {
        const DatumParts parts = ReadDatum(container);
        if (parts.kind != QVTDATUM_VALUE_ENCRYPTED) return "not encrypted";
        const fs::path enveloped = File("cipher.der");
        test::WriteFile(
            enveloped,
            EnvelopedData({Bytes(parts.value.begin(), parts.value.end()),
                           Bytes(parts.recipientInfo.begin(), parts.recipientInfo.end())}));
        const auto printed = test::Openssl(
            {"cms", "-cmsout", "-print", "-inform", "DER", "-in", enveloped.string(), "-noout"});
        for (const char* cipher : {"aes-128-cbc", "aes-192-cbc", "aes-256-cbc", "des-ede3-cbc"}) {
            if (printed.output.find(cipher) != std::string::npos) return cipher;
        }
        return printed.output + printed.errors;
    }

    DatumParts ReadDatum(const fs::path& path) {
        com::ComPtr<IQVTFileMgmt> files;
        EXPECT_EQ(CoCreateInstance(CLSID_QVTFileMgmt, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IQVTFileMgmt, files.OutVoid()),
                  S_OK);
        DatumParts parts;
        QVT_HANDLE file = 0, datum = 0, list = 0, operation = 0;
        EXPECT_EQ(files->DecodeQVTObject(QVTOBJ_FILE, path.c_str(), nullptr, 0, &file), S_OK);
        DWORD type = QVTFILE_DATA;
        BYTE* bytes = nullptr;
        DWORD size = 0;
        EXPECT_EQ(files->GetQVTObjectValues(file, &type, &bytes, &size), S_OK);
        QVT_HANDLE data = 0;
        std::memcpy(&data, bytes, sizeof data);
        files->QVTFree(bytes);
        EXPECT_EQ(files->EnumerateQVTObjects(data, QVTDATA_DATUM, 0, &datum, 0), S_OK);
        type = QVTDATUM_VALUE;
        if (SUCCEEDED(files->GetQVTObjectValues(datum, &type, &bytes, &size))) {
            parts.kind = type;
            parts.value.assign(reinterpret_cast<char*>(bytes), size);
            files->QVTFree(bytes);
        }
        if (SUCCEEDED(files->EnumerateQVTObjects(datum, QVTDATUM_OPLISTS, 0, &list, 0)) &&
            SUCCEEDED(files->EnumerateQVTObjects(list, QVTOPLIST_OP_461, 0, &operation, 0)) &&
            operation != 0) {
            type = QVTOP_VALUE;
            EXPECT_EQ(files->GetQVTObjectValues(operation, &type, &bytes, &size), S_OK);
            parts.recipientInfo.assign(reinterpret_cast<char*>(bytes), size);
            files->QVTFree(bytes);
        }
        for (const QVT_HANDLE h : {operation, list, datum, data, file}) {
            if (h != 0) files->ReleaseQVTObject(h);
        }
        return parts;
    }

    com::ComPtr<IDispatch> control_;
    com::DispatchDriver driver_;
};

// ---- Presets --------------------------------------------------------------------------------

TEST_F(EncryptionControlTest, RecipientFilesMustHoldOneDerCertificate) {
    const fs::path pem = File("pem.cer");
    fs::copy_file(People()[0].certPem, pem);
    const fs::path trailing = File("trailing.cer");
    Bytes extended = People()[1].certDer;
    extended.push_back(0);
    test::WriteFile(trailing, extended);
    struct Case {
        fs::path file;
        HRESULT expected;
    } cases[] = {
        {File("absent.cer"), kFileNotFound},
        {pem, kInvalidData},
        {trailing, kInvalidData},
        {WriteCertificate(People()[2]), S_OK},
    };
    for (const Case& c : cases) EXPECT_EQ(AddRecipient(c.file), c.expected) << c.file;
    // The same certificate again adds nothing.
    EXPECT_EQ(AddRecipient(WriteCertificate(People()[2])), S_OK);
    ASSERT_EQ(static_cast<CZedivazCtrl*>(control_.get())->Settings().Recipients().size(), 1u);
    EXPECT_EQ(static_cast<CZedivazCtrl*>(control_.get())->Settings().Recipients()[0].name,
              "Carol Enc");
}

TEST_F(EncryptionControlTest, AlgorithmIsAContentCipherByNameOrIdentifier) {
    struct Case {
        const char* given;
        HRESULT expected;
        const char* stored;
    } cases[] = {
        {"AES128", S_OK, kAes128},
        {"1.2.840.113549.3.7", S_OK, "1.2.840.113549.3.7"},
        {"1.3.14.3.2.26", E_INVALIDARG, "1.2.840.113549.3.7"},  // SHA-1 is no cipher
        {"blowfish", E_INVALIDARG, "1.2.840.113549.3.7"},
        {"", E_INVALIDARG, "1.2.840.113549.3.7"},
    };
    for (const Case& c : cases) {
        Variant description;
        EXPECT_EQ(CallLong(dispid::setEncrAlgorithm, "", c.given, &description), c.expected)
            << c.given;
        EXPECT_EQ(description.vt, VT_BSTR);
        EXPECT_EQ(static_cast<CZedivazCtrl*>(control_.get())->Settings().Cipher(), c.stored);
    }
}

// ---- The details for policy enforcement --------------------------------------------------

struct DetailsCase {
    const char* name;
    const char* sentProvider;
    const char* sentCipher;
    int sentKeyLength;
    std::vector<size_t> sentRecipients;  // indexes into People()
    const char* provider;
    const char* cipher;
    int keyLength;
    std::vector<std::string> names;
};

void PrintTo(const DetailsCase& c, std::ostream* os) { *os << c.name; }

class DetailsTest : public EncryptionControlTest,
                    public ::testing::WithParamInterface<DetailsCase> {};

// What a policy fixed stands; the presets fill the rest, and the preset recipients join the
// policy's without repeating one.
TEST_P(DetailsTest, PolicyValuesStandAndPresetsFillTheRest) {
    const DetailsCase& c = GetParam();
    Variant description;
    ASSERT_EQ(CallLong(dispid::setEncrProvider, "Preset Provider", 24, &description), S_OK);
    ASSERT_EQ(CallLong(dispid::setEncrAlgorithm, "", "3des", &description), S_OK);
    ASSERT_EQ(CallLong(dispid::setKeyLength, 168), S_OK);
    ASSERT_EQ(AddRecipient(WriteCertificate(People()[0])), S_OK);
    ASSERT_EQ(AddRecipient(WriteCertificate(People()[1])), S_OK);

    Variant provider(std::string_view(c.sentProvider));
    Variant type;
    Variant cipher(std::string_view(c.sentCipher));
    com::SafeArray sent(VT_BSTR, static_cast<ULONG>(c.sentRecipients.size()));
    for (LONG i = 0; i < static_cast<LONG>(c.sentRecipients.size()); ++i) {
        const Bytes& der = People()[c.sentRecipients[i]].certDer;
        com::Bstr bytes = com::Bstr::FromBytes(der.data(), der.size());
        ASSERT_EQ(SafeArrayPutElement(sent.get(), &i, bytes.get()), S_OK);
    }
    Variant certs = Variant::OwnArray(sent.Detach(), VT_BSTR);
    Variant names = Variant::OwnArray(
        com::SafeArray(VT_BSTR, static_cast<ULONG>(c.sentRecipients.size())).Detach(), VT_BSTR);
    Variant keyLength(c.sentKeyLength);
    Variant framework(0);
    Variant server(std::string_view(""));
    EXPECT_EQ(CallLong(dispid::EncrCallback, static_cast<VARIANT*>(&provider),
                       static_cast<VARIANT*>(&type), static_cast<VARIANT*>(&cipher),
                       static_cast<VARIANT*>(&certs), static_cast<VARIANT*>(&names),
                       static_cast<VARIANT*>(&keyLength), static_cast<VARIANT*>(&framework),
                       static_cast<VARIANT*>(&server)),
              S_OK);
    ASSERT_EQ(provider.vt, VT_BSTR);
    EXPECT_EQ(com::BstrToUtf8(provider.bstrVal), c.provider);
    ASSERT_EQ(type.vt, VT_I4);
    EXPECT_EQ(type.lVal, 24);
    ASSERT_EQ(cipher.vt, VT_BSTR);
    EXPECT_EQ(com::BstrToUtf8(cipher.bstrVal), c.cipher);
    ASSERT_EQ(keyLength.vt, VT_I4);
    EXPECT_EQ(keyLength.lVal, c.keyLength);
    ASSERT_EQ(names.vt, VT_ARRAY | VT_BSTR);
    ASSERT_EQ(certs.vt, VT_ARRAY | VT_BSTR);
    ASSERT_EQ(names.parray->rgsabound[0].cElements, c.names.size());
    ASSERT_EQ(certs.parray->rgsabound[0].cElements, c.names.size());
    for (LONG i = 0; i < static_cast<LONG>(c.names.size()); ++i) {
        BSTR name = nullptr;
        BSTR cert = nullptr;
        ASSERT_EQ(SafeArrayGetElement(names.parray, &i, &name), S_OK);
        ASSERT_EQ(SafeArrayGetElement(certs.parray, &i, &cert), S_OK);
        EXPECT_EQ(com::BstrToUtf8(name), c.names[i]);
        const std::string der = com::BstrBytes(cert);
        const auto person = std::find_if(People().begin(), People().end(), [&](const Recipient& r) {
            return std::string(r.certDer.begin(), r.certDer.end()) == der;
        });
        ASSERT_NE(person, People().end());
        EXPECT_EQ(person->certPem.stem().string(), c.names[i]);
        SysFreeString(name);
        SysFreeString(cert);
    }
}

INSTANTIATE_TEST_SUITE_P(EncryptionControl, DetailsTest,
                         ::testing::Values(DetailsCase{"NothingSent",
                                                       "",
                                                       "",
                                                       0,
                                                       {},
                                                       "Preset Provider",
                                                       "1.2.840.113549.3.7",
                                                       168,
                                                       {"Alice Enc", "Bob Enc"}},
                                           DetailsCase{"PolicyFixedAll",
                                                       "Policy Provider",
                                                       kAes128,
                                                       128,
                                                       {2},
                                                       "Policy Provider",
                                                       kAes128,
                                                       128,
                                                       {"Carol Enc", "Alice Enc", "Bob Enc"}},
                                           DetailsCase{"PolicyRecipientAlsoPreset",
                                                       "",
                                                       kAes128,
                                                       0,
                                                       {1, 2},
                                                       "Preset Provider",
                                                       kAes128,
                                                       168,
                                                       {"Bob Enc", "Carol Enc", "Alice Enc"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The module -------------------------------------------------------------------------------

TEST_F(EncryptionControlTest, RegisteredModuleIsCreatedByItsProgIdInAnyCase) {
    ASSERT_EQ(test::RegisterServer(ZEDIVAZ_MODULE), S_OK);
    for (const char* progId : {"ZEDIVAZ.ZedivazCtrl.1", "ZEDIVAZ.zedivazCtrl.1"}) {
        com::DispatchDriver made;
        ASSERT_EQ(made.CreateDispatch(progId), S_OK) << progId;
        DISPID id = 0;
        EXPECT_EQ(made.GetIDOfName("EncrCallback", &id), S_OK);
        EXPECT_EQ(id, dispid::EncrCallback);
        Variant result;
        EXPECT_EQ(made.InvokeMethod(dispid::setSecFrk, &result, 2), S_OK);
        EXPECT_EQ(result.lVal, S_OK);
    }
}

// ---- Files
// ---------------------------------------------------------------------------------------

// The container's datum, encrypted for three recipients: each recipient's key opens the
// enveloped data with openssl and finds the datum holding the content; a fourth key does
// not; the control's own decryption gives the content back as the datum's value.
TEST_F(EncryptionControlTest, ContainerEncryptedForThreeRecipientsOpensWithEachKey) {
    PresetThreeRecipients();
    for (size_t i = 0; i < 3; ++i) {
        Hold(People()[i], ("recipient " + std::to_string(i)).c_str());
    }
    const std::string content = "Quarterly figures, confidential.";
    const fs::path container = MakeContainer(content);
    const fs::path data = File("figures.txt");
    test::WriteFile(data, std::string("Annual figures, confidential."));
    Variant description;
    ASSERT_EQ(CallLong(dispid::encryptQVTFile, container.string(), data.string(), &description),
              S_OK);

    const DatumParts parts = ReadDatum(container);
    ASSERT_EQ(parts.kind, QVTDATUM_VALUE_ENCRYPTED);
    ASSERT_FALSE(parts.recipientInfo.empty());
    const Envelope envelope{Bytes(parts.value.begin(), parts.value.end()),
                            Bytes(parts.recipientInfo.begin(), parts.recipientInfo.end())};
    const fs::path enveloped = File("enveloped.der");
    test::WriteFile(enveloped, EnvelopedData(envelope));
    for (size_t i = 0; i < 4; ++i) {
        const fs::path opened = File("opened" + std::to_string(i));
        const auto result =
            test::Openssl({"cms", "-decrypt", "-inform", "DER", "-in", enveloped.string(), "-inkey",
                           People()[i].keyPem.string(), "-recip", People()[i].certPem.string(),
                           "-out", opened.string()});
        if (i == 3) {
            EXPECT_NE(result.exitCode, 0) << "a key that is not a recipient's opened it";
            continue;
        }
        ASSERT_EQ(result.exitCode, 0) << result.errors;
        // The opened bytes are the DER of the datum that held the data file's content.
        const Bytes datum = test::ReadFile(opened);
        const std::string text(datum.begin(), datum.end());
        EXPECT_NE(text.find("Annual figures, confidential."), std::string::npos) << i;
    }

    const fs::path decrypted = File("decrypted.qvt");
    ASSERT_EQ(
        CallLong(dispid::decryptQVTFile, container.string(), decrypted.string(), &description),
        S_OK);
    const DatumParts opened = ReadDatum(decrypted);
    EXPECT_EQ(opened.kind, QVTDATUM_VALUE_BYTES);
    EXPECT_EQ(opened.value, "Annual figures, confidential.");
}

// ---- The container's policy ----------------------------------------------------------------

using policytest::EncryptionPolicy;
using policytest::EncryptionRule;

// A UserInfo of the specific form: [0] the certificate's DER.
Bytes SpecificUser(const Bytes& certificate) {
    return policytest::Ctx(0, policytest::Oct(certificate));
}

struct PolicyCase {
    const char* name;
    EncryptionRule (*rule)();
    std::vector<size_t> recipients;  // of People()
    const char* refusal;             // what the refusal names; null: encrypted
    const char* notNamed = nullptr;  // what it must not name
};

// The encryption rules of the container's policy hold for encryptQVTFile, the member every
// host's encryption of a container calls (the desktop's, Office's, the script host's and the
// web form's): a refused encryption names the recipient and the rule, writes nothing and
// answers a failure. They were never applied on this path.
class PolicyControlTest : public EncryptionControlTest {
protected:
    void SetUp() override {
        EncryptionControlTest::SetUp();
        if (HasFatalFailure()) return;
        for (const char* server : {QVTPOLENF_SERVER, VQWBUTIL_SERVER, VQVERF_SERVER}) {
            ASSERT_EQ(test::RegisterServer(server), S_OK) << server;
        }
        // The policy's signer, one of the user's trusted roots.
        test::OpensslExpectingSuccess({"req", "-x509", "-key", key_.string(), "-days", "30",
                                       "-subj", "/CN=Policy Admin", "-out", Admin().string()});
        const fs::path adminDer = File("admin.der");
        test::OpensslExpectingSuccess(
            {"x509", "-in", Admin().string(), "-outform", "DER", "-out", adminDer.string()});
        const Bytes adminBytes = test::ReadFile(adminDer);
        HCERTSTORE roots = CertOpenSystemStore(0, "ROOT");
        ASSERT_NE(roots, nullptr);
        EXPECT_TRUE(CertAddEncodedCertificateToStore(roots, X509_ASN_ENCODING, adminBytes.data(),
                                                     static_cast<DWORD>(adminBytes.size()),
                                                     CERT_STORE_ADD_NEW, nullptr));
        CertCloseStore(roots, 0);
    }

    // The policy signer's key and certificate.
    const fs::path key_ = test::CachedKey("policy admin");
    fs::path Admin() const { return File("admin.pem"); }

    // The presets of the encryptions below: the CryptoAPI AES provider, AES-256, and Alice.
    void PresetAes256ForAlice() {
        Variant description;
        ASSERT_EQ(CallLong(dispid::setEncrProvider, MS_ENH_RSA_AES_PROV,
                           static_cast<int>(PROV_RSA_AES), &description),
                  S_OK);
        ASSERT_EQ(CallLong(dispid::setEncrAlgorithm, "", "aes256", &description), S_OK);
        ASSERT_EQ(AddRecipient(WriteCertificate(People()[0])), S_OK);
    }
};

class EncryptionPolicyTest : public PolicyControlTest,
                             public ::testing::WithParamInterface<PolicyCase> {};

TEST_P(EncryptionPolicyTest, TheContainersRulesDecideWhoItIsEncryptedFor) {
    const PolicyCase& c = GetParam();
    const EncryptionRule rule = c.rule();
    const fs::path container =
        MakeContainer("Board minutes.", "minutes.qvt",
                      EncryptionPolicy(rule, Admin(), key_, Admin().parent_path()));
    const Bytes before = test::ReadFile(container);

    Variant description;
    ASSERT_EQ(CallLong(dispid::setEncrProvider, MS_ENH_RSA_AES_PROV, static_cast<int>(PROV_RSA_AES),
                       &description),
              S_OK);
    ASSERT_EQ(CallLong(dispid::setEncrAlgorithm, "", "aes128", &description), S_OK);
    for (const size_t i : c.recipients)
        ASSERT_EQ(AddRecipient(WriteCertificate(People()[i])), S_OK);
    const LONG hr = CallLong(dispid::encryptQVTFile, container.string(), "", &description);
    ASSERT_EQ(description.vt, VT_BSTR);
    const std::string words = com::BstrToUtf8(description.bstrVal);
    if (c.refusal == nullptr) {
        EXPECT_EQ(hr, S_OK) << words;
        EXPECT_EQ(ReadDatum(container).kind, QVTDATUM_VALUE_ENCRYPTED);
        return;
    }
    EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
    EXPECT_EQ(test::ReadFile(container), before);
    EXPECT_NE(words.find(c.refusal), std::string::npos) << words;
    if (c.notNamed != nullptr) {
        EXPECT_EQ(words.find(c.notNamed), std::string::npos) << words;
    }
    EXPECT_NE(words.find(rule.text), std::string::npos) << words;
}

EncryptionRule ForbidMallory() {
    return {SpecificUser(People()[3].certDer), false, "Mallory may not read these papers."};
}
EncryptionRule OnlyAlice() {
    return {SpecificUser(People()[0].certDer), true, "Only Alice may read these papers."};
}
// Whoever the recipients: only AES-256 ([29] the cipher).
EncryptionRule OnlyAes256() {
    return {{},
            true,
            "These papers go out under AES-256 only.",
            {},
            policytest::Ctx(29, policytest::Seq({policytest::Oid("2.16.840.1.101.3.4.1.42")}))};
}

INSTANTIATE_TEST_SUITE_P(
    Table, EncryptionPolicyTest,
    ::testing::Values(
        PolicyCase{"ForbiddenRecipientNotChosen", ForbidMallory, {0, 1}, nullptr},
        PolicyCase{"ForbiddenRecipientAmongOthers", ForbidMallory, {0, 3}, "for \"Mallory Enc\""},
        PolicyCase{"TheOneAllowed", OnlyAlice, {0}, nullptr},
        PolicyCase{"OnlyOthersThanTheOneAllowed", OnlyAlice, {1}, "for \"Bob Enc\""},
        // The cipher chosen (AES-128) is what the policy refuses, not the recipient: the
        // refusal names the cipher (it named Alice, whom the policy allows).
        PolicyCase{
            "AnotherCipherThanTheOneAllowed", OnlyAes256, {0}, "the cipher AES-128", "Alice"}),
    [](const auto& info) { return std::string(info.param.name); });

// What the container's policy enforces joins an encryption on this path too: a recipient it
// adds receives the key beside the one chosen, and its cipher encrypts the content instead of
// the preset one. Both were dropped: the container went to the chosen recipient alone, with
// the preset cipher.
TEST_F(PolicyControlTest, TheContainersPolicyAddsItsRecipientAndCipher) {
    Hold(People()[0], "recipient 0");
    Hold(People()[1], "recipient 1");
    // [29] the cipher: AES-128 in CBC mode; [30] Bob, specific.
    const Bytes aes128 =
        policytest::Ctx(29, policytest::Seq({policytest::Oid("2.16.840.1.101.3.4.1.2")}));
    const Bytes bob = policytest::Ctx(30, SpecificUser(People()[1].certDer));
    const fs::path container = MakeContainer(
        "Board minutes.", "minutes.qvt",
        policytest::EnforcingEncryptionPolicy({aes128, bob}, Admin(), key_, Admin().parent_path()));
    PresetAes256ForAlice();
    Variant description;
    ASSERT_EQ(CallLong(dispid::encryptQVTFile, container.string(), "", &description), S_OK)
        << (description.vt == VT_BSTR ? com::BstrToUtf8(description.bstrVal) : "");

    const DatumParts parts = ReadDatum(container);
    ASSERT_EQ(parts.kind, QVTDATUM_VALUE_ENCRYPTED);
    const fs::path enveloped = File("enveloped.der");
    test::WriteFile(enveloped,
                    EnvelopedData({Bytes(parts.value.begin(), parts.value.end()),
                                   Bytes(parts.recipientInfo.begin(), parts.recipientInfo.end())}));
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const auto opened =
            test::Openssl({"cms", "-decrypt", "-inform", "DER", "-in", enveloped.string(), "-inkey",
                           People()[i].keyPem.string(), "-recip", People()[i].certPem.string(),
                           "-out", File("opened").string()});
        EXPECT_EQ(opened.exitCode == 0, i < 2) << opened.errors;
    }
    EXPECT_EQ(ContentCipher(container), "aes-128-cbc");
}

// What a container's policy enforces beyond its pure enforcement is applied on this path too:
// the cipher a conditional enforces (for Alice, AES-128), which came after the control had been
// asked for the details, and the provider the policy fixes (the preset one does not exist).
// Both were dropped: the content went out with the preset cipher, or failed on the preset
// provider.
TEST_F(PolicyControlTest, TheContainersPolicyAppliesWhatItEnforcesLater) {
    const Bytes aes128 =
        policytest::Ctx(29, policytest::Seq({policytest::Oid("2.16.840.1.101.3.4.1.2")}));
    const EncryptionRule forAlice{SpecificUser(People()[0].certDer), true,
                                  "Alice's papers go out under AES-128.", aes128};
    const Bytes provider = policytest::Ctx(28, policytest::Printable(MS_ENH_RSA_AES_PROV));
    const struct {
        const char* name;
        Bytes policy;
        const char* presetProvider;
        const char* cipher;  // the content's
    } cases[] = {
        {"conditional cipher", EncryptionPolicy(forAlice, Admin(), key_, Admin().parent_path()),
         MS_ENH_RSA_AES_PROV, "aes-128-cbc"},
        {"fixed provider",
         policytest::EnforcingEncryptionPolicy({provider}, Admin(), key_, Admin().parent_path()),
         "No Such Provider", "aes-256-cbc"},
    };
    ASSERT_EQ(AddRecipient(WriteCertificate(People()[0])), S_OK);
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path container =
            MakeContainer("Board minutes.", "minutes" + std::to_string(index++) + ".qvt", c.policy);
        Variant description;
        ASSERT_EQ(CallLong(dispid::setEncrProvider, c.presetProvider,
                           static_cast<int>(PROV_RSA_AES), &description),
                  S_OK);
        ASSERT_EQ(CallLong(dispid::setEncrAlgorithm, "", "aes256", &description), S_OK);
        ASSERT_EQ(CallLong(dispid::encryptQVTFile, container.string(), "", &description), S_OK)
            << (description.vt == VT_BSTR ? com::BstrToUtf8(description.bstrVal) : "");
        EXPECT_EQ(ContentCipher(container), c.cipher);
    }
}

// The cipher picked in "Encryption Preferences" envelopes a container under a policy that fixes
// no cipher: the policy's answer handed back the preset cipher, which replaced the choice.
TEST_F(PolicyControlTest, TheCipherPickedInThePreferencesHoldsUnderAPolicy) {
    UserProductKey().WriteDword("EnableEncryptionPreferences", 1);
    const EncryptionRule forbidMallory{SpecificUser(People()[3].certDer), false,
                                       "Mallory may not read these papers."};
    const fs::path container =
        MakeContainer("Board minutes.", "minutes.qvt",
                      EncryptionPolicy(forbidMallory, Admin(), key_, Admin().parent_path()));
    PresetAes256ForAlice();
    Variant description;
    script().On(IDD_ENCRYPTION_PREFERENCES).Pick(IDC_ENCR_ALGORITHM, "AES-128").Click(IDOK);
    ASSERT_EQ(CallLong(dispid::encryptQVTFile, container.string(), "", &description), S_OK)
        << (description.vt == VT_BSTR ? com::BstrToUtf8(description.bstrVal) : "");
    EXPECT_EQ(ContentCipher(container), "aes-128-cbc");
}

// A failed encryption or decryption leaves every file as it was.
TEST_F(EncryptionControlTest, FailuresLeaveTheFilesAsTheyWere) {
    PresetThreeRecipients();
    const fs::path container = MakeContainer("Payroll.");
    const Bytes before = test::ReadFile(container);
    Variant description;
    // An unknown provider: the enveloping fails.
    ASSERT_EQ(CallLong(dispid::setEncrProvider, "No Such Provider", 24, &description), S_OK);
    EXPECT_TRUE(FAILED(CallLong(dispid::encryptQVTFile, container.string(), "", &description)));
    EXPECT_EQ(test::ReadFile(container), before);
    EXPECT_EQ(description.vt, VT_BSTR);
    EXPECT_EQ(com::BstrToUtf8(description.bstrVal), "The file was not encrypted.");
    // A container that is not encrypted is not decrypted, and no output is made; nor is a
    // file that is no container. Callers that peel layers stop on exactly these codes.
    const fs::path out = File("out.qvt");
    EXPECT_EQ(CallLong(dispid::decryptQVTFile, container.string(), out.string(), &description),
              ZEDIVAZ_E_NOT_ENCRYPTED);
    EXPECT_FALSE(fs::exists(out));
    const fs::path text = File("plain.txt");
    test::WriteFile(text, std::string("Not a container."));
    EXPECT_EQ(CallLong(dispid::decryptQVTFile, text.string(), out.string(), &description),
              ZEDIVAZ_E_NOT_A_CONTAINER);
    EXPECT_FALSE(fs::exists(out));
    // Encrypted without the keys at hand: the decryption fails and the output stays absent.
    ASSERT_EQ(CallLong(dispid::setEncrProvider, MS_ENH_RSA_AES_PROV, static_cast<int>(PROV_RSA_AES),
                       &description),
              S_OK);
    ASSERT_EQ(CallLong(dispid::encryptQVTFile, container.string(), "", &description), S_OK);
    EXPECT_TRUE(
        FAILED(CallLong(dispid::decryptQVTFile, container.string(), out.string(), &description)));
    EXPECT_FALSE(fs::exists(out));
}

// A large file is encrypted and decrypted straight into the container's own working file
// beside it (".<name>.zultmp..."), which is renamed over the container when it is complete:
// no container or ciphertext is staged in the private temporary folder on the way in, and
// on the way out the plaintext is written nowhere but in the output's working file (the
// private temporary folder holds the ciphertext written out of the container, never the
// plaintext). A run killed midway so leaves no plaintext where the folders' sweep does not
// look.
TEST_F(EncryptionControlTest, LargeContentIsWrittenOnlyIntoTheOutputsWorkingFile) {
    PresetThreeRecipients();
    Hold(People()[0], "recipient 0");
    const std::string line = "Ledger line of the plaintext, never to be seen elsewhere.....\n";
    const fs::path source = File("source/ledger.txt");
    fs::create_directories(source.parent_path());
    {
        std::ofstream out(source, std::ios::binary);
        for (int i = 0; i < (24 << 20) / static_cast<int>(line.size()); ++i) out << line;
    }
    const fs::path work = File("work");
    fs::create_directories(work);
    const fs::path container = work / "ledger.qvt";
    fs::copy_file(MakeContainer("Ledger."), container);
    char temporary[MAX_PATH + 1] = {};
    ASSERT_NE(GetTempPath(MAX_PATH, temporary), 0u);
    const fs::path privateFolder(temporary);

    // The names of the files seen in the work folder (a working file's without its random
    // end), and of those in the private temporary folder ("private:" and their prefix); what
    // held plaintext is marked so.
    const auto names = [&](const std::vector<test::LargeFileWatch::Seen>& seen) {
        std::vector<std::string> out;
        for (const test::LargeFileWatch::Seen& file : seen) {
            std::string name = file.path.filename().string();
            if (name.rfind('.', 0) == 0) name = name.substr(0, name.find(".zultmp") + 7);
            if (file.path.parent_path() != work) name = "private:" + name.substr(0, 3);
            out.push_back(name + (file.plaintext ? " (plaintext)" : ""));
        }
        std::sort(out.begin(), out.end());
        out.erase(std::unique(out.begin(), out.end()), out.end());
        return out;
    };

    Variant description;
    test::LargeFileWatch encrypting({privateFolder, work}, line);
    ASSERT_EQ(CallLong(dispid::encryptQVTFile, container.string(), source.string(), &description),
              S_OK);
    EXPECT_EQ(names(encrypting.Stop()),
              (std::vector<std::string>{".ledger.qvt.zultmp", "ledger.qvt"}));

    const fs::path decrypted = work / "opened.qvt";
    test::LargeFileWatch decrypting({privateFolder, work}, line);
    ASSERT_EQ(
        CallLong(dispid::decryptQVTFile, container.string(), decrypted.string(), &description),
        S_OK);
    std::vector<std::string> seen = names(decrypting.Stop());
    // The ciphertext written out of the container, when the watch saw it.
    seen.erase(std::remove(seen.begin(), seen.end(), "private:Zul"), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{".opened.qvt.zultmp (plaintext)", "ledger.qvt",
                                              "opened.qvt (plaintext)"}));
    const DatumParts opened = ReadDatum(decrypted);
    EXPECT_EQ(opened.kind, QVTDATUM_VALUE_BYTES);
    EXPECT_EQ(opened.value.size(), fs::file_size(source));
    EXPECT_EQ(opened.value.substr(0, line.size()), line);
}

// A container that cannot be written whole (a file-size limit) is said as a write that
// failed, not as a value larger than a container holds (the two share a code), and stays as it
// was; so is a decryption whose data cannot be written out.
TEST_F(EncryptionControlTest, AWriteThatFailsIsSaidAsThat) {
    PresetThreeRecipients();
    Hold(People()[0], "recipient 0");
    const fs::path container = MakeContainer("Archive.");
    const Bytes before = test::ReadFile(container);
    const fs::path data = File("data.bin");
    test::WriteFile(data, std::string(size_t{256} * 1024, 'd'));
    Variant description;
    {
        const test::FileSizeLimit limit(uint64_t{128} * 1024);
        EXPECT_EQ(CallLong(dispid::encryptQVTFile, container.string(), data.string(), &description),
                  HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE));
    }
    ASSERT_EQ(description.vt, VT_BSTR);
    EXPECT_EQ(com::BstrToUtf8(description.bstrVal),
              "The file was not encrypted: the container cannot be written.");
    EXPECT_EQ(test::ReadFile(container), before);

    ASSERT_EQ(CallLong(dispid::encryptQVTFile, container.string(), data.string(), &description),
              S_OK);
    const fs::path decrypted = File("decrypted.qvt");
    {
        const test::FileSizeLimit limit(uint64_t{128} * 1024);
        EXPECT_EQ(
            CallLong(dispid::decryptQVTFile, container.string(), decrypted.string(), &description),
            HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE));
    }
    ASSERT_EQ(description.vt, VT_BSTR);
    EXPECT_EQ(com::BstrToUtf8(description.bstrVal),
              "The file was not decrypted: its data cannot be written out.");
    EXPECT_FALSE(fs::exists(decrypted));
}

// A value larger than a container holds (its lengths are of 32 bits) is refused in words
// before anything is read, and the container stays as it was. The file is sparse.
TEST_F(EncryptionControlTest, AFileLargerThanAContainerHoldsIsRefusedInWords) {
    PresetThreeRecipients();
    const fs::path container = MakeContainer("Archive.");
    const Bytes before = test::ReadFile(container);
    const fs::path huge = File("huge.bin");
    {
        std::ofstream out(huge, std::ios::binary);
        out.seekp(static_cast<std::streamoff>(4ull << 30));
        out << "end";
    }
    Variant description;
    EXPECT_EQ(CallLong(dispid::encryptQVTFile, container.string(), huge.string(), &description),
              ZEDIVAZ_E_TOO_LARGE);
    ASSERT_EQ(description.vt, VT_BSTR);
    EXPECT_EQ(com::BstrToUtf8(description.bstrVal),
              "The file was not encrypted: a container holds at most 4 GiB less 64 KiB.");
    EXPECT_EQ(test::ReadFile(container), before);
    fs::remove(huge);
}

// A silent control asks no one: without recipients it refuses; preset recipients need the
// preset provider and cipher; the file stays as it was. A control that would ask refuses a
// preset provider without its cipher before asking.
TEST_F(EncryptionControlTest, EncryptionNeedsRecipientsProviderAndCipher) {
    const fs::path container = MakeContainer("Minutes.");
    const Bytes before = test::ReadFile(container);
    Variant description;
    Variant none;
    ASSERT_EQ(driver_.InvokeMethod(dispid::setSilentMode, &none), S_OK);
    EXPECT_EQ(CallLong(dispid::encryptQVTFile, container.string(), "", &description), E_INVALIDARG);
    EXPECT_EQ(com::BstrToUtf8(description.bstrVal), "No recipients chosen.");
    ASSERT_EQ(AddRecipient(WriteCertificate(People()[0])), S_OK);
    EXPECT_EQ(CallLong(dispid::encryptQVTFile, container.string(), "", &description), E_INVALIDARG);
    EXPECT_EQ(com::BstrToUtf8(description.bstrVal), "No provider chosen.");
    ASSERT_EQ(CallLong(dispid::setEncrProvider, MS_ENH_RSA_AES_PROV, static_cast<int>(PROV_RSA_AES),
                       &description),
              S_OK);
    EXPECT_EQ(CallLong(dispid::encryptQVTFile, container.string(), "", &description), E_INVALIDARG);
    EXPECT_EQ(com::BstrToUtf8(description.bstrVal), "No encryption algorithm chosen.");
    EXPECT_EQ(test::ReadFile(container), before);

    driver_.ReleaseDispatch();
    control_.Reset();
    ASSERT_EQ(
        com::ComObject<CZedivazCtrl>::CreateInstance(nullptr, IID_IDispatch, control_.OutVoid()),
        S_OK);
    driver_.AttachDispatch(control_.get(), false);
    ASSERT_EQ(CallLong(dispid::setEncrProvider, MS_ENH_RSA_AES_PROV, static_cast<int>(PROV_RSA_AES),
                       &description),
              S_OK);
    EXPECT_EQ(CallLong(dispid::encryptQVTFile, container.string(), "", &description), E_INVALIDARG);
    EXPECT_EQ(com::BstrToUtf8(description.bstrVal), "No encryption algorithm chosen.");
    EXPECT_EQ(test::ReadFile(container), before);
}

// ---- The recipient choice ----------------------------------------------------------------------

constexpr UINT kChecked = INDEXTOSTATEIMAGEMASK(2);
constexpr UINT kClear = INDEXTOSTATEIMAGEMASK(1);

// The rows of "Choose Recipients" as "<name> | <kept in> | <checked>".
std::vector<std::string> RecipientRows(const ui::WindowSnapshot& dialog) {
    std::vector<std::string> rows;
    for (const ui::ItemSnapshot& item : dialog.Control(IDC_RECIPIENT_LIST).items) {
        const UINT box = item.state & LVIS_STATEIMAGEMASK;
        rows.push_back(item.cells.at(0) + " | " + item.cells.at(1) + " | " +
                       (box == kChecked ? "checked"
                        : box == kClear ? "clear"
                                        : "no box"));
    }
    return rows;
}

class RecipientChoiceTest : public EncryptionControlTest {
protected:
    // Alice's credential on the token is the user's own; Bob's is a public one on the token.
    void SetUp() override {
        EncryptionControlTest::SetUp();
        if (HasFatalFailure()) return;
        HoldOnToken(People()[0]);
        KnowOnToken(People()[1]);
    }

    // The container's decryption by the control: the datum's value that comes out.
    std::string Decrypted(const fs::path& container) {
        const fs::path out = File(container.stem().string() + "-open.qvt");
        Variant description;
        EXPECT_EQ(CallLong(dispid::decryptQVTFile, container.string(), out.string(), &description),
                  S_OK);
        const DatumParts parts = ReadDatum(out);
        EXPECT_EQ(parts.kind, QVTDATUM_VALUE_BYTES);
        return parts.value;
    }

    // Whether the recipient's key opens the container's envelope (openssl as the peer).
    bool Opens(const fs::path& container, const Recipient& recipient) {
        const DatumParts parts = ReadDatum(container);
        const fs::path enveloped = File(container.stem().string() + ".p7m");
        test::WriteFile(
            enveloped,
            EnvelopedData(Envelope{Bytes(parts.value.begin(), parts.value.end()),
                                   Bytes(parts.recipientInfo.begin(), parts.recipientInfo.end())}));
        return test::Openssl({"cms", "-decrypt", "-inform", "DER", "-in", enveloped.string(),
                              "-inkey", recipient.keyPem.string(), "-recip",
                              recipient.certPem.string(), "-out", File("opened").string()})
                   .exitCode == 0;
    }
};

// The list: the user's own certificates first and checked (the token's own credential, then
// the "MY" certificate with its key), then unchecked the token's public credential and the
// address book; each once. OK stands disabled while nothing is checked.
TEST_F(RecipientChoiceTest, OwnCertificatesComeFirstAndChecked) {
    Hold(People()[2]);
    HCERTSTORE book = CertOpenSystemStore(0, "ADDRESSBOOK");
    ASSERT_NE(book, nullptr);
    for (const Recipient* person : {&People()[3], &People()[2]}) {
        ASSERT_TRUE(CertAddEncodedCertificateToStore(
            book, X509_ASN_ENCODING, person->certDer.data(),
            static_cast<DWORD>(person->certDer.size()), CERT_STORE_ADD_NEW, nullptr));
    }
    CertCloseStore(book, 0);
    const fs::path container = MakeContainer("Board minutes.");
    const Bytes before = test::ReadFile(container);

    script()
        .On(IDD_CHOOSE_RECIPIENTS)
        .Inspect([](const ui::WindowSnapshot& dialog) {
            EXPECT_EQ(dialog.text, "Choose Recipients");
            EXPECT_EQ(RecipientRows(dialog), (std::vector<std::string>{
                                                 "Alice Enc | Token credentials | checked",
                                                 "Carol Enc | Personal certificates | checked",
                                                 "Bob Enc | Token public credentials | clear",
                                                 "Mallory Enc | Certificate stores | clear",
                                             }));
            EXPECT_TRUE(dialog.Control(IDOK).enabled);
        })
        .CheckRow(IDC_RECIPIENT_LIST, "Alice Enc", false)
        .CheckRow(IDC_RECIPIENT_LIST, "Carol Enc", false)
        .Inspect(
            [](const ui::WindowSnapshot& dialog) { EXPECT_FALSE(dialog.Control(IDOK).enabled); })
        .Click(IDCANCEL);
    Variant description;
    EXPECT_EQ(CallLong(dispid::encryptQVTFile, container.string(), "", &description),
              ZEDIVAZ_E_CANCELLED);
    EXPECT_EQ(test::ReadFile(container), before);
}

// The day a recipient's certificate ends, YYYY-MM-DD, as openssl reads it.
std::string EndDay(const Recipient& recipient) {
    const test::ToolResult read = test::Openssl(
        {"x509", "-in", recipient.certPem.string(), "-noout", "-enddate", "-dateopt", "iso_8601"});
    EXPECT_EQ(read.exitCode, 0) << read.errors;
    const size_t at = read.output.find('=');
    return at == std::string::npos ? std::string() : read.output.substr(at + 1, 10);
}

// Two recipients of a test authority whose CRL, installed with crlinst, lists "Dave Enc" as
// revoked and not "Erin Enc" (the authority's certificate in the user's CA store, as validation
// finds it), and "Fay Sign" of the same authority, whose key usage is for signing only; their
// certificates in the address book. Dave's certificate.
test::Certificate InstallRevokedRecipient(test::TestPki& pki) {
    test::Certificate dave = pki.Issue("Dave Enc", "2A", 365, "plain");
    const test::Certificate erin = pki.Issue("Erin Enc", "2B", 365, "plain");
    const test::Certificate fay = pki.Issue("Fay Sign", "2C", 365, "leaf");
    pki.Revoke(dave, "keyCompromise");
    pki.Register(erin);
    const fs::path crl = pki.Folder() / "installed.crl";
    test::WriteFile(crl, pki.Crl(test::PkiSigner::Issuer));
    const std::vector<std::string> install = {CRLINST_PROGRAM, "-crl", crl.string(), "-cer",
                                              pki.Authority().pem.string()};
    const test::ToolResult installed = test::RunTool(install);
    EXPECT_EQ(installed.exitCode, 0) << test::Describe(install, installed);
    const std::pair<const char*, const test::Certificate*> placed[] = {
        {"CA", &pki.Authority()},
        {"ADDRESSBOOK", &dave},
        {"ADDRESSBOOK", &erin},
        {"ADDRESSBOOK", &fay},
    };
    for (const auto& [store, certificate] : placed) {
        HCERTSTORE opened = CertOpenSystemStore(0, store);
        EXPECT_NE(opened, nullptr) << store;
        if (opened == nullptr) continue;
        EXPECT_TRUE(CertAddEncodedCertificateToStore(
            opened, X509_ASN_ENCODING, certificate->der.data(),
            static_cast<DWORD>(certificate->der.size()), CERT_STORE_ADD_NEW, nullptr));
        CertCloseStore(opened, 0);
    }
    return dave;
}

// A certificate that cannot be a recipient now is marked in the list and starts unchecked,
// even the user's own; those the providers leave out of their lists (a key usage without key
// encipherment: the user's signing credential on the token, a signing certificate in the
// address book) follow, each with what stands against it. OK with such a row checked names it
// and says why, and nothing is encrypted while it stays checked. addRecipient refuses such a
// certificate in words: an expired one, one that an installed CRL lists as revoked, and one
// whose key usage has no key encipherment.
TEST_F(RecipientChoiceTest, ACertificateThatCannotBeARecipientIsMarkedAndRefused) {
    // The CryptoAPI certificate utility (the user's CA certificates) and signing provider
    // (the digests that name the CRL cache's folders), as an installation registers them.
    ASSERT_EQ(Regsvr(workbench::test::ProviderServers()[0]), 0);
    ASSERT_EQ(Regsvr(workbench::test::ProviderServers()[1]), 0);
    // The token's certificate utility, which lists its own credentials whatever their use;
    // a signing credential of the user's on the token.
    ASSERT_EQ(Regsvr(workbench::test::ProviderServers()[5]), 0);
    static const Recipient signer =
        workbench::test::MakeKeyPair("Sam Sign", "0x15", "digitalSignature");
    HoldOnToken(signer);
    test::TestPki pki;
    const test::Certificate dave = InstallRevokedRecipient(pki);
    if (HasFailure()) return;
    const fs::path container = MakeContainer("Board minutes.");
    const Bytes before = test::ReadFile(container);
    const std::string aliceEnds = EndDay(People()[0]);
    const std::string bobEnds = EndDay(People()[1]);
    const std::string samEnds = EndDay(signer);
    // Sixty days on, the certificates of thirty days have expired.
    const int64_t later = static_cast<int64_t>(std::time(nullptr)) + int64_t{60} * 86400;
    win::SetClockOverride(later);
    const std::string bobRefused = "The certificate of \"Bob Enc\" expired on " + bobEnds +
                                   ": the file cannot be encrypted for it.";
    const std::string daveRefused =
        "The certificate of \"Dave Enc\" was revoked on 2025-06-01: the file cannot be encrypted "
        "for it.";
    script()
        .On(IDD_CHOOSE_RECIPIENTS)
        .Inspect([&](const ui::WindowSnapshot& dialog) {
            std::vector<std::string> rows;
            for (const ui::ItemSnapshot& item : dialog.Control(IDC_RECIPIENT_LIST).items) {
                const bool checked = (item.state & LVIS_STATEIMAGEMASK) == kChecked;
                rows.push_back(item.cells.at(0) + " | " + (checked ? "checked" : "clear") + " | " +
                               item.cells.at(2));
            }
            EXPECT_EQ(rows, (std::vector<std::string>{"Alice Enc | clear | Expired " + aliceEnds,
                                                      "Bob Enc | clear | Expired " + bobEnds,
                                                      "Dave Enc | clear | Revoked 2025-06-01",
                                                      "Erin Enc | clear | Valid",
                                                      "Sam Sign | clear | Expired " + samEnds,
                                                      "Fay Sign | clear | Not for encryption"}));
        })
        .CheckRow(IDC_RECIPIENT_LIST, "Bob Enc")
        .Click(IDOK);
    script().ExpectMessageBox(bobRefused, IDOK);
    script()
        .On(IDD_CHOOSE_RECIPIENTS)
        .CheckRow(IDC_RECIPIENT_LIST, "Bob Enc", false)
        .CheckRow(IDC_RECIPIENT_LIST, "Dave Enc")
        .Click(IDOK);
    script().ExpectMessageBox(daveRefused, IDOK);
    script().On(IDD_CHOOSE_RECIPIENTS).Click(IDCANCEL);
    Variant description;
    const LONG chosen = CallLong(dispid::encryptQVTFile, container.string(), "", &description);
    EXPECT_EQ(chosen, ZEDIVAZ_E_CANCELLED);
    EXPECT_EQ(test::ReadFile(container), before);

    constexpr LONG kExpired = static_cast<LONG>(0x800B0101);     // CERT_E_EXPIRED
    constexpr LONG kRevoked = static_cast<LONG>(0x80092010);     // CRYPT_E_REVOKED
    constexpr LONG kWrongUsage = static_cast<LONG>(0x800B0110);  // CERT_E_WRONG_USAGE
    const fs::path daveFile = File("Dave Enc.cer");
    test::WriteFile(daveFile, dave.der);
    struct Refusal {
        const char* name;
        fs::path file;
        std::optional<int64_t> clock;
        LONG code;
        std::string words;
    } refusals[] = {
        {"expired", WriteCertificate(People()[2]), later, kExpired,
         "The certificate of \"Carol Enc\" expired on " + EndDay(People()[2]) +
             ": the file cannot be encrypted for it."},
        {"revoked", daveFile, std::nullopt, kRevoked, daveRefused},
        {"no key encipherment", WriteCertificate(signer), std::nullopt, kWrongUsage,
         "The certificate of \"Sam Sign\" may not receive keys (its key usage has no key "
         "encipherment): the file cannot be encrypted for it."},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        win::SetClockOverride(refusal.clock);
        Variant words;
        EXPECT_EQ(AddRecipient(refusal.file, &words), refusal.code);
        ASSERT_EQ(words.vt, VT_BSTR);
        EXPECT_EQ(com::BstrToUtf8(words.bstrVal), refusal.words);
    }
    EXPECT_EQ(AddRecipient(WriteCertificate(People()[2])), S_OK);
}

// On the installation's defaults (no provider, cipher or recipient preset) the user's answer
// decides: OK encrypts for the checked certificates through the token's family, so the own
// credential opens the container again and a recipient checked by the user opens it too;
// Cancel gives the user-cancelled code and writes nothing.
// A run without a person answers the same choice from its answers file: a row is ticked by its
// name (checkRow), then OK.
TEST_F(RecipientChoiceTest, AnswerToTheChoiceDecidesTheEncryption) {
    struct Case {
        const char* name;
        bool ok;
        HRESULT expected;
        const char* answers;  // the rules that answer instead of the test's script
    } cases[] = {
        {"ok", true, S_OK, nullptr},
        {"cancel", false, ZEDIVAZ_E_CANCELLED, nullptr},
        {"answers", true, S_OK, "300 = checkRow 1001 \"Bob Enc\" 1, click 1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string content = std::string("Salaries of ") + c.name + ".";
        const fs::path container = MakeContainer(content, std::string(c.name) + ".qvt");
        const Bytes before = test::ReadFile(container);
        if (c.answers != nullptr) {
            std::string error;
            ASSERT_TRUE(ui::SetAnswerRules(c.answers, &error)) << error;
        } else if (c.ok) {
            script().On(IDD_CHOOSE_RECIPIENTS).CheckRow(IDC_RECIPIENT_LIST, "Bob Enc").Click(IDOK);
        } else {
            script().On(IDD_CHOOSE_RECIPIENTS).Click(IDCANCEL);
        }
        Variant description;
        const LONG encrypted =
            CallLong(dispid::encryptQVTFile, container.string(), "", &description);
        ui::ClearAnswerRules();
        ASSERT_EQ(encrypted, c.expected);
        if (!c.ok) {
            EXPECT_EQ(test::ReadFile(container), before);
            continue;
        }
        EXPECT_EQ(ReadDatum(container).kind, QVTDATUM_VALUE_ENCRYPTED);
        EXPECT_EQ(Decrypted(container), content);
        EXPECT_TRUE(Opens(container, People()[1]));
        EXPECT_FALSE(Opens(container, People()[2]));
    }
}

// "Directory..." searches the directory that the basic settings name for recipients ("LDAP
// Server", "LDAP Base DN", "LDAP Port"): the search comes preset with it, and a certificate
// chosen there joins the list, checked, and receives the key. The settings were stored and
// nothing read them: the choice offered no directory at all.
TEST_F(RecipientChoiceTest, TheRecipientsDirectoryOfTheSettingsIsSearched) {
    constexpr UINT kSearchDialog = 8002;
    constexpr int kName = 8000, kSearch = 8005, kServer = 8006, kBaseDn = 8009, kList = 8011,
                  kPort = 8012;
    const Recipient& carol = People()[2];
    test::DirectoryOptions options;
    options.entries.push_back({"o=Test", {"organization"}, {test::TextValue("o", "Test")}});
    test::DirectoryEntry entry{"cn=Carol Enc,o=Test",
                               {"inetOrgPerson"},
                               {test::TextValue("cn", "Carol Enc"), test::TextValue("sn", "Enc")}};
    entry.values.push_back({"userCertificate;binary", carol.certDer});
    options.entries.push_back(entry);
    const test::LoopbackDirectory directory(options);
    {
        const win::RegKey product = UserProductKey();
        product.WriteString("LDAP Server", "127.0.0.1");
        product.WriteString("LDAP Base DN", "o=Test");
        product.WriteDword("LDAP Port", directory.Port());
        // The search is the installation's, beside the other libraries.
        const fs::path install = File("install");
        fs::create_directories(install / "lib");
        fs::create_symlink(LDAPFIND_MODULE, install / "lib" / "ldapfind.so");
        win::RegKey machine;
        ASSERT_EQ(machine.Create(HKEY_LOCAL_MACHINE, "Software\\Quenda Technologies\\quenda QVT",
                                 KEY_ALL_ACCESS),
                  ERROR_SUCCESS);
        machine.WriteString("InstallDirectory", install.string());
    }
    const fs::path container = MakeContainer("Board minutes.");
    std::string preset;
    std::vector<std::string> rows;
    script().On(IDD_CHOOSE_RECIPIENTS).Click(IDC_SEARCH_DIRECTORY);
    script()
        .On(kSearchDialog)
        .Inspect([&](const ui::WindowSnapshot& search) {
            preset = search.Control(kServer).text + " " + search.Control(kPort).text + " " +
                     search.Control(kBaseDn).text;
        })
        .Type(kName, "Carol")
        .Click(kSearch)
        .WaitUntil([](const ui::WindowSnapshot& search) { return search.Control(kSearch).enabled; })
        .SelectRow(kList, 0)
        .Click(IDOK);
    script()
        .On(IDD_CHOOSE_RECIPIENTS)
        .Inspect([&](const ui::WindowSnapshot& dialog) { rows = RecipientRows(dialog); })
        .Click(IDOK);
    Variant description;
    ASSERT_EQ(CallLong(dispid::encryptQVTFile, container.string(), "", &description), S_OK)
        << (description.vt == VT_BSTR ? com::BstrToUtf8(description.bstrVal) : "");
    EXPECT_EQ(preset, "127.0.0.1 " + std::to_string(directory.Port()) + " o=Test");
    EXPECT_NE(std::find(rows.begin(), rows.end(), "Carol Enc | Directory | checked"), rows.end())
        << ::testing::PrintToString(rows);
    EXPECT_TRUE(Opens(container, carol));
    EXPECT_TRUE(Opens(container, People()[0]));
    EXPECT_FALSE(Opens(container, People()[1]));
}

// "Always show Encryption Preferences dialog" (EnableEncryptionPreferences 1): after the
// recipients, "Encryption Preferences" shows the provider and offers the ciphers, the preset
// one chosen; the one picked encrypts the content, and Cancel encrypts nothing. Off, no such
// dialog comes. The setting was stored and nothing showed a dialog.
TEST_F(RecipientChoiceTest, TheEncryptionPreferencesSettingShowsTheDialog) {
    struct Case {
        const char* name;
        DWORD setting;
        const char* picked;  // the cipher picked in the dialog; null: Cancel
        const char* cipher;  // the content's cipher; null: nothing encrypted
    } cases[] = {
        {"off", 0, nullptr, "aes-256-cbc"},
        {"picked", 1, "AES-128", "aes-128-cbc"},
        {"cancelled", 1, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UserProductKey().WriteDword("EnableEncryptionPreferences", c.setting);
        const fs::path container = MakeContainer("Salaries.", std::string(c.name) + ".qvt");
        const Bytes before = test::ReadFile(container);
        std::string shown;
        script().On(IDD_CHOOSE_RECIPIENTS).Click(IDOK);
        if (c.setting == 1) {
            auto steps =
                script().On(IDD_ENCRYPTION_PREFERENCES).Inspect([&](const ui::WindowSnapshot& d) {
                    shown = d.text + " | " + d.Control(IDC_ENCR_PROVIDER).text + " | " +
                            d.Control(IDC_ENCR_ALGORITHM).text;
                });
            if (c.picked != nullptr) {
                steps.Pick(IDC_ENCR_ALGORITHM, c.picked).Click(IDOK);
            } else {
                steps.Click(IDCANCEL);
            }
        }
        Variant description;
        const LONG encrypted =
            CallLong(dispid::encryptQVTFile, container.string(), "", &description);
        if (c.setting == 1) {
            EXPECT_EQ(shown, std::string("Encryption Preferences | ") + kSoftTokenProviderName +
                                 " | AES-256");
        }
        if (c.cipher == nullptr) {
            EXPECT_EQ(encrypted, ZEDIVAZ_E_CANCELLED);
            EXPECT_EQ(test::ReadFile(container), before);
            continue;
        }
        ASSERT_EQ(encrypted, S_OK);
        EXPECT_EQ(ContentCipher(container), c.cipher);
        EXPECT_EQ(Decrypted(container), "Salaries.");
    }
}

// In batch mode the first file's choice holds for the later files, which show no dialog
// (the control is made silent after each file, as the desktop add-in does); outside batch
// mode each encryption asks again. A silent control without a choice shows nothing.
TEST_F(RecipientChoiceTest, BatchReusesTheFirstChoice) {
    Variant none;
    ASSERT_EQ(CallLong(dispid::setBatchMode, 1), S_OK);
    script().On(IDD_CHOOSE_RECIPIENTS).CheckRow(IDC_RECIPIENT_LIST, "Bob Enc").Click(IDOK);
    std::vector<fs::path> files;
    for (const char* name : {"first", "second"}) {
        files.push_back(
            MakeContainer(std::string("Batch file ") + name, std::string(name) + ".qvt"));
        Variant description;
        ASSERT_EQ(CallLong(dispid::encryptQVTFile, files.back().string(), "", &description), S_OK)
            << name;
        ASSERT_EQ(driver_.InvokeMethod(dispid::setSilentMode, &none), S_OK);
    }
    EXPECT_EQ(ui::ClosedDialogs().size(), 1u);
    for (size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ(Decrypted(files[i]), std::string("Batch file ") + (i == 0 ? "first" : "second"));
        EXPECT_TRUE(Opens(files[i], People()[1])) << i;
    }

    // A new batch of a silent control has no choice yet, and asks no one.
    ASSERT_EQ(CallLong(dispid::setBatchMode, 1), S_OK);
    const fs::path third = MakeContainer("Batch file third", "third.qvt");
    const Bytes before = test::ReadFile(third);
    Variant description;
    EXPECT_EQ(CallLong(dispid::encryptQVTFile, third.string(), "", &description), E_INVALIDARG);
    EXPECT_EQ(test::ReadFile(third), before);
    EXPECT_EQ(ui::ClosedDialogs().size(), 1u);
}

// Policy enforcement's callback without any recipient: the user's choice comes back with
// the token's provider and AES-256 when nothing is preset; a cancelled choice is the call's
// answer; a silent control answers no recipients (enforcement then refuses). The token's
// defaults are for the user's choice alone: preset recipients keep an empty provider.
TEST_F(RecipientChoiceTest, CallbackAsksWhenNoPolicyOrPresetNamesARecipient) {
    struct Answer {
        LONG result = 0;
        std::string provider;
        LONG type = 0;
        std::string cipher;
        std::vector<std::string> names;
    };
    const auto callback = [&]() {
        Variant provider(std::string_view(""));
        Variant type;
        Variant cipher(std::string_view(""));
        Variant certs = Variant::OwnArray(com::SafeArray(VT_BSTR, 0).Detach(), VT_BSTR);
        Variant names = Variant::OwnArray(com::SafeArray(VT_BSTR, 0).Detach(), VT_BSTR);
        Variant keyLength(0);
        Variant framework(0);
        Variant server(std::string_view(""));
        Answer answer;
        answer.result = CallLong(dispid::EncrCallback, static_cast<VARIANT*>(&provider),
                                 static_cast<VARIANT*>(&type), static_cast<VARIANT*>(&cipher),
                                 static_cast<VARIANT*>(&certs), static_cast<VARIANT*>(&names),
                                 static_cast<VARIANT*>(&keyLength),
                                 static_cast<VARIANT*>(&framework), static_cast<VARIANT*>(&server));
        if (provider.vt == VT_BSTR) answer.provider = com::BstrToUtf8(provider.bstrVal);
        if (type.vt == VT_I4) answer.type = type.lVal;
        if (cipher.vt == VT_BSTR) answer.cipher = com::BstrToUtf8(cipher.bstrVal);
        if (names.vt == (VT_ARRAY | VT_BSTR)) {
            for (LONG i = 0; i < static_cast<LONG>(names.parray->rgsabound[0].cElements); ++i) {
                BSTR name = nullptr;
                EXPECT_EQ(SafeArrayGetElement(names.parray, &i, &name), S_OK);
                answer.names.push_back(com::BstrToUtf8(name));
                SysFreeString(name);
            }
        }
        return answer;
    };

    script().On(IDD_CHOOSE_RECIPIENTS).Click(IDOK);
    Answer chosen = callback();
    EXPECT_EQ(chosen.result, S_OK);
    EXPECT_EQ(chosen.provider, "Quenda Stand Alone Cryptographic Provider");
    EXPECT_EQ(chosen.type, 2);
    EXPECT_EQ(chosen.cipher, "2.16.840.1.101.3.4.1.42");
    EXPECT_EQ(chosen.names, std::vector<std::string>{"Alice Enc"});

    script().On(IDD_CHOOSE_RECIPIENTS).Escape();
    EXPECT_EQ(callback().result, ZEDIVAZ_E_CANCELLED);

    Variant none;
    ASSERT_EQ(driver_.InvokeMethod(dispid::setSilentMode, &none), S_OK);
    const Answer silent = callback();
    EXPECT_EQ(silent.result, S_OK);
    EXPECT_TRUE(silent.names.empty());

    ASSERT_EQ(AddRecipient(WriteCertificate(People()[2])), S_OK);
    const Answer preset = callback();
    EXPECT_EQ(preset.result, S_OK);
    EXPECT_EQ(preset.provider, "");
    EXPECT_EQ(preset.cipher, "");
    EXPECT_EQ(preset.names, std::vector<std::string>{"Carol Enc"});
}

}  // namespace
}  // namespace qvt::zedivaz
