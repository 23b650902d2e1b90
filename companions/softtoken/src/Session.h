// A session: its flags, the search in progress and the cryptographic operations in
// progress, one of each kind (PKCS #11 v2.40 §5.2). An operation ends with its final call,
// with an error other than CKR_BUFFER_TOO_SMALL, or when its session closes.
//
// When a caller asks for the length of a single-part or final result, the result is made
// then and kept as `pending`, and the next call of the same kind hands it over: answering
// the length never runs the operation twice.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "Attributes.h"
#include "Digest.h"
#include "win/secret.h"

namespace qvt::softtoken {

// Signing or verifying (a MAC or a signature), fed in parts.
class SignOperation {
public:
    virtual ~SignOperation() = default;
    virtual void Update(std::span<const uint8_t> data) = 0;
    // The signature or MAC over everything fed.
    virtual CK_RV Sign(Bytes& signature) = 0;
    // CKR_OK, CKR_SIGNATURE_INVALID or CKR_SIGNATURE_LEN_RANGE.
    virtual CK_RV Verify(std::span<const uint8_t> signature) = 0;
};

// Encrypting or decrypting, fed in parts.
class CipherOperation {
public:
    virtual ~CipherOperation() = default;
    // The most output an Update of `inputSize` bytes, or the Final, can give.
    virtual size_t UpdateBound(size_t inputSize) const = 0;
    virtual size_t FinalBound() const = 0;
    virtual CK_RV Update(std::span<const uint8_t> input, qvt::win::SecretBytes& output) = 0;
    virtual CK_RV Final(qvt::win::SecretBytes& output) = 0;
};

// One operation slot: the operation and the result kept for a length query.
template <class Operation>
struct OperationSlot {
    std::unique_ptr<Operation> operation;
    std::optional<qvt::win::SecretBytes> pending;

    bool Active() const { return operation != nullptr; }
    void Start(std::unique_ptr<Operation> op) {
        operation = std::move(op);
        pending.reset();
    }
    void End() {
        operation.reset();
        pending.reset();
    }
};

struct Session {
    CK_SLOT_ID slot = 0;
    CK_FLAGS flags = 0;

    bool finding = false;
    std::vector<CK_OBJECT_HANDLE> found;
    size_t nextFound = 0;

    OperationSlot<Digest> digest;
    OperationSlot<SignOperation> sign;
    OperationSlot<SignOperation> verify;
    OperationSlot<CipherOperation> encrypt;
    OperationSlot<CipherOperation> decrypt;
};

// Hands a single-part or final result to the caller. `produce` makes it (a CK_RV and the
// bytes) the first time; a null or short buffer keeps it pending and answers
// CKR_BUFFER_TOO_SMALL with its length; delivery, or a failure of `produce`, ends the
// operation.
template <class Operation, class Produce>
CK_RV Finish(OperationSlot<Operation>& slot, CK_BYTE_PTR out, CK_ULONG_PTR outLength,
             Produce&& produce) {
    if (outLength == nullptr) {
        slot.End();
        return CKR_ARGUMENTS_BAD;
    }
    if (!slot.pending) {
        qvt::win::SecretBytes result;
        const CK_RV rv = produce(result);
        if (rv != CKR_OK) {
            slot.End();
            return rv;
        }
        slot.pending = std::move(result);
    }
    bool delivered = false;
    const CK_RV rv = DeliverOutput(slot.pending->view(), out, outLength, delivered);
    if (delivered) {
        slot.End();
    }
    return rv;
}

}  // namespace qvt::softtoken
