// The downloads of a signing request into the client archive: the sign-enabled page or PDF
// document with its receipt template, images and client signature data (DownloadSEPageEx,
// DownloadPageImagesEx, DownloadReceiptPageEx), the PDF receipt (DownloadPDFReceipt), and the
// hand-over of the client signature to the server's companion control.
//
// Folder layout below the download root (CWfqArchive):
//   root/URL.txt, root/wfqurls.txt            one line per page folder: "<hash> <address>\r\n"
//   root/<hash>/                               templates, ReceiptTemplate.htm, images
//   root/<hash>/<session>/                     SignEnabledPage.pdf
//   root/<hash>/<session>/<signature>/         SignEnabledPage.htm, ClientSig.txt, receipts
// On a drive path the operations insert the separators "\" and "/" as the server's pages
// expect them in the addresses they get back; on a Linux path every separator is "/".
//
// The form URL hash, the session id and each image name come from the page and become folder
// and file names: each must be one path component (IsPathComponent), checked before anything
// is written. Files are written whole (downloads and the list files replace their target
// atomically); the templates of the plug-in's install folder are copied, never over a file
// that exists.
#pragma once

#include <string>

#include "WfqArchive.h"
#include "WfqStatus.h"
#include "win/types.h"

namespace qvt::vqwfqdn {

inline constexpr char kCompanionProgId[] = "VQWFQSV.VQwfqsvCtrl.1";

// An error that the companion control raised: DownloadPDFReceipt ends with it and the page's
// call fails with it, as the companion's own error.
struct CompanionFailure {
    HRESULT hr = E_FAIL;
    std::string source;
    std::string description;
    HRESULT scode = 0;
};

class CPageDownloads {
public:
    CPageDownloads(WfqState& state, CWfqArchive& archive) : state_(state), archive_(archive) {}

    std::string DownloadSEPageEx(const std::string& documentUrl, const std::string& downloadPage,
                                 const std::string& configId, const std::string& sessionId,
                                 const std::string& formUrlHash, LONG currSignature, LONG docType,
                                 LONG archive);
    BOOL DownloadPageImagesEx(const std::string& downloadPage, const std::string& configId,
                              const std::string& sessionId, const std::string& formUrlHash,
                              const std::string& imageString, LONG archive);
    std::string DownloadReceiptPageEx(const std::string& downloadPage, const std::string& configId,
                                      const std::string& formUrlHash, LONG archive);
    // Throws CompanionFailure when the companion control raised an error.
    std::string DownloadPDFReceipt(const std::string& receiptParams);

    // Downloads one named file of the session into *folder + separator + name (*folder then
    // holds the file's path); an existing file without overwrite is kept and nothing is asked.
    bool DownloadFile(const std::string& downloadPage, const std::string& configId,
                      const std::string& sessionId, LONG type, std::string* folder,
                      const std::string& fileName, bool overwrite, LONG currSignature);
    // Makes *folder + separator + name (one level) unless it is there; *folder then names it.
    bool MakeSubFolder(std::string* folder, const std::string& name);
    bool CopyFilesfromInstallDir(const std::string& targetFolder, LONG docType, bool pdfNames);
    // Makes the page folder `root`/`formUrlHash` with its templates under a temporary name
    // and renames it into place, so that it is never seen without them. The caller holds the
    // archive folder's lock.
    bool MakePageFolder(const std::string& root, const std::string& formUrlHash, LONG docType);
    bool AddToURLFile(const std::string& root, const std::string& documentUrl,
                      const std::string& formUrlHash);
    bool AddToWFQURLFile(const std::string& root, const std::string& downloadPage,
                         const std::string& formUrlHash);
    // Hands the client signature to the companion control; throws CompanionFailure when the
    // companion raised an error.
    bool UpdateClientSignature(const std::string& formUrlHash, const std::string& sessionId,
                               LONG currSignature, const std::string& ocspResponse);

private:
    // Appends `line` to the list file, replacing it whole, unless the file holds it already
    // (a process killed before its page folder appeared wrote it); the Win32 error, or
    // ERROR_SUCCESS. The caller holds the archive folder's lock.
    static DWORD AppendLine(const std::string& file, const std::string& line);
    // The status of a failed named-file download.
    void SetDownloadStatus(HRESULT hr, UINT otherwise);
    // The composed status of 201 with a value that cannot be a folder or file name.
    bool CheckComponent(const std::string& name);

    WfqState& state_;
    CWfqArchive& archive_;
};

}  // namespace qvt::vqwfqdn
