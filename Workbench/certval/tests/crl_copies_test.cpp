// The CRL copies a response record names: a copy of the record gets files of its own, and
// releasing a record deletes its own; any other file a response names stays where it is.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "certval/RecordMemory.h"
#include "testing/Files.h"
#include "testing/SystemRoot.h"
#include "win/paths.h"

namespace certval::test {
namespace {

namespace fs = std::filesystem;
using qvt::certval::CopyValResponse;
using qvt::certval::NewValResponse;
using qvt::certval::RecordPtr;
using qvt::test::Bytes;

enum class Place {
    TempFolder,  // directly in the private temporary folder
    CrlCache,    // a folder of the CRL cache inside it
    Drive,       // on drive C:
};

struct CopyCase {
    const char* name;
    VAL_MECHANISM mechanism;
    Place place;
    const char* file;
    bool owned;  // a copy of the CRL the record owns
};

void PrintTo(const CopyCase& c, std::ostream* os) { *os << c.name; }

fs::path PathOf(Place place, const std::string& file) {
    switch (place) {
        case Place::TempFolder:
            return fs::path(qvt::win::TempFolder()) / file;
        case Place::CrlCache:
            return fs::path(qvt::win::TempFolder()) / "crlCache" / "0A1B" / file;
        case Place::Drive:
            return fs::path(qvt::win::MapPath("C:\\")) / file;
    }
    return {};
}

std::string NameIn(const st_VQ_VAL_RESPONSE& record) {
    return reinterpret_cast<const char*>(record.Responses[0].pbData);
}

class CrlCopyTest : public qvt::test::SystemRootTest,
                    public ::testing::WithParamInterface<CopyCase> {};

TEST_P(CrlCopyTest, EachRecordReleasesOnlyItsOwnCopies) {
    const CopyCase& c = GetParam();
    const fs::path file = PathOf(c.place, c.file);
    fs::create_directories(file.parent_path());
    const Bytes crl{0x30, 0x03, 0x02, 0x01, 0x07};
    qvt::test::WriteFile(file, crl);
    const std::string name = file.string();
    std::vector<BYTE> response(name.begin(), name.end());
    response.push_back(0);

    RecordPtr<st_VQ_VAL_RESPONSE> original = NewValResponse(c.mechanism, {response});
    RecordPtr<st_VQ_VAL_RESPONSE> copy = CopyValResponse(*original);
    ASSERT_EQ(copy->NoOfResponses, 1);
    const fs::path copied = NameIn(*copy);
    if (c.owned) {
        EXPECT_NE(copied, file);
        EXPECT_EQ(copied.parent_path(), file.parent_path());
        EXPECT_EQ(copied.filename().string().rfind("Zul", 0), 0u) << copied;
        EXPECT_EQ(qvt::test::ReadFile(copied), crl);
    } else {
        EXPECT_EQ(copied, file);
    }

    original.reset();
    EXPECT_EQ(fs::exists(file), !c.owned);
    EXPECT_EQ(qvt::test::ReadFile(copied), crl);
    copy.reset();
    EXPECT_EQ(fs::exists(copied), !c.owned);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CrlCopyTest,
    ::testing::Values(
        CopyCase{"CopyOfACrl", VQ_CRL, Place::TempFolder, "Zul1A2B.tmp", true},
        CopyCase{"FileOfTheCrlCache", VQ_CRL, Place::CrlCache, "latest.crl", false},
        CopyCase{"FileOutsideTheTemporaryFolder", VQ_CRL, Place::Drive, "Zul1A2B.tmp", false},
        CopyCase{"OcspResponseBytesNamingAFile", VQ_OCSP, Place::TempFolder, "Zul1A2B.tmp", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace certval::test
