#include "Kit.h"

#include <climits>

#include "win/time.h"

namespace qvt::vtk {

namespace {

template <class T>
std::shared_ptr<T> FindLive(uint32_t handle) {
    std::shared_ptr<T> object = Table<T>().Find(handle);
    if (object == nullptr) throw KitError(VTK_ERR_BAD_HANDLE, "not a live handle");
    return object;
}

template <class T>
std::shared_ptr<T> FindOf(VTK_CTX context, uint32_t handle) {
    std::shared_ptr<T> object = FindLive<T>(handle);
    if (object->context != context) {
        throw KitError(VTK_ERR_BAD_HANDLE, "a handle of another context");
    }
    return object;
}

}  // namespace

std::shared_ptr<Context> FindContext(VTK_CTX handle) { return FindLive<Context>(handle); }

std::shared_ptr<Certificate> FindCertificate(VTK_CTX context, VTK_CERT handle) {
    return FindOf<Certificate>(context, handle);
}

X509* InitialisedCertificate(VTK_CTX context, VTK_CERT handle) {
    std::shared_ptr<Certificate> certificate = FindCertificate(context, handle);
    if (certificate->x509 == nullptr) {
        throw KitError(VTK_ERR_BAD_CERTIFICATE, "the certificate holds nothing yet");
    }
    // The table keeps the object alive while its handle is live; the caller uses the
    // certificate within its call.
    return certificate->x509.get();
}

std::shared_ptr<CertStore> FindStore(VTK_CTX context, VTK_CERTSTORE handle) {
    return FindOf<CertStore>(context, handle);
}

std::shared_ptr<Validation> FindValidation(VTK_VALIDATION handle) {
    return FindLive<Validation>(handle);
}

std::shared_ptr<VaData> FindVaData(VTK_CTX context, VTK_VADATA handle) {
    return FindOf<VaData>(context, handle);
}

VTK_CERT AddCertificate(VTK_CTX contextHandle, Context& context, X509Ptr certificate) {
    auto object = std::make_shared<Certificate>();
    object->context = contextHandle;
    object->der = DerOf(certificate.get());
    object->x509 = std::move(certificate);
    const VTK_CERT handle = Table<Certificate>().Add(std::move(object));
    if (handle == 0) throw KitError(VTK_ERR_NO_MEMORY, "no certificate handle left");
    context.certificates.push_back(handle);
    return handle;
}

Bytes DerOf(X509* certificate) { return EncodeDer<i2d_X509>(certificate); }

X509Ptr DecodeCertificate(const unsigned char* der, size_t length) {
    if (der == nullptr || length == 0 || length > static_cast<size_t>(LONG_MAX)) return nullptr;
    const unsigned char* cursor = der;
    X509Ptr certificate(d2i_X509(nullptr, &cursor, static_cast<long>(length)));
    // Trailing bytes after the certificate make it no certificate.
    if (certificate != nullptr && cursor != der + length) return nullptr;
    return certificate;
}

time_t Now() { return static_cast<time_t>(win::CurrentUnixTime()); }

void Context::OpenLog(const VTK_LOG_SETTINGS& settings) {
    CloseLog();
    if (settings.open != nullptr && settings.open(settings.userData) != 0) {
        throw KitError(VTK_ERR_LOG, "the log's open callback refused");
    }
    log_ = settings;
}

void Context::CloseLog() {
    if (!log_) return;
    const VTK_LOG_SETTINGS settings = *log_;
    log_.reset();
    if (settings.close != nullptr) settings.close(settings.userData);
}

void Context::Line(int lineType, std::string_view text, int detail) const {
    if (!log_ || log_->write == nullptr || lineType > log_->level) return;
    if (detail != 0 && (log_->detail & detail) == 0) return;
    const std::string line(text);
    log_->write(log_->userData, lineType, line.c_str(), line.size());
}

}  // namespace qvt::vtk
