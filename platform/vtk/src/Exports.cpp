// The kit's C functions: each checks its handles, runs its work inside the one boundary
// guard and answers a kit error number.
#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "Chain.h"
#include "Crl.h"
#include "Http.h"
#include "Kit.h"
#include "Ocsp.h"
#include "log/QvtLog.h"
#include "win/guard.h"
#include "win/paths.h"

namespace qvt::vtk {
namespace {

// A named array and not a literal in place, because a string literal cannot be a template
// argument.
constexpr char kLogTag[] = "vctoolkit";
constexpr win::GuardCodes<int> kGuard{VTK_ERR_NO_MEMORY, VTK_ERR_INTERNAL,
                                      LogGuardFailure<kLogTag>};

std::mutex g_initLock;
// Calls of Vtk_Init not yet matched by Vtk_Finish; read and changed only under g_initLock. The
// network runs while it is above 0.
int g_initCount = 0;

bool Initialised() {
    std::lock_guard lock(g_initLock);
    return g_initCount > 0;
}

// Runs `body` at the boundary: a KitError becomes its number, any other failure the guard's.
template <class Body>
int Run(Body&& body, const char* file = __builtin_FILE(), int line = __builtin_LINE(),
        const char* function = __builtin_FUNCTION()) noexcept {
    return win::Guard(
        kGuard,
        [&]() -> int {
            try {
                body();
                return VTK_OK;
            } catch (const KitError& e) {
                return e.Code();
            }
        },
        file, line, function);
}

// For mistakes in a call's arguments. It throws, so it belongs inside a body given to Run.
void Require(bool condition) {
    if (!condition) throw KitError(VTK_ERR_BAD_ARGUMENT, "an invalid argument");
}

// The caller's pointer must lead to an int; null is a bad argument and does not mean a default.
int IntOption(const void* value) {
    Require(value != nullptr);
    return *static_cast<const int*>(value);
}

// A time-out or a size limit: an unsigned int above 0.
unsigned BoundOption(const void* value) {
    Require(value != nullptr);
    const unsigned bound = *static_cast<const unsigned*>(value);
    if (bound == 0) throw KitError(VTK_ERR_BAD_OPTION, "a bound of 0");
    return bound;
}

// The key of an issuer's VA entry: its certificate's DER.
std::string IssuerKey(X509* issuer) {
    // Built from a range, so zero bytes inside the DER stay part of the key. Two certificates of
    // one CA, say before and after a renewal, have different DER and need a VA entry each.
    const Bytes der = DerOf(issuer);
    return std::string(der.begin(), der.end());
}

// The answer points into the context's map, so the context must outlive its use. Null means that
// no VA was named for this issuer.
const VaEntry* VaOf(const Context& context, X509* issuer) {
    const auto found = context.vaByIssuer.find(IssuerKey(issuer));
    return found == context.vaByIssuer.end() ? nullptr : &found->second;
}

// The URL a VA entry leads to for a certificate: its own, else the certificate's (when the
// entry's options allow), else the context's default VA of the same mechanism.
std::string UrlFor(const Context& context, const VaEntry& va, X509* certificate) {
    if (!va.url.empty()) return va.url;
    // An entry without options looks only to the default VA and never reads the URL in the
    // certificate.
    const int sources = va.options ? va.options->sources : VTK_VA_FROM_DEFAULT;
    if ((sources & VTK_VA_FROM_CERTIFICATE) != 0) {
        std::string url =
            va.mechanism == VTK_VM_OCSP ? OcspUrlOf(certificate) : CrlUrlOf(certificate);
        if (!url.empty()) return url;
    }
    // The mechanisms must agree, or a responder's address would be used as a CRL's. An entry for
    // CRLs beside a default VA for OCSP thus ends with an empty URL.
    if ((sources & VTK_VA_FROM_DEFAULT) != 0 && context.defaultVa.mechanism == va.mechanism) {
        return context.defaultVa.url;
    }
    return {};
}

// The mechanism is set before AddObject hands the object over, so nobody can find it by handle
// without one.
VTK_VADATA NewVaData(VTK_CTX contextHandle, Context& context, int mechanism) {
    auto vaData = std::make_shared<VaData>();
    vaData->mechanism = mechanism;
    return AddObject(contextHandle, context.vaData, std::move(vaData));
}

// Each certificate is compared with those already in `to`, the ones just added included: {A, B, A}
// copied into {B} gives {B, A}. The two vectors must be different objects, since push_back would
// invalidate the loop over `from`.
void CopyCertificates(const std::vector<X509Ptr>& from, std::vector<X509Ptr>& to) {
    for (const X509Ptr& certificate : from) {
        const bool known = std::any_of(to.begin(), to.end(), [&](const X509Ptr& present) {
            return X509_cmp(present.get(), certificate.get()) == 0;
        });
        if (!known) to.push_back(ShareCertificate(certificate.get()));
    }
}

// A snapshot: certificates added to the store later do not reach it, and it outlives the store's
// handle.
std::vector<X509Ptr> StoreCopy(const CertStore& store) {
    std::vector<X509Ptr> copy;
    CopyCertificates(store.certificates, copy);
    return copy;
}

// Uses the C allocator because Vtk_BufferDelete releases both blocks with free. The buffer belongs
// to the caller once it is returned.
VTK_BUFFER* NewBuffer(const Bytes& bytes) {
    auto* buffer = static_cast<VTK_BUFFER*>(std::calloc(1, sizeof(VTK_BUFFER)));
    if (buffer == nullptr) throw std::bad_alloc();
    // malloc(0) may answer null, which would look like a lack of memory, so empty content gets one
    // byte while its length stays 0.
    buffer->data = static_cast<unsigned char*>(std::malloc(bytes.empty() ? 1 : bytes.size()));
    if (buffer->data == nullptr) {
        std::free(buffer);
        throw std::bad_alloc();
    }
    std::copy(bytes.begin(), bytes.end(), buffer->data);
    buffer->length = bytes.size();
    return buffer;
}

// The option decides what `value` points to: an int, an unsigned int, a C string or a structure.
// Null clears the proxy, the cache folder and the proxy credentials; elsewhere it is a bad
// argument, and for an unknown option the option itself is refused. Every check comes before the
// assignment, so a refused value leaves the former setting in force.
void SetOption(Context& context, VTK_CTX contextHandle, int option, const void* value) {
    switch (option) {
        case VTK_OPT_OCSP_NONCE_REQUIRED:
            context.options.nonceRequired = IntOption(value) != 0;
            return;
        case VTK_OPT_OCSP_NONCE:
            context.options.sendNonce = IntOption(value) != 0;
            return;
        case VTK_OPT_CRL_CACHE_ONLY:
            context.options.crlCacheOnly = IntOption(value) != 0;
            return;
        case VTK_OPT_OCSP_MAX_AGE: {
            const int seconds = IntOption(value);
            // Unlike the time-out and the size limits, 0 is accepted here.
            if (seconds < 0) throw KitError(VTK_ERR_BAD_OPTION, "a negative OCSP age");
            context.options.ocspMaxAgeSeconds = seconds;
            return;
        }
        case VTK_OPT_CHECK_BASIC_CONSTRAINTS:
            // Only 1 is accepted, and nothing is stored: a caller may confirm the check but cannot
            // switch it off.
            if (IntOption(value) != 1) {
                context.Line(VTK_LOG_ERROR, "Options: basic constraints are always checked");
                throw KitError(VTK_ERR_BAD_OPTION, "basic constraints cannot be ignored");
            }
            return;
        case VTK_OPT_HTTP_PROXY:
            context.options.proxy = value == nullptr ? "" : static_cast<const char*>(value);
            return;
        case VTK_OPT_CRL_CACHE_DIR: {
            const std::string folder = value == nullptr ? "" : static_cast<const char*>(value);
            if (folder.empty()) {
                context.options.crlCacheFolder.clear();
                return;
            }
            std::string mapped = win::MapPath(folder);
            if (mapped.empty()) throw KitError(VTK_ERR_BAD_OPTION, "an unusable cache folder");
            while (mapped.size() > 1 && mapped.back() == '/') mapped.pop_back();
            context.options.crlCacheFolder = mapped;
            return;
        }
        case VTK_OPT_SSL: {
            Require(value != nullptr);
            const auto* settings = static_cast<const VTK_SSL_SETTINGS*>(value);
            // Any other value is refused outright, so a caller who asks for a weaker check learns
            // that it is not to be had.
            if (settings->verify != 2) {
                throw KitError(VTK_ERR_BAD_OPTION, "HTTPS peers are always verified");
            }
            // The context takes its own list, so the store may be deleted afterwards.
            context.options.sslRoots = StoreCopy(*FindStore(contextHandle, settings->roots));
            // Set even when the store was empty, which keeps "no roots given" apart from "an empty
            // set given".
            context.options.sslRootsSet = true;
            return;
        }
        case VTK_OPT_PROXY_AUTH:
            context.options.proxyAuth =
                value == nullptr ? VTK_PROXY_AUTH{} : *static_cast<const VTK_PROXY_AUTH*>(value);
            return;
        case VTK_OPT_EXCHANGE_TIMEOUT:
            context.options.exchangeTimeoutMs = BoundOption(value);
            return;
        case VTK_OPT_MAX_CRL_SIZE:
            context.options.maxCrlSize = BoundOption(value);
            return;
        case VTK_OPT_MAX_OCSP_SIZE:
            context.options.maxOcspSize = BoundOption(value);
            return;
        default:
            throw KitError(VTK_ERR_BAD_OPTION, "an unknown option");
    }
}

// Removes the objects made under the context from the tables their handles are looked up in. A
// call still running in another thread keeps what it works on through its own shared_ptr.
void RemoveFromContext(Context& context) {
    for (VTK_VALIDATION handle : context.validations) Table<Validation>().Remove(handle);
    for (VTK_VADATA handle : context.vaData) Table<VaData>().Remove(handle);
    for (VTK_CERTSTORE handle : context.stores) Table<CertStore>().Remove(handle);
    for (VTK_CERT handle : context.certificates) Table<Certificate>().Remove(handle);
}

}  // namespace
}  // namespace qvt::vtk

using namespace qvt::vtk;

extern "C" {

int Vtk_Init(void) {
    return Run([] {
        std::lock_guard lock(g_initLock);
        // The count rises only after the network has started: if StartNetwork throws, it stays 0
        // and the next Vtk_Init tries again. The lock is held throughout, so a second caller
        // cannot return before the start is complete.
        if (g_initCount == 0) StartNetwork();
        ++g_initCount;
    });
}

int Vtk_Finish(void) {
    return Run([] {
        std::lock_guard lock(g_initLock);
        // One Vtk_Finish too many is an error and does not take the count below 0. With two
        // Vtk_Init calls, the first Vtk_Finish only lowers the count to 1 and the second stops the
        // network.
        if (g_initCount == 0) throw KitError(VTK_ERR_NOT_INITIALISED, "not initialised");
        if (--g_initCount == 0) StopNetwork();
    });
}

// Needs an earlier Vtk_Init. Once the pointer has passed its check the handle is set to 0, so a
// failed call leaves no old handle behind.
int Vtk_CtxtNew(VTK_CTX* ctx) {
    const int result = Run([&] {
        Require(ctx != nullptr);
        *ctx = 0;
        if (!Initialised()) throw KitError(VTK_ERR_NOT_INITIALISED, "Vtk_Init first");
        *ctx = Table<Context>().Add(std::make_shared<Context>());
        if (*ctx == 0) throw KitError(VTK_ERR_NO_CONTEXT, "no handle left");
    });
    // A lack of memory and internal failures are reported as the context's own error; others, such
    // as VTK_ERR_NOT_INITIALISED, pass unchanged.
    return result == VTK_ERR_NO_MEMORY || result == VTK_ERR_INTERNAL ? VTK_ERR_NO_CONTEXT : result;
}

int Vtk_CtxtDelete(VTK_CTX ctx) {
    return Run([&] {
        // The handle goes first, so that new calls no longer find the context while its log is
        // closed and its objects are removed. The local shared_ptr keeps it alive until the end; a
        // second deletion finds nothing and gives VTK_ERR_BAD_HANDLE.
        std::shared_ptr<Context> context = Table<Context>().Remove(ctx);
        if (context == nullptr) throw KitError(VTK_ERR_BAD_HANDLE, "not a live context");
        context->CloseLog();
        RemoveFromContext(*context);
    });
}

int Vtk_CtxtSetOption(VTK_CTX ctx, int option, const void* value) {
    // The temporary shared_ptr lives to the end of the full expression, so the context cannot
    // vanish while the option is set.
    return Run([&] { SetOption(*FindContext(ctx), ctx, option, value); });
}

int Vtk_CtxtAddCerts(VTK_CTX ctx, int kind, VTK_CERTSTORE store) {
    return Run([&] {
        std::shared_ptr<Context> context = FindContext(ctx);
        const std::shared_ptr<CertStore> certificates = FindStore(ctx, store);
        // `kind` is a set of bits, so one call can fill several lists. An empty set or an unknown
        // bit is refused before any list changes.
        Require(kind != 0 &&
                (kind & ~(VTK_CERTS_VA | VTK_CERTS_TRUSTED | VTK_CERTS_INTERMEDIATE)) == 0);
        if ((kind & VTK_CERTS_VA) != 0)
            CopyCertificates(certificates->certificates, context->vaCertificates);
        if ((kind & VTK_CERTS_TRUSTED) != 0)
            CopyCertificates(certificates->certificates, context->trusted);
        if ((kind & VTK_CERTS_INTERMEDIATE) != 0) {
            CopyCertificates(certificates->certificates, context->intermediate);
        }
    });
}

int Vtk_CtxtSetVaInfo(VTK_CTX ctx, VTK_CERT issuer, const char* url, int mechanism,
                      const VTK_VA_OPTIONS* options, int flags) {
    // Replaces the issuer's whole former entry, options included. For OCSP the entry must be set
    // before certificates of this issuer are queued, because Vtk_ValidationAddCert builds the
    // request from it.
    return Run([&] {
        std::shared_ptr<Context> context = FindContext(ctx);
        X509* issuerCertificate = InitialisedCertificate(ctx, issuer);
        Require(flags == 0 && (mechanism == VTK_VM_OCSP || mechanism == VTK_VM_CRL));
        VaEntry entry;
        entry.mechanism = mechanism;
        // An empty URL is no error here: UrlFor then turns to the sources that the options allow.
        entry.url = url == nullptr ? "" : url;
        if (options != nullptr) entry.options = *options;
        context->vaByIssuer[IssuerKey(issuerCertificate)] = std::move(entry);
        context->Line(VTK_LOG_TRACE,
                      std::string("VA: ") + (mechanism == VTK_VM_OCSP ? "OCSP" : "CRL") +
                          " set for an issuer" + (url ? std::string(", ") + url : ""));
    });
}

int Vtk_CtxtSetDefaultVa(VTK_CTX ctx, const char* url, int mechanism) {
    // There is one default for both mechanisms: setting it for CRLs replaces one set for OCSP. A
    // null URL leaves the default without an address.
    return Run([&] {
        std::shared_ptr<Context> context = FindContext(ctx);
        Require(mechanism == VTK_VM_OCSP || mechanism == VTK_VM_CRL);
        context->defaultVa.mechanism = mechanism;
        context->defaultVa.url = url == nullptr ? "" : url;
    });
}

int Vtk_OpenLog(VTK_CTX ctx, const VTK_LOG_SETTINGS* settings) {
    return Run([&] {
        Require(settings != nullptr);
        FindContext(ctx)->OpenLog(*settings);
    });
}

int Vtk_CloseLog(VTK_CTX ctx) {
    return Run([&] { FindContext(ctx)->CloseLog(); });
}

int Vtk_CertNew(VTK_CTX ctx, VTK_CERT* cert) {
    // The new object is empty until Vtk_CertInit fills it; until then Vtk_CertExport answers
    // VTK_ERR_BAD_CERTIFICATE.
    return Run([&] {
        Require(cert != nullptr);
        *cert = 0;
        *cert = AddObject<Certificate>(ctx, FindContext(ctx)->certificates);
    });
}

int Vtk_CertInit(VTK_CTX ctx, VTK_CERT cert, const unsigned char* der, size_t length) {
    return Run([&] {
        std::shared_ptr<Certificate> certificate = FindCertificate(ctx, cert);
        // Decoded before anything is stored, so bytes that are no certificate leave the object's
        // former content untouched.
        X509Ptr decoded = DecodeCertificate(der, length);
        if (decoded == nullptr) throw KitError(VTK_ERR_BAD_CERTIFICATE, "not a certificate");
        // The caller's bytes are kept as given, and Vtk_CertExport returns these rather than a new
        // encoding. This copy may throw and the move after it does not, so the two members change
        // together.
        certificate->der.assign(der, der + length);
        certificate->x509 = std::move(decoded);
    });
}

int Vtk_CertDelete(VTK_CTX ctx, VTK_CERT cert) {
    return Run([&] {
        // Called only for its check that the handle is a certificate of this context; the removal
        // itself is not told the context.
        FindCertificate(ctx, cert);
        Table<Certificate>().Remove(cert);
    });
}

int Vtk_CertExport(VTK_CTX ctx, VTK_CERT cert, int format, VTK_BUFFER** out) {
    // Answers a copy of the stored DER, which the caller releases with Vtk_BufferDelete. After a
    // failure past the first check `*out` is null.
    return Run([&] {
        Require(out != nullptr);
        *out = nullptr;
        Require(format == VTK_FORMAT_DER);
        std::shared_ptr<Certificate> certificate = FindCertificate(ctx, cert);
        if (certificate->x509 == nullptr) throw KitError(VTK_ERR_BAD_CERTIFICATE, "empty");
        *out = NewBuffer(certificate->der);
    });
}

int Vtk_CertGetIssuer(VTK_CTX ctx, VTK_CERT cert, VTK_CERT* issuer) {
    return Run([&] {
        Require(issuer != nullptr);
        *issuer = 0;
        std::shared_ptr<Context> context = FindContext(ctx);
        // Each success makes a new handle, even for an issuer that was asked for before. It stays
        // with the context until Vtk_CertDelete or the context's end.
        X509Ptr found = FindIssuer(*context, InitialisedCertificate(ctx, cert));
        if (found == nullptr) throw KitError(VTK_ERR_NO_TRUST, "the issuer is not known");
        *issuer = AddCertificate(ctx, *context, std::move(found));
    });
}

void Vtk_BufferDelete(VTK_BUFFER* buffer) {
    if (buffer == nullptr) return;
    std::free(buffer->data);
    std::free(buffer);
}

int Vtk_CertStoreNew(VTK_CTX ctx, VTK_CERTSTORE* store) {
    const int result = Run([&] {
        Require(store != nullptr);
        *store = 0;
        *store = AddObject<CertStore>(ctx, FindContext(ctx)->stores);
    });
    // Only a lack of memory is renamed; unlike in Vtk_CtxtNew, an internal failure keeps its
    // number.
    return result == VTK_ERR_NO_MEMORY ? VTK_ERR_NO_STORE : result;
}

int Vtk_CertStoreAddCertRaw(VTK_CTX ctx, VTK_CERTSTORE store, const unsigned char* der,
                            size_t length) {
    return Run([&] {
        std::shared_ptr<CertStore> certificates = FindStore(ctx, store);
        X509Ptr decoded = DecodeCertificate(der, length);
        if (decoded == nullptr) throw KitError(VTK_ERR_BAD_CERTIFICATE, "not a certificate");
        // Wrapped in a list of one so that CopyCertificates does the comparing: adding a
        // certificate the store already has succeeds and changes nothing.
        std::vector<X509Ptr> one;
        one.push_back(std::move(decoded));
        CopyCertificates(one, certificates->certificates);
    });
}

int Vtk_CertStoreAddCert(VTK_CTX ctx, VTK_CERTSTORE store, VTK_CERT cert) {
    return Run([&] {
        std::shared_ptr<CertStore> certificates = FindStore(ctx, store);
        std::vector<X509Ptr> one;
        // The store holds a reference of its own, so the certificate's handle may be deleted
        // afterwards.
        one.push_back(ShareCertificate(InitialisedCertificate(ctx, cert)));
        CopyCertificates(one, certificates->certificates);
    });
}

int Vtk_CertStoreDelete(VTK_CTX ctx, VTK_CERTSTORE store) {
    return Run([&] {
        // Lists already taken from the store, such as those of Vtk_CtxtAddCerts, are separate and
        // remain.
        FindStore(ctx, store);
        Table<CertStore>().Remove(store);
    });
}

VTK_VALIDATION Vtk_ValidationNew(VTK_CTX ctx) {
    VTK_VALIDATION handle = 0;
    // The error number is dropped: callers see only the handle, which stays 0 on any failure.
    Run([&] { handle = AddObject<Validation>(ctx, FindContext(ctx)->validations); });
    return handle;
}

int Vtk_ValidationDelete(VTK_VALIDATION validation) {
    return Run([&] {
        std::shared_ptr<Validation> removed = Table<Validation>().Remove(validation);
        if (removed == nullptr) throw KitError(VTK_ERR_BAD_HANDLE, "not a live validation");
        // The requests built for the queue go with it, so handles got from
        // Vtk_ValidationVaDataGetith are dead afterwards.
        for (VTK_VADATA handle : removed->vaData) Table<VaData>().Remove(handle);
    });
}

int Vtk_ValidationAddCertificateChain(VTK_CTX ctx, VTK_VALIDATION validation, VTK_CERT cert,
                                      int flags, VTK_CHAIN_CALLBACK callback, void* userData) {
    // Builds the chain and shows its issuers to the callback, but queues nothing: `validation` is
    // only checked. A caller who wants the certificates validated must hand them to
    // Vtk_ValidationAddCert.
    return Run([&] {
        std::shared_ptr<Context> context = FindContext(ctx);
        std::shared_ptr<Validation> checked = FindValidation(validation);
        Require(checked->context == ctx && flags == 0);
        const ChainResult chain = BuildChain(*context, InitialisedCertificate(ctx, cert));
        for (const X509Ptr& issuer : chain.issuers) {
            // The handle is made even without a callback, and it stays valid after the callback
            // returns.
            const VTK_CERT handle = AddCertificate(ctx, *context, ShareCertificate(issuer.get()));
            if (callback != nullptr) {
                const int answer = callback(userData, handle);
                // The callback's answer becomes the function's result as it is, and the remaining
                // issuers are not shown.
                if (answer != 0) throw KitError(answer, "the chain callback ended the building");
            }
        }
        // Tested after the loop, so the callback also sees the issuers of a chain that ends
        // without a trusted root.
        if (!chain.trusted) throw KitError(VTK_ERR_NO_TRUST, "no trusted root");
    });
}

int Vtk_ValidationAddCert(VTK_CTX ctx, VTK_VALIDATION validation, VTK_CERT cert, VTK_CERT issuer,
                          int flags) {
    // Certificates under OCSP join a request at once. With first and third at responder A and the
    // second at B, queue->vaData holds A and B, and the entries get the pairs (vaData,
    // requestIndex) (0,0), (1,0) and (0,1).
    return Run([&] {
        std::shared_ptr<Context> context = FindContext(ctx);
        std::shared_ptr<Validation> queue = FindValidation(validation);
        // FindValidation is not given the context, so a validation of another context has to be
        // turned away here.
        Require(queue->context == ctx && flags == 0);
        Validation::Entry entry;
        entry.certificate = ShareCertificate(InitialisedCertificate(ctx, cert));
        entry.issuer = ShareCertificate(InitialisedCertificate(ctx, issuer));
        const VaEntry* va = VaOf(*context, entry.issuer.get());
        // Without a VA entry, or with one for CRLs, the certificate is queued all the same; its
        // vaData stays negative and Vtk_ValidationValidate settles it.
        if (va != nullptr && va->mechanism == VTK_VM_OCSP) {
            const std::string url = UrlFor(*context, *va, entry.certificate.get());
            // One request per responder: certificates of the same responder share it.
            for (size_t i = 0; i < queue->vaData.size() && entry.vaData < 0; ++i) {
                std::shared_ptr<VaData> prepared = FindVaData(ctx, queue->vaData[i]);
                if (prepared->url == url) {
                    entry.vaData = static_cast<int>(i);
                    entry.requestIndex = AddToOcspRequest(
                        prepared->request, entry.certificate.get(), entry.issuer.get());
                }
            }
            if (entry.vaData < 0) {
                const VTK_VADATA handle = NewVaData(ctx, *context, VTK_VM_OCSP);
                std::shared_ptr<VaData> prepared = FindVaData(ctx, handle);
                prepared->url = url;
                prepared->request = NewOcspRequest(entry.certificate.get(), entry.issuer.get(),
                                                   context->options.sendNonce);
                queue->vaData.push_back(handle);
                entry.vaData = static_cast<int>(queue->vaData.size() - 1);
                // The certificate that starts a request is its first entry.
                entry.requestIndex = 0;
            }
        }
        queue->entries.push_back(std::move(entry));
    });
}

int Vtk_ValidationValidate(VTK_CTX ctx, VTK_VALIDATION validation, int* status) {
    // Works through the queue and answers the worst status found. A KitError from one entry ends
    // the run, and `*status` then stays VTK_STATUS_UNKNOWN because the result is written only at
    // the end.
    return Run([&] {
        Require(status != nullptr);
        *status = VTK_STATUS_UNKNOWN;
        std::shared_ptr<Context> context = FindContext(ctx);
        std::shared_ptr<Validation> queue = FindValidation(validation);
        Require(queue->context == ctx);
        if (queue->entries.empty()) throw KitError(VTK_ERR_NOT_FOUND, "no certificate queued");
        int worst = VTK_STATUS_GOOD;
        // One flag per request: certificates that share a request share its single exchange in
        // this call. The flags are local, so a second call asks the responders again.
        std::vector<bool> exchanged(queue->vaData.size(), false);
        for (const Validation::Entry& entry : queue->entries) {
            int found = VTK_STATUS_UNKNOWN;
            if (entry.vaData >= 0) {
                std::shared_ptr<VaData> vaData = FindVaData(ctx, queue->vaData[entry.vaData]);
                if (!exchanged[entry.vaData]) {
                    ValidateVaData(*context, *vaData);
                    exchanged[entry.vaData] = true;
                }
                // at() throws if the answer gave fewer statuses than the request has entries, so
                // the call fails instead of reading past the end.
                found = vaData->statuses.at(static_cast<size_t>(entry.requestIndex));
            } else {
                // Looked up anew, so for CRLs the settings at validation time count, while an OCSP
                // request keeps the URL it was queued with.
                const VaEntry* va = VaOf(*context, entry.issuer.get());
                if (va == nullptr) throw KitError(VTK_ERR_NO_VA, "no VA named for the issuer");
                const std::string url = UrlFor(*context, *va, entry.certificate.get());
                if (url.empty()) throw KitError(VTK_ERR_NO_CRL_SOURCE, "no distribution point");
                // The cache is used unless the options say otherwise; an entry without options
                // uses it.
                const bool useCache = !va->options || va->options->useCache != 0;
                found = ValidateWithCrl(*context, entry.certificate.get(), entry.issuer.get(), url,
                                        useCache);
            }
            worst = WorseStatus(worst, found);
        }
        *status = worst;
    });
}

int Vtk_ValidationVaDataGetCount(VTK_CTX ctx, VTK_VALIDATION validation, int* count) {
    return Run([&] {
        Require(count != nullptr);
        std::shared_ptr<Validation> queue = FindValidation(validation);
        Require(queue->context == ctx);
        *count = static_cast<int>(queue->vaData.size());
    });
}

int Vtk_ValidationVaDataGetith(VTK_CTX ctx, VTK_VALIDATION validation, int index,
                               VTK_VADATA* vaData) {
    return Run([&] {
        Require(vaData != nullptr);
        *vaData = 0;
        std::shared_ptr<Validation> queue = FindValidation(validation);
        Require(queue->context == ctx);
        // With two requests, 0 and 1 are valid, while -1 and 2 give VTK_ERR_NOT_FOUND and a handle
        // of 0.
        if (index < 0 || static_cast<size_t>(index) >= queue->vaData.size()) {
            throw KitError(VTK_ERR_NOT_FOUND, "no such VA data");
        }
        *vaData = queue->vaData[static_cast<size_t>(index)];
    });
}

int Vtk_VaDataNew(VTK_CTX ctx, int mechanism, VTK_VADATA* vaData) {
    // Makes a request holder outside any validation. It has no URL and no request yet:
    // Vtk_VaDataInfoSet and Vtk_VaDataRequestInit supply them before Vtk_VaDataValidate.
    return Run([&] {
        Require(vaData != nullptr);
        *vaData = 0;
        Require(mechanism == VTK_VM_OCSP);
        std::shared_ptr<Context> context = FindContext(ctx);
        *vaData = NewVaData(ctx, *context, mechanism);
    });
}

int Vtk_VaDataDelete(VTK_CTX ctx, VTK_VADATA vaData) {
    return Run([&] {
        FindVaData(ctx, vaData);
        Table<VaData>().Remove(vaData);
    });
}

int Vtk_VaDataInfoSet(VTK_CTX ctx, VTK_VADATA vaData, const VTK_VA_INFO* info) {
    return Run([&] {
        Require(info != nullptr && info->mechanism == VTK_VM_OCSP);
        std::shared_ptr<VaData> data = FindVaData(ctx, vaData);
        data->url = info->url == nullptr ? "" : info->url;
        // Without a store the optional is emptied, which differs from a store that holds no
        // certificates: that one gives an empty list.
        if (info->vaCerts != 0) {
            data->vaCertificates = StoreCopy(*FindStore(ctx, info->vaCerts));
        } else {
            data->vaCertificates.reset();
        }
    });
}

int Vtk_VaDataRequestInit(VTK_CTX ctx, VTK_VADATA vaData, const VTK_BUFFER* request) {
    // The request is decoded only to prove that it is one; what is kept are the caller's own
    // bytes, unchanged.
    return Run([&] {
        Require(request != nullptr && request->data != nullptr && request->length > 0);
        std::shared_ptr<VaData> data = FindVaData(ctx, vaData);
        const unsigned char* cursor = request->data;
        Owned<OCSP_REQUEST, OCSP_REQUEST_free> decoded(
            d2i_OCSP_REQUEST(nullptr, &cursor, static_cast<long>(request->length)));
        // d2i moves the cursor past what it read, so bytes left over after the request make the
        // whole input invalid.
        if (decoded == nullptr || cursor != request->data + request->length) {
            throw KitError(VTK_ERR_BAD_ARGUMENT, "not an OCSP request");
        }
        data->request.assign(request->data, request->data + request->length);
        // The old answer and its statuses belong to the former request and must not be read
        // against the new one.
        data->answer.reset();
        data->statuses.clear();
    });
}

int Vtk_VaDataHasRequest(VTK_CTX ctx, VTK_VADATA vaData) {
    int has = 0;
    // An error also leaves 0, so a bad handle looks the same as an object without a request.
    Run([&] { has = FindVaData(ctx, vaData)->request.empty() ? 0 : 1; });
    return has;
}

int Vtk_VaDataRequestGetRaw(VTK_CTX ctx, VTK_VADATA vaData, int format, VTK_BUFFER** out) {
    return Run([&] {
        Require(out != nullptr);
        *out = nullptr;
        Require(format == VTK_FORMAT_DER);
        std::shared_ptr<VaData> data = FindVaData(ctx, vaData);
        if (data->request.empty()) throw KitError(VTK_ERR_NO_REQUEST, "no request");
        *out = NewBuffer(data->request);
    });
}

int Vtk_VaDataValidate(VTK_CTX ctx, VTK_VADATA vaData, int index, int* status) {
    return Run([&] {
        Require(status != nullptr);
        *status = VTK_STATUS_UNKNOWN;
        std::shared_ptr<Context> context = FindContext(ctx);
        std::shared_ptr<VaData> data = FindVaData(ctx, vaData);
        // Validates anew on each call, before the index is looked at, so even a call with too high
        // an index does the work.
        ValidateVaData(*context, *data);
        // A negative index asks for the worst of all statuses. With three of them, 2 is the last
        // valid index and 3 gives VTK_ERR_NOT_FOUND, with `*status` left at VTK_STATUS_UNKNOWN.
        if (index < 0) {
            int worst = VTK_STATUS_GOOD;
            for (int found : data->statuses) worst = WorseStatus(worst, found);
            *status = worst;
        } else if (static_cast<size_t>(index) < data->statuses.size()) {
            *status = data->statuses[static_cast<size_t>(index)];
        } else {
            throw KitError(VTK_ERR_NOT_FOUND, "no such request entry");
        }
    });
}

int Vtk_VaDataResponseSingleDetailsGetith(VTK_CTX ctx, VTK_VADATA vaData, int index,
                                          VTK_SINGLE_DETAILS* details) {
    return Run([&] {
        Require(details != nullptr);
        std::shared_ptr<Context> context = FindContext(ctx);
        std::shared_ptr<VaData> data = FindVaData(ctx, vaData);
        // Reads the answer kept in the object and starts no validation itself. The pointer is null
        // while no answer is kept, for instance just after Vtk_VaDataRequestInit.
        SingleDetails(*context, data->answer.get(), index, *details);
    });
}

}  // extern "C"
