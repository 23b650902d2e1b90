// Verification under policy through the enforcement core: the data a verification checks,
// the signatures of a datum's operation lists (made by the openssl command) verified through
// the CryptoAPI verification provider, and stored time-stamp tokens of the loopback
// time-stamping authority.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ContainerHandles.h"
#include "LoopbackTsa.h"
#include "EnforcementSystem.h"
#include "QVTPEImpl.h"
#include "testing/Bytes.h"
#include "testing/Files.h"
#include "testing/Servers.h"
#include "win/files.h"
#include "testing/Tool.h"
#include "win/reg_key.h"

namespace {

namespace fs = std::filesystem;
using namespace qvt::polenf;
using qvt::test::Bytes;

// The codes are unsigned literals with the top bit set. The cast turns them into the negative
// values an HRESULT holds, so comparing them with a returned code is a comparison of like with
// like.
constexpr HRESULT kPolicyMismatch = static_cast<HRESULT>(0x80049979);
constexpr HRESULT kSignerNotFound = static_cast<HRESULT>(0x8004997a);
constexpr HRESULT kIncompatibleOperation = static_cast<HRESULT>(0x800498a9);
// The time-stamp fixture writes URL and TrustAnchors under this key before each test, and the test
// without trust anchors overwrites the second value.
constexpr char kTimeStampKey[] = "Software\\Quenda Technologies\\quenda QVT\\TimeStamp";
// The time-stamp plug-in's code of a token whose check failed.
constexpr HRESULT kTimeStampVerificationFailed = static_cast<HRESULT>(0x83ff0a0b);

// The core with its verification steps in reach.
class VerifyCore : public CQVTPEImpl {
public:
    using CQVTPEImpl::PerformVerifySign;
    using CQVTPEImpl::PrepareSignVerifyData;
    using CQVTPEImpl::VerifyTimeStampToken;
};

// The size decides the length, so bytes without a terminator or with zeros inside come through
// whole. A null pointer gives the empty string whatever the size says.
std::string Text(const BYTE* data, DWORD size) {
    return data == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(data), size);
}

// Each test gets a new core with one file object and one datum, both named in request_. The
// helpers fill the datum (value, operation lists) and the file object (certificates). Verify then
// runs the core's steps over request_, and a test may change request_ first to steer them.
class VerificationTest : public ::testing::Test {
protected:
    void SetUp() override {
        qvt::polenf::testing::PrepareEnforcementSystem(
            {QVTFF_SERVER, VQWBUTIL_SERVER, VQVERF_SERVER});
        // A fatal failure in a called function ends only that function, so SetUp has to ask for it
        // before it builds a core on an unprepared system.
        if (HasFatalFailure()) return;
        core_ = std::make_unique<VerifyCore>();
        ASSERT_EQ(core_->InitResult(), S_OK);
        // A borrowed pointer: the core hands it out, and TearDown makes its last use of it before
        // the core is reset.
        files_ = core_->FileMgmt();
        ASSERT_EQ(files_->CreateQVTObject(QVTOBJ_FILE, 2, &file_), S_OK);
        ASSERT_EQ(files_->CreateQVTObject(QVTOBJ_DATUM, 2, &datum_), S_OK);
        request_.hQVTFile = file_;
        request_.hQVTDatum = datum_;
        request_.eOperation = QVTOp_Verification;
        request_.bSilent = 1;
    }

    // The order matters: the request's records and the handles are given back through the core and
    // its file management, so both must go before the core does. A handle still 0 was not created
    // and is passed over.
    void TearDown() override {
        core_->FreeOpInfo(request_);
        for (const QVT_HANDLE handle : {datum_, file_}) {
            if (handle != 0) files_->ReleaseQVTObject(handle);
        }
        core_.reset();
    }

    // A self-signed certificate of the signer, made once per test over the program's key.
    void MakeSigner() {
        // The key gets a fixed name in the scratch directory, where Sign looks for it, so a test
        // must call MakeSigner before Sign. Overwriting keeps a second call from failing on the
        // existing copy.
        std::filesystem::copy_file(qvt::test::CachedKey("verified signer"), Path("signer.key"),
                                   std::filesystem::copy_options::overwrite_existing);
        const auto made = qvt::test::Openssl({"req", "-x509", "-key", Path("signer.key"), "-out",
                                              Path("signer.pem"), "-days", "30", "-subj",
                                              "/CN=Verified Signer/O=QVT Tests"});
        ASSERT_EQ(made.exitCode, 0) << made.errors;
        // Two forms of the same certificate are needed: Sign passes the PEM file to openssl as the
        // signer, while the container's certificate list is filled from the DER file.
        const auto der = qvt::test::Openssl(
            {"x509", "-in", Path("signer.pem"), "-outform", "DER", "-out", Path("signer.der")});
        ASSERT_EQ(der.exitCode, 0) << der.errors;
    }

    // A detached CMS signature of the content by the signer, carrying its certificate
    // unless told otherwise.
    Bytes Sign(const std::string& content, bool withCertificate = true) {
        // The content goes to openssl through a file, and -binary keeps the command from
        // translating line ends. Without it the digest could cover other bytes than the datum's
        // value. With no -nodetach among the arguments the signature stays detached, so a
        // verification has to supply the content itself.
        qvt::test::WriteFile(scratch_.Path() / "content", content);
        std::vector<std::string> arguments{"cms",
                                           "-sign",
                                           "-binary",
                                           "-md",
                                           "sha256",
                                           "-in",
                                           Path("content"),
                                           "-signer",
                                           Path("signer.pem"),
                                           "-inkey",
                                           Path("signer.key"),
                                           "-outform",
                                           "DER",
                                           "-out",
                                           Path("signature.der")};
        if (!withCertificate) arguments.push_back("-nocerts");
        const auto signed_ = qvt::test::Openssl(arguments);
        // ASSERT cannot be used here because the function returns a value. A failed command is
        // recorded and the function still goes on to read the output file.
        EXPECT_EQ(signed_.exitCode, 0) << signed_.errors;
        return qvt::test::ReadFile(scratch_.Path() / "signature.der");
    }

    // Stores exactly the string's bytes, without a terminator. A later call replaces the value and
    // leaves the datum's operation lists in place, which is how the tests alter data after it was
    // stamped. The const_cast is there only because the setter takes a non-const pointer.
    void SetDatumValue(const std::string& content) {
        ASSERT_EQ(
            files_->SetQVTObjectValues(datum_, QVTDATUM_VALUE_BYTES,
                                       reinterpret_cast<BYTE*>(const_cast<char*>(content.data())),
                                       static_cast<DWORD>(content.size())),
            S_OK);
    }

    // Appends an operation list holding one operation of each (type, value) given.
    void AddOperationList(const std::vector<std::pair<DWORD, Bytes>>& operations) {
        QVT_HANDLE list = 0;
        ASSERT_EQ(files_->CreateQVTObject(QVTOBJ_OPERATION_LIST, 2, &list), S_OK);
        // The pair is copied on purpose: the list given is const, and the setter wants a non-const
        // pointer to the value's bytes.
        for (auto [type, value] : operations) {
            QVT_HANDLE operation = 0;
            ASSERT_EQ(files_->CreateQVTObject(QVTOBJ_OPERATION, 2, &operation), S_OK);
            ASSERT_EQ(files_->SetQVTObjectValues(operation, type, value.data(),
                                                 static_cast<DWORD>(value.size())),
                      S_OK);
            ASSERT_EQ(files_->AddAfterQVTObject(list, QVTOPLIST_OPERATIONS, 0, &operation, 1),
                      S_OK);
            // Only the local handle is given up here. The operation stays in the list, as the list
            // stays in the datum after its own release below, and later verifications find both
            // there.
            files_->ReleaseQVTObject(operation);
        }
        // Lists are walked in stored order: each new one goes after the last.
        ASSERT_EQ(files_->AddAfterQVTObject(datum_, QVTDATUM_OPLISTS, 0, &list, 1), S_OK);
        files_->ReleaseQVTObject(list);
    }

    // The blobs only point into the caller's byte vectors, which must stay alive until the call
    // returns. The last argument counts blobs, not bytes: one certificate of 800 bytes is passed
    // as 1.
    void StoreCertificates(const std::vector<Bytes>& certificates) {
        std::vector<ZUL_DATA_BLOB> blobs;
        blobs.reserve(certificates.size());
        for (const Bytes& c : certificates) {
            blobs.push_back({static_cast<DWORD>(c.size()), const_cast<BYTE*>(c.data())});
        }
        ASSERT_EQ(
            files_->SetQVTObjectValues(file_, QVTFILE_CERTS, reinterpret_cast<BYTE*>(blobs.data()),
                                       static_cast<DWORD>(blobs.size())),
            S_OK);
    }

    // The verification step as the driver runs it: the data first, then the signatures.
    HRESULT Verify(QVT_HANDLE list = 0) {
        // Every call appends a record of its own, so a test can verify, change the datum and
        // verify again. With list 0 the datum's lists are walked in turn, otherwise only the named
        // one is checked. If the data cannot be prepared, that failure is returned and no
        // signature is looked at.
        QVT_OP_INFO& record = request_.Append(QVTOp_Verification);
        record.Verify().hQVTOpList = list;
        HRESULT hr = core_->PrepareSignVerifyData(request_, &record, 1);
        if (SUCCEEDED(hr)) hr = core_->PerformVerifySign(record, request_);
        return hr;
    }

    std::string Path(const char* name) const { return (scratch_.Path() / name).string(); }

    // Declared first, so it is set up before the other members and destroyed after them, the
    // scratch directory and the core included.
    qvt::test::ComSystemRoot root_;
    qvt::test::TempDir scratch_{"polverify"};
    std::unique_ptr<VerifyCore> core_;
    IQVTFileMgmt* files_ = nullptr;
    QVT_HANDLE file_ = 0;
    QVT_HANDLE datum_ = 0;
    CQVTPERequest request_;
};

// ---- The data a verification checks -------------------------------------------------------------

// The datum's bytes become the current data with the section properties: a small value as
// the bytes themselves, a large one through a temporary file of its own (a signature is
// checked over the file, never over a whole copy in memory), which goes with the request's
// data.
struct DatumSizeCase {
    const char* name;
    size_t size;
    // True when the value is expected under a file name in szDataFile, false when it is expected
    // in memory through pData. The test also demands that the other of the two is null.
    bool inFile;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in its messages
// instead of the raw bytes of the struct.
void PrintTo(const DatumSizeCase& c, std::ostream* os) { *os << c.name; }

class DatumSizeTest : public VerificationTest,
                      public ::testing::WithParamInterface<DatumSizeCase> {};

TEST_P(DatumSizeTest, DatumBytesBecomeTheCurrentDataWithTheSectionProperties) {
    const DatumSizeCase& c = GetParam();
    std::string value = "The contract as signed.";
    // The text is 23 characters long, so the Small case keeps it as it is, and the larger sizes
    // are filled up with dots.
    value.resize(c.size, '.');
    SetDatumValue(value);
    const std::string section = "section-7";
    ASSERT_EQ(files_->SetQVTObjectValues(datum_, QVTDATUM_SECTION_ID,
                                         reinterpret_cast<BYTE*>(const_cast<char*>(section.data())),
                                         static_cast<DWORD>(section.size())),
              S_OK);
    // Set to the opposite of the expected result, so that the 0 checked below shows that the step
    // itself cleared it for a datum with a value of its own.
    request_.bDataOutside = 1;
    ASSERT_EQ(core_->PrepareSignVerifyData(request_, nullptr, 1), S_OK);
    EXPECT_EQ(request_.bDataOutside, 0);
    // The file's name is copied out because the request gives up its data in ReleaseCurrentData,
    // and the test must still ask afterwards whether the file is gone.
    std::string temporary;
    std::string content;
    if (c.inFile) {
        EXPECT_EQ(request_.pData, nullptr);
        ASSERT_NE(request_.szDataFile, nullptr);
        temporary = request_.szDataFile;
        const Bytes bytes = qvt::test::ReadFile(temporary);
        content.assign(bytes.begin(), bytes.end());
    } else {
        EXPECT_EQ(request_.szDataFile, nullptr);
        ASSERT_NE(request_.pData, nullptr);
        content = Text(request_.pData->pbData, request_.pData->cbData);
    }
    // Compared inside EXPECT_TRUE, so that a mismatch reports the size only and does not print two
    // large values.
    EXPECT_TRUE(content == value) << content.size() << " bytes";
    EXPECT_EQ(Text(request_.pbSectionId, request_.cbSectionId), section);
    // The description the datum does not have is the container's empty text.
    EXPECT_EQ(Text(request_.pbSectionDescription, request_.cbSectionDescription).c_str(),
              std::string());
    ReleaseCurrentData(request_, files_);
    if (c.inFile) {
        EXPECT_FALSE(fs::exists(temporary));
    }
}

// The limit is inclusive: a value one byte shorter than kDatumFileFormFrom stays in memory, and
// one of exactly that size goes through a file.
INSTANTIATE_TEST_SUITE_P(
    Sizes, DatumSizeTest,
    ::testing::Values(DatumSizeCase{"Small", 23, false},
                      DatumSizeCase{"JustBelowTheFileForm", kDatumFileFormFrom - 1, false},
                      DatumSizeCase{"FileFormSize", kDatumFileFormFrom, true}),
    [](const ::testing::TestParamInfo<DatumSizeCase>& info) { return info.param.name; });

// A large value of a container read from a file becomes, for a verification, the range of that
// file the value fills, read through the request's own descriptor: no copy is made, and the
// range still reads the value after the container's value was replaced and the container
// released (their descriptors closed and their numbers taken again).
TEST_F(VerificationTest, ALargeValueIsTheRangeOfTheContainerFileItWasReadFrom) {
    std::string value(size_t{kDatumFileFormFrom} + 100, '\0');
    // With i * 13 alone the bytes would repeat every 256 places, since 13 * 256 is 3328, a
    // multiple of 256. The second term adds 1 more after each 977 bytes and breaks that period, so
    // a range read from a wrong offset is very unlikely to match the value.
    for (size_t i = 0; i < value.size(); ++i) value[i] = static_cast<char>(i * 13 + i / 977);
    SetDatumValue(value);
    QVT_HANDLE data = 0;
    // The datum has to be reachable from the file object to be part of its encoding, so it is put
    // into a data object and that one into the file. The setter takes the data object's handle by
    // address, with the handle's size as the length.
    ASSERT_EQ(files_->CreateQVTObject(QVTOBJ_DATA, 2, &data), S_OK);
    ASSERT_EQ(files_->AddAfterQVTObject(data, QVTDATA_DATUM, 0, &datum_, 1), S_OK);
    ASSERT_EQ(files_->SetQVTObjectValues(file_, QVTFILE_DATA, reinterpret_cast<BYTE*>(&data),
                                         sizeof data),
              S_OK);
    files_->ReleaseQVTObject(data);
    const std::string container = Path("large.qvt");
    {
        BYTE* encoded = nullptr;
        DWORD size = 0;
        ASSERT_EQ(files_->EncodeQVTObject(QVTOBJ_FILE, file_, nullptr, &encoded, &size), S_OK);
        qvt::test::WriteFile(container, Bytes(encoded, encoded + size));
        // The encoding was allocated by the file management, so it is given back through QVTFree
        // once its bytes are on disk.
        files_->QVTFree(encoded);
    }
    QVT_HANDLE read = 0;
    // Decoding from a path rather than from memory is what ties the value to a file and makes the
    // range form possible.
    ASSERT_EQ(files_->DecodeQVTObject(QVTOBJ_FILE, container.c_str(), nullptr, 0, &read), S_OK);
    Buffer held(files_);
    ASSERT_EQ(held.Read(read, QVTFILE_DATA), S_OK);
    QVT_HANDLE readDatum = 0;
    ASSERT_EQ(files_->EnumerateQVTObjects(held.AsHandle(), QVTDATA_DATUM, 0, &readDatum, 0), S_OK);
    // From here the request names the datum read from the file instead of the fixture's own, whose
    // value was set from memory.
    request_.hQVTDatum = readDatum;
    ASSERT_EQ(core_->PrepareSignVerifyData(request_, nullptr, 1), S_OK);
    // In the range form szDataFile alone does not say what the data is: a reader must also apply
    // qwDataOffset and qwDataLength, as the file holds the rest of the container around the value.
    ASSERT_EQ(request_.bDataRange, 1);
    ASSERT_NE(request_.szDataFile, nullptr);
    EXPECT_EQ(request_.qwDataLength, value.size());

    const std::string other = "another value";
    ASSERT_EQ(files_->SetQVTObjectValues(readDatum, QVTDATUM_VALUE_BYTES,
                                         reinterpret_cast<BYTE*>(const_cast<char*>(other.data())),
                                         static_cast<DWORD>(other.size())),
              S_OK);
    files_->ReleaseQVTObject(readDatum);
    files_->ReleaseQVTObject(held.AsHandle());
    files_->ReleaseQVTObject(read);
    // The container's name is removed and then created again as an empty file. A request that kept
    // the path would now open that empty file, and the read below would return 0 bytes.
    fs::remove(container);
    // A new descriptor takes the lowest free number, so these eight are likely to fill the numbers
    // the released container closed. A request still relying on one of those would read the empty
    // file. The vector keeps them open until the test ends.
    std::vector<qvt::win::UniqueFd> reused;
    reused.reserve(8);
    for (int i = 0; i < 8; ++i) {
        reused.emplace_back(::open(Path("large.qvt").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    }

    const qvt::win::UniqueFd ranged(::open(request_.szDataFile, O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(ranged);
    std::string back(value.size(), '\0');
    // The read must deliver the full length in one call from the recorded offset. A short count
    // would mean that the range runs past the end of the file it leads to.
    EXPECT_EQ(
        ::pread(ranged.Get(), back.data(), back.size(), static_cast<off_t>(request_.qwDataOffset)),
        static_cast<ssize_t>(value.size()));
    EXPECT_TRUE(back == value);
    // The handle of the read datum was released above, so the request goes back to the fixture's
    // datum before its data is released and TearDown uses it again.
    request_.hQVTDatum = datum_;
    ReleaseCurrentData(request_, files_);
    EXPECT_EQ(request_.bDataRange, 0);
}

// Without a record the request's own operation is judged, and encryption is refused. With a
// signature record the same request gets past that check and fails only later, on the missing
// value, so the differing codes show which of the two was consulted.
TEST_F(VerificationTest, OnlySigningAndVerificationPrepareData) {
    request_.eOperation = QVTOp_Encryption;
    EXPECT_EQ(core_->PrepareSignVerifyData(request_, nullptr, 1), kIncompatibleOperation);
    QVT_OP_INFO& record = request_.Append(QVTOp_Signature);
    // The record's type decides: a signature of a datum without value or data.
    EXPECT_EQ(core_->PrepareSignVerifyData(request_, &record, 1), QVT_E_VALUE_NOT_SET);
}

struct OutsideDataCase {
    const char* name;
    // Passed as the third argument of PrepareSignVerifyData: 0 asks where the data would come
    // from, 1 also fetches it.
    BYTE bFetch;
    bool callerFile;
    HRESULT expected;
    // The flag expected after the call. In this table it is 0 only where the caller's data was
    // actually fetched, and it stays 1 when the fetch found nothing, so the caller can still tell
    // that data from outside is wanted.
    BYTE dataOutside;
};

void PrintTo(const OutsideDataCase& c, std::ostream* os) { *os << c.name; }

class OutsideDataTest : public VerificationTest,
                        public ::testing::WithParamInterface<OutsideDataCase> {};

TEST_P(OutsideDataTest, DatumWithoutValueTakesTheCallersData) {
    const OutsideDataCase& c = GetParam();
    std::string name = Path("callers-data");
    qvt::test::WriteFile(name, std::string("outside"));
    // The request only borrows the name's buffer, so the string is kept non-const and must not
    // change while the request points to it.
    if (c.callerFile) request_.szDataFile = name.data();
    EXPECT_EQ(core_->PrepareSignVerifyData(request_, nullptr, c.bFetch), c.expected);
    EXPECT_EQ(request_.bDataOutside, c.dataOutside);
    // The caller's file stays the current data and stays on disk.
    EXPECT_EQ(request_.szDataFile, c.callerFile ? name.data() : nullptr);
    // The pointer leads into a local string that is gone by the time TearDown frees the request's
    // records, so it is taken out here.
    request_.szDataFile = nullptr;
    EXPECT_TRUE(fs::exists(name));
}

INSTANTIATE_TEST_SUITE_P(
    Table, OutsideDataTest,
    ::testing::Values(OutsideDataCase{"AskingWithCallersFile", 0, true, S_OK, 1},
                      OutsideDataCase{"FetchingWithCallersFile", 1, true, S_OK, 0},
                      OutsideDataCase{"AskingWithoutData", 0, false, QVT_E_VALUE_NOT_SET, 1},
                      OutsideDataCase{"FetchingWithoutData", 1, false, QVT_E_VALUE_NOT_SET, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VerificationTest, NestedDataWithoutValueTakesTheCallersBlobAndEncodesTheOuterValue) {
    // The datum's value is data whose datum has no value.
    QVT_HANDLE data = 0;
    // The two datums get different roles: the inner one lacks a value and takes the caller's blob,
    // while the outer one, which request_ names, has the data object around the inner one as its
    // value.
    QVT_HANDLE inner = 0;
    ASSERT_EQ(files_->CreateQVTObject(QVTOBJ_DATA, 2, &data), S_OK);
    ASSERT_EQ(files_->CreateQVTObject(QVTOBJ_DATUM, 2, &inner), S_OK);
    const std::string section = "inner-section";
    ASSERT_EQ(files_->SetQVTObjectValues(inner, QVTDATUM_SECTION_ID,
                                         reinterpret_cast<BYTE*>(const_cast<char*>(section.data())),
                                         static_cast<DWORD>(section.size())),
              S_OK);
    ASSERT_EQ(files_->AddAfterQVTObject(data, QVTDATA_DATUM, 0, &inner, 1), S_OK);
    ASSERT_EQ(files_->SetQVTObjectValues(datum_, QVTDATUM_VALUE_DATA,
                                         reinterpret_cast<BYTE*>(&data), sizeof data),
              S_OK);
    files_->ReleaseQVTObject(inner);
    files_->ReleaseQVTObject(data);

    std::string content = "lent to the innermost datum";
    // The blob points straight at the local string and owns nothing, so the string has to outlive
    // the preparation.
    ZUL_DATA_BLOB blob{static_cast<DWORD>(content.size()), reinterpret_cast<BYTE*>(content.data())};
    request_.pData = &blob;
    ASSERT_EQ(core_->PrepareSignVerifyData(request_, nullptr, 1), S_OK);
    // Unlike in the table above, the flag stays 1 after a successful fetch: the bytes came from
    // the caller, although the current data is now the outer value's encoding. The caller's blob
    // is therefore no longer in pData.
    EXPECT_EQ(request_.bDataOutside, 1);
    EXPECT_EQ(request_.pData, nullptr);
    ASSERT_NE(request_.szDataFile, nullptr);
    const std::string temporary = request_.szDataFile;
    // The section comes from the innermost datum, the only one here that was given a section id.
    EXPECT_EQ(Text(request_.pbSectionId, request_.cbSectionId), section);

    // The temporary file is the outer value's encoding, which now holds the blob.
    const Bytes encoded = qvt::test::ReadFile(temporary);
    EXPECT_NE(std::string(encoded.begin(), encoded.end()).find(content), std::string::npos);

    ReleaseCurrentData(request_, files_);
    EXPECT_FALSE(fs::exists(temporary));
}

// ---- Signatures ---------------------------------------------------------------------------------

struct SignatureCase {
    const char* name;
    bool tamperData;
    bool withCertificate;  // the signature carries the signer's certificate
    bool containerCerts;   // the container's certificate list holds it
    bool governingPolicy;  // the request is governed by a policy's digest
    HRESULT expected;      // S_OK, or E_FAIL for any failure
};

void PrintTo(const SignatureCase& c, std::ostream* os) { *os << c.name; }

class SignatureTest : public VerificationTest,
                      public ::testing::WithParamInterface<SignatureCase> {};

// The signature is made over the intended content in every case, and the datum then gets either
// that content or an altered one. The two certificate flags decide where, if anywhere, the
// verification can find the signer.
TEST_P(SignatureTest, VerifiesTheDatumsSignature) {
    const SignatureCase& c = GetParam();
    MakeSigner();
    const std::string content = "The contract as signed.";
    const Bytes signature = Sign(content, c.withCertificate);
    SetDatumValue(c.tamperData ? "The contract as altered." : content);
    if (c.containerCerts) StoreCertificates({qvt::test::ReadFile(Path("signer.der"))});
    AddOperationList({{QVTOPLIST_OP_SIGNATURE, signature}});
    // A governing policy's digest that the signature does not carry.
    if (c.governingPolicy) request_.pPolicySigDigest = Bytes{0x30, 0x03, 0x02, 0x01, 0x00};
    const HRESULT hr = Verify();
    // E_FAIL stands here for a failure of another kind. Ruling out the two specific codes keeps
    // the tampered case from passing merely because the signer was not found or the policy did not
    // match.
    if (c.expected == E_FAIL) {
        EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
        EXPECT_NE(hr, kPolicyMismatch);
        EXPECT_NE(hr, kSignerNotFound);
    } else {
        EXPECT_EQ(hr, c.expected) << std::hex << hr;
    }
}

// Either place is enough to find the signer: the first two rows each fill just one of them, and
// the last row fills neither. TamperedData fills both, so a missing certificate cannot explain its
// failure.
INSTANTIATE_TEST_SUITE_P(
    Table, SignatureTest,
    ::testing::Values(
        SignatureCase{"Intact", false, true, false, false, S_OK},
        SignatureCase{"IntactWithTheSignerInTheContainer", false, false, true, false, S_OK},
        SignatureCase{"TamperedData", true, true, false, false, E_FAIL},
        SignatureCase{"PolicyTheSignatureDoesNotCarry", false, true, false, true, kPolicyMismatch},
        SignatureCase{"NoSignerCertificateAnywhere", false, false, false, false, kSignerNotFound}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VerificationTest, EveryListIsWalkedInOrderAndAListWithoutSignatureIsSkipped) {
    MakeSigner();
    const std::string content = "The contract as signed.";
    const Bytes good = Sign(content);
    const Bytes other = Sign("Another text.");
    SetDatumValue(content);
    AddOperationList({{QVTOPLIST_OP_SIGNATURE, good}});
    // The two bytes need not be a real token: the walk passes over a list that has no signature
    // operation without judging what else it holds.
    AddOperationList({{QVTOPLIST_OP_TIMESTAMP, Bytes{0x30, 0x00}}});
    EXPECT_EQ(Verify(), S_OK);
    // A later list whose signature covers other data fails the walk.
    AddOperationList({{QVTOPLIST_OP_SIGNATURE, other}});
    // The good signature in the first list does not outweigh the bad one. The new list was
    // appended last, so the failure also shows that the walk goes on past the skipped list.
    EXPECT_TRUE(FAILED(Verify()));
}

// The second list holds a signature of other text and would fail a walk over all lists, as the
// test above shows. Success therefore means that only the named list was checked.
TEST_F(VerificationTest, NamedListIsTheOnlyOneVerified) {
    MakeSigner();
    const std::string content = "The contract as signed.";
    SetDatumValue(content);
    AddOperationList({{QVTOPLIST_OP_SIGNATURE, Sign(content)}});
    AddOperationList({{QVTOPLIST_OP_SIGNATURE, Sign("Another text.")}});
    QVT_HANDLE first = 0;
    // Index 0 is the list added first, because AddOperationList puts each new one at the end. The
    // enumeration hands out a handle that the test has to release.
    ASSERT_EQ(files_->EnumerateQVTObjects(datum_, QVTDATUM_OPLISTS, 0, &first, 0), S_OK);
    EXPECT_EQ(Verify(first), S_OK);
    files_->ReleaseQVTObject(first);
}

// ---- Time-stamp tokens --------------------------------------------------------------------------

class TimeStampVerificationTest : public VerificationTest {
protected:
    // One authority serves all tests of a suite. The parameterised tests form a suite of their own
    // over the same static pointer, so the teardown clears it and the next suite starts a new
    // authority.
    static void SetUpTestSuite() { tsa_ = new qvt::timestamp::test::LoopbackTsa(TSA_SCRIPTS); }
    static void TearDownTestSuite() {
        delete tsa_;
        tsa_ = nullptr;
    }

    // The settings are written anew for each test, so a test that points TrustAnchors elsewhere
    // does not affect the ones after it. The base class comes first because it prepares the
    // enforcement system and the core.
    void SetUp() override {
        VerificationTest::SetUp();
        ASSERT_EQ(qvt::test::RegisterServer(QVTTIMESTAMP_SERVER), S_OK);
        qvt::win::RegKey settings;
        ASSERT_EQ(settings.Create(HKEY_LOCAL_MACHINE, kTimeStampKey, KEY_ALL_ACCESS),
                  ERROR_SUCCESS);
        ASSERT_EQ(settings.WriteString("URL", tsa_->Url("/tsa")), ERROR_SUCCESS);
        ASSERT_EQ(settings.WriteString("TrustAnchors", tsa_->File("ca.pem").string()),
                  ERROR_SUCCESS);
    }

    // Stamps the datum's value: a new operation list holds the token.
    void Stamp() {
        // Stamping runs through a request of its own, so request_ holds no record or data left
        // from it when the verification starts. Its records are freed here because TearDown only
        // looks after request_.
        CQVTPERequest stamping;
        stamping.eOperation = QVTOp_TimeStamp;
        stamping.bSilent = 1;
        stamping.hQVTDatum = datum_;
        QVT_OP_TIMESTAMP& stamp = stamping.Append(QVTOp_TimeStamp).TimeStamp();
        stamp.szProviderName = "Loopback";
        stamp.TIDDetails = {0x30, 0x03, 0x0A, 0x01, 0x00};
        ASSERT_EQ(core_->PerformOperation(stamping), S_OK) << stamping.szResultText;
        core_->FreeOpInfo(stamping);
    }

    static qvt::timestamp::test::LoopbackTsa* tsa_;
};

qvt::timestamp::test::LoopbackTsa* TimeStampVerificationTest::tsa_ = nullptr;

struct TokenCase {
    const char* name;
    bool alterData;  // the datum's value changes after the stamp
    bool markModified;
    // With 0 the token is read but not checked. Its time still comes back, and the result is
    // QVTPE_E_TS_NOT_VERIFIED rather than success.
    LONG bVerify;
    HRESULT expected;
    const char* resultText;  // the component's text of its own code, when it refused
};

void PrintTo(const TokenCase& c, std::ostream* os) { *os << c.name; }

class TokenTest : public TimeStampVerificationTest,
                  public ::testing::WithParamInterface<TokenCase> {};

TEST_P(TokenTest, ReportsTheTokenAndItsTime) {
    const TokenCase& c = GetParam();
    SetDatumValue("The contract as stamped.");
    Stamp();
    // The value must change only after the stamp: the token stays in its operation list and now
    // covers other bytes than the datum holds.
    if (c.alterData) SetDatumValue("The contract as altered.");
    if (c.markModified) {
        BYTE one = 1;
        ASSERT_EQ(files_->SetQVTObjectValues(datum_, QVTDATUM_MODIFIED, &one, 1), S_OK);
    }

    SYSTEMTIME time{};
    BSTR vendor = nullptr;
    ZUL_DATA_BLOB logo{};
    request_.eOperation = QVTOp_TimeStampVerf;
    QVT_OP_INFO& record = request_.Append(QVTOp_TimeStampVerf);
    QVT_OP_TSVERIFY& details = record.TSVerify();
    // The results are written through pointers to these locals, so the locals must outlive the
    // operation. The vendor text and the logo's bytes are allocated for the test, which frees them
    // below.
    details.pTimeFromToken = &time;
    details.pbstrVendorDisplay = &vendor;
    details.pVendorLogo = &logo;
    details.bVerify = c.bVerify;
    const HRESULT hr = core_->PerformOperation(request_);
    EXPECT_EQ(hr, c.expected) << std::hex << hr;
    EXPECT_EQ(request_.szResultText, c.resultText);
    // The token's time and vendor come back in every case.
    SYSTEMTIME now{};
    // Only the year is compared, as the test cannot know the exact moment the authority put into
    // the token.
    GetSystemTime(&now);
    EXPECT_EQ(time.wYear, now.wYear);
    EXPECT_FALSE(qvt::com::BstrToUtf8(vendor).empty());
    SysFreeString(vendor);
    std::free(logo.pbData);
    // The current data went with the step.
    EXPECT_EQ(request_.pData, nullptr);
    EXPECT_EQ(request_.szDataFile, nullptr);
}

// The second and third rows alter the value alike and differ only in the modified mark. With the
// mark the token is reported as not verified instead of failed, so the mark outweighs the
// mismatch.
INSTANTIATE_TEST_SUITE_P(
    Table, TokenTest,
    ::testing::Values(
        TokenCase{"Valid", false, false, 1, S_OK, ""},
        // A token checked and found not to cover the data: the plug-in's failed verification.
        TokenCase{"DataAlteredAfterTheStamp", true, false, 1, kTimeStampVerificationFailed,
                  "The time stamp does not cover this data."},
        TokenCase{"DatumMarkedModified", true, true, 1, QVTPE_E_TS_NOT_VERIFIED, ""},
        TokenCase{"NoCheckAskedFor", false, false, 0, QVTPE_E_TS_NOT_VERIFIED, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A provider whose trust anchors are gone cannot check the token: a code of the plug-in's
// family other than its failed verification, so the token counts as unchecked, not as false.
TEST_F(TimeStampVerificationTest, TokenOfAProviderWithoutTrustAnchorsIsUnchecked) {
    SetDatumValue("The contract as stamped.");
    Stamp();
    qvt::win::RegKey settings;
    ASSERT_EQ(settings.Create(HKEY_LOCAL_MACHINE, kTimeStampKey, KEY_ALL_ACCESS), ERROR_SUCCESS);
    // The path is changed only after Stamp, so the stamp itself is made with working settings and
    // just the check meets the missing file.
    ASSERT_EQ(settings.WriteString("TrustAnchors", tsa_->File("ca.pem").string() + ".gone"),
              ERROR_SUCCESS);

    SYSTEMTIME time{};
    request_.eOperation = QVTOp_TimeStampVerf;
    QVT_OP_INFO& record = request_.Append(QVTOp_TimeStampVerf);
    record.TSVerify().pTimeFromToken = &time;
    record.TSVerify().bVerify = 1;
    const HRESULT hr = core_->PerformOperation(request_);
    // The mask drops the last byte, which tells the codes of the family apart: 0x83ff0a0b becomes
    // 0x83ff0a00. The failed verification would pass this check too, hence the separate comparison
    // after it.
    EXPECT_EQ(static_cast<unsigned>(hr) & 0xFFFFFF00u, 0x83FF0A00u) << std::hex << hr;
    EXPECT_NE(hr, kTimeStampVerificationFailed) << std::hex << hr;
}

TEST_F(TimeStampVerificationTest, ListWithoutTokenHasNothingToVerify) {
    SetDatumValue("The contract.");
    AddOperationList({{QVTOPLIST_OP_SIGNATURE, Bytes{0x30, 0x00}}});
    SYSTEMTIME time{};
    request_.eOperation = QVTOp_TimeStampVerf;
    QVT_OP_INFO& record = request_.Append(QVTOp_TimeStampVerf);
    record.TSVerify().pTimeFromToken = &time;
    record.TSVerify().bVerify = 1;
    EXPECT_EQ(core_->PerformOperation(request_), S_OK);
    // The structure starts zeroed and a real token would have set the year, so 0 shows that no
    // time was written.
    EXPECT_EQ(time.wYear, 0);
}

}  // namespace
