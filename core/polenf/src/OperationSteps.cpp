// The operation steps of the enforcement core that are not available in this build:
// verification and time-stamp verification, encryption and decryption, the
// certificate validation step, their data preparation and the details they collect from
// the caller's controls. Each answers E_NOTIMPL, which ends the request; nothing is taken
// for done.
#include "QVTPEImpl.h"
#include "log/QvtLog.h"

namespace qvt::polenf {

namespace {
HRESULT NotAvailable(const char* step) {
    QVT_LOG_ERROR(kLogTag, "%s is not available", step);
    return E_NOTIMPL;
}
}  // namespace

HRESULT CQVTPEImpl::PrepareEncryptData(CQVTPERequest&, QVT_OP_INFO*, BYTE) {
    return NotAvailable("PrepareEncryptData");
}
HRESULT CQVTPEImpl::PrepareDecryptData(CQVTPERequest&, QVT_OP_INFO*, BYTE) {
    return NotAvailable("PrepareDecryptData");
}
HRESULT CQVTPEImpl::PerformEncrypt(CQVTPERequest&, QVT_OP_INFO&, QVT_HANDLE*, BYTE) {
    return NotAvailable("PerformEncrypt");
}
HRESULT CQVTPEImpl::PerformDecrypt(CQVTPERequest&, QVT_OP_INFO&) {
    return NotAvailable("PerformDecrypt");
}
HRESULT CQVTPEImpl::GetEncrDetails(CQVTPERequest&, QVT_OP_INFO&, BYTE) {
    return NotAvailable("GetEncrDetails");
}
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
