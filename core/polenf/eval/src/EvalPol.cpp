// The policy reader of policy enforcement (polenf/EvalPol.h).
#include "polenf/EvalPol.h"

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "asnkit/asnkit.h"
#include "asnkit/owners.h"
#include "facades/PolicyFacades.h"
#include "facades/UnionFacades.h"
#include "log/QvtLog.h"
#include "polenf/EvalStmtPol.h"
#include "polenf/EvalTexts.h"
#include "polenf/VerifiedPolicySignatures.h"
#include "signeddata/DigestRule.h"
#include "ui/afxwin.h"
#include "ui/cstring.h"
#include "ui/user.h"
#include "win/reg_key.h"
#include "win/strings.h"

#ifndef QVT_LOG_TAG
#error "the deliverable compiling the policy evaluation defines QVT_LOG_TAG"
#endif

namespace qvt::polenf {
namespace {

// Turns the raw bytes of a policy into a verified policy handle, its basic information, its
// statements and the rules of one statement. GetBasicInfo comes first: it parses, verifies the
// signature and leaves in signerTrust_ a judgement of the signer, which ExtractStatements then
// hands on with the statement handles, so both have to run on the same object. GetCertPolicy is
// another way into GetBasicInfo, for a policy carried inside a certificate. LoadStatementRules is
// called later, per statement, by the statement evaluator. The policy objects are mostly read with
// a size query followed by a second call that fills the buffer.
constexpr const char* kLogTag = QVT_LOG_TAG;

// Compared for equality, not as a mask: a status that lacks one of the three bits, or carries a
// further one, is not accepted.
constexpr DWORD kStatusAccepted = VAL_STATUS_NOT_EXPIRED | VAL_STATUS_TRUSTED | VAL_STATUS_GOOD;
// Expired, untrusted or revoked.
constexpr DWORD kStatusBad = VAL_STATUS_EXPIRED | VAL_STATUS_UNTRUSTED | VAL_STATUS_REVOKED;

constexpr const char* kUserSettingsKey = "Software\\Quenda Technologies\\quenda QVT";

// The MD5 digest of the policy's signature value that a signature carries.
constexpr const char* kMd5 = "1.2.840.113549.2.5";

CString Text(UINT id) {
    CString text;
    text.LoadString(id);
    return text;
}

// The bytes of a policy's signature (size query, then the bytes): S_OK, the policy objects'
// answer, QVTPE_E_POLICY_NO_SIGNATURE for an empty one.
HRESULT PolicySignature(POLICY_HANDLE policy, std::vector<uint8_t>* signature) {
    uint32_t size = 0;
    HRESULT hr = POLICY_GetSignature(policy, nullptr, &size);
    // An empty signature is none, whichever way the policy objects answer for it.
    if ((hr == POLICY_E_BUFFER_TOO_SMALL || hr == S_OK) && size == 0) {
        return QVTPE_E_POLICY_NO_SIGNATURE;
    }
    if (hr != POLICY_E_BUFFER_TOO_SMALL) return hr;
    signature->resize(size);
    hr = POLICY_GetSignature(policy, signature->data(), &size);
    if (FAILED(hr)) return hr;
    // The second call may report fewer bytes than the query did; the vector is cut to what was
    // really written, since its size later becomes the blob length.
    signature->resize(size);
    return S_OK;
}

// Whether the signature verifies, as a detached signature, over the policy's to-be-signed
// bytes as they were stored. S_OK when it does; QVTPE_E_POLICY_BAD_SIGNATURE when it does
// not; the failure when it cannot be checked. A signature over the same bytes that verified
// before (in `verified`, when given) is not checked again; one that verifies now is added.
HRESULT VerifyPolicySignature(POLICY_HANDLE policy, std::vector<uint8_t>& signature,
                              VerifiedPolicySignatures* verified) {
    uint32_t size = 0;
    HRESULT hr = POLICY_GetTBSPolicyData(policy, &size, nullptr, true);
    // A size query that succeeds without asking for a buffer offers no bytes to verify, so it
    // counts as a bad signature rather than as success.
    if (hr != POLICY_E_BUFFER_TOO_SMALL) return FAILED(hr) ? hr : QVTPE_E_POLICY_BAD_SIGNATURE;
    std::vector<uint8_t> signedBytes(size);
    hr = POLICY_GetTBSPolicyData(policy, &size, signedBytes.data(), true);
    if (FAILED(hr)) return hr;
    signedBytes.resize(size);

    // Stays empty when no store of verified signatures was given or no name could be made; the
    // signature is then checked in full and the result is not remembered.
    std::optional<VerifiedPolicySignatures::Name> name;
    if (verified != nullptr) {
        name = VerifiedPolicySignatures::NameOf(signature, signedBytes);
        // A hit ends the work before the digest judgement and before any provider is created. The
        // name is made from both the signature and the signed bytes, so a change in either one has
        // to be verified anew.
        if (name && verified->Verified(*name)) return S_OK;
    }

    // A policy's signature holds only over a digest the suite accepts, as any signature.
    if (const signeddata::DigestJudgement digest = signeddata::JudgeCmsSignature(signature);
        digest.verdict != signeddata::DigestVerdict::Holds) {
        QVT_LOG_ERROR(kLogTag, "Policy signature rests on the digest %s", digest.name.c_str());
        return QVTPE_E_POLICY_BAD_SIGNATURE;
    }
    facades::CUnionVerify verifier;
    // A failure here means that no check took place, so its own code is returned; a failure of
    // Verify below becomes QVTPE_E_POLICY_BAD_SIGNATURE instead.
    hr = verifier.CreateInstances();
    if (FAILED(hr)) {
        QVT_LOG_ERROR(kLogTag, "Policy signature cannot be verified. Error code = 0x%x",
                      static_cast<unsigned>(hr));
        return hr;
    }
    ZUL_DATA_BLOB data{static_cast<DWORD>(signedBytes.size()), signedBytes.data()};
    ZUL_DATA_BLOB signatureBlob{static_cast<DWORD>(signature.size()), signature.data()};
    // The signed bytes and the signature go in as two separate blobs, which is what makes this a
    // detached verification. Both blobs point into local vectors that have to outlive the Verify
    // call.
    VERF_OPN_PARAMS params{};
    params.pDataToVerify = &data;
    params.pSignatureBlob = &signatureBlob;
    hr = verifier.Verify(&params);
    // Done before the result is looked at, so the providers are released on the failing path as
    // well as on the successful one.
    verifier.ReleaseProviders();
    if (FAILED(hr)) {
        QVT_LOG_ERROR(kLogTag, "Policy signature does not verify. Error code = 0x%x",
                      static_cast<unsigned>(hr));
        return QVTPE_E_POLICY_BAD_SIGNATURE;
    }
    // Reached after a successful verification alone, so failures are never remembered. A name
    // exists only if `verified` was not null, which is why the pointer needs no second test.
    if (name) verified->Add(*name);
    return S_OK;
}

// Whether the signer of the policy's `signature` is one of the user's trusted roots, asked
// when first needed.
PolicySignerTrust::Check AuthorityCheck(std::vector<uint8_t> signature) {
    // The closure owns its copy of the signature because it may run long after the caller's vector
    // is gone.
    return [signature = std::move(signature)] {
        // The lambda is not mutable, so the captured vector is const here; the cast merely
        // satisfies the blob's non-const pointer type.
        const ZUL_DATA_BLOB blob{static_cast<DWORD>(signature.size()),
                                 const_cast<BYTE*>(signature.data())};
        const bool root = CQVTOpDet::IsPolicySignerARoot(blob);
        QVT_LOG_TRACE(kLogTag, "Policy signer an authority: %d", root ? 1 : 0);
        return root;
    };
}

}  // namespace

// Scans from the front and returns the lowest matching position, or -1 when the policy has no
// statement for the operation. Callers that index `handles` directly have to test for -1 first;
// EvaluatePolicy does its own range check and then reports QVTPE_E_NO_STATEMENT.
int PolicyStatements::Find(QVT_POLICY_OPERATION_ENUM operation) const {
    for (size_t i = 0; i < operations.size(); ++i) {
        if (operations[i] == operation) return static_cast<int>(i);
    }
    return -1;
}

// Works in a fixed order: parse, basic information, version, signature, then the signer's
// certificate. The signer is judged at once only if the caller and the user's settings ask for it;
// otherwise a check is stored that runs on demand. The result can be a failure although `handle`
// and `info` are already filled, so callers have to go by the HRESULT and not by whether the
// outputs are set.
HRESULT CEvalPol::GetBasicInfo(const ZUL_DATA_BLOB* policy, PolicyHandle& handle,
                               PolicyBasicInfo& info, QVT_POLENF_ENUM_ONERR eOnErr,
                               BYTE bSignOrEncr, QVT_HANDLE hQVTFile) {
    // Drops the judgement of a previously read policy, so that an early return cannot leave
    // another signer's trust behind.
    signerTrust_.reset();
    // No policy is not an error: S_OK comes back with `handle` and `info` untouched and without a
    // signer judgement.
    if (policy == nullptr || policy->cbData == 0 || policy->pbData == nullptr) return S_OK;
    POLICY_HANDLE read = 0;
    HRESULT hr = POLICY_ReadPolicy(static_cast<int>(policy->cbData), policy->pbData, &read);
    // The handle takes ownership before the result is tested, so whatever the reader gave out is
    // held even if it failed.
    handle.Reset(read);
    if (FAILED(hr)) return hr;

    uint32_t size = 0;
    hr = POLICY_GetPolicyInfo(handle.Get(), nullptr, &size);
    if (hr != POLICY_E_BUFFER_TOO_SMALL) return hr;
    // The block has the size the query reported, not sizeof(QVT_POLICY_INFO), hence the raw
    // allocation.
    PolicyBasicInfo made(static_cast<QVT_POLICY_INFO*>(std::malloc(size)));
    if (!made) {
        handle.Reset();
        return QVTPE_E_OUTOFMEMORY;
    }
    hr = POLICY_GetPolicyInfo(handle.Get(), made.get(), &size);
    if (FAILED(hr)) return hr;
    // Exactly version 2 is read; older and newer policies are both refused, before `info` is
    // handed out.
    if (made->dwVersion != 2) return QVTPE_E_POLICY_VERSION;
    // From here on the caller's `info` is set, even if the signature or signer checks below fail.
    info = std::move(made);

    std::vector<uint8_t> signature;
    hr = PolicySignature(handle.Get(), &signature);
    if (FAILED(hr)) return hr;
    // Nothing of a policy is used before its signature is known to cover it.
    hr = VerifyPolicySignature(handle.Get(), signature,
                               core_ != nullptr ? core_->VerifiedSignatures() : nullptr);
    if (FAILED(hr)) return hr;

    win::RegKey settings;
    // A missing key or value leaves this at 0, which postpones the signer validation instead of
    // failing the read.
    DWORD validateSigner = 0;
    if (settings.Open(HKEY_CURRENT_USER, kUserSettingsKey, KEY_READ) == ERROR_SUCCESS) {
        validateSigner = settings.ReadDword("ValidatePolSignerCert").ValueOr(0);
    }
    QVT_LOG_TRACE(kLogTag, "ValidatePolSignerCert %d", static_cast<int>(validateSigner));

    // Both conditions are needed for validation at this point: the caller does not ignore errors
    // and the user's setting is nonzero. Otherwise the deferred check further down is installed.
    if (eOnErr != QVTPOLENF_ONERR_IGNORE && validateSigner != 0) {
        DWORD status = 0;
        const ZUL_DATA_BLOB signatureBlob{static_cast<DWORD>(signature.size()), signature.data()};
        // The silent flag is 1 unless the caller wants the user asked; for QVTPOLENF_ONERR_ASKUSER
        // it is 0.
        const HRESULT validation = ValidatePolicySignerCert(
            &signatureBlob, &status, static_cast<BYTE>(eOnErr != QVTPOLENF_ONERR_ASKUSER),
            hQVTFile);
        // A signer the user chose to go on with despite a doubtful finding is not trusted.
        signerTrust_ = std::make_shared<PolicySignerTrust>(
            SUCCEEDED(validation) && status == kStatusAccepted, AuthorityCheck(signature));
        // The validation itself failed, so `status` says nothing reliable and the user is not
        // asked about it.
        if (FAILED(validation)) {
            hr = QVTPE_E_POLICY_SIGNER_NOT_VALIDATED;
        } else if (status != kStatusAccepted) {
            // May return S_OK when the user agrees to continue; the policy is then usable although
            // signerTrust_ already holds "not trusted".
            hr = JudgeSignerStatus(status, eOnErr, bSignOrEncr);
            // A refusal by the user gives QVTPE_E_CANCELLED and is not logged as a validation
            // error.
            if (hr == QVTPE_E_POLICY_SIGNER_STATUS) {
                QVT_LOG_ERROR(
                    kLogTag,
                    "Policy signer cert validation failed. Status = 0x%x, Error code = 0x%x",
                    static_cast<unsigned>(status), static_cast<unsigned>(hr));
            }
        }
    }
    if (signerTrust_ == nullptr) {
        // Not validated as the policy was read: validated silently, under the user's own
        // settings, if the policy turns out to say what validation trusts.
        PolicySignerTrust::Check authority = AuthorityCheck(signature);
        // `authority` was built beforehand because the lambda below moves the signature away;
        // building it inside this call would depend on the order in which the arguments are
        // evaluated.
        signerTrust_ = std::make_shared<PolicySignerTrust>(
            PolicySignerTrust::Check([core = core_, signature = std::move(signature),
                                      hQVTFile]() mutable {
                // The check makes its own CQVTOpDet and does not capture `this`, so it can run
                // after this object is gone: the shared trust object travels on with the
                // statements. The file handle is captured by value and used only when the check
                // runs.
                CQVTOpDet opDet(core);
                DWORD status = 0;
                const ZUL_DATA_BLOB blob{static_cast<DWORD>(signature.size()), signature.data()};
                const HRESULT validated =
                    opDet.ValidatePolicySignerCert(&blob, &status, 1, hQVTFile);
                QVT_LOG_TRACE(kLogTag, "Policy signer validated: 0x%x, status 0x%x",
                              static_cast<unsigned>(validated), static_cast<unsigned>(status));
                // The same bar as for immediate validation: the call has to succeed and the status
                // has to equal kStatusAccepted.
                return SUCCEEDED(validated) && status == kStatusAccepted;
            }),
            std::move(authority));
    }
    QVT_LOG_TRACE(kLogTag, "End - GetBasic Info");
    return hr;
}

// Decides what follows from a status that is not the accepted one. Without permission to ask, it
// is refused. Expired, untrusted or revoked is examined first, so untrusted combined with unknown
// is treated as untrusted. The user's consent gives S_OK, a refusal QVTPE_E_CANCELLED.
HRESULT CEvalPol::JudgeSignerStatus(DWORD status, QVT_POLENF_ENUM_ONERR eOnErr, BYTE bSignOrEncr) {
    if (eOnErr != QVTPOLENF_ONERR_ASKUSER) return QVTPE_E_POLICY_SIGNER_STATUS;
    const CString caption = Text(texts::kSignerValidationCaption);
    if ((status & kStatusBad) != 0) {
        CString findings;
        // Builds one phrase from the bits set, in this fixed order. With VAL_STATUS_UNTRUSTED and
        // VAL_STATUS_REVOKED set, the result is the untrusted text, the kAnd text and the revoked
        // text; the expired entry is skipped.
        for (const auto& [bit, id] : {std::pair{VAL_STATUS_UNTRUSTED, texts::kUntrusted},
                                      std::pair{VAL_STATUS_EXPIRED, texts::kExpired},
                                      std::pair{VAL_STATUS_REVOKED, texts::kRevoked}}) {
            if ((status & bit) == 0) continue;
            if (!findings.IsEmpty()) findings += Text(texts::kAnd);
            findings += Text(id);
        }
        CString message;
        message.Format(static_cast<const char*>(Text(texts::kCertificateIs)),
                       static_cast<const char*>(findings));
        // When signing or encrypting, a bad signer leaves no choice: the message has just an OK
        // button and the result is a refusal. Other operations may go on if the user says yes.
        if (bSignOrEncr != 0) {
            message += Text(texts::kWillNotContinue);
            MessageBox(nullptr, message, caption, MB_OK | MB_ICONERROR);
            return QVTPE_E_POLICY_SIGNER_STATUS;
        }
        message += Text(texts::kWantToContinue);
        return MessageBox(nullptr, message, caption, MB_YESNO | MB_ICONINFORMATION) == IDYES
                   ? S_OK
                   : QVTPE_E_CANCELLED;
    }
    // No bad bit is set here, but the revocation answer is missing or stale. The user may decide,
    // even when signing or encrypting.
    if ((status & (VAL_STATUS_UNKNOWN | VAL_STATUS_RESPONSE_EXPIRED)) != 0) {
        return MessageBox(nullptr, Text(texts::kSignerStatusUnknown), caption,
                          MB_YESNO | MB_ICONINFORMATION) == IDYES
                   ? S_OK
                   : QVTPE_E_CANCELLED;
    }
    // Neither bad nor unknown, yet not accepted: for example not expired and trusted, but without
    // VAL_STATUS_GOOD. Such a status is refused without a question.
    return QVTPE_E_POLICY_SIGNER_STATUS;
}

HRESULT CEvalPol::GetCertPolicy(const ZUL_DATA_BLOB* certificate, PolicyHandle& handle,
                                PolicyBasicInfo& info, QVT_POLENF_ENUM_ONERR eOnErr,
                                BYTE bSignOrEncr) {
    // Emptied first, so that S_OK with an empty handle tells the caller that the certificate
    // carries no policy.
    handle.Reset();
    info.reset();
    if (certificate == nullptr) return S_OK;
    const AU_BLOB blob{certificate->cbData, certificate->pbData};
    uint32_t length = 0;
    unsigned char* bytes = nullptr;
    const int found = AU_GetQVTPolicyExtFromCert(&blob, &length, &bytes);
    // Takes over the buffer at once, so it is released on all the returns below. It has to stay
    // alive through GetBasicInfo, which reads the policy from it.
    const asnkit::AuMemory owned(bytes);
    // A policy extension that is present but cannot be decoded is an error; any other unsuccessful
    // answer is taken as "no policy" and gives S_OK.
    if (found == AU_ERR_DECODE) return QVTPE_E_POLICY_CERT_DECODING;
    if (found != AU_SUCCESS) return S_OK;
    const ZUL_DATA_BLOB policy{length, bytes};
    return GetBasicInfo(&policy, handle, info, eOnErr, bSignOrEncr, 0);
}

// Reads the statement handles and the operation of each, and picks the statement for the request's
// operation. With a signing facade at hand it also stores the digest of the policy signature in
// the request. Statements are handed out only after all of them were read.
HRESULT CEvalPol::ExtractStatements(CQVTPERequest& request, PolicyHandle& policy,
                                    const QVT_POLICY_INFO& info, IPolicyEvalCore* signingCore,
                                    PolicyStatements& statements) {
    statements = PolicyStatements{};
    // Undoes everything this method may have handed out. The policy handle is given up too, so the
    // caller cannot continue with a policy that was read only in part.
    const auto fail = [&](HRESULT hr) {
        statements = PolicyStatements{};
        policy.Reset();
        request.pPolicySigDigest.reset();
        return hr;
    };

    uint32_t size = 0;
    HRESULT hr = POLICY_GetSignature(policy.Get(), nullptr, &size);
    if (hr != POLICY_E_BUFFER_TOO_SMALL || size == 0) {
        policy.Reset();
        return hr;
    }
    std::vector<uint8_t> signature(size);
    hr = POLICY_GetSignature(policy.Get(), signature.data(), &size);
    if (FAILED(hr)) return fail(hr);

    // The digest is made only with a signing core that has a facade; without one the request's
    // digest is left as it was.
    if (signingCore != nullptr) {
        if (facades::CUnionSign* signer = signingCore->SigningFacade()) {
            ZUL_DATA_BLOB value{size, signature.data()};
            ZUL_DATA_BLOB digest{};
            hr = signer->hashData(kMd5, 1, 0, &value, &digest);
            if (FAILED(hr)) return fail(hr);
            // The request keeps its own copy; the facade's goes back to it at once.
            request.pPolicySigDigest = Bytes(digest.pbData, digest.pbData + digest.cbData);
            // The facade allocated the digest, so the facade frees it; this has to come after the
            // copy above.
            signer->VqSignFree(eByteArr, reinterpret_cast<LPSTR>(digest.pbData));
        }
    }

    // The count is judged as a signed number because it becomes an int below: 0xFFFFFFFF turns
    // into -1 and is treated like a policy without statements. That is S_OK, not a failure.
    if (info.dwBodyKind != POLICY_BODY_STATEMENTS || static_cast<int32_t>(info.dwStatements) <= 0) {
        return S_OK;
    }
    int count = static_cast<int>(info.dwStatements);
    std::vector<POLICY_HANDLE> handles(static_cast<size_t>(count));
    hr = POLICY_GetStatements(policy.Get(), &count, handles.data());
    if (FAILED(hr)) return fail(hr);
    // The call updates `count`; handles beyond it were not filled and are dropped.
    handles.resize(static_cast<size_t>(count));

    std::vector<QVT_POLICY_OPERATION_ENUM> operations;
    // Remains -1 if no statement is about the requested operation; evaluating with that index then
    // gives QVTPE_E_NO_STATEMENT.
    int index = -1;
    for (POLICY_HANDLE statement : handles) {
        qvt_policy_statement_info statementInfo{0, nullptr, 0};
        hr = POLICY_GetStmtInfo(statement, &statementInfo);
        // The empty buffer has to be reported as too small. Success here would mean a statement
        // without an operation identifier, which is unsupported.
        if (hr != POLICY_E_BUFFER_TOO_SMALL) return fail(FAILED(hr) ? hr : QVTPE_E_UNSUPPORTED);
        std::string oid(statementInfo.cbOperationId + 1, '\0');
        statementInfo.szOperationId = oid.data();
        hr = POLICY_GetStmtInfo(statement, &statementInfo);
        if (FAILED(hr)) return fail(hr);
        QVT_POLICY_OPERATION_ENUM operation = QVTOp_DCS;
        hr = OperationFromOid(oid.c_str(), &operation);
        // One unknown operation identifier rejects the whole policy, not just its statement.
        if (FAILED(hr)) return fail(hr);
        // A later statement for the same operation replaces an earlier one.
        if (operation == request.eOperation) index = static_cast<int>(operations.size());
        // Grows in step with the loop over `handles`, so position i in both vectors means the same
        // statement.
        operations.push_back(operation);
    }
    statements.handles = std::move(handles);
    statements.operations = std::move(operations);
    statements.index = index;
    // Shared, not copied: a deferred signer check set up by GetBasicInfo is reached through this
    // same object by all users of the statements.
    statements.signerTrust = signerTrust_;
    return S_OK;
}

// Builds the rules in a local object and moves it out at the very end, so after a failure `loaded`
// is empty rather than half filled. Handles stored in the rules still belong to the policy objects
// and are evaluated later by CEvalStmtPol.
HRESULT CEvalPol::LoadStatementRules(POLICY_HANDLE statement, LoadedStatement& loaded) {
    loaded = LoadedStatement{};
    // EvaluatePolicy passes 0 for an index outside the statements, and this turns it into an
    // error.
    if (statement == 0) return QVTPE_E_NO_STATEMENT;
    // The two-call protocol of the handle lists: none at all is an empty list.
    const auto handles = [](auto get, std::vector<POLICY_HANDLE>* out) -> HRESULT {
        int count = 0;
        HRESULT hr = get(&count, nullptr);
        out->clear();
        if (hr == S_OK) return S_OK;
        if (hr != POLICY_E_BUFFER_TOO_SMALL) return hr;
        out->resize(static_cast<size_t>(count));
        hr = get(&count, out->data());
        if (FAILED(hr)) return hr;
        out->resize(static_cast<size_t>(count));
        return S_OK;
    };
    std::vector<POLICY_HANDLE> rules;
    HRESULT hr = handles(
        [&](int* n, POLICY_HANDLE* a) { return POLICY_GetStmtRules(statement, n, a); }, &rules);
    if (FAILED(hr)) return hr;

    LoadedStatement made;
    made.pRules.resize(rules.size());
    for (size_t r = 0; r < rules.size(); ++r) {
        StatementRule& rule = made.pRules[r];
        qvt_policy_rule_info ruleInfo{};
        hr = POLICY_GetRuleInfo(rules[r], &ruleInfo);
        // Success on the first call means that there were no texts to fetch, and the rule type is
        // already in place. Too small means that at least one text needs a buffer.
        if (hr == POLICY_E_BUFFER_TOO_SMALL) {
            std::vector<char> description(ruleInfo.cbDescription + 1, '\0');
            std::vector<char> text(ruleInfo.cbRuleText + 1, '\0');
            // A text of length 0 gets a null pointer instead of a buffer, so the second call is
            // asked just for the texts that exist.
            ruleInfo.szDescription = ruleInfo.cbDescription != 0 ? description.data() : nullptr;
            ruleInfo.szRuleText = ruleInfo.cbRuleText != 0 ? text.data() : nullptr;
            hr = POLICY_GetRuleInfo(rules[r], &ruleInfo);
            if (FAILED(hr)) return hr;
            // An absent text leaves the optional unset, which differs from an empty string:
            // EvaluatePolicy copies the rule text to the request only if it is set.
            if (ruleInfo.cbDescription != 0) rule.szDescription = std::string(description.data());
            if (ruleInfo.cbRuleText != 0) rule.szRuleText = std::string(text.data());
        } else if (FAILED(hr)) {
            return hr;
        }
        rule.nRuleType = ruleInfo.dwRuleType;

        std::vector<POLICY_HANDLE> conditionals;
        hr = handles(
            [&](int* n, POLICY_HANDLE* a) { return POLICY_GetRuleConditionals(rules[r], n, a); },
            &conditionals);
        if (FAILED(hr)) return hr;
        rule.pConditionals.resize(conditionals.size());
        for (size_t c = 0; c < conditionals.size(); ++c) {
            // A zero handle keeps its slot with a default conditional, so positions still match
            // the policy's own order.
            if (conditionals[c] == 0) continue;
            RuleConditional& conditional = rule.pConditionals[c];
            bool allowed = false;
            hr = POLICY_GetConditions(conditionals[c], &conditional.hCondition, &allowed);
            if (FAILED(hr)) return hr;
            conditional.bAllowed = static_cast<BYTE>(allowed);
            hr = POLICY_GetEnforce(conditionals[c], &conditional.hEnforce);
            if (FAILED(hr)) return hr;
            hr = handles(
                [&](int* n, POLICY_HANDLE* a) {
                    return POLICY_GetActionOperations(conditionals[c], n, a);
                },
                &conditional.phActions);
            if (FAILED(hr)) return hr;
        }
    }
    loaded = std::move(made);
    return S_OK;
}

// Uses the opDet_ of this object and is meant for validation while the policy is being read; the
// deferred check creates its own instead.
HRESULT CEvalPol::ValidatePolicySignerCert(const ZUL_DATA_BLOB* signature, DWORD* status,
                                           BYTE bSilent, QVT_HANDLE hQVTFile) {
    return opDet_.ValidatePolicySignerCert(signature, status, bSilent, hQVTFile);
}

// Shows the policy text through the core and reduces the answer to S_OK or QVTPE_E_CANCELLED.
HRESULT CEvalPol::ShowPolicyTextDialog(LONG operationType, const OLECHAR* certificateName,
                                       const std::string& text, BYTE bSpecifyOK) {
    // The operation named in the title line.
    static constexpr std::pair<LONG, UINT> kTitles[] = {
        {QVTOp_Signature, texts::kSigning},
        {QVTOp_Encryption, texts::kEncryption},
        {QVTOp_Verification, texts::kVerification},
        {QVTOp_Decryption, texts::kDecryption},
        {QVTOp_ValidateCert, texts::kCertificateValidation},
    };
    // Remains 0 for an operation not in the table, and the dialog then gets an empty title.
    UINT titleId = 0;
    for (const auto& [operation, id] : kTitles) {
        if (operation == operationType) titleId = id;
    }
    const std::string title = titleId != 0 ? std::string(Text(titleId)) : std::string();
    std::string certificateLine;
    if (certificateName != nullptr) {
        certificateLine = std::string(Text(texts::kIssuedTo)) + win::Utf16ToUtf8(certificateName);
    }
    // Without a core no dialog can be shown, and consent that was not given counts as a refusal.
    if (core_ == nullptr) return QVTPE_E_CANCELLED;
    return core_->ShowPolicyEvaluationDialog(text, title, certificateLine, bSpecifyOK) == IDOK
               ? S_OK
               : QVTPE_E_CANCELLED;
}

}  // namespace qvt::polenf
