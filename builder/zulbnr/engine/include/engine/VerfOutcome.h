// How the signer results of a verification become its outcome and its result description,
// and whether it produced signer results at all. A verification judges only the items it appended
// to the tree: the tree keeps the items of earlier verifications for the getters and the signer
// list, not for the verdict.
#pragma once

#include <string>

#include "engine/VerfItem.h"

namespace qvt::engine {

// Outcome codes of a verification: success codes (bit 31 clear). The updated ones tell the
// caller that the container changed during the verification (validation responses were
// stored in it) and must be written back.
inline constexpr HRESULT NR_VERIFY_VALID_UPDATED = 0x00046801;
inline constexpr HRESULT NR_VERIFY_INVALID_UPDATED = 0x00046802;
inline constexpr HRESULT NR_VERIFY_UNKNOWN_UPDATED = 0x00046803;
inline constexpr HRESULT NR_VERIFY_VALID = 0x00046804;
inline constexpr HRESULT NR_VERIFY_INVALID = 0x00046805;
inline constexpr HRESULT NR_VERIFY_UNKNOWN = 0x00046806;
// "One or more of the section identifiers are invalid.": a requested section is absent.
inline constexpr HRESULT NR_E_SECTION_NOT_PRESENT = static_cast<HRESULT>(0x80046817);

enum class Verdict { Valid, Invalid, Unknown };

// The verdict on one signer: its integrity and status word under the validity rules, asked
// first whether it is invalid (so a certificate marked both trusted and untrusted fails).
Verdict JudgeResult(const CVerfResult& result);
// The verdict over the items [first, last): invalid when any signer of any level is invalid,
// else unknown when any is not valid, else valid (also for no signer at all).
Verdict JudgeItems(VerfTree::const_iterator first, VerfTree::const_iterator last);
// The outcome code of a verdict, with or without the container updated.
HRESULT OutcomeCode(Verdict verdict, bool updated);
bool IsUpdatedOutcome(HRESULT hr);

// Whether some item of [first, last) holds a level of signer results.
bool HasSignerResults(VerfTree::const_iterator first, VerfTree::const_iterator last);

// The result description over the items [first, last), from the same findings as JudgeItems
// (every signer of every item and level, an item's outermost level first): the reason text of
// the first invalid signer (with a note that the signing time is the signer's claim when a
// certificate revoked or expired now has no verified time stamp), else "Signature
// verification result : unknown." when a signer is not valid, else "Signature verification
// Result : Valid." (also without signers); either of the last two with a note that the
// policy's signer is not trusted when a signature verified under such a policy, and with a note
// that the time of a signature is not proven when a signer's time stamp was checked and did not
// verify.
std::string ResultDescription(VerfTree::const_iterator first, VerfTree::const_iterator last);

}  // namespace qvt::engine
