/*
 * Holds the control's one status text: SetStatus loads the new text into a local buffer first, so
 * a failed load never touches the stored one.
 */
#include "CredentialStatus.h"

#include "Credentials.h"
#include "com/server.h"
#include "log/QvtLog.h"
#include "res/resources.h"
#include "resource.h"

namespace qvt::vqcreds {

void CCredentialStatus::SetStatus(UINT id) {
    if (id == IDS_CLEAR_STATUS) {
        text_.clear();
        return;
    }
    char text[512] = {};
    if (LoadString(com::ThisModule(), id, text, sizeof text) <= 0) {
        QVT_LOG_ERROR(kLogTag, "Invalid StatusID : %u", id);
        return;
    }
    text_ = text;
}

}  // namespace qvt::vqcreds
