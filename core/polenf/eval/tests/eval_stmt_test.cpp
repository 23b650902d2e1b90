// Statement evaluation over policies built with the policy library: the rule types, the
// expressions, the refusals and the operations that actions add.
#include <gtest/gtest.h>

#include "capi/owners.h"
#include "capi/wincrypt.h"
#include "eval_test_support.h"
#include "testing/Files.h"
#include "testing/Tool.h"

namespace evaltest {
namespace {

using namespace qvt::polenf;
using qvt::com::Bstr;

// Builds statements piece by piece; the handles are built objects of the policy library.
POLICY_HANDLE NewStatement(const std::string& operation) {
    POLICY_HANDLE statement = 0;
    EXPECT_EQ(POLICY_CreateStmt(0, operation.c_str(), 0, nullptr, &statement), 0);
    return statement;
}

POLICY_HANDLE NewRule(POLICY_HANDLE statement, int type, const char* text = nullptr) {
    POLICY_HANDLE rule = 0;
    EXPECT_EQ(POLICY_CreateRule(statement, nullptr, text, type, 0, nullptr, &rule), 0);
    return rule;
}

POLICY_HANDLE NewConditional(POLICY_HANDLE rule, bool allowed = true) {
    POLICY_HANDLE conditional = 0;
    EXPECT_EQ(POLICY_CreateOpInfoConditional(rule, nullptr, nullptr, allowed, 0, nullptr, false,
                                             nullptr, 0, nullptr, &conditional),
              0);
    return conditional;
}

// A condition of one signing-details operand.
void SetCondition(POLICY_HANDLE conditional, const Bytes& value) {
    POLICY_HANDLE condition = 0;
    EXPECT_EQ(POLICY_CreateCondition(conditional, nullptr, MakeOperand(kSignOp, value), 1, nullptr,
                                     &condition),
              0);
}

// An enforcement of one signing-details operand.
void SetEnforce(POLICY_HANDLE conditional, const Bytes& value) {
    POLICY_HANDLE enforce = 0;
    EXPECT_EQ(POLICY_CreateEnforce(conditional, nullptr, MakeOperand(kSignOp, value), 1, nullptr,
                                   &enforce),
              0);
}

void AddAction(POLICY_HANDLE conditional, const std::string& operation, bool before) {
    POLICY_HANDLE action = 0;
    EXPECT_EQ(POLICY_AddActionOperation(conditional, operation.c_str(), before, nullptr, &action),
              0);
}

class EvalStmtTest : public EvalTest {
protected:
    void SetUp() override {
        EvalTest::SetUp();
        // The signing control's answer: the provider "P" and a signer certificate.
        core_.details = [](QVT_OP_INFO& record) {
            if (record.eOpType == QVTOp_Signature) {
                record.Sign().bstrProvName = Bstr::FromUtf8("P");
                record.Sign().bstrCert = Bstr::FromBytes("SIGNER", 6);
            }
            return S_OK;
        };
    }

    // Evaluates the statement of the operation (a signature unless given) of the statements'
    // policy, over the container when one is given.
    HRESULT Evaluate(std::vector<POLICY_HANDLE> statements,
                     QVT_POLICY_OPERATION_ENUM operation = QVTOp_Signature, QVT_HANDLE file = 0) {
        policy_ = ReadUnsigned(std::move(statements));
        const POLICY_HANDLE read = policy_.Get();
        uint32_t size = 0;
        EXPECT_EQ(POLICY_GetPolicyInfo(read, nullptr, &size), POLICY_E_BUFFER_TOO_SMALL);
        info_.reset(static_cast<QVT_POLICY_INFO*>(std::malloc(size)));
        EXPECT_EQ(POLICY_GetPolicyInfo(read, info_.get(), &size), 0);

        request_->eOperation = operation;
        request_->hQVTFile = file;
        request_->Append(operation);
        CEvalPol reader(&core_);
        EXPECT_EQ(reader.ExtractStatements(*request_, policy_, *info_, nullptr, statements_), S_OK);
        return evaluator_.EvaluatePolicy(*request_, statements_, statements_.index, core_, nullptr,
                                         0, 1);
    }

    QVT_OP_INFO& First() { return *request_->Operations().front(); }
    std::vector<QVT_POLICY_OPERATION_ENUM> Order() {
        std::vector<QVT_POLICY_OPERATION_ENUM> order;
        for (const auto& record : request_->Operations()) order.push_back(record->eOpType);
        return order;
    }

    CEvalStmtPol evaluator_{&core_};
    std::unique_ptr<CQVTPERequest> request_ = std::make_unique<CQVTPERequest>();
    PolicyHandle policy_;
    PolicyBasicInfo info_;
    PolicyStatements statements_;
};

// Three conditionals whose conditions are false, true, true; each adds a certificate
// validation and, outside pure enforcement, sets its own pre-text.
TEST_F(EvalStmtTest, RuleTypesDecideWhichConditionalsApply) {
    const struct {
        int type;
        const char* preText;  // what the record holds afterwards
        size_t validations;   // records added
    } cases[] = {{0, "second", 1}, {2, "second", 1}, {1, "", 2}};
    for (const auto& c : cases) {
        request_ = std::make_unique<CQVTPERequest>();
        const POLICY_HANDLE statement = NewStatement(kSignOp);
        const POLICY_HANDLE rule = NewRule(statement, c.type);
        const std::pair<const char*, const char*> conditionals[] = {
            {"Other", "first"}, {"P", "second"}, {"P", "third"}};
        for (const auto& [provider, text] : conditionals) {
            const POLICY_HANDLE conditional = NewConditional(rule);
            SetCondition(conditional, SignProvider(provider));
            if (c.type != 1) SetEnforce(conditional, SignPreText(text));
            AddAction(conditional, kValidateOp, false);
        }
        ASSERT_EQ(Evaluate({statement}), S_OK) << "rule type " << c.type;
        EXPECT_EQ(First().Sign().szPreText, c.preText) << "rule type " << c.type;
        EXPECT_EQ(request_->Operations().size(), 1 + c.validations) << "rule type " << c.type;
        // The details were collected from the caller first, then for each validation.
        ASSERT_EQ(core_.detailsCalls.size(), 1 + c.validations);
        EXPECT_EQ(core_.detailsCalls[0].bUseCaller, 1);
        core_.detailsCalls.clear();
    }
}

TEST_F(EvalStmtTest, AConditionalThatDoesNotAllowRefusesWithTheRuleText) {
    const POLICY_HANDLE statement = NewStatement(kSignOp);
    NewConditional(NewRule(statement, 0, "Signing is not allowed here."), false);
    EXPECT_EQ(Evaluate({statement}), QVTPE_E_NOT_ALLOWED);
    EXPECT_EQ(request_->szResultText, "Signing is not allowed here.");
}

// Issuer rules (a wildcard user: the issuer's name, any serial number): a policy that allows
// only the signers of an issuer, and one that forbids them, for a signer of that issuer and
// one of another. The first conditional whose condition holds decides.
TEST_F(EvalStmtTest, IssuerRulesAllowAndForbidBySignersIssuer) {
    const Bytes ours = IssuedCertificate(folder_ / "pki", "Issuer A", "Ann", 7);
    const Bytes theirs = IssuedCertificate(folder_ / "pki", "Issuer B", "Bob", 7);
    const Bytes issuerA = Alt(42, WildcardUser(IssuerNameOf(ours)));
    const struct {
        const char* name;
        bool allowIssuer;  // the issuer's conditional allows, the rest does not; or the reverse
        const Bytes* signer;
        HRESULT expected;
    } cases[] = {
        {"allow only the issuer, its signer", true, &ours, S_OK},
        {"allow only the issuer, another's signer", true, &theirs, QVTPE_E_NOT_ALLOWED},
        {"forbid the issuer, its signer", false, &ours, QVTPE_E_NOT_ALLOWED},
        {"forbid the issuer, another's signer", false, &theirs, S_OK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        request_ = std::make_unique<CQVTPERequest>();
        const Bytes signer = *c.signer;
        core_.details = [signer](QVT_OP_INFO& record) {
            record.Sign().bstrCert = Bstr::FromBytes(signer.data(), signer.size());
            return S_OK;
        };
        const POLICY_HANDLE statement = NewStatement(kSignOp);
        const POLICY_HANDLE rule = NewRule(statement, 0, "Refused by the issuer rule.");
        SetCondition(NewConditional(rule, c.allowIssuer), issuerA);
        NewConditional(rule, !c.allowIssuer);
        EXPECT_EQ(Evaluate({statement}), c.expected);
        if (c.expected != S_OK) {
            EXPECT_EQ(request_->szResultText, "Refused by the issuer rule.");
        }
    }
}

// A container of one datum with a signature by the certificate (made by IssuedCertificate,
// whose key is the shared subject key) and an encryption for it, as the operation lists of
// a container hold them: a signature record, and recipient information that names the
// recipient by its issuer and serial number only (RFC 5652 §6.2.1).
QVT_HANDLE SignedAndEncryptedFor(CQVTFFOpns& ops, const fs::path& folder, const Bytes& certificate,
                                 int serial) {
    IQVTFileMgmt* files = ops.FileMgmt();
    const auto create = [files](DWORD kind) {
        QVT_HANDLE handle = 0;
        EXPECT_EQ(files->CreateQVTObject(kind, 2, &handle), S_OK);
        return handle;
    };
    const QVT_HANDLE file = create(QVTOBJ_FILE);
    QVT_HANDLE data = create(QVTOBJ_DATA);
    QVT_HANDLE datum = create(QVTOBJ_DATUM);
    std::string content = "signed content";
    EXPECT_EQ(files->SetQVTObjectValues(datum, QVTDATUM_VALUE_BYTES,
                                        reinterpret_cast<BYTE*>(content.data()),
                                        static_cast<DWORD>(content.size())),
              S_OK);
    EXPECT_EQ(files->AddAfterQVTObject(data, QVTDATA_DATUM, 0, &datum, 1), S_OK);
    EXPECT_EQ(
        files->SetQVTObjectValues(file, QVTFILE_DATA, reinterpret_cast<BYTE*>(&data), sizeof data),
        S_OK);
    files->ReleaseQVTObject(data);

    const fs::path der = folder / "signer.der", pem = folder / "signer.pem";
    const fs::path in = folder / "content", out = folder / "signature.der";
    WriteFile(der, certificate);
    WriteFile(in, content);
    OpensslExpectingSuccess({"x509", "-inform", "DER", "-in", der.string(), "-out", pem.string()});
    OpensslExpectingSuccess({"cms", "-sign", "-binary", "-nodetach", "-in", in.string(), "-signer",
                             pem.string(), "-inkey", qvt::test::CachedKey("subject").string(),
                             "-outform", "DER", "-out", out.string()});
    Bytes signature = ReadFile(out);
    const ZUL_DATA_BLOB value{static_cast<DWORD>(signature.size()), signature.data()};
    ZUL_DATA_BLOB object{};
    EXPECT_EQ(ops.BuildSignatureObject(&value, nullptr, 0, nullptr, 0, &object), S_OK);
    const LONG kinds[] = {kSignatureOperation};
    QVT_HANDLE list = 0;
    EXPECT_EQ(ops.AddOperationList(kinds, &object, 1, datum, &list), S_OK);
    files->QVTFree(object.pbData);
    files->ReleaseQVTObject(list);
    QVT_BLOB certificates[] = {
        {static_cast<DWORD>(certificate.size()), const_cast<BYTE*>(certificate.data())}};
    EXPECT_EQ(
        files->SetQVTObjectValues(file, QVTFILE_CERTS, reinterpret_cast<BYTE*>(certificates), 1),
        S_OK);

    // RecipientInfos ::= SET OF KeyTransRecipientInfo { version 0, rid, rsaEncryption, key }.
    Bytes recipients =
        Tlv(0x31, Seq({Int(0), Seq({IssuerNameOf(certificate), Int(serial)}),
                       Seq({Oid("1.2.840.113549.1.1.1"), Tlv(0x05, {})}), Oct("encrypted key")}));
    QVT_HANDLE operation = create(QVTOBJ_OPERATION), encryption = create(QVTOBJ_OPERATION_LIST);
    EXPECT_EQ(files->SetQVTObjectValues(operation, QVTOPLIST_OP_461, recipients.data(),
                                        static_cast<DWORD>(recipients.size())),
              S_OK);
    EXPECT_EQ(files->AddAfterQVTObject(encryption, QVTOPLIST_OPERATIONS, 0, &operation, 1), S_OK);
    EXPECT_EQ(files->AddAfterQVTObject(datum, QVTDATUM_OPLISTS, 0, &encryption, 1), S_OK);
    files->ReleaseQVTObject(operation);
    files->ReleaseQVTObject(encryption);
    files->ReleaseQVTObject(datum);
    return file;
}

// Conditions on what the container holds read both forms of user: "signed by" in a signing
// statement, "encrypted for" in an encryption statement, each allowing only the users of an
// issuer or forbidding them, over a container signed by and encrypted for a user of that
// issuer or of another. A recipient is named by its issuer and serial number only: a wildcard
// that also gives a subject matches only when the recipient's certificate is one the user's
// stores hold.
TEST_F(EvalStmtTest, ContainerConditionsAllowAndForbidByIssuer) {
    const Bytes ours = IssuedCertificate(folder_ / "pki", "Issuer A", "Ann", 7);
    const Bytes theirs = IssuedCertificate(folder_ / "pki", "Issuer B", "Bob", 7);
    const Bytes issuerA = WildcardUser(IssuerNameOf(ours));
    const Bytes issuerAndAnn = WildcardUser(IssuerNameOf(ours), SubjectNameOf(ours));
    const Bytes issuerAndCarl =
        WildcardUser(IssuerNameOf(ours),
                     SubjectNameOf(IssuedCertificate(folder_ / "pki", "Issuer A", "Carl", 8)));
    const QVT_HANDLE signedByOurs = SignedAndEncryptedFor(core_.FFOpns(), folder_, ours, 7);
    const QVT_HANDLE signedByTheirs = SignedAndEncryptedFor(core_.FFOpns(), folder_, theirs, 7);
    enum Condition { kSignedBy = 61, kEncryptedFor = 41 };
    const struct {
        const char* name;
        Condition condition;
        const Bytes* user;
        bool allowUser;  // the user's conditional allows, the rest does not; or the reverse
        QVT_HANDLE container;
        bool recipientStored;  // Ann's certificate is in the user's address book
        HRESULT expected;
    } cases[] = {
        {"signed by, allow only the issuer, its signer", kSignedBy, &issuerA, true, signedByOurs,
         false, S_OK},
        {"signed by, allow only the issuer, another's signer", kSignedBy, &issuerA, true,
         signedByTheirs, false, QVTPE_E_NOT_ALLOWED},
        {"signed by, forbid the issuer, its signer", kSignedBy, &issuerA, false, signedByOurs,
         false, QVTPE_E_NOT_ALLOWED},
        {"signed by, forbid the issuer, another's signer", kSignedBy, &issuerA, false,
         signedByTheirs, false, S_OK},
        {"signed by, forbid issuer and subject, that signer", kSignedBy, &issuerAndAnn, false,
         signedByOurs, false, QVTPE_E_NOT_ALLOWED},
        {"signed by, forbid issuer and subject, another subject", kSignedBy, &issuerAndCarl, false,
         signedByOurs, false, S_OK},
        {"encrypted for, allow only the issuer, its recipient", kEncryptedFor, &issuerA, true,
         signedByOurs, false, S_OK},
        {"encrypted for, allow only the issuer, another's recipient", kEncryptedFor, &issuerA, true,
         signedByTheirs, false, QVTPE_E_NOT_ALLOWED},
        {"encrypted for, forbid the issuer, its recipient", kEncryptedFor, &issuerA, false,
         signedByOurs, false, QVTPE_E_NOT_ALLOWED},
        {"encrypted for, forbid the issuer, another's recipient", kEncryptedFor, &issuerA, false,
         signedByTheirs, false, S_OK},
        {"encrypted for, forbid issuer and subject, recipient unknown", kEncryptedFor,
         &issuerAndAnn, false, signedByOurs, false, S_OK},
        {"encrypted for, forbid issuer and subject, recipient stored", kEncryptedFor, &issuerAndAnn,
         false, signedByOurs, true, QVTPE_E_NOT_ALLOWED},
        {"encrypted for, forbid issuer and another subject, recipient stored", kEncryptedFor,
         &issuerAndCarl, false, signedByOurs, true, S_OK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const qvt::capi::StoreHandle book(CertOpenSystemStore(0, "AddressBook"));
        ASSERT_TRUE(book);
        if (c.recipientStored) {
            ASSERT_TRUE(CertAddEncodedCertificateToStore(book.Get(), X509_ASN_ENCODING, ours.data(),
                                                         static_cast<DWORD>(ours.size()),
                                                         CERT_STORE_ADD_REPLACE_EXISTING, nullptr));
        }
        request_ = std::make_unique<CQVTPERequest>();
        const bool signing = c.condition == kSignedBy;
        const std::string& operation = signing ? kSignOp : kEncryptOp;
        const POLICY_HANDLE statement = NewStatement(operation);
        const POLICY_HANDLE rule = NewRule(statement, 0, "Refused by the user rule.");
        const POLICY_HANDLE conditional = NewConditional(rule, c.allowUser);
        POLICY_HANDLE condition = 0;
        ASSERT_EQ(POLICY_CreateCondition(conditional, nullptr,
                                         MakeOperand(operation, Alt(c.condition, *c.user)), 1,
                                         nullptr, &condition),
                  0);
        NewConditional(rule, !c.allowUser);
        EXPECT_EQ(Evaluate({statement}, signing ? QVTOp_Signature : QVTOp_Encryption, c.container),
                  c.expected);
        if (c.expected != S_OK) {
            EXPECT_EQ(request_->szResultText, "Refused by the user rule.");
        }
        // The next case starts with an empty address book.
        for (PCCERT_CONTEXT held = CertEnumCertificatesInStore(book.Get(), nullptr);
             held != nullptr; held = CertEnumCertificatesInStore(book.Get(), nullptr)) {
            ASSERT_TRUE(CertDeleteCertificateFromStore(held));
        }
    }
    for (const QVT_HANDLE file : {signedByOurs, signedByTheirs}) {
        EXPECT_EQ(core_.FFOpns().FileMgmt()->ReleaseQVTObject(file), S_OK);
    }
}

TEST_F(EvalStmtTest, PureEnforcementIsAppliedBeforeTheDetailsAreCollected) {
    const POLICY_HANDLE statement = NewStatement(kSignOp);
    SetEnforce(NewConditional(NewRule(statement, 1)), SignPreText("enforced"));
    std::string seen;
    core_.details = [&seen](QVT_OP_INFO& record) {
        seen = record.Sign().szPreText;
        return S_OK;
    };
    ASSERT_EQ(Evaluate({statement}), S_OK);
    EXPECT_EQ(seen, "enforced");

    request_ = std::make_unique<CQVTPERequest>();
    const POLICY_HANDLE conditioned = NewStatement(kSignOp);
    const POLICY_HANDLE conditional = NewConditional(NewRule(conditioned, 1));
    SetCondition(conditional, SignProvider("P"));
    SetEnforce(conditional, SignPreText("enforced"));
    EXPECT_EQ(Evaluate({conditioned}), QVTPE_E_CONDITION_IN_PURE_ENFORCE);
}

TEST_F(EvalStmtTest, ActionsRunBeforeOrAfterTheirOperation) {
    const POLICY_HANDLE signing = NewStatement(kSignOp);
    const POLICY_HANDLE conditional = NewConditional(NewRule(signing, 0));
    AddAction(conditional, kTimeStampOp, true);
    AddAction(conditional, kValidateOp, false);
    AddAction(conditional, kValidateOp, false);
    const POLICY_HANDLE stamping = NewStatement(kTimeStampOp);
    NewConditional(NewRule(stamping, 0));
    ASSERT_EQ(Evaluate({signing, stamping}), S_OK);
    // A validation is added even when the request holds one already.
    EXPECT_EQ(Order(), (std::vector{QVTOp_TimeStamp, QVTOp_Signature, QVTOp_ValidateCert,
                                    QVTOp_ValidateCert}));
    const QVT_OP_VALCERT& validation = request_->Operations().back()->ValCert();
    ASSERT_NE(validation.pCert, nullptr);
    EXPECT_EQ(
        std::string(reinterpret_cast<char*>(validation.pCert->pbData), validation.pCert->cbData),
        "SIGNER");
    EXPECT_TRUE(validation.bOwnsCert);
    ASSERT_NE(validation.pStatus, nullptr);
    // The added validations' details come from a control of their own; the time stamp's
    // from its statement.
    std::vector<std::pair<QVT_POLICY_OPERATION_ENUM, BYTE>> calls;
    for (const auto& call : core_.detailsCalls) calls.emplace_back(call.type, call.bUseCaller);
    EXPECT_EQ(calls,
              (std::vector<std::pair<QVT_POLICY_OPERATION_ENUM, BYTE>>{{QVTOp_Signature, 1},
                                                                       {QVTOp_TimeStamp, 0},
                                                                       {QVTOp_ValidateCert, 0},
                                                                       {QVTOp_ValidateCert, 0}}));
}

TEST_F(EvalStmtTest, ATimeStampWithoutItsStatementIsRefused) {
    const POLICY_HANDLE signing = NewStatement(kSignOp);
    AddAction(NewConditional(NewRule(signing, 0)), kTimeStampOp, false);
    EXPECT_EQ(Evaluate({signing}), QVTPE_E_NO_TIMESTAMP_STATEMENT);
}

TEST_F(EvalStmtTest, AnEncryptionOfDataOutsideTheContainerIsRefused) {
    const POLICY_HANDLE signing = NewStatement(kSignOp);
    AddAction(NewConditional(NewRule(signing, 0)), kEncryptOp, false);
    request_->bDataOutside = 1;
    EXPECT_EQ(Evaluate({signing}), QVTPE_E_ENCRYPTION_DETACHED);
}

TEST_F(EvalStmtTest, AValidationThatAsksForValidationsForEverIsRefused) {
    const POLICY_HANDLE signing = NewStatement(kSignOp);
    AddAction(NewConditional(NewRule(signing, 0)), kValidateOp, false);
    const POLICY_HANDLE validating = NewStatement(kValidateOp);
    AddAction(NewConditional(NewRule(validating, 0)), kValidateOp, false);
    EXPECT_EQ(Evaluate({signing, validating}), QVTPE_E_INVALIDARG);
    // The signature and one validation per level evaluated before the refusal.
    EXPECT_EQ(request_->Operations().size(), 1u + kMaxEvaluationDepth);
}

TEST_F(EvalStmtTest, ExpressionsNestOnlySoDeep) {
    const auto nested = [&](int levels) {
        POLICY_HANDLE expression = MakeOperand(kSignOp, SignProvider("P"));
        for (int i = 0; i < levels; ++i) {
            POLICY_HANDLE outer = 0;
            EXPECT_EQ(POLICY_CreateExpression(0, kAnd.c_str(), expression, 1, nullptr, &outer), 0);
            expression = outer;
        }
        const POLICY_HANDLE statement = NewStatement(kSignOp);
        const POLICY_HANDLE conditional = NewConditional(NewRule(statement, 0));
        POLICY_HANDLE condition = 0;
        EXPECT_EQ(
            POLICY_CreateCondition(conditional, kAnd.c_str(), expression, 1, nullptr, &condition),
            0);
        SetEnforce(conditional, SignPreText("applied"));
        request_ = std::make_unique<CQVTPERequest>();
        return Evaluate({statement});
    };
    EXPECT_EQ(nested(kMaxExpressionDepth - 2), S_OK);
    EXPECT_EQ(First().Sign().szPreText, "applied");
    EXPECT_EQ(nested(kMaxExpressionDepth), QVTPE_E_NO_OPERANDS);
}

// Expressions over operands that are true (provider "P"), false (provider "Q") or an error
// (an IA5String where the provider's PrintableString belongs). A policy keeps an
// expression's operands in the order of their encodings (a DER set), which is the order of
// the cases' lists: true, false, then the error.
enum class Operand { kTrue, kFalse, kError };

TEST_F(EvalStmtTest, ExpressionsCombineTheirOperands) {
    const struct {
        const std::string* op;
        std::vector<Operand> operands;
        HRESULT expected;
    } cases[] = {
        {&kAnd, {Operand::kTrue, Operand::kTrue}, S_OK},
        {&kAnd, {Operand::kTrue, Operand::kFalse}, QVTPE_S_FALSE},
        {&kAnd, {Operand::kFalse, Operand::kError}, QVTPE_S_FALSE},
        {&kOr, {Operand::kFalse, Operand::kTrue}, S_OK},
        {&kOr, {Operand::kFalse, Operand::kFalse}, QVTPE_S_FALSE},
        {&kOr, {Operand::kTrue, Operand::kError}, S_OK},
        {&kOr, {Operand::kFalse, Operand::kError}, QVTPE_E_DECODING},
        {&kNot, {Operand::kFalse}, S_OK},
        {&kNot, {Operand::kTrue}, QVTPE_S_FALSE},
        {&kNot, {Operand::kError}, QVTPE_E_DECODING},
    };
    QVT_OP_INFO record;
    record.eOpType = QVTOp_Signature;
    InitOpInfo(record);
    record.Sign().bstrProvName = Bstr::FromUtf8("P");
    for (size_t i = 0; i < std::size(cases); ++i) {
        std::vector<POLICY_HANDLE> operands;
        for (Operand operand : cases[i].operands) {
            operands.push_back(
                MakeOperand(kSignOp, operand == Operand::kError  ? Alt(40, Tlv(0x16, B("P")))
                                     : operand == Operand::kTrue ? SignProvider("P")
                                                                 : SignProvider("Q")));
        }
        // Expressions are read objects: build one in a policy and read it back.
        const POLICY_HANDLE statement = NewStatement(kSignOp);
        const POLICY_HANDLE conditional = NewConditional(NewRule(statement, 0));
        POLICY_HANDLE condition = 0;
        ASSERT_EQ(POLICY_CreateCondition(conditional, cases[i].op->c_str(), operands[0],
                                         static_cast<int>(operands.size()), operands.data() + 1,
                                         &condition),
                  0);
        const PolicyHandle policy = ReadUnsigned({statement});
        const POLICY_HANDLE read = policy.Get();
        const POLICY_HANDLE readConditional = Conditionals(Rules(Statements(read)[0])[0])[0];
        POLICY_HANDLE readCondition = 0;
        bool allowed = false;
        ASSERT_EQ(POLICY_GetConditions(readConditional, &readCondition, &allowed), 0);
        EXPECT_EQ(evaluator_.EvalExpr(readCondition, record, 0, CEvalStmtPol::Leaf::kCondition, 0),
                  cases[i].expected)
            << "case " << i;
        // In an enforcement only "and" is allowed (an enforcement writes into its record).
        QVT_OP_INFO written;
        written.eOpType = QVTOp_Signature;
        InitOpInfo(written);
        const HRESULT enforced =
            evaluator_.EvalExpr(readCondition, written, 0, CEvalStmtPol::Leaf::kEnforcement, 1);
        if (*cases[i].op != kAnd) {
            EXPECT_EQ(enforced, QVTPE_E_OPERATOR) << "case " << i;
        }
    }
    EXPECT_EQ(evaluator_.EvalExpr(0, record, 0, CEvalStmtPol::Leaf::kCondition, 0), S_OK);
}

}  // namespace
}  // namespace evaltest
