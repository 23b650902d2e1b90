// WinVerifyTrust over OpenSSL: a signed program (a CMS SignedData carrying the program) is
// trusted when its one signature verifies, the signer's chain ends at a certificate of the
// user's or the machine's "ROOT" store, the signer may sign code, and the signer is pinned
// on this machine. The checks run in that order; the first that fails gives the answer.
#include "capi/wintrust.h"

#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "capi/certificates.h"
#include "log/QvtLog.h"
#include "win/guard.h"
#include "win/reg_key.h"

namespace {

constexpr char kLogTag[] = "WINTRUST";
constexpr char kVendorKey[] = "Software\\Quenda Technologies";
// Holds SHA-256 certificate fingerprints in hex, separated by semicolons; IsPinned splits and
// compares them.
constexpr char kPinnedValue[] = "TrustedSetupPublishers";

template <class T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* object) const noexcept { Free(object); }
};
using Cms = std::unique_ptr<CMS_ContentInfo, Deleter<CMS_ContentInfo, CMS_ContentInfo_free>>;
using Store = std::unique_ptr<X509_STORE, Deleter<X509_STORE, X509_STORE_free>>;
using StoreCtx = std::unique_ptr<X509_STORE_CTX, Deleter<X509_STORE_CTX, X509_STORE_CTX_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;

// Owns both the stack and a reference to each certificate in it, which is what CMS_get1_certs
// hands out. A null stack, from a message that carries no certificates, is freed without effect.
struct CertStack {
    STACK_OF(X509) * stack = nullptr;
    ~CertStack() { sk_X509_pop_free(stack, X509_free); }
};

// Adds the certificates of a "ROOT" system store (the user's or the machine's) to `store`.
void AddRoots(X509_STORE* store, DWORD location) {
    HCERTSTORE roots =
        CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0,
                      location | CERT_STORE_OPEN_EXISTING_FLAG | CERT_STORE_READONLY_FLAG, "ROOT");
    // A store that doesn't exist is not created and simply adds no roots; with fewer roots, fewer
    // chains can be completed.
    if (roots == nullptr) return;
    // Each enumeration call frees the context passed to it, so a loop that runs to the end leaks
    // nothing. Leaving it early would require CertFreeCertificateContext.
    for (PCCERT_CONTEXT context = CertEnumCertificatesInStore(roots, nullptr); context != nullptr;
         context = CertEnumCertificatesInStore(roots, context)) {
        const unsigned char* at = context->pbCertEncoded;
        Cert certificate(d2i_X509(nullptr, &at, static_cast<long>(context->cbCertEncoded)));
        // The store keeps its own reference, so the local one can be dropped. A certificate that
        // doesn't decode is passed over.
        if (certificate != nullptr) X509_STORE_add_cert(store, certificate.get());
    }
    CertCloseStore(roots, 0);
}

// Hashes the whole encoded certificate and writes two uppercase digits per byte, high half first:
// 0x0B gives "0B", and 32 bytes give 64 characters. An empty result means the digest failed, and
// Verify refuses it.
std::string Fingerprint(X509* certificate) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (X509_digest(certificate, EVP_sha256(), digest, &size) != 1) return {};
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (unsigned int i = 0; i < size; ++i) {
        text += kDigits[digest[i] >> 4];
        text += kDigits[digest[i] & 15];
    }
    return text;
}

// A missing key or value means that no signer is pinned. Only the machine's hive is read, so a
// value under HKEY_CURRENT_USER has no effect. The fingerprint must not be empty, because the
// empty entry in "A;;B" would equal it; Verify tests for that before calling.
bool IsPinned(const std::string& fingerprint) {
    qvt::win::RegKey key;
    if (key.Open(HKEY_LOCAL_MACHINE, kVendorKey, KEY_READ) != ERROR_SUCCESS) return false;
    const auto pinned = key.ReadString(kPinnedValue);
    if (!pinned) return false;
    std::string_view rest = *pinned;
    while (!rest.empty()) {
        const size_t end = rest.find(';');
        std::string_view entry = rest.substr(0, end);
        // For "ab12; CD34" the first pass takes "ab12" and leaves " CD34". The second finds no
        // semicolon, takes everything and leaves nothing, which ends the loop. Spaces around an
        // entry are trimmed below.
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        while (!entry.empty() && std::isspace(static_cast<unsigned char>(entry.front()))) {
            entry.remove_prefix(1);
        }
        while (!entry.empty() && std::isspace(static_cast<unsigned char>(entry.back()))) {
            entry.remove_suffix(1);
        }
        // Equal length rules out a match on a mere prefix and keeps fingerprint[i] in range. A
        // fingerprint written with colons has 95 characters instead of 64 and so doesn't match.
        if (entry.size() != fingerprint.size()) continue;
        bool same = true;
        for (size_t i = 0; i < entry.size() && same; ++i) {
            // Only the entry is converted, since Fingerprint already produces uppercase; pins may
            // be written in either case.
            same = std::toupper(static_cast<unsigned char>(entry[i])) == fingerprint[i];
        }
        if (same) return true;
    }
    return false;
}

LONG Verify(const BYTE* bytes, DWORD size) {
    if (bytes == nullptr || size == 0) return TRUST_E_NOSIGNATURE;
    const unsigned char* at = bytes;
    Cms cms(d2i_CMS_ContentInfo(nullptr, &at, static_cast<long>(size)));
    // The type is tested before the content is asked for. A detached signature has a null inner
    // pointer and is refused, because the program must travel inside the message.
    if (cms == nullptr || OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed ||
        CMS_get0_content(cms.get()) == nullptr || *CMS_get0_content(cms.get()) == nullptr) {
        QVT_LOG_ERROR(kLogTag, "the file is not a signed program");
        return TRUST_E_NOSIGNATURE;
    }
    STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms.get());
    // With a single signer there is no doubt whose certificate the later checks apply to. A null
    // list counts as -1 and is refused as well.
    if (sk_CMS_SignerInfo_num(signers) != 1) {
        QVT_LOG_ERROR(kLogTag, "a signed program has exactly one signer");
        return TRUST_E_NOSIGNATURE;
    }
    // The signature over the content; the signer's certificate is checked below, for code
    // signing rather than the mail purpose that CMS_verify would ask of it.
    if (CMS_verify(cms.get(), nullptr, nullptr, nullptr, nullptr,
                   CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) != 1) {
        QVT_LOG_ERROR(kLogTag, "the program's signature does not verify");
        return TRUST_E_BAD_DIGEST;
    }
    // The message holds the signer's certificate; the stack alone is the caller's.
    struct SignerStack {
        STACK_OF(X509) * stack;
        ~SignerStack() { sk_X509_free(stack); }
    } found{CMS_get0_signers(cms.get())};
    // CMS_get0_signers depends on the CMS_verify call above, which matches each signer to its
    // certificate, so it must stay after it.
    if (found.stack == nullptr || sk_X509_num(found.stack) != 1) return TRUST_E_NOSIGNATURE;
    X509* signer = sk_X509_value(found.stack, 0);

    Store store(X509_STORE_new());
    StoreCtx context(X509_STORE_CTX_new());
    // The exception leaves through the guard in WinVerifyTrust, which turns it into an error code.
    if (store == nullptr || context == nullptr) throw std::bad_alloc();
    AddRoots(store.get(), CERT_SYSTEM_STORE_CURRENT_USER);
    AddRoots(store.get(), CERT_SYSTEM_STORE_LOCAL_MACHINE);
    CertStack carried;
    carried.stack = CMS_get1_certs(cms.get());
    // The carried certificates are passed apart from the store, so they can only help to build the
    // chain. A self-signed root that comes with the message is not accepted as its end.
    if (X509_STORE_CTX_init(context.get(), store.get(), signer, carried.stack) != 1) {
        throw std::bad_alloc();
    }
    const int chained = X509_verify_cert(context.get());
    const int error = X509_STORE_CTX_get_error(context.get());
    // Validity is judged at the current time, so a program stops being accepted once its signer's
    // certificate expires. The error may concern any certificate in the chain. One that is not
    // valid yet also maps to CERT_E_EXPIRED, and every other failure maps to CERT_E_UNTRUSTEDROOT.
    if (chained != 1) {
        QVT_LOG_ERROR(kLogTag, "the program's signer is not trusted: %s",
                      X509_verify_cert_error_string(error));
        return error == X509_V_ERR_CERT_HAS_EXPIRED || error == X509_V_ERR_CERT_NOT_YET_VALID
                   ? CERT_E_EXPIRED
                   : CERT_E_UNTRUSTEDROOT;
    }
    // RFC 5280 §4.2.1.12: the extended key usage must be there and name code signing.
    if ((X509_get_extension_flags(signer) & EXFLAG_XKUSAGE) == 0 ||
        (X509_get_extended_key_usage(signer) & XKU_CODE_SIGN) == 0) {
        // Both tests are needed: without the extension, X509_get_extended_key_usage returns all
        // bits set, and the code signing bit alone would appear to be present.
        QVT_LOG_ERROR(kLogTag, "the program's signer may not sign code");
        return CERT_E_WRONG_USAGE;
    }
    // The pin covers the signer's own certificate, not its issuer, so a renewed certificate needs
    // a new entry. The log message below prints the fingerprint in the form that IsPinned
    // compares.
    const std::string fingerprint = Fingerprint(signer);
    if (fingerprint.empty() || !IsPinned(fingerprint)) {
        QVT_LOG_ERROR(kLogTag, "the program's signer %s is not a pinned publisher",
                      fingerprint.c_str());
        return TRUST_E_SUBJECT_NOT_TRUSTED;
    }
    return ERROR_SUCCESS;
}

}  // namespace

LONG WinVerifyTrust(HWND, GUID* pgActionID, void* pWVTData) {
    return qvt::win::Guard(
        qvt::win::GuardCodes<LONG>{static_cast<LONG>(E_OUTOFMEMORY), TRUST_E_NOSIGNATURE,
                                   LogGuardFailure<kLogTag>},
        [&]() -> LONG {
            if (pgActionID == nullptr || *pgActionID != WINTRUST_ACTION_GENERIC_VERIFY_V2) {
                return TRUST_E_ACTION_UNKNOWN;
            }
            const auto* data = static_cast<const WINTRUST_DATA*>(pWVTData);
            // A structure smaller than expected may lack the fields read below, so its size is
            // checked before them; a larger one is accepted.
            if (data == nullptr || data->cbStruct < sizeof(WINTRUST_DATA)) {
                return static_cast<LONG>(E_INVALIDARG);
            }
            // Verification keeps no state between calls, so closing has nothing to free. It is
            // answered before the blob checks and needs no blob.
            if (data->dwStateAction == WTD_STATEACTION_CLOSE) return ERROR_SUCCESS;
            if (data->dwUnionChoice != WTD_CHOICE_BLOB || data->pBlob == nullptr) {
                return TRUST_E_SUBJECT_FORM_UNKNOWN;
            }
            return Verify(data->pBlob->pbMemObject, data->pBlob->cbMemObject);
        });
}
