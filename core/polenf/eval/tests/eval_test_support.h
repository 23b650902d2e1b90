// What the policy evaluation's tests share: a fresh system root with the servers the
// evaluation reaches, certificates made by openssl, policies built with the policy library
// and signed by openssl, operand values of the details types, and a small enforcement core
// that records what the evaluation asks of it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "facades/UnionFacades.h"
#include "polenf/EvalPol.h"
#include "polenf/EvalStmtPol.h"
#include "polenf/QVTFFOpns.h"
#include "polenf/VerifiedPolicySignatures.h"
#include "policy_test_support.h"
#include "testing/Servers.h"
#include "ui/testing/scripted_test.h"

namespace evaltest {

using namespace policytest;  // the DER writer and the policy library's two-call protocols
using policytest::B;
namespace fs = std::filesystem;
using qvt::polenf::CQVTPERequest;
using qvt::polenf::QVT_OP_INFO;

// Identifiers of the private arc.
extern const std::string kSignOp, kEncryptOp, kTimeStampOp, kValidateOp;
extern const std::string kAnd, kOr, kNot, kEqual, kLess, kGreater;

// A certificate made by openssl and its key.
struct Party {
    fs::path certificate, key;
    Bytes der;
};
Party MakeParty(const fs::path& folder, const std::string& name,
                const std::vector<std::string>& extra = {});

// A certificate of `subject` (a CN) issued by the self-signed authority `issuer` (a CN) with
// the serial number and the extension lines of openssl's configuration ("keyUsage = ...");
// openssl makes both, with keys made once per program. Its DER.
Bytes IssuedCertificate(const fs::path& folder, const std::string& issuer,
                        const std::string& subject, int serial,
                        const std::vector<std::string>& extensions = {});
// Adds the PEM certificate to the current user's system store `store` ("ROOT", "CA", ...).
void AddToStore(const char* store, const fs::path& pem);
// The DER of a DER certificate's issuer or subject name.
Bytes IssuerNameOf(const Bytes& certificate);
Bytes SubjectNameOf(const Bytes& certificate);
// A UserInfo of the wildcard form: [1] WildCardUser { issuer [0] Name, subject [2] Name
// (when given), extensions [3] (when given, the DER of an Extensions sequence) }.
Bytes WildcardUser(const Bytes& issuerName, const Bytes& subjectName = {},
                   const Bytes& extensions = {});
// A UserInfo of the specific form: [0] the certificate's DER.
Bytes SpecificUser(const Bytes& certificate);

// The DER of a policy built with the policy library, signed by `signer` with openssl (a
// detached CMS signature over the to-be-signed bytes). Releases the built policy.
Bytes SignPolicy(POLICY_HANDLE built, const Party& signer, const fs::path& folder);
// The to-be-signed bytes and a signature value, encoded as a policy (the signature as given).
Bytes EncodeWithSignature(const Bytes& tbs, const Bytes& signature);

// A built policy of the statements (body kind 2).
POLICY_HANDLE BuildPolicy(std::vector<POLICY_HANDLE> statements);

// The policy of the statements, with a placeholder signature (reading statements does not
// check it), encoded and read back.
qvt::polenf::PolicyHandle ReadUnsigned(std::vector<POLICY_HANDLE> statements);

// One alternative of a details CHOICE: [tag] EXPLICIT around the inner value.
Bytes Alt(int tag, const Bytes& inner);
// An operand (a built object without parent) of the type and relation with the value.
POLICY_HANDLE MakeOperand(const std::string& type, const Bytes& value,
                          const std::string& relation = kEqual);
// Signing and encryption details alternatives.
Bytes SignProvider(const std::string& name);
Bytes SignPreText(const std::string& text);
Bytes EncrKeyLength(int bits);

// An enforcement core that records what the evaluation asks of it. Operation details are
// "collected" by the function set in `details` (nothing by default).
class TestCore : public qvt::polenf::IPolicyEvalCore {
public:
    HRESULT GetOpDetails(CQVTPERequest& request, QVT_OP_INFO& record, BYTE bUseCaller) override;
    qvt::facades::CUnionSign* SigningFacade() override;
    qvt::polenf::CQVTFFOpns& FFOpns() override;
    HRESULT PerformValidateCert(QVT_OP_INFO& record, CQVTPERequest& request) override;
    INT_PTR ShowPolicyEvaluationDialog(const std::string& text, const std::string& title,
                                       const std::string& certificateLine,
                                       BYTE bSpecifyOK) override;
    // Kept as the enforcement core keeps them.
    qvt::polenf::VerifiedPolicySignatures* VerifiedSignatures() override { return &verified; }

    struct DetailsCall {
        qvt::polenf::QVT_POLICY_OPERATION_ENUM type;
        BYTE bUseCaller;
    };
    std::vector<DetailsCall> detailsCalls;
    std::function<HRESULT(QVT_OP_INFO&)> details;

    int validations = 0;
    DWORD validationStatus = 0x2A;

    struct DialogCall {
        std::string text, title, certificateLine;
        BYTE bSpecifyOK;
    };
    std::vector<DialogCall> dialogs;
    INT_PTR dialogAnswer = 1;

    qvt::polenf::VerifiedPolicySignatures verified;

private:
    std::unique_ptr<qvt::facades::CUnionSign> signer_;
    std::unique_ptr<qvt::polenf::CQVTFFOpns> ffOpns_;
};

// Each test: a fresh system root with the container object, the certificate utility and the
// CryptoAPI signing and verification servers registered, and the dialog script.
class EvalTest : public qvt::ui::testing::ScriptedTest {
protected:
    void SetUp() override;

    qvt::test::ComSystemRoot root_;
    const fs::path folder_ = root_.Path();
    TestCore core_;
};

}  // namespace evaltest
