// The last signature of a container: reading it (its CMS bytes, kind and signer identifier),
// counting the signatures, and deleting it. The walk starts at the outermost level (the
// first datum) and goes into the data nested in it level by level; the last signature is the
// first one found on the way. Deleting is allowed only to a user who holds the private key of
// the last signer's certificate, and only for a signature on the outermost level; when that
// removes the last signature of a sign-over wrapper, the wrapped datum takes its place again.
#pragma once

#include <string>
#include <vector>

#include "engine/FileData.h"
#include "engine/Verification.h"

namespace qvt::engine {

// "No Signature in Outermost Level"
inline constexpr HRESULT NR_E_NO_SIGNATURE_IN_OUTERMOST_LEVEL = static_cast<HRESULT>(0x8004680f);
// "The user does not have the permission to perform the operation."
inline constexpr HRESULT NR_E_NO_PERMISSION = static_cast<HRESULT>(0x80046806);
// The kind of a last signature when none was found.
inline constexpr DWORD kNoSignatureKind = 0xFFFFFFFF;

enum class LastSignatureOp { Get = 0, Delete = 1, Count = 2 };

// What an operation found.
struct LastSignature {
    std::vector<BYTE> signature;    // the CMS signature (Get); empty when none
    DWORD kind = kNoSignatureKind;  // QVTOPLIST_OP_SIGNATURE_RECORD or QVTOPLIST_OP_SIGNATURE
    std::string signerId;           // the signer identifier a signature record carries
    DWORD count = 0;                // the signatures counted (Count)
};

// Runs `op` on the container `in`. A delete encodes the changed container into `out`, only
// when it succeeded. With the signed value (`value`, or `valueFile`; never both) a delete
// first checks the signatures under the last one against it: their results, each the one
// the last signer recorded when that was a failure and else the current one, are appended
// to `earlierResults` in walk order; a number of signatures other than the number of
// recorded results gives E_FAIL and nothing is deleted. `state` is the control's (the
// container is opened as for a signature, without a section).
// E_INVALIDARG: no container, a delete without `out`, a value and a value file together.
// QVT_E_VALUE_NOT_SET: a datum on the way without any operation list (`found` then holds
// what was found before it). NR_E_NO_SIGNATURE_IN_OUTERMOST_LEVEL, NR_E_NO_PERMISSION, or a
// failure of the container object or of the certificate utility.
HRESULT OperateLastSignatureQVTBlob(const VerificationContext& context,
                                    zulbnr::OperationState& state, const EncodedContainer& in,
                                    const ContainerOutput* out, ZUL_DATA_BLOB* value,
                                    const char* valueFile, LastSignatureOp op, LastSignature* found,
                                    std::vector<HRESULT>* earlierResults);

}  // namespace qvt::engine
