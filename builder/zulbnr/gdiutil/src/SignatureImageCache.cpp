// The signature-image cache: the folder in the user's profile, the entry names made from the
// certificate's SHA-1 digest through the signing facade, and the entry files.
#include "gdiutil/SignatureImageCache.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string_view>
#include <vector>

#include "engine/CertHelpers.h"
#include "facades/UnionFacades.h"
#include "log/QvtLog.h"
#include "win/files.h"
#include "win/hex.h"
#include "win/paths.h"
#include "win/profile.h"
#include "win/sync.h"

namespace qvt::gdiutil {
namespace {

constexpr DWORD kTokenRead = READ_CONTROL | TOKEN_QUERY;
// An entry's file name: 40 hex digits and ".sig" or ".bmp".
constexpr size_t kEntryNameLength = 44;

// The upper-case hex SHA-1 of the bytes, asked of the signing facade's providers.
HRESULT DigestHex(std::span<const BYTE> bytes, std::string* hex) {
    // Release runs on success and failure alike, before the result is looked at. A digest of any
    // length but 20 bytes is refused, because the entry name relies on exactly 40 hex digits.
    facades::CUnionSign sign;
    HRESULT hr = sign.CreateInstances();
    std::vector<BYTE> digest;
    if (SUCCEEDED(hr)) hr = engine::Sha1DigestOf(sign, bytes, &digest);
    sign.Release();
    if (FAILED(hr) || digest.size() != 20) return E_FAIL;
    *hex = win::BytesToHexUpper(digest);
    return S_OK;
}

// Replaces the file by the bytes; false when it cannot be written.
bool WriteEntryPart(const std::string& windowsPath, std::span<const BYTE> bytes) {
    const std::string path = win::MapPath(windowsPath);
    const std::string_view data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const DWORD error = path.empty() ? GetLastError() : win::ReplaceFile(path, data);
    if (error != ERROR_SUCCESS) {
        QVT_LOG_ERROR(QVT_LOG_TAG, "CacheSignatureImage: %s not written, error %u",
                      windowsPath.c_str(), static_cast<unsigned>(error));
        return false;
    }
    return true;
}

}  // namespace

bool GetProfileDirectoryFromToken(std::string* directory) {
    HANDLE token = nullptr;
    // TRUE checks the access against the process's own identity, not the one the thread
    // impersonates. The process token is tried whenever the thread's cannot be opened.
    if (!OpenThreadToken(GetCurrentThread(), kTokenRead, TRUE, &token) &&
        !OpenProcessToken(GetCurrentProcess(), kTokenRead, &token)) {
        return false;
    }
    char buffer[MAX_PATH] = {};
    DWORD size = MAX_PATH;
    const BOOL found = GetUserProfileDirectory(token, buffer, &size);
    // Closed before the result is tested, so that neither return leaks the handle.
    CloseHandle(token);
    if (!found) return false;
    *directory = buffer;
    return true;
}

void AppendCSSigFolder(std::string* path) {
    // mkdir makes one level at a time, so the parent comes first. The path grows in its Windows
    // form and is mapped anew for each level; an existing folder is the normal case and is not
    // logged.
    for (const char* level : {"\\QVT Credentials", "\\CSSig"}) {
        *path += level;
        const std::string folder = win::MapPath(*path);
        if (!folder.empty() && ::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
            QVT_LOG_ERROR(QVT_LOG_TAG, "AppendCSSigFolder: %s not created, errno %d", path->c_str(),
                          errno);
        }
    }
    *path += "\\";
}

bool GetUserProfileFolder(std::string* folder) {
    std::string directory;
    if (!GetProfileDirectoryFromToken(&directory)) return false;
    AppendCSSigFolder(&directory);
    // With a MAX_PATH of 260, a folder of 215 characters passes (215 + 44 = 259, leaving room for
    // the terminator) and one of 216 does not. The folders have already been created by then.
    if (directory.size() + kEntryNameLength >= MAX_PATH) return false;
    *folder = std::move(directory);
    return true;
}

HRESULT CacheSignatureImage(std::span<const BYTE> signatureData,
                            std::span<const BYTE> signatureBitmap,
                            std::span<const BYTE> certificate) {
    QVT_LOG_TRACE(QVT_LOG_TAG, "Entered CacheSignatureImage: data %zu, bitmap %zu bytes",
                  signatureData.size(), signatureBitmap.size());
    // Both values are checked before anything is touched. S_OK here means skipped and S_FALSE
    // means written; SUCCEEDED holds for both, so a caller that cares must compare the code
    // itself.
    if (signatureData.size() > kMaxCachedValue || signatureBitmap.size() > kMaxCachedValue) {
        QVT_LOG_WARNING(QVT_LOG_TAG, "CacheSignatureImage: value above the cache's limit");
        return S_OK;
    }
    std::string folder;
    if (!GetUserProfileFolder(&folder)) return E_FAIL;
    std::string hex;
    // The name comes from the certificate alone, so a later signature by the same certificate
    // replaces the entry.
    if (FAILED(DigestHex(certificate, &hex))) return E_FAIL;

    const std::string entry = folder + hex;
    bool written = WriteEntryPart(entry + ".sig", signatureData);
    if (!signatureBitmap.empty()) {
        // The write stands before the && so that the bitmap is still written when the .sig part
        // failed; one failed part is enough for E_FAIL.
        written = WriteEntryPart(entry + ".bmp", signatureBitmap) && written;
    } else {
        // The error_code form does not throw for a file system error, and a failed removal does
        // not change the result.
        std::error_code ignored;
        std::filesystem::remove(win::MapPath(entry + ".bmp"), ignored);
    }
    return written ? S_FALSE : E_FAIL;
}

}  // namespace qvt::gdiutil
