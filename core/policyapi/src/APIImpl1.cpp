// CPolicyApiImpl: creating functions, getters and release.
#include <algorithm>
#include <cstring>

#include "PolicyApiImpl.h"

namespace qvtpolicy {

namespace {

// Getters name their kinds with this bit, so a built object passed to a getter fails the kind
// comparison and is answered with POLICY_E_WRONG_OBJECT. Release uses the same bit to tell the two
// sorts of value apart.
constexpr uint32_t kRead = POLICY_KIND_READ;

// Gives the type under which a value of this kind is freed, so the entry must match the type the
// value was recorded with. The read bit is masked off because built and read objects share their
// value types; the three expression kinds differ only in their role and share one type as well.
const asn1codec::TypeDesc* DescriptorOf(uint32_t kind) {
    switch (kind & ~kRead) {
        case POLICY_KIND_POLICY:
            return pm::QVTPolicy_desc;
        case POLICY_KIND_STATEMENT:
            return pm::QVTPolicyStatementv2_desc;
        case POLICY_KIND_RULE:
            return pm::QVTRule_desc;
        case POLICY_KIND_CONDITIONAL:
            return pm::OpInfoConditionalv2_desc;
        case POLICY_KIND_CONDITION:
        case POLICY_KIND_ENFORCE:
        case POLICY_KIND_EXPRESSION:
            return pm::Expression_desc;
        case POLICY_KIND_ACTION:
            return pm::QVTOperationv2_desc;
        case POLICY_KIND_OPERAND:
            return pm::Operand_desc;
        default:
            return nullptr;
    }
}

// Empties the fields of a built object's value that stand for its children, so that
// releasing the value frees only the object's own parts.
void ClearChildLinks(uint32_t kind, void* value) {
    // Called only for built objects. Their children are objects of their own with their own
    // values, and Release frees those first, so a link left in place here would make the parent's
    // release free them a second time.
    switch (kind) {
        case POLICY_KIND_POLICY: {
            auto* p = static_cast<pm::QVTPolicy*>(value);
            auto* tbs = p->tobeSignedPolicy;
            // The statement list sits several optional levels deep and only under the
            // second-version alternative, so every level is tested before the next one is
            // followed. A policy with a text body has no child links, and its text stays in place
            // to be freed with the value.
            if (tbs == nullptr || tbs->choice != pm::QVTToBeSignedPolicy::alt_tbsPolicyV2) break;
            auto* the = tbs->tbsPolicyV2 != nullptr ? tbs->tbsPolicyV2->thePolicy : nullptr;
            auto* body =
                the != nullptr && the->thePolicy != nullptr ? the->thePolicy->policyBody : nullptr;
            if (body != nullptr && body->choice == pm::PolicyBody::alt_policyStatements &&
                body->policyStatements != nullptr) {
                body->policyStatements->v2Stmts = nullptr;
            }
            break;
        }
        case POLICY_KIND_STATEMENT:
            static_cast<pm::QVTPolicyStatementv2*>(value)->qvtRules = nullptr;
            break;
        case POLICY_KIND_RULE:
            static_cast<pm::QVTRule*>(value)->operationConditionals = nullptr;
            break;
        case POLICY_KIND_CONDITIONAL: {
            auto* c = static_cast<pm::OpInfoConditionalv2*>(value);
            c->conditionOpInfo = nullptr;
            c->enforceOpInfo = nullptr;
            c->actions = nullptr;
            break;
        }
        case POLICY_KIND_ACTION:
            static_cast<pm::QVTOperationv2*>(value)->operationDetails = nullptr;
            break;
        case POLICY_KIND_CONDITION:
        case POLICY_KIND_ENFORCE:
        case POLICY_KIND_EXPRESSION: {
            auto* e = static_cast<pm::Expression*>(value);
            // An expression refers to its children in one of two ways: an operator node with a
            // first operand and a list, or a single operand. Only the active alternative may be
            // touched. The operator itself belongs to this object and is left for the release to
            // free.
            if (e->choice == pm::Expression::alt_expr && e->expr != nullptr) {
                e->expr->operand1 = nullptr;
                e->expr->operandList = nullptr;
            } else if (e->choice == pm::Expression::alt_operand) {
                e->operand = nullptr;
            }
            break;
        }
        default:
            break;
    }
}

// Copies text with its terminator into a caller's buffer of `size` bytes (terminator
// counted); false when it does not fit.
bool CopyText(const std::string& text, char* buffer, uint32_t size) {
    if (buffer == nullptr || size < text.size() + 1) return false;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return true;
}

std::string OperatorText(const pm::Operator* oper) {
    // Only identifiers have a dotted text; an enumerated first-version operator gives none.
    if (oper == nullptr || oper->choice != pm::Operator::alt_operatorV2) return {};
    return OidText(oper->operatorV2);
}

}  // namespace

// Gives the text that the statement and action getters report. An identifier is written in dotted
// form; a numeric code is appended in decimal to kOperationPrefix, so code 12 gives the prefix
// followed by "12". A null or other alternative gives an empty text, which the getters report as
// length 0 and not as an error.
std::string OperationText(const pm::QVTOperationTypes* operation) {
    if (operation == nullptr) return {};
    if (operation->choice == pm::QVTOperationTypes::alt_operationId)
        return OidText(operation->operationId);
    if (operation->choice == pm::QVTOperationTypes::alt_operationCode) {
        return kOperationPrefix + std::to_string(operation->operationCode);
    }
    return {};
}

// Release walks down from the handle it is given, so going through the roots also reaches the
// objects below them.
CPolicyApiImpl::~CPolicyApiImpl() {
    for (uint32_t root : handles_.RootHandles()) Release(root);
}

// Issues the handle for a new object between its parent and its children. For parent 7 and
// children 3 and 4, the new handle first becomes the parent of 3 and 4 and is then attached below
// 7. A parent of 0 leaves it a root, and without children a plain handle under the parent is
// enough.
int32_t CPolicyApiImpl::Link(uint32_t parent, const std::vector<uint32_t>& children,
                             uint32_t* out) {
    if (children.empty()) return handles_.CreateHandle(parent, out);
    // Parent and children are judged together before anything changes. Otherwise a refusal in the
    // second step would leave the children already adopted by a handle the caller never gets to
    // use.
    if (int32_t hr =
            handles_.CheckAdoption(parent, children.data(), static_cast<int>(children.size()))) {
        return hr;
    }
    // Checked as a whole above, so neither step below can refuse.
    uint32_t h = 0;
    if (int32_t hr =
            handles_.CreateParentHandle(children.data(), static_cast<int>(children.size()), &h)) {
        return hr;
    }
    *out = h;
    if (parent != 0) return handles_.AddChildHandles(parent, 1, &h);
    return 0;
}

// ---- Creating -------------------------------------------------------------------------------

int32_t CPolicyApiImpl::CreatePolicy(const QVT_POLICY_INFO* info, int count,
                                     const uint32_t* statements, uint32_t* out) {
    if (info == nullptr || out == nullptr || count < 0) return POLICY_E_INVALIDARG;
    ValuePtr<pm::QVTPolicy> value;
    // The value is built before any handle is issued, so a policy record that the builder refuses
    // leaves the object tree untouched and the statements still without a parent.
    if (int32_t hr = builders_.Policy(*info, &value)) return hr;
    std::vector<uint32_t> children;
    // A positive count with a null array is accepted here and gives a policy without statements.
    // CreateStmt and CreateRule answer POLICY_E_INVALIDARG in the same situation.
    if (count > 0 && statements != nullptr) children.assign(statements, statements + count);
    uint32_t h = 0;
    // A policy is made with parent 0, so it starts as the root of its tree.
    if (int32_t hr = Link(0, children, &h)) return hr;
    *out = h;
    return Record(h, std::move(value), POLICY_KIND_POLICY);
}

int32_t CPolicyApiImpl::CreateStmt(uint32_t parent, const char* operationId, int count,
                                   const uint32_t* rules, uint32_t* out) {
    if (out == nullptr || count < 0 || (count > 0 && rules == nullptr)) return POLICY_E_INVALIDARG;
    ValuePtr<pm::QVTPolicyStatementv2> value;
    // As with policies, the value comes first: an operation identifier that the builder refuses
    // costs no handle and leaves the rules free to be adopted by another statement.
    if (int32_t hr = builders_.Statement(operationId, &value)) return hr;
    uint32_t h = 0;
    if (int32_t hr = Link(parent, std::vector<uint32_t>(rules, rules + count), &h)) return hr;
    *out = h;
    return Record(h, std::move(value), POLICY_KIND_STATEMENT);
}

int32_t CPolicyApiImpl::CreateRule(uint32_t parent, const char* description, const char* ruleText,
                                   int ruleType, int count, const uint32_t* conditionals,
                                   uint32_t* out) {
    if (out == nullptr || count < 0 || (count > 0 && conditionals == nullptr))
        return POLICY_E_INVALIDARG;
    ValuePtr<pm::QVTRule> value;
    if (int32_t hr = builders_.Rule(description, ruleText, ruleType, &value)) return hr;
    uint32_t h = 0;
    if (int32_t hr = Link(parent, std::vector<uint32_t>(conditionals, conditionals + count), &h)) {
        return hr;
    }
    *out = h;
    return Record(h, std::move(value), POLICY_KIND_RULE);
}

int32_t CPolicyApiImpl::CreateOpInfoConditional(
    uint32_t rule, const uint32_t* condition, const uint32_t* enforce, bool allowed,
    int actionCount, const uint32_t* actions, bool logEnable, const char* logDescription,
    int auditCount, const qvt_policy_audit_server* audits, uint32_t* out) {
    uint32_t kind = 0;
    // This creator checks the kind of its parent itself. It needs an existing built rule, so a
    // conditional cannot be made as a root, and a rule obtained by reading is refused because its
    // kind carries the read bit.
    if (int32_t hr = handles_.GetKind(rule, &kind)) return hr;
    if (kind != POLICY_KIND_RULE) return POLICY_E_WRONG_OBJECT;
    if (out == nullptr || actionCount < 0 || (actionCount > 0 && actions == nullptr)) {
        return POLICY_E_INVALIDARG;
    }
    std::vector<uint32_t> children;
    // Condition and enforce expression are optional: a null pointer and a pointer to handle 0 both
    // mean that there is none. The children are gathered in the order condition, enforce, actions,
    // and adopted in one step by Link.
    if (condition != nullptr && *condition != 0) children.push_back(*condition);
    if (enforce != nullptr && *enforce != 0) children.push_back(*enforce);
    if (actions != nullptr) children.insert(children.end(), actions, actions + actionCount);
    uint32_t h = 0;
    if (int32_t hr = Link(rule, children, &h)) return hr;
    *out = h;
    ValuePtr<pm::OpInfoConditionalv2> value;
    if (int32_t hr =
            builders_.Conditional(allowed, logEnable, logDescription, auditCount, audits, &value)) {
        return hr;
    }
    return Record(h, std::move(value), POLICY_KIND_CONDITIONAL);
}

int32_t CPolicyApiImpl::AddActionOperation(uint32_t parent, const char* operationId,
                                           bool aprioryExec, const uint32_t* details,
                                           uint32_t* out) {
    if (out == nullptr) return POLICY_E_INVALIDARG;
    std::vector<uint32_t> children;
    // The details are a single optional expression; null or a handle of 0 gives an action without
    // children.
    if (details != nullptr && *details != 0) children.push_back(*details);
    uint32_t h = 0;
    if (int32_t hr = Link(parent, children, &h)) return hr;
    *out = h;
    ValuePtr<pm::QVTOperationv2> value;
    if (int32_t hr = builders_.ActionOperation(operationId, aprioryExec, &value)) return hr;
    return Record(h, std::move(value), POLICY_KIND_ACTION);
}

// Serves conditions, enforce expressions and nested expressions alike; the caller's kind decides
// under which of them the object is recorded, while the value type is the same.
int32_t CPolicyApiImpl::CreateExpression(uint32_t kind, uint32_t parent, const char* operatorId,
                                         uint32_t firstOperand, int count, const uint32_t* operands,
                                         uint32_t* out) {
    if (out == nullptr) return POLICY_E_INVALIDARG;
    std::vector<uint32_t> children;
    // The count includes the first operand, so the array holds one entry less: with a count of 3,
    // firstOperand and operands[0] and operands[1] are adopted. Without a first operand, count and
    // array are ignored and the expression starts empty; operands can still come later by naming
    // it as their parent.
    if (firstOperand != 0) {
        if (count > 1 && operands == nullptr) return POLICY_E_INVALIDARG;
        children.push_back(firstOperand);
        if (count > 1) children.insert(children.end(), operands, operands + (count - 1));
    }
    uint32_t h = 0;
    if (int32_t hr = Link(parent, children, &h)) return hr;
    *out = h;
    ValuePtr<pm::Expression> value;
    if (int32_t hr = builders_.Expression(operatorId, &value)) return hr;
    return Record(h, std::move(value), kind);
}

int32_t CPolicyApiImpl::CreateOperand(uint32_t parent, const char* type, const char* relation,
                                      int count, const ZUL_DATA_BLOB* values, uint32_t* out) {
    if (out == nullptr) return POLICY_E_INVALIDARG;
    uint32_t h = 0;
    // An operand is a leaf with no children to adopt, so the handle is made directly and not
    // through Link.
    if (int32_t hr = handles_.CreateHandle(parent, &h)) return hr;
    *out = h;
    ValuePtr<pm::Operand> value;
    if (int32_t hr = builders_.Operand(type, relation, count, values, &value)) return hr;
    return Record(h, std::move(value), POLICY_KIND_OPERAND);
}

// ---- Getters --------------------------------------------------------------------------------

int32_t CPolicyApiImpl::ValueOfKind(uint32_t handle, std::initializer_list<uint32_t> kinds,
                                    void** value, uint32_t* kindOut) {
    // The common entry of the getters: it turns a handle into a value only if the kind is one of
    // those listed. The callers cast the untyped pointer according to that list, so a kind added
    // to a list must have the value type the caller casts to. kindOut is for callers whose list
    // mixes value types.
    uint32_t kind = 0;
    if (int32_t hr = handles_.GetKind(handle, &kind)) return hr;
    if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) return POLICY_E_WRONG_OBJECT;
    if (kindOut != nullptr) *kindOut = kind;
    return handles_.GetValue(handle, value);
}

int32_t CPolicyApiImpl::IssueCopies(uint32_t parent, uint32_t kind, const asn1codec::TypeDesc* type,
                                    const std::vector<const void*>& parts, uint32_t* out) {
    // Copy everything first, so that a failing copy issues no handle at all.
    std::vector<ValuePtr<void>> copies;
    // Each part is copied in full, so the new object does not point into its parent's value and
    // can be released before it. The owning pointers free the copies already made if a later one
    // fails.
    for (const void* part : parts) {
        void* copy = CopyValue(type, part);
        if (copy == nullptr) return POLICY_E_OUTOFMEMORY;
        copies.push_back(OwnValue(type, copy));
    }
    for (size_t i = 0; i < copies.size(); ++i) {
        uint32_t h = 0;
        // The new handles are placed below the object they were read from, which is why releasing
        // that object also releases them. Asking a getter twice gives two independent sets of
        // handles, and both stay until they or something above them is released.
        if (int32_t hr = handles_.CreateHandle(parent, &h)) return hr;
        if (int32_t hr = Record(h, std::move(copies[i]), kind)) return hr;
        out[i] = h;
    }
    return 0;
}

int32_t CPolicyApiImpl::HandOut(uint32_t parent, uint32_t kind, const asn1codec::TypeDesc* type,
                                const std::vector<const void*>& parts, int* count, uint32_t* out) {
    // Carries out the two-call protocol for the list getters. With three parts, a count of 0 is
    // answered with 3 and POLICY_E_BUFFER_TOO_SMALL, and no handle is issued; a count of 5 becomes
    // 3 and three handles are written. An empty list succeeds even with a null array.
    if (count == nullptr) return POLICY_E_INVALIDARG;
    int present = static_cast<int>(parts.size());
    if (*count < present) {
        *count = present;
        return POLICY_E_BUFFER_TOO_SMALL;
    }
    *count = present;
    if (present == 0) return 0;
    if (out == nullptr) return POLICY_E_INVALIDARG;
    return IssueCopies(parent, kind, type, parts, out);
}

namespace {

// Finds the inner policy, or null if the policy is not of the second version or a level is absent.
// The callers treat null differently: GetPolicyInfo answers POLICY_E_WRONG_OBJECT, while
// GetStatements reports a count of 0.
const pm::PolicyV2* PolicyBodyOf(const pm::QVTPolicy* policy) {
    const auto* tbs = policy->tobeSignedPolicy;
    if (tbs == nullptr || tbs->choice != pm::QVTToBeSignedPolicy::alt_tbsPolicyV2 ||
        tbs->tbsPolicyV2 == nullptr || tbs->tbsPolicyV2->thePolicy == nullptr) {
        return nullptr;
    }
    return tbs->tbsPolicyV2->thePolicy->thePolicy;
}

// Null stands both for a text body and for an empty statement list, so callers see zero statements
// in either case; the body kind from GetPolicyInfo tells them apart.
const pm::V2Stmts* StatementsOf(const pm::PolicyV2* body) {
    if (body == nullptr || body->policyBody == nullptr ||
        body->policyBody->choice != pm::PolicyBody::alt_policyStatements) {
        return nullptr;
    }
    const auto* statements = body->policyBody->policyStatements;
    if (statements == nullptr || statements->choice != pm::PolicyStatements::alt_v2Stmts)
        return nullptr;
    return statements->v2Stmts;
}

template <class List>
std::vector<const void*> Elements(const List* list) {
    // Collects pointers to the elements in list order without copying them. They stay valid only
    // as long as the value they came from, so they must be copied before that object is released.
    std::vector<const void*> parts;
    for (; list != nullptr; list = list->next) parts.push_back(list->element);
    return parts;
}

}  // namespace

int32_t CPolicyApiImpl::GetPolicyInfo(uint32_t policy, QVT_POLICY_INFO* info, uint32_t* size) {
    void* raw = nullptr;
    if (int32_t hr = ValueOfKind(policy, {kRead | POLICY_KIND_POLICY}, &raw)) return hr;
    if (size == nullptr) return POLICY_E_INVALIDARG;
    const auto* value = static_cast<const pm::QVTPolicy*>(raw);
    const pm::PolicyV2* body = PolicyBodyOf(value);
    if (body == nullptr || body->policyBody == nullptr) return POLICY_E_WRONG_OBJECT;

    std::vector<uint8_t> id;
    // Presence is kept apart from the text because a field that is present but empty still takes
    // one byte in the packed area. The size computed below and the steps of the area pointer must
    // follow the same flags, or the later pointers would run past the size reported.
    bool hasId = body->policyId != nullptr;
    bool hasDesc = body->policyDesc != nullptr;
    bool hasDoc = body->docName != nullptr;
    std::string desc = QbufText(body->policyDesc);
    std::string doc = QbufText(body->docName);
    if (!QbufBytes(body->policyId, &id)) return POLICY_E_OUTOFMEMORY;
    bool textBody = body->policyBody->choice == pm::PolicyBody::alt_policyText;
    const pm::PolicyText* text = textBody ? body->policyBody->policyText : nullptr;
    std::string policyText = text != nullptr ? QbufText(text->text) : std::string();

    // The fixed record, each present text with its terminator, the identifier with one
    // zero byte behind it, four zero bytes, and for a text body the text with room for
    // its terminator and prompt type.
    size_t need = sizeof(QVT_POLICY_INFO);
    if (hasDesc) need += desc.size() + 1;
    if (hasDoc) need += doc.size() + 1;
    if (hasId) need += id.size() + 1;
    need += 4;
    if (text != nullptr) need += 8 + policyText.size();
    // The size is reported through a 32-bit field, so a larger sum must be refused before it is
    // narrowed; cut off, it would pass for a small buffer.
    if (need > UINT32_MAX) return POLICY_E_OUTOFMEMORY;
    if (*size < need) {
        *size = static_cast<uint32_t>(need);
        return POLICY_E_BUFFER_TOO_SMALL;
    }
    if (info == nullptr) return POLICY_E_INVALIDARG;
    *size = static_cast<uint32_t>(need);
    // The whole area is cleared, not just the record. The zero byte behind the identifier, the
    // four zero bytes and the null pointers of absent fields all come from this and are not
    // written again below.
    std::memset(static_cast<void*>(info), 0, need);
    // This chain needs no further tests: PolicyBodyOf gave a body, which it does only after
    // checking each of these levels.
    info->dwVersion = static_cast<uint32_t>(value->tobeSignedPolicy->tbsPolicyV2->version);
    info->dwBodyKind = textBody ? POLICY_BODY_TEXT : POLICY_BODY_STATEMENTS;
    char* area = reinterpret_cast<char*>(info) + sizeof(QVT_POLICY_INFO);
    // An empty text leaves its pointer null even when the field is present, so a caller cannot
    // tell it from an absent one. The area pointer still moves on by the reserved byte.
    if (!desc.empty()) {
        std::memcpy(area, desc.c_str(), desc.size() + 1);
        info->szPolicyDesc = area;
    }
    if (hasDesc) area += desc.size() + 1;
    if (!doc.empty()) {
        std::memcpy(area, doc.c_str(), doc.size() + 1);
        info->szDocName = area;
    }
    if (hasDoc) area += doc.size() + 1;
    // Unlike the texts, an identifier that is present but empty gets a pointer that is not null,
    // with a count of 0.
    if (hasId) {
        if (!id.empty()) std::memcpy(area, id.data(), id.size());
        info->pbPolicyId = reinterpret_cast<uint8_t*>(area);
        info->cbPolicyId = static_cast<uint32_t>(id.size());
        area += id.size() + 1;
    }
    area += 4;
    if (textBody) {
        if (text != nullptr) {
            std::memcpy(area, policyText.c_str(), policyText.size() + 1);
            info->szPolicyText = area;
            info->dwPromptType = static_cast<uint32_t>(text->promptType);
        }
    } else {
        uint32_t n = 0;
        // Counts the same list that GetStatements hands out, so a caller can size its handle array
        // from this number.
        for (const pm::V2Stmts* s = StatementsOf(body); s != nullptr; s = s->next) ++n;
        info->dwStatements = n;
    }
    return 0;
}

int32_t CPolicyApiImpl::GetStatements(uint32_t policy, int* count, uint32_t* out) {
    void* raw = nullptr;
    if (int32_t hr = ValueOfKind(policy, {kRead | POLICY_KIND_POLICY}, &raw)) return hr;
    const pm::V2Stmts* list = StatementsOf(PolicyBodyOf(static_cast<pm::QVTPolicy*>(raw)));
    // For a text body the element list is empty, so the call succeeds with a count of 0.
    return HandOut(policy, kRead | POLICY_KIND_STATEMENT, pm::QVTPolicyStatementv2_desc,
                   Elements(list), count, out);
}

int32_t CPolicyApiImpl::GetStmtInfo(uint32_t statement, qvt_policy_statement_info* info) {
    void* raw = nullptr;
    if (int32_t hr = ValueOfKind(statement, {kRead | POLICY_KIND_STATEMENT}, &raw)) return hr;
    if (info == nullptr) return POLICY_E_INVALIDARG;
    const auto* value = static_cast<const pm::QVTPolicyStatementv2*>(raw);
    std::string text = OperationText(value->operationCode);
    uint32_t need = static_cast<uint32_t>(text.size() + 1);
    if (info->cbOperationId < need) {
        info->cbOperationId = need;
        return POLICY_E_BUFFER_TOO_SMALL;
    }
    // The size has already been checked, so this can fail only on a null buffer. That is why the
    // answer is POLICY_E_INVALIDARG and not a size error.
    if (!CopyText(text, info->szOperationId, info->cbOperationId)) return POLICY_E_INVALIDARG;
    info->cbOperationId = need;
    info->dwStatementId = static_cast<uint32_t>(value->policyStmtId);
    return 0;
}

int32_t CPolicyApiImpl::GetStmtRules(uint32_t statement, int* count, uint32_t* out) {
    void* raw = nullptr;
    if (int32_t hr = ValueOfKind(statement, {kRead | POLICY_KIND_STATEMENT}, &raw)) return hr;
    return HandOut(statement, kRead | POLICY_KIND_RULE, pm::QVTRule_desc,
                   Elements(static_cast<pm::QVTPolicyStatementv2*>(raw)->qvtRules), count, out);
}

int32_t CPolicyApiImpl::GetRuleInfo(uint32_t rule, qvt_policy_rule_info* info) {
    void* raw = nullptr;
    if (int32_t hr = ValueOfKind(rule, {kRead | POLICY_KIND_RULE}, &raw)) return hr;
    if (info == nullptr) return POLICY_E_INVALIDARG;
    const auto* value = static_cast<const pm::QVTRule*>(raw);
    std::string desc = QbufText(value->ruleDesciption);
    std::string text = QbufText(value->ruleText);
    // A size of 0 means the field is absent, while a present but empty text needs 1 byte for its
    // terminator. A rule with description "ab" and no rule text reports 3 and 0.
    uint32_t needDesc =
        value->ruleDesciption != nullptr ? static_cast<uint32_t>(desc.size() + 1) : 0;
    uint32_t needText = value->ruleText != nullptr ? static_cast<uint32_t>(text.size() + 1) : 0;
    bool small = info->cbDescription < needDesc || info->cbRuleText < needText;
    // The caller's sizes are saved before the needed ones overwrite them, since the copies below
    // must be limited by what the caller really has. Both needs are written before either is
    // judged, so one refused call is enough to size both buffers.
    uint32_t haveDesc = info->cbDescription;
    uint32_t haveText = info->cbRuleText;
    info->cbDescription = needDesc;
    info->cbRuleText = needText;
    if (small) return POLICY_E_BUFFER_TOO_SMALL;
    if (needDesc != 0 && !CopyText(desc, info->szDescription, haveDesc)) return POLICY_E_INVALIDARG;
    if (needText != 0 && !CopyText(text, info->szRuleText, haveText)) return POLICY_E_INVALIDARG;
    // The rule type is optional in the value; an absent one is reported as 0, the same as a stored
    // 0.
    info->dwRuleType = value->ruleType != nullptr ? static_cast<uint32_t>(*value->ruleType) : 0;
    return 0;
}

int32_t CPolicyApiImpl::GetRuleConditionals(uint32_t rule, int* count, uint32_t* out) {
    void* raw = nullptr;
    if (int32_t hr = ValueOfKind(rule, {kRead | POLICY_KIND_RULE}, &raw)) return hr;
    return HandOut(rule, kRead | POLICY_KIND_CONDITIONAL, pm::OpInfoConditionalv2_desc,
                   Elements(static_cast<pm::QVTRule*>(raw)->operationConditionals), count, out);
}

int32_t CPolicyApiImpl::GetConditions(uint32_t conditional, uint32_t* condition, bool* allowed) {
    void* raw = nullptr;
    if (int32_t hr = ValueOfKind(conditional, {kRead | POLICY_KIND_CONDITIONAL}, &raw)) return hr;
    if (condition == nullptr || allowed == nullptr) return POLICY_E_INVALIDARG;
    const auto* value = static_cast<const pm::OpInfoConditionalv2*>(raw);
    *allowed = value->bAllowed != 0;
    *condition = 0;
    // A conditional without a condition is a success with handle 0, so callers must test the
    // handle and not only the result. The allowed flag has been delivered by then.
    if (value->conditionOpInfo == nullptr) return 0;
    return IssueCopies(conditional, kRead | POLICY_KIND_CONDITION, pm::Expression_desc,
                       {value->conditionOpInfo}, condition);
}

int32_t CPolicyApiImpl::GetEnforce(uint32_t conditional, uint32_t* enforce) {
    void* raw = nullptr;
    if (int32_t hr = ValueOfKind(conditional, {kRead | POLICY_KIND_CONDITIONAL}, &raw)) return hr;
    if (enforce == nullptr) return POLICY_E_INVALIDARG;
    const auto* value = static_cast<const pm::OpInfoConditionalv2*>(raw);
    *enforce = 0;
    // As in GetConditions, an absent expression gives handle 0 with success.
    if (value->enforceOpInfo == nullptr) return 0;
    return IssueCopies(conditional, kRead | POLICY_KIND_ENFORCE, pm::Expression_desc,
                       {value->enforceOpInfo}, enforce);
}

int32_t CPolicyApiImpl::GetActionOperations(uint32_t conditional, int* count, uint32_t* out) {
    void* raw = nullptr;
    if (int32_t hr = ValueOfKind(conditional, {kRead | POLICY_KIND_CONDITIONAL}, &raw)) return hr;
    const auto* actions = static_cast<const pm::OpInfoConditionalv2*>(raw)->actions;
    // First-version operations inside a second-version policy are not action operations.
    const pm::QVTOperationsv2* list =
        actions != nullptr && actions->choice == pm::ActionsToDo::alt_opV2 ? actions->opV2
                                                                           : nullptr;
    return HandOut(conditional, kRead | POLICY_KIND_ACTION, pm::QVTOperationv2_desc, Elements(list),
                   count, out);
}

int32_t CPolicyApiImpl::GetActionOperationInfo(uint32_t action, uint32_t* details, int* length,
                                               char* text, bool* aprioryExec) {
    void* raw = nullptr;
    if (int32_t hr = ValueOfKind(action, {kRead | POLICY_KIND_ACTION}, &raw)) return hr;
    if (details == nullptr || length == nullptr || aprioryExec == nullptr)
        return POLICY_E_INVALIDARG;
    const auto* value = static_cast<const pm::QVTOperationv2*>(raw);
    *details = 0;
    std::string id = OperationText(value->operationType);
    int len = static_cast<int>(id.size());
    // The length leaves out the terminator, but the copy writes it: for "1.2.3" the caller is told
    // 5 and must supply 6 bytes. The details handle is issued only after this check, so the sizing
    // call creates no object.
    if (*length < len) {
        *length = len;
        return POLICY_E_BUFFER_TOO_SMALL;
    }
    if (text == nullptr) return POLICY_E_INVALIDARG;
    std::memcpy(text, id.c_str(), id.size() + 1);
    *length = len;
    *aprioryExec = value->a_priory_exec != 0;
    if (value->operationDetails == nullptr) return 0;
    // The details are an expression and are issued under the enforce kind, so GetExpression,
    // IsOperand and GetOperand accept the handle.
    return IssueCopies(action, kRead | POLICY_KIND_ENFORCE, pm::Expression_desc,
                       {value->operationDetails}, details);
}

int32_t CPolicyApiImpl::GetExpression(uint32_t expression, int* length, char* text, uint32_t* first,
                                      int* count, uint32_t* further) {
    void* raw = nullptr;
    if (int32_t hr = ValueOfKind(expression,
                                 {kRead | POLICY_KIND_CONDITION, kRead | POLICY_KIND_ENFORCE,
                                  kRead | POLICY_KIND_EXPRESSION},
                                 &raw)) {
        return hr;
    }
    const auto* value = static_cast<const pm::Expression*>(raw);
    // Only the operator form is answered here. For an expression that holds a single operand the
    // caller uses GetOperand; IsOperand tells beforehand which of the two applies.
    if (value->choice != pm::Expression::alt_expr || value->expr == nullptr)
        return POLICY_E_NOT_EXPRESSION;
    if (length == nullptr || count == nullptr || first == nullptr) return POLICY_E_INVALIDARG;
    const pm::Expr* expr = value->expr;
    std::string oper = OperatorText(expr->oper);
    std::vector<const void*> rest = Elements(expr->operandList);
    // The first operand is counted although it has its own output: with three operands the count
    // is 3 and the further array receives 2 handles.
    int operands = 1 + static_cast<int>(rest.size());
    int len = static_cast<int>(oper.size());
    // The comparison is made before the caller's length is overwritten. The operator length is
    // settled first and the count is left alone until it fits, so a caller short on both learns
    // the count only on the next call.
    bool textSmall = *length < len;
    *length = len;
    if (textSmall) return POLICY_E_BUFFER_TOO_SMALL;
    if (*count < operands) {
        *count = operands;
        return POLICY_E_BUFFER_TOO_SMALL;
    }
    if (text == nullptr || (!rest.empty() && further == nullptr)) return POLICY_E_INVALIDARG;
    *count = operands;
    std::memcpy(text, oper.c_str(), oper.size() + 1);
    // Handles are issued only after all sizes and pointers have been accepted, so a refused call
    // leaves nothing behind. The operands come out under the expression kind, whether they hold an
    // operator or a single operand, so a reader can walk down with the same getters.
    if (int32_t hr = IssueCopies(expression, kRead | POLICY_KIND_EXPRESSION, pm::Expression_desc,
                                 {expr->operand1}, first)) {
        return hr;
    }
    return IssueCopies(expression, kRead | POLICY_KIND_EXPRESSION, pm::Expression_desc, rest,
                       further);
}

int32_t CPolicyApiImpl::IsOperand(uint32_t expression) {
    void* raw = nullptr;
    uint32_t kind = 0;
    if (int32_t hr = ValueOfKind(expression,
                                 {kRead | POLICY_KIND_CONDITION, kRead | POLICY_KIND_ENFORCE,
                                  kRead | POLICY_KIND_EXPRESSION, kRead | POLICY_KIND_OPERAND},
                                 &raw, &kind)) {
        return hr;
    }
    if (kind == (kRead | POLICY_KIND_OPERAND)) return 0;  // an operand is one
    // The cast is valid because the operand kind, the only one in the list with another value
    // type, has returned above.
    return static_cast<const pm::Expression*>(raw)->choice == pm::Expression::alt_operand
               ? 0
               : POLICY_E_IS_EXPRESSION;
}

int32_t CPolicyApiImpl::GetOperand(uint32_t expression, uint32_t* operand) {
    void* raw = nullptr;
    if (int32_t hr = ValueOfKind(expression,
                                 {kRead | POLICY_KIND_CONDITION, kRead | POLICY_KIND_ENFORCE,
                                  kRead | POLICY_KIND_EXPRESSION},
                                 &raw)) {
        return hr;
    }
    const auto* value = static_cast<const pm::Expression*>(raw);
    if (value->choice != pm::Expression::alt_operand) return POLICY_E_NOT_OPERAND;
    if (operand == nullptr) return POLICY_E_INVALIDARG;
    return IssueCopies(expression, kRead | POLICY_KIND_OPERAND, pm::Operand_desc, {value->operand},
                       operand);
}

int32_t CPolicyApiImpl::GetOperandInfo(uint32_t handle, int* typeSize, char* type,
                                       int* relationSize, char* relation, int* valueSize,
                                       uint8_t* valueOut) {
    void* raw = nullptr;
    uint32_t kind = 0;
    if (int32_t hr = ValueOfKind(handle,
                                 {kRead | POLICY_KIND_CONDITION, kRead | POLICY_KIND_ENFORCE,
                                  kRead | POLICY_KIND_EXPRESSION, kRead | POLICY_KIND_OPERAND},
                                 &raw, &kind)) {
        return hr;
    }
    const pm::Operand* operand = nullptr;
    // The operand may be named directly or through an expression that holds it, which spares the
    // caller a GetOperand call and the extra handle. An expression with an operator is refused.
    if (kind == (kRead | POLICY_KIND_OPERAND)) {
        operand = static_cast<const pm::Operand*>(raw);
    } else {
        const auto* expression = static_cast<const pm::Expression*>(raw);
        if (expression->choice != pm::Expression::alt_operand) return POLICY_E_IS_EXPRESSION;
        operand = expression->operand;
    }
    if (typeSize == nullptr || relationSize == nullptr || valueSize == nullptr)
        return POLICY_E_INVALIDARG;
    std::string typeText = OidText(operand->type);
    std::string relationText = OidText(operand->relation);
    std::vector<uint8_t> value;
    // Only the first value of the list is delivered; with no list the value has size 0.
    if (operand->valuelist != nullptr && !QbufBytes(operand->valuelist->element, &value)) {
        return POLICY_E_OUTOFMEMORY;
    }
    int haveType = *typeSize;
    int haveRelation = *relationSize;
    int haveValue = *valueSize;
    *typeSize = static_cast<int>(typeText.size() + 1);
    *relationSize = static_cast<int>(relationText.size() + 1);
    *valueSize = static_cast<int>(value.size());
    if (haveType < *typeSize || haveRelation < *relationSize || haveValue < *valueSize) {
        return POLICY_E_BUFFER_TOO_SMALL;
    }
    if (type == nullptr || relation == nullptr || (!value.empty() && valueOut == nullptr)) {
        return POLICY_E_INVALIDARG;
    }
    std::memcpy(type, typeText.c_str(), typeText.size() + 1);
    std::memcpy(relation, relationText.c_str(), relationText.size() + 1);
    if (!value.empty()) std::memcpy(valueOut, value.data(), value.size());
    return 0;
}

// ---- Release --------------------------------------------------------------------------------

void CPolicyApiImpl::ReleaseValue(uint32_t handle) {
    uint32_t kind = 0;
    void* value = nullptr;
    // A handle whose kind or value cannot be fetched has nothing to free and is passed over, so
    // the release of the remaining subtree goes on.
    if (handles_.GetKind(handle, &kind) != 0 || handles_.GetValue(handle, &value) != 0) return;
    // Built values lose their child links first; read values are complete copies that own
    // everything below them and are freed whole.
    if ((kind & kRead) == 0) ClearChildLinks(kind, value);
    asn1codec::asn_free_value(DescriptorOf(kind), value);
    // The handle still exists until RemoveHandle runs, so it must not keep a pointer to the freed
    // value.
    handles_.SetValue(handle, nullptr);
}

int32_t CPolicyApiImpl::Release(uint32_t handle) {
    // The subtree in pre-order, walked with its own stack so that any depth of objects is
    // released; the values go in reverse, every object after the objects below it.
    std::vector<uint32_t> children;
    // This first query serves as the check of the handle: an error is returned before anything has
    // been freed. The loop fetches the list again.
    if (int32_t hr = handles_.GetChildHandles(handle, &children)) return hr;
    std::vector<uint32_t> subtree;
    std::vector<uint32_t> pending{handle};
    while (!pending.empty()) {
        const uint32_t h = pending.back();
        pending.pop_back();
        subtree.push_back(h);
        if (handles_.GetChildHandles(h, &children) != 0) continue;
        // Children are pushed in reverse so that the first one is taken next. If 1 has children 2
        // and 3, and 2 has child 4, the order is 1, 2, 4, 3, and the values below are freed in the
        // order 3, 4, 2, 1.
        pending.insert(pending.end(), children.rbegin(), children.rend());
    }
    for (auto it = subtree.rbegin(); it != subtree.rend(); ++it) {
        ReleaseValue(*it);
        // Entries are dropped for every handle of the subtree, not just for the one passed in.
        v1map_.Erase(*it);
    }
    // This comes last because ReleaseValue still looks up kind and value through the handles.
    handles_.RemoveHandle(handle);
    return 0;
}

}  // namespace qvtpolicy
