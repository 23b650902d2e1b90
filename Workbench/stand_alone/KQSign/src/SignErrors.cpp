/*
 * Turns a result code and the kind of its source into one HRESULT by looking the pair up in a
 * constant table, falling back to a default chosen by kind.
 */
#include "SignErrors.h"

#include <optional>

namespace kqsign {
namespace {

struct MappedCode {
    // Part of the lookup key because kinds reuse numbers: code 1 is KQS_E_ASN under Asn but
    // KQS_E_INPUT_FILE under Internal.
    SignErrorKind kind;
    unsigned long code;
    HRESULT result;
};

// Rows first, then each kind's default; a kind without a row of its own maps to
// KQS_E_GENERAL.
constexpr MappedCode kRows[] = {
    {SignErrorKind::Asn, 0, S_OK},
    {SignErrorKind::Asn, 1, KQS_E_ASN},
    {SignErrorKind::Asn, 2, KQS_E_ASN},
    {SignErrorKind::Asn, 7, KQS_E_ASN},
    {SignErrorKind::File, 6, KQS_E_OUTPUT_FILE},
    {SignErrorKind::File, 9, KQS_E_INPUT_FILE},
    {SignErrorKind::Token, 0, S_OK},
    {SignErrorKind::Token, 0x70, KQS_E_INVALID_HASH},
    {SignErrorKind::Token, 0xA0, KQS_E_PASSWORD_CANCELLED},
    {SignErrorKind::Token, 0x80000007, KQS_E_WRONG_PASSWORD},
    {SignErrorKind::Internal, 0, S_OK},
    {SignErrorKind::Internal, 1, KQS_E_INPUT_FILE},
    {SignErrorKind::Internal, 9, KQS_E_INPUT_FILE},
    {SignErrorKind::Internal, 5, KQS_E_INVALID_HASH},
    {SignErrorKind::Internal, 6, KQS_E_OUTPUT_FILE},
    {SignErrorKind::Internal, 10, KQS_E_GENERAL},
    {SignErrorKind::Internal, 13, KQS_E_INVALID_PARAMETER},
    {SignErrorKind::Internal, 14, KQS_E_INVALID_KEY},
};

// File has no row for 0, so File with 0 ends here as KQS_E_GENERAL, a failure.
constexpr HRESULT DefaultOf(SignErrorKind kind) {
    return kind == SignErrorKind::Internal ? KQS_E_INTERNAL : KQS_E_GENERAL;
}

}  // namespace

HRESULT MapSignError(SignErrorKind kind, unsigned long code) {
    for (const MappedCode& row : kRows) {
        if (row.kind == kind && row.code == code) return row.result;
    }
    // For example, Internal with 2 matches no row and gives KQS_E_INTERNAL.
    return DefaultOf(kind);
}

}  // namespace kqsign
