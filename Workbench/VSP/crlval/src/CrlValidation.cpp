// The check of one certificate against its CRL: the distribution points in turn, the kit's
// fetch or its cache, the provider's own reading of a cached CRL when the kit cannot reach
// the distribution point, a CRL installed for the CA as the last resort, and the record of
// the outcome for the caller.
#include "vsp/CrlValidation.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>
#include <string_view>

#include "CachedCrl.h"
#include "CertificateValue.h"
#include "CrlCacheFolders.h"
#include "CrlDistributionPoint.h"
#include "CrlMessages.h"
#include "KitCertificates.h"
#include "crlcache/CrlCacheLayout.h"
#include "crlcache/CrlCacheNames.h"
#include "log/QvtLog.h"
#include "vqvalutil/vqvalutil.h"
#include "vsp/KitStatus.h"
#include "win/files.h"
#include "win/paths.h"

namespace qvt::vsp {

namespace {

namespace fs = std::filesystem;

constexpr char kLogTag[] = QVT_LOG_TAG;
constexpr char kCachedResponse[] = "Cached response.";
// The kit could not use the distribution point: none usable, a URL it cannot use, the server
// not reached. The provider then reads the CRL the kit found in its cache itself.
constexpr int kUnreachable[] = {VTK_ERR_NO_CRL_SOURCE, VTK_ERR_BAD_URL, VTK_ERR_CONNECT};

bool IsFile(const std::string& path) {
    std::error_code error;
    return !path.empty() && fs::is_regular_file(path, error);
}

// The kit reads a file URL itself, whatever the mode: it never goes on-line for one.
bool IsFileUrl(const std::string& url) {
    constexpr std::string_view kScheme = "file:";
    return url.size() >= kScheme.size() &&
           std::equal(kScheme.begin(), kScheme.end(), url.begin(), [](char a, char b) {
               return a == std::tolower(static_cast<unsigned char>(b));
           });
}

// A kit status that decides: good or revoked, from current information.
bool Decides(DWORD kitStatus) {
    return (kitStatus & (kKitStatusGood | kKitStatusRevoked)) != 0 &&
           (kitStatus & (kKitStatusUnknown | kKitStatusStale | kKitStatusPastNextUpdate)) == 0;
}

// Points the kit's CRL cache at `folder`, made first when missing.
int UseCacheFolder(VTK_CTX context, const std::string& folder) {
    if (folder.empty()) return VTK_ERR_BAD_OPTION;
    if (win::MakeFolders(folder) != ERROR_SUCCESS) {
        QVT_LOG_ERROR(kLogTag, "ValidateCRL: the cache folder %s cannot be made", folder.c_str());
    }
    return Vtk_CtxtSetOption(context, VTK_OPT_CRL_CACHE_DIR, folder.c_str());
}

// The kit's check, run directly or under the progress of an online request.
struct KitCheck {
    VTK_CTX context = 0;
    VTK_VALIDATION validation = 0;
    int status = VTK_STATUS_UNKNOWN;
    int result = VTK_OK;
};

DWORD RunKitCheck(LPVOID argument) {
    auto* check = static_cast<KitCheck*>(argument);
    check->result = Vtk_ValidationValidate(check->context, check->validation, &check->status);
    if (check->result != VTK_OK) {
        QVT_LOG_ERROR(kLogTag, "certValidationWithCRLMech: %s", Vtk_ErrorToString(check->result));
    }
    return static_cast<DWORD>(check->result);
}

// Names the CRL location `url` for the certificate's issuer and queues the certificate.
int setValParams(VTK_CTX context, VTK_VALIDATION validation, VTK_CERT certificate,
                 const std::string& url) {
    VTK_CERT issuer = 0;
    int result = Vtk_CertGetIssuer(context, certificate, &issuer);
    if (result != VTK_OK) return result;
    const VTK_VA_OPTIONS options{0, 1, 0};
    result = Vtk_CtxtSetVaInfo(context, issuer, url.c_str(), VTK_VM_CRL, &options, 0);
    if (result == VTK_OK)
        result = Vtk_ValidationAddCert(context, validation, certificate, issuer, 0);
    Vtk_CertDelete(context, issuer);
    return result;
}

// Runs the kit's check of the queued certificate (the kit status 2 when the kit failed);
// after an online-always success moves the fetched CRLs from the staging area into the
// cache. When the kit named no cached CRL, `cachePath` becomes the cache's CRL of the
// issuer for `url` (or any CRL of the issuer's folders).
int certValidationWithCRLMech(VTK_CTX context, VTK_VALIDATION validation, VTK_CERT certificate,
                              DWORD mode, const st_VQ_VAL_UI* ui,
                              const std::string& certificateName, DWORD* kitStatus,
                              const std::string& url, std::string* cachePath) {
    KitCheck check{context, validation};
    if (mode == 0 || (ui != nullptr && ui->bSilentMode != 0)) {
        RunKitCheck(&check);
    } else {
        validateCertUI(RunKitCheck, &check, ui != nullptr ? ui->lpszOnlineStr : nullptr,
                       certificateName.c_str(), url.c_str(), "CRL");
    }
    *kitStatus = check.result != VTK_OK ? kKitStatusUnknown : static_cast<DWORD>(check.status);
    if (mode == 1 && check.result == VTK_OK) PromoteStagingArea(cachePath);
    if (cachePath->empty()) {
        std::string keyFolder;
        std::string urlHex;
        isCRLcacheDirPresent(context, certificate, &keyFolder);
        if (!keyFolder.empty() && SUCCEEDED(computeHashOfCRLDPUrl(url, &urlHex))) {
            *cachePath = FindCachedCrl(keyFolder, urlHex);
        }
    }
    return check.result;
}

// One CRL check of a certificate (ValidateCRL).
class CrlCheck {
public:
    CrlCheck(VTK_CTX context, VTK_VALIDATION* validation, const ZUL_DATA_BLOB& certificate,
             VTK_CERT handle, const st_VQ_VAL_MECHANISM* mechanism, const st_VQ_VAL_UI* ui,
             const CrlSettings& settings, OnlineQuestion& question, ValidationThreadData& data)
        : context_(context),
          validation_(validation),
          certificate_(certificate.pbData, certificate.pbData + certificate.cbData),
          handle_(handle),
          mechanism_(mechanism),
          ui_(ui),
          settings_(settings),
          question_(question),
          data_(data),
          name_(CertificateName(certificate_)) {}

    int Run(DWORD* status, DWORD* mode);

private:
    // Steps 4 and 5: the kit's check with `url`, then the cached CRL the kit named when it
    // could not reach the distribution point. `ended` tells that no other URL may be tried.
    // The question comes first when the check would go on-line: online when needed, only
    // once the cache has no current CRL that decides.
    int CheckWith(const std::string& url, DWORD* mode, DWORD* kitStatus, bool* ended);
    int RunCheck(const std::string& url, DWORD* mode, DWORD* kitStatus, bool* ended);
    // A CRL installed for the CA (under any of its keys), placed in the cache for the first
    // distribution point (or the default URL) under its escaped URL: that URL, or nothing.
    std::optional<std::string> PlaceInstalledCrl();
    // The outcome into the current GenericResponse; -1 when the issuer's Name cannot be
    // taken for it.
    int Record(int result, DWORD kitStatus, DWORD mode, const std::string& url);
    const Blob& Issuer();

    VTK_CTX context_;
    VTK_VALIDATION* validation_;
    Blob certificate_;
    VTK_CERT handle_;
    const st_VQ_VAL_MECHANISM* mechanism_;
    const st_VQ_VAL_UI* ui_;
    const CrlSettings& settings_;
    OnlineQuestion& question_;
    ValidationThreadData& data_;
    std::string name_;
    std::optional<Blob> issuer_;
};

const Blob& CrlCheck::Issuer() {
    if (!issuer_) {
        issuer_.emplace();
        IssuerCertificate(context_, handle_, &*issuer_);
    }
    return *issuer_;
}

int CrlCheck::CheckWith(const std::string& url, DWORD* mode, DWORD* kitStatus, bool* ended) {
    if (*mode != 0 && !IsFileUrl(url) && question_.Pending(*mode)) {
        if (*mode == 2) {
            // Online when needed: the cache's current CRL answers as it would on-line.
            DWORD offline = 0;
            const int cached = RunCheck(url, &offline, kitStatus, ended);
            if (cached == VTK_OK && offline == 0 && Decides(*kitStatus)) return cached;
            const int off = 0;
            Vtk_CtxtSetOption(context_, VTK_OPT_CRL_CACHE_ONLY, &off);
        }
        question_.Ask(mode);
    }
    return RunCheck(url, mode, kitStatus, ended);
}

int CrlCheck::RunCheck(const std::string& url, DWORD* mode, DWORD* kitStatus, bool* ended) {
    *kitStatus = kKitStatusUnknown;
    *ended = true;
    // Offline, the kit answers from the cache (and file URLs) only.
    if (*mode == 0) {
        const int on = 1;
        UseCacheFolder(context_, CrlCacheFolder());
        Vtk_CtxtSetOption(context_, VTK_OPT_CRL_CACHE_ONLY, &on);
    }
    if (*validation_ != 0) Vtk_ValidationDelete(*validation_);
    *validation_ = Vtk_ValidationNew(context_);
    if (*validation_ == 0) return VTK_ERR_NO_VALIDATION;
    int result = setValParams(context_, *validation_, handle_, url);
    if (result != VTK_OK) {
        QVT_LOG_ERROR(kLogTag, "setValParams: %s", Vtk_ErrorToString(result));
        return result;
    }
    *ended = false;
    data_.crlCachePath.clear();
    data_.crlSignatureError.clear();
    result = certValidationWithCRLMech(context_, *validation_, handle_, *mode, ui_, name_,
                                       kitStatus, url, &data_.crlCachePath);
    const bool unreachable = std::find(std::begin(kUnreachable), std::end(kUnreachable), result) !=
                             std::end(kUnreachable);
    if (unreachable && (*mode == 0 || *mode == 2) && IsFile(data_.crlCachePath)) {
        QVT_LOG_TRACE(kLogTag, "ValidateCRL: reading the cached CRL %s",
                      data_.crlCachePath.c_str());
        const int cached = findCertStatusInLocalCache(data_.crlCachePath, data_.crlSignatureError,
                                                      certificate_, Issuer(), kitStatus);
        if ((*kitStatus & ~kKitStatusPastNextUpdate) != kKitStatusUnknown) {
            result = VTK_OK;
            *mode = 0;
        } else {
            result = cached;
        }
    }
    return result;
}

std::optional<std::string> CrlCheck::PlaceInstalledCrl() {
    std::string keyFolder;
    Blob issuer;
    isCRLcacheDirPresent(context_, handle_, &keyFolder, &issuer);
    if (keyFolder.empty() || issuer.empty()) return std::nullopt;
    // The CRL installed for the certificate's issuer under whichever of its keys signed it:
    // found by the issuer's name and key identifier, signed by a certificate of that name
    // the validation knows (the kit then weighs that signer's right to sign it). Only such a
    // CRL stands in the cache for the issuer.
    std::vector<Blob> signers = {issuer};
    signers.insert(signers.end(), data_.trustedRoots.begin(), data_.trustedRoots.end());
    signers.insert(signers.end(), data_.caCerts.begin(), data_.caCerts.end());
    const std::optional<crlcache::InstalledCrl> installed =
        crlcache::InstalledCrlFor(CrlCacheFolder(), certificate_, signers);
    if (!installed) {
        QVT_LOG_ERROR(kLogTag, "ValidateCRL: no installed CRL of the issuer verifies");
        return std::nullopt;
    }
    std::string first;
    bool more = false;
    if (GetCRLDP(context_, mechanism_, handle_, &first, ui_, &more, 0, 0, settings_) != VTK_OK) {
        return std::nullopt;
    }
    if (first.empty()) first = kDefaultCrlUrl;
    const std::string escaped = URLEscape(first);
    std::string urlHex;
    if (FAILED(computeHashOfCRLDPUrl(escaped, &urlHex))) return std::nullopt;
    copyCRLInValicertDir(installed->folder, keyFolder + urlHex);
    return escaped;
}

int CrlCheck::Record(int result, DWORD kitStatus, DWORD mode, const std::string& url) {
    if (data_.currentResponse < 0 ||
        static_cast<size_t>(data_.currentResponse) >= data_.responses.size()) {
        return result;
    }
    GenericResponse& record = *data_.responses[static_cast<size_t>(data_.currentResponse)];
    record.kind = 3;
    record.statusWord = kitStatus;
    if (result != VTK_OK) return result;
    const std::optional<std::vector<BYTE>> issuerName =
        CertificateValue(certificate_, AUCV_ISSUER_NAME);
    if (!issuerName) return -1;
    FileIdentity identity;
    const std::optional<std::string> crl = ReadWholeFile(data_.crlCachePath, &identity);
    if (!crl) {
        QVT_LOG_ERROR(kLogTag, "ValidateCRL: the CRL %s cannot be read",
                      data_.crlCachePath.c_str());
        return result;
    }
    record.crl.assign(crl->begin(), crl->end());
    record.crlFile = data_.crlCachePath;
    record.crlIdentity = identity;
    record.issuerName = *issuerName;
    record.url = mode == 0 ? kCachedResponse : url;
    return result;
}

int CrlCheck::Run(DWORD* status, DWORD* mode) {
    int k = 0;
    std::string url;
    DWORD kitStatus = kKitStatusUnknown;
    int result = VTK_OK;
    for (;;) {
        bool more = false;
        result = GetCRLDP(context_, mechanism_, handle_, &url, ui_, &more, k, *mode, settings_);
        if (result != VTK_OK) break;
        if (url.empty()) {
            if (more) {
                ++k;
                continue;
            }
            if (*mode == 0 || *mode == 2) {
                const int on = 1;
                QVT_LOG_TRACE(kLogTag, "setValParams : CRL - OFF LINE ONLY");
                Vtk_CtxtSetOption(context_, VTK_OPT_CRL_CACHE_ONLY, &on);
            }
            url = kDefaultCrlUrl;
            *mode = 0;
        }
        bool ended = false;
        result = CheckWith(url, mode, &kitStatus, &ended);
        if (!ended && result != VTK_OK && more) {
            ++k;
            continue;
        }
        // The last resort, once: the CRL installed for the CA.
        if (!ended && result != VTK_OK) {
            if (std::optional<std::string> placed = PlaceInstalledCrl()) {
                url = std::move(*placed);
                *mode = 0;
                result = CheckWith(url, mode, &kitStatus, &ended);
            }
        }
        break;
    }
    if (result != VTK_OK) {
        QVT_LOG_ERROR(kLogTag, "ValidateCRL : CRL Validation Failed %d", result);
        // GetCRLDP has shown its own failure.
        if (result != kCrlNoDistributionPoint) showCRLError(result, ui_, name_, url.c_str());
        kitStatus = kKitStatusUnknown;
    }
    if (Record(result, kitStatus, *mode, url) == -1) return -1;
    *status = MapKitStatus(kitStatus, *status);
    return result;
}

int ValidateCRL(VTK_CTX context, VTK_VALIDATION* validation, const ZUL_DATA_BLOB& certificate,
                VTK_CERT certificateHandle, const st_VQ_VAL_MECHANISM* mechanism, DWORD* status,
                DWORD* mode, const st_VQ_VAL_UI* ui, const CrlSettings& settings,
                OnlineQuestion& question) {
    ValidationThreadData* data = GetTLSData();
    if (data == nullptr) return -1;
    CrlCheck check(context, validation, certificate, certificateHandle, mechanism, ui, settings,
                   question, *data);
    return check.Run(status, mode);
}

}  // namespace

int ValidateWithCRL(VTK_CTX context, VTK_VALIDATION* validation, const ZUL_DATA_BLOB& certificate,
                    VTK_CERT certificateHandle, const st_VQ_VAL_MECHANISM* mechanism, DWORD* status,
                    DWORD* mode, const st_VQ_VAL_UI* ui, const CrlSettings& settings,
                    OnlineQuestion& question) {
    // Online-always checks fetch into the staging area, the others work in the cache.
    const int option = UseCacheFolder(context, *mode == 1 ? CrlStagingFolder() : CrlCacheFolder());
    const int result = ValidateCRL(context, validation, certificate, certificateHandle, mechanism,
                                   status, mode, ui, settings, question);
    if (result != VTK_OK) {
        *status = (*status & ~VAL_STATUS_REVOCATION_BITS) | VAL_STATUS_UNKNOWN;
        return result;
    }
    return option;
}

bool AsksBeforeOnline(DWORD mode, const st_VQ_VAL_UI* ui) {
    if (mode == 2) return ui == nullptr || ui->bSilentMode == 0;
    if (mode == 1) {
        return ui == nullptr || (ui->bSilentMode == 0 && ui->pbShowOnlinePrompt != nullptr &&
                                 *ui->pbShowOnlinePrompt != 0);
    }
    return false;
}

void promptUIForOnlineVal(const ZUL_DATA_BLOB& certificate, DWORD* mode, const st_VQ_VAL_UI* ui) {
    if (!AsksBeforeOnline(*mode, ui)) return;
    const std::string name =
        CertificateName({certificate.pbData, certificate.pbData + certificate.cbData});
    const BYTE online =
        DisplayCertValOnlinePrompt(ui != nullptr ? ui->lpszOnlinePromptStr : nullptr, name.c_str(),
                                   ui != nullptr ? ui->pbShowOnlinePrompt : nullptr);
    if (online == 0) *mode = 0;
}

bool OnlineQuestion::Pending(DWORD mode) const {
    return certificate_ != nullptr && AsksBeforeOnline(mode, ui_);
}

void OnlineQuestion::Ask(DWORD* mode) {
    if (!Pending(*mode)) return;
    promptUIForOnlineVal(*certificate_, mode, ui_);
    certificate_ = nullptr;
}

}  // namespace qvt::vsp
