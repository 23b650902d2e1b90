// The metrics of the standard Type 1 font Helvetica and the WinAnsi encoding its text is
// written in: what the forms layer measures text with. The font is never embedded; every
// PDF viewer carries it (PDF 1.7 §9.6.2.2).
#pragma once

#include <string>
#include <string_view>

namespace qvt::pdfhost {

// UTF-8 text as WinAnsi bytes (PDF 1.7 Annex D.2); a character WinAnsi lacks, or a byte
// sequence that is not UTF-8, becomes '?'.
std::string ToWinAnsi(std::string_view utf8);

// The advance width of WinAnsi text in thousandths of the font size.
int HelveticaWidth(std::string_view winAnsi);

}  // namespace qvt::pdfhost
