// The dispatch drivers of the two controls VQCREDC drives, late-bound by ProgID: the web-form
// client control (its download of a URL into a temporary file and its status) and the
// credential file control (the kind of a credential file).
#pragma once

#include <string>

#include "com/dispatch_driver.h"
#include "win/secret.h"
#include "win/types.h"

namespace qvt::vqcredc {

inline constexpr char kVqwfqdnProgId[] = "VQWFQDN.vqwfqdnCtrl.1";
inline constexpr char kVqcredsProgId[] = "VQCREDS.VqcredsCtrl.1";

class CVQWFQDNDispatch : public com::DispatchDriver {
public:
    // DISPID 17: the answer to the URL (method 0: GET) in a temporary file; its path or empty.
    // The URL may carry a password: the text handed over is wiped after the call.
    std::string DownloadURLToFileEx(const win::SecretString& url, LONG method,
                                    const std::string& data);
    // DISPID 4.
    std::string GetStatus();
};

class CVqcredsDispatch : public com::DispatchDriver {
public:
    // DISPID 7: 0 when the file is no credential.
    LONG GetCredentialType(const std::string& fileName);
};

}  // namespace qvt::vqcredc
