// The identifiers of the private arc that policies use for operations, expression operators
// and operand relations (polenf/EvalStmtPol.h).
#include <cstring>
#include <string_view>

#include "polenf/EvalStmtPol.h"

namespace qvt::polenf {
namespace {

// Operations, tested in this order: an exact identifier, or an identifier that begins with a
// prefix (the version-1 detail arcs of signing and encryption).
struct OperationOid {
    std::string_view oid;
    bool prefix;
    QVT_POLICY_OPERATION_ENUM operation;
};
constexpr OperationOid kOperations[] = {
    {"1.3.6.1.4.1.32473.0.4.2", false, QVTOp_Signature},
    {"1.3.6.1.4.1.32473.0.4.6", false, QVTOp_Signature},
    {"1.3.6.1.4.1.32473.0.0.2.0.1.2", false, QVTOp_Signature},
    {"1.3.6.1.4.1.32473.0.0.7.0", true, QVTOp_Signature},
    {"1.3.6.1.4.1.32473.0.0.2.0.1.4", false, QVTOp_ValidateCert},
    {"1.3.6.1.4.1.32473.0.4.3", false, QVTOp_Encryption},
    {"1.3.6.1.4.1.32473.0.4.5", false, QVTOp_Encryption},
    {"1.3.6.1.4.1.32473.0.0.2.0.1.3", false, QVTOp_Encryption},
    {"1.3.6.1.4.1.32473.0.0.7.1", true, QVTOp_Encryption},
    {"1.3.6.1.4.1.32473.0.0.2.0.1.5", false, QVTOp_Decryption},
    {"1.3.6.1.4.1.32473.0.0.2.0.1.6", false, QVTOp_AttachPolicy},
    {"1.3.6.1.4.1.32473.0.0.2.0.1.0", false, QVTOp_TimeStamp},
};

constexpr std::string_view kOperators[] = {
    "1.3.6.1.4.1.32473.0.0.2.0.0.0",  // and
    "1.3.6.1.4.1.32473.0.0.2.0.0.1",  // or
    "1.3.6.1.4.1.32473.0.0.2.0.0.2",  // not
};

constexpr std::string_view kRelations[] = {
    "1.3.6.1.4.1.32473.0.0.2.0.2.0",  // equal
    "1.3.6.1.4.1.32473.0.0.2.0.2.1",  // less
    "1.3.6.1.4.1.32473.0.0.2.0.2.2",  // greater
};

}  // namespace

HRESULT OperationFromOid(const char* oid, QVT_POLICY_OPERATION_ENUM* operation) {
    if (oid == nullptr) return QVTPE_E_INVALIDARG;
    const std::string_view text(oid);
    for (const OperationOid& entry : kOperations) {
        if (entry.prefix ? text.starts_with(entry.oid) : text == entry.oid) {
            *operation = entry.operation;
            return S_OK;
        }
    }
    return QVTPE_E_UNSUPPORTED;
}

HRESULT OperatorFromOid(const char* oid, LONG* op) {
    if (oid == nullptr) return QVTPE_E_INVALIDARG;
    for (LONG i = 0; i < static_cast<LONG>(std::size(kOperators)); ++i) {
        if (kOperators[i] == oid) {
            *op = i;
            return S_OK;
        }
    }
    return QVTPE_E_INVALIDARG;
}

LONG RelationFromOid(const char* oid) {
    if (oid == nullptr) return kRelationEqual;
    for (LONG i = 0; i < static_cast<LONG>(std::size(kRelations)); ++i) {
        if (kRelations[i] == oid) return i;
    }
    return kRelationEqual;
}

}  // namespace qvt::polenf
