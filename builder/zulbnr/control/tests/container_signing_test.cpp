// Containers signed as a host signs them: the control created by its ProgID, driven through
// IDispatch (signQVTFile, signQVTFileBlob), silent, the signer's certificate preset, a
// signer of the CryptoAPI family in the user's "MY" store. Every signature made is checked
// with `openssl cms -verify` over the to-be-signed value rebuilt from the signed container.
#include <gtest/gtest.h>
#include <openssl/cms.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "CryptoApiFamily.h"
#include "PolicySigner.h"
#include "SignerCallbackFixture.h"
#include "testing/Files.h"
#include "testing/Servers.h"
#include "testing/Tool.h"
#include "ui/testing/scripted_test.h"
#include "zulbnr/Dnrapi.h"

namespace qvt::zulbnr::test {
namespace {

namespace fs = std::filesystem;

constexpr LONG kAttach = static_cast<LONG>(0x80000000);
constexpr HRESULT kDecodeFailed = static_cast<HRESULT>(0x80046801);
constexpr HRESULT kFileNotFound = static_cast<HRESULT>(0x80070002);
constexpr HRESULT kNoSigningKey = static_cast<HRESULT>(0x80046810);

const std::string kValue = "The lease, as agreed on both sides.";

// The DER certificates a CMS signature carries.
size_t CarriedCertificates(const std::string& cms) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(cms.data());
    std::unique_ptr<CMS_ContentInfo, decltype(&CMS_ContentInfo_free)> info(
        d2i_CMS_ContentInfo(nullptr, &bytes, static_cast<long>(cms.size())),
        CMS_ContentInfo_free);
    if (info == nullptr) return SIZE_MAX;
    STACK_OF(X509)* certs = CMS_get1_certs(info.get());
    const size_t count = certs != nullptr ? static_cast<size_t>(sk_X509_num(certs)) : 0;
    sk_X509_pop_free(certs, X509_free);
    return count;
}

class ContainerSigningTest : public qvt::ui::testing::ScriptedTest, public SigningHost {
protected:
    void SetUp() override {
        ScriptedTest::SetUp();
        ASSERT_EQ(polenf::testing::AdmitCryptoApiProviders(), S_OK);
        signer_ = polenf::testing::MakeSigner(scratch_.Path() / "signer");
        SetUpHost(scratch_.Path());
        valueFile_ = scratch_.Path() / "lease.txt";
        qvt::test::WriteFile(valueFile_, kValue);
    }
    void TearDown() override {
        TearDownHost();
        ScriptedTest::TearDown();
    }

    // The encoding of a container of one datum without a value.
    std::string NewContainer() {
        QVT_HANDLE file = 0, data = 0, datum = 0;
        EXPECT_EQ(files_->CreateQVTObject(QVTOBJ_FILE, 2, &file), S_OK);
        EXPECT_EQ(files_->CreateQVTObject(QVTOBJ_DATA, 2, &data), S_OK);
        EXPECT_EQ(files_->CreateQVTObject(QVTOBJ_DATUM, 2, &datum), S_OK);
        EXPECT_EQ(files_->AddAfterQVTObject(data, QVTDATA_DATUM, 0, &datum, 1), S_OK);
        EXPECT_EQ(files_->SetQVTObjectValues(file, QVTFILE_DATA, reinterpret_cast<BYTE*>(&data),
                                             sizeof data),
                  S_OK);
        BYTE* encoded = nullptr;
        DWORD size = 0;
        EXPECT_EQ(files_->EncodeQVTObject(QVTOBJ_FILE, file, nullptr, &encoded, &size), S_OK);
        std::string bytes(reinterpret_cast<char*>(encoded), size);
        files_->QVTFree(encoded);
        for (const QVT_HANDLE h : {datum, data, file}) files_->ReleaseQVTObject(h);
        return bytes;
    }

    // The presets a silent host makes before each signature (each one resets them).
    void Preset() {
        EXPECT_EQ(Call(dispid::setSilentMode, TRUE), S_OK);
        EXPECT_EQ(SetKeyCert(signer_.certDer), S_OK);
        SetPreferenceMode(0);
    }

    LONG SignFile(const fs::path& container, const std::string& valueFile, LONG attach,
                  com::Variant* description) {
        return Call(dispid::signQVTFile, container.string().c_str(), valueFile.c_str(),
                    "Lease", description, static_cast<int>(attach));
    }

    // The datums of a signed container, in order.
    std::vector<QVT_HANDLE> Datums(const std::string& container) {
        EXPECT_EQ(files_->DecodeQVTObject(QVTOBJ_FILE, nullptr,
                                          reinterpret_cast<BYTE*>(const_cast<char*>(container.data())),
                                          static_cast<DWORD>(container.size()), &file_),
                  S_OK);
        handles_.push_back(file_);
        BYTE* cell = nullptr;
        DWORD size = 0;
        DWORD type = QVTFILE_DATA;
        std::vector<QVT_HANDLE> datums;
        if (FAILED(files_->GetQVTObjectValues(file_, &type, &cell, &size))) return datums;
        QVT_HANDLE data = 0;
        std::memcpy(&data, cell, sizeof data);
        files_->QVTFree(cell);
        handles_.push_back(data);
        QVT_HANDLE datum = 0;
        while (SUCCEEDED(files_->EnumerateQVTObjects(data, QVTDATA_DATUM, datum, &datum, 0)) &&
               datum != 0) {
            datums.push_back(datum);
            handles_.push_back(datum);
        }
        return datums;
    }

    // The operation lists of a datum.
    size_t OpLists(QVT_HANDLE datum) {
        size_t count = 0;
        QVT_HANDLE list = 0;
        while (SUCCEEDED(files_->EnumerateQVTObjects(datum, QVTDATUM_OPLISTS, list, &list, 0)) &&
               list != 0) {
            ++count;
            handles_.push_back(list);
        }
        return count;
    }

    // openssl's verdict on the (first) signature of `datum` over the value.
    int VerifyDatum(QVT_HANDLE datum) {
        datum_ = datum;
        content_ = kValue;
        last_ = polenf::testing::ReadStoredSignature(files_.get(), datum);
        EXPECT_EQ(CarriedCertificates(last_->cms), 0u);
        return VerifyLast(signer_.certDer);
    }

    qvt::test::ComSystemRoot root_;
    qvt::test::TempDir scratch_{"container-signing"};
    polenf::testing::Signer signer_;
    fs::path valueFile_;
};

TEST_F(ContainerSigningTest, AFileIsSignedAgainInItsFirstDatumAndInANewSection) {
    const fs::path container = scratch_.Path() / "lease.qvt";
    qvt::test::WriteFile(container, NewContainer());
    com::Variant description;

    Preset();
    ASSERT_EQ(SignFile(container, valueFile_.string(), 0, &description), S_OK);
    EXPECT_EQ(description.vt, VT_BSTR);
    EXPECT_EQ(qvt::test::Openssl({"asn1parse", "-inform", "DER", "-in", container.string()})
                  .exitCode,
              0);
    // The state went with the signature: the provider is no longer set.
    EXPECT_EQ(CallText(dispid::getProvName), "");

    // No section named: the first datum again.
    Preset();
    ASSERT_EQ(SignFile(container, valueFile_.string(), 0, &description), S_OK);
    // A section named: a new datum carrying it, behind the first.
    Preset();
    com::Bstr id = com::Bstr::FromBytes("S1", 2);
    BSTR rawId = id.get();
    ASSERT_EQ(Call(dispid::setSectionIdentifier, &rawId, "Part one"), S_OK);
    ASSERT_EQ(SignFile(container, valueFile_.string(), 0, &description), S_OK);

    const std::vector<QVT_HANDLE> datums = Datums(qvt::test::ReadText(container));
    ASSERT_EQ(datums.size(), 2u);
    EXPECT_EQ(OpLists(datums[0]), 2u);
    EXPECT_EQ(OpLists(datums[1]), 1u);
    BYTE* section = nullptr;
    DWORD size = 0;
    DWORD type = QVTDATUM_SECTION_ID;
    ASSERT_EQ(files_->GetQVTObjectValues(datums[1], &type, &section, &size), S_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(section), size), "S1");
    files_->QVTFree(section);
    EXPECT_EQ(VerifyDatum(datums[0]), 0);
    EXPECT_EQ(VerifyDatum(datums[1]), 0);
}

TEST_F(ContainerSigningTest, ABlobComesBackSignedAndAttachedDataGoesIntoTheDatum) {
    for (const LONG attach : {LONG{0}, kAttach, static_cast<LONG>(0x80000001)}) {
        SCOPED_TRACE(attach);
        const std::string original = NewContainer();
        com::Variant blob;
        blob.vt = VT_BSTR;
        blob.bstrVal = com::AllocBstrFromBytes(original.data(), original.size());
        com::Bstr value = com::Bstr::FromBytes(kValue.data(), kValue.size());
        BSTR rawValue = value.get();
        com::Variant description;
        Preset();
        ASSERT_EQ(Call(dispid::signQVTFileBlob, &blob, &rawValue, "Lease", &description,
                       static_cast<int>(attach)),
                  S_OK);
        ASSERT_EQ(blob.vt, VT_BSTR);
        EXPECT_EQ(description.vt, VT_BSTR);
        const std::vector<QVT_HANDLE> datums = Datums(com::BstrBytes(blob.bstrVal));
        ASSERT_EQ(datums.size(), 1u);
        EXPECT_EQ(VerifyDatum(datums[0]), 0);
        // Only exactly 0x80000000 attaches the data.
        BYTE* stored = nullptr;
        DWORD size = 0;
        DWORD type = QVTDATUM_VALUE;
        const HRESULT read = files_->GetQVTObjectValues(datums[0], &type, &stored, &size);
        if (attach == kAttach) {
            ASSERT_EQ(read, S_OK);
            EXPECT_EQ(std::string(reinterpret_cast<char*>(stored), size), kValue);
            files_->QVTFree(stored);
        } else {
            EXPECT_EQ(read, QVT_E_VALUE_NOT_SET);
        }
    }
}

TEST_F(ContainerSigningTest, RefusalsAndFailuresLeaveTheContainerAsItWas) {
    const fs::path container = scratch_.Path() / "kept.qvt";
    const std::string original = NewContainer();
    const fs::path garbage = scratch_.Path() / "garbage.qvt";
    qvt::test::WriteFile(garbage, "not a container");
    const struct {
        const char* name;
        fs::path file;
        std::string valueFile;
        LONG attach;
        bool textResult;  // the description argument arrives as VT_EMPTY
        bool preset;
        HRESULT hr;
    } cases[] = {
        {"positive attach type", container, valueFile_.string(), 1, true, true, E_INVALIDARG},
        {"attach without data", container, "", kAttach, true, true, E_INVALIDARG},
        {"description not a text", container, valueFile_.string(), 0, false, true, E_INVALIDARG},
        {"missing container", scratch_.Path() / "none.qvt", valueFile_.string(), 0, true, true,
         kFileNotFound},
        {"undecodable container", garbage, valueFile_.string(), 0, true, true, kDecodeFailed},
        {"no signer", container, valueFile_.string(), 0, true, false, kNoSigningKey},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qvt::test::WriteFile(container, original);
        const std::string before =
            fs::exists(c.file) ? qvt::test::ReadText(c.file) : std::string();
        if (c.preset) {
            Preset();
        } else {
            EXPECT_EQ(Call(dispid::setSilentMode, TRUE), S_OK);
            EXPECT_EQ(Call(dispid::setContName, "nobody's keys"), S_OK);
            EXPECT_EQ(Call(dispid::setSecFrk, 2), S_OK);
        }
        com::Variant description;
        if (!c.textResult) description = com::Variant(7);
        EXPECT_EQ(SignFile(c.file, c.valueFile, c.attach, &description), c.hr);
        if (c.hr != E_INVALIDARG) EXPECT_EQ(description.vt, VT_BSTR);
        if (fs::exists(c.file)) EXPECT_EQ(qvt::test::ReadText(c.file), before);
        Call(dispid::clearState);
    }

    // A byte string that begins with two zero bytes is a text, not a container.
    com::Variant text;
    text.vt = VT_BSTR;
    text.bstrVal = com::AllocBstrFromBytes("\0\0\x30\x00", 4);
    com::Bstr value = com::Bstr::FromBytes(kValue.data(), kValue.size());
    BSTR rawValue = value.get();
    com::Variant description;
    EXPECT_EQ(Call(dispid::signQVTFileBlob, &text, &rawValue, "Lease", &description, 0),
              E_INVALIDARG);
}

TEST_F(ContainerSigningTest, BatchModeKeepsTheSignerForTheNextDocument) {
    const fs::path first = scratch_.Path() / "first.qvt";
    const fs::path second = scratch_.Path() / "second.qvt";
    qvt::test::WriteFile(first, NewContainer());
    qvt::test::WriteFile(second, NewContainer());
    EXPECT_EQ(Call(dispid::setBatchSigningMode, TRUE), S_OK);
    Preset();
    com::Variant description;
    ASSERT_EQ(SignFile(first, valueFile_.string(), 0, &description), S_OK);
    EXPECT_EQ(CallText(dispid::getProvName), polenf::testing::kProvider);
    // No preset again: the batch's signer signs the second document.
    ASSERT_EQ(SignFile(second, valueFile_.string(), 0, &description), S_OK);
    const std::vector<QVT_HANDLE> datums = Datums(qvt::test::ReadText(second));
    ASSERT_EQ(datums.size(), 1u);
    EXPECT_EQ(VerifyDatum(datums[0]), 0);
}

TEST_F(ContainerSigningTest, ResultCodesHaveTheirTexts) {
    com::Variant text;
    ASSERT_EQ(control_.InvokeMethod(dispid::getResultDescription, &text,
                                    static_cast<int>(0x80046801)),
              S_OK);
    ASSERT_EQ(text.vt, VT_BSTR);
    EXPECT_EQ(com::BstrToUtf8(text.bstrVal), "QVT File decode failed");
    EXPECT_EQ(Call(dispid::setSignatureType, ".p7s"), S_OK);
    EXPECT_EQ(Call(dispid::deprecated2), S_OK);
}

}  // namespace
}  // namespace qvt::zulbnr::test
