// The statement evaluator of policy enforcement (polenf/EvalStmtPol.h).
#include "polenf/EvalStmtPol.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "asnkit/asnkit.h"
#include "asnkit_schema/QVTEncrDetails.h"
#include "asnkit_schema/QVTSignDetails.h"
#include "asnkit_schema/QVTTSDetails.h"
#include "asnkit_schema/QVTValDetails.h"
#include "log/QvtLog.h"
#include "polenf/EvalTexts.h"
#include "ui/cstring.h"

#ifndef QVT_LOG_TAG
#error "the deliverable compiling the policy evaluation defines QVT_LOG_TAG"
#endif

namespace qvt::polenf {
namespace {

// Evaluates one policy statement against an operation record, refusing the operation or changing
// the record and adding further operations to the request. EvaluatePolicy loads the rules, applies
// the pure enforcement rules, lets the core fill in the details, judges the conditions and then
// enforces and runs the actions of the conditionals that hold. Actions add records that go through
// EvaluatePolicy again, one level deeper. Conditions and enforcements are expression trees walked
// by EvalExpr, whose leaves either test the record or write to it. Results are three-valued: S_OK
// is true, QVTPE_S_FALSE is false, and other codes end the evaluation.
constexpr const char* kLogTag = QVT_LOG_TAG;
constexpr int kHeapOk = -2;  // what the log lines report for the heap (see OperationRecords)

// An operand's value decoded by the details type of an operation; released with it.
class DecodedDetails {
public:
    DecodedDetails() = default;
    ~DecodedDetails() {
        // The object has to be released under the same type code it was decoded with, so code_ may
        // not change while value_ is set. Decode is therefore to be called once per object.
        if (value_ != nullptr) AU_ReleaseObject(code_, value_);
    }
    // Two copies would release the same decoded object twice.
    DecodedDetails(const DecodedDetails&) = delete;
    DecodedDetails& operator=(const DecodedDetails&) = delete;

    // S_OK, QVTPE_E_DECODING for a value that does not decode (or any value for a time-stamp
    // verification), QVTPE_E_UNSUPPORTED for an operation without details.
    HRESULT Decode(QVT_POLICY_OPERATION_ENUM operation, const std::vector<uint8_t>& der) {
        switch (operation) {
            case QVTOp_TimeStamp:
                code_ = AUT_DETAILS_TSDetails;
                break;
            case QVTOp_Signature:
                code_ = AUT_DETAILS_SignDetails;
                break;
            case QVTOp_Encryption:
                code_ = AUT_DETAILS_EncrDetails;
                break;
            case QVTOp_ValidateCert:
                code_ = AUT_VAL_ValDetails;
                break;
            // This operation has no details type, so an empty value is the one acceptable input.
            case QVTOp_TimeStampVerf:
                return der.empty() ? S_OK : QVTPE_E_DECODING;
            default:
                return QVTPE_E_UNSUPPORTED;
        }
        // An empty value is valid and leaves value_ null; As then returns null, and the details
        // functions receive that null.
        if (der.empty()) return S_OK;
        void* made = nullptr;
        if (AU_DecodeObject(code_, static_cast<uint32_t>(der.size()), der.data(), nullptr, &made) !=
                AU_SUCCESS ||
            made == nullptr) {
            return QVTPE_E_DECODING;
        }
        // Stored only after a successful decode, so the destructor never releases something that
        // was not produced.
        value_ = made;
        return S_OK;
    }

    // An unchecked cast: T has to be the details type that belongs to the operation given to
    // Decode. The object remains owned by this holder, so the pointer may not outlive it.
    template <class T>
    T* As() const {
        return static_cast<T*>(value_);
    }

private:
    uint32_t code_ = 0;
    void* value_ = nullptr;
};

struct OperandInfo {
    std::string type;
    std::string relation;
    std::vector<uint8_t> value;
};

// The operand's type, relation and value (the two-call protocol).
HRESULT ReadOperand(POLICY_HANDLE operand, OperandInfo* info) {
    int typeSize = 0;
    int relationSize = 0;
    int valueSize = 0;
    HRESULT hr = POLICY_GetOperandInfo(operand, &typeSize, nullptr, &relationSize, nullptr,
                                       &valueSize, nullptr);
    // A size query has to answer "too small"; plain success would leave the sizes without meaning
    // and is turned into an error.
    if (hr != POLICY_E_BUFFER_TOO_SMALL) return FAILED(hr) ? hr : QVTPE_E_STATEMENTS_MEMORY;
    std::vector<char> type(static_cast<size_t>(typeSize) + 1, '\0');
    std::vector<char> relation(static_cast<size_t>(relationSize) + 1, '\0');
    // The additional byte keeps the buffer from being empty: for a value of size 0 a one-byte
    // buffer is passed, and the resize below brings it back to 0 bytes, which Decode accepts as
    // "no value".
    info->value.assign(static_cast<size_t>(valueSize) + 1, 0);
    hr = POLICY_GetOperandInfo(operand, &typeSize, type.data(), &relationSize, relation.data(),
                               &valueSize, info->value.data());
    if (FAILED(hr)) return hr;
    // Taken up to the first zero byte, which the zero-filled buffer with its additional byte
    // guarantees.
    info->type = type.data();
    info->relation = relation.data();
    info->value.resize(static_cast<size_t>(valueSize));
    return S_OK;
}

// One inner node of an expression tree: the operator's identifier and its operands, each of which
// may be an expression itself.
struct ExpressionParts {
    std::string oper;
    std::vector<POLICY_HANDLE> operands;  // the first and the further ones
};

// Reads an inner node. The policy objects return the first operand by itself and the others as an
// array, and this joins them in order.
HRESULT ReadExpression(POLICY_HANDLE expression, ExpressionParts* parts) {
    int length = 0;
    int count = 0;
    POLICY_HANDLE first = 0;
    std::vector<char> oper(1, '\0');
    std::vector<POLICY_HANDLE> further;
    HRESULT hr = S_OK;
    // Asks until the buffers are big enough: each answer that finds a buffer short reports
    // the sizes it knows (the operator's length first, then the operand count).
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Null stands for a buffer that has not been sized yet. Take an operator of 17 characters
        // and 3 operands: the first round learns 17 and makes an 18-byte buffer, the second learns
        // 3 and makes room for 2 further operands, and the third fills both. That is why three
        // rounds are allowed.
        hr = POLICY_GetExpression(expression, &length, oper.size() > 1 ? oper.data() : nullptr,
                                  &first, &count, further.empty() ? nullptr : further.data());
        if (hr != POLICY_E_BUFFER_TOO_SMALL) break;
        // Both buffers are made anew from the latest sizes; with a count of 0 or 1 the further
        // array stays empty, because the first operand has its own variable.
        oper.assign(static_cast<size_t>(length) + 1, '\0');
        further.assign(static_cast<size_t>(count > 1 ? count - 1 : 0), 0);
    }
    if (FAILED(hr)) return hr;
    // An operator without operands has no value to give, so it is an error rather than true or
    // false.
    if (count < 1) return QVTPE_E_NO_OPERANDS;
    // The reported length is limited to the buffer without its terminator, so no characters beyond
    // it are read.
    parts->oper.assign(oper.data(), static_cast<size_t>(length) <= oper.size() - 1
                                        ? static_cast<size_t>(length)
                                        : oper.size() - 1);
    parts->operands.assign(1, first);
    // The count includes the first operand: a count of 3 appends 2 further ones, and never more
    // than the array holds.
    parts->operands.insert(parts->operands.end(), further.begin(),
                           further.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(
                                                 further.size(), static_cast<size_t>(count - 1))));
    return S_OK;
}

}  // namespace

// The entry for callers outside the recursion, starting at depth 0.
HRESULT CEvalStmtPol::EvaluatePolicy(CQVTPERequest& request, const PolicyStatements& statements,
                                     int index, IPolicyEvalCore& core, QVT_OP_INFO* given,
                                     BYTE bFromCert, BYTE bDetails) {
    return EvaluatePolicy(request, statements, index, core, given, bFromCert, bDetails, 0);
}

// Evaluates the statement at `index` for `given` or, if that is null, for the last record of the
// request. Conditions of all rules are judged in one pass and acted on in a second, so the
// enforcement or actions of one rule cannot change how another rule's condition comes out.
HRESULT CEvalStmtPol::EvaluatePolicy(CQVTPERequest& request, const PolicyStatements& statements,
                                     int index, IPolicyEvalCore& core, QVT_OP_INFO* given,
                                     BYTE bFromCert, BYTE bDetails, int depth) {
    QVT_LOG_TRACE(kLogTag, "Enter CEvalStmtPol::EvaluatePolicy %d", kHeapOk);
    // With neither a given record nor one in the request there is nothing to evaluate, and back()
    // on an empty list would be undefined.
    if (given == nullptr && request.Operations().empty()) return QVTPE_E_INVALIDARG;
    // RunActions adds at most one record of the other kinds but has no such limit for validations.
    // A validation statement whose own action is a validation would recurse without end if this
    // bound did not stop it.
    if (depth >= kMaxEvaluationDepth) {
        QVT_LOG_ERROR(kLogTag, "Policy actions nest too deep");
        return QVTPE_E_INVALIDARG;
    }
    // The request holds its records through unique_ptr, so this reference stays valid when actions
    // insert further records into the list.
    QVT_OP_INFO& record = given != nullptr ? *given : *request.Operations().back();

    // An index outside the list, such as -1 from Find, becomes handle 0, for which
    // LoadStatementRules returns QVTPE_E_NO_STATEMENT.
    const POLICY_HANDLE statement = index >= 0 && index < statements.Count()
                                        ? statements.handles[static_cast<size_t>(index)]
                                        : 0;
    LoadedStatement loaded;
    HRESULT hr = evalPol_.LoadStatementRules(statement, loaded);
    if (FAILED(hr)) return hr;

    PolicySignerTrust* const signerTrust = statements.signerTrust.get();
    // Comes before GetOpDetails, so the core works on a record that already carries the
    // unconditional settings of the policy.
    hr = ApplyPureEnforcement(loaded, record, signerTrust);
    QVT_LOG_TRACE(kLogTag, "SetPureEnforceParams done, Return Code = 0x%x, Heapcheck= %d",
                  static_cast<unsigned>(hr), kHeapOk);
    if (FAILED(hr)) return hr;

    // For a policy from a certificate the details are not asked for, and the conditions see the
    // record as it was passed in.
    if (bFromCert == 0) {
        hr = core.GetOpDetails(request, record, bDetails);
        if (FAILED(hr)) return hr;
    }

    // Which conditionals hold, rule by rule.
    std::vector<std::vector<bool>> holds(loaded.pRules.size());
    for (size_t r = 0; r < loaded.pRules.size(); ++r) {
        const StatementRule& rule = loaded.pRules[r];
        holds[r].assign(rule.pConditionals.size(), false);
        // Both of these rule kinds stop at the first conditional that holds; the others consider
        // all their conditionals.
        const bool firstOnly =
            rule.nRuleType == kRuleFirstApplies || rule.nRuleType == kRuleFirstAppliesToo;
        for (size_t c = 0; c < rule.pConditionals.size(); ++c) {
            const RuleConditional& conditional = rule.pConditionals[c];
            if (conditional.hCondition != 0) {
                hr =
                    EvalExpr(conditional.hCondition, record, request.hQVTFile, Leaf::kCondition, 0);
                if (FAILED(hr) && hr != QVTPE_S_FALSE) return hr;
            } else {
                // A conditional without a condition applies in all cases.
                hr = S_OK;
            }
            holds[r][c] = hr == S_OK;
            // The rest stay false. For conditions that come out false, true, true, a first-only
            // rule yields false, true, false, and any other rule false, true, true.
            if (holds[r][c] && firstOnly) break;
        }
    }

    hr = S_OK;
    for (size_t r = 0; r < loaded.pRules.size(); ++r) {
        const StatementRule& rule = loaded.pRules[r];
        for (size_t c = 0; c < rule.pConditionals.size(); ++c) {
            if (!holds[r][c]) continue;
            const RuleConditional& conditional = rule.pConditionals[c];
            // One holding conditional that forbids the operation decides the result. The rule's
            // text, if it has one, goes into the request as the explanation. Changes made by
            // earlier rules stay in the record and the request.
            if (conditional.bAllowed == 0) {
                if (rule.szRuleText) request.szResultText = *rule.szRuleText;
                return QVTPE_E_NOT_ALLOWED;
            }
            // Pure enforcement rules were applied by ApplyPureEnforcement before the details were
            // fetched; repeating them here would write over what the core or the user chose since.
            if (rule.nRuleType != kRulePureEnforcement && conditional.hEnforce != 0) {
                hr = EvalExpr(conditional.hEnforce, record, 0, Leaf::kEnforcement, 1, signerTrust);
                if (FAILED(hr)) return hr;
            }
            // Runs after the enforcement, so the actions see the record with this conditional's
            // settings; a validation, for instance, takes its certificate from it.
            hr = RunActions(request, statements, core, record, conditional, depth);
            if (FAILED(hr)) return hr;
            if (rule.nRuleType == kRuleFirstApplies) break;
        }
    }
    QVT_LOG_TRACE(kLogTag, "heapchk %d", kHeapOk);
    return hr;
}

// A trial run on a scratch record: it tells whether signing with this certificate would bring a
// time stamp before the signature, without enforcing anything or touching a request. S_OK means
// yes, QVTPE_S_FALSE no, and other codes are failures.
HRESULT CEvalStmtPol::SigningAsksForTimeStamp(const PolicyStatements& statements,
                                              const std::string& certificate, QVT_HANDLE hQVTFile) {
    const int index = statements.Find(QVTOp_Signature);
    // A policy that says nothing about signing asks for no time stamp.
    if (index < 0) return QVTPE_S_FALSE;
    LoadedStatement loaded;
    HRESULT hr =
        evalPol_.LoadStatementRules(statements.handles[static_cast<size_t>(index)], loaded);
    if (FAILED(hr)) return hr;
    QVT_OP_INFO record;
    record.eOpType = QVTOp_Signature;
    InitOpInfo(record);
    // The certificate is the one detail filled in beyond what InitOpInfo sets, so conditions on
    // other details are judged against those initial values.
    record.Sign().bstrCert = com::Bstr::FromBytes(certificate.data(), certificate.size());
    // Whether one of the conditional's actions is a time stamp taken before the operation.
    const auto stampsFirst = [](const RuleConditional& conditional) -> HRESULT {
        for (POLICY_HANDLE action : conditional.phActions) {
            POLICY_HANDLE details = 0;
            int length = 0;
            bool before = false;
            HRESULT read =
                POLICY_GetActionOperationInfo(action, &details, &length, nullptr, &before);
            if (read != POLICY_E_BUFFER_TOO_SMALL) return FAILED(read) ? read : QVTPE_E_INVALIDARG;
            std::string oid(static_cast<size_t>(length) + 1, '\0');
            read = POLICY_GetActionOperationInfo(action, &details, &length, oid.data(), &before);
            if (FAILED(read)) return read;
            QVT_POLICY_OPERATION_ENUM code = QVTOp_DCS;
            // An action with an unknown identifier is passed over here, whereas RunActions fails
            // on it; this question concerns time stamps alone.
            if (SUCCEEDED(OperationFromOid(oid.c_str(), &code)) && code == QVTOp_TimeStamp &&
                before) {
                return S_OK;
            }
        }
        return QVTPE_S_FALSE;
    };
    for (const StatementRule& rule : loaded.pRules) {
        const bool firstOnly =
            rule.nRuleType == kRuleFirstApplies || rule.nRuleType == kRuleFirstAppliesToo;
        for (const RuleConditional& conditional : rule.pConditionals) {
            hr = conditional.hCondition == 0
                     ? S_OK
                     : EvalExpr(conditional.hCondition, record, hQVTFile, Leaf::kCondition, 0);
            if (FAILED(hr) && hr != QVTPE_S_FALSE) return hr;
            if (hr != S_OK) continue;
            // A conditional that forbids signing never gets to its actions, so they are not
            // searched.
            if (conditional.bAllowed != 0) {
                hr = stampsFirst(conditional);
                // Either a time stamp was found or the reading failed; both end the search.
                // QVTPE_S_FALSE moves on to the next conditional.
                if (hr != QVTPE_S_FALSE) return hr;
            }
            // The first holding conditional ends a first-only rule even if it asks for no time
            // stamp, matching what EvaluatePolicy would act on.
            if (firstOnly) break;
        }
    }
    return QVTPE_S_FALSE;
}

// Applies the settings that hold without any condition. Only the first conditional of such a rule
// is looked at.
HRESULT CEvalStmtPol::ApplyPureEnforcement(const LoadedStatement& loaded, QVT_OP_INFO& record,
                                           PolicySignerTrust* signerTrust) {
    for (const StatementRule& rule : loaded.pRules) {
        if (rule.nRuleType != kRulePureEnforcement || rule.pConditionals.empty()) continue;
        const RuleConditional& first = rule.pConditionals.front();
        // Tested before the condition, so a pure enforcement rule without an enforcement is
        // skipped even if it has a condition.
        if (first.hEnforce == 0) continue;
        // Pure enforcement is unconditional by definition; a condition beside it makes the
        // statement contradictory and stops the evaluation.
        if (first.hCondition != 0) return QVTPE_E_CONDITION_IN_PURE_ENFORCE;
        const HRESULT hr = EvalExpr(first.hEnforce, record, 0, Leaf::kEnforcement, 1, signerTrust);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

// Adds to the request the operations that a holding conditional demands, and evaluates each under
// its own statement. A failure returns at once, and records added before it remain in the request,
// so the caller has to treat the request as unusable for that operation.
HRESULT CEvalStmtPol::RunActions(CQVTPERequest& request, const PolicyStatements& statements,
                                 IPolicyEvalCore& core, QVT_OP_INFO& record,
                                 const RuleConditional& conditional, int depth) {
    auto& operations = request.Operations();
    for (POLICY_HANDLE action : conditional.phActions) {
        POLICY_HANDLE details = 0;
        int length = 0;
        bool before = false;
        HRESULT hr = POLICY_GetActionOperationInfo(action, &details, &length, nullptr, &before);
        if (hr != POLICY_E_BUFFER_TOO_SMALL) return FAILED(hr) ? hr : QVTPE_E_INVALIDARG;
        std::string oid(static_cast<size_t>(length) + 1, '\0');
        hr = POLICY_GetActionOperationInfo(action, &details, &length, oid.data(), &before);
        if (FAILED(hr)) return hr;
        QVT_POLICY_OPERATION_ENUM code = QVTOp_DCS;
        hr = OperationFromOid(oid.c_str(), &code);
        if (FAILED(hr)) return hr;
        // Other known operations are ignored as actions; an unknown identifier has already failed
        // above.
        if (code != QVTOp_TimeStamp && code != QVTOp_Signature && code != QVTOp_Encryption &&
            code != QVTOp_ValidateCert) {
            continue;
        }
        // A validation for each recipient of an encryption; one record otherwise.
        const bool perRecipient = code == QVTOp_ValidateCert && record.eOpType == QVTOp_Encryption;
        // An encryption with 3 recipients gets 3 validations, and one with no recipients gets
        // none.
        const size_t count = perRecipient ? record.Encrypt().pbstrRecipientCerts.size() : 1;
        for (size_t n = 0; n < count; ++n) {
            auto made = std::make_unique<QVT_OP_INFO>();
            made->eOpType = code;
            InitOpInfo(*made);
            if (code != QVTOp_ValidateCert) {
                bool present = false;
                // Except for validations, an operation already in the request is not added again.
                // This also stops signing and time-stamping statements that demand each other from
                // adding records forever.
                for (const auto& existing : operations) present |= existing->eOpType == code;
                if (present) continue;
            }
            // An added encryption needs its data attached: with the data held outside and not
            // attached, the whole evaluation is refused.
            if (code == QVTOp_Encryption && request.bDataOutside != 0 && request.bAttachData == 0) {
                return QVTPE_E_ENCRYPTION_DETACHED;
            }
            const int statement = statements.Find(code);
            // The settings given with the action are applied first, so the statement evaluated for
            // the new record below can still build on them.
            if (details != 0) {
                hr = EvalExpr(details, *made, 0, Leaf::kEnforcement, 1,
                              statements.signerTrust.get());
                if (FAILED(hr)) return hr;
            }
            // Taken before the move: the record stays at the same address when the unique_ptr
            // changes hands, so this reference remains good.
            QVT_OP_INFO& added = *made;
            auto position = operations.end();
            // Goes in front of the first record of the same kind as the current one, or to the end
            // if there is none. From encryption, signature, a time stamp before the signature
            // gives encryption, time stamp, signature. The position is searched anew for each
            // insertion, because inserting invalidates iterators; several validations thus keep
            // the order of their recipients.
            if (before) {
                for (auto it = operations.begin(); it != operations.end(); ++it) {
                    if ((*it)->eOpType == record.eOpType) {
                        position = it;
                        break;
                    }
                }
            }
            operations.insert(position, std::move(made));

            if (code == QVTOp_ValidateCert) {
                QVT_OP_VALCERT& validation = added.ValCert();
                // The certificate of the operation the validation belongs to.
                std::optional<std::string> certificate;
                // For a signature this is the signer's certificate, for an encryption the one of
                // recipient n. A validation demanded by another kind of operation gets no
                // certificate here.
                if (record.eOpType == QVTOp_Signature) {
                    certificate = record.Sign().bstrCert.Bytes();
                } else if (perRecipient) {
                    certificate = record.Encrypt().pbstrRecipientCerts[n].Bytes();
                }
                if (certificate) {
                    validation.OwnCertificate(reinterpret_cast<const BYTE*>(certificate->data()),
                                              static_cast<DWORD>(certificate->size()));
                }
                validation.OwnStatus();
            }
            if (code == QVTOp_Signature) {
                CString display;
                display.LoadString(texts::kAddedSignatureDisplay);
                added.Sign().szDataToBeDisplayed = static_cast<const char*>(display);
            }
            // Without a statement of its own an added operation just gets its details from the
            // core. A time stamp cannot do without one and ends the evaluation instead.
            if (statement < 0) {
                if (code == QVTOp_TimeStamp) return QVTPE_E_NO_TIMESTAMP_STATEMENT;
                hr = core.GetOpDetails(request, added, 0);
            } else {
                // The new record is passed explicitly because it need not be the last one in the
                // list. Depth grows by one for each nested action.
                hr = EvaluatePolicy(request, statements, statement, core, &added, 0, 0, depth + 1);
            }
            if (FAILED(hr)) return hr;
        }
    }
    return S_OK;
}

// The entry for whole trees, starting at depth 0; a null signerTrust simply reaches the leaves as
// null.
HRESULT CEvalStmtPol::EvalExpr(POLICY_HANDLE expression, QVT_OP_INFO& record, QVT_HANDLE hQVTFile,
                               Leaf leaf, BYTE bEnforce, PolicySignerTrust* signerTrust) {
    return EvalExpr(expression, record, hQVTFile, leaf, bEnforce, signerTrust, 0);
}

// Walks the tree from the left and stops as soon as the result is settled. `leaf` chooses between
// testing the record and writing to it. With `bEnforce` set, only AND is allowed between the
// leaves.
HRESULT CEvalStmtPol::EvalExpr(POLICY_HANDLE expression, QVT_OP_INFO& record, QVT_HANDLE hQVTFile,
                               Leaf leaf, BYTE bEnforce, PolicySignerTrust* signerTrust,
                               int depth) {
    QVT_LOG_TRACE(kLogTag, "Enter CEvalStmtPol::EvalExpr ");
    // An absent expression demands nothing and counts as true.
    if (expression == 0) return S_OK;
    // Bounds the recursion for deeply nested input, so the stack cannot be exhausted by the tree's
    // depth.
    if (depth >= kMaxExpressionDepth) return QVTPE_E_NO_OPERANDS;
    if (POLICY_IsOperand(expression) == S_OK) {
        return leaf == Leaf::kCondition ? ConditionLeaf(expression, record, hQVTFile)
                                        : EnforcementLeaf(expression, record, signerTrust);
    }
    ExpressionParts parts;
    HRESULT hr = ReadExpression(expression, &parts);
    if (FAILED(hr)) return hr;
    LONG op = 0;
    hr = OperatorFromOid(parts.oper.c_str(), &op);
    if (FAILED(hr)) return hr;
    // Enforcement leaves write to the record, and OR or NOT would leave open which settings are to
    // apply. The test comes before any operand is walked, so nothing below this node has been
    // written yet.
    if (bEnforce != 0 && op != kOperatorAnd) return QVTPE_E_OPERATOR;

    // The value each operator starts from: OR is false until an operand holds, AND is true until
    // one fails.
    hr = op == kOperatorOr ? QVTPE_S_FALSE : S_OK;
    for (POLICY_HANDLE operand : parts.operands) {
        const HRESULT value =
            EvalExpr(operand, record, hQVTFile, leaf, bEnforce, signerTrust, depth + 1);
        switch (op) {
            case kOperatorAnd:
                // Passes on false and errors alike. When enforcing, settings already written by
                // operands further left are not taken back.
                if (value != S_OK) return value;
                break;
            case kOperatorOr:
                // For operands false, true, true the second one returns S_OK and the third is
                // never evaluated. An error before the first true operand is returned as it is and
                // not taken for false.
                if (value == S_OK) return S_OK;
                if (value != QVTPE_S_FALSE) return value;
                break;
            case kOperatorNot:
                if (value == S_OK) {
                    hr = QVTPE_S_FALSE;
                } else if (value == QVTPE_S_FALSE) {
                    hr = S_OK;
                } else {
                    // Negation swaps true and false but leaves an error an error; otherwise a
                    // failed check would turn into a condition that holds.
                    return value;
                }
                break;
            default:
                return QVTPE_E_OPERATOR;
        }
    }
    return hr;
}

// Tests the record against one operand. The operand names the operation it speaks about, and that
// type also decides how its value is decoded, so a malformed value fails even if it concerns
// another operation.
HRESULT CEvalStmtPol::ConditionLeaf(POLICY_HANDLE operand, QVT_OP_INFO& record,
                                    QVT_HANDLE hQVTFile) {
    OperandInfo info;
    HRESULT hr = ReadOperand(operand, &info);
    if (FAILED(hr)) return hr;
    QVT_POLICY_OPERATION_ENUM type = QVTOp_DCS;
    hr = OperationFromOid(info.type.c_str(), &type);
    if (FAILED(hr)) return hr;
    // An operand without a relation passes null, so that absence can be told from an unknown
    // identifier.
    const LONG relation = RelationFromOid(info.relation.empty() ? nullptr : info.relation.c_str());
    DecodedDetails value;
    hr = value.Decode(type, info.value);
    if (FAILED(hr)) return hr;
    // An operand about another operation's details says nothing about this record.
    if (record.eOpType == QVTOp_Signature && type == QVTOp_Signature) {
        return opDet_.CheckSignCondition(hQVTFile, &record.Sign(),
                                         value.As<asnkit::schema::QVTSignDetails::SignDetails>(),
                                         relation);
    }
    if (record.eOpType == QVTOp_Encryption && type == QVTOp_Encryption) {
        return opDet_.CheckEncrCondition(hQVTFile, &record.Encrypt(),
                                         value.As<asnkit::schema::QVTEncrDetails::EncrDetails>(),
                                         relation);
    }
    // Counts as true: an AND goes on, an OR is satisfied, and a NOT around this leaf comes out
    // false.
    return S_OK;
}

// Writes one operand's settings into the record. Unlike ConditionLeaf it ignores the operand's own
// type and decodes the value by the kind of the record, since an enforcement always concerns the
// record at hand.
HRESULT CEvalStmtPol::EnforcementLeaf(POLICY_HANDLE operand, QVT_OP_INFO& record,
                                      PolicySignerTrust* signerTrust) {
    OperandInfo info;
    HRESULT hr = ReadOperand(operand, &info);
    if (FAILED(hr)) return hr;
    DecodedDetails value;
    hr = value.Decode(record.eOpType, info.value);
    if (FAILED(hr)) return hr;
    switch (record.eOpType) {
        case QVTOp_TimeStamp:
            return opDet_.ApplyTSDetails(&record.TimeStamp(),
                                         value.As<asnkit::schema::QVTTSDetails::TSDetails>());
        case QVTOp_Signature:
            return opDet_.ApplySignDetails(&record.Sign(),
                                           value.As<asnkit::schema::QVTSignDetails::SignDetails>());
        case QVTOp_Encryption:
            return opDet_.ApplyEncrDetails(&record.Encrypt(),
                                           value.As<asnkit::schema::QVTEncrDetails::EncrDetails>());
        case QVTOp_ValidateCert:
            // The one case that uses signerTrust: what the policy says about validation is handed
            // over together with the judgement of its signer, so a deferred signer check need not
            // run for other operations.
            return opDet_.ApplyValDetails(&record.ValCert(),
                                          value.As<asnkit::schema::QVTValDetails::ValDetails>(),
                                          signerTrust);
        // Reached by a time-stamp verification with an empty value, which has nothing to apply;
        // Decode has already refused other kinds of record.
        default:
            return S_OK;
    }
}

}  // namespace qvt::polenf
