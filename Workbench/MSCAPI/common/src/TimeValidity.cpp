// The certificate time check of the providers, in which a missing end never expires.
#include "mscapi/Common.h"
#include "win/time.h"
#include "wintime/WinTime.h"

namespace qvt::mscapi {

void GetCurrentFileTime(FILETIME* now) {
    if (now == nullptr) return;
    CWinTime clock;
    const SYSTEMTIME utc = clock.SetCurrentTime();
    if (!SystemTimeToFileTime(&utc, now)) *now = {};
}

LONG CheckCertTimeValidity(const FILETIME* time, const CERT_INFO* info) {
    if (info == nullptr) return CertVerifyTimeValidity(time, nullptr);
    if (info->NotAfter.dwLowDateTime != 0 || info->NotAfter.dwHighDateTime != 0) {
        return CertVerifyTimeValidity(time, const_cast<CERT_INFO*>(info));
    }
    // No end of validity: checked against an end one tick after the time checked, on a copy
    // of the record, so a context that others may read is never written.
    FILETIME checked{};
    if (time != nullptr) {
        checked = *time;
    } else {
        GetCurrentFileTime(&checked);
    }
    CERT_INFO bounded = *info;
    bounded.NotAfter = win::TicksToFileTime(win::FileTimeToTicks(checked) + 1);
    return CertVerifyTimeValidity(&checked, &bounded);
}

}  // namespace qvt::mscapi
