/*
 * Turns a numeric error code into the HRESULT reported for it, by searching a constant table on
 * kind and code together and falling back on the kind alone when no row matches.
 */
#include "VerifyErrors.h"

namespace kqverf {
namespace {

struct MappedCode {
    VerifyErrorKind kind;
    unsigned long code;
    HRESULT result;
};

// Codes are only distinct within a kind: 6 gives KQV_E_ALGORITHM for Token but KQV_E_MEMORY for
// Internal.
constexpr MappedCode kRows[] = {
    {VerifyErrorKind::Asn, 0, S_OK},
    {VerifyErrorKind::Asn, 1, KQV_E_ASN_ENCODE},
    {VerifyErrorKind::Asn, 2, KQV_E_NOT_SIGNED},
    {VerifyErrorKind::Token, 0, S_OK},
    {VerifyErrorKind::Token, 2, KQV_E_MEMORY},
    {VerifyErrorKind::Token, 6, KQV_E_ALGORITHM},
    {VerifyErrorKind::Token, 0x70, KQV_E_ALGORITHM},
    {VerifyErrorKind::Token, 0x62, KQV_E_TOKEN},
    {VerifyErrorKind::Internal, 1, KQV_E_INVALID_PARAMETER},
    {VerifyErrorKind::Internal, 6, KQV_E_MEMORY},
    {VerifyErrorKind::Internal, 9, KQV_E_ALGORITHM},
    {VerifyErrorKind::Internal, 10, KQV_E_INPUT_FILE},
    {VerifyErrorKind::Internal, 11, KQV_E_FILE_IN_USE},
    {VerifyErrorKind::Internal, 16, KQV_E_CRYPTO},
};

}  // namespace

HRESULT MapVerifyError(VerifyErrorKind kind, unsigned long code) {
    for (const MappedCode& row : kRows) {
        if (row.kind == kind && row.code == code) return row.result;
    }
    // An unlisted Token code counts as a bad signature, so Token 5 gives KQV_E_BAD_SIGNATURE where
    // Asn 5 gives KQV_E_GENERAL; a token failure to be reported differently needs its own row.
    return kind == VerifyErrorKind::Token ? KQV_E_BAD_SIGNATURE : KQV_E_GENERAL;
}

}  // namespace kqverf
