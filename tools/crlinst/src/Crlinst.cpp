#include "crlinst/Crlinst.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <string_view>

#include "CrlinstTexts.h"
#include "PemText.h"
#include "com/bstr.h"
#include "com/com_ptr.h"
#include "com/guid.h"
#include "com/runtime.h"
#include "crlcache/CrlCacheLayout.h"
#include "crlcache/CrlCacheNames.h"
#include "log/QvtLog.h"
#include "res/resources.h"
#include "ui/afxdlgs.h"
#include "ui/user.h"
#include "win/files.h"
#include "win/module.h"
#include "win/paths.h"

namespace qvt::crlinst {

namespace {

namespace fs = std::filesystem;

// The outside component that takes the files in hand-over mode, and its method's slot in
// the interface's method table (IUnknown's three methods are 0 to 2).
constexpr CLSID kHandOverClass = com::MakeGuid("{060C3979-20D5-4B25-AFA3-12CCD07F5D83}");
constexpr IID kHandOverInterface = com::MakeGuid("{4E452C99-1929-42A7-B716-B176F853FF99}");
constexpr size_t kHandOverMethod = 47;

constexpr std::string_view kCrlOption = "-crl";
constexpr std::string_view kCertOption = "-cer";
constexpr std::string_view kHandOverOption = "-d";

bool IsOption(std::string_view argument) {
    return argument == kCrlOption || argument == kCertOption || argument == kHandOverOption;
}

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The file name's extension in lower case, without the dot; nothing without one.
std::optional<std::string> Extension(const std::string& file) {
    const size_t slash = file.find_last_of("/\\");
    const size_t dot = file.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return std::nullopt;
    return Lower(file.substr(dot + 1));
}

bool OneOf(const std::optional<std::string>& extension, std::span<const std::string_view> allowed) {
    return extension && std::find(allowed.begin(), allowed.end(), *extension) != allowed.end();
}
bool OneOf(const std::optional<std::string>& extension,
           std::initializer_list<std::string_view> allowed) {
    return OneOf(extension, std::span<const std::string_view>(allowed.begin(), allowed.size()));
}

// The names a CRL file and a certificate file may have; either is read by its content.
constexpr std::string_view kCrlExtensions[] = {"crl", "pem", "der", "b64"};
constexpr std::string_view kCertificateExtensions[] = {"cer", "crt", "pem", "der", "b64"};

// Leading spaces and one double quote, trailing spaces, tabs and one double quote.
std::string Trim(std::string text) {
    const size_t first = text.find_first_not_of(' ');
    text.erase(0, first == std::string::npos ? text.size() : first);
    if (!text.empty() && text.front() == '"') text.erase(0, 1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
    if (!text.empty() && text.back() == '"') text.pop_back();
    return text;
}

// The arguments after the option at `at`, up to the next option, joined by spaces.
std::string NameAfter(const std::vector<std::string>& arguments, size_t at) {
    std::string name;
    for (size_t i = at + 1; i < arguments.size() && !IsOption(arguments[i]); ++i) {
        if (!name.empty()) name += ' ';
        name += arguments[i];
    }
    return Trim(name);
}

int ParseError(UINT id) {
    ShowMessage(id);
    return -1;
}

// A CRL or certificate file: a regular file of at most 256 MiB (a folder is not one).
std::optional<std::vector<BYTE>> ReadWhole(const std::string& path) {
    constexpr size_t kLargestFile = 256u << 20;
    std::vector<BYTE> bytes;
    if (win::ReadRegularFile(path, kLargestFile, bytes) != ERROR_SUCCESS) return std::nullopt;
    return bytes;
}

bool WriteWhole(const std::string& path, std::span<const uint8_t> bytes) {
    return win::ReplaceFile(path, std::string_view(reinterpret_cast<const char*>(bytes.data()),
                                                   bytes.size())) == ERROR_SUCCESS;
}

// A "Zul" file in the temporary folder, deleted when it goes.
class TemporaryFile {
public:
    TemporaryFile() = default;
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile() {
        if (!path_.empty()) DeleteFile(path_.c_str());
    }

    bool Create() {
        char path[MAX_PATH] = {};
        if (GetTempFileName(win::TempFolder().c_str(), "Zul", 0, path) == 0) return false;
        path_ = path;
        return true;
    }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// The names of the two files as the dialogs give them; the exit status when one is not given.
std::optional<int> AskForFiles(std::string& crlFile, std::string& certFile) {
    const std::string caption = LoadText(IDS_CAPTION);
    // The filters' "+" separators become the dialog's NUL separators.
    auto filter = [](UINT id) {
        std::string text = LoadText(id);
        std::replace(text.begin(), text.end(), '+', '\0');
        return text + '\0';
    };
    auto ask = [](const std::string& filters, const std::string& title,
                  const char* defaultExtension, std::string& chosen) {
        char file[MAX_PATH] = {};
        OPENFILENAME dialog{};
        dialog.lStructSize = sizeof dialog;
        dialog.hwndOwner = GetActiveWindow();
        dialog.lpstrFilter = filters.c_str();
        dialog.lpstrFile = file;
        dialog.nMaxFile = MAX_PATH;
        dialog.lpstrTitle = title.c_str();
        dialog.lpstrDefExt = defaultExtension;
        dialog.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY;
        if (!GetOpenFileName(&dialog)) return false;
        chosen = file;
        return true;
    };
    const std::string crlFilter = filter(IDS_CRL_FILTER);
    for (;;) {
        if (!ask(crlFilter, LoadText(IDS_CRL_TITLE), nullptr, crlFile)) return kFailed;
        if (OneOf(Extension(crlFile), kCrlExtensions)) break;
        ShowMessage(IDS_CRL_EXTENSION_CHOSEN);
    }
    const std::string certFilter = filter(IDS_CERT_FILTER);
    for (;;) {
        if (!ask(certFilter, LoadText(IDS_CERT_TITLE), "cer", certFile)) {
            return kCertificateDialogCancelled;
        }
        if (OneOf(Extension(certFile), kCertificateExtensions)) break;
        ShowMessage(IDS_CERT_EXTENSION_CHOSEN);
    }
    return std::nullopt;
}

// Hands the two file names to the outside component, as given.
int HandOver(const std::string& crlFile, const std::string& certFile) {
    if (FAILED(CoInitialize(nullptr))) {
        ShowMessage(IDS_COM_FAILED);
        return kFailed;
    }
    int status = kInstalled;
    {
        com::ComPtr<IUnknown> component;
        if (FAILED(CoCreateInstance(kHandOverClass, nullptr, CLSCTX_INPROC_SERVER,
                                    kHandOverInterface, component.OutVoid()))) {
            ShowMessage(IDS_NO_HANDOVER);
            status = kFailed;
        } else {
            using Method = HRESULT(STDMETHODCALLTYPE*)(IUnknown*, BSTR, BSTR);
            Method* const table = *reinterpret_cast<Method**>(component.get());
            const com::Bstr cert = com::Bstr::FromUtf8(certFile);
            const com::Bstr crl = com::Bstr::FromUtf8(crlFile);
            const HRESULT hr = table[kHandOverMethod](component.get(), cert.get(), crl.get());
            QVT_LOG_TRACE(QVT_LOG_TAG, "hand-over: 0x%08x", static_cast<unsigned>(hr));
        }
    }
    CoUninitialize();
    return status;
}

// The user's CA and trusted root certificates, through the certificate utility: where a CA's
// DSA key finds the parameters it inherits from its issuer's. Nothing is added when the
// utility cannot be had.
void AddStoreCertificates(std::vector<std::vector<BYTE>>& certificates) {
    if (FAILED(CoInitialize(nullptr))) return;
    if (const HRESULT hr = crlcache::AddUserAuthorityCertificates(&certificates); FAILED(hr)) {
        QVT_LOG_WARNING(QVT_LOG_TAG, "the user's stores cannot be read: 0x%08x",
                        static_cast<unsigned>(hr));
    }
    CoUninitialize();
}

// The DER of a CRL message (a privacy-enhanced message, "CRL:") in a temporary file; its path.
std::optional<std::string> CrlMessageAsDer(const std::string& file, TemporaryFile& temporary) {
    if (!temporary.Create()) {
        ShowMessage(IDS_INTERNAL_ERROR);
        return std::nullopt;
    }
    bool certificateFound = false;
    if (ExtractPemObject(file, temporary.Path(), std::string(), certificateFound, PemMode::Crl) ==
        0) {
        return std::nullopt;
    }
    // The certificate the user named is the one checked against; one that the CRL message
    // carries never takes its place.
    if (certificateFound) QVT_LOG_WARNING(QVT_LOG_TAG, "the CRL message's certificate is not used");
    return temporary.Path();
}

// The path of the DER of a CRL or certificate file, read by its content whatever its name's
// extension: DER as it is (a SEQUENCE); a PEM section, "X509 CRL" or a CRL message for a CRL,
// "CERTIFICATE" or "X509 CERTIFICATE" for a certificate; or base64 text of the DER. These
// are converted into a temporary DER file. Nothing, after the message, for PEM without such a
// section, or for a file named ".pem" or ".b64" that is neither PEM nor base64 of DER; any
// other such file is passed on as it is, for the check to refuse, and one that cannot be read
// to be found missing or unreadable.
std::optional<std::string> AsDer(const std::string& file, PemMode mode, TemporaryFile& temporary) {
    std::error_code error;
    std::optional<std::vector<BYTE>> bytes;
    if (fs::is_regular_file(file, error)) bytes = ReadWhole(file);
    if (!bytes) return file;
    constexpr BYTE kSequence = 0x30;
    if (!bytes->empty() && bytes->front() == kSequence) return file;
    const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    const bool crl = mode == PemMode::Crl;
    std::optional<std::string_view> section =
        FindPemSection(text, crl ? "X509 CRL" : "CERTIFICATE");
    if (!section && !crl) section = FindPemSection(text, "X509 CERTIFICATE");
    if (!section && crl && FindPemCrlSections(text)) return CrlMessageAsDer(file, temporary);
    std::optional<std::vector<uint8_t>> der;
    if (section) {
        der = DecodeBase64(*section);
    } else if (!HasPemArmour(text)) {
        der = DecodeBase64(text);
        if (der && (der->empty() || der->front() != kSequence)) der.reset();
        if (!der && !OneOf(Extension(file), {"pem", "b64"})) return file;
    }
    if (!der) {
        ShowMessage(crl ? IDS_INVALID_CRL : IDS_INVALID_CERT);
        return std::nullopt;
    }
    if (!temporary.Create() || !WriteWhole(temporary.Path(), *der)) {
        ShowMessage(IDS_INTERNAL_ERROR);
        return std::nullopt;
    }
    return temporary.Path();
}

// A certificate file's DER: its status when it cannot be had (the message shown).
std::optional<int> ReadCertificateFile(const std::string& file, std::vector<BYTE>& der) {
    TemporaryFile temporary;
    const std::optional<std::string> path = AsDer(file, PemMode::Certificate, temporary);
    if (!path) return kFailed;
    std::error_code error;
    if (!fs::is_regular_file(*path, error)) {
        ShowMessage(IDS_CERT_NOT_FOUND);
        return kCertificateNotFound;
    }
    std::optional<std::vector<BYTE>> bytes = ReadWhole(*path);
    if (!bytes) {
        ShowMessage(IDS_CERT_NOT_READ);
        return kCertificateUnreadable;
    }
    der = std::move(*bytes);
    return std::nullopt;
}

int Install(const std::string& crlFile, const std::string& certFile, const std::string& issuerFile,
            bool interactive) {
    TemporaryFile crlTemporary;
    TemporaryFile certTemporary;
    const std::optional<std::string> crlPath = AsDer(crlFile, PemMode::Crl, crlTemporary);
    if (!crlPath) return kFailed;
    std::error_code error;
    if (!fs::is_regular_file(*crlPath, error)) {
        ShowMessage(IDS_CRL_NOT_FOUND);
        return kCrlNotFound;
    }
    const std::optional<std::string> certPath =
        AsDer(certFile, PemMode::Certificate, certTemporary);
    if (!certPath) return kFailed;
    if (!fs::is_regular_file(*certPath, error)) {
        ShowMessage(IDS_CERT_NOT_FOUND);
        return kCertificateNotFound;
    }
    constexpr auto kNoSize = static_cast<std::uintmax_t>(-1);
    if (fs::file_size(*crlPath, error) == kNoSize || fs::file_size(*certPath, error) == kNoSize) {
        ShowMessage(IDS_NO_FILE_SIZE);
        return kNoFileSize;
    }
    const std::optional<std::vector<BYTE>> crl = ReadWhole(*crlPath);
    if (!crl) {
        ShowMessage(IDS_CRL_NOT_READ);
        return kCrlUnreadable;
    }
    const std::optional<std::vector<BYTE>> certificate = ReadWhole(*certPath);
    if (!certificate) {
        ShowMessage(IDS_CERT_NOT_READ);
        return kCertificateUnreadable;
    }

    // The issuer of the CRL's issuer, whose key's parameters a DSA key may inherit.
    std::vector<std::vector<BYTE>> issuers(issuerFile.empty() ? 0 : 1);
    if (!issuerFile.empty()) {
        if (const std::optional<int> status = ReadCertificateFile(issuerFile, issuers.front())) {
            return *status;
        }
    }

    std::string hexName;
    if (FAILED(CheckCrlAgainstCert(*crl, *certificate, hexName))) return kCheckFailed;
    if (crlcache::InheritsKeyParameters(*certificate)) AddStoreCertificates(issuers);
    // Only a CRL that the named issuer signed may stand in the cache for that issuer.
    if (!crlcache::CrlSignatureVerifies(*crl, *certificate, issuers)) {
        ShowMessage(IDS_SIGNATURE_FAILED);
        return kCheckFailed;
    }

    const std::string cache = crlcache::CacheFolder();
    if (cache.empty() || win::MakeFolders(cache) != ERROR_SUCCESS) {
        ShowMessage(IDS_CACHE_NOT_CREATED);
        return kNoCacheFolder;
    }
    const fs::path folder = fs::path(cache) / hexName;
    if (win::MakeFolders(folder.string()) != ERROR_SUCCESS) {
        ShowMessage(IDS_FOLDER_NOT_CREATED);
        return kNoCacheFolder;
    }
    // A delta CRL lists only the changes since a complete CRL: it is kept apart and never
    // takes the complete CRL's place, however much later it was issued. A CRL of some
    // reasons only is kept beside the CRLs of the other reasons, which it does not replace.
    const fs::path target = folder / crlcache::InstalledCrlFileName(*crl);
    if (const std::optional<std::vector<BYTE>> installed = ReadWhole(target.string())) {
        if (crlcache::IsNewerCrl(*installed, *crl)) {
            ShowMessage(IDS_NEWER_CRL_INSTALLED);
            return kNewerCrlInstalled;
        }
    }
    if (!WriteWhole(target.string(), *crl)) {
        ShowMessage(IDS_NOT_COPIED);
        return kNotCopied;
    }
    if (interactive) ShowMessage(IDS_INSTALLED);
    return kInstalled;
}

}  // namespace

std::string LoadText(UINT id) {
    static const int anchor = 0;
    const res::StringResource* text = res::FindString(win::ModuleFromAddress(&anchor), id);
    return text != nullptr ? std::string(text->text) : std::string();
}

void ShowMessage(UINT id) {
    const std::string text = LoadText(id);
    QVT_LOG_TRACE(QVT_LOG_TAG, "message %u: %s", id, text.c_str());
    MessageBox(GetActiveWindow(), text.c_str(), LoadText(IDS_CAPTION).c_str(), MB_OK);
}

int ParseCrlinstArgs(const std::vector<std::string>& arguments, std::string& crlFile,
                     std::string& certFile, std::string* issuerFile) {
    if (issuerFile != nullptr) issuerFile->clear();
    if (arguments.empty()) return 0;
    const auto crl = std::find(arguments.begin(), arguments.end(), kCrlOption);
    const auto cert = std::find(arguments.begin(), arguments.end(), kCertOption);
    const bool handOver =
        std::find(arguments.begin(), arguments.end(), kHandOverOption) != arguments.end();
    if (crl == arguments.end() || cert == arguments.end()) {
        return handOver ? 0 : ParseError(IDS_USAGE);
    }
    if (!IsOption(arguments.front())) return ParseError(IDS_USAGE);
    if (std::count(arguments.begin(), arguments.end(), kCrlOption) > 1) {
        return ParseError(IDS_CRL_FLAG_TWICE);
    }
    if (std::count(arguments.begin(), arguments.end(), kCertOption) > 2) {
        return ParseError(IDS_CER_FLAG_THRICE);
    }
    crlFile = NameAfter(arguments, static_cast<size_t>(crl - arguments.begin()));
    if (crlFile.empty()) return ParseError(IDS_NO_CRL_FILE);
    const std::optional<std::string> crlExtension = Extension(crlFile);
    if (!crlExtension) return ParseError(IDS_INVALID_CRL);
    if (!OneOf(crlExtension, kCrlExtensions)) return ParseError(IDS_CRL_EXTENSION);
    certFile = NameAfter(arguments, static_cast<size_t>(cert - arguments.begin()));
    if (certFile.empty()) return ParseError(IDS_NO_CERT_FILE);
    const std::optional<std::string> certExtension = Extension(certFile);
    if (!certExtension) return ParseError(IDS_INVALID_CERT);
    if (!OneOf(certExtension, kCertificateExtensions)) return ParseError(IDS_CERT_EXTENSION);
    const auto second = std::find(cert + 1, arguments.end(), kCertOption);
    if (second != arguments.end()) {
        const std::string issuer =
            NameAfter(arguments, static_cast<size_t>(second - arguments.begin()));
        if (issuer.empty()) return ParseError(IDS_NO_CERT_FILE);
        const std::optional<std::string> issuerExtension = Extension(issuer);
        if (!issuerExtension) return ParseError(IDS_INVALID_CERT);
        if (!OneOf(issuerExtension, kCertificateExtensions)) {
            return ParseError(IDS_CERT_EXTENSION);
        }
        if (issuerFile != nullptr) *issuerFile = issuer;
    }
    return 1;
}

int ExtractPemObject(const std::string& pemFile, const std::string& crlOut,
                     const std::string& certOut, bool& certFound, PemMode mode) {
    certFound = false;
    const std::optional<std::vector<BYTE>> bytes = ReadWhole(pemFile);
    if (!bytes) {
        ShowMessage(win::PathExists(pemFile) ? IDS_CRL_NOT_READ : IDS_CRL_NOT_OPENED);
        return 0;
    }
    const std::string text(bytes->begin(), bytes->end());
    // Each section decoded and written; a failure shows `id`.
    auto write = [](std::string_view section, const std::string& out, UINT id) {
        const std::optional<std::vector<uint8_t>> der = DecodeBase64(section);
        if (der && (out.empty() || WriteWhole(out, *der))) return true;
        ShowMessage(id);
        return false;
    };
    if (mode == PemMode::Certificate) {
        const PemCertificateSection section = FindPemCertificate(text);
        if (!section.hasBegin) {
            ShowMessage(IDS_INVALID_CERT);
            return 0;
        }
        if (!section.body) {
            ShowMessage(IDS_INVALID_CRL);
            return 0;
        }
        return write(*section.body, certOut, IDS_INVALID_CRL) ? 1 : 0;
    }
    const std::optional<PemCrlSections> sections = FindPemCrlSections(text);
    if (!sections) {
        ShowMessage(IDS_INVALID_CRL);
        return 0;
    }
    if (!write(sections->crl, crlOut, IDS_INVALID_CRL)) return 0;
    if (sections->originatorCertificate) {
        if (!write(*sections->originatorCertificate, certOut, IDS_INVALID_CRL)) return 0;
        certFound = true;
    }
    return 1;
}

int Base64FileToDerFile(const std::string& base64File, const std::string& derFile) {
    const std::optional<std::vector<BYTE>> text = ReadWhole(base64File);
    if (!text) return ERROR_FILE_NOT_FOUND;
    const std::optional<std::vector<uint8_t>> der =
        DecodeBase64(std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
    if (!der) return ERROR_INVALID_DATA;
    return WriteWhole(derFile, *der) ? 0 : ERROR_WRITE_FAULT;
}

// A folder named after -crl or -cer where a file is expected: said to be one, with the status of
// a file that cannot be read; nothing when every name is no folder.
std::optional<int> NamedFolder(const std::vector<std::string>& arguments) {
    for (size_t at = 0; at + 1 < arguments.size(); ++at) {
        const bool crl = arguments[at] == kCrlOption;
        if (!crl && arguments[at] != kCertOption) continue;
        std::error_code error;
        if (!fs::is_directory(win::MapPath(arguments[at + 1]), error)) continue;
        std::string text = LoadText(IDS_IS_A_FOLDER);
        if (const size_t mark = text.find("%1"); mark != std::string::npos) {
            text.replace(mark, 2, arguments[at + 1]);
        }
        MessageBox(GetActiveWindow(), text.c_str(), LoadText(IDS_CAPTION).c_str(), MB_OK);
        return crl ? kCrlUnreadable : kCertificateUnreadable;
    }
    return std::nullopt;
}

int CrlinstMain(const std::vector<std::string>& arguments) {
    // Hand-over gives the names to the component as they are.
    const bool handingOver =
        std::find(arguments.begin(), arguments.end(), kHandOverOption) != arguments.end();
    if (!handingOver) {
        if (const std::optional<int> status = NamedFolder(arguments)) return *status;
    }
    std::string crlFile;
    std::string certFile;
    std::string issuerFile;
    const int parsed = ParseCrlinstArgs(arguments, crlFile, certFile, &issuerFile);
    if (parsed == -1) {
        ShowMessage(IDS_UNKNOWN_ERROR);
        return kFailed;
    }
    // Only a whole argument "-d" selects hand-over, never a file name that contains it.
    const bool handOver =
        std::find(arguments.begin(), arguments.end(), kHandOverOption) != arguments.end();
    const bool interactive = parsed == 0;
    if (interactive) {
        if (const std::optional<int> status = AskForFiles(crlFile, certFile)) return *status;
    }
    if (handOver) return HandOver(crlFile, certFile);
    return Install(crlFile, certFile, issuerFile, interactive);
}

}  // namespace qvt::crlinst
