// PKCS #12 files read from outside input: PFXIsPFXBlob, PFXVerifyPassword and
// PFXImportCertStore with the corpus's password. A certificate the import links to a key
// container must find its key there; the containers (one a key, shared by the certificates of
// that key) go again after each input, so that every input starts from an empty system root
// (made once, in the temporary folder).
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "capi/wincrypt.h"
#include "win/strings.h"

namespace {

// The fuzz run's own system root, with the providers registered; removed at exit.
class FuzzRoot {
public:
    FuzzRoot() {
        const char* temp = std::getenv("TMPDIR");
        std::string pattern = std::string(temp != nullptr ? temp : "/tmp") + "/pfx_fuzz.XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        path_ = pattern;
        ::setenv("QVT_ROOT", path_.c_str(), 1);
        ::setenv("QVT_MACHINE_ROOT", path_.c_str(), 1);
        if (DllRegisterServer() != S_OK) std::abort();
    }
    ~FuzzRoot() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    FuzzRoot(const FuzzRoot&) = delete;
    FuzzRoot& operator=(const FuzzRoot&) = delete;

private:
    std::string path_;
};

// Checks that the container a certificate names holds its key; adds the container's name to
// `containers` (certificates that share a key share its container).
void CheckKey(PCCERT_CONTEXT context, std::set<std::string>* containers) {
    DWORD size = 0;
    if (!CertGetCertificateContextProperty(context, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size)) {
        return;
    }
    std::vector<BYTE> buffer(size);
    if (!CertGetCertificateContextProperty(context, CERT_KEY_PROV_INFO_PROP_ID, buffer.data(),
                                           &size)) {
        std::abort();
    }
    const auto* info = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(buffer.data());
    const std::string container = qvt::win::Utf16ToUtf8(info->pwszContainerName);
    HCRYPTPROV provider = 0;
    if (!CryptAcquireContext(&provider, container.c_str(), MS_ENHANCED_PROV, PROV_RSA_FULL, 0)) {
        std::abort();
    }
    HCRYPTKEY key = 0;
    if (!CryptGetUserKey(provider, info->dwKeySpec, &key)) std::abort();
    CryptDestroyKey(key);
    CryptReleaseContext(provider, 0);
    containers->insert(container);
}

void DeleteContainer(const std::string& container) {
    HCRYPTPROV provider = 0;
    if (!CryptAcquireContext(&provider, container.c_str(), MS_ENHANCED_PROV, PROV_RSA_FULL,
                             CRYPT_DELETEKEYSET)) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FuzzRoot root;
    std::vector<BYTE> bytes(data, data + size);
    CRYPT_DATA_BLOB blob{static_cast<DWORD>(bytes.size()), bytes.data()};
    const bool isPfx = PFXIsPFXBlob(&blob) != FALSE;
    PFXVerifyPassword(&blob, u"fuzz", 0);
    HCERTSTORE store = PFXImportCertStore(&blob, u"fuzz", 0);
    if (store == nullptr) return 0;
    if (!isPfx) std::abort();  // only a PFX imports
    std::set<std::string> containers;
    PCCERT_CONTEXT context = nullptr;
    while ((context = CertEnumCertificatesInStore(store, context)) != nullptr) {
        CheckKey(context, &containers);
    }
    CertCloseStore(store, 0);
    for (const std::string& container : containers) DeleteContainer(container);
    return 0;
}
