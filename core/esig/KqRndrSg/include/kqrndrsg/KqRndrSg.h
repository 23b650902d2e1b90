// The signature-image rendering control "KQRNDRSG.KqRndrSgCtrl.1" as its hosts see it: its
// class, type library and interface identifiers, the DISPIDs of _DKqRndrSg, and the error
// codes GetErrorCode answers after RenderElectronicSign. Hosts create the control by ProgID
// (or embed it) and invoke its members late-bound by these DISPIDs.
#pragma once

#include "com/guid.h"
#include "com/unknown.h"
#include "win/types.h"

namespace qvt::kqrndrsg {

inline constexpr char kKqRndrSgProgId[] = "KQRNDRSG.KqRndrSgCtrl.1";
inline constexpr char kKqRndrSgPropPageProgId[] = "KQRNDRSG.KqRndrSgPropPage.1";

inline constexpr GUID LIBID_KQRNDRSGLib = com::MakeGuid("{19C23317-76D1-11D6-A498-0080AD1E6A29}");
inline constexpr IID DIID__DKqRndrSg = com::MakeGuid("{19C23318-76D1-11D6-A498-0080AD1E6A29}");
inline constexpr IID DIID__DKqRndrSgEvents =
    com::MakeGuid("{19C23319-76D1-11D6-A498-0080AD1E6A29}");
inline constexpr CLSID CLSID_KqRndrSg = com::MakeGuid("{19C232EF-76D1-11D6-A498-0080AD1E6A29}");
inline constexpr CLSID CLSID_KqRndrSgPropPage =
    com::MakeGuid("{19C2331A-76D1-11D6-A498-0080AD1E6A29}");

// The members of _DKqRndrSg.
namespace dispid {
inline constexpr DISPID ErrorDescription = 1;
inline constexpr DISPID RenderElectronicSign = 2;
inline constexpr DISPID GetFileName = 3;
inline constexpr DISPID ReadBinaryFile = 4;
inline constexpr DISPID GetErrorCode = 5;
inline constexpr DISPID RefreshDisplay = 6;
inline constexpr DISPID ClearDisplay = 7;
inline constexpr DISPID SetBackColor = 8;
inline constexpr DISPID InstallClient = 9;
inline constexpr DISPID CheckInstallCompletion = 10;
}  // namespace dispid

// lContentType of RenderElectronicSign: the signature argument holds base64 text; any other
// value means it holds the bytes themselves.
inline constexpr LONG kContentBase64 = 2;

// Error codes of the rendering path (GetErrorCode).
inline constexpr HRESULT KQRNDRSG_E_INVALID_DATA = static_cast<HRESULT>(0x83ff0b02);
inline constexpr HRESULT KQRNDRSG_E_NO_MEMORY = static_cast<HRESULT>(0x83ff0b04);
inline constexpr HRESULT KQRNDRSG_E_GDI = static_cast<HRESULT>(0x83ff0b06);
inline constexpr HRESULT KQRNDRSG_E_FILE_NOT_FOUND = static_cast<HRESULT>(0x83ff0b07);
inline constexpr HRESULT KQRNDRSG_E_COPY = static_cast<HRESULT>(0x83ff0b09);
inline constexpr HRESULT KQRNDRSG_E_NOT_BITMAP = static_cast<HRESULT>(0x83ff0b0d);
inline constexpr HRESULT KQRNDRSG_E_NO_IMAGE = static_cast<HRESULT>(0x83ff0b0e);
inline constexpr HRESULT KQRNDRSG_E_INVALID_PARAMETER = static_cast<HRESULT>(0x83ff0b12);
inline constexpr HRESULT KQRNDRSG_E_EXCEPTION = static_cast<HRESULT>(0x83ff0b14);
inline constexpr HRESULT KQRNDRSG_E_NO_DATA = static_cast<HRESULT>(0x83ff0b17);

}  // namespace qvt::kqrndrsg
