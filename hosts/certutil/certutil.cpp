// qvt-certutil: puts certificates and PKCS #12 files into the user's certificate stores and
// lists and removes what the stores hold.
//
//   qvt-certutil -importpfx [-p PASSWORD|-] FILE   each certificate whose private key the
//                                                 file holds into "MY" (its key into a new
//                                                 key container of the default RSA
//                                                 provider), the others into "CA";
//                                                 "-p -" reads the password from standard
//                                                 input (one line); without -p, a file
//                                                 that has a password gets it asked on the
//                                                 terminal; a file with no certificate that
//                                                 has its key is refused
//   qvt-certutil -addstore STORE FILE             adds a DER or PEM certificate
//   qvt-certutil -store STORE                     lists subject, issuer and SHA-1, one
//                                                 certificate a block
//   qvt-certutil -delstore STORE SHA1             removes the certificate of that SHA-1
//                                                 (hexadecimal, colons and spaces allowed)
//
// STORE is one of Root, CA, My, AddressBook (any case). Exit codes: 0 done; 1 wrong command
// line; 2 a file that cannot be read or is not what it should be (also a PFX without a
// certificate that has its key); 3 a wrong password; 4 the store or key container refused;
// 5 no such certificate (-delstore).
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hosts/files.h"
#include "hosts/help.h"
#include "hosts/password_entry.h"
#include "capi/wincrypt.h"
#include "win/files.h"
#include "win/secret.h"
#include "win/strings.h"

namespace {

enum ExitCode {
    kDone = 0,
    kUsage = 1,
    kBadInput = 2,
    kBadPassword = 3,
    kRefused = 4,
    kNotFound = 5
};

constexpr const char* kStores[] = {"Root", "CA", "My", "AddressBook"};

struct StoreClose {
    void operator()(void* store) const { CertCloseStore(store, 0); }
};
using Store = std::unique_ptr<void, StoreClose>;

struct ContextFree {
    void operator()(PCCERT_CONTEXT context) const { CertFreeCertificateContext(context); }
};
using Context = std::unique_ptr<const CERT_CONTEXT, ContextFree>;

constexpr char kUsageText[] =
    "usage: qvt-certutil -importpfx [-p PASSWORD|-] FILE\n"
    "       qvt-certutil -addstore STORE FILE\n"
    "       qvt-certutil -store STORE\n"
    "       qvt-certutil -delstore STORE SHA1\n"
    "STORE: Root, CA, My or AddressBook\n";

int Usage() {
    std::fputs(kUsageText, stderr);
    return kUsage;
}

std::string ErrorText(DWORD error) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(error));
    return text;
}

// A certificate or PKCS #12 file: a regular file of at most 16 MiB.
bool ReadFile(const std::string& path, std::vector<BYTE>* bytes) {
    constexpr size_t kLargestFile = 16u << 20;
    return qvt::win::ReadRegularFile(path, kLargestFile, *bytes) == ERROR_SUCCESS;
}

void ReportUnreadable(const std::string& path) {
    const std::optional<std::string> problem = qvt::hosts::FileProblem(path);
    std::fprintf(stderr, "qvt-certutil: cannot read %s: %s\n", path.c_str(),
                 problem ? problem->c_str() : "not a regular file of at most 16 MiB");
}

// The store's canonical name, or null when it is not one of the user stores offered.
const char* StoreName(std::string_view name) {
    for (const char* store : kStores) {
        if (qvt::win::EqualsNoCase(name, store)) return store;
    }
    return nullptr;
}

Store OpenUserStore(const char* name) {
    return Store(CertOpenStore(CERT_STORE_PROV_SYSTEM_A, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                               CERT_SYSTEM_STORE_CURRENT_USER, name));
}

// A DER certificate, or the first certificate of PEM text; empty when it is neither.
std::vector<BYTE> CertificateDer(const std::vector<BYTE>& file) {
    const std::string_view text(reinterpret_cast<const char*>(file.data()), file.size());
    if (text.find("-----BEGIN") == std::string_view::npos) return file;
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        BIO_new_mem_buf(file.data(), static_cast<int>(file.size())), BIO_free);
    if (bio == nullptr) return {};
    std::unique_ptr<X509, decltype(&X509_free)> certificate(
        PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), X509_free);
    if (certificate == nullptr) return {};
    unsigned char* der = nullptr;
    const int size = i2d_X509(certificate.get(), &der);
    if (size <= 0) return {};
    std::vector<BYTE> bytes(der, der + size);
    OPENSSL_free(der);
    return bytes;
}

// "AB:CD:..." as `openssl x509 -fingerprint -sha1` prints it.
std::string Sha1Text(PCCERT_CONTEXT context) {
    BYTE hash[20];
    DWORD size = sizeof hash;
    if (!CertGetCertificateContextProperty(context, CERT_SHA1_HASH_PROP_ID, hash, &size)) {
        return {};
    }
    std::string text;
    for (DWORD i = 0; i < size; ++i) {
        char two[4];
        std::snprintf(two, sizeof two, i == 0 ? "%02X" : ":%02X", hash[i]);
        text += two;
    }
    return text;
}

// The SHA-1 of a command line (hexadecimal; colons and spaces are passed over).
bool ParseSha1(std::string_view text, std::vector<BYTE>* hash) {
    std::string digits;
    for (char c : text) {
        if (c == ':' || c == ' ') continue;
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
        digits.push_back(c);
    }
    if (digits.size() != 40) return false;
    hash->clear();
    for (size_t i = 0; i < digits.size(); i += 2) {
        hash->push_back(static_cast<BYTE>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    }
    return true;
}

// A name as `openssl x509 -subject` prints it.
std::string NameText(const X509_NAME* name) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    if (bio == nullptr) return {};
    X509_NAME_print_ex(bio.get(), name, 0,
                       XN_FLAG_ONELINE & ~ASN1_STRFLGS_ESC_MSB);  // UTF-8 as it is
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return size > 0 ? std::string(data, static_cast<size_t>(size)) : std::string();
}

int ListStore(const char* name) {
    const Store store = OpenUserStore(name);
    if (store == nullptr) {
        std::fprintf(stderr, "qvt-certutil: cannot open the store %s (%s)\n", name,
                     ErrorText(GetLastError()).c_str());
        return kRefused;
    }
    PCCERT_CONTEXT context = nullptr;
    bool first = true;
    while ((context = CertEnumCertificatesInStore(store.get(), context)) != nullptr) {
        const unsigned char* der = context->pbCertEncoded;
        std::unique_ptr<X509, decltype(&X509_free)> certificate(
            d2i_X509(nullptr, &der, static_cast<long>(context->cbCertEncoded)), X509_free);
        if (!first) std::puts("");
        first = false;
        std::printf("Subject: %s\n",
                    certificate ? NameText(X509_get_subject_name(certificate.get())).c_str() : "?");
        std::printf("Issuer: %s\n",
                    certificate ? NameText(X509_get_issuer_name(certificate.get())).c_str() : "?");
        std::printf("SHA1: %s\n", Sha1Text(context).c_str());
    }
    return kDone;
}

int AddToStore(const char* name, const std::string& path) {
    std::vector<BYTE> file;
    if (!ReadFile(path, &file)) {
        ReportUnreadable(path);
        return kBadInput;
    }
    const std::vector<BYTE> der = CertificateDer(file);
    const Context certificate(der.empty()
                                  ? nullptr
                                  : CertCreateCertificateContext(X509_ASN_ENCODING, der.data(),
                                                                 static_cast<DWORD>(der.size())));
    if (certificate == nullptr) {
        std::fprintf(stderr, "qvt-certutil: %s is not a DER or PEM certificate\n", path.c_str());
        return kBadInput;
    }
    const Store store = OpenUserStore(name);
    if (store == nullptr ||
        !CertAddCertificateContextToStore(store.get(), certificate.get(),
                                          CERT_STORE_ADD_REPLACE_EXISTING, nullptr)) {
        std::fprintf(stderr, "qvt-certutil: the store %s refused the certificate (%s)\n", name,
                     ErrorText(GetLastError()).c_str());
        return kRefused;
    }
    std::printf("Added %s to %s\n", Sha1Text(certificate.get()).c_str(), name);
    return kDone;
}

int DeleteFromStore(const char* name, std::string_view sha1) {
    std::vector<BYTE> hash;
    if (!ParseSha1(sha1, &hash)) {
        std::fprintf(stderr, "qvt-certutil: %.*s is not a SHA-1 hash (40 hexadecimal digits)\n",
                     static_cast<int>(sha1.size()), sha1.data());
        return kUsage;
    }
    const Store store = OpenUserStore(name);
    if (store == nullptr) {
        std::fprintf(stderr, "qvt-certutil: cannot open the store %s (%s)\n", name,
                     ErrorText(GetLastError()).c_str());
        return kRefused;
    }
    CRYPT_HASH_BLOB blob{static_cast<DWORD>(hash.size()), hash.data()};
    PCCERT_CONTEXT found = CertFindCertificateInStore(store.get(), X509_ASN_ENCODING, 0,
                                                      CERT_FIND_SHA1_HASH, &blob, nullptr);
    if (found == nullptr) {
        std::fprintf(stderr, "qvt-certutil: the store %s holds no such certificate\n", name);
        return kNotFound;
    }
    // CertDeleteCertificateFromStore frees the context, also when it fails.
    if (!CertDeleteCertificateFromStore(found)) {
        std::fprintf(stderr, "qvt-certutil: the store %s refused the removal (%s)\n", name,
                     ErrorText(GetLastError()).c_str());
        return kRefused;
    }
    std::printf("Removed the certificate from %s\n", name);
    return kDone;
}

// Deletes the key container a certificate's key-provider information names.
void DeleteKeyContainer(PCCERT_CONTEXT context) {
    DWORD size = 0;
    if (!CertGetCertificateContextProperty(context, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size)) {
        return;
    }
    std::vector<BYTE> buffer(size);
    if (!CertGetCertificateContextProperty(context, CERT_KEY_PROV_INFO_PROP_ID, buffer.data(),
                                           &size)) {
        return;
    }
    const auto* info = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(buffer.data());
    const std::string container = qvt::win::Utf16ToUtf8(info->pwszContainerName);
    HCRYPTPROV provider = 0;
    CryptAcquireContext(&provider, container.c_str(), MS_ENHANCED_PROV, PROV_RSA_FULL,
                        CRYPT_DELETEKEYSET);
}

bool HasKey(PCCERT_CONTEXT context) {
    DWORD size = 0;
    return CertGetCertificateContextProperty(context, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size) !=
           FALSE;
}

// How the password of a PKCS #12 file was given: "-p" on the command line or standard input,
// or not at all (then the file is tried without one, and asked for on the terminal).
enum class PasswordGiven { kGiven, kAskWhenNeeded };

int ImportPfx(const std::string& path, const qvt::win::SecretString* password,
              PasswordGiven given) {
    std::vector<BYTE> file;
    if (!ReadFile(path, &file)) {
        ReportUnreadable(path);
        return kBadInput;
    }
    CRYPT_DATA_BLOB blob{static_cast<DWORD>(file.size()), file.data()};
    if (!PFXIsPFXBlob(&blob)) {
        std::fprintf(stderr, "qvt-certutil: %s is not a PKCS #12 (PFX) file\n", path.c_str());
        return kBadInput;
    }
    Store imported;
    {
        std::u16string wide =
            password != nullptr ? qvt::win::Utf8ToUtf16(password->view()) : std::u16string();
        imported.reset(PFXImportCertStore(&blob, wide.c_str(), 0));
        qvt::win::CleanseMemory(wide.data(), wide.size() * sizeof(char16_t));
    }
    if (imported == nullptr) {
        const DWORD error = GetLastError();
        if (error == ERROR_INVALID_PASSWORD && given == PasswordGiven::kAskWhenNeeded) {
            qvt::win::SecretString typed;
            const std::string prompt = "Password of " + path + ": ";
            switch (qvt::hosts::AskPassword(prompt, {}, &typed)) {
                case qvt::hosts::PasswordEntry::Read:
                    return ImportPfx(path, &typed, PasswordGiven::kGiven);
                case qvt::hosts::PasswordEntry::NoTerminal:
                    std::fprintf(stderr,
                                 "qvt-certutil: %s is protected by a password and there is no "
                                 "terminal to ask for it on; give -p - and the password as one "
                                 "line of standard input\n",
                                 path.c_str());
                    return kBadPassword;
                case qvt::hosts::PasswordEntry::Empty:
                case qvt::hosts::PasswordEntry::Different:
                    break;
            }
        }
        if (error == ERROR_INVALID_PASSWORD) {
            std::fprintf(stderr, "qvt-certutil: the password of %s is wrong\n", path.c_str());
            return kBadPassword;
        }
        std::fprintf(stderr, "qvt-certutil: %s cannot be imported (%s)\n", path.c_str(),
                     ErrorText(error).c_str());
        return kBadInput;
    }

    std::vector<Context> certificates;
    PCCERT_CONTEXT context = nullptr;
    while ((context = CertEnumCertificatesInStore(imported.get(), context)) != nullptr) {
        certificates.emplace_back(CertDuplicateCertificateContext(context));
    }
    // A file of keys alone gives nothing that could name them: nothing of it is imported.
    // (Certificates alone go to "CA", as any certificate without its key does.)
    if (certificates.empty()) {
        std::fprintf(stderr,
                     "qvt-certutil: %s holds no certificate with its private key; nothing was "
                     "imported\n",
                     path.c_str());
        return kBadInput;
    }
    const Store my = OpenUserStore("My");
    const Store ca = OpenUserStore("CA");
    bool failed = my == nullptr || ca == nullptr;
    DWORD error = failed ? GetLastError() : 0;
    for (size_t i = 0; !failed && i < certificates.size(); ++i) {
        const bool withKey = HasKey(certificates[i].get());
        if (!CertAddCertificateContextToStore(withKey ? my.get() : ca.get(), certificates[i].get(),
                                              CERT_STORE_ADD_REPLACE_EXISTING, nullptr)) {
            failed = true;
            error = GetLastError();
        }
    }
    if (failed) {
        // The keys go again, so that nothing is left of a refused import but certificates.
        for (const Context& certificate : certificates) DeleteKeyContainer(certificate.get());
        std::fprintf(stderr, "qvt-certutil: the stores refused the certificates of %s (%s)\n",
                     path.c_str(), ErrorText(error).c_str());
        return kRefused;
    }
    for (const Context& certificate : certificates) {
        std::printf("%s %s\n",
                    HasKey(certificate.get()) ? "My:" : "CA:", Sha1Text(certificate.get()).c_str());
    }
    return kDone;
}

}  // namespace

int main(int argc, char** argv) {
    if (qvt::hosts::AsksForHelp(argc, argv)) {
        std::fputs(kUsageText, stdout);
        return 0;
    }
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    if (args.empty()) return Usage();
    const std::string_view verb = args[0];
    if (verb == "-importpfx") {
        size_t at = 1;
        qvt::win::SecretString password;
        bool hasPassword = false;
        if (at < args.size() && args[at] == "-p") {
            if (at + 1 >= args.size()) return Usage();
            hasPassword = true;
            if (args[at + 1] == "-") {
                if (qvt::hosts::ReadPasswordLine(STDIN_FILENO, &password) ==
                    qvt::hosts::PasswordEntry::NoTerminal) {
                    std::fputs("qvt-certutil: standard input cannot be read\n", stderr);
                    return kBadInput;
                }
            } else {
                password.assign(args[at + 1]);
            }
            at += 2;
        }
        if (at + 1 != args.size()) return Usage();
        return ImportPfx(std::string(args[at]), hasPassword ? &password : nullptr,
                         hasPassword ? PasswordGiven::kGiven : PasswordGiven::kAskWhenNeeded);
    }
    if (verb == "-addstore" || verb == "-store" || verb == "-delstore") {
        const size_t wanted = verb == "-store" ? 2 : 3;
        if (args.size() != wanted) return Usage();
        const char* store = StoreName(args[1]);
        if (store == nullptr) {
            std::fprintf(stderr, "qvt-certutil: %.*s is not one of Root, CA, My, AddressBook\n",
                         static_cast<int>(args[1].size()), args[1].data());
            return kUsage;
        }
        if (verb == "-store") return ListStore(store);
        if (verb == "-addstore") return AddToStore(store, std::string(args[2]));
        return DeleteFromStore(store, args[2]);
    }
    return Usage();
}
