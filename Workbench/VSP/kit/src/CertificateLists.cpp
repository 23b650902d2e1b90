// The per-thread lists of trusted roots and CA certificates: the user's CryptoAPI stores
// through the certificate utility, the trust anchors, and the extra certificate files of
// the CRL cache.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

#include "com/com_ptr.h"
#include "com/runtime.h"
#include "crlcache/CrlCacheLayout.h"
#include "log/QvtLog.h"
#include "vsp/KitPreparation.h"
#include "win/files.h"
#include "workbench/IVqWBUtil.h"

namespace qvt::vsp {
namespace {

constexpr char kLogTag[] = QVT_LOG_TAG;
// The extra certificates are small; a larger file is no certificate of ours.
constexpr off_t kMaxExtraFile = off_t{64} * 1024;

// The extra certificate file of a kind in the CRL cache, read only when it is a regular file
// of this user that no one else may write, in a folder of the same kind: a trusted root must
// never come from a file that another user could have planted.
std::optional<Blob> ReadExtraFile(const char* name) {
    const std::string folder = crlcache::CacheFolder();
    const auto privateToUs = [](const struct stat& info) {
        return info.st_uid == geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    };
    struct stat folderInfo {};
    if (lstat(folder.c_str(), &folderInfo) != 0) return std::nullopt;
    if (!S_ISDIR(folderInfo.st_mode) || !privateToUs(folderInfo)) {
        QVT_LOG_WARNING(kLogTag, "%s is not a private folder: its certificates are not read",
                        folder.c_str());
        return std::nullopt;
    }
    const std::string path = folder + "/" + name;
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    win::UniqueFd file(fd);
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || !privateToUs(info) ||
        info.st_size > kMaxExtraFile) {
        QVT_LOG_WARNING(kLogTag, "%s is not a private certificate file: not read", path.c_str());
        return std::nullopt;
    }
    Blob bytes(static_cast<size_t>(info.st_size));
    if (!bytes.empty() && pread(fd, bytes.data(), bytes.size(), 0) != info.st_size) {
        return std::nullopt;
    }
    if (bytes.empty()) return std::nullopt;
    return bytes;
}

Blob Copy(const ZUL_DATA_BLOB& blob) {
    if (blob.pbData == nullptr) return {};
    return Blob(blob.pbData, blob.pbData + blob.cbData);
}

}  // namespace

void AddCertsToList(ValidationThreadData& data, const st_VQ_DATA_BLOB_LIST& certificates,
                    CERT_TYPE kind, const KitSettings& settings) {
    const bool roots = kind == VQ_TRUSTED_CERTS;
    std::vector<Blob>& list = roots ? data.trustedRoots : data.caCerts;
    for (DWORD i = 0; certificates.pListOfBlob != nullptr && i < certificates.dwSizeOfList; ++i) {
        Blob certificate = Copy(certificates.pListOfBlob[i]);
        if (certificate.empty()) continue;
        if (roots && settings.restrictTrust != 0 &&
            std::find(settings.trustAnchors.begin(), settings.trustAnchors.end(), certificate) ==
                settings.trustAnchors.end()) {
            continue;
        }
        list.push_back(std::move(certificate));
    }
    if (settings.restrictTrust == 0) {
        if (std::optional<Blob> extra =
                ReadExtraFile(roots ? crlcache::kExtraRootFile : crlcache::kExtraCaFile)) {
            list.push_back(std::move(*extra));
        }
    }
}

HRESULT Initialise(ValidationThreadData& data, const KitSettings& settings) {
    com::ComPtr<IVqWBUtil> utility;
    HRESULT result = CoCreateInstance(CLSID_VqWBUtil, nullptr, CLSCTX_INPROC_SERVER, IID_IVqWBUtil,
                                      reinterpret_cast<void**>(&utility));
    if (FAILED(result)) {
        QVT_LOG_ERROR(kLogTag,
                      "Initialise: CCertValidation : CoCreateInstance of IWBUtil failed!!!");
        return result;
    }
    for (const CERT_TYPE kind : {VQ_TRUSTED_CERTS, VQ_INTERMEDIATE_CA_CERTS}) {
        st_VQ_DATA_BLOB_LIST list{};
        result = utility->EnumCertsOfSpecifiedType(kind, &list);
        if (FAILED(result)) {
            QVT_LOG_ERROR(
                kLogTag, "Initialise: vq_EnumCertsOfSpecifiedType :: Error in enumcerts of WBUtil");
            return result;
        }
        AddCertsToList(data, list, kind, settings);
        utility->VqWBUtilFree(eVQ_DATA_BLOB_LIST, reinterpret_cast<LPSTR>(&list));
    }
    return S_OK;
}

}  // namespace qvt::vsp
