// The web-form client control "VQWFQDN.VQWFQDNCtrl.1" as its hosts see it: its class, type
// library and interface identifiers, the DISPIDs of its dispatch interface _DVQWFQDN, and
// (WfqResults.h) the result codes of its download engine. Pages and the credential download control
// create it by ProgID and invoke its members late-bound by these DISPIDs; after an empty string or
// FALSE they read the reason with GetStatus.
#pragma once

#include "com/guid.h"
#include "com/unknown.h"
#include "vqwfqdn/WfqResults.h"
#include "win/types.h"

namespace qvt::vqwfqdn {

inline constexpr char kVqwfqdnProgId[] = "VQWFQDN.VQWFQDNCtrl.1";
inline constexpr char kVqwfqdnPropPageProgId[] = "VQWFQDN.VQWFQDNPropPage.1";

inline constexpr GUID LIBID_VQWFQDNLib = com::MakeGuid("{C271E6A3-BC7F-11D4-A2AB-0080ADA731F7}");
inline constexpr IID DIID__DVQWFQDN = com::MakeGuid("{C271E6A4-BC7F-11D4-A2AB-0080ADA731F7}");
inline constexpr IID DIID__DVQWFQDNEvents = com::MakeGuid("{C271E6A5-BC7F-11D4-A2AB-0080ADA731F7}");
inline constexpr CLSID CLSID_VQWFQDN = com::MakeGuid("{C271E6A6-BC7F-11D4-A2AB-0080ADA731F7}");
inline constexpr CLSID CLSID_VQWFQDNPropPage =
    com::MakeGuid("{C271E6A7-BC7F-11D4-A2AB-0080ADA731F7}");

// The members of _DVQWFQDN.
namespace dispid {
inline constexpr DISPID DownloadReceiptPage = 1;
inline constexpr DISPID DownloadPageImages = 2;
inline constexpr DISPID DownloadURLToFile = 3;
inline constexpr DISPID GetStatus = 4;
inline constexpr DISPID DetermineSecfrk = 5;
inline constexpr DISPID InstallClient = 6;
inline constexpr DISPID CheckInstallCompletion = 7;
inline constexpr DISPID DownloadSEPage = 8;
inline constexpr DISPID DownloadPDFReceipt = 9;
inline constexpr DISPID PostDataForPDFSignVerification = 10;
inline constexpr DISPID RegisterPath = 11;
inline constexpr DISPID SetClientArchive = 12;
inline constexpr DISPID GetClientArchive = 13;
inline constexpr DISPID DownloadSEPageEx = 14;
inline constexpr DISPID DownloadPageImagesEx = 15;
inline constexpr DISPID DownloadReceiptPageEx = 16;
inline constexpr DISPID DownloadURLToFileEx = 17;
inline constexpr DISPID SetVersion = 18;
inline constexpr DISPID GetStatusString = 19;
inline constexpr DISPID SetUserAgent = 20;
inline constexpr DISPID IsAcrobatPresent = 21;
}  // namespace dispid

}  // namespace qvt::vqwfqdn
