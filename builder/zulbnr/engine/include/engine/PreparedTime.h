// The signing-time texts of two-phase signing. A host presets the time of the next signature
// as a text; the prepare step reads it, hands the time to policy enforcement and writes the
// time policy enforcement chose back as a GMT text, which the sign step reads again. Hosts
// show these texts in a document's appearance, so the forms are fixed:
//   written by the prepare step:  "Wednesday, June 20 2007, 11:32:35 GMT"
//   read back from a signer:      "Wednesday, June 20 2007, 11:32:05 GMT" (two-digit fields)
//   accepted, time first:         "11:32:35, Wednesday June 20 2007 GMT"
//   accepted, date first:         "Wednesday, June 20 2007, 11:32:35 GMT"
// Weekday and month are the English long names, without regard to case.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "win/time.h"
#include "win/types.h"

namespace qvt::engine {

// The prepare step tries the time-first form, then the date-first form; the sign step reads
// only the date-first form the prepare step writes.
enum class TimeTextForms { TimeFirstOrDateFirst, DateFirstOnly };

// Reads a preset signing-time text into a GMT calendar time (milliseconds 0). An empty text
// (spaces alone too, where the time-first form is tried) gives no time and S_OK. A text in
// neither accepted form, with a word that is no weekday or month name, or with a field
// outside its calendar range gives E_INVALIDARG. Only the first 99 characters are read; a
// word longer than 19 characters is in no accepted form. A text that begins as the
// time-first form (a number first) is not read as date first.
HRESULT ScanSigningTimeText(std::string_view text, TimeTextForms forms,
                            std::optional<SYSTEMTIME>* time);

// The text the prepare step writes for the time policy enforcement chose.
std::string PreparedTimeText(const SYSTEMTIME& gmt);

// A signer's signing-time text (local time, as the signature's attributes are read back) as
// a GMT text with two-digit fields; empty when it cannot be read or converted.
std::string SignerTimeAsGmtText(const std::string& localText);

}  // namespace qvt::engine
