// Reading policies, and the conversion of first-version policies into second-version ones.
//
// The conversion builds a second-version policy with the library's own creating functions
// and encodes it. Every step that fails fails the import: a policy is never converted into
// a weaker one that lacks a part that failed. What the second version has no place for is
// left out by design and logged as a warning.
//
// A first-version bitmap detail may name an image file. A policy is outside input, so the
// conversion never opens a file it names: the path is carried over as data.
#include <cstdlib>
#include <cstring>

#include "PolicyApiImpl.h"
#include "log/QvtLog.h"

namespace qvtpolicy {

namespace {

constexpr char kTag[] = "QvtPolicyAPI";

// Operation identifiers of first-version operation codes.
std::string V1OperationOid(const pm::QVTOperationTypes* operation) {
    if (operation == nullptr) return {};
    if (operation->choice == pm::QVTOperationTypes::alt_operationId)
        return OidText(operation->operationId);
    if (operation->choice == pm::QVTOperationTypes::alt_operationCode &&
        operation->operationCode >= 0 && operation->operationCode <= 6) {
        return kOperationPrefix + std::to_string(operation->operationCode);
    }
    return {};
}

// Only signature (2) and encryption (3) are actions.
std::string V1ActionOid(const pm::QVTOperationTypes* operation) {
    if (operation == nullptr) return {};
    if (operation->choice == pm::QVTOperationTypes::alt_operationId)
        return OidText(operation->operationId);
    if (operation->choice == pm::QVTOperationTypes::alt_operationCode &&
        (operation->operationCode == 2 || operation->operationCode == 3)) {
        return kOperationPrefix + std::to_string(operation->operationCode);
    }
    return {};
}

const char* TextOrNull(const std::string& text) { return text.empty() ? nullptr : text.c_str(); }

// Releases a handle when the scope ends.
class HandleRelease {
public:
    HandleRelease(CPolicyApiImpl& api, uint32_t handle) : api_(api), handle_(handle) {}
    ~HandleRelease() {
        if (handle_ != 0) api_.Release(handle_);
    }
    HandleRelease(const HandleRelease&) = delete;
    HandleRelease& operator=(const HandleRelease&) = delete;

private:
    CPolicyApiImpl& api_;
    uint32_t handle_;
};

// One detail of a profile: its operand type and the DER of its detail alternative.
struct Detail {
    std::string type;
    std::vector<uint8_t> der;
};

// DER of a user given by a certificate's DER.
void UserOf(asn1rt::PE* cert, pm::UserInfo** user) {
    asn1rt::PE* copy = asn1rt::pe_cpy(cert);
    if (copy == nullptr) throw std::bad_alloc();
    uint8_t* bytes = nullptr;
    uint32_t len = 0;
    if (asn1rt::pe2der(copy, &bytes, &len) != 0) throw std::bad_alloc();
    MallocPtr<uint8_t> owned(bytes);
    auto* info = *user = NewPart<pm::UserInfo>();
    info->choice = pm::UserInfo::alt_specificUser;
    info->specificUser = QbufFromBytes(bytes, len);
}

AuthenticationFramework::AlgoId* AlgoIdOf(const asn1rt::OID* algorithm) {
    auto* algo = NewPart<AuthenticationFramework::AlgoId>();
    algo->algorithm = asn1rt::oid_cpy(algorithm);
    if (algo->algorithm == nullptr) {
        std::free(algo);
        throw std::bad_alloc();
    }
    return algo;
}

// Fills one SignDetails or EncrDetails value with `fill` and adds its DER as a detail.
template <class Value, class Fill>
bool AddDetail(const asn1codec::TypeDesc* type, const std::string& operandType, Fill fill,
               std::vector<Detail>* details) {
    auto value = NewValue<Value>(type);
    fill(*value);
    Detail detail{operandType, {}};
    if (!EncodeDer(type, value.get(), &detail.der)) return false;
    details->push_back(std::move(detail));
    return true;
}

std::string DetailType(const char* suffix) { return std::string(kArc) + ".0.0.7." + suffix; }

bool SignatureDetails(const QVTProfileModule::SIGN_PROFILE_IN_POLICY& p, std::vector<Detail>* out) {
    namespace sd = QVTSignDetails;
    using SD = sd::SignDetails;
    const auto* desc = sd::SignDetails_desc;
    if (p.prov != nullptr && !AddDetail<SD>(
                                 desc, DetailType("0.0"),
                                 [&](SD& v) {
                                     v.choice = SD::alt_providerName;
                                     v.providerName = asn1rt::qb_cpy(p.prov);
                                 },
                                 out)) {
        return false;
    }
    if (p.hashAlgo != nullptr && !AddDetail<SD>(
                                     desc, DetailType("0.1"),
                                     [&](SD& v) {
                                         v.choice = SD::alt_hashAlgo;
                                         v.hashAlgo = AlgoIdOf(p.hashAlgo);
                                     },
                                     out)) {
        return false;
    }
    if (p.cert != nullptr && !AddDetail<SD>(
                                 desc, DetailType("0.2"),
                                 [&](SD& v) {
                                     v.choice = SD::alt_user;
                                     UserOf(p.cert, &v.user);
                                 },
                                 out)) {
        return false;
    }
    if (p.preText != nullptr && !AddDetail<SD>(
                                    desc, DetailType("0.3"),
                                    [&](SD& v) {
                                        v.choice = SD::alt_preText;
                                        v.preText = asn1rt::qb_cpy(p.preText);
                                    },
                                    out)) {
        return false;
    }
    if (p.postText != nullptr && !AddDetail<SD>(
                                     desc, DetailType("0.4"),
                                     [&](SD& v) {
                                         v.choice = SD::alt_postText;
                                         v.postText = asn1rt::qb_cpy(p.postText);
                                     },
                                     out)) {
        return false;
    }
    if (p.bitmap != nullptr) {
        if (p.bitmap->liveBitmap == QVTProfileModule::BitmapInfo_liveBitmap_bitmap2 &&
            p.bitmap->bitmapFile != nullptr) {
            QVT_LOG_WARNING(kTag,
                            "bitmap detail names a file; the path is kept, the file is not read");
        }
        if (!AddDetail<SD>(
                desc, DetailType("0.6"),
                [&](SD& v) {
                    v.choice = SD::alt_bitmap;
                    auto* bitmap = v.bitmap = NewPart<sd::BitmapInfo>();
                    bitmap->liveBitmap = p.bitmap->liveBitmap;
                    if (p.bitmap->bitmapFile != nullptr)
                        bitmap->bitmapFile = asn1rt::qb_cpy(p.bitmap->bitmapFile);
                },
                out)) {
            return false;
        }
    }
    if (p.includeTime != nullptr && !AddDetail<SD>(
                                        desc, DetailType("0.5"),
                                        [&](SD& v) {
                                            v.choice = SD::alt_includeTime;
                                            v.includeTime = *p.includeTime != 0 ? 1 : 0;
                                        },
                                        out)) {
        return false;
    }
    return true;
}

bool EncryptionDetails(const QVTProfileModule::ENCR_PROFILE_IN_POLICY& p,
                       std::vector<Detail>* out) {
    using ED = QVTEncrDetails::EncrDetails;
    const auto* desc = QVTEncrDetails::EncrDetails_desc;
    if (p.prov != nullptr && !AddDetail<ED>(
                                 desc, DetailType("1.0"),
                                 [&](ED& v) {
                                     v.choice = ED::alt_providerName;
                                     v.providerName = asn1rt::qb_cpy(p.prov);
                                 },
                                 out)) {
        return false;
    }
    if (p.encrAlgo != nullptr && !AddDetail<ED>(
                                     desc, DetailType("1.1"),
                                     [&](ED& v) {
                                         v.choice = ED::alt_encrAlgo;
                                         v.encrAlgo = AlgoIdOf(p.encrAlgo);
                                     },
                                     out)) {
        return false;
    }
    if (p.cert != nullptr && !AddDetail<ED>(
                                 desc, DetailType("1.2"),
                                 [&](ED& v) {
                                     v.choice = ED::alt_user;
                                     UserOf(p.cert, &v.user);
                                 },
                                 out)) {
        return false;
    }
    return true;
}

}  // namespace

// ---- Reading --------------------------------------------------------------------------------

int32_t CPolicyApiImpl::ReadPolicy(int size, const uint8_t* bytes, uint32_t* out) {
    if (out == nullptr) return POLICY_E_INVALIDARG;
    if (size <= 0 || bytes == nullptr) return POLICY_E_DECODE_FAILED;
    auto decoded =
        OwnValue(pm::QVTPolicy_desc, static_cast<pm::QVTPolicy*>(DecodeDer(
                                         pm::QVTPolicy_desc, bytes, static_cast<size_t>(size))));
    if (decoded == nullptr || decoded->tobeSignedPolicy == nullptr) return POLICY_E_DECODE_FAILED;

    ValuePtr<pm::QVTPolicy> v1;
    if (decoded->tobeSignedPolicy->choice == pm::QVTToBeSignedPolicy::alt_tbsPolicyV1) {
        std::vector<uint8_t> converted;
        if (int32_t hr = ConvertV1Policy(*decoded, &converted)) return hr;
        v1 = std::move(decoded);
        decoded = OwnValue(pm::QVTPolicy_desc,
                           static_cast<pm::QVTPolicy*>(
                               DecodeDer(pm::QVTPolicy_desc, converted.data(), converted.size())));
        if (decoded == nullptr) return POLICY_E_DECODE_FAILED;
    }
    uint32_t h = 0;
    if (int32_t hr = handles_.CreateHandle(0, &h)) return hr;
    if (v1 != nullptr) v1map_.Put(h, std::move(v1));
    if (int32_t hr = Record(h, std::move(decoded), POLICY_KIND_READ | POLICY_KIND_POLICY)) {
        Release(h);
        return hr;
    }
    *out = h;
    return 0;
}

int32_t CPolicyApiImpl::ImportOldPolicy(const ZUL_DATA_BLOB& oldPolicy, ZUL_DATA_BLOB* newPolicy) {
    if (newPolicy == nullptr) return POLICY_E_INVALIDARG;
    if (oldPolicy.pbData == nullptr || oldPolicy.cbData == 0) return POLICY_E_DECODE_FAILED;
    auto decoded =
        OwnValue(pm::QVTPolicy_desc, static_cast<pm::QVTPolicy*>(DecodeDer(
                                         pm::QVTPolicy_desc, oldPolicy.pbData, oldPolicy.cbData)));
    if (decoded == nullptr || decoded->tobeSignedPolicy == nullptr) return POLICY_E_DECODE_FAILED;
    std::vector<uint8_t> der;
    if (int32_t hr = ConvertV1Policy(*decoded, &der)) return hr;
    auto* bytes = static_cast<uint8_t*>(std::malloc(der.size()));
    if (bytes == nullptr) return POLICY_E_OUTOFMEMORY;
    std::memcpy(bytes, der.data(), der.size());
    newPolicy->cbData = static_cast<uint32_t>(der.size());
    newPolicy->pbData = bytes;
    return 0;
}

// ---- First-version conversion ---------------------------------------------------------------

int32_t CPolicyApiImpl::ConvertV1Policy(const pm::QVTPolicy& v1, std::vector<uint8_t>* der) {
    if (v1.tobeSignedPolicy->choice != pm::QVTToBeSignedPolicy::alt_tbsPolicyV1)
        return POLICY_E_INVALIDARG;
    const pm::QVTTBSPolicyv1* tbs = v1.tobeSignedPolicy->tbsPolicyV1;
    if (tbs == nullptr || tbs->policyBody == nullptr) return POLICY_E_DECODE_FAILED;

    std::vector<uint8_t> id;
    if (!QbufBytes(tbs->policyId, &id)) return POLICY_E_OUTOFMEMORY;
    std::string desc = QbufText(tbs->policyDesc);
    std::string doc = QbufText(tbs->docName);
    std::string text;
    QVT_POLICY_INFO info{};
    info.dwVersion = 2;
    info.cbPolicyId = static_cast<uint32_t>(id.size());
    info.pbPolicyId = id.data();
    info.szPolicyDesc = tbs->policyDesc != nullptr ? desc.data() : nullptr;
    info.szDocName = tbs->docName != nullptr ? doc.data() : nullptr;
    const pm::PolicyBody* body = tbs->policyBody;
    if (body->choice == pm::PolicyBody::alt_policyText) {
        if (body->policyText == nullptr) return POLICY_E_DECODE_FAILED;
        text = QbufText(body->policyText->text);
        info.dwBodyKind = POLICY_BODY_TEXT;
        info.szPolicyText = text.data();
        info.dwPromptType = static_cast<uint32_t>(body->policyText->promptType);
    } else {
        info.dwBodyKind = POLICY_BODY_STATEMENTS;
    }
    uint32_t policy = 0;
    if (int32_t hr = CreatePolicy(&info, 0, nullptr, &policy)) return hr;
    HandleRelease release(*this, policy);

    if (body->choice == pm::PolicyBody::alt_policyStatements) {
        const pm::PolicyStatements* statements = body->policyStatements;
        if (statements == nullptr || statements->choice != pm::PolicyStatements::alt_v1Stmts) {
            // Second-version statements have no first-version form to convert from.
            return POLICY_E_INVALIDARG;
        }
        if (int32_t hr = ConvertV1Statements(policy, statements->v1Stmts)) return hr;
    }
    uint32_t size = 0;
    int32_t hr = EncodePolicyTree(policy, &size, nullptr, Part::Whole, true);
    if (hr != POLICY_E_BUFFER_TOO_SMALL) return hr == 0 ? POLICY_E_ENCODE_FAILED : hr;
    der->resize(size);
    return EncodePolicyTree(policy, &size, der->data(), Part::Whole, true);
}

int32_t CPolicyApiImpl::ConvertV1Statements(uint32_t policy, const pm::V1Stmts* statements) {
    for (const pm::V1Stmts* s = statements; s != nullptr; s = s->next) {
        const pm::QVTPolicyStatement* statement = s->element;
        if (statement == nullptr) return POLICY_E_DECODE_FAILED;
        const pm::OperationConditionals* conditionals = statement->operationConditionals;
        if (conditionals == nullptr) {
            QVT_LOG_WARNING(kTag, "statement %d has no conditionals and is left out",
                            statement->policyStmtId);
            continue;
        }
        std::string operation = V1OperationOid(statement->operationCode);
        uint32_t stmt = 0;
        if (int32_t hr = CreateStmt(policy, TextOrNull(operation), 0, nullptr, &stmt)) return hr;
        const pm::OpInfoConditional* first = conditionals->element;
        if (first == nullptr) return POLICY_E_DECODE_FAILED;
        uint32_t rule = 0;
        int ruleType = first->conditionOpInfo != nullptr ? 0 : 1;
        if (int32_t hr = CreateRule(stmt, "", "", ruleType, 0, nullptr, &rule)) return hr;

        const pm::OpInfoConditional* chosen = first;
        if (first->conditionOpInfo == nullptr && first->enforceOpInfo == nullptr) {
            if (first->preConditionsAndActions != nullptr) {
                QVT_LOG_WARNING(kTag,
                                "statement %d: actions of a conditional without condition or "
                                "enforce are left out",
                                statement->policyStmtId);
            }
            chosen = conditionals->next != nullptr ? conditionals->next->element : nullptr;
        }
        if (chosen == nullptr) continue;
        if (chosen->conditionOpInfo != nullptr) {
            if (int32_t hr = ConvertV1Conditionals(rule, conditionals, operation)) return hr;
        } else if (chosen->enforceOpInfo != nullptr) {
            uint32_t conditional = 0;
            if (int32_t hr = CreateOpInfoConditional(rule, nullptr, nullptr, true, 0, nullptr,
                                                     false, nullptr, 0, nullptr, &conditional)) {
                return hr;
            }
            if (chosen->preConditionsAndActions != nullptr) {
                QVT_LOG_WARNING(
                    kTag,
                    "statement %d: actions and flags of an enforce-only conditional are left out",
                    statement->policyStmtId);
            }
            if (int32_t hr =
                    ConvertProfileDetails(conditional, chosen->enforceOpInfo, operation, true))
                return hr;
        }
    }
    return 0;
}

int32_t CPolicyApiImpl::ConvertV1Conditionals(uint32_t rule,
                                              const pm::OperationConditionals* conditionals,
                                              const std::string& operation) {
    const pm::OpInfoConditional* first = conditionals->element;
    const pm::PreConditionsAndActions* pca = first->preConditionsAndActions;
    // Without the list there is no flag to read: the conditional allows, like one that
    // only enforces.
    bool allowed = pca == nullptr || pca->element == nullptr || pca->element->bAllowed == nullptr ||
                   *pca->element->bAllowed != 0;
    uint32_t conditional = 0;
    if (int32_t hr = CreateOpInfoConditional(rule, nullptr, nullptr, allowed, 0, nullptr, false,
                                             nullptr, 0, nullptr, &conditional)) {
        return hr;
    }
    if (pca != nullptr && pca->element != nullptr) {
        const pm::PreConditionsAndAction* action = pca->element;
        if (int32_t hr = ConvertV1Actions(conditional, action->policyAction)) return hr;
        if (action->preConditionExpr != nullptr || action->bLogEnable != nullptr ||
            action->logDescription != nullptr || action->audits != nullptr ||
            pca->next != nullptr) {
            QVT_LOG_WARNING(
                kTag,
                "preconditions, log settings, audit servers and further action sets are left out");
        }
    }
    if (conditionals->next == nullptr) {
        if (first->enforceOpInfo != nullptr) {
            if (first->conditionOpInfo != nullptr) {
                QVT_LOG_WARNING(kTag,
                                "a conditional with condition and enforce keeps only the enforce");
            }
            return ConvertProfileDetails(conditional, first->enforceOpInfo, operation, true);
        }
        return ConvertProfileDetails(conditional, first->conditionOpInfo, operation, false);
    }
    uint32_t any = 0;
    if (int32_t hr =
            CreateExpression(POLICY_KIND_CONDITION, conditional, kOperatorOr, 0, 0, nullptr, &any))
        return hr;
    for (const pm::OperationConditionals* c = conditionals; c != nullptr; c = c->next) {
        const pm::OpInfoConditional* each = c->element;
        if (each->enforceOpInfo != nullptr ||
            (c != conditionals && each->preConditionsAndActions != nullptr)) {
            QVT_LOG_WARNING(kTag,
                            "enforce parts, actions and flags of joined conditionals are left out");
        }
        if (each->conditionOpInfo == nullptr) {
            QVT_LOG_WARNING(kTag, "a joined conditional without condition is left out");
            continue;
        }
        if (int32_t hr = ConvertProfileDetails(any, each->conditionOpInfo, operation, false))
            return hr;
    }
    return 0;
}

int32_t CPolicyApiImpl::ConvertV1Actions(uint32_t conditional, const pm::ActionsToDo* actions) {
    if (actions == nullptr) return 0;
    if (actions->choice != pm::ActionsToDo::alt_opV1) {
        QVT_LOG_WARNING(kTag, "second-version actions inside a first-version policy are left out");
        return 0;
    }
    for (const pm::QVTOperations* op = actions->opV1; op != nullptr; op = op->next) {
        if (op->element == nullptr) return POLICY_E_DECODE_FAILED;
        std::string id = V1ActionOid(op->element->operationType);
        uint32_t action = 0;
        if (int32_t hr = AddActionOperation(conditional, TextOrNull(id), false, nullptr, &action))
            return hr;
        if (op->element->operationDetails != nullptr) {
            QVT_LOG_WARNING(kTag, "details of an action operation are left out");
        }
    }
    return 0;
}

int32_t CPolicyApiImpl::ConvertProfileDetails(uint32_t parent, asn1rt::qbuf* details,
                                              const std::string& operation, bool enforce) {
    std::vector<uint8_t> bytes;
    if (details == nullptr || !QbufBytes(details, &bytes) || bytes.empty())
        return POLICY_E_DECODE_FAILED;
    std::vector<Detail> list;
    if (operation == kSignOperation) {
        using Profile = QVTProfileModule::SIGN_PROFILE_IN_POLICY;
        const auto* desc = QVTProfileModule::SIGN_PROFILE_IN_POLICY_desc;
        auto profile =
            OwnValue(desc, static_cast<Profile*>(DecodeDer(desc, bytes.data(), bytes.size())));
        if (profile == nullptr) return POLICY_E_DECODE_FAILED;
        if (!SignatureDetails(*profile, &list)) return POLICY_E_ENCODE_FAILED;
    } else {
        using Profile = QVTProfileModule::ENCR_PROFILE_IN_POLICY;
        const auto* desc = QVTProfileModule::ENCR_PROFILE_IN_POLICY_desc;
        auto profile =
            OwnValue(desc, static_cast<Profile*>(DecodeDer(desc, bytes.data(), bytes.size())));
        if (profile == nullptr) return POLICY_E_DECODE_FAILED;
        if (!EncryptionDetails(*profile, &list)) return POLICY_E_ENCODE_FAILED;
    }
    // A profile with no detail has nothing to convert into.
    if (list.empty()) return POLICY_E_INVALIDARG;

    uint32_t kind = enforce ? POLICY_KIND_ENFORCE : POLICY_KIND_CONDITION;
    uint32_t expression = 0;
    const char* oper = list.size() == 1 ? nullptr : kOperatorAnd;
    if (int32_t hr = CreateExpression(kind, parent, oper, 0, 0, nullptr, &expression)) return hr;
    for (const Detail& detail : list) {
        ZUL_DATA_BLOB value{static_cast<uint32_t>(detail.der.size()),
                            const_cast<uint8_t*>(detail.der.data())};
        uint32_t operand = 0;
        if (int32_t hr = CreateOperand(expression, detail.type.c_str(), kDetailRelation, 1, &value,
                                       &operand)) {
            return hr;
        }
    }
    return 0;
}

}  // namespace qvtpolicy
