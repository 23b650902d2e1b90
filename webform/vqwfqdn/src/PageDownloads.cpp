/*
 * Fetches the pages to be signed, their images and receipt templates into the archive, a tree of
 * the root, a folder per form hash, one per session and one per signature number. The public
 * methods first set the status to success, then check the names that become folders or files, take
 * the root from archive_ and download through DownloadFile or gDownLoadResource. Failures come
 * back as an empty string or FALSE, with most reasons left in state_.status. List files and new
 * page folders change only under ArchiveLock, since several processes may share one archive.
 */
#include "PageDownloads.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <vector>

#include "vqwfqdn/DownloadEngine.h"
#include "WfqRequests.h"
#include "log/DirectLog.h"
#include "resource.h"
#include "vqwfqdn/WfqResults.h"
#include "win/files.h"
#include "win/paths.h"
#include "win/reg_key.h"

namespace qvt::vqwfqdn {

namespace {

constexpr char kTag[] = "VQWFQDN";
constexpr char kInstallKey[] = "Software\\Quenda Technologies\\Quenda WFQ";
// The install folder is read in 257 bytes with the terminator.
constexpr size_t kMaxInstallFolder = 256;
// The list files grow by a line per page folder; a larger one is not ours to append to.
constexpr size_t kMaxListFile = 64u << 20;

// Joins follow the style of the path at hand, as roots may come as Linux paths or as drive paths.
char Separator(const std::string& path) { return IsLinuxPath(path) ? '/' : '\\'; }

bool IsFolder(const std::string& path) {
    const std::string mapped = win::MapPath(path);
    std::error_code error;
    // A path that cannot be mapped counts as no folder, and the error_code overload turns a failed
    // lookup into false instead of an exception.
    return !mapped.empty() && std::filesystem::is_directory(mapped, error);
}

bool Exists(const std::string& path) {
    const std::string mapped = win::MapPath(path);
    std::error_code error;
    return !mapped.empty() && std::filesystem::exists(mapped, error);
}

// Makes one folder level; true when it is there afterwards.
bool MakeFolder(const std::string& path) {
    const std::string mapped = win::MapPath(path);
    if (mapped.empty()) return false;
    std::error_code error;
    std::filesystem::create_directory(mapped, error);
    // The result of create_directory is not used, since it is false for a folder that already
    // exists. Asking afterwards also accepts one that another process made in the same moment. The
    // parent has to exist.
    return IsFolder(path);
}

// The archive folder's lock (flock on the folder itself): held while its list files change
// and while a page folder is made, so that pages archived at once by several processes each
// keep their line and their folder.
class ArchiveLock {
public:
    // Waits until the lock is free. Each object opens the folder itself and flock belongs to that
    // open description, so two threads of one process exclude each other too.
    explicit ArchiveLock(const std::string& mappedFolder)
        : fd_(open(mappedFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        // A signal can interrupt the wait, and then it is taken up again.
        while (fd_ && flock(fd_.Get(), LOCK_EX) != 0 && errno == EINTR) {
        }
    }

private:
    win::UniqueFd fd_;  // closing it lets go of the lock
};

// Whether the list file's text holds `line` as one of its lines.
bool HoldsLine(const std::string& text, const std::string& line) {
    // A hit inside a longer line does not count: the text before it must be the start or a line
    // end. The callers' lines end in "\r\n", so the end is compared as well, and "ab x" is not
    // found in "ab xy".
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) {
        if (at == 0 || text[at - 1] == '\n') return true;
    }
    return false;
}

// One template under its two names, for HTML and for PDF documents.
struct TemplateRow {
    const char* html;
    const char* pdf;
};
constexpr TemplateRow kTemplates[] = {
    {"RptPHost.htm", "PdfPHost.htm"},   {"RptHost.htm", "PdfHost.htm"},
    {"Receipt.htm", "PdfRcpt.htm"},     {"PReceipt.htm", "PPdfRcpt.htm"},
    {"e-Tarvisk.gif", "e-Tarvisk.gif"},
};

// The "file:" URL of a downloaded page: "file://" and the path for a Linux path; for a drive
// path "file:///" and the path with "|" for ":" and "/" for "\".
std::string FileUrl(std::string path) {
    if (IsLinuxPath(path)) return "file://" + path;
    std::replace(path.begin(), path.end(), ':', '|');
    std::replace(path.begin(), path.end(), '\\', '/');
    return "file:///" + path;
}

// Empty pieces are dropped: "a.gif;;b.gif;" gives two names and an empty string gives none. With
// no further ';' end becomes the length, start goes one past it and the loop stops.
std::vector<std::string> ImageNames(const std::string& images) {
    std::vector<std::string> names;
    size_t start = 0;
    while (start <= images.size()) {
        size_t end = images.find(';', start);
        if (end == std::string::npos) end = images.size();
        if (end > start) names.push_back(images.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

}  // namespace

// Must pass before a name is joined to a path, so that it stays a single level below its folder.
// The refused name goes into the status.
bool CPageDownloads::CheckComponent(const std::string& name) {
    if (IsPathComponent(name)) return true;
    QVT_DIRECT_ERROR(kTag, "Refused as a folder or file name : %s", name.c_str());
    state_.status.SetComposed(IDS_CANNOT_CREATE_FOLDER, name);
    return false;
}

// A missing password and a refusal by the server have texts of their own; for other failures the
// caller names what it was loading.
void CPageDownloads::SetDownloadStatus(HRESULT hr, UINT otherwise) {
    if (hr == result::kNoCredentials) {
        state_.status.SetStatus(IDS_NO_PASSWORD);
    } else if (hr == result::kForbidden) {
        state_.status.SetStatus(IDS_FORBIDDEN);
    } else {
        state_.status.SetStatus(otherwise);
    }
}

// folder comes in as the folder and goes out as the full path of the file, also on failure, so
// callers that still need the folder pass a copy. The download may change the path further, as
// with another extension for a foreign receipt.
bool CPageDownloads::DownloadFile(const std::string& downloadPage, const std::string& configId,
                                  const std::string& sessionId, LONG type, std::string* folder,
                                  const std::string& fileName, bool overwrite, LONG currSignature) {
    *folder += Separator(*folder);
    *folder += fileName;
    // Without overwrite an existing file is taken as it is and no request is made.
    if (!overwrite && Exists(*folder)) return true;
    const std::string url =
        ConstructUrl(downloadPage, configId, sessionId, std::to_string(type), "", currSignature);
    const HRESULT hr = gDownLoadResource(DownloadProfile{state_.userAgent, true, true}, url, folder,
                                         type, 0, nullptr);
    // Non-negative codes count as success, not S_OK alone.
    if (hr >= 0) return true;
    QVT_DIRECT_ERROR(kTag, "gDownLoadResource function is failed , file : %s , hr : %x",
                     folder->c_str(), static_cast<unsigned>(hr));
    SetDownloadStatus(hr, IDS_SEPAGE_DOWNLOAD);
    return false;
}

// Creates one level and extends folder in place, so on failure the status shows the full path. An
// empty name creates the folder itself, which is how the callers make the root.
bool CPageDownloads::MakeSubFolder(std::string* folder, const std::string& name) {
    if (!name.empty()) {
        *folder += Separator(*folder);
        *folder += name;
    }
    if (MakeFolder(*folder)) return true;
    QVT_DIRECT_ERROR(kTag, "Cannot create folder : %s", folder->c_str());
    state_.status.SetComposed(IDS_CANNOT_CREATE_FOLDER, *folder);
    return false;
}

// Returns false only when the install folder cannot be found. A template that fails to copy leaves
// a status and the loop goes on with the rest.
bool CPageDownloads::CopyFilesfromInstallDir(const std::string& targetFolder, LONG docType,
                                             bool pdfNames) {
    win::RegKey key;
    if (key.Open(HKEY_LOCAL_MACHINE, kInstallKey, KEY_READ) != ERROR_SUCCESS) {
        state_.status.SetStatus(IDS_TEMPLATE_KEY);
        return false;
    }
    std::string install;
    for (const char* name : {"PlugInInstallDirectory", "InstallDirectory"}) {
        const auto value = key.ReadString(name);
        // A value that is missing or too long passes the turn to the second name. One that is
        // present but empty ends the search and leads to IDS_TEMPLATE_KEY.
        if (value && value->size() <= kMaxInstallFolder) {
            install = *value;
            break;
        }
    }
    if (install.empty()) {
        state_.status.SetStatus(IDS_TEMPLATE_KEY);
        return false;
    }
    const bool pdf = docType == 1;
    for (const TemplateRow& row : kTemplates) {
        const std::string source = install + Separator(install) + (pdf ? row.pdf : row.html);
        // Without pdfNames the PDF template is stored under the HTML name: for docType 1
        // PdfHost.htm becomes RptHost.htm, so the signature folder has the same file names for
        // both kinds.
        const std::string target =
            targetFolder + Separator(targetFolder) + (pdf && pdfNames ? row.pdf : row.html);
        // TRUE makes the copy fail when the target exists, so templates already there are kept.
        if (!CopyFile(source.c_str(), target.c_str(), TRUE)) {
            QVT_DIRECT_ERROR(kTag, "error copying file : %s to %s", source.c_str(), target.c_str());
            state_.status.SetStatus(IDS_TEMPLATE_FILES);
        }
    }
    return true;
}

// Fills a folder under a temporary name and then renames it, so that the page folder appears
// complete or not at all. The caller must hold ArchiveLock, since the cleanup would otherwise
// delete a folder another process is still filling.
bool CPageDownloads::MakePageFolder(const std::string& root, const std::string& formUrlHash,
                                    LONG docType) {
    const std::string mappedRoot = win::MapPath(root);
    const std::string pageFolder = root + "/" + formUrlHash;
    const std::string partial = "." + formUrlHash + ".";
    std::error_code error;
    // What a process killed while it made this folder left (the lock keeps out any other).
    for (const auto& entry : std::filesystem::directory_iterator(mappedRoot, error)) {
        const std::string name = entry.path().filename().string();
        // mkdtemp adds exactly 6 characters, so for the hash "ab" leftovers start with ".ab." and
        // are 10 long. The length test spares longer names with the same beginning.
        if (name.size() == partial.size() + 6 && name.starts_with(partial)) {
            std::filesystem::remove_all(entry.path(), error);
        }
    }
    // Made inside the root so that the rename stays within one file system, where it is a single
    // step.
    std::string made = mappedRoot + "/" + partial + "XXXXXX";
    if (mkdtemp(made.data()) == nullptr) {
        QVT_DIRECT_ERROR(kTag, "Cannot create folder : %s", pageFolder.c_str());
        state_.status.SetComposed(IDS_CANNOT_CREATE_FOLDER, pageFolder);
        return false;
    }
    // The mode a folder made plainly has (mkdtemp makes it 0700).
    const mode_t files = win::DocumentFileMode();
    // Moves each read bit to the search bit of the same class: 0644 gives 0755 and 0640 gives
    // 0750. Without it, others who may read the files could not enter the folder.
    chmod(made.c_str(), files | ((files & 0444) >> 2));
    if (!CopyFilesfromInstallDir(made, docType, true)) {
        std::filesystem::remove_all(made, error);
        state_.status.SetStatus(IDS_TEMPLATE_FILES);
        return false;
    }
    if (rename(made.c_str(), win::MapPath(pageFolder).c_str()) != 0) {
        QVT_DIRECT_ERROR(kTag, "Cannot create folder : %s", pageFolder.c_str());
        std::filesystem::remove_all(made, error);
        state_.status.SetComposed(IDS_CANNOT_CREATE_FOLDER, pageFolder);
        return false;
    }
    return true;
}

// Reads the file, adds the line and replaces the file as a whole. The caller holds ArchiveLock, or
// two processes could start from the same text and one line would be lost. Returns a Win32 code.
DWORD CPageDownloads::AppendLine(const std::string& file, const std::string& line) {
    const std::string mapped = win::MapPath(file);
    if (mapped.empty()) return GetLastError();
    std::vector<uint8_t> bytes;
    const DWORD read = win::ReadRegularFile(mapped, kMaxListFile, bytes);
    // A file that does not exist yet counts as empty; any other read error stops here, before the
    // old content could be replaced.
    if (read != ERROR_SUCCESS && read != ERROR_FILE_NOT_FOUND) return read;
    std::string data(bytes.begin(), bytes.end());
    // Makes a repeated call harmless, for instance after a process ended between the lines and the
    // folder.
    if (HoldsLine(data, line)) return ERROR_SUCCESS;
    data += line;
    return win::ReplaceFile(mapped, data, win::DocumentFileMode());
}

bool CPageDownloads::AddToURLFile(const std::string& root, const std::string& documentUrl,
                                  const std::string& formUrlHash) {
    const std::string file = root + Separator(root) + "URL.txt";
    if (AppendLine(file, formUrlHash + " " + documentUrl + "\r\n") != ERROR_SUCCESS) {
        QVT_DIRECT_ERROR(kTag, "Error creating URL.txt file,filename : %s ", file.c_str());
        state_.status.SetStatus(IDS_ARCHIVE_CREATE);
        return false;
    }
    return true;
}

bool CPageDownloads::AddToWFQURLFile(const std::string& root, const std::string& downloadPage,
                                     const std::string& formUrlHash) {
    const std::string file = root + Separator(root) + "wfqurls.txt";
    const size_t slash = downloadPage.rfind('/');
    // Keeps the address up to its last slash, without the slash: "x/forms/get" is stored as
    // "x/forms".
    const std::string address =
        slash == std::string::npos ? downloadPage : downloadPage.substr(0, slash);
    const DWORD error = AppendLine(file, formUrlHash + " " + address + "\r\n");
    // The code is told apart for the log and the status, though DownloadSEPageEx replaces that
    // status with its own.
    if (error == ERROR_SUCCESS) return true;
    if (error == ERROR_DISK_FULL) {
        QVT_DIRECT_ERROR(kTag, "There is no space on Hard drive : %s", file.c_str());
        state_.status.SetStatus(IDS_ARCHIVE_CREATE);
    } else if (error == ERROR_ACCESS_DENIED) {
        QVT_DIRECT_ERROR(kTag, "Access denied %s", file.c_str());
        state_.status.SetStatus(IDS_ARCHIVE_CREATE);
    } else {
        QVT_DIRECT_ERROR(kTag, "Error creating wfqurls.txt file,filename : %s ", file.c_str());
        state_.status.SetStatus(IDS_FILE_SYSTEM);
    }
    return false;
}

// Returns what is to be opened: for docType 1 the encoded server address of the PDF, otherwise the
// file URL of the saved page. An empty string means failure.
std::string CPageDownloads::DownloadSEPageEx(const std::string& documentUrl,
                                             const std::string& downloadPage,
                                             const std::string& configId,
                                             const std::string& sessionId,
                                             const std::string& formUrlHash, LONG currSignature,
                                             LONG docType, LONG archive) {
    QVT_DIRECT_TRACE(kTag, "Inside function DownloadSEPageEx. Document type : %ld, archive : %ld",
                     static_cast<long>(docType), static_cast<long>(archive));
    state_.status.SetText(kSuccess);
    if (!CheckComponent(formUrlHash) || !CheckComponent(sessionId)) return {};
    // archive goes in by address, so the tests of it below use the value this call leaves there.
    std::string root = archive_.DoRegistrySettings(&archive);
    if (root.empty()) {
        state_.status.SetStatus(IDS_ARCHIVE_PATH);
        return {};
    }
    std::replace(root.begin(), root.end(), '\\', '/');
    if (!MakeSubFolder(&root, "")) return {};

    const std::string pageFolder = root + "/" + formUrlHash;
    if (!IsFolder(pageFolder)) {
        // The lines first, then the folder whole: a process killed on the way leaves no
        // folder, and the next one writes what is missing.
        const ArchiveLock lock(win::MapPath(root));
        if (Exists(pageFolder) && !IsFolder(pageFolder)) {
            state_.status.SetComposed(IDS_CANNOT_CREATE_FOLDER, pageFolder);
            return {};
        }
        // Asked again under the lock, because another process may have made the folder between the
        // first test and the lock. The first test spares the lock for pages that are already
        // archived.
        if (!IsFolder(pageFolder)) {
            // Only archived pages enter the two lists; with archive 0 the folder is made without
            // them.
            if (archive != 0 && (!AddToURLFile(root, documentUrl, formUrlHash) ||
                                 !AddToWFQURLFile(root, downloadPage, formUrlHash))) {
                state_.status.SetStatus(IDS_ARCHIVE_UPDATE);
                return {};
            }
            if (!MakePageFolder(root, formUrlHash, docType)) return {};
        }
    }
    if (archive != 0) {
        // A receipt template that does not arrive leaves its status; the page still comes.
        std::string receipt = pageFolder;
        DownloadFile(downloadPage, configId, "0", reqtype::kReceiptTemplate, &receipt,
                     "ReceiptTemplate.htm", true, 0);
    }
    std::string sessionFolder = pageFolder;
    if (!MakeSubFolder(&sessionFolder, sessionId)) return {};

    const bool pdf = docType == 1;
    std::string answer;
    if (pdf) {
        std::string document = sessionFolder;
        if (!DownloadFile(downloadPage, configId, sessionId, reqtype::kPdfPage, &document,
                          "SignEnabledPage.pdf", true, currSignature)) {
            return {};
        }
        // Built now but returned only after the signature files and the registrations have
        // succeeded.
        answer =
            EncodeUrl(ConstructUrl(downloadPage, configId, sessionId,
                                   std::to_string(reqtype::kPdfPageAddress), "", currSignature));
    }
    std::string signatureFolder = sessionFolder;
    if (!MakeSubFolder(&signatureFolder, std::to_string(currSignature))) return {};

    if (pdf) {
        if (!CopyFilesfromInstallDir(signatureFolder, 1, false)) {
            state_.status.SetStatus(IDS_TEMPLATE_FILES);
            return {};
        }
        std::string clientSig = signatureFolder;
        if (!DownloadFile(downloadPage, configId, sessionId, reqtype::kClientSignature, &clientSig,
                          "ClientSig.txt", true, currSignature)) {
            return {};
        }
        // Added after the download, so it marks only the registered path and not the file's name.
        if (archive == 2 && clientSig.find('?') == std::string::npos) clientSig += "?ViewArch";
        // Three entries under the session's id. The first that fails ends the chain, and no page
        // is returned.
        if (!archive_.RegisterPDFPath(clientSig, sessionId, "PAGE") ||
            !archive_.RegisterPDFPath(std::to_string(archive), sessionId, "ARCHIVE_MODE") ||
            !archive_.RegisterPDFPath(state_.userAgent, sessionId, "UserAgent")) {
            return {};
        }
        return answer;
    }
    std::string page = signatureFolder;
    if (!DownloadFile(downloadPage, configId, sessionId, reqtype::kPage, &page,
                      "SignEnabledPage.htm", true, currSignature)) {
        return {};
    }
    return FileUrl(page);
}

// Stops at the first image that fails and leaves those already saved. An empty list still creates
// the folder and gives TRUE.
BOOL CPageDownloads::DownloadPageImagesEx(const std::string& downloadPage,
                                          const std::string& configId, const std::string& sessionId,
                                          const std::string& formUrlHash,
                                          const std::string& imageString, LONG archive) {
    QVT_DIRECT_TRACE(kTag, "Inside function DownloadPageImagesEx. Images : %s",
                     imageString.c_str());
    state_.status.SetText(kSuccess);
    if (!IsPathComponent(formUrlHash)) {
        state_.status.SetStatus(IDS_CANNOT_CREATE_FOLDER);
        return FALSE;
    }
    const std::vector<std::string> images = ImageNames(imageString);
    // The whole list is checked before a folder is made or a request sent, so one bad name means
    // nothing is fetched.
    for (const std::string& image : images) {
        if (!IsPathComponent(image)) {
            QVT_DIRECT_ERROR(kTag, "Refused as an image name : %s", image.c_str());
            state_.status.SetStatus(IDS_IMAGES_DOWNLOAD);
            return FALSE;
        }
    }
    std::string folder = archive_.DoRegistrySettings(&archive);
    if (folder.empty()) return FALSE;
    if (!MakeSubFolder(&folder, "") || !MakeSubFolder(&folder, formUrlHash)) {
        state_.status.SetStatus(IDS_CANNOT_CREATE_FOLDER);
        return FALSE;
    }
    folder += "/";
    for (const std::string& image : images) {
        // A fresh copy for each image, because the download may change the name it is given.
        std::string target = folder + image;
        const std::string url = ConstructUrl(downloadPage, configId, sessionId,
                                             std::to_string(reqtype::kImage), image, 0);
        const HRESULT hr = gDownLoadResource(DownloadProfile{state_.userAgent, true, true}, url,
                                             &target, reqtype::kImage, 0, nullptr);
        if (hr < 0) {
            QVT_DIRECT_ERROR(kTag, "gDownLoadResource function is failed , file : %s , hr : %x",
                             target.c_str(), static_cast<unsigned>(hr));
            SetDownloadStatus(hr, IDS_IMAGES_DOWNLOAD);
            return FALSE;
        }
    }
    return TRUE;
}

// Returns the template's path, not a URL. A template already in the folder, such as one
// DownloadSEPageEx saved, is used without a new request because overwrite is false.
std::string CPageDownloads::DownloadReceiptPageEx(const std::string& downloadPage,
                                                  const std::string& configId,
                                                  const std::string& formUrlHash, LONG archive) {
    QVT_DIRECT_TRACE(kTag, "Inside function DownloadReceiptPageEx");
    state_.status.SetText(kSuccess);
    if (!IsPathComponent(formUrlHash)) {
        state_.status.SetStatus(IDS_CANNOT_CREATE_FOLDER);
        return {};
    }
    std::string folder = archive_.DoRegistrySettings(&archive);
    if (folder.empty()) return {};
    if (!MakeSubFolder(&folder, "") || !MakeSubFolder(&folder, formUrlHash)) {
        state_.status.SetStatus(IDS_CANNOT_CREATE_FOLDER);
        return {};
    }
    if (!DownloadFile(downloadPage, configId, "0", reqtype::kReceiptTemplate, &folder,
                      "ReceiptTemplate.htm", false, 0)) {
        return {};
    }
    return folder;
}

}  // namespace qvt::vqwfqdn
