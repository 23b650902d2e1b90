// The result codes of the download engine of the web-form client (0x83ff07xx), which the
// controls that download from the web-form signing server map onto their statuses.
#pragma once

#include "win/types.h"

namespace qvt::vqwfqdn {

// Results of the download engine (gDownLoadResource): 0, or one of these failures.
namespace result {
inline constexpr HRESULT kFile = static_cast<HRESULT>(0x83ff0701);
inline constexpr HRESULT kEmptyUrl = static_cast<HRESULT>(0x83ff0706);
inline constexpr HRESULT kSession = static_cast<HRESULT>(0x83ff0710);
inline constexpr HRESULT kConnection = static_cast<HRESULT>(0x83ff0711);
inline constexpr HRESULT kOpenRequest = static_cast<HRESULT>(0x83ff0712);
inline constexpr HRESULT kSendRequest = static_cast<HRESULT>(0x83ff0713);
inline constexpr HRESULT kStatusCode = static_cast<HRESULT>(0x83ff0714);
inline constexpr HRESULT kHttpStatus = static_cast<HRESULT>(0x83ff0715);
inline constexpr HRESULT kInternet = static_cast<HRESULT>(0x83ff0716);
inline constexpr HRESULT kTargetFile = static_cast<HRESULT>(0x83ff0717);
inline constexpr HRESULT kUnexpected = static_cast<HRESULT>(0x83ff0718);
inline constexpr HRESULT kBase64 = static_cast<HRESULT>(0x83ff0719);
inline constexpr HRESULT kScheme = static_cast<HRESULT>(0x83ff071b);
inline constexpr HRESULT kServerError = static_cast<HRESULT>(0x83ff071c);
inline constexpr HRESULT kNoCredentials = static_cast<HRESULT>(0x83ff071d);
inline constexpr HRESULT kForeignReceipt = static_cast<HRESULT>(0x83ff071e);
inline constexpr HRESULT kForbidden = static_cast<HRESULT>(0x83ff071f);
inline constexpr HRESULT kUntrustedAuthority = static_cast<HRESULT>(0x83ff0720);
// The body is larger than the download's size limit (announced so, or once it grew so).
inline constexpr HRESULT kTooLarge = static_cast<HRESULT>(0x83ff0728);
// The download did not end before its deadline.
inline constexpr HRESULT kDeadline = static_cast<HRESULT>(0x83ff0729);
}  // namespace result

// The status text of an answer that the web-form signing server did not produce.
inline constexpr char kNonWfqReceipt[] = "NonWFQRcpt";

}  // namespace qvt::vqwfqdn
