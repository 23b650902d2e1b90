// Policy enforcement: the object created through the component runtime (argument checks,
// FreeObject, GetDetailedError, the evaluation of IsEncryptAllowed, the revocation output of
// VerifySign, ShowPolicyText) and its core (requests without a container, the judgement of
// a certificate validation inside a longer request, the storing of a certificate chain).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "LoopbackTsa.h"
#include "QVTPEImpl.h"
#include "PresetControl.h"
#include "QVTPolEnf.h"
#include "com/runtime.h"
#include "polenf/IQVTPolEnf.h"
#include "testing/Files.h"
#include "testing/Registry.h"
#include "testing/Servers.h"
#include "testing/Tool.h"
#include "ui/testing/scripted_test.h"
#include "win/reg_key.h"

namespace {

namespace fs = std::filesystem;
using namespace qvt::polenf;

// This is the HRESULT form of the Win32 code ERROR_CANCELLED (0x4c7, decimal 1223). Tests below
// expect it when the scripted user presses Cancel.
constexpr HRESULT kCancelled = static_cast<HRESULT>(0x800704c7);

// A self-signed certificate made by the openssl command, as DER bytes.
std::string MakeCertificate(const fs::path& folder) {
    // Both files get fixed names in the given folder, so a second call with the same folder
    // replaces the first certificate.
    const fs::path der = folder / "signer.der";
    const fs::path key = folder / "signer.key";
    // The key comes from the test key cache, so openssl has only a certificate to sign here.
    // overwrite_existing lets the copy succeed when an earlier call left a signer.key behind.
    fs::copy_file(qvt::test::CachedKey("policy signer"), key, fs::copy_options::overwrite_existing);
    // The validity runs 30 days from the moment of the run, so the certificate is current in each
    // test. The CN given here is the subject name the prompt test expects to read back.
    const auto made =
        qvt::test::Openssl({"req", "-x509", "-key", key.string(), "-outform", "DER", "-out",
                            der.string(), "-days", "30", "-subj", "/CN=Policy Signer/O=QVT Tests"});
    // ASSERT cannot be used in a function that returns a value, so a failed openssl run is
    // recorded with its error text and the function carries on.
    EXPECT_EQ(made.exitCode, 0) << made.errors;
    const auto bytes = qvt::test::ReadFile(der);
    // The string serves as a byte container. Building it from the iterator range keeps zero bytes,
    // which DER may contain and a C string would cut at.
    return std::string(bytes.begin(), bytes.end());
}

// Base of the tests in this file: each one starts with a system root of its own, in which just the
// servers registered by SetUp, or by the test itself, can be created. The base class supplies the
// script that answers message boxes.
class PolicyEnforcementTest : public qvt::ui::testing::ScriptedTest {
protected:
    void SetUp() override {
        ScriptedTest::SetUp();
        // The CryptoAPI servers load where the security framework allows them.
        qvt::win::RegKey key;
        // The value is written before the loop below, so it is in place when the servers are
        // registered. A failed ASSERT in SetUp also keeps the test body from running against a
        // half-prepared root.
        ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, "Software\\Quenda Technologies", KEY_ALL_ACCESS),
                  ERROR_SUCCESS);
        ASSERT_EQ(key.WriteDword("Sec_Frk", 1), ERROR_SUCCESS);
        // The certificate validation server and the time stamp server are not in this list. Some
        // tests below depend on the validation object being absent, and those that need either
        // server register it themselves, so adding one here would change what those tests prove.
        for (const char* server :
             {QVTFF_SERVER, VQWBUTIL_SERVER, KQWBUTIL_SERVER, QVTPOLENF_SERVER}) {
            ASSERT_EQ(qvt::test::RegisterServer(server), S_OK) << server;
        }
    }

    qvt::com::ComPtr<IQVTPolEnf3_1> CreateObject() {
        qvt::com::ComPtr<IQVTPolEnf3_1> object;
        // The request goes through CoCreateInstance, so the registration made in SetUp is
        // exercised along with the object. A failure is recorded but does not end the calling
        // test, because ASSERT cannot be used in a function that returns a value.
        EXPECT_EQ(CoCreateInstance(CLSID_QVTPolEnf, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IQVTPolEnf3_1, reinterpret_cast<void**>(&object)),
                  S_OK);
        return object;
    }

    // A container file object with one data object holding one datum, through the core's own
    // container object.
    QVT_HANDLE NewFile(IQVTFileMgmt* files) {
        // The handle belongs to the caller, who gives it back with ReleaseQVTObject on the same
        // container object once the test is done.
        QVT_HANDLE file = 0;
        EXPECT_EQ(files->CreateQVTObject(QVTOBJ_FILE, 2, &file), S_OK);
        return file;
    }

    // Declared ahead of scratch_, so it is constructed first and destroyed last. It exists before
    // SetUp runs, which the registry writes there need.
    qvt::test::ComSystemRoot root_;
    qvt::test::TempDir scratch_{"polenf"};
};

// ---- The object ------------------------------------------------------------------------------

TEST_F(PolicyEnforcementTest, DetailedErrorIsAlwaysTheFixedText) {
    auto object = CreateObject();
    // A missing output pointer is refused, whatever error code is asked about.
    EXPECT_EQ(object->GetDetailedError(E_FAIL, nullptr), QVTPE_E_INVALID_PARAMS);
    BSTR text = nullptr;
    // The code passed here is the one certificate validation refuses with, and even so the answer
    // is the fixed text. The returned BSTR belongs to the caller, hence the SysFreeString below.
    ASSERT_EQ(object->GetDetailedError(static_cast<HRESULT>(0x80049afb), &text), S_OK);
    EXPECT_EQ(qvt::com::BstrToUtf8(text), "To be implemented");
    SysFreeString(text);
}

TEST_F(PolicyEnforcementTest, FreeObjectReleasesByType) {
    auto object = CreateObject();
    // A blob of length zero: nothing is freed, the pointer stays.
    BYTE untouched = 0;
    // The pointer leads to a stack variable, so an attempt to free it would corrupt the heap or
    // abort the test instead of passing unnoticed.
    ZUL_DATA_BLOB empty{0, &untouched};
    EXPECT_EQ(object->FreeObject(QVTPOLENF_FREE_ZUL_DATA_BLOB, &empty), S_OK);
    EXPECT_EQ(empty.pbData, &untouched);
    // The buffers in this test come from malloc, calloc and strdup, because FreeObject hands them
    // back to the C heap. Memory from new or from the COM allocator would not match.
    ZUL_DATA_BLOB blob{4, static_cast<BYTE*>(std::malloc(4))};
    EXPECT_EQ(object->FreeObject(QVTPOLENF_FREE_ZUL_DATA_BLOB, &blob), S_OK);

    // Type 9 is not a known type. With a structure present it is refused, while the next line
    // shows that a null pointer succeeds even for that type, so there is nothing to release before
    // the type matters.
    EXPECT_EQ(object->FreeObject(static_cast<QVT_POLENF_TYPES_TOBE_FREED>(9), &blob),
              QVTPE_E_INVALID_PARAMS);
    EXPECT_EQ(object->FreeObject(static_cast<QVT_POLENF_TYPES_TOBE_FREED>(9), nullptr), S_OK);

    st_VQ_VAL_RESPONSE response{};
    // One count governs the parallel arrays of the response. With a count of 2, just Responses[0]
    // and pServerURL[1] are filled; calloc leaves the other two entries null, so the release has
    // to cope with gaps as well as with filled entries.
    response.NoOfResponses = 2;
    response.Responses = static_cast<ZUL_DATA_BLOB*>(std::calloc(2, sizeof(ZUL_DATA_BLOB)));
    response.Responses[0] = {3, static_cast<BYTE*>(std::malloc(3))};
    response.pServerURL = static_cast<LPSTR*>(std::calloc(2, sizeof(LPSTR)));
    response.pServerURL[1] = strdup("http://ocsp.example/");
    EXPECT_EQ(object->FreeObject(QVTPOLENF_FREE_VAL_RESPONSE, &response), S_OK);
    // The array pointers must be null afterwards, so the structure holds nothing that points to
    // released memory. pBlobCertIssuerDNs was null from the start and stands for an array that was
    // never supplied.
    EXPECT_EQ(response.Responses, nullptr);
    EXPECT_EQ(response.pServerURL, nullptr);
    EXPECT_EQ(response.pBlobCertIssuerDNs, nullptr);

    _SignatureAttributes3_1 attributes{};
    attributes.lpReason = strdup("Approved");
    attributes.lpSignerID = strdup("signer-1");
    // The count belongs to phrVerfOfPrevs. The release has to reset it to 0 together with the
    // pointer, or a later reader would walk two entries of an array that is gone.
    attributes.nVerifyPrev = 2;
    attributes.phrVerfOfPrevs = static_cast<HRESULT*>(std::calloc(2, sizeof(HRESULT)));
    attributes.pSystemTime = static_cast<SYSTEMTIME*>(std::calloc(1, sizeof(SYSTEMTIME)));
    EXPECT_EQ(object->FreeObject(QVTPOLENF_FREE_SIGNATTR3_1, &attributes), S_OK);
    EXPECT_EQ(attributes.lpReason, nullptr);
    EXPECT_EQ(attributes.lpSignerID, nullptr);
    EXPECT_EQ(attributes.phrVerfOfPrevs, nullptr);
    EXPECT_EQ(attributes.nVerifyPrev, 0);
    EXPECT_EQ(attributes.pSystemTime, nullptr);

    // The structure without the 3_1 suffix has a type code of its own. The caller must pair code
    // and structure correctly, since FreeObject receives an untyped pointer.
    _SignatureAttributes plain{};
    plain.lpLocation = strdup("Berlin");
    EXPECT_EQ(object->FreeObject(QVTPOLENF_FREE_SIGNATTR, &plain), S_OK);
    EXPECT_EQ(plain.lpLocation, nullptr);
}

// One call with a required argument left out, and the code it must answer.
struct MissingArgumentCase {
    const char* name;
    // A plain function pointer is enough because the lambdas in the table capture nothing; a
    // lambda with a capture would not convert to it.
    HRESULT (*call)(IQVTPolEnf3_1*);
    HRESULT expected;
};

// GoogleTest finds this overload by the argument's type and prints the case name in failure
// messages instead of the raw bytes of the structure.
void PrintTo(const MissingArgumentCase& c, std::ostream* os) { *os << c.name; }

class MissingArgumentTest : public PolicyEnforcementTest,
                            public ::testing::WithParamInterface<MissingArgumentCase> {};

TEST_P(MissingArgumentTest, RefusesBeforeAnyWork) {
    auto object = CreateObject();
    EXPECT_EQ(GetParam().call(object.get()), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Methods, MissingArgumentTest,
    ::testing::Values(MissingArgumentCase{"SignWithoutElementOut",
                                          [](IQVTPolEnf3_1* o) {
                                              // The last parameter is null in this call too, so
                                              // nothing comes back but the return value.
                                              return o->Sign(1, 1, 1, nullptr, nullptr, 1, nullptr,
                                                             nullptr, 0, nullptr, nullptr, nullptr);
                                          },
                                          QVTPE_E_INVALID_PARAMS},
                      MissingArgumentCase{"IsEncryptAllowedWithoutContainer",
                                          [](IQVTPolEnf3_1* o) {
                                              return o->IsEncryptAllowed(1, 0, nullptr, 0, nullptr);
                                          },
                                          QVTPE_E_INVALID_PARAMS},
                      MissingArgumentCase{"DecryptWithoutOutputs",
                                          [](IQVTPolEnf3_1* o) {
                                              // Decrypt answers a missing output with the general
                                              // E_INVALIDARG, unlike the other methods in this
                                              // table, which use QVTPE_E_INVALID_PARAMS. Callers
                                              // that compare codes depend on the difference.
                                              return o->Decrypt(1, 1, 1, nullptr, 0, nullptr,
                                                                nullptr, nullptr);
                                          },
                                          E_INVALIDARG},
                      MissingArgumentCase{"ValidateCertWithoutCertificateOrList",
                                          [](IQVTPolEnf3_1* o) {
                                              // A real status structure is supplied, so the
                                              // refusal cannot be put down to a missing output.
                                              _QVT_POLENF_VAL_STATUS status{};
                                              return o->ValidateCert(1, QVTPOLENF_ONERR_STOP,
                                                                     nullptr, 0, 0, nullptr, {},
                                                                     &status);
                                          },
                                          QVTPE_E_INVALID_PARAMS},
                      MissingArgumentCase{"VerifyTSTokenWithoutDatum",
                                          [](IQVTPolEnf3_1* o) {
                                              // The handle before the zero is non-zero, so the
                                              // call gets past a plain check of that one and the
                                              // missing datum remains to be refused.
                                              return o->VerifyTSToken(1, QVTPOLENF_ONERR_STOP, 1, 0,
                                                                      0, nullptr, nullptr, 1,
                                                                      nullptr, nullptr, nullptr);
                                          },
                                          QVTPE_E_INVALID_PARAMS}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PolicyEnforcementTest, IsEncryptAllowedRunsTheDriverInsteadOfAnsweringYes) {
    auto object = CreateObject();
    // A container handle that no container object knows makes the driver's
    // policy read fail: the answer is the driver's, no longer a plain yes.
    BSTR description = nullptr;
    // The handle 0x7fff was not created by any call in this test.
    const HRESULT hr = object->IsEncryptAllowed(1, 0x7fff, nullptr, 0, &description);
    EXPECT_TRUE(FAILED(hr));
    // The description is filled in although the call fails, so a caller has to free it on failure
    // as well as on success.
    EXPECT_EQ(qvt::com::BstrToUtf8(description), "To be implemented");
    SysFreeString(description);
}

TEST_F(PolicyEnforcementTest, TheCallersContainerHandlesAreTheObjectsOwn) {
    // The caller's container object, not the one policy enforcement makes for itself.
    qvt::com::ComPtr<IQVTFileMgmt> files;
    ASSERT_EQ(CoCreateInstance(CLSID_QVTFileMgmt, nullptr, CLSCTX_INPROC_SERVER, IID_IQVTFileMgmt,
                               reinterpret_cast<void**>(&files)),
              S_OK);
    // The container is built from three separate objects and then linked from the inside out: the
    // datum goes into the data object, and the data object into the file.
    QVT_HANDLE file = 0;
    QVT_HANDLE data = 0;
    QVT_HANDLE datum = 0;
    ASSERT_EQ(files->CreateQVTObject(QVTOBJ_FILE, 2, &file), S_OK);
    ASSERT_EQ(files->CreateQVTObject(QVTOBJ_DATA, 2, &data), S_OK);
    ASSERT_EQ(files->CreateQVTObject(QVTOBJ_DATUM, 2, &datum), S_OK);
    std::string content = "unsigned";
    ASSERT_EQ(files->SetQVTObjectValues(datum, QVTDATUM_VALUE_BYTES,
                                        reinterpret_cast<BYTE*>(content.data()),
                                        static_cast<DWORD>(content.size())),
              S_OK);
    ASSERT_EQ(files->AddAfterQVTObject(data, QVTDATA_DATUM, 0, &datum, 1), S_OK);
    // A link to another object is set as a value whose bytes are the handle itself, which is why
    // the address and size of the handle are passed.
    ASSERT_EQ(
        files->SetQVTObjectValues(file, QVTFILE_DATA, reinterpret_cast<BYTE*>(&data), sizeof data),
        S_OK);

    auto object = CreateObject();
    auto control = qvt::polenf::testing::PresetControl::Create();
    // The same three calls run before and after the handles are released. With the arguments
    // unchanged, any difference in the answers comes from the state of the handles.
    const auto answers = [&] {
        struct Answers {
            HRESULT sign, encrypt, verify;
        } out{};
        BSTR text = nullptr;
        _SignatureAttributes attributes{};
        out.sign = object->IsSignAllowed(1, file, "text", control.get(), 1, &attributes, &text);
        // The pointer is set to null as it is freed, so the next call starts with an empty output.
        // If that call returned without writing it, the following SysFreeString would get null,
        // which it accepts, and not a string already freed.
        SysFreeString(std::exchange(text, nullptr));
        out.encrypt = object->IsEncryptAllowed(1, file, control.get(), 1, &text);
        SysFreeString(std::exchange(text, nullptr));
        out.verify = object->VerifySignDataOnly(1, QVTPOLENF_ONERR_STOP, file, datum, 0, nullptr,
                                                nullptr, control.get(), 1, &text);
        SysFreeString(text);
        return out;
    };
    // The container read, its (absent) policy evaluated: the sign and encrypt checks go on to
    // ask the control for the operation's details, which this control does not answer.
    const auto known = answers();
    // This code comes from the control and not from the container. Reaching it proves that the
    // handle was resolved and the policy step passed.
    EXPECT_EQ(known.sign, DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(known.encrypt, DISP_E_MEMBERNOTFOUND);
    // The exact outcome for an unsigned datum is left open. What matters is that it differs from
    // the code for an unknown handle, which the second round expects.
    EXPECT_NE(known.verify, QVT_E_INVALID_PARAMETER);
    // The sign check and the encrypt check each ask the control at least once, hence the lower
    // bound of two. The number is kept for comparison with the second round.
    const size_t asked = control->Calls().size();
    EXPECT_GE(asked, 2u);

    // Released through the caller's object, the handles name nothing for policy enforcement.
    ASSERT_EQ(files->ReleaseQVTObject(datum), S_OK);
    ASSERT_EQ(files->ReleaseQVTObject(file), S_OK);
    const auto released = answers();
    // An unchanged count shows that unknown handles are refused before the control is asked for
    // anything.
    EXPECT_EQ(control->Calls().size(), asked);
    EXPECT_EQ(released.sign, QVT_E_INVALID_PARAMETER);
    EXPECT_EQ(released.encrypt, QVT_E_INVALID_PARAMETER);
    EXPECT_EQ(released.verify, QVT_E_INVALID_PARAMETER);
}

TEST_F(PolicyEnforcementTest, VerifySignAlwaysWritesItsRevocationOutput) {
    auto object = CreateObject();
    // The caller is never called back: the verification stops before any callback.
    _RevokeInfo revoke{7, nullptr, 7, 7, 7};
    // The cast merely provides a non-null caller pointer. Nothing may be invoked through it, so
    // the test holds only while the verification fails early on the two unknown handles.
    IDispatch* anyCaller = reinterpret_cast<IDispatch*>(object.get());
    const HRESULT hr =
        object->VerifySign(1, 0x7fff, 0x7ffe, 0, nullptr, nullptr, anyCaller, 26, &revoke, nullptr);
    EXPECT_TRUE(FAILED(hr));
    // The numeric fields were preset to 7, so reading 0 proves they were written, even though the
    // call itself failed.
    EXPECT_EQ(revoke.bDoRevCheck, 0);
    EXPECT_EQ(revoke.bCheckRoot, 0);
    EXPECT_EQ(revoke.bWasRevChecked, 0);
    EXPECT_EQ(revoke.bErrorInSignerCert, 0);
    EXPECT_EQ(revoke.lpszDefRevServer, nullptr);
}

// One ShowPolicyText call, with the message box and the return code it should lead to.
struct PolicyTextCase {
    const char* name;
    LONG eType;
    BYTE bIsSilent;
    bool certificate;  // a real certificate without a policy; else bytes that are none
    bool box;          // the "no policy" message box is shown
    HRESULT expected;
};

void PrintTo(const PolicyTextCase& c, std::ostream* os) { *os << c.name; }

class PolicyTextTest : public PolicyEnforcementTest,
                       public ::testing::WithParamInterface<PolicyTextCase> {};

TEST_P(PolicyTextTest, CertificateWithoutPolicy) {
    const PolicyTextCase& c = GetParam();
    auto object = CreateObject();
    const std::string bytes =
        c.certificate ? MakeCertificate(scratch_.Path()) : "not a certificate";
    // The BSTR carries raw bytes with their length, not text, so DER with embedded zeros gets
    // through whole.
    qvt::com::Bstr cert = qvt::com::Bstr::FromBytes(bytes.data(), bytes.size());
    qvt::com::Bstr name = qvt::com::Bstr::FromUtf8("Policy Signer");
    // The answer has to be scripted before the call, because the box is shown and answered while
    // ShowPolicyText is still running.
    if (c.box) script().ExpectMessageBox("No QVT-Policy present in this certificate.", IDOK);
    EXPECT_EQ(object->ShowPolicyText(static_cast<QVT_POLICY_OPERATION_ENUM>(c.eType), cert.get(),
                                     name.get(), 0, c.bIsSilent),
              c.expected);
    if (c.box) {
        // ASSERT stops the test when no box was shown, since the next line indexes the first
        // entry.
        ASSERT_EQ(qvt::ui::ShownMessageBoxes().size(), 1u);
        EXPECT_EQ(qvt::ui::ShownMessageBoxes()[0].caption, "Quenda Certificate Policy Evaluation");
    } else {
        EXPECT_TRUE(qvt::ui::ShownMessageBoxes().empty());
    }
}

// With a certificate that has no policy, the box depends on the operation and the silent flag:
// verification with flag 0 shows it, while signing, or verification with flag 1, shows nothing and
// still succeeds. The last case also has flag 0, so there the missing box is due to the unreadable
// certificate.
INSTANTIATE_TEST_SUITE_P(
    ShowPolicyText, PolicyTextTest,
    ::testing::Values(
        PolicyTextCase{"SigningShowsNothing", QVTOp_Signature, 0, true, false, S_OK},
        PolicyTextCase{"VerificationSaysThereIsNone", QVTOp_Verification, 0, true, true, S_OK},
        PolicyTextCase{"SilentVerificationShowsNothing", QVTOp_Verification, 1, true, false, S_OK},
        PolicyTextCase{"BytesThatAreNoCertificate", QVTOp_Verification, 0, false, false,
                       static_cast<HRESULT>(0x80049b51)}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The core --------------------------------------------------------------------------------

// A core whose unavailable steps are scripted: it records which ran, in order.
class ScriptedCore : public CQVTPEImpl {
public:
    // The overrides below append one entry per step, so a test can compare both which steps ran
    // and in what order.
    std::vector<std::string> calls;
    HRESULT validationResult = S_OK;
    // The default is the status that the judgement table below lists as good. Tests that want a
    // bad finding set another before the request runs.
    DWORD validationStatus = 0x2A;

    using CQVTPEImpl::FFOpns;

protected:
    // Records which control the core wanted for the details, the caller's or one it creates, and
    // succeeds without changing the record.
    HRESULT GetValCertPreferences(CQVTPERequest&, QVT_OP_INFO&, BYTE bUseCaller) override {
        calls.push_back(bUseCaller ? "details(caller)" : "details(created)");
        return S_OK;
    }
    HRESULT PerformValidateCert(QVT_OP_INFO& record, CQVTPERequest&) override {
        calls.push_back("validate");
        // The status pointer is optional in a record, so the scripted finding is written only
        // where the request supplied a place for it.
        if (record.ValCert().pStatus != nullptr)
            record.ValCert().pStatus->dwStatus = validationStatus;
        return validationResult;
    }
};

TEST_F(PolicyEnforcementTest, RequestWithoutContainerCollectsDetailsThenPerformsReadingNoPolicy) {
    ScriptedCore core;
    // The core reports how its construction went through InitResult, so this is checked before
    // anything else is asked of it.
    ASSERT_EQ(core.InitResult(), S_OK);
    CQVTPERequest request;
    request.eOperation = QVTOp_ValidateCert;
    request.eOnErr = QVTPOLENF_ONERR_STOP;
    const std::string certificate = MakeCertificate(scratch_.Path());
    // The blob borrows the string's buffer, so the string must outlive the request. The const_cast
    // is needed because pbData is not a pointer to const.
    ZUL_DATA_BLOB cert{static_cast<DWORD>(certificate.size()),
                       reinterpret_cast<BYTE*>(const_cast<char*>(certificate.data()))};
    _QVT_POLENF_VAL_STATUS status{};
    QVT_OP_VALCERT& details = request.Append(QVTOp_ValidateCert).ValCert();
    details.pCert = &cert;
    details.pStatus = &status;
    details.Strategy.bIgnorePol = 1;
    // In a request with several records this finding is refused, as the judgement table shows.
    // Here it makes the difference visible: a lone validation reports the finding in the status
    // and returns S_OK.
    core.validationStatus = VAL_STATUS_REVOKED;
    BSTR description = nullptr;
    // The only record: its status stands, a bad one is not turned into a failure.
    EXPECT_EQ(core.EnforcePolicy(1, request, &description), S_OK);
    // The details come before the validation. The step is told to use the caller's control
    // although this test sets none in the request.
    EXPECT_EQ(core.calls, (std::vector<std::string>{"details(caller)", "validate"}));
    EXPECT_EQ(status.dwStatus, VAL_STATUS_REVOKED);
    EXPECT_EQ(qvt::com::BstrToUtf8(description), "To be implemented");
    SysFreeString(description);
    core.FreeOpInfo(request);
}

// Relies on SetUp leaving the validation server unregistered. The request uses the ignore setting,
// so the test also shows that ignoring errors does not turn an absent validator into a success.
TEST_F(PolicyEnforcementTest, ValidationWithoutTheValidationObjectFails) {
    auto object = CreateObject();
    _QVT_POLENF_VAL_STATUS status{};
    // An empty DER SEQUENCE: enough for a certificate argument that is present, so the call gets
    // past the argument check and fails later.
    BYTE bytes[] = {0x30, 0x00};
    ZUL_DATA_BLOB cert{2, bytes};
    _QVT_POLENF_VALCERT_STRATEGY strategy{};
    strategy.bIgnorePol = 1;
    // No certificate validation object is registered: its absence is never taken as a pass.
    EXPECT_TRUE(FAILED(
        object->ValidateCert(1, QVTPOLENF_ONERR_IGNORE, &cert, 0, 0, nullptr, strategy, &status)));
}

// One outcome of a validation step inside a request, and what JudgeCertValidation must make of it.
struct JudgementCase {
    const char* name;
    // The judgement depends on whether the validation is the sole record, so the table uses 1 and
    // 2.
    size_t records;
    QVT_POLENF_ENUM_ONERR eOnErr;
    // The result of the validation step itself, separate from the status it found. A step can
    // succeed and still report a revoked certificate.
    HRESULT step;
    bool hasStatus;
    DWORD status;
    int answer;  // the prompt's answer; 0: no prompt expected
    HRESULT expected;
};

void PrintTo(const JudgementCase& c, std::ostream* os) { *os << c.name; }

class JudgementTest : public PolicyEnforcementTest,
                      public ::testing::WithParamInterface<JudgementCase> {};

TEST_P(JudgementTest, DecidesWhetherTheWalkGoesOn) {
    const JudgementCase& c = GetParam();
    ScriptedCore core;
    CQVTPERequest request;
    request.eOnErr = c.eOnErr;
    _QVT_POLENF_VAL_STATUS status{};
    status.dwStatus = c.status;
    // The signature record is there to make the request longer than one. It is never performed,
    // because the test calls the judgement directly.
    if (c.records > 1) request.Append(QVTOp_Signature);
    QVT_OP_INFO& record = request.Append(QVTOp_ValidateCert);
    record.ValCert().pStatus = c.hasStatus ? &status : nullptr;
    // The expected text has no subject line and no error line, since the record names no
    // certificate and the step returned S_OK. Both cases that prompt use the status 0x4A, which
    // reads as revocation status unknown.
    if (c.answer != 0) {
        script().ExpectMessageBox(
            "Certificate Validation Result:\n    Status: revocation status "
            "unknown\n\nDo you want to continue?",
            c.answer);
    }
    // Take AskUserCancels: two records, step S_OK, status 0x4A and the ask setting. The doubt
    // leads to the prompt, the script answers IDCANCEL, and the result is the cancelled code. With
    // the stop setting the same status is refused without a prompt.
    EXPECT_EQ(core.JudgeCertValidation(c.step, record, request), c.expected);
    if (c.answer != 0) {
        ASSERT_EQ(qvt::ui::ShownMessageBoxes().size(), 1u);
        EXPECT_EQ(qvt::ui::ShownMessageBoxes()[0].caption, "Quenda Certificate Validation");
    } else {
        EXPECT_TRUE(qvt::ui::ShownMessageBoxes().empty());
    }
}

// The code for a validation whose status is not acceptable. The prompt test below passes the same
// code and expects its message text.
constexpr HRESULT kRefused = static_cast<HRESULT>(0x80049afb);

// Expired (0x29), untrusted (0x26) and revoked (0x1A) are refused even when errors are ignored or
// the user could be asked; the unknown status 0x4A is what the error setting decides. A failed
// step follows that setting too, so E_FAIL passes when ignoring. E_NOTIMPL does not: it ends the
// walk even then, so a missing step cannot be skipped. With one record, the step's own result
// comes back unchanged.
INSTANTIATE_TEST_SUITE_P(
    Table, JudgementTest,
    ::testing::Values(
        JudgementCase{"GoodStatusPasses", 2, QVTPOLENF_ONERR_STOP, S_OK, true, 0x2A, 0, S_OK},
        JudgementCase{"NoStatusRecordPasses", 2, QVTPOLENF_ONERR_STOP, S_OK, false, 0, 0, S_OK},
        JudgementCase{"OnlyRecordKeepsItsResult", 1, QVTPOLENF_ONERR_STOP, S_OK, true, 0x15, 0,
                      S_OK},
        JudgementCase{"OnlyRecordKeepsItsFailure", 1, QVTPOLENF_ONERR_IGNORE, E_FAIL, true, 0, 0,
                      E_FAIL},
        JudgementCase{"StopRefusesADoubt", 2, QVTPOLENF_ONERR_STOP, S_OK, true, 0x4A, 0, kRefused},
        JudgementCase{"ExpiredIsRefusedWhenIgnoring", 2, QVTPOLENF_ONERR_IGNORE, S_OK, true, 0x29,
                      0, kRefused},
        JudgementCase{"UntrustedIsRefusedWhenAsking", 2, QVTPOLENF_ONERR_ASKUSER, S_OK, true, 0x26,
                      0, kRefused},
        JudgementCase{"RevokedIsRefused", 2, QVTPOLENF_ONERR_IGNORE, S_OK, true, 0x1A, 0, kRefused},
        JudgementCase{"IgnoreLetsAnUnknownStatusPass", 2, QVTPOLENF_ONERR_IGNORE, S_OK, true, 0x4A,
                      0, S_OK},
        JudgementCase{"IgnorePassesAFailedStep", 2, QVTPOLENF_ONERR_IGNORE, E_FAIL, false, 0, 0,
                      S_OK},
        JudgementCase{"AskUserAccepts", 2, QVTPOLENF_ONERR_ASKUSER, S_OK, true, 0x4A, IDOK, S_OK},
        JudgementCase{"AskUserCancels", 2, QVTPOLENF_ONERR_ASKUSER, S_OK, true, 0x4A, IDCANCEL,
                      kCancelled},
        JudgementCase{"StepNotAvailableEndsTheWalk", 2, QVTPOLENF_ONERR_IGNORE, E_NOTIMPL, false, 0,
                      0, E_NOTIMPL}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PolicyEnforcementTest, PromptNamesSubjectErrorAndFinding) {
    ScriptedCore core;
    const std::string certificate = MakeCertificate(scratch_.Path());
    ZUL_DATA_BLOB cert{static_cast<DWORD>(certificate.size()),
                       reinterpret_cast<BYTE*>(const_cast<char*>(certificate.data()))};
    // Expired, then untrusted: the later finding is named; the error's text is the product's.
    script().ExpectMessageBox(
        "Certificate Validation Result:\n    Subject Name: Policy Signer\n    Error: Certificate "
        "Validation error : Failure in Policy Enforcement \nwhile performing certificate "
        "validation. certificate validation status not proper.\n    Status: untrusted\n\nDo you "
        "want to continue?",
        IDOK);
    // Both findings are set in one status value, yet the prompt has a single status line, so one
    // must win: the untrusted finding. IDOK is answered as S_OK.
    EXPECT_EQ(core.PromptCertValidationResult(static_cast<HRESULT>(0x80049afb),
                                              VAL_STATUS_UNTRUSTED | VAL_STATUS_EXPIRED, &cert),
              S_OK);
    // With no certificate, no error and a good status, each optional line drops out and just the
    // heading and the question remain. Cancel is still reported as the cancelled code.
    script().ExpectMessageBox("Certificate Validation Result:\nDo you want to continue?", IDCANCEL);
    EXPECT_EQ(core.PromptCertValidationResult(S_OK, VAL_STATUS_TRUSTED, nullptr), kCancelled);
}

// With no validation server registered, the core has nothing to build a chain with. It falls back
// to storing the signer certificate alone and reports success.
TEST_F(PolicyEnforcementTest, ChainWithoutValidationObjectIsTheSignerCertificate) {
    ScriptedCore core;
    ASSERT_EQ(core.InitResult(), S_OK);
    IQVTFileMgmt* files = core.FileMgmt();
    CQVTPERequest request;
    // The file is made through the core's own container object, the one StoreCertChain writes to
    // and the test reads back from.
    request.hQVTFile = NewFile(files);
    QVT_OP_INFO& record = request.Append(QVTOp_Signature);
    const std::string certificate = MakeCertificate(scratch_.Path());
    ZUL_DATA_BLOB cert{static_cast<DWORD>(certificate.size()),
                       reinterpret_cast<BYTE*>(const_cast<char*>(certificate.data()))};
    ASSERT_EQ(core.StoreCertChain(request, record, &cert), S_OK);

    // The type goes in by address and names the value wanted. For certificates the data that comes
    // back is an array of blobs, and count is the number of blobs, not of bytes.
    DWORD type = QVTFILE_CERTS;
    BYTE* data = nullptr;
    DWORD count = 0;
    ASSERT_EQ(files->GetQVTObjectValues(request.hQVTFile, &type, &data, &count), S_OK);
    ASSERT_EQ(count, 1u);
    const auto* stored = reinterpret_cast<const ZUL_DATA_BLOB*>(data);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(stored[0].pbData), stored[0].cbData),
              certificate);
    // The certificate bytes and the array are separate allocations. The bytes go first, because
    // their pointer is stored in the array.
    files->QVTFree(stored[0].pbData);
    files->QVTFree(data);
    files->ReleaseQVTObject(request.hQVTFile);
    core.FreeOpInfo(request);
}

TEST_F(PolicyEnforcementTest, ChainFailureOfTheValidationObjectIsTheResult) {
    // This registration is what separates the test from the previous one. Once the validation
    // object exists, its failure is returned, and the fallback to the signer certificate no longer
    // applies.
    ASSERT_EQ(qvt::test::RegisterServer(VQCERTVAL_SERVER), S_OK);
    ScriptedCore core;
    IQVTFileMgmt* files = core.FileMgmt();
    CQVTPERequest request;
    request.hQVTFile = NewFile(files);
    QVT_OP_INFO& record = request.Append(QVTOp_Signature);
    const std::string certificate = MakeCertificate(scratch_.Path());
    ZUL_DATA_BLOB cert{static_cast<DWORD>(certificate.size()),
                       reinterpret_cast<BYTE*>(const_cast<char*>(certificate.data()))};
    // No validation provider is registered: the chain cannot be built and nothing is stored.
    EXPECT_TRUE(FAILED(core.StoreCertChain(request, record, &cert)));
    DWORD type = QVTFILE_CERTS;
    BYTE* data = nullptr;
    DWORD count = 0;
    const HRESULT read = files->GetQVTObjectValues(request.hQVTFile, &type, &data, &count);
    // A file without certificates may answer the read with an error or with an empty list, and
    // either one shows that nothing was stored.
    EXPECT_TRUE(FAILED(read) || count == 0);
    if (data != nullptr) files->QVTFree(data);
    files->ReleaseQVTObject(request.hQVTFile);
    core.FreeOpInfo(request);
}

TEST_F(PolicyEnforcementTest, TimeStampOfTheDatumValueIsStoredAsANewOperationList) {
    ASSERT_EQ(qvt::test::RegisterServer(QVTTIMESTAMP_SERVER), S_OK);
    // The server must be running before the settings are written, since its address goes into the
    // URL value.
    qvt::timestamp::test::LoopbackTsa tsa(TSA_SCRIPTS);
    {
        qvt::win::RegKey settings;
        ASSERT_EQ(
            settings.Create(HKEY_LOCAL_MACHINE,
                            "Software\\Quenda Technologies\\quenda QVT\\TimeStamp", KEY_ALL_ACCESS),
            ERROR_SUCCESS);
        ASSERT_EQ(settings.WriteString("URL", tsa.Url("/tsa")), ERROR_SUCCESS);
        // The same CA file is given to openssl at the end, so the core and the outside check rest
        // on one trust anchor.
        ASSERT_EQ(settings.WriteString("TrustAnchors", tsa.File("ca.pem").string()), ERROR_SUCCESS);
    }
    // The scripted overrides concern certificate validation alone, so the time stamp steps that
    // run here are the real ones.
    ScriptedCore core;
    ASSERT_EQ(core.InitResult(), S_OK);
    IQVTFileMgmt* files = core.FileMgmt();
    const std::string content = "The contract as signed.";
    QVT_HANDLE datum = 0;
    ASSERT_EQ(files->CreateQVTObject(QVTOBJ_DATUM, 2, &datum), S_OK);
    ASSERT_EQ(files->SetQVTObjectValues(datum, QVTDATUM_VALUE_BYTES,
                                        reinterpret_cast<BYTE*>(const_cast<char*>(content.data())),
                                        static_cast<DWORD>(content.size())),
              S_OK);

    CQVTPERequest request;
    request.eOperation = QVTOp_TimeStamp;
    request.eOnErr = QVTPOLENF_ONERR_STOP;
    request.bSilent = 1;
    request.hQVTDatum = datum;
    // The record is filled in by hand because the test calls PerformOperation directly and does
    // not go through EnforcePolicy.
    QVT_OP_TIMESTAMP& stamp = request.Append(QVTOp_TimeStamp).TimeStamp();
    stamp.szProviderName = "Loopback";
    stamp.TIDDetails = {0x30, 0x03, 0x0A, 0x01, 0x00};  // TIDDetails { tIDType 0 }
    stamp.TemplateData = {'t', 'p', 'l'};
    ASSERT_EQ(core.PerformOperation(request), S_OK) << request.szResultText;
    SYSTEMTIME now{};
    GetSystemTime(&now);
    // The stamp was taken before this clock reading, so finer fields could differ. The year is
    // enough to show that the time was filled in.
    EXPECT_EQ(request.TimeFromTimeStamp.wYear, now.wYear);

    // The datum's first operation list holds the token information; its token covers the
    // datum's value.
    QVT_HANDLE list = 0;
    QVT_HANDLE op = 0;
    // Index 0 asks for the first entry. The datum had no operation list before the stamp, so
    // whatever is found here was added by the operation.
    ASSERT_EQ(files->EnumerateQVTObjects(datum, QVTDATUM_OPLISTS, 0, &list, 0), S_OK);
    ASSERT_EQ(files->EnumerateQVTObjects(list, QVTOPLIST_OP_TIMESTAMP, 0, &op, 0), S_OK);
    DWORD type = QVTOP_VALUE;
    BYTE* value = nullptr;
    DWORD size = 0;
    ASSERT_EQ(files->GetQVTObjectValues(op, &type, &value, &size), S_OK);
    ZUL_DATA_BLOB token{};
    // A fresh structure, so the provider name and template data compared below can come only from
    // the decoded bytes and not from the request.
    QVT_OP_TIMESTAMP details;
    ASSERT_EQ(core.FFOpns().DecodeTSTokenInfo(ZUL_DATA_BLOB{size, value}, &token, details), S_OK);
    EXPECT_EQ(details.szProviderName, "Loopback");
    EXPECT_EQ(details.TemplateData, (Bytes{'t', 'p', 'l'}));
    const fs::path tokenFile = scratch_.Path() / "token.der";
    const fs::path dataFile = scratch_.Path() / "data.txt";
    qvt::test::WriteFile(tokenFile, token.pbData, token.cbData);
    qvt::test::WriteFile(dataFile, content);
    // The -token_in option tells openssl that the input is a bare token and not a whole time stamp
    // response. It hashes the data file itself and compares the result with the token, so the
    // check does not depend on the core's own code.
    const auto verified =
        qvt::test::Openssl({"ts", "-verify", "-data", dataFile.string(), "-in", tokenFile.string(),
                            "-token_in", "-CAfile", tsa.File("ca.pem").string()});
    EXPECT_EQ(verified.exitCode, 0) << verified.output << verified.errors;
    // The decoded token was allocated on the C heap, while the value below came from the container
    // object, so each goes back to its own allocator.
    std::free(token.pbData);
    files->QVTFree(value);
    // Handles obtained by enumeration are released like created ones, here from the innermost
    // operation outwards to the datum.
    for (const QVT_HANDLE h : {op, list, datum}) files->ReleaseQVTObject(h);
    core.FreeOpInfo(request);
}

}  // namespace
