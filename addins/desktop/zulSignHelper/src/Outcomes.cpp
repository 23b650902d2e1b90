/*
 * Answers, for a result code, which icon, verify flag, content and explain flag go with it, from
 * one fixed table that ActionsFor searches by exact match.
 */
#include "zulsignhelper/Outcomes.h"

#include "zulbpsui/Common.h"

namespace qvt::zulsignhelper {
namespace {

using namespace qvt::psui;

struct Row {
    HRESULT code;
    OutcomeActions actions;
};

constexpr ResultIcon kCheck = ResultIcon::Check;
constexpr ResultIcon kCross = ResultIcon::Cross;
constexpr ResultIcon kUnknown = ResultIcon::Unknown;
constexpr OutcomeContent kSigned = OutcomeContent::SignedFile;
constexpr OutcomeContent kDecrypted = OutcomeContent::Decrypted;

// The inner braces fill OutcomeActions by position, so a change to its member order must be made
// here too. PSUI_S_DECRYPTED, for example, gives a check, no verify, the decrypted content and the
// only true explain flag.
constexpr Row kRows[] = {
    // code                               icon      verify  content             explain
    {S_OK, {kCheck, true, kDecrypted, false}},
    {PSUI_S_NOT_SIGNED_OR_ENCRYPTED, {kCross, false, OutcomeContent::Unchanged, false}},
    {PSUI_S_INVALID, {kCross, true, kSigned, false}},
    {PSUI_S_INVALID_UPDATED, {kCross, true, kSigned, false}},
    {PSUI_S_VALID, {kCheck, true, kSigned, false}},
    {PSUI_S_VALID_UPDATED, {kCheck, true, kSigned, false}},
    {PSUI_S_DECRYPTED, {kCheck, false, kDecrypted, true}},
    {PSUI_S_DECRYPTED_INVALID, {kCross, true, kDecrypted, false}},
    {PSUI_E_DECRYPTED_INVALID_UPDATED, {kCross, true, kDecrypted, false}},
    {PSUI_S_UNKNOWN, {kUnknown, true, kSigned, false}},
    {PSUI_S_UNKNOWN_UPDATED, {kUnknown, true, kSigned, false}},
    {PSUI_S_DECRYPTED_UNKNOWN, {kUnknown, true, kDecrypted, false}},
    {PSUI_S_DECRYPTED_UNKNOWN_UPDATED, {kUnknown, true, kDecrypted, false}},
    {PSUI_E_DECRYPTED_VALID_UPDATED, {kCheck, true, kDecrypted, false}},
};

}  // namespace

OutcomeActions ActionsFor(HRESULT code) {
    // No FAILED test comes first, so codes named PSUI_E_ find their rows like the others. A code
    // without a row gets a default OutcomeActions.
    for (const Row& row : kRows) {
        if (row.code == code) return row.actions;
    }
    return {};
}

}  // namespace qvt::zulsignhelper
