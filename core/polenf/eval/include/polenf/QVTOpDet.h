// CQVTOpDet: the operation-details decoder of policy enforcement. A policy's operands carry
// one field of an operation's details at a time (one alternative of the time-stamp, signing,
// encryption or validation details); this object writes such a field into an operation
// record (enforcement) or tests a record against it (conditions). It also turns a policy's
// validation mechanisms into the records of certificate validation, validates a policy
// signer's certificate, and holds the small utilities the enforcement steps share.
//
// Results: S_OK, or the 0x800498xx family of policy enforcement. Condition checks answer
// S_OK for true and 0x8004985b for false. Holds only the core it belongs to; threading as
// the request's.
#pragma once

#include <ctime>
#include <string>

#include "certval/ValidationRecords.h"
#include "polenf/OperationRecords.h"
#include "polenf/PolicySignerTrust.h"
#include "polenf/PolicyEvalCore.h"

struct OID;

namespace asnkit::schema::QVTTSDetails {
struct TSDetails;
}
namespace asnkit::schema::QVTSignDetails {
struct SignDetails;
}
namespace asnkit::schema::QVTEncrDetails {
struct EncrDetails;
}
namespace asnkit::schema::QVTValDetails {
struct ValDetails;
struct ValMechanism;
struct ValMechanisms;
}  // namespace asnkit::schema::QVTValDetails

namespace qvt::polenf {

inline constexpr HRESULT QVTPE_E_INVALIDARG = static_cast<HRESULT>(0x80049800);
inline constexpr HRESULT QVTPE_E_OUTOFMEMORY = static_cast<HRESULT>(0x80049801);
inline constexpr HRESULT QVTPE_E_ENCODING = static_cast<HRESULT>(0x80049810);
inline constexpr HRESULT QVTPE_E_DECODING = static_cast<HRESULT>(0x80049811);
// The false answer of a condition.
inline constexpr HRESULT QVTPE_S_FALSE = static_cast<HRESULT>(0x8004985b);

// The relations of an operand: equal, the record's value is less than the operand's, or
// greater.
enum OperandRelation : LONG {
    kRelationEqual = 0,
    kRelationLess = 1,
    kRelationGreater = 2,
};

// The validation-details writer takes the mechanism list over: the value is not const.
class CQVTOpDet {
public:
    explicit CQVTOpDet(IPolicyEvalCore* core) : core_(core) {}
    virtual ~CQVTOpDet() = default;
    CQVTOpDet(const CQVTOpDet&) = delete;
    CQVTOpDet& operator=(const CQVTOpDet&) = delete;

    // ---- Enforcement writers: one decoded alternative into the record's details ----------
    // A missing record or value: 0x80070057 for a time stamp, no effect for the others.
    HRESULT ApplyTSDetails(QVT_OP_TIMESTAMP* details,
                           const asnkit::schema::QVTTSDetails::TSDetails* value);
    HRESULT ApplySignDetails(QVT_OP_SIGN* details,
                             const asnkit::schema::QVTSignDetails::SignDetails* value);
    HRESULT ApplyEncrDetails(QVT_OP_ENCRYPT* details,
                             const asnkit::schema::QVTEncrDetails::EncrDetails* value);
    // A mechanism list (alternative 4) moves from the value into the record. The
    // alternatives that say what validation trusts (the provider, the mechanisms with their
    // servers, the trusted certificates) apply only when the policy's signer is trusted
    // (PolicySignerTrust.h; null: not trusted); otherwise they are left out and the record
    // keeps what the user's settings and the caller give.
    HRESULT ApplyValDetails(QVT_OP_VALCERT* details,
                            asnkit::schema::QVTValDetails::ValDetails* value,
                            PolicySignerTrust* signerTrust);

    // ---- Condition checks: S_OK true, QVTPE_S_FALSE false, or an error -------------------
    // hQVTFile 0: no container to search.
    HRESULT CheckSignCondition(QVT_HANDLE hQVTFile, const QVT_OP_SIGN* details,
                               const asnkit::schema::QVTSignDetails::SignDetails* value,
                               LONG relation);
    HRESULT CheckEncrCondition(QVT_HANDLE hQVTFile, const QVT_OP_ENCRYPT* details,
                               const asnkit::schema::QVTEncrDetails::EncrDetails* value,
                               LONG relation);

    // ---- Validation mechanisms ---------------------------------------------------------------
    // The records are C heap records for certificate validation; FreeValMechanisms releases
    // an array, FreeValMechanism one record's contents.
    static HRESULT GetValMechanismsFromPolicy(
        st_VQ_VAL_MECHANISM** mechanisms, LONG* count,
        const asnkit::schema::QVTValDetails::ValMechanisms* list);
    static HRESULT GetValMechanismFromPolicy(
        st_VQ_VAL_MECHANISM* mechanism, const asnkit::schema::QVTValDetails::ValMechanism* from);
    static void FreeValMechanisms(st_VQ_VAL_MECHANISM* mechanisms, LONG count);
    static void FreeValMechanism(st_VQ_VAL_MECHANISM* mechanism);

    // ---- The policy signer's certificate -------------------------------------------------------
    // The status word of the signer of a policy's signature. A certificate that calls itself
    // self-signed counts as good, trusted and unexpired (0x2A) only when it is one of the
    // user's trusted roots and its own signature verifies; any other goes through
    // certificate validation (the core's step with a container, else the validation object).
    HRESULT ValidatePolicySignerCert(const ZUL_DATA_BLOB* signature, DWORD* status, BYTE bSilent,
                                     QVT_HANDLE hQVTFile);
    // Whether the certificate names itself as its issuer (issuer and subject texts equal
    // without regard to case); false when it cannot be read.
    static bool GetAUCertInfo(const ZUL_DATA_BLOB& certificate);
    // Whether the certificate is among the user's trusted roots ("ROOT") and its signature
    // verifies with its own key.
    static bool IsTrustedSelfSignedRoot(const ZUL_DATA_BLOB& certificate);
    // Whether the signer of a policy's signature is an authority of the user's: its
    // certificate is itself one of the user's trusted roots (self-signed, in "ROOT", its
    // signature verifying with its own key). False when the signature names no certificate.
    static bool IsPolicySignerARoot(const ZUL_DATA_BLOB& signature);

    // ---- Utilities -----------------------------------------------------------------------------
    // The arcs as decimal numbers joined by ".".
    static HRESULT OidToText(const ::OID* oid, std::string* text);
    // Whether two PKCS #7 digested data (in a ContentInfo) carry the same digest; both
    // missing or empty are equal, one missing is not.
    static HRESULT CompareDigestedData(const ZUL_DATA_BLOB* first, const ZUL_DATA_BLOB* second,
                                       bool* equal);
    // Frees the bytes (C heap) and sets the length to zero.
    static void ReleaseBlobData(ZUL_DATA_BLOB* blob);
    // Year to second of the calendar record; the weekday and milliseconds stay as they are.
    static void TmToSystemTime(SYSTEMTIME* time, const std::tm* calendar);

    IPolicyEvalCore* Core() const { return core_; }

private:
    IPolicyEvalCore* core_;
};

}  // namespace qvt::polenf
