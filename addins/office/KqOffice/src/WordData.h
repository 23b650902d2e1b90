// The to-be-signed data of Word documents: the section numbers of a request and the text of
// the document's summary properties that follows whole-document data.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "com/variant.h"

namespace qvt::kqoffice {

enum class SectionRequest {
    WholeDocument,  // no array, or one that is not one-dimensional
    Sections,
    Unreadable,  // an element that is not a section number, or a number below 1
};

// Reads the numbers of a one-dimensional array by its element type: integers by value;
// VARIANTs by their value, a VT_EMPTY one carrying the number in its 32-bit value field (as
// the batch verification passes them) and any other one converted to a 32-bit integer.
SectionRequest ReadSectionNumbers(SAFEARRAY* array, std::vector<uint32_t>* numbers);

// "[Title=…][Subject=…][Author=…]" of the summary information set and "[Manager=…]
// [Company=…]" of the document summary information set; a set that cannot be opened adds
// nothing, and a document that cannot be opened gives "". File times are written in UTC.
std::string SummaryPropertyText(const std::string& document);

}  // namespace qvt::kqoffice
