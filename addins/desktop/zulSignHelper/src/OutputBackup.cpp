/*
 * Copy maps the name to a Linux path and has the working file keep the old version; Restore puts
 * it back, does nothing when no copy is held, and reports failure only in the log.
 */
#include "OutputBackup.h"

#include "ZulSignHelperApp.h"
#include "log/QvtLog.h"
#include "win/paths.h"

namespace qvt::zulsignhelper {

HRESULT OutputBackup::Copy(const std::string& file) {
    // A copy still held from an earlier call is put back first, because file_ and copy_ have room
    // for one file.
    Restore();
    file_ = win::MapPath(file);
    if (file_.empty()) return HRESULT_FROM_WIN32(GetLastError());
    const DWORD status = copy_.Begin(file_, win::WorkingFile::Kind::OldVersion);
    return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(status);
}

void OutputBackup::Restore() {
    if (copy_.Path().empty()) return;
    if (const DWORD status = copy_.Restore(); status != ERROR_SUCCESS) {
        QVT_LOG_ERROR(kLogTag, "Could not put %s back from %s (error %u)", file_.c_str(),
                      copy_.Path().c_str(), status);
        copy_.Abandon();
    }
}

}  // namespace qvt::zulsignhelper
