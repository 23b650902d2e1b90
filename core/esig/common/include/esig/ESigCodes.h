// Result codes of the handwritten-signature capture object's family (0x83ff0cxx) that its
// shared modules return.
#pragma once

#include "win/types.h"

namespace qvt::esig {

// Failure codes: the leading 0x8 sets the severity bit, so FAILED() holds for each of them, and
// they differ in the low byte alone. kESigDibCodes in Dib.cpp spells eight of these values out
// again as literals, 0x83ff0c04 to 0x83ff0c0e, so a value changed here must be changed there too.
inline constexpr HRESULT ESIG_E_INVALID_INPUT = static_cast<HRESULT>(0x83ff0c01);
inline constexpr HRESULT ESIG_E_NO_MEMORY = static_cast<HRESULT>(0x83ff0c04);
inline constexpr HRESULT ESIG_E_GDI = static_cast<HRESULT>(0x83ff0c06);
inline constexpr HRESULT ESIG_E_FILE_CREATE = static_cast<HRESULT>(0x83ff0c08);
inline constexpr HRESULT ESIG_E_FILE_SHORT = static_cast<HRESULT>(0x83ff0c09);
inline constexpr HRESULT ESIG_E_WRITE = static_cast<HRESULT>(0x83ff0c0a);
inline constexpr HRESULT ESIG_E_NO_BITMAP = static_cast<HRESULT>(0x83ff0c0c);
inline constexpr HRESULT ESIG_E_NOT_BITMAP = static_cast<HRESULT>(0x83ff0c0d);
inline constexpr HRESULT ESIG_E_NO_IMAGE = static_cast<HRESULT>(0x83ff0c0e);
inline constexpr HRESULT ESIG_E_ESG_DECODE = static_cast<HRESULT>(0x83ff0c11);
inline constexpr HRESULT ESIG_E_UNSUPPORTED = static_cast<HRESULT>(0x83ff0c16);

}  // namespace qvt::esig
