// The kit context, stores and chain of one validation, and their release.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <utility>

#include "log/QvtLog.h"
#include "signeddata/SignerUsage.h"
#include "vsp/KitPreparation.h"

namespace qvt::vsp {
namespace {

constexpr char kLogTag[] = QVT_LOG_TAG;

int OpenLogDoesNothing(void*) { return 0; }
void CloseLogDoesNothing(void*) {}

// Adds each blob of a caller's list to a store.
int AddList(VTK_CTX context, VTK_CERTSTORE store, const st_VQ_DATA_BLOB_LIST* list) {
    for (DWORD i = 0; list != nullptr && list->pListOfBlob != nullptr && i < list->dwSizeOfList;
         ++i) {
        const ZUL_DATA_BLOB& blob = list->pListOfBlob[i];
        const int result = Vtk_CertStoreAddCertRaw(context, store, blob.pbData, blob.cbData);
        if (result != VTK_OK) return result;
    }
    return VTK_OK;
}

int AddBlobs(VTK_CTX context, VTK_CERTSTORE store, const std::vector<Blob>& blobs) {
    for (const Blob& blob : blobs) {
        const int result = Vtk_CertStoreAddCertRaw(context, store, blob.data(), blob.size());
        if (result != VTK_OK) return result;
    }
    return VTK_OK;
}

// Whether every authority between the certificate and its trust anchor (chainCerts but the
// first and the last) may have signers of documents under it (signeddata/SignerUsage.h).
bool AuthoritiesMaySign(VTK_CTX context, const std::vector<VTK_CERT>& chain) {
    for (size_t i = 1; i + 1 < chain.size(); ++i) {
        VTK_BUFFER* der = nullptr;
        if (Vtk_CertExport(context, chain[i], VTK_FORMAT_DER, &der) != VTK_OK || der == nullptr) {
            return false;
        }
        const bool allowed = signeddata::AuthorityMaySign({der->data, der->length});
        Vtk_BufferDelete(der);
        if (!allowed) return false;
    }
    return true;
}

}  // namespace

int prepareValicertStructures(VTK_CTX* context, const st_VQ_VAL_UI* ui,
                              const KitSettings& settings) {
    *context = 0;
    int result = Vtk_Init();
    if (result != VTK_OK) return result;
    if (Vtk_CtxtNew(context) != VTK_OK) {
        Vtk_Finish();
        return VTK_ERR_NO_CONTEXT;
    }
    // Basic constraints are always checked: the setting that would have the kit ignore them
    // is not followed, so an end-entity certificate never acts as a certification authority.
    if (settings.ignoreBasicConstraints == 1) {
        QVT_LOG_TRACE(kLogTag,
                      "ValidateCert: IgnoreBasicConstraints is set; basic constraints "
                      "are checked all the same");
    }
    // Requests carry a nonce; an answer without one is accepted, and the kit logs its absence.
    const int on = 1;
    const int off = 0;
    Vtk_CtxtSetOption(*context, VTK_OPT_OCSP_NONCE, &on);
    Vtk_CtxtSetOption(*context, VTK_OPT_OCSP_NONCE_REQUIRED, &off);
    QVT_LOG_TRACE(kLogTag,
                  "ValOCSP: OCSP Nonce extn check removed retrying the validation request..");
    // Without a nonce an old answer can be served again; one without nextUpdate therefore
    // counts only while it is recent (RFC 6960 §2.4), as many hours as the settings say.
    const int maxAge = static_cast<int>(std::min<int64_t>(
        int64_t{settings.ocspMaxAgeWithoutNextUpdate} * 3600, std::numeric_limits<int>::max()));
    Vtk_CtxtSetOption(*context, VTK_OPT_OCSP_MAX_AGE, &maxAge);
    if (settings.httpProxy.size() > 1) {
        Vtk_CtxtSetOption(*context, VTK_OPT_HTTP_PROXY, settings.httpProxy.c_str());
        if (ui != nullptr && ui->bSilentMode == 0) {
            const VTK_PROXY_AUTH auth{ProxyAuthenticationCallback,
                                      const_cast<char*>(settings.httpProxy.c_str())};
            Vtk_CtxtSetOption(*context, VTK_OPT_PROXY_AUTH, &auth);
        }
    }
    // The bounds of every exchange with a server (time, answer sizes); the kit keeps its own
    // when one of them is 0.
    const unsigned timeoutMs =
        settings.validationTimeout > UINT_MAX / 1000 ? UINT_MAX : settings.validationTimeout * 1000;
    for (const auto& [option, bound] :
         {std::pair{VTK_OPT_EXCHANGE_TIMEOUT, timeoutMs},
          std::pair{VTK_OPT_MAX_CRL_SIZE, static_cast<unsigned>(settings.maxCrlSize)},
          std::pair{VTK_OPT_MAX_OCSP_SIZE, static_cast<unsigned>(settings.maxOcspResponseSize)}}) {
        if (bound != 0) Vtk_CtxtSetOption(*context, option, &bound);
    }
    const VTK_LOG_SETTINGS log{3,         3, 0, 0, nullptr, OpenLogDoesNothing, CloseLogDoesNothing,
                               MyWriteLog};
    result = Vtk_OpenLog(*context, &log);
    if (result != VTK_OK) std::printf("\n Error: Vtk_OpenLog : %d", result);
    return VTK_OK;
}

int prepareCertStores(VTK_CTX context, VTK_CERTSTORE* intermediate, VTK_CERTSTORE* trusted,
                      const st_VQ_DATA_BLOB_LIST* callerTrusted,
                      const st_VQ_DATA_BLOB_LIST* callerIntermediate,
                      const ValidationThreadData& data) {
    *intermediate = 0;
    *trusted = 0;
    if (Vtk_CertStoreNew(context, intermediate) != VTK_OK) return VTK_ERR_NO_STORE;
    int result = AddBlobs(context, *intermediate, data.caCerts);
    if (result == VTK_OK) result = AddList(context, *intermediate, callerIntermediate);
    if (result != VTK_OK) {
        QVT_LOG_WARNING(kLogTag, "prepareCertStores: a CA certificate was not added: %d", result);
    }
    if (Vtk_CertStoreNew(context, trusted) != VTK_OK) return VTK_ERR_NO_STORE;
    result = AddList(context, *trusted, callerTrusted);
    if (result == VTK_OK) result = AddBlobs(context, *trusted, data.trustedRoots);
    if (result != VTK_OK) {
        QVT_LOG_WARNING(kLogTag, "prepareCertStores: a trusted certificate was not added: %d",
                        result);
    }
    return VTK_OK;
}

int SSLEnabling(VTK_CTX context, VTK_CERTSTORE trusted) {
    const VTK_SSL_SETTINGS ssl{2, 0, 0, trusted};
    const int result = Vtk_CtxtSetOption(context, VTK_OPT_SSL, &ssl);
    if (result != VTK_OK) QVT_LOG_ERROR(kLogTag, " SSLEnabling:Error in SSLEnabling function ");
    return result;
}

int AddStoreCertChainHandle(VTK_CTX context, VTK_VALIDATION validation, VTK_CERTSTORE trusted,
                            VTK_CERTSTORE intermediate, const ZUL_DATA_BLOB& certificate,
                            ChainBuildRecord& record, DWORD* status) {
    ValidationThreadData* data = GetTLSData();
    if (data == nullptr) return -1;
    int result = Vtk_CtxtAddCerts(context, VTK_CERTS_TRUSTED, trusted);
    if (result == VTK_OK) result = Vtk_CtxtAddCerts(context, VTK_CERTS_INTERMEDIATE, intermediate);
    if (result != VTK_OK) return result;
    VTK_CERT handle = 0;
    result = Vtk_CertNew(context, &handle);
    if (result == VTK_OK)
        result = Vtk_CertInit(context, handle, certificate.pbData, certificate.cbData);
    if (result != VTK_OK) {
        if (handle != 0) Vtk_CertDelete(context, handle);
        return result;
    }
    data->chainCerts.assign(1, handle);
    record.context = context;
    const int chain =
        Vtk_ValidationAddCertificateChain(context, validation, handle, 0, CBchainbuild, &record);
    // A chain is trusted only when its authorities may have signers of documents under them,
    // whatever validation follows (revocation by CRL or OCSP, stored responses, the CAM
    // service's chain, path processing).
    const bool purposes = chain == VTK_OK && AuthoritiesMaySign(context, data->chainCerts);
    *status |= purposes ? VAL_STATUS_TRUSTED : VAL_STATUS_UNTRUSTED;
    if (chain != VTK_OK) {
        QVT_LOG_TRACE(kLogTag, "AddStoreCertChainHandle: no trusted chain: %s",
                      Vtk_ErrorToString(chain));
    } else if (!purposes) {
        QVT_LOG_ERROR(kLogTag,
                      "AddStoreCertChainHandle: an authority of the chain is restricted to "
                      "purposes other than signing documents: the chain is untrusted");
    }
    return VTK_OK;
}

int CBchainbuild(void* record, VTK_CERT issuer) {
    const auto* chain = static_cast<const ChainBuildRecord*>(record);
    ValidationThreadData* data = GetTLSData();
    if (data != nullptr) data->chainCerts.push_back(issuer);
    if (chain->mechanism == VTK_VM_OCSP) return VTK_OK;
    const VTK_VA_OPTIONS options{VTK_VA_FROM_CERTIFICATE | VTK_VA_FROM_DEFAULT, 1, 0};
    QVT_LOG_TRACE(kLogTag, "CBchainbuild : Mechanism set as VTK_VM_CRL");
    return Vtk_CtxtSetVaInfo(chain->context, issuer, nullptr, VTK_VM_CRL, &options, 0);
}

int AddIntCertsToVAStore(VTK_CTX context, VTK_CERTSTORE responders) {
    const ValidationThreadData* data = GetTLSData();
    if (data == nullptr) return -1;
    for (size_t i = 1; i < data->chainCerts.size(); ++i) {
        const int result = Vtk_CertStoreAddCert(context, responders, data->chainCerts[i]);
        if (result != VTK_OK) {
            QVT_LOG_ERROR(kLogTag, "AddIntCertsToVAStore: a certificate was not added: %d", result);
            return result;
        }
    }
    return VTK_OK;
}

void delCertsFromList(VTK_VALIDATION validation, VTK_CTX context, VTK_CERTSTORE trusted,
                      VTK_CERTSTORE intermediate, VTK_CERTSTORE responders) {
    if (ValidationThreadData* data = GetTLSData()) {
        if (!data->chainCerts.empty()) Vtk_CertDelete(context, data->chainCerts.front());
        data->chainCerts.clear();
    }
    for (const VTK_CERTSTORE store : {trusted, intermediate, responders}) {
        if (store != 0) Vtk_CertStoreDelete(context, store);
    }
    if (validation != 0) Vtk_ValidationDelete(validation);
    if (context != 0) {
        Vtk_CtxtDelete(context);
        Vtk_Finish();
    }
}

}  // namespace qvt::vsp
