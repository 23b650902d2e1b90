// Encoding of policies: assembly of a built object tree into one QVTPolicy value, the
// bytes to be signed, the whole encoding, and the signature.
//
// Every failure met while assembling, at any depth, fails the whole call: a policy is
// never encoded without a part that its author created.
//
// Expressions may nest without limit while they are built; assembly stops at
// kMaxExpressionDepth levels with POLICY_E_ENCODE_FAILED. Each level adds at least one
// element to the encoding, so a deeper policy could never be read back (the reader accepts
// PS_MAX_DEPTH levels), and the bound keeps assembly and encoding off an unbounded stack.
#include <cstring>

#include "PolicyApiImpl.h"
#include "PolicyEncodeContext.h"

namespace qvtpolicy {

namespace {

constexpr int kMaxExpressionDepth = asn1rt::PS_MAX_DEPTH;

class Assembler {
public:
    Assembler(CHandleManager& handles, CPolicyEncodeContext& ctx) : handles_(handles), ctx_(ctx) {}

    int32_t Policy(uint32_t handle, pm::PolicyStatements* statements) {
        pm::V2Stmts* first = nullptr;
        pm::V2Stmts** tail = &first;
        std::vector<uint32_t> children;
        if (int32_t hr = handles_.GetChildHandles(handle, &children)) return hr;
        for (uint32_t child : children) {
            pm::QVTPolicyStatementv2* statement = nullptr;
            if (int32_t hr = Value(child, POLICY_KIND_STATEMENT, &statement)) return hr;
            if (int32_t hr = Statement(child, statement)) return hr;
            tail = Append(tail, statement);
        }
        ctx_.Set(statements->v2Stmts, first);
        return 0;
    }

private:
    template <class T>
    int32_t Value(uint32_t handle, uint32_t wanted, T** value, uint32_t* kindOut = nullptr) {
        uint32_t kind = 0;
        if (int32_t hr = handles_.GetKind(handle, &kind)) return hr;
        if (kind != wanted) return POLICY_E_WRONG_OBJECT;
        if (kindOut != nullptr) *kindOut = kind;
        void* raw = nullptr;
        if (int32_t hr = handles_.GetValue(handle, &raw)) return hr;
        *value = static_cast<T*>(raw);
        return 0;
    }

    // Appends a new list cell holding `element`; returns where the next cell goes.
    template <class List, class Element>
    List** Append(List** tail, Element* element) {
        List* cell = ctx_.NewRecord<List>();
        cell->element = element;
        *tail = cell;
        return &cell->next;
    }

    int32_t Statement(uint32_t handle, pm::QVTPolicyStatementv2* statement) {
        pm::QVTRules* first = nullptr;
        pm::QVTRules** tail = &first;
        std::vector<uint32_t> children;
        if (int32_t hr = handles_.GetChildHandles(handle, &children)) return hr;
        for (uint32_t child : children) {
            pm::QVTRule* rule = nullptr;
            if (int32_t hr = Value(child, POLICY_KIND_RULE, &rule)) return hr;
            if (int32_t hr = Rule(child, rule)) return hr;
            tail = Append(tail, rule);
        }
        ctx_.Set(statement->qvtRules, first);
        return 0;
    }

    int32_t Rule(uint32_t handle, pm::QVTRule* rule) {
        pm::OperInfoConditionals* first = nullptr;
        pm::OperInfoConditionals** tail = &first;
        std::vector<uint32_t> children;
        if (int32_t hr = handles_.GetChildHandles(handle, &children)) return hr;
        for (uint32_t child : children) {
            pm::OpInfoConditionalv2* conditional = nullptr;
            if (int32_t hr = Value(child, POLICY_KIND_CONDITIONAL, &conditional)) return hr;
            if (int32_t hr = Conditional(child, conditional)) return hr;
            tail = Append(tail, conditional);
        }
        ctx_.Set(rule->operationConditionals, first);
        return 0;
    }

    int32_t Conditional(uint32_t handle, pm::OpInfoConditionalv2* conditional) {
        std::vector<uint32_t> children;
        if (int32_t hr = handles_.GetChildHandles(handle, &children)) return hr;
        pm::QVTOperationsv2* actions = nullptr;
        pm::QVTOperationsv2** tail = &actions;
        bool haveCondition = false;
        bool haveEnforce = false;
        for (uint32_t child : children) {
            uint32_t kind = 0;
            if (int32_t hr = handles_.GetKind(child, &kind)) return hr;
            if (kind == POLICY_KIND_CONDITION || kind == POLICY_KIND_ENFORCE) {
                bool condition = kind == POLICY_KIND_CONDITION;
                if (condition ? haveCondition : haveEnforce) {
                    return condition ? POLICY_E_SECOND_CONDITION : POLICY_E_SECOND_ENFORCE;
                }
                pm::Expression* expression = nullptr;
                if (int32_t hr = ExpressionOf(child, &expression)) return hr;
                ctx_.Set(condition ? conditional->conditionOpInfo : conditional->enforceOpInfo,
                         expression);
                (condition ? haveCondition : haveEnforce) = true;
            } else if (kind == POLICY_KIND_ACTION) {
                pm::QVTOperationv2* action = nullptr;
                if (int32_t hr = Value(child, POLICY_KIND_ACTION, &action)) return hr;
                if (int32_t hr = Action(child, action)) return hr;
                tail = Append(tail, action);
            } else {
                return POLICY_E_WRONG_OBJECT;
            }
        }
        if (actions != nullptr) {
            auto* todo = ctx_.NewRecord<pm::ActionsToDo>();
            todo->choice = pm::ActionsToDo::alt_opV2;
            todo->opV2 = actions;
            ctx_.Set(conditional->actions, todo);
        }
        return 0;
    }

    int32_t Action(uint32_t handle, pm::QVTOperationv2* action) {
        std::vector<uint32_t> children;
        if (int32_t hr = handles_.GetChildHandles(handle, &children)) return hr;
        if (children.empty()) return 0;
        if (children.size() > 1) return POLICY_E_SECOND_ENFORCE;
        pm::Expression* details = nullptr;
        if (int32_t hr = ExpressionOf(children[0], &details)) return hr;
        ctx_.Set(action->operationDetails, details);
        return 0;
    }

    // The Expression that an object stands for where an expression is expected: an
    // expression object's own assembled value, or an operand wrapped as the operand
    // alternative.
    int32_t ExpressionOf(uint32_t handle, pm::Expression** out) {
        if (depth_ >= kMaxExpressionDepth) return POLICY_E_ENCODE_FAILED;
        ++depth_;
        const int32_t hr = ExpressionAt(handle, out);
        --depth_;
        return hr;
    }

    int32_t ExpressionAt(uint32_t handle, pm::Expression** out) {
        uint32_t kind = 0;
        if (int32_t hr = handles_.GetKind(handle, &kind)) return hr;
        void* raw = nullptr;
        if (kind == POLICY_KIND_OPERAND) {
            if (int32_t hr = handles_.GetValue(handle, &raw)) return hr;
            auto* wrapper = ctx_.NewRecord<pm::Expression>();
            wrapper->choice = pm::Expression::alt_operand;
            wrapper->operand = static_cast<pm::Operand*>(raw);
            *out = wrapper;
            return 0;
        }
        if (kind != POLICY_KIND_CONDITION && kind != POLICY_KIND_ENFORCE &&
            kind != POLICY_KIND_EXPRESSION) {
            return POLICY_E_WRONG_OBJECT;
        }
        if (int32_t hr = handles_.GetValue(handle, &raw)) return hr;
        auto* expression = static_cast<pm::Expression*>(raw);
        if (int32_t hr = Expression(handle, expression)) return hr;
        *out = expression;
        return 0;
    }

    int32_t Expression(uint32_t handle, pm::Expression* expression) {
        std::vector<uint32_t> children;
        if (int32_t hr = handles_.GetChildHandles(handle, &children)) return hr;
        if (expression->choice == pm::Expression::alt_operand) {
            if (children.size() != 1) return POLICY_E_OPERAND_COUNT;
            pm::Operand* operand = nullptr;
            if (int32_t hr = Value(children[0], POLICY_KIND_OPERAND, &operand)) return hr;
            ctx_.Set(expression->operand, operand);
            return 0;
        }
        if (children.empty()) return POLICY_E_NO_OPERANDS;
        pm::Expr* expr = expression->expr;
        pm::Expression* first = nullptr;
        if (int32_t hr = ExpressionOf(children[0], &first)) return hr;
        pm::OperandList* rest = nullptr;
        pm::OperandList** tail = &rest;
        for (size_t i = 1; i < children.size(); ++i) {
            pm::Expression* operand = nullptr;
            if (int32_t hr = ExpressionOf(children[i], &operand)) return hr;
            tail = Append(tail, operand);
        }
        ctx_.Set(expr->operand1, first);
        ctx_.Set(expr->operandList, rest);
        return 0;
    }

    CHandleManager& handles_;
    CPolicyEncodeContext& ctx_;
    int depth_ = 0;  // expressions entered and not yet left
};

pm::PolicyStatements* StatementBody(pm::QVTPolicy* policy) {
    auto* tbs = policy->tobeSignedPolicy;
    if (tbs == nullptr || tbs->choice != pm::QVTToBeSignedPolicy::alt_tbsPolicyV2 ||
        tbs->tbsPolicyV2 == nullptr || tbs->tbsPolicyV2->thePolicy == nullptr ||
        tbs->tbsPolicyV2->thePolicy->thePolicy == nullptr) {
        return nullptr;
    }
    auto* body = tbs->tbsPolicyV2->thePolicy->thePolicy->policyBody;
    if (body == nullptr || body->choice != pm::PolicyBody::alt_policyStatements) return nullptr;
    return body->policyStatements;
}

// The byte-buffer protocol: the length is always written back.
int32_t HandOutBytes(const std::vector<uint8_t>& bytes, uint32_t* size, uint8_t* buffer) {
    if (size == nullptr) return POLICY_E_INVALIDARG;
    uint32_t len = static_cast<uint32_t>(bytes.size());
    if (*size < len) {
        *size = len;
        return POLICY_E_BUFFER_TOO_SMALL;
    }
    if (buffer == nullptr) return POLICY_E_INVALIDARG;
    if (len != 0) std::memcpy(buffer, bytes.data(), len);
    *size = len;
    return 0;
}

}  // namespace

int32_t CPolicyApiImpl::EncodePolicyTree(uint32_t policy, uint32_t* size, uint8_t* buffer,
                                         Part part, bool assemble) {
    if (policy == 0) return POLICY_E_INVALIDARG;
    uint32_t kind = 0;
    if (int32_t hr = handles_.GetKind(policy, &kind)) return hr;
    if (kind != POLICY_KIND_POLICY && kind != (POLICY_KIND_READ | POLICY_KIND_POLICY)) {
        return POLICY_E_WRONG_OBJECT;
    }
    void* raw = nullptr;
    if (int32_t hr = handles_.GetValue(policy, &raw)) return hr;
    auto* value = static_cast<pm::QVTPolicy*>(raw);

    CPolicyEncodeContext ctx;
    // Only built policies have a tree to assemble; a read policy is its value.
    if (assemble && kind == POLICY_KIND_POLICY) {
        if (pm::PolicyStatements* statements = StatementBody(value)) {
            Assembler assembler(handles_, ctx);
            if (int32_t hr = assembler.Policy(policy, statements)) return hr;
        }
    }
    std::vector<uint8_t> der;
    bool ok = part == Part::Whole
                  ? EncodeDer(pm::QVTPolicy_desc, value, &der)
                  : EncodeDer(pm::QVTToBeSignedPolicy_desc, value->tobeSignedPolicy, &der);
    if (!ok) return POLICY_E_ENCODE_FAILED;
    return HandOutBytes(der, size, buffer);
}

// The flag names the form the caller expects; the object's kind decides: a built policy is
// always assembled from its tree (so the bytes signed are the bytes later encoded), a read
// policy is always taken as read.
int32_t CPolicyApiImpl::GetTBSPolicyData(uint32_t policy, uint32_t* size, uint8_t* buffer, bool) {
    if (v1map_.Has(policy)) {
        const pm::QVTPolicy* v1 = v1map_.Get(policy);
        if (v1 == nullptr) return POLICY_E_NO_SIGNATURE;
        std::vector<uint8_t> der;
        if (!EncodeDer(pm::QVTToBeSignedPolicy_desc, v1->tobeSignedPolicy, &der))
            return POLICY_E_ENCODE_FAILED;
        return HandOutBytes(der, size, buffer);
    }
    return EncodePolicyTree(policy, size, buffer, Part::ToBeSigned, true);
}

// A policy converted from the first version encodes as the first-version policy it was
// read from, signature included: that is the policy whose signature can be checked.
int32_t CPolicyApiImpl::EncodePolicy(uint32_t policy, uint32_t* size, uint8_t* buffer) {
    if (v1map_.Has(policy)) {
        const pm::QVTPolicy* v1 = v1map_.Get(policy);
        if (v1 == nullptr) return POLICY_E_NO_SIGNATURE;
        std::vector<uint8_t> der;
        if (!EncodeDer(pm::QVTPolicy_desc, v1, &der)) return POLICY_E_ENCODE_FAILED;
        return HandOutBytes(der, size, buffer);
    }
    return EncodePolicyTree(policy, size, buffer, Part::Whole, true);
}

int32_t CPolicyApiImpl::SetSignature(uint32_t policy, uint32_t size, const uint8_t* bytes) {
    if (size == 0 || bytes == nullptr) return POLICY_E_INVALIDARG;
    uint32_t kind = 0;
    if (int32_t hr = handles_.GetKind(policy, &kind)) return hr;
    if (kind != POLICY_KIND_POLICY) return POLICY_E_WRONG_OBJECT;
    void* raw = nullptr;
    if (int32_t hr = handles_.GetValue(policy, &raw)) return hr;
    auto* value = static_cast<pm::QVTPolicy*>(raw);
    asn1rt::qbuf* signature = asn1rt::str2qb(bytes, size, 1);
    if (signature == nullptr) return POLICY_E_ENCODE_FAILED;
    asn1rt::qb_free(value->policySignature);
    value->policySignature = signature;
    return 0;
}

int32_t CPolicyApiImpl::GetSignature(uint32_t policy, uint8_t* buffer, uint32_t* size) {
    const pm::QVTPolicy* value = nullptr;
    if (v1map_.Has(policy)) {
        value = v1map_.Get(policy);
        if (value == nullptr) return POLICY_E_NO_SIGNATURE;
    } else {
        uint32_t kind = 0;
        if (int32_t hr = handles_.GetKind(policy, &kind)) return hr;
        if (kind != (POLICY_KIND_READ | POLICY_KIND_POLICY)) return POLICY_E_WRONG_OBJECT;
        void* raw = nullptr;
        if (int32_t hr = handles_.GetValue(policy, &raw)) return hr;
        value = static_cast<const pm::QVTPolicy*>(raw);
    }
    if (value->policySignature == nullptr) return POLICY_E_NO_SIGNATURE;
    std::vector<uint8_t> bytes;
    if (!QbufBytes(value->policySignature, &bytes)) return POLICY_E_OUTOFMEMORY;
    return HandOutBytes(bytes, size, buffer);
}

}  // namespace qvtpolicy
