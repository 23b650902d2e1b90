// The container a host keeps decoded in the signing control between calls (the current
// container): the data of its sections read and set, the sub-sections of a section listed,
// and the walk that reads its signers without verifying them (for the getters of a signer's
// name and image).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/ContainerOwners.h"
#include "engine/Verification.h"
#include "qvtff/QVTFF.h"

namespace qvt::engine {

// "Module in Inconsistent State.": no current container, or no section, where one is needed.
inline constexpr HRESULT NR_E_INCONSISTENT_STATE = static_cast<HRESULT>(0x80046824);
// "Section with set section ID is not present."
inline constexpr HRESULT NR_E_SECTION_ID_ABSENT = static_cast<HRESULT>(0x80046825);

// The index enumSubSections reports for a value kind: 0 bytes, 1 encrypted, 2 compressed,
// 3 nested data, 4 a container; -1 for a value not set or of another kind.
LONG ValueKindIndex(DWORD kind);

// Writes `value` as the bytes (QVTDATUM_VALUE_BYTES) of the datum of section `sectionId` of
// the decoded container `file`. *sectionDatum, when not 0, is the datum remembered from an
// earlier call and is used as it is; otherwise the section is looked up and, when absent, a
// new datum (labelled only when `description` is given) is added last among the datums.
// On success *sectionDatum is the datum's handle (the caller's to release). S_OK,
// NR_S_SECTION_CREATED for a new datum, NR_E_INCONSISTENT_STATE without a container or an
// identifier, or a failure of the container object (nothing then is added).
HRESULT SetSectionData(IQVTFileMgmt* files, bool silent, QVT_HANDLE file,
                       std::span<const BYTE> sectionId,
                       const std::optional<std::string>& description, std::span<const BYTE> value,
                       QVT_HANDLE* sectionDatum);

// Reads the value of the section's datum into `value` (the kind is not checked). Uses
// *sectionDatum when not 0; otherwise looks the section up and remembers its datum there.
// NR_E_INCONSISTENT_STATE without a container, NR_E_SECTION_ID_ABSENT when the section is not
// there, or a failure of the container object.
HRESULT GetSectionData(IQVTFileMgmt* files, bool silent, QVT_HANDLE file,
                       std::span<const BYTE> sectionId, QVT_HANDLE* sectionDatum,
                       ObjectBytes* value);

// One datum of the listed data, in stored order.
struct SubSection {
    std::vector<BYTE> id;  // empty when the datum has none
    LONG kindIndex = -1;   // ValueKindIndex of its value
    bool valueSet = false;
};

// The datums of the container's data part (no section given) or of the data nested in the
// section's datum. NR_E_INCONSISTENT_STATE without a container, NR_E_SECTION_ID_ABSENT for an
// unknown section, E_FAIL when the section's value is not nested data, or a failure of the
// container object (then `out` holds nothing).
HRESULT EnumSubSections(IQVTFileMgmt* files, bool silent, QVT_HANDLE file,
                        std::span<const BYTE> sectionId, std::vector<SubSection>* out);

// Reads the first signature of the operation list `list` into `result` without verifying it:
// the copy of the last signature is replaced, the record cleared and filled from the
// signature, and marked selected when its signer identifier equals `selectedId` (not empty).
// S_OK, NR_S_NO_SIGNATURE when the list holds no signature or an empty one, or a failure.
HRESULT ProcessOpListWithNoVerification(const VerificationContext& context, QVT_HANDLE file,
                                        QVT_HANDLE list, const std::string& selectedId,
                                        CVerfResult& result);

// Walks the signers of `datum` and of the data nested in it, outermost level first and each
// level's operation lists in stored order, reading each signature without verifying it, and
// stops at the signer whose identifier is `selectedId`. `result` then holds that signer, or
// the last signature read. A datum without operation lists gives 0x80049001 (the record
// untouched); otherwise the first failure met.
HRESULT ProcessQVTFile(const VerificationContext& context, QVT_HANDLE file, QVT_HANDLE datum,
                       const std::string& selectedId, CVerfResult& result);

}  // namespace qvt::engine
