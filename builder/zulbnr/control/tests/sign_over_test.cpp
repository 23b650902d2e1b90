// Signing over into a new section as a host does it: on the current container, whose data
// each sign-over wraps one level deeper, and on a container argument when there is none; a
// cancelled sign-over leaves the current container as it was; a large attached value is
// signed over in pieces, as it is signed. Also the signing time of a current container's
// last signer.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "TwoPhaseSigning.h"
#include "engine/ContainerOwners.h"
#include "engine/Verification.h"
#include "polenf/PolEnfResources.h"
#include "testing/Files.h"
#include "testing/Memory.h"
#include "testing/Tool.h"

namespace qvt::zulbnr::test {
namespace {

namespace fs = std::filesystem;

constexpr HRESULT kDecodeFailed = static_cast<HRESULT>(0x80046801);
constexpr LONG kAttach = static_cast<LONG>(0x80000000);
constexpr uint64_t kMiB = uint64_t{1} << 20;

class SignOverTest : public PreparedSigningTest {
protected:
    LONG SetCurrent(const std::string& container) {
        com::Bstr bytes = com::Bstr::FromBytes(container.data(), container.size());
        BSTR raw = bytes.get();
        return Call(dispid::setQVTFileBlob, &raw);
    }
    std::string Current() {
        BSTR raw = nullptr;
        EXPECT_EQ(Call(dispid::getQVTFileBlob, &raw), S_OK);
        const com::Bstr out = com::Bstr::Attach(raw);
        return com::BstrBytes(out.get());
    }
    // signOverQVTFileBlob with the section `id`, the container argument `container`.
    LONG SignOver(const char* id, com::Variant* container) {
        com::Bstr section = com::Bstr::FromBytes(id, std::char_traits<char>::length(id));
        BSTR rawSection = section.get();
        com::Bstr value = com::Bstr::FromBytes(kValue.data(), kValue.size());
        BSTR rawValue = value.get();
        com::Variant description;
        return Call(dispid::signOverQVTFileBlob, container, &rawValue, "Lease", &rawSection,
                    "A section", &description, 0);
    }
    // The section identifier of a datum; empty when it has none.
    std::string SectionOf(QVT_HANDLE datum) {
        engine::ObjectBytes read(files_.get());
        DWORD type = QVTDATUM_SECTION_ID;
        if (FAILED(read.Read(datum, &type))) return "";
        return {read.Bytes().begin(), read.Bytes().end()};
    }
};

TEST_F(SignOverTest, EachSignOverWrapsTheCurrentContainerOneLevelDeeper) {
    const std::string original = SignOnce(NewContainer(files_.get()));
    Preset();
    ASSERT_EQ(SetCurrent(original), S_OK);
    com::Variant none;
    ASSERT_EQ(SignOver("A", &none), S_OK);
    EXPECT_EQ(none.vt, VT_EMPTY);
    // The state stays: the second sign-over is as silent as the first, with the same signer.
    ASSERT_EQ(SignOver("B", &none), S_OK);

    const std::string signedOver = Current();
    const fs::path file = scratch_.Path() / "over.qvt";
    qvt::test::WriteFile(file, signedOver);
    EXPECT_EQ(qvt::test::Openssl({"asn1parse", "-inform", "DER", "-in", file.string()}).exitCode,
              0);
    // [B [A [the original datum]]], each wrapper signed once.
    const std::vector<QVT_HANDLE> datums = DatumsOf(*this, signedOver);
    ASSERT_EQ(datums.size(), 1u);
    EXPECT_EQ(SectionOf(datums[0]), "B");
    EXPECT_EQ(OpListsOf(*this, datums[0]), 1u);
    engine::Handle a(files_.get());
    ASSERT_EQ(engine::FirstNestedDatum(files_.get(), datums[0], &a), S_OK);
    EXPECT_EQ(SectionOf(a.Get()), "A");
    EXPECT_EQ(OpListsOf(*this, a.Get()), 1u);
    engine::Handle inner(files_.get());
    ASSERT_EQ(engine::FirstNestedDatum(files_.get(), a.Get(), &inner), S_OK);
    EXPECT_EQ(SectionOf(inner.Get()), "");
    EXPECT_EQ(VerifyDatum(*this, inner.Get(), kValue, signer_.certDer), 0);
    // The last signature read back is B's, over the whole of A.
    LONG count = -1;
    ASSERT_EQ(Call(dispid::getSignatureCountQVTFile, file.string().c_str(), &count), S_OK);
    EXPECT_EQ(count, 3);
}

TEST_F(SignOverTest, ACancelledSignOverLeavesTheCurrentContainerAsItWas) {
    const std::string original = SignOnce(NewContainer(files_.get()));
    ASSERT_EQ(SetCurrent(original), S_OK);
    const std::string before = Current();
    // Not silent: policy enforcement asks to confirm, and the user cancels.
    EXPECT_EQ(Call(dispid::setSilentMode, FALSE), S_OK);
    EXPECT_EQ(SetKeyCert(signer_.certDer), S_OK);
    SetPreferenceMode(0);
    script().On(IDD_SIGN_CONFIRM).Click(IDCANCEL);
    com::Variant none;
    EXPECT_EQ(SignOver("A", &none), kCancelled);
    EXPECT_TRUE(Current() == before);
}

TEST_F(SignOverTest, WithoutACurrentContainerTheArgumentIsSignedOver) {
    // A byte string: replaced by the signed-over container.
    const std::string original = SignOnce(NewContainer(files_.get()));
    Preset();
    com::Variant container = ContainerVariant(original);
    ASSERT_EQ(SignOver("A", &container), S_OK);
    std::vector<QVT_HANDLE> datums = DatumsOf(*this, com::BstrBytes(container.bstrVal));
    ASSERT_EQ(datums.size(), 1u);
    EXPECT_EQ(SectionOf(datums[0]), "A");

    // A file: rewritten.
    const fs::path file = scratch_.Path() / "lease.qvt";
    qvt::test::WriteFile(file, original);
    com::Bstr section = com::Bstr::FromBytes("F", 1);
    BSTR rawSection = section.get();
    com::Variant description;
    ASSERT_EQ(Call(dispid::signOverQVTFile, file.string().c_str(), valueFile_.string().c_str(),
                   "Lease", &rawSection, "File section", &description, 0),
              S_OK);
    datums = DatumsOf(*this, qvt::test::ReadText(file));
    ASSERT_EQ(datums.size(), 1u);
    EXPECT_EQ(SectionOf(datums[0]), "F");

    // Neither a current container nor an argument: nothing to decode.
    com::Variant none;
    EXPECT_EQ(SignOver("A", &none), kDecodeFailed);
    // No section identifier.
    com::Bstr value = com::Bstr::FromBytes(kValue.data(), kValue.size());
    BSTR rawValue = value.get();
    BSTR noSection = nullptr;
    EXPECT_EQ(Call(dispid::signOverQVTFileBlob, &container, &rawValue, "Lease", &noSection, "x",
                   &description, 0),
              E_INVALIDARG);
}

// A container file whose value is attached and far larger than what its signing may hold in
// memory: signing it, and then signing it over into a new section, each stay within the same
// bound, a fraction of the value's size.
TEST_F(SignOverTest, ALargeAttachedValueIsSignedOverInPieces) {
    constexpr uint64_t kValueBytes = 96 * kMiB;
    constexpr uint64_t kBound = 24 * kMiB;
    const fs::path value = scratch_.Path() / "large.bin";
    {
        std::ofstream out(value, std::ios::binary);
        std::string piece(kMiB, '\0');
        for (uint64_t at = 0; at < kValueBytes; at += kMiB) {
            for (size_t i = 0; i < piece.size(); ++i)
                piece[i] = static_cast<char>((at + i) * 131 >> 7);
            out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
        }
        ASSERT_TRUE(out.flush());
    }
    const fs::path file = scratch_.Path() / "large.qvt";
    qvt::test::WriteFile(file, NewContainer(files_.get()));
    com::Bstr section = com::Bstr::FromBytes("L", 1);
    BSTR rawSection = section.get();
    struct Step {
        const char* name;
        std::function<LONG(com::Variant*)> run;
    } steps[] = {
        {"signing attached",
         [&](com::Variant* description) {
             return Call(dispid::signQVTFile, file.string().c_str(), value.string().c_str(),
                         "Lease", description, static_cast<int>(kAttach));
         }},
        {"signing over",
         [&](com::Variant* description) {
             return Call(dispid::signOverQVTFile, file.string().c_str(),
                         valueFile_.string().c_str(), "Lease", &rawSection, "Large section",
                         description, 0);
         }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        Preset();
        com::Variant description;
        LONG result = -1;
        const uint64_t held = qvt::test::PeakMemoryGrowth([&] { result = step.run(&description); });
        ASSERT_EQ(result, S_OK);
        EXPECT_LT(held, kBound) << held / kMiB << " MiB held at once";
    }
    EXPECT_GT(fs::file_size(file), kValueBytes);
    const std::vector<QVT_HANDLE> datums = DatumsOf(*this, qvt::test::ReadText(file));
    ASSERT_EQ(datums.size(), 1u);
    EXPECT_EQ(SectionOf(datums[0]), "L");
    EXPECT_EQ(OpListsOf(*this, datums[0]), 1u);
}

TEST_F(SignOverTest, TheSigningTimeOfACurrentContainersLastSigner) {
    // Signed at the fixed clock, 2026-01-01 05:04:03 UTC; read in GMT whatever the zone.
    const std::string signedOnce = SignOnce(NewContainer(files_.get()));
    qvt::test::ScopedEnv zone("TZ", "Europe/Berlin");
    tzset();
    ASSERT_EQ(SetCurrent(signedOnce), S_OK);
    EXPECT_EQ(CallText(dispid::getSigningTime), "Thursday, January 01 2026, 05:04:03 GMT");
}

}  // namespace
}  // namespace qvt::zulbnr::test
