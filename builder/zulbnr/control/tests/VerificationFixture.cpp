// The fixture of the tests that verify containers signed through the control
// (VerificationFixture.h).
#include "VerificationFixture.h"

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ContainerSigning.h"
#include "CoreTimeStamp.h"
#include "com/bstr.h"
#include "engine/FileData.h"
#include "testing/CryptoApiFamily.h"
#include "testing/Files.h"
#include "testing/Servers.h"
#include "testing/Tool.h"
#include "win/reg_key.h"
#include "zulbnr/Dnrapi.h"

namespace qvt::zulbnr::test {

namespace fs = std::filesystem;
using engine::Handle;
using engine::ObjectBytes;

namespace {

// The top bit alone, which as a signed LONG is -2147483648. SignContainer passes it so that the
// signed value is kept in the container; with 0 the signature would be detached.
constexpr LONG kAttach = static_cast<LONG>(0x80000000);
constexpr char kTimeStampKey[] = "Software\\Quenda Technologies\\quenda QVT\\TimeStamp";

}  // namespace

std::unique_ptr<qvt::timestamp::test::LoopbackTsa> ContainerVerificationTest::tsa_;

// Adds up the results over all levels: levels holding 2 and 1 results give 3.
size_t Walked::Results() const {
    size_t n = 0;
    for (const auto& level : levels) n += level.size();
    return n;
}

void ContainerVerificationTest::SetUpTestSuite() {
    tsa_ = std::make_unique<qvt::timestamp::test::LoopbackTsa>(TSA_SCRIPTS);
}

void ContainerVerificationTest::TearDownTestSuite() { tsa_.reset(); }

void ContainerVerificationTest::SetUp() {
    ScriptedTest::SetUp();
    ASSERT_EQ(qvt::test::AdmitCryptoApiProviders(), S_OK);
    // Virtual, so a deriving fixture can leave signer_ unset here and choose one in each test
    // before anything is signed.
    MakeDefaultSigner();
    SetUpHost(scratch_.Path());
    // Assertions that fail inside the helpers called above do not return from SetUp by themselves;
    // this stops before servers are registered for a host that was not made.
    if (HasFatalFailure()) return;
    // The certificate validation server is there, as in an installation, with no provider
    // set: a signer's validation finds nothing to decide on.
    for (const char* server : {VQVERF_SERVER, QVTTIMESTAMP_SERVER, VQCERTVAL_SERVER}) {
        ASSERT_EQ(qvt::test::RegisterServer(server), S_OK) << server;
    }
    // The authority runs for the whole suite, while each test's SetUp writes its address and its
    // CA certificate file into the settings again.
    win::RegKey settings;
    ASSERT_EQ(settings.Create(HKEY_LOCAL_MACHINE, kTimeStampKey, KEY_ALL_ACCESS), ERROR_SUCCESS);
    ASSERT_EQ(settings.WriteString("URL", tsa_->Url("/tsa")), ERROR_SUCCESS);
    ASSERT_EQ(settings.WriteString("TrustAnchors", tsa_->File("ca.pem").string()), ERROR_SUCCESS);
    ASSERT_EQ(util_.CreateInstances(), S_OK);
}

void ContainerVerificationTest::MakeDefaultSigner() {
    signer_ = qvt::test::MakeCapiSigner(scratch_.Path() / "signer");
}

void ContainerVerificationTest::TearDown() {
    // The util objects are let go before the host, the reverse of the order SetUp made them in.
    util_.Release();
    TearDownHost();
    ScriptedTest::TearDown();
}

// For tests that need the signing to succeed; one that expects a refusal calls SignContainer and
// looks at the answer itself.
std::string ContainerVerificationTest::SignedContainer(const std::string& signedValue) {
    std::string container;
    EXPECT_EQ(SignContainer(signedValue, &container), S_OK);
    return container;
}

HRESULT ContainerVerificationTest::SignContainer(const std::string& signedValue,
                                                 std::string* container) {
    // The variant goes in holding the unsigned container and comes back holding what the control
    // put there. Both container and value travel as raw bytes in a BSTR, so the length counts and
    // embedded zero bytes survive.
    const std::string original = NewContainer(files_.get());
    com::Variant blob;
    blob.vt = VT_BSTR;
    blob.bstrVal = com::AllocBstrFromBytes(original.data(), original.size());
    com::Bstr value = com::Bstr::FromBytes(signedValue.data(), signedValue.size());
    BSTR rawValue = value.get();
    com::Variant description;
    // Silent mode, a preset certificate and preference mode 0 are set before each signing, so the
    // call does not depend on what an earlier step of the test left in the control.
    EXPECT_EQ(Call(dispid::setSilentMode, TRUE), S_OK);
    EXPECT_EQ(SetKeyCert(signer_.certDer), S_OK);
    SetPreferenceMode(0);
    const HRESULT hr = Call(dispid::signQVTFileBlob, &blob, &rawValue, "Deed", &description,
                            static_cast<int>(kAttach));
    *container = blob.vt == VT_BSTR ? com::BstrBytes(blob.bstrVal) : std::string();
    return hr;
}

// Works on the fixture's own container object and leaves the handles in handles_, so the caller
// must not release them.
QVT_HANDLE ContainerVerificationTest::Decode(const std::string& encoded, QVT_HANDLE* datum) {
    QVT_HANDLE file = DecodeIn(files_.get(), encoded, datum, &handles_);
    return file;
}

// The container object and the handle list are parameters because a handle belongs to the object
// that issued it: Stamped decodes in the core's object and must release there, not through
// handles_. The list receives file, data and datum in that order, parents first.
QVT_HANDLE ContainerVerificationTest::DecodeIn(IQVTFileMgmt* files, const std::string& encoded,
                                               QVT_HANDLE* datum,
                                               std::vector<QVT_HANDLE>* handles) {
    QVT_HANDLE file = 0;
    EXPECT_EQ(files->DecodeQVTObject(QVTOBJ_FILE, nullptr,
                                     reinterpret_cast<BYTE*>(const_cast<char*>(encoded.data())),
                                     static_cast<DWORD>(encoded.size()), &file),
              S_OK);
    handles->push_back(file);
    *datum = FirstDatumOf(files, file, QVTFILE_DATA, handles);
    return file;
}

QVT_HANDLE ContainerVerificationTest::FirstDatumOf(IQVTFileMgmt* files, QVT_HANDLE object,
                                                   DWORD selector,
                                                   std::vector<QVT_HANDLE>* handles) {
    // Goes in as the selector of the value wanted and is also written by Read, hence a local copy.
    DWORD type = selector;
    ObjectBytes cell(files);
    EXPECT_EQ(cell.Read(object, &type), S_OK);
    QVT_HANDLE data = 0;
    // The value read is itself a handle stored as bytes. Any other size leaves data at 0 instead
    // of copying part of a handle or reading past the end.
    if (cell.Bytes().size() == sizeof data) std::memcpy(&data, cell.Data(), sizeof data);
    handles->push_back(data);
    QVT_HANDLE datum = 0;
    EXPECT_EQ(files->EnumerateQVTObjects(data, QVTDATA_DATUM, 0, &datum, 0), S_OK);
    handles->push_back(datum);
    return datum;
}

// Signing and stamping use different container objects, so the container crosses between them only
// in encoded form: decoded into the core's object, stamped there, and encoded again.
std::string ContainerVerificationTest::Stamped(const std::string& encoded) {
    polenf::testing::CoreTimeStamp core;
    EXPECT_EQ(core.InitResult(), S_OK);
    IQVTFileMgmt* files = core.FileMgmt();
    std::vector<QVT_HANDLE> handles;
    QVT_HANDLE datum = 0;
    const QVT_HANDLE file = DecodeIn(files, encoded, &datum, &handles);
    std::string resultText;
    EXPECT_EQ(core.Stamp(file, datum, "Loopback", {0x30, 0x03, 0x0A, 0x01, 0x00}, &resultText),
              S_OK)
        << resultText;
    ObjectBytes bytes(files);
    EXPECT_EQ(bytes.EncodeFile(file), S_OK);
    std::string stamped(bytes.Bytes().begin(), bytes.Bytes().end());
    // Children go before parents: the list is file, data, datum, so the datum is released first
    // and the file last. This has to come after EncodeFile and before the core, which owns the
    // container object, leaves scope. Handles left at 0 by a failed step are skipped.
    for (auto it = handles.rbegin(); it != handles.rend(); ++it) {
        if (*it != 0) files->ReleaseQVTObject(*it);
    }
    return stamped;
}

std::vector<std::vector<Token>> ContainerVerificationTest::TakeLists(QVT_HANDLE datum) {
    std::vector<std::vector<Token>> lists;
    for (;;) {
        Handle list(files_.get());
        // Starts from 0 on each pass, asking for the first list again, because the pass before
        // removed the one it read. The loop ends when the call fails or no list is left.
        if (FAILED(files_->EnumerateQVTObjects(datum, QVTDATUM_OPLISTS, 0, list.Out(), 0)) ||
            list.Get() == 0) {
            break;
        }
        std::vector<Token> tokens;
        Handle operation(files_.get());
        for (;;) {
            QVT_HANDLE next = 0;
            EXPECT_EQ(files_->EnumerateQVTObjects(list.Get(), QVTOPLIST_OPERATIONS, operation.Get(),
                                                  &next, 1),
                      S_OK);
            operation.Take();
            operation.Reset(next);
            if (next == 0) break;
            Token token;
            // Asks for the operation's value; Read then replaces it with the value's actual type,
            // such as QVTOPLIST_OP_TIMESTAMP, which is the kind MakeTokens compares and AddList
            // writes back.
            token.kind = QVTOP_VALUE;
            ObjectBytes value(files_.get());
            EXPECT_EQ(value.Read(next, &token.kind), S_OK);
            token.value.assign(value.Bytes().begin(), value.Bytes().end());
            tokens.push_back(std::move(token));
        }
        QVT_HANDLE after = 0;
        EXPECT_EQ(files_->RemoveQVTObject(datum, list.Get(), &after), S_OK);
        // The removal hands back the list that follows. The loop restarts from the first list
        // anyway, so that handle is only released.
        if (after != 0) files_->ReleaseQVTObject(after);
        lists.push_back(std::move(tokens));
    }
    return lists;
}

// The list is filled completely before it is attached to the datum. A failed assertion returns
// from this function only, so a caller carries on with a datum that lacks the list.
void ContainerVerificationTest::AddList(QVT_HANDLE datum, const std::vector<Token>& tokens) {
    Handle list(files_.get());
    ASSERT_EQ(files_->CreateQVTObject(QVTOBJ_OPERATION_LIST, 2, list.Out()), S_OK);
    for (const Token& token : tokens) {
        Handle operation(files_.get());
        ASSERT_EQ(files_->CreateQVTObject(QVTOBJ_OPERATION, 2, operation.Out()), S_OK);
        // Copied because the call is given a writable buffer while the token is const.
        std::vector<BYTE> value = token.value;
        ASSERT_EQ(files_->SetQVTObjectValues(operation.Get(), token.kind, value.data(),
                                             static_cast<DWORD>(value.size())),
                  S_OK);
        ASSERT_EQ(
            files_->AddAfterQVTObject(list.Get(), QVTOPLIST_OPERATIONS, 0, operation.Out(), 1),
            S_OK);
    }
    ASSERT_EQ(files_->AddAfterQVTObject(datum, QVTDATUM_OPLISTS, 0, list.Out(), 1), S_OK);
}

// Must run before FreshDatum, and so before WalkCmsSignature and SignedOver, which all start from
// encoded_. The signed and stamped container has a list with the signature record and a further
// list with the time stamp; both tokens are kept for tests to arrange anew. If a kind occurs more
// than once, the last one is kept.
void ContainerVerificationTest::MakeTokens() {
    QVT_HANDLE datum = 0;
    const QVT_HANDLE file = Decode(Stamped(SignedContainer()), &datum);
    for (const auto& list : TakeLists(datum)) {
        for (const Token& token : list) {
            if (token.kind == QVTOPLIST_OP_SIGNATURE_RECORD) signature_ = token;
            if (token.kind == QVTOPLIST_OP_TIMESTAMP) timeStamp_ = token;
        }
    }
    ASSERT_FALSE(signature_.value.empty());
    ASSERT_FALSE(timeStamp_.value.empty());
    // Encoded only after TakeLists has removed the lists, so encoded_ holds the datum's value and
    // no operations.
    encoded_ = Encoded(file);
}

std::string ContainerVerificationTest::Encoded(QVT_HANDLE file) {
    ObjectBytes bytes(files_.get());
    EXPECT_EQ(bytes.EncodeFile(file), S_OK);
    return {bytes.Bytes().begin(), bytes.Bytes().end()};
}

Walked ContainerVerificationTest::WalkCmsSignature(const std::filesystem::path& der) {
    const auto bytes = qvt::test::ReadFile(der);
    QVT_HANDLE file = 0;
    const QVT_HANDLE datum = FreshDatum(&file);
    // The kind is QVTOPLIST_OP_SIGNATURE, a bare CMS signature, unlike the
    // QVTOPLIST_OP_SIGNATURE_RECORD that the control's own signing leaves and MakeTokens keeps.
    AddList(datum, {{QVTOPLIST_OP_SIGNATURE, std::vector<BYTE>(bytes.begin(), bytes.end())}});
    return Walk(file, datum);
}

void ContainerVerificationTest::WalkSignedWithBitmap(LONG type, const std::vector<BYTE>& bitmap,
                                                     Walked* walked) {
    // Type and content must be set before SignedContainer, since the control takes the bitmap up
    // while signing. The result goes out through a pointer because fatal assertions need a
    // function returning void.
    ASSERT_EQ(Call(dispid::setBitmapFileType, type), S_OK);
    com::Variant content;
    content.vt = VT_BSTR;
    content.bstrVal = com::AllocBstrFromBytes(bitmap.data(), bitmap.size());
    ASSERT_EQ(Call(dispid::setBitmapFileContent, &content), S_OK);
    QVT_HANDLE datum = 0;
    const QVT_HANDLE file = Decode(SignedContainer(), &datum);
    *walked = Walk(file, datum);
    ASSERT_EQ(walked->hr, S_OK) << std::hex << walked->hr;
    // Fatal, because calling front() on an empty vector would be undefined.
    ASSERT_EQ(walked->Results(), 1u);
    const engine::CVerfResult& result = walked->levels.front().front();
    EXPECT_EQ(result.m_hrDataIntegrity, S_OK) << std::hex << result.m_hrDataIntegrity;
}

Walked ContainerVerificationTest::Walk(QVT_HANDLE file, QVT_HANDLE datum, const std::string& value,
                                       const char* signatureType) {
    // The context only points at the fixture's objects and at walked.lastSignature, so walked is
    // declared first and outlives it. The outcome of the walk is returned in hr without being
    // checked, which lets tests examine failing walks; only opening the file data is expected to
    // succeed.
    Walked walked;
    engine::VerificationContext context;
    context.files = files_.get();
    context.enforcement = enforcement_.get();
    context.util = &util_;
    context.control = controlObject_.get();
    context.silent = true;
    context.signatureType = signatureType;
    context.verfProvName = "Verification Provider";
    context.verfProvType = 1;
    context.lastSignature = &walked.lastSignature;
    OperationState state;
    engine::FileData fdd(files_.get());
    EXPECT_TRUE(SUCCEEDED(engine::InitFDD(files_.get(), state, {}, {}, nullptr,
                                          engine::FddMode::Read, nullptr, file, &fdd)));
    // Running result the walk updates; the tests look at walked.hr and the levels, so it is
    // dropped.
    HRESULT running = S_OK;
    walked.hr = engine::VerifyAllSigners(
        context, fdd, datum,
        std::span<const BYTE>(reinterpret_cast<const BYTE*>(value.data()), value.size()), nullptr,
        &running, &walked.levels, &walked.updated);
    return walked;
}

QVT_HANDLE ContainerVerificationTest::FreshDatum(QVT_HANDLE* file) {
    // Decodes encoded_ anew on each call, so lists added to one datum do not show up in the next.
    QVT_HANDLE datum = 0;
    *file = Decode(encoded_, &datum);
    return datum;
}

// `earlier` is taken by value because the attributes need a writable pointer into it, which stays
// valid until Sign3_1 returns. Two earlier results of S_OK are passed as nVerifyPrev 2 with a
// pointer to both.
void ContainerVerificationTest::SignDatum(QVT_HANDLE file, QVT_HANDLE datum,
                                          std::vector<HRESULT> earlier) {
    EXPECT_EQ(Call(dispid::setSilentMode, TRUE), S_OK);
    EXPECT_EQ(SetKeyCert(signer_.certDer), S_OK);
    SetPreferenceMode(0);
    polenf::_SignatureAttributes3_1 attributes{};
    attributes.nVerifyPrev = static_cast<LONG>(earlier.size());
    attributes.phrVerfOfPrevs = earlier.data();
    QVT_HANDLE element = 0;
    // Passed in and out: policy enforcement may put another datum handle here, and one that
    // differs from the caller's is added to handles_ below so that it is released too.
    QVT_HANDLE target = datum;
    BSTR description = nullptr;
    EXPECT_EQ(enforcement_->Sign3_1(1, polenf::QVTPOLENF_ONERR_STOP, file, &target, nullptr,
                                    nullptr, 0, "deed", controlObject_.get(), 25, &attributes,
                                    &element, &description),
              S_OK)
        << com::BstrToUtf8(description);
    SysFreeString(description);
    if (target != datum) handles_.push_back(target);
}

// Builds the layers from the inside out: the stamped datum gets its signature lists, the sign-over
// mode wraps it in an outer datum, and that one is signed. With `inner` 2 the datum carries the
// same signature_ token in two lists. `earlier` is recorded as given and not compared with
// `inner`, so a test can make them disagree.
QVT_HANDLE ContainerVerificationTest::SignedOver(size_t inner, const std::vector<HRESULT>& earlier,
                                                 QVT_HANDLE* outer, QVT_HANDLE* innerDatum) {
    QVT_HANDLE file = 0;
    const QVT_HANDLE signedDatum = FreshDatum(&file);
    for (size_t i = 0; i < inner; ++i) AddList(signedDatum, {signature_});
    {
        // The block ends the FileData before the file is read again. From then on the file's first
        // datum is the new outer one, and the stamped datum is reached through the outer datum's
        // value.
        OperationState state;
        engine::FileData fdd(files_.get());
        EXPECT_TRUE(SUCCEEDED(engine::InitFDD(files_.get(), state, {}, {}, nullptr,
                                              engine::FddMode::SignOver, nullptr, file, &fdd)));
    }
    *outer = FirstDatumOf(files_.get(), file, QVTFILE_DATA, &handles_);
    SignDatum(file, *outer, earlier);
    *innerDatum = FirstDatumOf(files_.get(), *outer, QVTDATUM_VALUE, &handles_);
    return file;
}

std::string ContainerVerificationTest::OpensslName(const char* which) {
    const fs::path der = scratch_.Path() / "signer.der";
    qvt::test::WriteFile(der, signer_.certDer);
    const auto printed =
        qvt::test::Openssl({"x509", "-inform", "DER", "-in", der.string(), "-noout", which});
    std::string text = printed.output;
    // Cuts the name out of the printed line: "subject=O = Org, CN = Some Signer, C = XX" gives
    // "Some Signer". It ends at the first comma or line break, or at the end of the text if there
    // is neither; a line without a common name gives an empty string.
    const size_t cn = text.find("CN = ");
    if (cn == std::string::npos) return {};
    text = text.substr(cn + 5);
    return text.substr(0, text.find_first_of(",\r\n"));
}

com::Variant Strings(const std::vector<std::string>& items, VARTYPE vt) {
    com::Variant value;
    // The tag is set as the caller asks, while the array always holds BSTRs, so a test can hand
    // over an array whose declared type does not match its elements.
    value.vt = vt;
    value.parray = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(items.size()));
    for (size_t i = 0; i < items.size(); ++i) {
        LONG index = static_cast<LONG>(i);
        com::Bstr item = com::Bstr::FromBytes(items[i].data(), items[i].size());
        // SafeArrayPutElement stores its own copy of the string, so `item` may free its BSTR at
        // the end of each pass.
        EXPECT_EQ(SafeArrayPutElement(value.parray, &index, item.get()), S_OK);
    }
    return value;
}

std::vector<LONG> Longs(const VARIANT& value) {
    std::vector<LONG> out;
    // The type must match exactly: a by-reference array or one of another element type gives an
    // empty vector.
    if (value.vt != (VT_ARRAY | VT_I4)) return out;
    // These starting bounds describe an empty array, so if the bounds cannot be read the loop does
    // not run. Bounds 0 and 2 give three elements.
    LONG lower = 0, upper = -1;
    SafeArrayGetLBound(value.parray, 1, &lower);
    SafeArrayGetUBound(value.parray, 1, &upper);
    for (LONG i = lower; i <= upper; ++i) {
        LONG element = 0;
        SafeArrayGetElement(value.parray, &i, &element);
        out.push_back(element);
    }
    return out;
}

}  // namespace qvt::zulbnr::test
