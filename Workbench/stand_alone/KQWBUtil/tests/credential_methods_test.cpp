// KQWBUtil's credential methods over the software token: a credential file made by vqeid is
// imported (its certificate comes back), its elements read through the utility, and the
// credential deleted; a wrong password imports nothing.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "TokenTestSupport.h"
#include "com/com_ptr.h"
#include "com/runtime.h"
#include "softtoken/cryptoki.h"
#include "testing/Bytes.h"
#include "testing/Files.h"
#include "testing/Registry.h"
#include "testing/Servers.h"
#include "testing/Tool.h"
#include "vqeid/vqeid.h"
#include "workbench/IVqWBUtil.h"

namespace {

using Bytes = std::vector<unsigned char>;
using qvt::test::B;

constexpr char kPassword[] = "Secret-1";
constexpr char16_t kWidePassword[] = u"Secret-1";
constexpr HRESULT kWrongPassword = static_cast<HRESULT>(0x83ff0425);
constexpr HRESULT kNoCredential = static_cast<HRESULT>(0x83ff042b);
constexpr HRESULT kLookupFailed = static_cast<HRESULT>(0x83ff0429);
constexpr HRESULT kElementFailed = static_cast<HRESULT>(0x83ff0426);

// The 8-bit text the credential methods take in their wide-typed arguments.
LPCWSTR Text(const std::string& text) { return reinterpret_cast<LPCWSTR>(text.c_str()); }

class KQWBUtilCredentialTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_.emplace();
        token::test::RegisterVendors({token::test::SoftTokenVendor()});
        for (const char* server : {KQWBUTIL_SERVER, KQENCR_SERVER, KQDECR_SERVER, KQSIGN_SERVER}) {
            ASSERT_EQ(qvt::test::RegisterServer(server), S_OK) << server;
        }
        MakeCredentialFile();
        ASSERT_EQ(CoCreateInstance(CLSID_KQWBUtil, nullptr, CLSCTX_INPROC_SERVER, IID_IVqWBUtil,
                                   util_.OutVoid()),
                  S_OK);
        ASSERT_EQ(util_->SetSilentMode(1), S_OK);
    }
    void TearDown() override {
        util_ = nullptr;
        root_.reset();
    }

    // A credential file of vqeid: certificate and key (one localKeyId), signature image
    // (encrypted), preview bitmap and counter-signature.
    void MakeCredentialFile() {
        const auto folder = files_.Path();
        const auto key = (folder / "user.key").string();
        const auto certificate = (folder / "user.crt").string();
        for (const std::vector<std::string>& arguments :
             {std::vector<std::string>{"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                                       key, "-out", certificate, "-subj", "/CN=User", "-days", "2"},
              {"x509", "-in", certificate, "-outform", "DER", "-out", certificate + ".der"},
              {"pkcs8", "-topk8", "-nocrypt", "-in", key, "-outform", "DER", "-out",
               key + ".der"}}) {
            const auto result = qvt::test::Openssl(arguments);
            ASSERT_EQ(result.exitCode, 0) << result.errors;
        }
        certificate_ = qvt::test::ReadFile(certificate + ".der");
        file_ = (folder / "user.eid").string();
        const H_EID_OBJECT credential = VQEID_CreateEIDObject(kWidePassword, file_.c_str());
        ASSERT_NE(credential, 0u);
        struct Element {
            uint32_t type;
            Bytes bytes;
            int32_t encrypted;
        };
        std::vector<Element> elements = {{EID_CERTIFICATE, certificate_, 0},
                                         {EID_SHROUDED_KEY, qvt::test::ReadFile(key + ".der"), 0},
                                         {EID_SIGNATURE_IMAGE, B("signature image"), 1},
                                         {EID_PREVIEW_BITMAP, B("preview bitmap"), 0},
                                         {EID_COUNTER_SIGNATURE, B("counter-signature"), 0}};
        std::string id = "1";
        std::string name = "User";
        for (Element& element : elements) {
            eid_data_blob data{static_cast<uint32_t>(element.bytes.size()), element.bytes.data()};
            ElementDetails details{element.type, id.data(), name.data(), element.encrypted, &data};
            ASSERT_EQ(VQEID_AddElement(credential, details), EID_S_OK);
        }
        ASSERT_EQ(VQEID_GetEIDObject(credential, nullptr), EID_S_OK);
        VQEID_FreeEIDObject(credential);
    }

    HRESULT Import(const std::string& password, Bytes* certificate) {
        ZUL_DATA_BLOB out{};
        const HRESULT hr = util_->ImportCredential(Text(file_), Text(password), 1,
                                                   static_cast<LONG>(CKC_QVT_OWN_CREDENTIAL), &out);
        if (out.pbData != nullptr) certificate->assign(out.pbData, out.pbData + out.cbData);
        util_->VqWBUtilFree(eZULDataBlob, reinterpret_cast<LPSTR>(&out));
        return hr;
    }

    HRESULT Information(LONG element, const char* password, Bytes* bytes) {
        ZUL_DATA_BLOB certificate{static_cast<DWORD>(certificate_.size()), certificate_.data()};
        ZUL_DATA_BLOB out{};
        const std::string text = password != nullptr ? password : "";
        const HRESULT hr = util_->GetCredentialInformation(
            element, &certificate, static_cast<LONG>(CKC_QVT_OWN_CREDENTIAL),
            password != nullptr ? Text(text) : nullptr, &out);
        if (out.pbData != nullptr) bytes->assign(out.pbData, out.pbData + out.cbData);
        util_->VqWBUtilFree(eZULDataBlob, reinterpret_cast<LPSTR>(&out));
        return hr;
    }

    std::optional<qvt::test::ComSystemRoot> root_;
    qvt::test::TempDir files_{"kqwbutil"};
    qvt::com::ComPtr<IVqWBUtil> util_;
    Bytes certificate_;
    std::string file_;
};

TEST_F(KQWBUtilCredentialTest, ImportedCredentialGivesItsElementsUntilDeleted) {
    Bytes certificate;
    ASSERT_EQ(Import(kPassword, &certificate), S_OK);
    EXPECT_EQ(certificate, certificate_);

    // Elements 2 and 4 take the password the token remembers for the credential, whatever
    // is given; the others open the file with the password given, and the file's encrypted
    // parts refuse a wrong one.
    struct Case {
        LONG element;
        const char* password;
        HRESULT expected;
        Bytes bytes;
    };
    const Case cases[] = {
        {EID_SIGNATURE_IMAGE, nullptr, S_OK, B("signature image")},
        {EID_SIGNATURE_IMAGE, "wrong", S_OK, B("signature image")},
        {EID_PREVIEW_BITMAP, kPassword, S_OK, B("preview bitmap")},
        {EID_COUNTER_SIGNATURE, kPassword, S_OK, B("counter-signature")},
        {EID_COUNTER_SIGNATURE, "wrong", kElementFailed, {}},
        {12, kPassword, static_cast<HRESULT>(0x83ff0401), {}},
    };
    for (const Case& c : cases) {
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
    EXPECT_EQ(Information(EID_PREVIEW_BITMAP, kPassword, &none), kLookupFailed);
    EXPECT_EQ(util_->DeleteCredential(Text(file_), nullptr, nullptr, 0,
                                      static_cast<LONG>(CKC_QVT_OWN_CREDENTIAL)),
              kNoCredential);
}

TEST_F(KQWBUtilCredentialTest, ImportedCredentialIsListedWithItsKey) {
    Bytes certificate;
    ASSERT_EQ(Import(kPassword, &certificate), S_OK);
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
    EXPECT_EQ(util_->EnumCertsOfSpecifiedType(VQ_CA_CERTS, &ca), static_cast<HRESULT>(0x83ff0401));

    ZUL_DATA_BLOB blob{static_cast<DWORD>(certificate_.size()), certificate_.data()};
    LONG hasKey = 0;
    ASSERT_EQ(util_->DoesCertContainPvtKey(&blob, &hasKey), S_OK);
    EXPECT_EQ(hasKey, 1);
    Bytes other = B("not a certificate on the token");
    ZUL_DATA_BLOB unknown{static_cast<DWORD>(other.size()), other.data()};
    EXPECT_EQ(util_->DoesCertContainPvtKey(&unknown, &hasKey), kNoCredential);
    EXPECT_EQ(hasKey, 0);
}

TEST_F(KQWBUtilCredentialTest, WrongPasswordImportsNothing) {
    Bytes certificate;
    EXPECT_EQ(Import("wrong", &certificate), kWrongPassword);
    EXPECT_TRUE(certificate.empty());
    EXPECT_EQ(util_->DeleteCredential(Text(file_), nullptr, nullptr, 0,
                                      static_cast<LONG>(CKC_QVT_OWN_CREDENTIAL)),
              kNoCredential);
}

}  // namespace
