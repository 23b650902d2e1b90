// The copies of CRLs that a CRL check hands out in its response record: "Zul" files directly
// in the private temporary folder (win/paths.h), each named by one response of a VQ_CRL
// record (the path as 8-bit text, its terminating zero counted).
//
// A record owns the copies it names: releasing the record deletes them, and a copy of the
// record gets copies of its own, so that no two records ever name the same file and no
// release pulls a file from under another record. A response that names anything else (a
// file of the CRL cache, a path a container stored) is only a name: it is never copied or
// deleted.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "certval/ValidationRecords.h"

namespace qvt::certval {

inline constexpr std::string_view kCrlCopyPrefix = "Zul";

// Whether `resolved` (a path without links) is a CRL copy: a "Zul" file directly in
// `tempFolder` (resolved, with a trailing slash).
bool IsCrlCopyPath(std::string_view resolved, std::string_view tempFolder);

// The Linux path of the CRL copy a response names; nullopt when it names none.
std::optional<std::string> CrlCopyOf(std::span<const BYTE> response);

// A new CRL copy holding the bytes of the copy `response` names, by its Linux path; nullopt
// when `response` names no copy or the new one cannot be made (nothing is left behind).
std::optional<std::string> DuplicateCrlCopy(std::span<const BYTE> response);

// Deletes the CRL copies that the responses of a VQ_CRL record name; other records name none.
void DeleteCrlCopies(const st_VQ_VAL_RESPONSE& record) noexcept;

}  // namespace qvt::certval
