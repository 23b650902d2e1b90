#include "Kit.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>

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

// The certificates decoded lately, by their DER. The same ones come back in every validation
// (the trusted roots, the CA certificates, the certificate itself), and decoding one, its
// public key above all, costs more than the rest of its use. A decoded certificate is never
// changed (what OpenSSL works out of it later it keeps under its own lock), so one object
// serves every context and thread at once, as certificates shared between the kit's objects
// already do. A few dozen are kept; the least recently used goes first.
class DecodedCertificates {
public:
    // OpenSSL starts first, so that its clean-up at exit comes after this one's.
    DecodedCertificates() { OPENSSL_init_crypto(0, nullptr); }

    X509Ptr Find(const unsigned char* der, size_t length) {
        std::lock_guard lock(mutex_);
        for (Entry& entry : entries_) {
            if (entry.der.size() == length && std::memcmp(entry.der.data(), der, length) == 0) {
                entry.lastUse = ++uses_;
                return ShareCertificate(entry.certificate.get());
            }
        }
        return nullptr;
    }

    void Keep(const unsigned char* der, size_t length, X509* certificate) {
        Entry fresh{Bytes(der, der + length), ShareCertificate(certificate), 0};
        std::lock_guard lock(mutex_);
        fresh.lastUse = ++uses_;
        if (entries_.size() < kMaxKept) {
            entries_.push_back(std::move(fresh));
            return;
        }
        *std::min_element(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
            return a.lastUse < b.lastUse;
        }) = std::move(fresh);
    }

private:
    static constexpr size_t kMaxKept = 32;

    struct Entry {
        Bytes der;
        X509Ptr certificate;
        uint64_t lastUse;
    };

    std::mutex mutex_;
    std::vector<Entry> entries_;
    uint64_t uses_ = 0;
};

DecodedCertificates& Decoded() {
    static DecodedCertificates certificates;
    return certificates;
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
    if (X509Ptr known = Decoded().Find(der, length)) return known;
    const unsigned char* cursor = der;
    X509Ptr certificate(d2i_X509(nullptr, &cursor, static_cast<long>(length)));
    // Trailing bytes after the certificate make it no certificate.
    if (certificate == nullptr || cursor != der + length) return nullptr;
    Decoded().Keep(der, length, certificate.get());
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
