// The candidate lists of the selection page: which policies and profiles are offered for an
// operation, with their labels and description texts (zulbpsui/Stores.h).
#include <openssl/cms.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Texts.h"
#include "log/QvtLog.h"
#include "polenf/EvalPol.h"
#include "polenf/EvalStmtPol.h"
#include "win/files.h"
#include "win/paths.h"
#include "zulbpsui/Stores.h"

namespace qvt::psui {
namespace {

// Builds the list of policies or profiles offered for an operation and reads the policy structures
// this needs. EnumerateChoices collects the paths; GetPolicyInfo opens each file, drops unreadable
// ones and, for profiles, those that offer the operation neither themselves nor through the policy
// they attach, or whose named signer's key the user lacks. What remains gets one entry in each of
// three parallel lists. Texts and byte blocks come from the POLICY_ calls in two steps, first the
// size and then the data. Statement handles are borrowed, so the PolicyHandle that owns the policy
// must stay alive while they are used.
constexpr const char* kLogTag = QVT_LOG_TAG;
// At 16 MiB a file's size always fits the int that POLICY_ReadPolicy takes, and the casts below
// rely on that.
constexpr size_t kMaxPolicyFile = 16 * 1024 * 1024;

struct OidOperation {
    std::string_view oid;
    LONG operation;
};
// Several OIDs may mean one operation: those ending in 0.4.2 and 0.0.2.0.1.2 both give 2. Only
// StatementOperation reads this table. FindStatement converts through polenf::OperationFromOid, so
// an entry added here has no effect there.
constexpr OidOperation kStatementOperations[] = {
    {"1.3.6.1.4.1.32473.0.4.2", 2},       {"1.3.6.1.4.1.32473.0.0.2.0.1.2", 2},
    {"1.3.6.1.4.1.32473.0.4.3", 3},       {"1.3.6.1.4.1.32473.0.0.2.0.1.3", 3},
    {"1.3.6.1.4.1.32473.0.0.2.0.1.4", 4}, {"1.3.6.1.4.1.32473.0.0.2.0.1.5", 5},
    {"1.3.6.1.4.1.32473.0.0.2.0.1.0", 5}, {"1.3.6.1.4.1.32473.0.0.2.0.1.1", 5},
};

// A statement's OID text (two calls): empty when it cannot be read.
std::string StatementOid(POLICY_HANDLE statement) {
    qvt_policy_statement_info info{0, nullptr, 0};
    // Without a buffer the call has to answer "too small" and leave the length in cbOperationId.
    // Any other answer, even success, counts as unreadable.
    if (POLICY_GetStmtInfo(statement, &info) != POLICY_E_BUFFER_TOO_SMALL) return {};
    // The extra byte keeps the text terminated whether or not the length counts the terminator;
    // the resize below then cuts at the first zero, so no padding enters a comparison.
    std::string oid(info.cbOperationId + 1, '\0');
    info.szOperationId = oid.data();
    if (FAILED(POLICY_GetStmtInfo(statement, &info))) return {};
    oid.resize(std::char_traits<char>::length(oid.c_str()));
    return oid;
}

// The statement handles of a policy (they live as long as the policy handle).
HRESULT Statements(POLICY_HANDLE policy, LONG count, std::vector<POLICY_HANDLE>& handles) {
    // A policy without statements is no error; the vector stays as it came, which is empty for
    // both callers.
    if (count <= 0) return S_OK;
    int n = count;
    handles.assign(static_cast<size_t>(count), 0);
    if (FAILED(POLICY_GetStatements(policy, &n, handles.data()))) return PSUI_E_DECODING;
    // n went in as the capacity and is now the number filled in; cutting to it keeps unused zero
    // entries from being taken for statements.
    handles.resize(static_cast<size_t>(n));
    return S_OK;
}

// The first statement of the policy for the evaluation's operation; 0 when none.
POLICY_HANDLE FindStatement(POLICY_HANDLE policy, LONG count,
                            polenf::QVT_POLICY_OPERATION_ENUM wanted) {
    std::vector<POLICY_HANDLE> handles;
    // 0 also stands for a failed listing, so callers treat an unreadable policy like one without
    // the statement.
    if (FAILED(Statements(policy, count, handles))) return 0;
    for (POLICY_HANDLE statement : handles) {
        polenf::QVT_POLICY_OPERATION_ENUM operation = polenf::QVTOp_DCS;
        const std::string oid = StatementOid(statement);
        if (SUCCEEDED(polenf::OperationFromOid(oid.c_str(), &operation)) && operation == wanted) {
            return statement;
        }
    }
    return 0;
}

// The policy's information record (two calls); null when it cannot be read.
polenf::PolicyBasicInfo ReadInfo(POLICY_HANDLE policy) {
    uint32_t size = 0;
    if (POLICY_GetPolicyInfo(policy, nullptr, &size) != POLICY_E_BUFFER_TOO_SMALL) return nullptr;
    polenf::PolicyBasicInfo info(static_cast<QVT_POLICY_INFO*>(std::calloc(1, size)));
    if (!info || FAILED(POLICY_GetPolicyInfo(policy, info.get(), &size))) return nullptr;
    return info;
}

// The policy a profile's attach-policy statement names: the one rule's one conditional's
// enforce operand. Empty when the profile attaches nothing.
HRESULT AttachedPolicyOf(POLICY_HANDLE profile, LONG count, std::vector<uint8_t>& policy) {
    policy.clear();
    const POLICY_HANDLE statement = FindStatement(profile, count, polenf::QVTOp_AttachPolicy);
    if (statement == 0) return S_OK;
    polenf::CEvalPol reader(nullptr);
    polenf::LoadedStatement loaded;
    HRESULT hr = reader.LoadStatementRules(statement, loaded);
    if (FAILED(hr)) return hr;
    // Only one exact shape is accepted. Two rules, or one rule with two conditionals, leave the
    // policy empty with S_OK, which callers read as nothing attached.
    if (loaded.nRules() != 1 || loaded.pRules[0].nRuleType != polenf::kRulePureEnforcement ||
        loaded.pRules[0].nConditionals() != 1) {
        return S_OK;
    }
    const POLICY_HANDLE enforce = loaded.pRules[0].pConditionals[0].hEnforce;
    if (enforce == 0 || POLICY_IsOperand(enforce) != S_OK) return S_OK;
    int typeSize = 0, relationSize = 0, valueSize = 0;
    hr = POLICY_GetOperandInfo(enforce, &typeSize, nullptr, &relationSize, nullptr, &valueSize,
                               nullptr);
    // The size query has to answer "too small". A real failure is passed on, while a success means
    // there is nothing to fetch and leaves the policy empty.
    if (hr != POLICY_E_BUFFER_TOO_SMALL) return FAILED(hr) ? hr : S_OK;
    // Type and relation are fetched along with the value and then dropped; the value alone is the
    // attached policy's bytes.
    std::string type(static_cast<size_t>(typeSize) + 1, '\0');
    std::string relation(static_cast<size_t>(relationSize) + 1, '\0');
    policy.resize(static_cast<size_t>(valueSize));
    hr = POLICY_GetOperandInfo(enforce, &typeSize, type.data(), &relationSize, relation.data(),
                               &valueSize, policy.data());
    if (FAILED(hr)) {
        // The vector already has its full size here, so without clearing it would look like an
        // attached policy made of unreliable bytes.
        policy.clear();
        return hr;
    }
    policy.resize(static_cast<size_t>(valueSize));
    return S_OK;
}

// The rule texts of the statement for the operation, when it has exactly one rule. False
// when the statement is missing or cannot be read.
bool StatementRulesText(POLICY_HANDLE profile, LONG count,
                        polenf::QVT_POLICY_OPERATION_ENUM operation, std::string& text) {
    const POLICY_HANDLE statement = FindStatement(profile, count, operation);
    if (statement == 0) return false;
    polenf::CEvalPol reader(nullptr);
    polenf::LoadedStatement loaded;
    if (FAILED(reader.LoadStatementRules(statement, loaded))) return false;
    // With no rule or several, the text stays unchanged and the answer is still true, because true
    // only means that the statement exists and could be read.
    if (loaded.nRules() == 1) {
        for (const polenf::StatementRule& rule : loaded.pRules) {
            if (rule.szRuleText) text += *rule.szRuleText;
        }
    }
    return true;
}

// The first certificate the profile's signature carries: null when it carries none (or the
// signature does not decode).
// Whether the profile's signer can sign for this user.
bool SignerIsUsers(facades::CUnionWbUtil* wbUtil, POLICY_HANDLE profile) {
    // The certificate the signer information names; a profile that names none carried is
    // judged when it is applied, whose signature check it then fails.
    std::vector<uint8_t> certificate = PolicySignerCertificate(profile);
    if (certificate.empty()) return true;
    if (wbUtil == nullptr) return false;
    ZUL_DATA_BLOB blob{static_cast<DWORD>(certificate.size()), certificate.data()};
    LONG held = 0;
    const HRESULT hr = wbUtil->DoesCertContainPvtKey(&blob, &held);
    // A failed lookup counts as no key: the call must succeed and also set held to 1.
    if (SUCCEEDED(hr) && held == 1) return true;
    QVT_LOG_WARNING(kLogTag,
                    "Private key for certificate in user profile not found in store. "
                    "Profile possibly not signed by user.");
    return false;
}

polenf::QVT_POLICY_OPERATION_ENUM MainOperation(DWORD operation) {
    switch (operation) {
        case kOpEncryption:
            return polenf::QVTOp_Encryption;
        case kOpValidation:
            return polenf::QVTOp_ValidateCert;
        // Signing, signing with encryption and codes without a case all start from the signature
        // statement; for the combined code GetPolicyInfo adds the encryption text itself.
        default:
            return polenf::QVTOp_Signature;
    }
}

}  // namespace

// Matches certificates only and verifies nothing: the result tells whom the signature names, not
// that the signature holds. CheckForSignature answers that question.
std::vector<uint8_t> PolicySignerCertificate(POLICY_HANDLE policy) {
    uint32_t size = 0;
    if (POLICY_GetSignature(policy, nullptr, &size) != POLICY_E_BUFFER_TOO_SMALL || size == 0) {
        return {};
    }
    std::vector<uint8_t> signature(size);
    if (POLICY_GetSignature(policy, signature.data(), &size) != 0) return {};
    // d2i moves the pointer it is given past the parsed bytes, so it gets a copy.
    const unsigned char* cursor = signature.data();
    const std::unique_ptr<CMS_ContentInfo, decltype(&CMS_ContentInfo_free)> cms(
        d2i_CMS_ContentInfo(nullptr, &cursor, static_cast<long>(size)), &CMS_ContentInfo_free);
    if (!cms) return {};
    STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms.get());
    if (signers == nullptr || sk_CMS_SignerInfo_num(signers) != 1) return {};
    CMS_SignerInfo* info = sk_CMS_SignerInfo_value(signers, 0);
    // The get1 call returns a stack with references of its own, dropped by sk_X509_pop_free below.
    // The signer stack from get0 still belongs to cms and must not be freed.
    STACK_OF(X509)* certificates = CMS_get1_certs(cms.get());
    std::vector<uint8_t> der;
    for (int i = 0; certificates != nullptr && i < sk_X509_num(certificates); ++i) {
        X509* certificate = sk_X509_value(certificates, i);
        if (CMS_SignerInfo_cert_cmp(info, certificate) != 0) continue;
        // A null output pointer makes i2d_X509 allocate the buffer, hence the OPENSSL_free. A
        // failed encoding leaves der empty.
        unsigned char* encoded = nullptr;
        const int length = i2d_X509(certificate, &encoded);
        if (length > 0) der.assign(encoded, encoded + length);
        OPENSSL_free(encoded);
        break;
    }
    sk_X509_pop_free(certificates, X509_free);
    return der;
}

LONG StatementOperation(const char* oid) {
    if (oid == nullptr) return -1;
    for (const OidOperation& entry : kStatementOperations) {
        if (entry.oid == oid) return entry.operation;
    }
    return -1;
}

// The flags add up over the statements, so kOpSigningAndEncryption may be met by two of them:
// encryption first sets one flag and goes on, signing next completes the pair and ends the loop.
HRESULT PolicyHasOperation(POLICY_HANDLE policy, LONG statements, DWORD wanted, BOOL& found) {
    found = FALSE;
    std::vector<POLICY_HANDLE> handles;
    if (const HRESULT hr = Statements(policy, statements, handles); FAILED(hr)) return hr;
    bool signing = false, encryption = false, validation = false;
    for (POLICY_HANDLE statement : handles) {
        const std::string oid = StatementOid(statement);
        // An unreadable OID ends the scan with found still FALSE and S_OK, since a match would
        // already have left the loop.
        if (oid.empty()) break;
        const LONG operation = StatementOperation(oid.c_str());
        signing = signing || operation == 2;
        encryption = encryption || operation == 3;
        // Operation 4 is the certificate validation statement: a profile that states
        // validation settings serves a validation selection.
        validation = validation || operation == 4;
        if ((wanted == kOpSigning && signing) || (wanted == kOpEncryption && encryption) ||
            (wanted == kOpSigningAndEncryption && signing && encryption) ||
            (wanted == kOpValidation && validation)) {
            found = TRUE;
            break;
        }
    }
    return S_OK;
}

HRESULT GetAttachedPolicy(POLICY_HANDLE profile, std::vector<uint8_t>& policy) {
    policy.clear();
    const polenf::PolicyBasicInfo info = ReadInfo(profile);
    // A record that cannot be read, or a body without statements, counts as attaching nothing
    // rather than as an error.
    if (!info || info->dwBodyKind != POLICY_BODY_STATEMENTS) return S_OK;
    return AttachedPolicyOf(profile, static_cast<LONG>(info->dwStatements), policy);
}

// Parses the profile again from its bytes and judges only the statements of the policy attached to
// it; a policy attached one level deeper is not followed.
HRESULT AttachedPolicyHasOperation(const std::vector<uint8_t>& profile, DWORD wanted, BOOL& found) {
    found = FALSE;
    POLICY_HANDLE read = 0;
    if (POLICY_ReadPolicy(static_cast<int>(profile.size()), profile.data(), &read) != 0) {
        return PSUI_E_DECODING;
    }
    const polenf::PolicyHandle owned(read);
    std::vector<uint8_t> attached;
    HRESULT hr = GetAttachedPolicy(owned.Get(), attached);
    if (FAILED(hr) || attached.empty()) return hr;
    POLICY_HANDLE attachedRead = 0;
    if (POLICY_ReadPolicy(static_cast<int>(attached.size()), attached.data(), &attachedRead) != 0) {
        return PSUI_E_DECODING;
    }
    const polenf::PolicyHandle attachedOwned(attachedRead);
    const polenf::PolicyBasicInfo info = ReadInfo(attachedOwned.Get());
    if (!info) return PSUI_E_DECODING;
    if (info->dwBodyKind != POLICY_BODY_STATEMENTS) return S_OK;
    return PolicyHasOperation(attachedOwned.Get(), static_cast<LONG>(info->dwStatements), wanted,
                              found);
}

// Appends to the lists and never lets one bad file end the listing. The operation matters for
// profiles only; a policy is listed whatever its statements are.
HRESULT GetPolicyInfo(facades::CUnionWbUtil* wbUtil, const std::vector<std::string>& files,
                      Candidates& candidates, bool profiles, DWORD operation) {
    for (const std::string& path : files) {
        std::vector<uint8_t> bytes;
        const std::string mapped = win::MapPath(path);
        POLICY_HANDLE read = 0;
        if (mapped.empty() || win::ReadRegularFile(mapped, kMaxPolicyFile, bytes) != 0 ||
            POLICY_ReadPolicy(static_cast<int>(bytes.size()), bytes.data(), &read) != 0) {
            QVT_LOG_WARNING(kLogTag, "Bad Policy %s.", path.c_str());
            continue;
        }
        // Owns the handle from here on, so each continue below releases it.
        const polenf::PolicyHandle policy(read);
        const polenf::PolicyBasicInfo info = ReadInfo(policy.Get());
        if (!info) continue;
        const LONG count = static_cast<LONG>(info->dwStatements);

        if (profiles) {
            if (info->dwBodyKind != POLICY_BODY_STATEMENTS) continue;
            BOOL offered = FALSE;
            PolicyHasOperation(policy.Get(), count, operation, offered);
            // Both results can be ignored because each routine first sets offered to FALSE. The
            // two sources are judged separately: a profile that states signing and attaches a
            // policy for encryption does not meet kOpSigningAndEncryption.
            if (!offered) AttachedPolicyHasOperation(bytes, operation, offered);
            if (!offered || !SignerIsUsers(wbUtil, policy.Get())) continue;
        }

        std::string label = path + ",";
        // The ID is appended by its length, not as terminated text. Path a.pol with ID X1 gives
        // the label "a.pol,X1".
        label.append(reinterpret_cast<const char*>(info->pbPolicyId), info->cbPolicyId);
        std::string description = " ";
        description.append(texts::Load(texts::kDescription));
        description.append(info->szPolicyDesc != nullptr ? info->szPolicyDesc
                                                         : texts::Load(texts::kNone));
        description.append("\r\n").append(texts::Load(texts::kRules)).append("\r\n");
        if (profiles) {
            const polenf::QVT_POLICY_OPERATION_ENUM main = MainOperation(operation);
            const bool mainFound = StatementRulesText(policy.Get(), count, main, description);
            // For the combined code a missing signing statement is no reason to stop, since the
            // attached policy may be what offers the operation. With signing alone, a missing
            // statement also skips the validation text below.
            bool goOn = mainFound || operation == kOpSigningAndEncryption;
            if (goOn && operation == kOpSigningAndEncryption) {
                goOn =
                    StatementRulesText(policy.Get(), count, polenf::QVTOp_Encryption, description);
            }
            if (goOn && main == polenf::QVTOp_Signature) {
                StatementRulesText(policy.Get(), count, polenf::QVTOp_ValidateCert, description);
            }
            // The note needs only the presence of the attach statement; a validation selection
            // never gets it.
            if ((main == polenf::QVTOp_Signature || main == polenf::QVTOp_Encryption) &&
                FindStatement(policy.Get(), count, polenf::QVTOp_AttachPolicy) != 0) {
                description += texts::Load(texts::kPolicyAttached);
            }
        }
        candidates.paths.push_back(path);
        candidates.labels.push_back(std::move(label));
        candidates.descriptions.push_back(std::move(description));
    }
    return S_OK;
}

HRESULT EnumerateChoices(facades::CUnionWbUtil* wbUtil, Candidates& candidates, bool profiles,
                         DWORD operation) {
    candidates = Candidates{};
    std::vector<std::string> files;
    if (profiles) {
        // The result is not checked, so a failed profile listing shows as missing candidates,
        // while a failed policy listing ends the call with PSUI_E_REGISTRY.
        EnumerateProfileFiles(files);
    } else if (EnumeratePolicyFiles("Document Policies", files) != S_OK) {
        return PSUI_E_REGISTRY;
    }
    const HRESULT hr = GetPolicyInfo(wbUtil, files, candidates, profiles, operation);
    if (FAILED(hr)) {
        candidates = Candidates{};
        if (hr == PSUI_E_OUTOFMEMORY) QVT_LOG_ERROR(kLogTag, "Out of memory listing candidates");
    }
    return hr;
}

}  // namespace qvt::psui
