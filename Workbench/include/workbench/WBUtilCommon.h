// What the two certificate utilities (VqWBUtil over CryptoAPI, KQWBUtil over tokens) share:
// the result codes of their common paths, FormatErrorMessage's output, and the releases of
// their free method.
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

}  // namespace qvt::workbench
