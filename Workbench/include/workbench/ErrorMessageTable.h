// The product-wide message table and the lookup that turns any result code into text, as the
// certificate utilities' FormatErrorMessage serves it.
//
// ErrorMessageTable holds 22 groups, one per component's code family, in a fixed order.
// Each group has two keys, taken from its first entry whose code is not 0: the module
// number (bits 11 to 15) and the component byte (bits 8 to 15). A code of facility 0x004
// selects the first group with its module number, a code of facility 0x3ff the first group
// with its component byte (the severity and flag bits 27 to 31 take no part). Within a group
// the entries are not sorted and a code may stand twice: only its first entry is found.
//
// A code that selects no group is looked up among the system's messages: the platform's
// message table is stood in for by SystemMessageText (Win32 codes, also in their
// HRESULT form, the common COM codes, and the CryptoAPI NTE_ and CRYPT_E_ codes).
//
// Everything here is constant and keeps no state; it may run on any number of threads.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "win/types.h"

namespace qvt::workbench {

struct ErrorMessageEntry {
    DWORD code;
    const char* text;
};

struct ErrorMessageGroup {
    DWORD count;
    const ErrorMessageEntry* entries;
};

inline constexpr size_t kErrorMessageGroupCount = 22;
extern const ErrorMessageGroup ErrorMessageTable[kErrorMessageGroupCount];

// The group's keys (from its first entry whose code is not 0).
DWORD GroupModuleNumber(const ErrorMessageGroup& group);
DWORD GroupComponentByte(const ErrorMessageGroup& group);

// The group a code selects, or null.
const ErrorMessageGroup* SelectErrorMessageGroup(DWORD code);

// How the two utilities word a code that its group lacks: "Unknown error, QVT error code ::
// 0x%x\n" (CryptoAPI) or "...code::0x%x\n" (token). A user reads them: they say that the code
// is not known, never that it "can't be formatted".
enum class MissingCodeStyle { Spaced, Compact };

// The text of the group's first entry for the code, or the missing-code text.
std::string AddfnVQFormatError(DWORD code, const ErrorMessageGroup& group, MissingCodeStyle style);

// The system's text for a code, if it has one.
std::optional<std::string> SystemMessageText(DWORD code);

// Which source is asked first: the CryptoAPI utility asks the table (and the system only for
// codes that select no group), the token utility the system (and the table when the system
// has no text).
enum class MessageOrder { TableFirst, SystemFirst };

// The text of any code; never fails. The last resort is "KeySet does not exist.\n" for
// 0x80090016 and "Unknown error, error code::0x%x\n" for any other code.
std::string FormatErrorMessage(DWORD code, MessageOrder order);

}  // namespace qvt::workbench
