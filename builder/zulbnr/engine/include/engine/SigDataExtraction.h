// The handwritten-signature data of a signer handed out as a temporary file: the strokes of
// the signature the control has just made, or those of the last signer of sections of an
// existing container. Hosts that draw a signature's appearance themselves read the file.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/OperationState.h"
#include "engine/StrokeRecord.h"
#include "engine/Verification.h"

namespace qvt::engine {

// "Don't insert bitmap specified in policy.", "Don't insert bitmap set.", "Live Signature was
// not selected during signing.", "One or more of the section identifiers are invalid."
inline constexpr HRESULT NR_E_POLICY_NO_BITMAP = static_cast<HRESULT>(0x80046811);
inline constexpr HRESULT NR_E_PREFERENCE_NO_BITMAP = static_cast<HRESULT>(0x80046812);
inline constexpr HRESULT NR_E_NO_LIVE_SIGNATURE_DATA = static_cast<HRESULT>(0x80046813);
inline constexpr HRESULT NR_E_INVALID_SECTION_IDS = static_cast<HRESULT>(0x80046817);

// The flag bit, in the policy's and in the preferences' flags, that forbids the bitmap.
inline constexpr DWORD kNoBitmapFlag = 0x200;

// Writes the flat form of the strokes (32 + 8n bytes: the 28-byte header, the n entries from
// byte 28, four filler bytes) to a new temporary "Zul" file; *fileName its name. 0x80070052
// when no name can be made, 0x8007006E when the file cannot be opened, 0x8007001D when it
// cannot be written whole (the partial file is removed): no name is handed out on a failure.
HRESULT GetSigDataInTempFile(const zulbnr::StrokeRecord& strokes, std::string* fileName);

// The strokes of the signature just made, as a temporary file: NR_E_NO_LIVE_SIGNATURE_DATA
// without strokes (or with none counted), NR_E_POLICY_NO_BITMAP when the policy's flags
// forbid the bitmap, NR_E_PREFERENCE_NO_BITMAP when the preferences' flags do (the policy is
// asked first), else GetSigDataInTempFile's result.
HRESULT GetSignedSigDataFile(const std::optional<zulbnr::StrokeRecord>& strokes, DWORD policyFlags,
                             DWORD preferenceFlags, std::string* fileName);

// The strokes of the latest signer of `datum`: its operation lists in container order (each
// new signature's list is put first), the first one whose signature has bytes.
// NR_E_NO_LIVE_SIGNATURE_DATA when that signature carries no strokes (or no list has a signature),
// or a failure of the container object.
HRESULT GetSigDataFromDatum(const VerificationContext& context, QVT_HANDLE file, QVT_HANDLE datum,
                            zulbnr::StrokeRecord* strokes);

// The per-section driver: opens `container` read-only, and for each section of `ids` (one
// pass over the first datum when there is none; an empty identifier after the first means
// the first datum) writes the last signer's strokes to a temporary file. `names` (may be
// null) receives one entry per section, nullopt where no file was written; `lastName` (may
// be null) the last file written (empty when none). A section that is absent or whose signer
// has no strokes gives no file and no error; a failed look-up or write gives
// NR_E_INVALID_SECTION_IDS, which the next section's look-up replaces. InitFDD's failure ends
// it at once.
HRESULT GetSigDataFromQVTBlob(const VerificationContext& context, zulbnr::OperationState& state,
                              std::span<const BYTE> container,
                              const std::vector<std::vector<BYTE>>& ids,
                              std::vector<std::optional<std::string>>* names,
                              std::string* lastName);

}  // namespace qvt::engine
