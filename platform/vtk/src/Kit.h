// The kit's objects behind the handles of vtk/vtk.h: contexts, certificates, certificate
// stores, validations and VA data objects, each kind in its own handle table (one number
// space for the process, win/handle_table.h).
//
// Every object names the context it was made in; a handle is found only together with its
// own context. A context remembers every handle made in it and takes them all out of their
// tables when it is deleted, so nothing made in a context outlives it.
//
// Threading: the tables may be used from any thread; one context and its objects are used
// by one thread at a time (the kit's contract), so the objects themselves take no lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "OpenSsl.h"
#include "vtk/vtk.h"
#include "win/handle_table.h"

namespace qvt::vtk {

// A failure that becomes the kit error `code` at the C boundary.
class KitError : public std::runtime_error {
public:
    KitError(int code, const std::string& what) : std::runtime_error(what), code_(code) {}
    int Code() const { return code_; }

private:
    int code_;
};

// VTK_OPT_OCSP_MAX_AGE when not set: a day.
inline constexpr long kDefaultOcspMaxAgeSeconds = 24L * 3600;
// The bounds of an exchange with a server, by default.
inline constexpr unsigned kDefaultExchangeTimeoutMs = 15000;
inline constexpr unsigned kDefaultMaxCrlSize = 64u << 20;
inline constexpr unsigned kDefaultMaxOcspSize = 1u << 20;

struct Options {
    bool nonceRequired = true;
    long ocspMaxAgeSeconds = kDefaultOcspMaxAgeSeconds;  // for answers without nextUpdate
    bool sendNonce = true;
    std::string proxy;
    std::string crlCacheFolder;  // a Linux path; empty: no cache
    bool crlCacheOnly = false;
    bool sslRootsSet = false;
    std::vector<X509Ptr> sslRoots;
    VTK_PROXY_AUTH proxyAuth{};
    unsigned exchangeTimeoutMs = kDefaultExchangeTimeoutMs;
    unsigned maxCrlSize = kDefaultMaxCrlSize;
    unsigned maxOcspSize = kDefaultMaxOcspSize;
};

// The validation authority named for the certificates of one issuer.
struct VaEntry {
    int mechanism = 0;
    std::string url;
    std::optional<VTK_VA_OPTIONS> options;
};

class Context {
public:
    Options options;
    std::vector<X509Ptr> trusted;
    std::vector<X509Ptr> intermediate;
    std::vector<X509Ptr> vaCertificates;
    std::map<std::string, VaEntry> vaByIssuer;  // by the issuer certificate's DER
    VaEntry defaultVa;
    // Certificates of DSA keys without parameters, each with a working copy whose key carries
    // the parameters it inherits from its issuer's key (Chain.h, WorkingCertificate). The
    // copies serve only as keys; made when first needed.
    mutable std::vector<std::pair<X509Ptr, X509Ptr>> inheritedKeys;

    // Every handle made in the context, by table.
    std::vector<VTK_CERT> certificates;
    std::vector<VTK_CERTSTORE> stores;
    std::vector<VTK_VALIDATION> validations;
    std::vector<VTK_VADATA> vaData;

    // The log.
    void OpenLog(const VTK_LOG_SETTINGS& settings);
    void CloseLog();
    // Writes one line of `lineType` when the log is open and its level and detail allow it
    // (`detail` is the VTK_LOG_SETTINGS.detail bit the line needs, 0 for none).
    void Line(int lineType, std::string_view text, int detail = 0) const;

private:
    std::optional<VTK_LOG_SETTINGS> log_;
};

// The detail bits of the log settings.
inline constexpr int kLogDetailData = 1;
inline constexpr int kLogDetailCache = 2;

struct Certificate {
    VTK_CTX context = 0;
    X509Ptr x509;  // null until Vtk_CertInit
    Bytes der;
};

struct CertStore {
    VTK_CTX context = 0;
    std::vector<X509Ptr> certificates;
};

// One OCSP request and its checked response.
struct VaData {
    VTK_CTX context = 0;
    int mechanism = VTK_VM_OCSP;
    std::string url;
    std::optional<std::vector<X509Ptr>> vaCertificates;  // none: the context's
    Bytes request;
    // After Vtk_VaDataValidate succeeded: the answer and the status per request entry.
    BasicResponsePtr answer;
    std::vector<int> statuses;
};

struct Validation {
    VTK_CTX context = 0;
    struct Entry {
        X509Ptr certificate;
        X509Ptr issuer;
        int vaData = -1;        // index into vaData for an OCSP entry
        int requestIndex = -1;  // its place in that request
    };
    std::vector<Entry> entries;
    std::vector<VTK_VADATA> vaData;
};

// The table of each kind of object.
template <class T>
win::HandleTable<T>& Table() {
    static win::HandleTable<T> table;
    return table;
}

// Lookups that throw KitError(VTK_ERR_BAD_HANDLE) for a handle that is not live or not of
// that context.
std::shared_ptr<Context> FindContext(VTK_CTX handle);
std::shared_ptr<Certificate> FindCertificate(VTK_CTX context, VTK_CERT handle);
// The same for a certificate that must hold one.
X509* InitialisedCertificate(VTK_CTX context, VTK_CERT handle);
std::shared_ptr<CertStore> FindStore(VTK_CTX context, VTK_CERTSTORE handle);
std::shared_ptr<Validation> FindValidation(VTK_VALIDATION handle);
std::shared_ptr<VaData> FindVaData(VTK_CTX context, VTK_VADATA handle);

// Adds `object` to its table as an object of the context (remembered in `owned`, the
// context's list of that kind); its new handle.
template <class T>
uint32_t AddObject(VTK_CTX contextHandle, std::vector<uint32_t>& owned,
                   std::shared_ptr<T> object = std::make_shared<T>()) {
    object->context = contextHandle;
    const uint32_t handle = Table<T>().Add(std::move(object));
    if (handle == 0) throw KitError(VTK_ERR_NO_MEMORY, "no handle left");
    owned.push_back(handle);
    return handle;
}

// A new certificate handle of the context holding `certificate`.
VTK_CERT AddCertificate(VTK_CTX contextHandle, Context& context, X509Ptr certificate);

// DER of a certificate.
Bytes DerOf(X509* certificate);
// A certificate from DER; null when it cannot be decoded. Certificates are shared: the one
// decoded lately from the same DER may come back (never to be changed).
X509Ptr DecodeCertificate(const unsigned char* der, size_t length);

// The current time of the platform's clock (seconds since 1970, UTC).
time_t Now();

}  // namespace qvt::vtk
