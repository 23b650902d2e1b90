// Containers signed as a host signs them: the control created by its ProgID, driven through
// IDispatch (signQVTFile, signQVTFileBlob), silent, the signer's certificate preset, a
// signer of the CryptoAPI family in the user's "MY" store. Every signature made is checked
// with `openssl cms -verify` over the to-be-signed value rebuilt from the signed container.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "ContainerSigning.h"
#include "SignerCallbackFixture.h"
#include "polenf/PolEnfResources.h"
#include "testing/CapiSigner.h"
#include "testing/CryptoApiFamily.h"
#include "testing/Files.h"
#include "testing/Servers.h"
#include "testing/Tool.h"
#include "ui/script.h"
#include "ui/testing/scripted_test.h"
#include "win/files.h"
#include "zulbnr/Dnrapi.h"

namespace qvt::zulbnr::test {
namespace {

namespace fs = std::filesystem;

constexpr LONG kAttach = static_cast<LONG>(0x80000000);
constexpr HRESULT kDecodeFailed = static_cast<HRESULT>(0x80046801);
constexpr HRESULT kFileNotFound = static_cast<HRESULT>(0x80070002);
constexpr HRESULT kNoSigningKey = static_cast<HRESULT>(0x80046810);

constexpr std::string_view kValue = "The lease, as agreed on both sides.";

class ContainerSigningTest : public qvt::ui::testing::ScriptedTest, public SigningHost {
protected:
    void SetUp() override {
        ScriptedTest::SetUp();
        ASSERT_EQ(qvt::test::AdmitCryptoApiProviders(), S_OK);
        signer_ = qvt::test::MakeCapiSigner(scratch_.Path() / "signer");
        SetUpHost(scratch_.Path());
        valueFile_ = scratch_.Path() / "lease.txt";
        qvt::test::WriteFile(valueFile_, kValue);
    }
    void TearDown() override {
        TearDownHost();
        ScriptedTest::TearDown();
    }

    std::string NewContainer() { return test::NewContainer(files_.get()); }

    // The presets a silent host makes before each signature (each one resets them).
    void Preset() {
        EXPECT_EQ(Call(dispid::setSilentMode, TRUE), S_OK);
        EXPECT_EQ(SetKeyCert(signer_.certDer), S_OK);
        SetPreferenceMode(0);
    }

    LONG SignFile(const fs::path& container, const std::string& valueFile, LONG attach,
                  com::Variant* description) {
        return Call(dispid::signQVTFile, container.string().c_str(), valueFile.c_str(), "Lease",
                    description, static_cast<int>(attach));
    }

    std::vector<QVT_HANDLE> Datums(const std::string& container) {
        return DatumsOf(*this, container);
    }
    size_t OpLists(QVT_HANDLE datum) { return OpListsOf(*this, datum); }
    int VerifyDatum(QVT_HANDLE datum) {
        return test::VerifyDatum(*this, datum, std::string(kValue), signer_.certDer);
    }

    qvt::test::ComSystemRoot root_;
    qvt::test::TempDir scratch_{"container-signing"};
    qvt::test::CapiSigner signer_;
    fs::path valueFile_;
};

TEST_F(ContainerSigningTest, AFileIsSignedAgainInItsFirstDatumAndInANewSection) {
    const fs::path container = scratch_.Path() / "lease.qvt";
    qvt::test::WriteFile(container, NewContainer());
    com::Variant description;

    Preset();
    ASSERT_EQ(SignFile(container, valueFile_.string(), 0, &description), S_OK);
    EXPECT_EQ(description.vt, VT_BSTR);
    EXPECT_EQ(
        qvt::test::Openssl({"asn1parse", "-inform", "DER", "-in", container.string()}).exitCode, 0);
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
        const std::string before = fs::exists(c.file) ? qvt::test::ReadText(c.file) : std::string();
        if (c.preset) {
            Preset();
        } else {
            EXPECT_EQ(Call(dispid::setSilentMode, TRUE), S_OK);
            EXPECT_EQ(Call(dispid::setContName, "nobody's keys"), S_OK);
            EXPECT_EQ(Call(dispid::setSecFrk, 2), S_OK);
            // A new section: the opened container differs from the file before signing.
            com::Bstr id = com::Bstr::FromBytes("S9", 2);
            BSTR rawId = id.get();
            EXPECT_EQ(Call(dispid::setSectionIdentifier, &rawId, "Never signed"), S_OK);
        }
        struct stat before_ {};
        const bool existed = ::stat(c.file.c_str(), &before_) == 0;
        com::Variant description;
        if (!c.textResult) description = com::Variant(7);
        EXPECT_EQ(SignFile(c.file, c.valueFile, c.attach, &description), c.hr);
        if (c.hr != E_INVALIDARG) {
            EXPECT_EQ(description.vt, VT_BSTR);
        }
        if (existed) {
            // The very file, untouched: not rewritten, not replaced.
            struct stat after {};
            ASSERT_EQ(::stat(c.file.c_str(), &after), 0);
            EXPECT_EQ(qvt::test::ReadText(c.file), before);
            EXPECT_EQ(after.st_ino, before_.st_ino);
            EXPECT_EQ(after.st_mtim.tv_nsec, before_.st_mtim.tv_nsec);
            EXPECT_EQ(after.st_mtim.tv_sec, before_.st_mtim.tv_sec);
        }
        // No temporary of a replacement left beside it.
        for (const auto& entry : fs::directory_iterator(scratch_.Path())) {
            EXPECT_NE(entry.path().filename().string().rfind(".kept.qvt.", 0), 0u) << entry.path();
        }
        Call(dispid::clearState);
    }

    // A byte string that begins with two zero bytes is a text, not a container; an empty one
    // is none. Either is refused by the signing and the two-phase sign step alike.
    for (const std::string& bytes : {std::string("\0\0\x30\x00", 4), std::string()}) {
        SCOPED_TRACE(bytes.size());
        com::Bstr value = com::Bstr::FromBytes(kValue.data(), kValue.size());
        BSTR rawValue = value.get();
        for (const DISPID id : {dispid::signQVTFileBlob, dispid::signAfterPreparationQVTFileBlob}) {
            com::Variant text;
            text.vt = VT_BSTR;
            text.bstrVal = com::AllocBstrFromBytes(bytes.data(), bytes.size());
            com::Variant description;
            const LONG hr = id == dispid::signQVTFileBlob
                                ? Call(id, &text, &rawValue, "Lease", &description, 0)
                                : Call(id, &text, &rawValue, &description, 0);
            EXPECT_EQ(hr, E_INVALIDARG) << id;
        }
    }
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
    EXPECT_EQ(CallText(dispid::getProvName), qvt::test::kCapiProvider);
    // No preset again: the batch's signer signs the second document.
    ASSERT_EQ(SignFile(second, valueFile_.string(), 0, &description), S_OK);
    const std::vector<QVT_HANDLE> datums = Datums(qvt::test::ReadText(second));
    ASSERT_EQ(datums.size(), 1u);
    EXPECT_EQ(VerifyDatum(datums[0]), 0);
}

// A container that a later version of the format wrote (its version field 3) asks before it
// is signed: Cancel leaves the file as it was, OK signs it; a silent control shows nothing
// (the engine logs the warning) and signs. The signed container keeps its version.
TEST_F(ContainerSigningTest, AContainerOfALaterVersionAsksUnlessSilent) {
    std::string later = NewContainer();
    // SEQUENCE { ENUMERATED 2, ... }: the file's version is the fifth byte.
    ASSERT_EQ(later.substr(2, 3), std::string("\x0A\x01\x02", 3));
    later[4] = 3;
    const std::string warning =
        "QVT file :\nQVT file has been created using higher version. Operation may be "
        "incompatible.";
    const struct {
        const char* name;
        BOOL silent;
        int answer;  // 0: no box
        HRESULT hr;
    } cases[] = {
        {"cancel", FALSE, IDCANCEL, static_cast<HRESULT>(0x8004680b)},
        {"ok", FALSE, IDOK, S_OK},
        {"silent", TRUE, 0, S_OK},
    };
    const fs::path container = scratch_.Path() / "later.qvt";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qvt::test::WriteFile(container, later);
        qvt::ui::ClearRecords();
        EXPECT_EQ(Call(dispid::setSilentMode, c.silent), S_OK);
        EXPECT_EQ(SetKeyCert(signer_.certDer), S_OK);
        SetPreferenceMode(0);
        if (c.answer != 0) script().ExpectMessageBox(warning, c.answer);
        // A control that is not silent has policy enforcement confirm the signature.
        if (c.answer == IDOK) script().On(IDD_SIGN_CONFIRM).Click(IDOK);
        struct stat before {};
        ASSERT_EQ(::stat(container.c_str(), &before), 0);
        com::Variant description;
        EXPECT_EQ(SignFile(container, valueFile_.string(), 0, &description), c.hr);
        EXPECT_EQ(qvt::ui::ShownMessageBoxes().size(), c.answer != 0 ? 1u : 0u);
        const std::string after = qvt::test::ReadText(container);
        if (FAILED(c.hr)) {
            struct stat now {};
            ASSERT_EQ(::stat(container.c_str(), &now), 0);
            EXPECT_EQ(after, later);
            EXPECT_EQ(now.st_ino, before.st_ino);
            Call(dispid::clearState);
            continue;
        }
        const std::vector<QVT_HANDLE> datums = Datums(after);
        DWORD version = 0;
        EXPECT_EQ(files_->GetQVTObjectVersion(file_, &version), S_OK);
        EXPECT_EQ(version, 3u);
        ASSERT_EQ(datums.size(), 1u);
        EXPECT_EQ(OpLists(datums[0]), 1u);
        EXPECT_EQ(VerifyDatum(datums[0]), 0);
    }
}

TEST_F(ContainerSigningTest, ResultCodesHaveTheirTexts) {
    com::Variant text;
    ASSERT_EQ(
        control_.InvokeMethod(dispid::getResultDescription, &text, static_cast<int>(0x80046801)),
        S_OK);
    ASSERT_EQ(text.vt, VT_BSTR);
    EXPECT_EQ(com::BstrToUtf8(text.bstrVal), "QVT File decode failed");
    EXPECT_EQ(Call(dispid::setSignatureType, ".p7s"), S_OK);
    EXPECT_EQ(Call(dispid::deprecated2), S_OK);
}

// A container another writer holds (its writer lock, for longer than the wait) is neither signed
// nor has its last signature deleted: the call answers the sharing violation and the file stays.
TEST_F(ContainerSigningTest, AContainerAnotherWriterHoldsIsLeftAsItIs) {
    constexpr HRESULT kInUse = static_cast<HRESULT>(0x80070020);
    const fs::path container = scratch_.Path() / "held.qvt";
    qvt::test::WriteFile(container, NewContainer());
    com::Variant description;
    Preset();
    ASSERT_EQ(SignFile(container, valueFile_.string(), 0, &description), S_OK);
    const std::string before = qvt::test::ReadText(container);
    win::WriterLock other;
    ASSERT_EQ(other.Acquire(container.string(), std::chrono::milliseconds(0)), ERROR_SUCCESS);
    qvt::test::ScopedEnv wait("QVT_WRITER_LOCK_WAIT", "0");
    Preset();
    EXPECT_EQ(SignFile(container, valueFile_.string(), 0, &description), kInUse);
    EXPECT_EQ(Call(dispid::deleteLastSignatureQVTFile, container.string().c_str()), kInUse);
    EXPECT_TRUE(qvt::test::ReadText(container) == before);
    other.Release();
    Preset();
    EXPECT_EQ(SignFile(container, valueFile_.string(), 0, &description), S_OK);
}

}  // namespace
}  // namespace qvt::zulbnr::test
