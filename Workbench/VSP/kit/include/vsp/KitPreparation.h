// The validation provider's preparation of the validation kit (vtk/vtk.h) and the tidying
// after it: the per-thread lists of trusted roots and CA certificates taken from the user's
// CryptoAPI stores, the kit context with its options, proxy and log, the kit's certificate
// stores, chain building with its callback, the kit-log callback through which the provider
// learns the raw OCSP response and the cached CRL file, and the release of the kit objects.
//
// Everything here belongs to the calling thread: the lists through its ValidationThreadData,
// the kit objects through the running validation. The kit calls CBchainbuild, MyWriteLog and
// ProxyAuthenticationCallback on the thread that called it.
//
// The provider frame supplies GetTLSData (the calling thread's data, null when the thread
// was not initialised); MyWriteLog and CBchainbuild find the thread's data through it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "certval/ValidationRecords.h"
#include "vtk/vtk.h"
#include "win/types.h"
#include "workbench/ProviderRecords.h"

namespace qvt::vsp {

using Blob = std::vector<BYTE>;

// What the provider keeps of one certificate checked in a validation.
// A file's device and inode.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;

    bool operator==(const FileIdentity&) const = default;
};

struct GenericResponse {
    DWORD kind = 0;        // 2 OCSP, 3 CRL
    DWORD statusWord = 0;  // CRL: the kit status; OCSP: low byte 1 when a request was answered
    // OCSP: the request-and-response handle and the raw OCSPResponse DER from the kit's log.
    VTK_VADATA vaData = 0;
    Blob rawResponse;
    // CRL: the CRL used, as read from the cache when it decided (copied into a temporary
    // file only when the caller asks for the responses), the distribution point URL (or
    // "Cached response."), the DER issuer Name of the certificate.
    Blob crl;
    std::string url;
    Blob issuerName;
    // CRL: the cache file it was read from and that file's identity. Cache files are
    // replaced by rename, never written in place, so while the path still names that file
    // the record's copy can be a hard link to it.
    std::string crlFile;
    FileIdentity crlIdentity;
};

// The provider's data of one initialised thread.
struct ValidationThreadData {
    std::vector<Blob> trustedRoots;
    std::vector<Blob> caCerts;
    // The certificate under validation first (the provider's own handle), then each issuer
    // the kit's chain building reported, the root last (the kit's handles).
    std::vector<VTK_CERT> chainCerts;
    std::vector<std::unique_ptr<GenericResponse>> responses;
    LONG currentResponse = -1;
    std::string crlCachePath;       // the cached CRL the kit last used (at most 259 bytes)
    std::string crlSignatureError;  // the kit's line about a CRL signature failure
};

// The settings this part reads (the provider frame reads them from the registry).
struct KitSettings {
    DWORD ignoreBasicConstraints = 1;
    std::string httpProxy;  // "HTTP Proxy"
    DWORD restrictTrust = 0;
    std::vector<Blob> trustAnchors;  // "TrustAnchor%d", read when restrictTrust is non-zero
    // "OCSPMaxAgeWithoutNextUpdate": hours an OCSP answer without nextUpdate stays current.
    DWORD ocspMaxAgeWithoutNextUpdate = 24;
    // The bounds of every exchange with a server: the seconds one may take as a whole
    // ("ValidationTimeout"), the largest CRL and OCSP answers read, in bytes ("MaxCRLSize",
    // "MaxOCSPResponseSize").
    DWORD validationTimeout = 15;
    DWORD maxCrlSize = 64u << 20;
    DWORD maxOcspResponseSize = 1u << 20;
};

// The record chain building hands to CBchainbuild.
struct ChainBuildRecord {
    VTK_CTX context = 0;
    int mechanism = VTK_VM_CRL;
};

}  // namespace qvt::vsp

// Supplied by the provider frame.
qvt::vsp::ValidationThreadData* GetTLSData();

namespace qvt::vsp {

// Fills trustedRoots (VQ_TRUSTED_CERTS) and caCerts (VQ_INTERMEDIATE_CA_CERTS) from the
// CryptoAPI certificate utility VqWBUtil, created in the calling thread's apartment.
// 0, or the utility's failure.
HRESULT Initialise(ValidationThreadData& data, const KitSettings& settings);

// Copies each blob into the list of `kind` (VQ_TRUSTED_CERTS or VQ_INTERMEDIATE_CA_CERTS):
// with restrictTrust only the trust anchors among the trusted roots; without it, the extra
// certificate file of the kind from the CRL cache ("x2.cer" for trusted roots, "x2a.cer" for
// CA certificates, crlcache/CrlCacheLayout.h), when present.
void AddCertsToList(ValidationThreadData& data, const st_VQ_DATA_BLOB_LIST& certificates,
                    CERT_TYPE kind, const KitSettings& settings);

// The kit context of one validation: Vtk_Init, the context, its options (the bounds of its
// exchanges among them) and the log (MyWriteLog). 0 or a kit error (VTK_ERR_NO_CONTEXT when
// the context cannot be made).
int prepareValicertStructures(VTK_CTX* context, const st_VQ_VAL_UI* ui,
                              const KitSettings& settings);

// The intermediate store (caCerts, then the caller's intermediates) and the trusted store
// (the caller's trusted certificates, then trustedRoots). 0 or VTK_ERR_NO_STORE.
int prepareCertStores(VTK_CTX context, VTK_CERTSTORE* intermediate, VTK_CERTSTORE* trusted,
                      const st_VQ_DATA_BLOB_LIST* callerTrusted,
                      const st_VQ_DATA_BLOB_LIST* callerIntermediate,
                      const ValidationThreadData& data);

// The roots the kit trusts for HTTPS: the trusted store's. 0 or the kit's error (the caller
// only logs it).
int SSLEnabling(VTK_CTX context, VTK_CERTSTORE trusted);

// Gives the kit both stores, builds the certificate's chain into chainCerts (the
// certificate first) and ORs VAL_STATUS_TRUSTED or VAL_STATUS_UNTRUSTED into the status
// word: trusted when the chain reaches a trusted root and each authority between the
// certificate and the root may have signers of documents under it (an extendedKeyUsage that
// names none, such as serverAuth alone, breaks the chain: signeddata/SignerUsage.h). 0, or the
// kit's error of a step before the chain building.
int AddStoreCertChainHandle(VTK_CTX context, VTK_VALIDATION validation, VTK_CERTSTORE trusted,
                            VTK_CERTSTORE intermediate, const ZUL_DATA_BLOB& certificate,
                            ChainBuildRecord& record, DWORD* status);

// The kit's chain-building callback: appends the issuer to chainCerts and, unless the
// record's mechanism is OCSP, names CRL checking for certificates of that issuer.
int CBchainbuild(void* record, VTK_CERT issuer);

// Adds every certificate of chainCerts but the first to the responder store.
int AddIntCertsToVAStore(VTK_CTX context, VTK_CERTSTORE responders);

// The kit's log callback (see vtk/vtk.h for the lines it reads).
void MyWriteLog(void* userData, int lineType, const char* text, size_t length);

// The kit's proxy-credential callback; `userData` is the "HTTP Proxy" text. 0 when the user
// gave credentials, 1 when not.
int ProxyAuthenticationCallback(void* userData, const char* realm, char* userName, char* password,
                                size_t size);

// Releases the kit objects of one validation: the first certificate of chainCerts (the kit
// owns the others), the stores and the validation object that exist, the context, and the
// kit (Vtk_Finish).
void delCertsFromList(VTK_VALIDATION validation, VTK_CTX context, VTK_CERTSTORE trusted,
                      VTK_CERTSTORE intermediate, VTK_CERTSTORE responders);

}  // namespace qvt::vsp
