// What the two certificate utilities (VqWBUtil over CryptoAPI, KQWBUtil over tokens) share:
// the result codes of their common paths, FormatErrorMessage's output, the releases of
// their free method, and the deletion of files.
#pragma once

#include "workbench/ErrorMessageTable.h"
#include "workbench/ProviderMemory.h"
#include "workbench/ProviderRecords.h"

namespace qvt::workbench {

// "Invalid input parameter.": a required argument missing or out of range.
inline constexpr HRESULT WBU_E_INVALID_ARG = static_cast<HRESULT>(0x83ff0401);
// "Freeing of this data type not supported": a kind the utility never returns.
inline constexpr HRESULT WBU_E_FREE_TYPE = static_cast<HRESULT>(0x83ff0403);
// "Functionality / feature not supported."
inline constexpr HRESULT WBU_E_NOT_SUPPORTED = static_cast<HRESULT>(0x83ff0414);

// Hands out the text of `code` (released with eByteArr): S_OK, the text null only when
// memory ran out; WBU_E_INVALID_ARG without a place for it.
HRESULT FormatErrorMessageOutput(DWORD code, MessageOrder order, LPSTR* text);

// The free method's common kinds: a null pointer releases nothing (S_OK); eByteArr,
// eCSPInfo, eKeyInfo, eZULDataBlob, ePZULDataBlob, eEncKeyInfoArr (its certificates' bytes
// as `certificates` says) and eVQ_DATA_BLOB_LIST release what they name; any other kind
// releases nothing and answers WBU_E_FREE_TYPE.
HRESULT WBUtilFree(eDataType type, LPSTR data, CertificateBytes certificates);

// The secure-delete switch: the DWORD "SecureDelete" (any value of four bytes) under
// HKEY_CURRENT_USER "Software\Quenda Technologies\quenda QVT"; 0 when the key or the value
// is missing.
DWORD SecureDeleteSwitch();

// Deletes the file (a path of the system, mapped to this one; a symbolic link is refused).
// With the secure-delete switch on, it first overwrites the file in place seven times over
// its whole length, each pass flushed to the device: zeros, 0xFF bytes, then five passes of
// bytes from the system's random source. ERROR_SUCCESS, or the Win32 error of the step that
// failed (the file is left where it could not be deleted).
//
// Overwriting reaches the data only where the file system writes in place: on copy-on-write
// and log-structured file systems, with snapshots or data journaling, old blocks may survive.
DWORD ShredFile(const char* fileName);

}  // namespace qvt::workbench
