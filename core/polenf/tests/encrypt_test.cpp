// Encryption and decryption through the enforcement core: a datum encrypted for three
// recipients whose details come from the encryption control (the caller's, or one the core
// makes by ProgID), opened by openssl with each recipient's key and by our own decryption;
// data handed in from outside; what a failed encryption leaves; and the codes of the steps
// for input they refuse. The container object, the providers and the control are the real
// servers, registered in a fresh system root.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "EnvelopeFixture.h"
#include "QVTPEImpl.h"
#include "com/dispatch_driver.h"
#include "testing/Files.h"
#include "testing/Servers.h"
#include "testing/Tool.h"
#include "ui/script.h"
#include "win/paths.h"

namespace {

namespace fs = std::filesystem;
using namespace qvt::polenf;
using qvt::com::Variant;
using qvt::test::Bytes;
using workbench::test::Recipient;

constexpr char kAes128[] = "2.16.840.1.101.3.4.1.2";
constexpr char kProgId[] = "ZEDIVAZ.ZedivazCtrl.1";
// The control's members this test presets.
constexpr DISPID kSetEncrProvider = 4;
constexpr DISPID kSetEncrAlgorithm = 5;
constexpr DISPID kAddRecipient = 7;

// Three recipients and one that is not among them, made by openssl once per program.
const std::vector<Recipient>& People() {
    static const std::vector<Recipient> people = {
        workbench::test::MakeKeyPair("Alice Enc", "0x21", "keyEncipherment"),
        workbench::test::MakeKeyPair("Bob Enc", "0x22", "keyEncipherment"),
        workbench::test::MakeKeyPair("Carol Enc", "0x23", "keyEncipherment"),
        workbench::test::MakeKeyPair("Mallory Enc", "0x24", "keyEncipherment"),
    };
    return people;
}

// The core with its encryption steps at hand.
class EncryptionCore : public CQVTPEImpl {
public:
    using CQVTPEImpl::GetEncrDetails;
    using CQVTPEImpl::PerformDecrypt;
    using CQVTPEImpl::PerformEncrypt;
    using CQVTPEImpl::PrepareDecryptData;
    using CQVTPEImpl::PrepareEncryptData;
};

class EncryptionStepsTest : public workbench::test::EnvelopeTest {
protected:
    void SetUp() override {
        EnvelopeTest::SetUp();
        for (const char* server : {QVTFF_SERVER, VQWBUTIL_SERVER, KQWBUTIL_SERVER}) {
            ASSERT_EQ(qvt::test::RegisterServer(server), S_OK) << server;
        }
        core_ = std::make_unique<EncryptionCore>();
        ASSERT_EQ(core_->InitResult(), S_OK);
        files_ = core_->FileMgmt();
    }
    void TearDown() override {
        for (auto it = handles_.rbegin(); it != handles_.rend(); ++it)
            files_->ReleaseQVTObject(*it);
        control_.ReleaseDispatch();
        core_.reset();
        EnvelopeTest::TearDown();
    }

    // The registered control made by its ProgID, preset with the provider, AES-128 and the
    // first three people as recipients.
    void PresetControl(const char* provider = MS_ENH_RSA_AES_PROV) {
        ASSERT_EQ(qvt::test::RegisterServer(ZEDIVAZ_MODULE), S_OK);
        ASSERT_EQ(control_.CreateDispatch(kProgId), S_OK);
        Variant result;
        Variant description;
        ASSERT_EQ(control_.InvokeMethod(kSetEncrProvider, &result, provider,
                                        static_cast<int>(PROV_RSA_AES), &description),
                  S_OK);
        ASSERT_EQ(control_.InvokeMethod(kSetEncrAlgorithm, &result, "", "aes128", &description),
                  S_OK);
        for (size_t i = 0; i < 3; ++i) {
            const fs::path file = File("recipient" + std::to_string(i) + ".cer");
            qvt::test::WriteFile(file, People()[i].certDer);
            ASSERT_EQ(control_.InvokeMethod(kAddRecipient, &result, file.string(), Variant(0),
                                            &description),
                      S_OK);
            ASSERT_EQ(result.lVal, S_OK);
        }
    }

    QVT_HANDLE Keep(QVT_HANDLE handle) {
        handles_.push_back(handle);
        return handle;
    }

    // A container file of the core's container object with one datum, holding the content
    // when one is given; the datum's handle.
    QVT_HANDLE MakeDatum(const std::string* content, DWORD kind = QVTDATUM_VALUE_BYTES) {
        QVT_HANDLE data = 0;
        QVT_HANDLE datum = 0;
        EXPECT_EQ(files_->CreateQVTObject(QVTOBJ_FILE, 2, &file_), S_OK);
        Keep(file_);
        EXPECT_EQ(files_->CreateQVTObject(QVTOBJ_DATA, 2, &data), S_OK);
        EXPECT_EQ(files_->CreateQVTObject(QVTOBJ_DATUM, 2, &datum), S_OK);
        Keep(data);
        Keep(datum);
        if (content != nullptr) {
            EXPECT_EQ(files_->SetQVTObjectValues(
                          datum, kind, reinterpret_cast<BYTE*>(const_cast<char*>(content->data())),
                          static_cast<DWORD>(content->size())),
                      S_OK);
        }
        EXPECT_EQ(files_->AddAfterQVTObject(data, QVTDATA_DATUM, 0, &datum, 1), S_OK);
        EXPECT_EQ(files_->SetQVTObjectValues(file_, QVTFILE_DATA, reinterpret_cast<BYTE*>(&data),
                                             sizeof data),
                  S_OK);
        return datum;
    }

    Bytes Encode(DWORD type, QVT_HANDLE object) {
        BYTE* der = nullptr;
        DWORD size = 0;
        EXPECT_EQ(files_->EncodeQVTObject(type, object, nullptr, &der, &size), S_OK);
        Bytes bytes(der, der + size);
        files_->QVTFree(der);
        return bytes;
    }

    // The request of an Encrypt call on the datum, with the caller's control when given.
    void StartEncryption(CQVTPERequest& request, QVT_HANDLE datum, IDispatch* caller) {
        request.eOperation = QVTOp_Encryption;
        request.eOnErr = QVTPOLENF_ONERR_STOP;
        request.bSilent = 1;
        request.piCaller = caller;
        request.hQVTFile = file_;
        request.hQVTDatum = datum;
        request.Append(QVTOp_Encryption);
    }

    // Decrypts the datum through the core into memory; the opened bytes.
    HRESULT Decrypt(QVT_HANDLE datum, Bytes* opened) {
        CQVTPERequest request;
        request.eOperation = QVTOp_Decryption;
        request.eOnErr = QVTPOLENF_ONERR_STOP;
        request.bSilent = 1;
        request.hQVTFile = file_;
        request.hQVTDatum = datum;
        QVT_OP_INFO& record = request.Append(QVTOp_Decryption);
        record.pOutData = ZUL_DATA_BLOB{};
        BSTR description = nullptr;
        const HRESULT hr = core_->EnforcePolicy(1, request, &description);
        SysFreeString(description);
        if (record.pOutData->pbData != nullptr) {
            opened->assign(record.pOutData->pbData,
                           record.pOutData->pbData + record.pOutData->cbData);
        }
        core_->FreeOpInfo(request);
        return hr;
    }

    // The "Zul" files left in the private temporary folder.
    static std::vector<std::string> LeftTemporaryFiles() {
        char folder[MAX_PATH] = {};
        EXPECT_NE(GetTempPath(MAX_PATH, folder), 0u);
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("Zul", 0) == 0) left.push_back(name);
        }
        return left;
    }

    std::unique_ptr<EncryptionCore> core_;
    IQVTFileMgmt* files_ = nullptr;
    QVT_HANDLE file_ = 0;
    std::vector<QVT_HANDLE> handles_;
    qvt::com::DispatchDriver control_;
};

// The datum, encrypted for the three recipients the caller's control names, becomes a new
// datum whose value and recipient information are the two halves of enveloped data: each
// recipient's key opens it with openssl and finds the DER of the datum as it was; a fourth
// key does not; our decryption with the recipients' keys in their containers gives the same.
TEST_F(EncryptionStepsTest, EncryptedForThreeRecipientsOpensWithEachKeyAndOurDecryption) {
    PresetControl();
    const std::string content = "Board minutes, not for circulation.";
    const QVT_HANDLE datum = MakeDatum(&content);
    const Bytes original = Encode(QVTOBJ_DATUM, datum);

    CQVTPERequest request;
    StartEncryption(request, datum, control_.get());
    BSTR description = nullptr;
    ASSERT_EQ(core_->EnforcePolicy(1, request, &description), S_OK);
    SysFreeString(description);
    QVT_OP_ENCRYPT& details = request.Operations().front()->Encrypt();
    ASSERT_EQ(details.nRecipients(), 3u);
    ASSERT_EQ(details.pbstrRecipientNames.size(), 3u);
    EXPECT_EQ(details.pbstrRecipientNames[1].Utf8(), "Bob Enc");
    EXPECT_EQ(details.bstrEncrAlgo.Utf8(), kAes128);
    const QVT_HANDLE encrypted = Keep(request.hQVTDatum);
    ASSERT_NE(encrypted, datum);
    // The first encryption of the request answers its new operation list.
    const QVT_HANDLE list = Keep(details.hNewElem);
    ZUL_DATA_BLOB info{};
    ASSERT_EQ(core_->FFOpns().GetRecipientInfo(list, &info), S_OK);
    const Bytes recipientInfos(info.pbData, info.pbData + info.cbData);
    files_->QVTFree(info.pbData);
    core_->FreeOpInfo(request);

    const Bytes value = [&] {
        DWORD type = QVTDATUM_VALUE;
        BYTE* bytes = nullptr;
        DWORD size = 0;
        EXPECT_EQ(files_->GetQVTObjectValues(encrypted, &type, &bytes, &size), S_OK);
        EXPECT_EQ(type, QVTDATUM_VALUE_ENCRYPTED);
        Bytes copy(bytes, bytes + size);
        files_->QVTFree(bytes);
        return copy;
    }();
    const fs::path enveloped = File("enveloped.der");
    qvt::test::WriteFile(enveloped, EnvelopedData({value, recipientInfos}));
    for (size_t i = 0; i < People().size(); ++i) {
        const fs::path opened = File("opened" + std::to_string(i));
        const auto result =
            qvt::test::Openssl({"cms", "-decrypt", "-inform", "DER", "-in", enveloped.string(),
                                "-inkey", People()[i].keyPem.string(), "-recip",
                                People()[i].certPem.string(), "-out", opened.string()});
        if (i == 3) {
            EXPECT_NE(result.exitCode, 0) << "a key that is not a recipient's opened it";
        } else {
            ASSERT_EQ(result.exitCode, 0) << result.errors;
            EXPECT_EQ(qvt::test::ReadFile(opened), original) << i;
        }
    }

    for (size_t i = 0; i < 3; ++i) Hold(People()[i], ("recipient " + std::to_string(i)).c_str());
    Bytes opened;
    ASSERT_EQ(Decrypt(encrypted, &opened), S_OK);
    EXPECT_EQ(opened, original);
    EXPECT_TRUE(LeftTemporaryFiles().empty());
}

struct OutsideDataCase {
    const char* name;
    bool inFile;
};

void PrintTo(const OutsideDataCase& c, std::ostream* os) { *os << c.name; }

class OutsideDataTest : public EncryptionStepsTest,
                        public ::testing::WithParamInterface<OutsideDataCase> {};

// Data handed in (in memory or as a file) becomes the value of a datum that has none and is
// encrypted with it; the request's temporary files are gone when it ends.
TEST_P(OutsideDataTest, DataHandedInIsEncryptedAsTheDatumsValue) {
    PresetControl();
    const std::string content = "Salary review 2027.";
    const QVT_HANDLE datum = MakeDatum(nullptr);
    const fs::path input = File("input.txt");
    qvt::test::WriteFile(input, content);
    std::string inputName = input.string();
    ZUL_DATA_BLOB blob{static_cast<DWORD>(content.size()),
                       reinterpret_cast<BYTE*>(const_cast<char*>(content.data()))};

    CQVTPERequest request;
    StartEncryption(request, datum, control_.get());
    if (GetParam().inFile) {
        request.szDataFile = inputName.data();
    } else {
        request.pData = &blob;
    }
    BSTR description = nullptr;
    ASSERT_EQ(core_->EnforcePolicy(1, request, &description), S_OK);
    SysFreeString(description);
    const QVT_HANDLE encrypted = Keep(request.hQVTDatum);
    Keep(request.Operations().front()->Encrypt().hNewElem);
    core_->FreeOpInfo(request);
    EXPECT_TRUE(LeftTemporaryFiles().empty());

    for (size_t i = 0; i < 3; ++i) Hold(People()[i], ("recipient " + std::to_string(i)).c_str());
    Bytes opened;
    ASSERT_EQ(Decrypt(encrypted, &opened), S_OK);
    QVT_HANDLE copy = 0;
    ASSERT_EQ(files_->DecodeQVTObject(QVTOBJ_DATUM, nullptr, opened.data(),
                                      static_cast<DWORD>(opened.size()), &copy),
              S_OK);
    Keep(copy);
    DWORD type = QVTDATUM_VALUE;
    BYTE* bytes = nullptr;
    DWORD size = 0;
    ASSERT_EQ(files_->GetQVTObjectValues(copy, &type, &bytes, &size), S_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), size), content);
    files_->QVTFree(bytes);
    // The caller's file stays.
    EXPECT_TRUE(fs::exists(input));
}

INSTANTIATE_TEST_SUITE_P(Encryption, OutsideDataTest,
                         ::testing::Values(OutsideDataCase{"InMemory", false},
                                           OutsideDataCase{"InAFile", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A provider that refuses leaves the container as it was: the datum keeps its place and has
// no value again, and no temporary file stays.
TEST_F(EncryptionStepsTest, FailedEncryptionLeavesTheContainerAsItWas) {
    PresetControl("No Such Provider");
    const QVT_HANDLE datum = MakeDatum(nullptr);
    const Bytes before = Encode(QVTOBJ_FILE, file_);
    const fs::path input = File("input.txt");
    qvt::test::WriteFile(input, std::string("Draft."));
    std::string inputName = input.string();

    CQVTPERequest request;
    StartEncryption(request, datum, control_.get());
    request.szDataFile = inputName.data();
    BSTR description = nullptr;
    EXPECT_TRUE(FAILED(core_->EnforcePolicy(1, request, &description)));
    SysFreeString(description);
    EXPECT_EQ(request.hQVTDatum, datum);
    core_->FreeOpInfo(request);
    EXPECT_EQ(Encode(QVTOBJ_FILE, file_), before);
    DWORD type = QVTDATUM_VALUE;
    EXPECT_EQ(files_->GetQVTObjectValues(datum, &type, nullptr, nullptr), QVT_E_VALUE_NOT_SET);
    EXPECT_TRUE(LeftTemporaryFiles().empty());
}

// A device that fills while the encryption writes its output (here the process's file size
// limit, which fails a write as a full device does): the request fails as a write failure,
// "Error writing file." of the encryption family (it read "Error in ASN1 operation."), and
// the container stays as it was, with no temporary file left. The limit lets the prepared
// datum be written whole and stops the ciphertext (the datum padded to whole AES blocks), or
// the enveloped content that holds it.
struct FullDeviceCase {
    const char* name;
    bool ciphertextFits;
};

void PrintTo(const FullDeviceCase& c, std::ostream* os) { *os << c.name; }

class FullDeviceTest : public EncryptionStepsTest,
                       public ::testing::WithParamInterface<FullDeviceCase> {};

TEST_P(FullDeviceTest, EncryptionFailsAsAWriteFailure) {
    PresetControl();
    const std::string content(200000, 'x');
    // The datum's encoding is the same whether its value is in memory or in a file.
    const size_t datumSize = Encode(QVTOBJ_DATUM, MakeDatum(&content)).size();
    const size_t ciphertextSize = (datumSize / 16 + 1) * 16;
    const QVT_HANDLE datum = MakeDatum(nullptr);
    const Bytes before = Encode(QVTOBJ_FILE, file_);
    const fs::path input = File("input.txt");
    qvt::test::WriteFile(input, content);
    std::string inputName = input.string();

    CQVTPERequest request;
    StartEncryption(request, datum, control_.get());
    request.szDataFile = inputName.data();
    BSTR description = nullptr;
    HRESULT hr = S_OK;
    {
        const qvt::test::FileSizeLimit full(GetParam().ciphertextFits ? ciphertextSize : datumSize);
        hr = core_->EnforcePolicy(1, request, &description);
    }
    EXPECT_EQ(hr, static_cast<HRESULT>(0x8004c016));
    SysFreeString(description);
    EXPECT_EQ(request.hQVTDatum, datum);
    core_->FreeOpInfo(request);
    EXPECT_EQ(Encode(QVTOBJ_FILE, file_), before);
    DWORD type = QVTDATUM_VALUE;
    EXPECT_EQ(files_->GetQVTObjectValues(datum, &type, nullptr, nullptr), QVT_E_VALUE_NOT_SET);
    EXPECT_TRUE(LeftTemporaryFiles().empty());
}

INSTANTIATE_TEST_SUITE_P(Encryption, FullDeviceTest,
                         ::testing::Values(FullDeviceCase{"Ciphertext", false},
                                           FullDeviceCase{"EnvelopedContent", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The details step through a control the core makes ------------------------------------

struct DetailsCase {
    const char* name;
    QVT_POLICY_OPERATION_ENUM type;
    size_t policyRecipients;  // the first of People()
    const char* cipher;
    const char* provider;
    HRESULT expected;
};

void PrintTo(const DetailsCase& c, std::ostream* os) { *os << c.name; }

class DetailsTest : public EncryptionStepsTest,
                    public ::testing::WithParamInterface<DetailsCase> {};

// Without a caller's control, the core asks one it made by ProgID, which has no presets: what
// a policy put into the record is all there is. Without any recipient that control asks the
// user ("Choose Recipients", 300), who cancels here.
TEST_P(DetailsTest, CreatedControlAnswersWhatThePolicyFixed) {
    const DetailsCase& c = GetParam();
    ASSERT_EQ(qvt::test::RegisterServer(ZEDIVAZ_MODULE), S_OK);
    qvt::ui::SetBackend(qvt::ui::BackendKind::Scripted);
    qvt::ui::TestScript().Clear();
    qvt::ui::SetFailureHandler([](const std::string& message) { ADD_FAILURE() << message; });
    if (c.type == QVTOp_Encryption && c.policyRecipients == 0) {
        qvt::ui::TestScript().On(300).Click(2);
    }
    CQVTPERequest request;
    request.eOperation = c.type;
    QVT_OP_INFO& record = request.Append(c.type);
    if (c.type == QVTOp_Encryption) {
        QVT_OP_ENCRYPT& details = record.Encrypt();
        for (size_t i = 0; i < c.policyRecipients; ++i) {
            details.pbstrRecipientCerts.push_back(
                qvt::com::Bstr::FromBytes(People()[i].certDer.data(), People()[i].certDer.size()));
        }
        details.bstrEncrAlgo = qvt::com::Bstr::FromUtf8(c.cipher);
        details.bstrProvName = qvt::com::Bstr::FromUtf8(c.provider);
    }
    EXPECT_EQ(core_->GetEncrDetails(request, record, 0), c.expected);
    if (c.type == QVTOp_Encryption) {
        QVT_OP_ENCRYPT& details = record.Encrypt();
        EXPECT_EQ(details.nRecipients(), c.policyRecipients);
        if (c.policyRecipients != 0) {
            EXPECT_EQ(details.pbstrRecipientNames.front().Utf8(), "Alice Enc");
        }
    }
    EXPECT_TRUE(qvt::ui::TestScript().Empty());
    qvt::ui::TestScript().Clear();
    qvt::ui::SetFailureHandler(nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Encryption, DetailsTest,
    ::testing::Values(DetailsCase{"NotAnEncryption", QVTOp_Decryption, 0, "", "",
                                  static_cast<HRESULT>(0x800499c9)},
                      DetailsCase{"NoRecipientsChoiceCancelled", QVTOp_Encryption, 0, kAes128, "P",
                                  static_cast<HRESULT>(0x800704C7)},
                      DetailsCase{"NoCipher", QVTOp_Encryption, 2, "", "P",
                                  static_cast<HRESULT>(0x800499d9)},
                      DetailsCase{"NoProvider", QVTOp_Encryption, 2, kAes128, "",
                                  static_cast<HRESULT>(0x800499cb)},
                      DetailsCase{"Complete", QVTOp_Encryption, 3, kAes128, "P", S_OK}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EncryptionStepsTest, DetailsWithoutAnyControlSayTheComponentIsAbsent) {
    CQVTPERequest request;
    QVT_OP_INFO& record = request.Append(QVTOp_Encryption);
    EXPECT_EQ(core_->GetEncrDetails(request, record, 0), static_cast<HRESULT>(0x8004981a));
}

// ---- Input the steps refuse -------------------------------------------------------------------

struct RefusalCase {
    const char* name;
    enum Step { kPrepareEncrypt, kPrepareDecrypt, kDecrypt } step;
    QVT_POLICY_OPERATION_ENUM record;
    enum Value { kNone, kPlain, kEncrypted } value;
    HRESULT expected;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class RefusalTest : public EncryptionStepsTest,
                    public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusalTest, StepAnswersItsCode) {
    const RefusalCase& c = GetParam();
    // A SEQUENCE stands for encrypted content; no operation list names its recipients.
    const std::string encrypted("\x30\x03\x02\x01\x00", 5);
    const std::string plain = "Plain text.";
    const QVT_HANDLE datum = c.value == RefusalCase::kNone ? MakeDatum(nullptr)
                             : c.value == RefusalCase::kPlain
                                 ? MakeDatum(&plain)
                                 : MakeDatum(&encrypted, QVTDATUM_VALUE_ENCRYPTED);
    const Bytes before = Encode(QVTOBJ_FILE, file_);
    CQVTPERequest request;
    request.hQVTFile = file_;
    request.hQVTDatum = datum;
    QVT_OP_INFO& record = request.Append(c.record);
    request.eOperation = c.record;
    HRESULT hr = E_FAIL;
    switch (c.step) {
        case RefusalCase::kPrepareEncrypt:
            hr = core_->PrepareEncryptData(request, &record, 1);
            break;
        case RefusalCase::kPrepareDecrypt:
            hr = core_->PrepareDecryptData(request, &record, 1);
            break;
        case RefusalCase::kDecrypt:
            record.pOutData = ZUL_DATA_BLOB{};
            hr = core_->PerformDecrypt(request, record);
            break;
    }
    EXPECT_EQ(hr, c.expected);
    EXPECT_EQ(Encode(QVTOBJ_FILE, file_), before);
    core_->FreeOpInfo(request);
    EXPECT_TRUE(LeftTemporaryFiles().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Encryption, RefusalTest,
    ::testing::Values(
        RefusalCase{"EncryptDataForADecryption", RefusalCase::kPrepareEncrypt, QVTOp_Decryption,
                    RefusalCase::kPlain, static_cast<HRESULT>(0x800499a9)},
        RefusalCase{"NothingToEncrypt", RefusalCase::kPrepareEncrypt, QVTOp_Encryption,
                    RefusalCase::kNone, static_cast<HRESULT>(0x800499a6)},
        RefusalCase{"DecryptDataForAnEncryption", RefusalCase::kPrepareDecrypt, QVTOp_Encryption,
                    RefusalCase::kEncrypted, static_cast<HRESULT>(0x80049a29)},
        RefusalCase{"NothingToDecrypt", RefusalCase::kPrepareDecrypt, QVTOp_Decryption,
                    RefusalCase::kNone, static_cast<HRESULT>(0x80049a26)},
        RefusalCase{"PlainValueIsNotDecrypted", RefusalCase::kPrepareDecrypt, QVTOp_Decryption,
                    RefusalCase::kPlain, static_cast<HRESULT>(0x80049a29)},
        RefusalCase{"NoRecipientInformation", RefusalCase::kDecrypt, QVTOp_Decryption,
                    RefusalCase::kEncrypted, static_cast<HRESULT>(0x80049a67)}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
