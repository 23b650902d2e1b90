// The credential download control "VQCREDC.VQCREDCCtrl.1" as its hosts see it: its class,
// type library and interface identifiers and the DISPIDs of its dispatch interface _DVQCREDC.
// Hosts create the control by ProgID and invoke its members late-bound; after an empty name
// or a failing result they read the reason with GetStatus.
#pragma once

#include "com/guid.h"
#include "win/types.h"

namespace qvt::vqcredc {

inline constexpr char kVqcredcProgId[] = "VQCREDC.VQCREDCCtrl.1";
inline constexpr char kVqcredcPropPageProgId[] = "VQCREDC.VQCREDCPropPage.1";

inline constexpr GUID LIBID_VQCREDCLib = com::MakeGuid("{6C8EA483-4E99-11D5-B361-0080ADAE0438}");
inline constexpr IID DIID__DVQCREDC = com::MakeGuid("{6C8EA484-4E99-11D5-B361-0080ADAE0438}");
inline constexpr IID DIID__DVQCREDCEvents = com::MakeGuid("{6C8EA485-4E99-11D5-B361-0080ADAE0438}");
inline constexpr CLSID CLSID_VQCREDC = com::MakeGuid("{6C8EA486-4E99-11D5-B361-0080ADAE0438}");
inline constexpr CLSID CLSID_VQCREDCPropPage =
    com::MakeGuid("{6C8EA487-4E99-11D5-B361-0080ADAE0438}");

// The members of _DVQCREDC.
namespace dispid {
inline constexpr DISPID DeleteEIDFile = 1;
inline constexpr DISPID ImportEIDFile = 2;
inline constexpr DISPID GetStatus = 3;
inline constexpr DISPID AboutBox = -552;
}  // namespace dispid

// Results of DeleteEIDFile.
namespace result {
inline constexpr LONG kDeleted = 0;
inline constexpr LONG kNotDeleted = 1;
inline constexpr LONG kEmptyName = 2;
}  // namespace result

}  // namespace qvt::vqcredc
