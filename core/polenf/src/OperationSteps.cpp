// The operation steps of the enforcement core that are not available in this build: the
// certificate validation step and the details it collects from the caller's controls. Each
// answers E_NOTIMPL, which ends the request; nothing is taken for done.
#include "QVTPEImpl.h"
#include "log/QvtLog.h"

namespace qvt::polenf {

namespace {
HRESULT NotAvailable(const char* step) {
    QVT_LOG_ERROR(kLogTag, "%s is not available", step);
    return E_NOTIMPL;
}
}  // namespace

HRESULT CQVTPEImpl::GetValCertPreferences(CQVTPERequest&, QVT_OP_INFO&, BYTE) {
    return NotAvailable("GetValCertPreferences");
}
HRESULT CQVTPEImpl::FillCertFromContainer(QVT_OP_INFO& record, QVT_HANDLE) {
    // Only a record without a certificate needs the container's.
    return record.ValCert().pCert != nullptr ? S_OK : NotAvailable("FillCertFromContainer");
}
HRESULT CQVTPEImpl::PerformValidateCert(QVT_OP_INFO&, CQVTPERequest&) {
    return NotAvailable("PerformValidateCert");
}

}  // namespace qvt::polenf
