// Signature-image files (".esg"): a QVT container whose data part holds one datum, typed
// ".bmp" or ".lin" (compared without regard to case), whose plain value is the signature
// image or the stroke data.
#pragma once

#include <span>
#include <string>

#include "com/bstr.h"
#include "qvtff/QVTFF.h"
#include "win/types.h"

namespace qvt::esig {

// The output forms of the datum's bytes.
inline constexpr LONG kOutputBytes = 1;
inline constexpr LONG kOutputBase64 = 2;

// The datum's bytes of a signature-image file, from `blob` or, when it is empty, from the
// file named `fileName`: into *contents as base64 text for kOutputBase64, else as a byte
// string. A file that cannot be read gives its system error as an HRESULT (0x80070002 when
// it cannot be found) and leaves *errorText as it was; bytes the container object cannot
// decode give ESIG_E_ESG_DECODE, a failure in its data part or datum its code, each with the
// text "Error extracting data from ESG file. File may be encrypted."; a value that is not
// plain ESIG_E_UNSUPPORTED with "Unsupported Data Type", a datum type other than ".bmp" or
// ".lin" ESIG_E_UNSUPPORTED with "This format is not supported".
HRESULT GetContentsFromElecSignatureFile(IQVTFileMgmt* files, std::span<const BYTE> blob,
                                         const std::string& fileName, BSTR* contents,
                                         LONG outputForm, std::string* errorText);

}  // namespace qvt::esig
