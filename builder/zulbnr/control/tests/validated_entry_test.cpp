// The control's verification entry points as a host calls them, on containers signed
// through the control by signers of the test authority, their certificates validated by
// the loopback OCSP responder: the outcome code and description of a valid and of a revoked
// signer, the container written back when validation stored the answer (and verified from
// it with the responder down), the file form of the section method, a container of a later
// format version, and the section descriptions the driver is given.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "ContainerSigning.h"
#include "ValidationFixture.h"
#include "VerificationArea.h"
#include "com/bstr.h"
#include "dialogs/DialogResources.h"
#include "engine/VerfOutcome.h"
#include "testing/Files.h"
#include "ui/script.h"
#include "win/module.h"
#include "win/reg_key.h"
#include "zulbnr/Dnrapi.h"

namespace qvt::zulbnr::test {
namespace {

namespace fs = std::filesystem;

constexpr char kValidText[] = "Signature verification Result : Valid.";
constexpr char kRevokedText[] = "Certificate validation result : revoked.";
// The description of a signer revoked now whose signing time no verified time stamp fixes.
constexpr char kRevokedClaimedText[] =
    "Certificate validation result : revoked. The signing time is the signer's own claim: no "
    "verified time stamp confirms it, so the certificate is judged by its status now.";
constexpr char kStoredMechanism[] = "Mechanism :  Stored OCSP / CAM Response";
constexpr HRESULT kHigherVersion = static_cast<HRESULT>(0x8004680b);
constexpr LONG kSectionAbsent = static_cast<LONG>(0x80046817);
// The validation provider's question before it checks a certificate on line.
constexpr UINT kOnlinePrompt = 301;

class ValidatedEntryTest : public ContainerValidationTest {
protected:
    // A signer valid from yesterday for a month, issued under `name`; revoked an hour ago
    // when asked.
    void NewSigner(const std::string& name, bool revoked = false) {
        const int64_t now = std::time(nullptr);
        UseSigner(name, now - kDay, now + 30 * kDay);
        if (revoked) authority_->Revoke(signerSerial_, now - kHour);
    }

    // Whether validation may store the responder's answers in the container (a setting the
    // control keeps until signing resets it).
    void StoreResponses(bool store) {
        EXPECT_EQ(Call(dispid::setValCertStoreResponse, store ? TRUE : FALSE), S_OK);
    }

    // verifyQVTFile, silent, over the file; the description comes back.
    HRESULT VerifyFile(const fs::path& path, std::string* description) {
        EXPECT_EQ(Call(dispid::setSilentMode, TRUE), S_OK);
        com::Variant text;
        const HRESULT hr = Call(dispid::verifyQVTFile, path.string(), "", "Deed", &text);
        *description = text.vt == VT_BSTR ? com::BstrToUtf8(text.bstrVal) : "<none>";
        return hr;
    }

    // verifyQVTFileBlob, silent, over `*container` (replaced when the control replaces it).
    HRESULT VerifyBlob(std::string* container, std::string* description) {
        EXPECT_EQ(Call(dispid::setSilentMode, TRUE), S_OK);
        // The control replaces the container's string when it updates it.
        BSTR rawBlob = com::AllocBstrFromBytes(container->data(), container->size());
        com::Bstr empty = com::Bstr::FromBytes("", 0);
        BSTR rawEmpty = empty.get();
        com::Variant text;
        const HRESULT hr = Call(dispid::verifyQVTFileBlob, &rawBlob, &rawEmpty, "Deed", &text);
        *container = com::BstrBytes(rawBlob);
        SysFreeString(rawBlob);
        *description = text.vt == VT_BSTR ? com::BstrToUtf8(text.bstrVal) : "<none>";
        return hr;
    }

    // The number of certificate statuses stored in a container.
    size_t StoredIn(const std::string& container) {
        QVT_HANDLE datum = 0;
        return StoredStatuses(Decode(container, &datum)).size();
    }

    // Signs `*container` into the section `id` over `value`, which stays out of it.
    void SignSection(std::string* container, const std::string& id, const std::string& value) {
        com::Variant blob;
        blob.vt = VT_BSTR;
        blob.bstrVal = com::AllocBstrFromBytes(container->data(), container->size());
        com::Bstr bytes = com::Bstr::FromBytes(value.data(), value.size());
        BSTR rawValue = bytes.get();
        com::Bstr section = com::Bstr::FromBytes(id.data(), id.size());
        BSTR rawSection = section.get();
        com::Variant description;
        EXPECT_EQ(Call(dispid::setSilentMode, TRUE), S_OK);
        EXPECT_EQ(SetKeyCert(signer_.certDer), S_OK);
        SetPreferenceMode(0);
        EXPECT_EQ(Call(dispid::setSectionIdentifier, &rawSection, ("Part " + id).c_str()), S_OK);
        EXPECT_EQ(Call(dispid::signQVTFileBlob, &blob, &rawValue, "Deed", &description, 0), S_OK);
        *container = com::BstrBytes(blob.bstrVal);
    }

    // A container holding sections "A" and "C", each signed over kValue kept out of it.
    std::string TwoSections() {
        std::string container = NewContainer(files_.get());
        SignSection(&container, "A", kValue);
        SignSection(&container, "C", kValue);
        return container;
    }

    std::string Text(DISPID id, LONG index) {
        com::Variant text;
        EXPECT_EQ(control_.InvokeMethod(id, &text, index), S_OK) << id;
        return text.vt == VT_BSTR ? com::BstrToUtf8(text.bstrVal) : "<none>";
    }
};

// ---- One signer through verifyQVTFile and verifyQVTFileBlob ------------------------------

struct OutcomeCase {
    const char* name;
    bool blob;      // verifyQVTFileBlob, else verifyQVTFile
    bool revoked;   // the signer's certificate was revoked before it signed
    bool store;     // validation may store the answer in the container
    HRESULT first;  // the outcome
    const char* description;
    HRESULT again;  // the outcome of the written-back container, the responder down
};

void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.name; }

class ValidatedOutcomeTest : public ValidatedEntryTest,
                             public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(ValidatedOutcomeTest, TheOutcomeTheDescriptionAndTheWriteBack) {
    const OutcomeCase& c = GetParam();
    NewSigner(c.name, c.revoked);
    const std::string original = SignedContainer();
    StoreResponses(c.store);
    const fs::path path = scratch_.Path() / "deed.qvt";
    qvt::test::WriteFile(path, original);
    std::string container = original;
    std::string description;
    const size_t asked = Asked();
    HRESULT hr = c.blob ? VerifyBlob(&container, &description) : VerifyFile(path, &description);
    if (!c.blob) container = qvt::test::ReadText(path);
    EXPECT_EQ(hr, c.first) << std::hex << hr;
    EXPECT_EQ(description, c.description);
    EXPECT_EQ(Asked(), asked + 1);
    EXPECT_EQ(Call(dispid::getSignatureCount), 1);
    EXPECT_EQ(Text(dispid::getSignerCertValidationResult, 0),
              c.revoked ? kRevokedText : "Certificate validation result : valid.");
    // The container is written back exactly when the outcome says it was updated: then
    // it holds the answer.
    const bool updated = engine::IsUpdatedOutcome(c.first);
    EXPECT_EQ(container != original, updated);
    EXPECT_EQ(StoredIn(container), updated ? 1u : 0u);
    if (!updated) return;

    // Verified again with the responder down: the stored answer decides, the container
    // is not written again.
    SetAnswering(false);
    EXPECT_EQ(Call(dispid::clearState), S_OK);
    StoreResponses(true);
    qvt::test::WriteFile(path, container);
    const std::string written = container;
    const size_t before = Asked();
    hr = c.blob ? VerifyBlob(&container, &description) : VerifyFile(path, &description);
    if (!c.blob) container = qvt::test::ReadText(path);
    EXPECT_EQ(hr, c.again) << std::hex << hr;
    EXPECT_EQ(description, c.description);
    EXPECT_EQ(Asked(), before);
    EXPECT_EQ(container, written);
    EXPECT_EQ(Text(dispid::getSignerCertValidationDetails, 0), kStoredMechanism);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ValidatedOutcomeTest,
    ::testing::Values(
        OutcomeCase{"ValidFile", false, false, false, 0x00046804, kValidText, 0},
        OutcomeCase{"RevokedFile", false, true, false, 0x00046805, kRevokedClaimedText, 0},
        OutcomeCase{"StoredFile", false, false, true, 0x00046801, kValidText, 0x00046804},
        OutcomeCase{"ValidBlob", true, false, false, 0x00046804, kValidText, 0},
        OutcomeCase{"StoredBlob", true, false, true, 0x00046801, kValidText, 0x00046804},
        OutcomeCase{"RevokedStoredBlob", true, true, true, 0x00046802, kRevokedClaimedText,
                    0x00046805}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- A container of a later version of the format ------------------------------------------

// The container as a later version of the format writes it: its version, the ENUMERATED
// after the outer SEQUENCE's header, raised to 3.
std::string AsVersion3(std::string container) {
    const size_t header = (static_cast<unsigned char>(container.at(1)) & 0x80) != 0
                              ? 2 + (static_cast<unsigned char>(container[1]) & 0x7F)
                              : 2;
    EXPECT_EQ(container.substr(header, 3), std::string("\x0A\x01\x02", 3));
    container[header + 2] = 3;
    return container;
}

TEST_F(ValidatedEntryTest, ALaterVersionIsVerifiedSilentlyAndAskedAboutOtherwise) {
    NewSigner("Later Signer");
    const std::string container = AsVersion3(SignedContainer());
    StoreResponses(false);
    const fs::path path = scratch_.Path() / "later.qvt";
    qvt::test::WriteFile(path, container);
    const std::string warning =
        "QVT file :\nQVT file has been created using higher version. Operation may be "
        "incompatible.";
    const struct {
        const char* name;
        bool silent;
        int answer;  // 0: no box
        HRESULT hr;
        LONG signers;  // in the tree afterwards
    } cases[] = {
        // Silent: the warning only goes to the log, and the signer is verified.
        {"silent", true, 0, 0x00046804, 1},
        {"cancelled", false, IDCANCEL, kHigherVersion, 0},
        {"accepted", false, IDOK, 0x00046804, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Call(dispid::clearState), S_OK);
        StoreResponses(false);
        qvt::ui::ClearRecords();
        if (c.answer != 0) script().ExpectMessageBox(warning, c.answer);
        if (c.answer == IDOK) {
            // Not silent, the validation provider asks before it goes on line.
            script().On(kOnlinePrompt).Click(IDYES);
            script().On(IDD_SIGNER_LIST).Click(IDOK);
        }
        EXPECT_EQ(Call(dispid::setSilentMode, c.silent ? TRUE : FALSE), S_OK);
        com::Variant text;
        EXPECT_EQ(Call(dispid::verifyQVTFile, path.string(), "", "Deed", &text), c.hr);
        EXPECT_EQ(qvt::ui::ShownMessageBoxes().size(), c.answer != 0 ? 1u : 0u);
        EXPECT_EQ(Call(dispid::getSignatureCount), c.signers);
        EXPECT_TRUE(script().Empty());
    }
    EXPECT_EQ(qvt::test::ReadText(path), container);
}

// ---- Sections ---------------------------------------------------------------------------------

// The file form of the section method: the values are files, the container is written back
// when validation stored the answer; an absent section in the middle fails nothing.
TEST_F(ValidatedEntryTest, SectionsOfAFileOverValueFiles) {
    NewSigner("Section Signer");
    const std::string container = TwoSections();
    StoreResponses(true);
    EXPECT_EQ(Call(dispid::setSilentMode, TRUE), S_OK);
    const fs::path path = scratch_.Path() / "sections.qvt";
    qvt::test::WriteFile(path, container);
    const fs::path signedValue = scratch_.Path() / "value.txt";
    const fs::path otherValue = scratch_.Path() / "other.txt";
    qvt::test::WriteFile(signedValue, kValue);
    qvt::test::WriteFile(otherValue, std::string_view("Another deed altogether."));
    com::Variant ids = Strings({"A", "B", "C"});
    com::Variant values =
        Strings({signedValue.string(), signedValue.string(), otherValue.string()});
    com::Variant result;
    const LONG hr =
        Call(dispid::verifyGivenSectionsQVTFile, &ids, &values, 1, "Deed", path.string(), &result);
    // Section C was signed over other data: invalid, and the answer was stored.
    EXPECT_EQ(hr, 0x00046802) << std::hex << hr;
    EXPECT_EQ(Longs(result), (std::vector<LONG>{0, 0, kSectionAbsent, 0x00046802}));
    const std::string written = qvt::test::ReadText(path);
    EXPECT_NE(written, container);
    EXPECT_EQ(StoredIn(written), 1u);

    // Not stored: nothing written, the plain codes.
    EXPECT_EQ(Call(dispid::clearState), S_OK);
    StoreResponses(false);
    EXPECT_EQ(Call(dispid::setSilentMode, TRUE), S_OK);
    qvt::test::WriteFile(path, container);
    com::Variant again;
    const LONG plain =
        Call(dispid::verifyGivenSectionsQVTFile, &ids, &values, 1, "Deed", path.string(), &again);
    EXPECT_EQ(plain, 0x00046805) << std::hex << plain;
    EXPECT_EQ(Longs(again), (std::vector<LONG>{0, 0, kSectionAbsent, 0x00046805}));
    EXPECT_EQ(qvt::test::ReadText(path), container);
}

// What the driver needs of the control besides its state: its dispatch interface.
class Services : public ControlServices {
public:
    explicit Services(IDispatch* control) : control_(control) {}
    IDispatch* ControlDispatch() override { return control_; }
    void ResetState() override {}
    void DeleteTemporaryCredential() override {}

private:
    IDispatch* control_;
};

// The driver's section descriptions name the result items in place of "whole document" and
// the descriptions stored in the container.
TEST_F(ValidatedEntryTest, GivenDescriptionsNameTheSections) {
    NewSigner("Described Signer");
    const std::string container = TwoSections();
    StoreResponses(false);
    const std::span<const BYTE> bytes(reinterpret_cast<const BYTE*>(container.data()),
                                      container.size());
    const std::vector<BYTE> value(kValue.begin(), kValue.end());
    const struct {
        const char* name;
        std::vector<std::string> descriptions;
        std::vector<std::optional<std::string>> expected;
    } cases[] = {
        {"stored", {}, {"whole document", "Part C"}},
        {"given", {"Preamble", "Schedule"}, {"Preamble", "Schedule"}},
        // One description for two sections: the second keeps its stored one.
        {"fewer", {"Preamble"}, {"Preamble", "Part C"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ControlState state;
        state.silent = 1;
        state.signatureType = "QVT";
        Services services(controlObject_.get());
        ASSERT_EQ(state.engine.CreateInstances(), S_OK);
        CVerificationArea area(state, services);
        SectionRequest request;
        request.ids = {{'A'}, {'C'}};
        request.values = {value, value};
        request.descriptions = c.descriptions;
        std::vector<LONG> perSection;
        const HRESULT hr = area.VerifyQVTBlob(bytes, {}, request, nullptr, &perSection);
        EXPECT_EQ(hr, 0x00046804) << std::hex << hr;
        std::vector<std::optional<std::string>> named;
        for (const engine::CVerfItem& item : state.verfTree) {
            named.push_back(item.Description() != nullptr
                                ? std::optional<std::string>(item.Description())
                                : std::nullopt);
        }
        EXPECT_EQ(named, c.expected);
    }
}

// The signers of one container are validated with the validation provider loaded and
// initialised once; it is uninitialised and unloaded when the verification ends. A provider
// that logs its calls stands in for the kit's.
TEST_F(ValidatedEntryTest, TheSignersOfAContainerShareOneProviderCycle) {
    NewSigner("Twice Signer");
    QVT_HANDLE datum = 0;
    const QVT_HANDLE file = Decode(SignedContainer(), &datum);
    SignDatum(file, datum, {});
    std::string container = Encoded(file);
    const fs::path log = scratch_.Path() / "provider.log";
    const qvt::test::ScopedEnv logged("CERTVAL_PROVIDER_LOG", log.string());
    {
        win::RegKey validation;
        ASSERT_EQ(validation.Create(HKEY_LOCAL_MACHINE,
                                    "Software\\Quenda Technologies\\quenda QVT\\QVT Validation",
                                    KEY_ALL_ACCESS),
                  ERROR_SUCCESS);
        ASSERT_EQ(validation.WriteString("Valicert", LOGGING_PROVIDER), ERROR_SUCCESS);
    }
    std::string description;
    VerifyBlob(&container, &description);
    std::vector<std::string> calls;
    std::istringstream text(qvt::test::ReadText(log));
    for (std::string line; std::getline(text, line);) calls.push_back(line);
    const auto count = [&](const std::string& prefix) {
        return std::count_if(calls.begin(), calls.end(),
                             [&](const std::string& line) { return line.starts_with(prefix); });
    };
    EXPECT_EQ(count("Valicert ValidateCert "), 2);
    EXPECT_EQ(count("Valicert Initialize"), 1);
    EXPECT_EQ(count("Valicert UnInitialize"), 1);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), "Valicert Initialize");
    EXPECT_EQ(calls.back(), "Valicert UnInitialize");
    EXPECT_EQ(GetModuleHandle(LOGGING_PROVIDER), nullptr);
}

}  // namespace
}  // namespace qvt::zulbnr::test
