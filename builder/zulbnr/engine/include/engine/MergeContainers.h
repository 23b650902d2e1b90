// Merging section containers: hosts that sign the sections of a document one by one, each in
// a container of its own, join those containers into one that holds every section.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "qvtff/QVTFF.h"

namespace qvt::engine {

// "Multiple QVT policies found.", "Multiple QVT Datum found."
inline constexpr HRESULT NR_E_MULTIPLE_POLICIES = static_cast<HRESULT>(0x80046820);
inline constexpr HRESULT NR_E_MULTIPLE_DATUMS = static_cast<HRESULT>(0x80046821);

// The merged container: a datum without identifier or value first, then the single datum of
// each input, labelled with its identifier and description, newest input first (each is put
// directly behind the first datum); the certificates of every input, each once; the inputs'
// signature policy, when they carry one. Two inputs' policies must be the same bytes
// (NR_E_MULTIPLE_POLICIES: a policy that is only a leading part of another is another
// policy); an input of more than one datum gives NR_E_MULTIPLE_DATUMS; an input that does not
// decode NR_E_QVTFILE_DECODE. `descriptions` may be shorter than `blobs` (a missing one is an
// empty text); `ids` must be as long (NR_E_INVALID_ARGUMENT). *merged is written only on
// success.
HRESULT mergeQVTBlobs(IQVTFileMgmt* files, bool silent, const std::vector<std::vector<BYTE>>& ids,
                      const std::vector<std::string>& descriptions,
                      const std::vector<std::vector<BYTE>>& blobs, std::vector<BYTE>* merged);

// Whether two inputs' signature policies are the same: the same bytes, compared over their
// whole lengths (a policy that is only a leading part of another is another policy).
bool IsSamePolicy(std::span<const BYTE> reference, std::span<const BYTE> other);

// One merge step: the single datum of the container `source` copied behind the first datum of
// the merged container, labelled with `sectionId` and `description`, and the source's
// certificates copied into it. The first call (*mergedFile 0) makes the merged container,
// its data part and its first datum, handed back in the three handles (the caller's).
HRESULT MergeSectionContainer(IQVTFileMgmt* files, QVT_HANDLE source,
                              std::span<const BYTE> sectionId, const char* description,
                              QVT_HANDLE* mergedFile, QVT_HANDLE* mergedData,
                              QVT_HANDLE* firstDatum);

}  // namespace qvt::engine
