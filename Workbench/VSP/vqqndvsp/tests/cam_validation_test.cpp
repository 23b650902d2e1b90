// A CAM validation as the system's callers run it: the certificate validation object
// created through the component runtime chooses VqQndVsp for the CAM mechanism, which builds
// the chain through the kit provider and asks the CAM test server; the object hands back the
// chain and the OCSP response that the provider kept.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "CamTestServer.h"
#include "KitPki.h"
#include "capi/wincrypt.h"
#include "certval/ICertValidation.h"
#include "com/com_ptr.h"
#include "com/runtime.h"
#include "testing/Files.h"
#include "testing/Servers.h"
#include "testing/TestPki.h"
#include "testing/Tool.h"
#include "ui/testing/scripted_test.h"
#include "win/module.h"
#include "win/reg_key.h"

namespace {

using camwire::test::CamTestServer;
using camwire::test::Concat;
using camwire::test::ReplyMessage;
using Signer = qvt::test::PkiSigner;
using qvt::test::B;
using qvt::test::Bytes;

// Must stay the same path as in KitChain.cpp, where KitProvider::Load looks up the "Valicert"
// library.
constexpr char kValidationKey[] = "Software\\Quenda Technologies\\quenda QVT\\QVT Validation";
constexpr char kCamKey[] = "Software\\Quenda Technologies\\quenda QVT\\QVT Validation\\CAM";

// A failed ASSERT leaves only this helper, not its caller: the test is marked as failed, but SetUp
// goes on unless it checks HasFatalFailure.
void WriteString(HKEY root, const char* key, const char* name, const std::string& value) {
    qvt::win::RegKey opened;
    ASSERT_EQ(opened.Create(root, key, KEY_ALL_ACCESS), ERROR_SUCCESS);
    ASSERT_EQ(opened.WriteString(name, value), ERROR_SUCCESS);
}

// The blob borrows the bytes, so the vector must outlive it and must not be resized meanwhile; a
// temporary will not do. The const_cast is there only because the record's pointer is not const.
ZUL_DATA_BLOB Blob(const Bytes& bytes) {
    return {static_cast<DWORD>(bytes.size()), const_cast<BYTE*>(bytes.data())};
}

using PresetFn = void (*)(const st_VQ_ENCODED_CERT_STATUS*, DWORD, DWORD);

// Runs the provider against a preset kit chain, so that the outcome depends on the CAM reply
// alone. The PKI and the leaf are shared by the whole suite, while the server, the system root and
// the validation object are new for each test.
class CamValidationTest : public qvt::ui::testing::ScriptedTest {
protected:
    static void SetUpTestSuite() {
        // The PKI is static and never reset, so a repeated run of the suite in one process keeps
        // using the first one.
        if (pki_) return;
        pki_ = std::make_unique<qvt::test::TestPki>();
        leaf_ = pki_->Issue("CAM Leaf", "4001");
        pki_->Register(leaf_);
    }

    // The order matters: the COM server is registered and the registry values are written before
    // the object is created, and the kit has its chain before a validation can ask for it.
    void SetUp() override {
        ScriptedTest::SetUp();
        ASSERT_EQ(qvt::test::RegisterServer(VQCERTVAL_SERVER), S_OK);
        WriteString(HKEY_LOCAL_MACHINE, kValidationKey, "Quenda", VQQNDVSP_PROVIDER);
        WriteString(HKEY_LOCAL_MACHINE, kValidationKey, "Valicert", TEST_KIT);
        WriteString(HKEY_CURRENT_USER, kCamKey, "ServerName", "127.0.0.1");
        // The port is that of this fixture's own server object, so it has to be written anew for
        // each test.
        WriteString(HKEY_CURRENT_USER, kCamKey, "PortNo", std::to_string(server_.Port()));
        WriteString(HKEY_CURRENT_USER, kCamKey, "AA_ID", "AG01");
        // The kit provider answers the chain of the leaf and its authority.
        kit_ = LoadLibrary(TEST_KIT);
        ASSERT_NE(kit_, nullptr);
        // The preset lives in the library's globals. The reference held in kit_ keeps them alive
        // when KitProvider loads the same library and frees it again.
        const auto preset = reinterpret_cast<PresetFn>(GetProcAddress(kit_, "TestKit_Preset"));
        ASSERT_NE(preset, nullptr);
        // Kept in a member because Blob only borrows the bytes and the test body needs them again
        // as the issuer.
        authority_ = pki_->Authority().der;
        const st_VQ_ENCODED_CERT_STATUS chain[] = {{Blob(leaf_.der), VAL_STATUS_TRUSTED},
                                                   {Blob(authority_), VAL_STATUS_TRUSTED}};
        // The word has neither the expired nor the untrusted bit, so ChainBits turns it into
        // VAL_STATUS_NOT_EXPIRED | VAL_STATUS_TRUSTED.
        preset(chain, 2, VAL_STATUS_TRUSTED);
        ASSERT_EQ(CoCreateInstance(CLSID_CertValidation, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_ICertValidation, validation_.OutVoid()),
                  S_OK);
    }

    // Runs even when SetUp stopped at a failed assertion, hence the null check. The validation
    // object goes first, while the kit library is still loaded.
    void TearDown() override {
        validation_.Reset();
        if (kit_ != nullptr) FreeLibrary(kit_);
        ScriptedTest::TearDown();
    }

    static inline std::unique_ptr<qvt::test::TestPki> pki_;
    static inline qvt::test::Certificate leaf_;

    // Members are destroyed in reverse order, so the system root, declared first, outlives the
    // server and the COM pointer.
    qvt::test::ComSystemRoot root_;
    CamTestServer server_;
    HMODULE kit_ = nullptr;
    Bytes authority_;
    qvt::com::ComPtr<ICertValidation> validation_;
};

// Follows one good answer all the way: the responder's signature lets CarriedResponseAbout accept
// it, the verdict reaches the status word, and the stored response can be read back.
TEST_F(CamValidationTest, TheCamVerdictAndItsSignedResponseReachTheCaller) {
    const std::filesystem::path file = pki_->Folder() / "e2e_response.der";
    pki_->OcspResponse({&leaf_}, Signer::Responder, {}, file);
    // The answer is queued before the validation starts. The blank line after the headers is what
    // marks the start of the OCSP response in the reply.
    server_.Answer({ReplyMessage(
        0, B("s1"),
        Concat({B("HTTP/1.0 200 OK\r\nContent-Type: application/ocsp-response\r\n\r\n"),
                qvt::test::ReadFile(file)}))});

    ZUL_DATA_BLOB certificate = Blob(leaf_.der);
    st_VQ_VAL_MECHANISM cam{VQ_CAM, nullptr};
    st_VQ_ENCODED_CERT_STATUS_CHAIN* chain = nullptr;
    st_VQ_VAL_RESPONSE* response = nullptr;
    DWORD status = 0;
    ASSERT_EQ(validation_->eWardenValidateCertificate(&certificate, nullptr, VQ_CHECK_ONLINE, &cam,
                                                      nullptr, nullptr, nullptr, 1, &chain, 1,
                                                      &response, &status),
              S_OK);
    // The first two bits come from the kit's word by way of ChainBits; the good bit is not in the
    // preset and can only come from the online check.
    EXPECT_EQ(status, VAL_STATUS_NOT_EXPIRED | VAL_STATUS_TRUSTED | VAL_STATUS_GOOD);
    ASSERT_NE(chain, nullptr);
    ASSERT_EQ(chain->countOfCerts, 2u);
    // The preset gave this entry VAL_STATUS_TRUSTED alone, so the other two bits show that the
    // validation updated the leaf's own status as well.
    EXPECT_EQ(chain->encodedCertChainStatus[0].valStatus,
              VAL_STATUS_NOT_EXPIRED | VAL_STATUS_TRUSTED | VAL_STATUS_GOOD);
    ASSERT_NE(response, nullptr);
    EXPECT_EQ(response->mechanismType, VQ_CAM);
    ASSERT_EQ(response->NoOfResponses, 1);
    // The recorded source is the server name from the registry, without the port.
    EXPECT_STREQ(response->pServerURL[0], "127.0.0.1");

    // The object reads back what it returned as a stored response about the leaf.
    st_VQ_DECODED_RESPONSE_LIST* decoded = nullptr;
    ZUL_DATA_BLOB issuer = Blob(authority_);
    // This succeeds only if the kept bytes are usable as a stored response, so it checks the form
    // in which ResponseBytesOf encodes them, not just that something was returned.
    ASSERT_EQ(validation_->eWardenGetResponsesContaingCertStatus(&certificate, &issuer, response,
                                                                 &decoded),
              S_OK);
    ASSERT_NE(decoded, nullptr);
    ASSERT_EQ(decoded->NoOfResponses, 1);
    EXPECT_EQ(decoded->ocspResponses[0].certStatusInfo.certStatus, VAL_STATUS_GOOD);

    // Each record is released through the object that handed it out, with the constant that names
    // its type.
    validation_->eWardenFree(VQ_TRUST_DECODED_RESPONSE_LIST, decoded);
    validation_->eWardenFree(VQ_TRUST_VAL_RESPONSE, response);
    validation_->eWardenFree(VQ_TRUST_ENCODED_CERT_STATUS_CHAIN, chain);
    // GetModuleHandle takes no reference, so the check itself cannot keep the library loaded.
    EXPECT_EQ(GetModuleHandle(VQQNDVSP_PROVIDER), nullptr);  // unloaded after the call
}

// The same validation with the kit provider VqValVSP building the chain from the user's
// stores (the kit tests' PKI: root, intermediate and the end-entity certificate "good").
class CamValidationOnTheKitTest : public qvt::ui::testing::ScriptedTest {
protected:
    using KitPki = qvt::vtk::test::KitPki;

    void SetUp() override {
        ScriptedTest::SetUp();
        // The CryptoAPI servers (VqWBUtil reads the user's stores) load where the security
        // framework allows them.
        qvt::win::RegKey vendor;
        ASSERT_EQ(
            vendor.Create(HKEY_LOCAL_MACHINE, "Software\\Quenda Technologies", KEY_ALL_ACCESS),
            ERROR_SUCCESS);
        ASSERT_EQ(vendor.WriteDword("Sec_Frk", 1), ERROR_SUCCESS);
        for (const char* server : {VQWBUTIL_SERVER, VQSIGN_SERVER, VQCERTVAL_SERVER}) {
            ASSERT_EQ(qvt::test::RegisterServer(server), S_OK);
        }
        KitPki::Get().FillUsersStores();
        // An assertion that fails inside FillUsersStores returns only from that function, so SetUp
        // has to stop here itself.
        if (HasFatalFailure()) return;
        WriteString(HKEY_LOCAL_MACHINE, kValidationKey, "Quenda", VQQNDVSP_PROVIDER);
        // Here the "Valicert" entry names the real kit provider in place of the test kit, so no
        // chain is preset.
        WriteString(HKEY_LOCAL_MACHINE, kValidationKey, "Valicert", VQVALVSP_PROVIDER);
        WriteString(HKEY_CURRENT_USER, kCamKey, "ServerName", "127.0.0.1");
        WriteString(HKEY_CURRENT_USER, kCamKey, "PortNo", std::to_string(server_.Port()));
        WriteString(HKEY_CURRENT_USER, kCamKey, "AA_ID", "AG01");
        ASSERT_EQ(CoCreateInstance(CLSID_CertValidation, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_ICertValidation, validation_.OutVoid()),
                  S_OK);
    }

    // Unlike the other fixture, this one holds no library handle of its own to free.
    void TearDown() override {
        validation_.Reset();
        ScriptedTest::TearDown();
    }

    qvt::test::ComSystemRoot root_;
    CamTestServer server_;
    qvt::com::ComPtr<ICertValidation> validation_;
};

TEST_F(CamValidationOnTheKitTest, TheKitsChainIsCheckedAtTheCamServer) {
    // Only the end-entity certificate is sent: the responder of the kit's PKI answers for the
    // intermediate's certificates only.
    qvt::win::RegKey product;
    ASSERT_EQ(product.Create(HKEY_CURRENT_USER, "Software\\Quenda Technologies\\quenda QVT",
                             KEY_ALL_ACCESS),
              ERROR_SUCCESS);
    ASSERT_EQ(product.WriteDword("ValidateCompleteCertChain", 0), ERROR_SUCCESS);
    const KitPki& pki = KitPki::Get();
    // The answer is made before the provider has sent anything, so it could not repeat a nonce
    // from the real request; it is built from a request without one.
    const Bytes answer = pki.OcspAnswer(pki.OcspRequestWithoutNonce("good"), "responder");
    // This reply has a status line and no header fields; the blank line is enough for the response
    // to be found.
    server_.Answer({ReplyMessage(0, B("s1"), Concat({B("HTTP/1.0 200 OK\r\n\r\n"), answer}))});

    const Bytes good = pki.Der("good");
    ZUL_DATA_BLOB certificate = Blob(good);
    st_VQ_VAL_MECHANISM cam{VQ_CAM, nullptr};
    // With silent mode set, ShowMessage writes to the log instead of opening a dialog that the
    // test would have to answer.
    st_VQ_VAL_UI silent{1, nullptr, nullptr, nullptr};
    st_VQ_ENCODED_CERT_STATUS_CHAIN* chain = nullptr;
    st_VQ_VAL_RESPONSE* response = nullptr;
    DWORD status = 0;
    // Only the end-entity certificate is passed in, so the other two certificates of the expected
    // chain have to come from the user's stores.
    ASSERT_EQ(validation_->eWardenValidateCertificate(&certificate, nullptr, VQ_CHECK_ONLINE, &cam,
                                                      nullptr, nullptr, &silent, 1, &chain, 1,
                                                      &response, &status),
              S_OK);
    EXPECT_EQ(status, VAL_STATUS_NOT_EXPIRED | VAL_STATUS_TRUSTED | VAL_STATUS_GOOD);
    ASSERT_NE(chain, nullptr);
    ASSERT_EQ(chain->countOfCerts, 3u);
    const std::string names[] = {"good", "intermediate", "root"};
    // EXPECT lets the loop go on after a mismatch, and the index in the message tells which place
    // in the chain, end entity first, was wrong.
    for (DWORD i = 0; i < 3; ++i) {
        const ZUL_DATA_BLOB& entry = chain->encodedCertChainStatus[i].certEncoded;
        EXPECT_EQ(Bytes(entry.pbData, entry.pbData + entry.cbData), pki.Der(names[i])) << i;
    }
    EXPECT_EQ(chain->encodedCertChainStatus[0].valStatus,
              VAL_STATUS_NOT_EXPIRED | VAL_STATUS_TRUSTED | VAL_STATUS_GOOD);
    const std::vector<Bytes> requests = server_.Requests();
    // One request for a chain of three shows that the setting written above took effect.
    ASSERT_EQ(requests.size(), 1u);
    // The request ends with the DER of the certificate asked about, so its last good.size() bytes
    // are compared. The request must be at least that long for the iterator to be valid.
    EXPECT_EQ(Bytes(requests[0].end() - static_cast<long>(good.size()), requests[0].end()), good);
    ASSERT_NE(response, nullptr);
    EXPECT_EQ(response->NoOfResponses, 1);
    EXPECT_EQ(response->mechanismType, VQ_CAM);

    validation_->eWardenFree(VQ_TRUST_VAL_RESPONSE, response);
    validation_->eWardenFree(VQ_TRUST_ENCODED_CERT_STATUS_CHAIN, chain);
}

}  // namespace
