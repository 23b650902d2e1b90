// The operation-details decoder of policy enforcement (polenf/QVTOpDet.h).
#include "polenf/QVTOpDet.h"

#include <cstdlib>
#include <cstring>

#include "asnkit/asnkit.h"
#include "log/QvtLog.h"

#ifndef QVT_LOG_TAG
#error "the deliverable compiling the policy evaluation defines QVT_LOG_TAG"
#endif

namespace qvt::polenf {
namespace {

constexpr const char* kLogTag = QVT_LOG_TAG;

// The working buffer of an identifier's dotted text.
constexpr size_t kOidTextLimit = 500;

}  // namespace

HRESULT CQVTOpDet::ApplyTSDetails(QVT_OP_TIMESTAMP*, const asnkit::schema::QVTTSDetails::TSDetails*) {
    return E_NOTIMPL;
}
HRESULT CQVTOpDet::ApplySignDetails(QVT_OP_SIGN*, const asnkit::schema::QVTSignDetails::SignDetails*) {
    return E_NOTIMPL;
}
HRESULT CQVTOpDet::ApplyEncrDetails(QVT_OP_ENCRYPT*, const asnkit::schema::QVTEncrDetails::EncrDetails*) {
    return E_NOTIMPL;
}
HRESULT CQVTOpDet::ApplyValDetails(QVT_OP_VALCERT*, asnkit::schema::QVTValDetails::ValDetails*) {
    return E_NOTIMPL;
}
HRESULT CQVTOpDet::CheckSignCondition(QVT_HANDLE, const QVT_OP_SIGN*,
                                      const asnkit::schema::QVTSignDetails::SignDetails*, LONG) {
    return E_NOTIMPL;
}
HRESULT CQVTOpDet::CheckEncrCondition(QVT_HANDLE, const QVT_OP_ENCRYPT*,
                                      const asnkit::schema::QVTEncrDetails::EncrDetails*, LONG) {
    return E_NOTIMPL;
}
HRESULT CQVTOpDet::GetValMechanismsFromPolicy(st_VQ_VAL_MECHANISM**, LONG*,
                                              const asnkit::schema::QVTValDetails::ValMechanisms*) {
    return E_NOTIMPL;
}
HRESULT CQVTOpDet::GetValMechanismFromPolicy(st_VQ_VAL_MECHANISM*,
                                             const asnkit::schema::QVTValDetails::ValMechanism*) {
    return E_NOTIMPL;
}
void CQVTOpDet::FreeValMechanisms(st_VQ_VAL_MECHANISM*, LONG) {}
void CQVTOpDet::FreeValMechanism(st_VQ_VAL_MECHANISM*) {}
HRESULT CQVTOpDet::ValidatePolicySignerCert(const ZUL_DATA_BLOB*, DWORD*, BYTE, QVT_HANDLE) {
    return E_NOTIMPL;
}

bool CQVTOpDet::GetAUCertInfo(const ZUL_DATA_BLOB& certificate) {
    AU_CERT_INFO info{};
    const AU_BLOB blob{certificate.cbData, certificate.pbData};
    if (AU_CertInfo(&blob, &info) != AU_SUCCESS) {
        QVT_LOG_TRACE(kLogTag, "AUCert Info failed");
        return false;
    }
    const bool selfSigned = info.issuer != nullptr && info.subject != nullptr &&
                            strcasecmp(info.issuer, info.subject) == 0;
    for (char* text : {info.issuer, info.subject, info.signatureAlgorithm, info.version,
                       info.serialNumber, info.notBefore, info.notAfter, info.publicKeyAlgorithm,
                       info.publicKeyLength}) {
        AU_Free(text);
    }
    for (AU_CERT_EXT* extension = info.extensions; extension != nullptr;) {
        AU_CERT_EXT* next = extension->next;
        AU_Free(extension->oid);
        if (extension->value != nullptr) AU_Free(extension->value->pbData);
        AU_Free(extension->value);
        AU_Free(extension);
        extension = next;
    }
    return selfSigned;
}

bool CQVTOpDet::IsTrustedSelfSignedRoot(const ZUL_DATA_BLOB&) { return false; }

HRESULT CQVTOpDet::OidToText(const ::OID* oid, std::string* text) {
    if (oid == nullptr || text == nullptr) return QVTPE_E_INVALIDARG;
    std::string dotted;
    for (int32_t i = 0; i < oid->count; ++i) {
        if (i != 0) dotted += '.';
        dotted += std::to_string(oid->arcs[i]);
        if (dotted.size() >= kOidTextLimit) return QVTPE_E_OUTOFMEMORY;
    }
    *text = std::move(dotted);
    return S_OK;
}

HRESULT CQVTOpDet::CompareDigestedData(const ZUL_DATA_BLOB*, const ZUL_DATA_BLOB*, bool*) {
    return E_NOTIMPL;
}

void CQVTOpDet::ReleaseBlobData(ZUL_DATA_BLOB* blob) {
    if (blob == nullptr) return;
    std::free(blob->pbData);
    blob->pbData = nullptr;
    blob->cbData = 0;
}

void CQVTOpDet::TmToSystemTime(SYSTEMTIME* time, const std::tm* calendar) {
    if (time == nullptr || calendar == nullptr) return;
    time->wYear = static_cast<WORD>(calendar->tm_year + 1900);
    time->wMonth = static_cast<WORD>(calendar->tm_mon + 1);
    time->wDay = static_cast<WORD>(calendar->tm_mday);
    time->wHour = static_cast<WORD>(calendar->tm_hour);
    time->wMinute = static_cast<WORD>(calendar->tm_min);
    time->wSecond = static_cast<WORD>(calendar->tm_sec);
}

}  // namespace qvt::polenf
