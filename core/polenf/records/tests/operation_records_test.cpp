// Operation records: initialisation by type, the end of a request (what it releases and
// what it leaves to the caller), and the transfer of signing attributes.
#include <fcntl.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "com/com_ptr.h"
#include "com/runtime.h"
#include "polenf/OperationRecords.h"
#include "testing/Files.h"
#include "testing/Registry.h"
#include "testing/Servers.h"
#include "win/files.h"

namespace qvt::polenf {
namespace {

TEST(InitOpInfo, DetailsFollowTheTypeAndStartCleared) {
    const struct {
        QVT_POLICY_OPERATION_ENUM type;
        size_t details;  // index in the details alternative
    } cases[] = {{QVTOp_TimeStamp, 1},    {QVTOp_DCS, 0},          {QVTOp_Signature, 2},
                 {QVTOp_Encryption, 3},   {QVTOp_Verification, 4}, {QVTOp_Decryption, 5},
                 {QVTOp_AttachPolicy, 0}, {QVTOp_ValidateCert, 6}, {QVTOp_TimeStampVerf, 7}};
    for (const auto& c : cases) {
        QVT_OP_INFO info;
        info.eOpType = c.type;
        info.pOutData = ZUL_DATA_BLOB{3, nullptr};
        info.szOutFile = "left over";
        InitOpInfo(info);
        EXPECT_EQ(info.details.index(), c.details) << c.type;
        EXPECT_FALSE(info.pOutData.has_value());
        EXPECT_TRUE(info.szOutFile.empty());
    }
    // A validation without a caller's strategy checks on line when required.
    QVT_OP_INFO validation;
    validation.eOpType = QVTOp_ValidateCert;
    InitOpInfo(validation);
    EXPECT_EQ(validation.ValCert().Strategy.eOnLine, QVTPOLENF_VALCERT_ONLINE_WHEN_REQD);
    EXPECT_EQ(validation.ValCert().pStatus, nullptr);
}

TEST(Request, ActionsGoBeforeTheirOperationOrAtTheEnd) {
    CQVTPERequest request;
    request.Append(QVTOp_Signature);
    request.Append(QVTOp_ValidateCert);
    auto signature = request.Operations().begin();
    request.InsertBefore(signature, QVTOp_TimeStamp);
    std::vector<QVT_POLICY_OPERATION_ENUM> order;
    for (const auto& info : request.Operations()) order.push_back(info->eOpType);
    EXPECT_EQ(order, (std::vector{QVTOp_TimeStamp, QVTOp_Signature, QVTOp_ValidateCert}));
}

TEST(Attributes, InFromTheCallerCopiesWhatIsSet) {
    SYSTEMTIME when{2026, 12, 1, 14, 21, 7, 0, 0};
    char reason[] = "approved", bitmap[] = "/tmp/sig.bmp", signer[] = "signer-7";
    _SignatureAttributes3_1 in{};
    in.lpReason = reason;
    in.lpBitmapFileName = bitmap;
    in.pSystemTime = &when;
    in.nVerifyPrev = 3;  // no array: the count stands, the array stays empty
    in.lpSignerID = signer;

    QVT_OP_SIGN details;
    details.szComments = "kept";  // a null field leaves what is there
    ASSERT_EQ(TransferSignAttributes(in, details), S_OK);
    EXPECT_EQ(details.szReason, "approved");
    EXPECT_EQ(details.szComments, "kept");
    EXPECT_EQ(details.bstrBitmap.Utf8(), "/tmp/sig.bmp");
    ASSERT_TRUE(details.pbIncludeTime.has_value());
    EXPECT_EQ(*details.pbIncludeTime, 1);
    ASSERT_TRUE(details.pSigningTime.has_value());
    EXPECT_EQ(std::memcmp(&*details.pSigningTime, &when, sizeof when), 0);
    EXPECT_EQ(details.nVerifyPrev, 3);
    EXPECT_TRUE(details.phrVerfOfPrevs.empty());
    EXPECT_EQ(details.szSignerID, "signer-7");

    HRESULT previous[] = {S_OK, static_cast<HRESULT>(0x8004b824)};
    in.phrVerfOfPrevs = previous;
    in.nVerifyPrev = 2;
    ASSERT_EQ(TransferSignAttributes(in, details), S_OK);
    EXPECT_EQ(details.phrVerfOfPrevs, (std::vector<HRESULT>{S_OK, previous[1]}));
    previous[0] = E_FAIL;  // a copy, not the caller's array
    EXPECT_EQ(details.phrVerfOfPrevs[0], S_OK);
}

TEST(Attributes, OutGivesNewTextsAndTheTimeOfTheCall) {
    win::SetClockOverride(1'765'000'000);  // 2025-12-06 05:46:40 UTC
    QVT_OP_SIGN details;
    details.szReason = "approved";
    details.szLocation = "Pune";
    details.bstrBitmap = com::Bstr::FromUtf8("/tmp/sig.bmp");
    details.pbIncludeTime = 1;
    details.pSigningTime = SYSTEMTIME{2001, 1, 1, 1, 0, 0, 0, 0};  // the caller's, replaced
    _SignatureAttributes out{};
    ASSERT_EQ(TransferSignAttributesOut(details, out), S_OK);
    win::SetClockOverride(std::nullopt);
    EXPECT_STREQ(out.lpReason, "approved");
    EXPECT_STREQ(out.lpLocation, "Pune");
    EXPECT_STREQ(out.lpBitmapFileName, "/tmp/sig.bmp");
    EXPECT_EQ(out.lpComments, nullptr);
    ASSERT_NE(out.pSystemTime, nullptr);
    EXPECT_EQ(out.pSystemTime->wYear, 2025);
    EXPECT_EQ(out.pSystemTime->wMonth, 12);
    EXPECT_EQ(out.pSystemTime->wDay, 6);
    EXPECT_EQ(out.pSystemTime->wHour, 5);
    EXPECT_EQ(details.pSigningTime->wYear, 2025);
    FreeSignAttributes(out);
    EXPECT_EQ(out.lpReason, nullptr);

    details.pbIncludeTime = 0;
    ASSERT_EQ(TransferSignAttributesOut(details, out), S_OK);
    EXPECT_EQ(out.pSystemTime, nullptr);
    FreeSignAttributes(out);
}

// The end of a request over the real container object, whose buffers it gives back.
class FreeOpInfoTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(test::RegisterServer(QVTFF_SERVER), S_OK);
        ASSERT_EQ(CoCreateInstance(CLSID_QVTFileMgmt, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IQVTFileMgmt, files_.OutVoid()),
                  S_OK);
    }
    // A buffer of the container object (the encoding of a new datum, with a description
    // of `filler` octets).
    BYTE* ContainerBuffer(DWORD* size, size_t filler = 0) {
        QVT_HANDLE datum = 0;
        EXPECT_EQ(files_->CreateQVTObject(QVTOBJ_DATUM, 2, &datum), S_OK);
        std::string description(filler, 'd');
        if (filler != 0) {
            EXPECT_EQ(files_->SetQVTObjectValues(datum, QVTDATUM_DESCRIPTION_ANSI,
                                                 reinterpret_cast<BYTE*>(description.data()),
                                                 static_cast<DWORD>(description.size())),
                      S_OK);
        }
        BYTE* encoded = nullptr;
        EXPECT_EQ(files_->EncodeQVTObject(QVTOBJ_DATUM, datum, nullptr, &encoded, size), S_OK);
        files_->ReleaseQVTObject(datum);
        return encoded;
    }

    test::ComSystemRoot root_;
    com::ComPtr<IQVTFileMgmt> files_;
};

TEST_F(FreeOpInfoTest, ReleasesTheRecordsAndTheDataAndLeavesTheCallersOwn) {
    CQVTPERequest request;
    request.pPolicySigDigest = Bytes(16, 0xAB);
    request.pbSectionId = ContainerBuffer(&request.cbSectionId);
    request.pbSectionDescription = ContainerBuffer(&request.cbSectionDescription);
    // The current data: a blob record and bytes of the C heap, both to be freed.
    auto* data = static_cast<ZUL_DATA_BLOB*>(std::malloc(sizeof(ZUL_DATA_BLOB)));
    data->cbData = 4;
    data->pbData = static_cast<BYTE*>(std::malloc(4));
    request.pData = data;
    request.bReleaseHolder = request.bReleaseContent = 1;
    request.nHolderAlloc = request.nContentAlloc = kAllocCHeap;
    request.szResultText = "Time stamp failed";

    QVT_OP_TIMESTAMP& stamp = request.Append(QVTOp_TimeStamp).TimeStamp();
    stamp.szProviderName = "tsa";
    stamp.TIDDetails = {0x30, 0x00};
    QVT_OP_SIGN& sign = request.Append(QVTOp_Signature).Sign();
    sign.ppszReasons = {"one", "", "three"};
    sign.AppAttrs.push_back({"1.2.3", com::Bstr::FromBytes("\x04\x01x", 3)});
    sign.pBitmapBlob = Bytes{1, 2, 3};
    // A validation of the caller's certificate into the caller's status record.
    BYTE certificate[] = {0x30, 0x03, 0x02, 0x01, 0x05};
    ZUL_DATA_BLOB callersCertificate{sizeof certificate, certificate};
    _QVT_POLENF_VAL_STATUS callersStatus{};
    callersStatus.dwStatus = 0x28;
    QVT_OP_INFO& validation = request.Append(QVTOp_ValidateCert);
    validation.ValCert().pCert = &callersCertificate;
    validation.ValCert().pStatus = &callersStatus;
    validation.ValCert().pnOnLine = 2;
    validation.ValCert().pTrustedCerts.push_back(Bytes{0x30, 0x00});
    // Its own copy of a second certificate and its own status record go with it.
    QVT_OP_INFO& owned = request.Append(QVTOp_ValidateCert);
    owned.ValCert().OwnCertificate(certificate, sizeof certificate);
    owned.ValCert().OwnStatus();
    BYTE decrypted[] = {'p'};
    request.Append(QVTOp_Decryption).pOutData = ZUL_DATA_BLOB{1, decrypted};

    FreeOpInfo(request, files_.get());

    EXPECT_TRUE(request.Operations().empty());
    EXPECT_EQ(request.pData, nullptr);
    EXPECT_EQ(request.bReleaseHolder + request.bReleaseContent, 0);
    EXPECT_EQ(request.pbSectionId, nullptr);
    EXPECT_EQ(request.cbSectionDescription, 0u);
    EXPECT_FALSE(request.pPolicySigDigest.has_value());
    EXPECT_TRUE(request.szResultText.empty());
    // What the caller lent is as it was (the sanitizers see any use after a free).
    EXPECT_EQ(callersCertificate.pbData, certificate);
    EXPECT_EQ(certificate[4], 0x05);
    EXPECT_EQ(callersStatus.dwStatus, 0x28u);
    EXPECT_EQ(decrypted[0], 'p');
}

TEST_F(FreeOpInfoTest, CurrentDataIsReleasedAsItsOwnershipSays) {
    const test::TempDir dir;
    const struct {
        const char* name;
        BYTE releaseContent;
        LONG contentAlloc;
        bool fileRemains;
    } cases[] = {{"deleted", 1, kAllocCHeap, false},
                 {"kept: the content is not ours", 0, kAllocCHeap, true},
                 {"kept: released elsewhere", 1, kAllocElsewhere, true}};
    for (const auto& c : cases) {
        const std::filesystem::path file = dir.Path() / "encrypted.tmp";
        test::WriteFile(file, std::string_view("sealed"));
        CQVTPERequest request;
        request.szDataFile = strdup(file.c_str());
        request.bReleaseHolder = 1;
        request.nHolderAlloc = kAllocCHeap;
        request.bReleaseContent = c.releaseContent;
        request.nContentAlloc = c.contentAlloc;
        ReleaseCurrentData(request, files_.get());
        EXPECT_EQ(std::filesystem::exists(file), c.fileRemains) << c.name;
        EXPECT_EQ(request.szDataFile, nullptr);
        EXPECT_EQ(request.nContentAlloc, 0);
    }
    // Bytes of the container object go back to it; a blob record of the C heap is freed.
    CQVTPERequest request;
    auto* data = static_cast<ZUL_DATA_BLOB*>(std::malloc(sizeof(ZUL_DATA_BLOB)));
    data->pbData = ContainerBuffer(&data->cbData);
    request.pData = data;
    request.bReleaseHolder = request.bReleaseContent = 1;
    request.nHolderAlloc = kAllocCHeap;
    request.nContentAlloc = kAllocContainer;
    FreeOpInfo(request, files_.get());
    EXPECT_EQ(request.pData, nullptr);
}

// A range of a file becomes the current data through the request's own descriptor of the
// file, closed with the data; a range whose file cannot be opened leaves no current data
// (and its buffer goes back to the container object: the sanitizers see a leak).
TEST_F(FreeOpInfoTest, ARangeIsReadThroughTheRequestsOwnDescriptor) {
    const test::TempDir dir;
    const std::filesystem::path file = dir.Path() / "container.qvt";
    test::WriteFile(file, std::string_view("header|value|tail"));
    for (const bool present : {false, true}) {
        SCOPED_TRACE(present);
        DWORD size = 0;
        BYTE* buffer = ContainerBuffer(&size, sizeof(QVT_VALUE_RANGE));
        ASSERT_GE(size, sizeof(QVT_VALUE_RANGE));
        QVT_VALUE_RANGE range{};
        // Named as the container object names it: by a descriptor of its own.
        win::UniqueFd held(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(held);
        const std::string name =
            present ? "/proc/self/fd/" + std::to_string(held.Get()) : "/nonexistent/qvt";
        ASSERT_LT(name.size(), sizeof range.szFile);
        std::memcpy(range.szFile, name.c_str(), name.size() + 1);
        range.qwOffset = 7;
        range.qwLength = 5;
        std::memcpy(buffer, &range, sizeof range);
        CQVTPERequest request;
        const HRESULT hr = SetCurrentDataRange(request, files_.get(), buffer);
        if (!present) {
            EXPECT_TRUE(FAILED(hr));
            EXPECT_EQ(request.szDataFile, nullptr);
            EXPECT_EQ(request.bDataRange, 0);
            continue;
        }
        ASSERT_EQ(hr, S_OK);
        ASSERT_NE(request.szDataFile, nullptr);
        EXPECT_EQ(request.bDataRange, 1);
        EXPECT_EQ(std::string(request.szDataFile),
                  "/proc/self/fd/" + std::to_string(request.nDataFile));
        // The container's descriptor and the file's name go: the request's descriptor stays.
        held.Reset();
        std::filesystem::remove(file);
        const std::string read = test::ReadText(request.szDataFile);
        EXPECT_EQ(read.substr(request.qwDataOffset, request.qwDataLength), "value");
        const int own = request.nDataFile;
        ReleaseCurrentData(request, files_.get());
        EXPECT_EQ(request.nDataFile, -1);
        EXPECT_EQ(::fcntl(own, F_GETFD), -1);
    }
}

}  // namespace
}  // namespace qvt::polenf
