// The settings of certificate validation, read afresh at every call (nothing is cached).
// HKEY_CURRENT_USER values are read from that hive only, HKEY_LOCAL_MACHINE values from
// that hive only.
//
//   HKLM  ...\QVT Validation                 <provider name>      path of the provider library
//   HKLM  ...\QVT Validation\CAM\PolicyOIDs  NumOfPolicyIds       number of listed policies
//                                            PolicyIdentifier<n>  the listed policies (dotted)
//   HKCU  ...\QVT Validation\CAM             ACESCertCheck        1: CAM for listed policies
//                                            ServerName, PortNo (decimal text), AA_ID
//   HKCU  Software\Quenda Technologies\quenda QVT  ValidateCompleteCertChain
//                                                  OCSPMaxAgeWithoutNextUpdate (hours)
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "win/types.h"

namespace qvt::certval {

inline constexpr char kProductKey[] = "Software\\Quenda Technologies\\quenda QVT";
inline constexpr char kValidationKey[] =
    "Software\\Quenda Technologies\\quenda QVT\\QVT Validation";

// The library path registered for a provider; nullopt when the key or value is missing or
// the path does not fit the 260 bytes the value may hold.
std::optional<std::string> ProviderLibraryPath(const std::string& provider);

// Whether CAM checking is switched on for certificates with a listed policy.
bool CamCheckingOn();
// The listed policy identifiers (entries that cannot be read are skipped).
std::vector<std::string> ListedPolicies();

// The CAM server of the user's settings; absent values stay empty (port 0).
struct CamServerSettings {
    std::string serverName;
    LONG port = 0;
    std::string agencyId;
};
CamServerSettings ReadCamServerSettings();

// ValidateCompleteCertChain, nullopt when it cannot be read.
std::optional<DWORD> ValidateCompleteCertChain();

// OCSPMaxAgeWithoutNextUpdate when not set: a day.
inline constexpr DWORD kDefaultOcspMaxAgeHours = 24;
// How long after its thisUpdate a stored OCSP response without nextUpdate may still decide:
// OCSPMaxAgeWithoutNextUpdate hours, the default when it cannot be read.
std::chrono::seconds OcspMaxAgeWithoutNextUpdate();

}  // namespace qvt::certval
