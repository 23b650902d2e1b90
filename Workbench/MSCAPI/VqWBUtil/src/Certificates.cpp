// The single-certificate methods of VqWBUtil: the signer of a signature, a certificate's key
// provider, its display name and description, and whether "MY" holds its private key.

#include <cstdlib>
#include <cstring>
#include <vector>

#include "Methods.h"
#include "mscapi/Addfns.h"
#include "workbench/ProviderMemory.h"

namespace vqwbutil {
namespace {

using namespace qvt::mscapi;

constexpr char kBaseProvider[] = "Microsoft Base Cryptographic Provider v1.0";
constexpr BYTE kKeyEncipherment = 0x20;   // X.509 keyUsage keyEncipherment
constexpr BYTE kDigitalSignature = 0x80;  // X.509 keyUsage digitalSignature

// The common entry test of the methods below: a null record, a null pointer and a length of 0 all
// count as no data.
bool HasData(const ZUL_DATA_BLOB* blob) {
    return blob != nullptr && blob->pbData != nullptr && blob->cbData != 0;
}

// Reads the thread's last error, so it must be called right after the failed call, before another
// API call can change that error.
HRESULT SystemError() { return VqWBUtil_CapError(kSystemError, GetLastError()); }

// A certificate context of an encoding; null with the thread's last error set.
qvt::capi::CertificateHandle Decode(const ZUL_DATA_BLOB& certificate) {
    return qvt::capi::CertificateHandle(CertCreateCertificateContext(
        X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, certificate.pbData, certificate.cbData));
}

// Stores the copy in *out even when it is null, so after a failure the caller's pointer is null.
// The text is released by its receiver.
HRESULT CopyText(const std::string& text, LPSTR* out) {
    *out = qvt::workbench::CopyText(text);
    return *out != nullptr ? S_OK : WBU_E_ALLOC_FAIL;
}

// The certificate of "MY" with the issuer and serial number of `certificate`.
HRESULT FindInMy(PCCERT_CONTEXT certificate, qvt::capi::CertificateHandle& found) {
    const qvt::capi::StoreHandle store(CertOpenSystemStore(0, "MY"));
    if (!store) return WBU_E_STORE_OPEN;
    // The match uses issuer and serial number, not the whole encoding. The context found belongs
    // to `found` and carries the properties kept in the store, which a context decoded from bytes
    // lacks.
    found.Reset(
        CertGetSubjectCertificateFromStore(store.Get(), X509_ASN_ENCODING, certificate->pCertInfo));
    return found ? S_OK : SystemError();
}

}  // namespace

// Asks for the size first, then for the record. False means that the property is absent or
// unreadable; out is then untouched, and GetCertCSPInfo reports the last error.
bool ReadKeyProvider(PCCERT_CONTEXT certificate, KeyProvider& out) {
    DWORD size = 0;
    if (!CertGetCertificateContextProperty(certificate, CERT_KEY_PROV_INFO_PROP_ID, nullptr,
                                           &size)) {
        return false;
    }
    std::vector<BYTE> buffer(size);
    if (!CertGetCertificateContextProperty(certificate, CERT_KEY_PROV_INFO_PROP_ID, buffer.data(),
                                           &size)) {
        return false;
    }
    const auto* info = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(buffer.data());
    // The names point into buffer, so they are converted to owned strings before it goes. A null
    // name becomes an empty string.
    out.container = AddfnWideToMultiByte(info->pwszContainerName ? info->pwszContainerName : u"");
    out.provider = AddfnWideToMultiByte(info->pwszProvName ? info->pwszProvName : u"");
    out.type = info->dwProvType;
    return true;
}

HRESULT GetSignerCertFromSignature(ZUL_DATA_BLOB* signature, ZUL_DATA_BLOB* list, DWORD count,
                                   ZUL_DATA_BLOB* certificate) {
    if (!HasData(signature) || certificate == nullptr) return WBU_E_INVALID_PARAMETER;
    *certificate = {};
    if (list != nullptr && count != 0) {
        const HRESULT hr = AddfnGetSignerCertFromList(*signature, list, count, certificate);
        // S_FALSE alone leads on to the certificates in the signature itself; success and real
        // failures from the list both end the search here.
        if (hr != S_FALSE) return hr;
    }
    return AddfnGetSignerCertFromSignatureItself(signature, certificate);
}

// Follows the same order as GetSignerCertFromSignature, the caller's list and then the signature,
// but returns the subject or issuer name as text. Any other value of `which` is refused before
// *text is touched.
HRESULT GetSignerCertInfoFromSignature(ZUL_DATA_BLOB* signature, ZUL_DATA_BLOB* list, DWORD count,
                                       DWORD which, LPSTR* text) {
    if (!HasData(signature) || text == nullptr ||
        (which != kSignerSubject && which != kSignerIssuer)) {
        return WBU_E_INVALID_PARAMETER;
    }
    *text = nullptr;
    if (list != nullptr && count != 0) {
        ZUL_DATA_BLOB found{};
        const HRESULT hr = AddfnGetSignerCertFromList(*signature, list, count, &found);
        if (hr != S_FALSE) {
            if (FAILED(hr)) return hr;
            const qvt::capi::CertificateHandle certificate = Decode(found);
            // The context holds its own copy of the encoding, so the bytes from the list can go at
            // once, whether or not decoding succeeded.
            qvt::workbench::ReleaseBlobBytes(found);
            if (!certificate) return SystemError();
            const CERT_NAME_BLOB& name = which == kSignerSubject ? certificate->pCertInfo->Subject
                                                                 : certificate->pCertInfo->Issuer;
            return CopyText(AddfnstrDisplayName({name.cbData, name.pbData}), text);
        }
    }
    return AddfnGetSignerCertInfoFromSignatureItself(signature, which, text);
}

// The caller's bytes serve only to find the certificate in "MY"; key provider and usage are read
// from the one found there. A certificate that is not in "MY", or has no key provider property, is
// a failure.
HRESULT GetCertCSPInfo(ZUL_DATA_BLOB* certificate, _KEYINFO* keyInfo) {
    if (!HasData(certificate) || keyInfo == nullptr) return WBU_E_INVALID_PARAMETER;
    const qvt::capi::CertificateHandle context = Decode(*certificate);
    if (!context) return SystemError();
    HCRYPTPROV provider = 0;
    // Only tests that the base provider can be opened: the handle is released at once and not used
    // further. CRYPT_VERIFYCONTEXT avoids the need for a key container.
    if (!CryptAcquireContext(&provider, nullptr, kBaseProvider, PROV_RSA_FULL,
                             CRYPT_VERIFYCONTEXT)) {
        return SystemError();
    }
    CryptReleaseContext(provider, 0);
    qvt::capi::CertificateHandle mine;
    if (const HRESULT hr = FindInMy(context.Get(), mine); FAILED(hr)) return hr;
    KeyProvider key;
    if (!ReadKeyProvider(mine.Get(), key)) return SystemError();
    BYTE usage = 0;
    DWORD keyUsage = 0;
    if (CertGetIntendedKeyUsage(X509_ASN_ENCODING, mine->pCertInfo, &usage, 1)) {
        // Bit 0 of the result stands for key encipherment and bit 1 for digital signature: usage
        // 0xa0 gives 3, 0x80 gives 2, 0x20 gives 1.
        keyUsage = ((usage & kKeyEncipherment) ? 1 : 0) | ((usage & kDigitalSignature) ? 2 : 0);
    } else if (GetLastError() != 0) {
        return SystemError();
    }
    // Filled aside and handed over whole, so *keyInfo does not change when a copy fails.
    _KEYINFO filled{};
    filled.cspName = qvt::workbench::CopyText(key.provider);
    filled.keyContainer = qvt::workbench::CopyText(key.container);
    filled.cspType = static_cast<LONG>(key.type);
    filled.dwKeyUsage = keyUsage;
    if (filled.cspName == nullptr || filled.keyContainer == nullptr) {
        qvt::workbench::ReleaseKeyInfo(filled);
        return WBU_E_ALLOC_FAIL;
    }
    *keyInfo = filled;
    return S_OK;
}

HRESULT GetCertSubjName(ZUL_DATA_BLOB* certificate, LPSTR* name) {
    if (!HasData(certificate) || name == nullptr) return WBU_E_INVALID_PARAMETER;
    const qvt::capi::CertificateHandle context = Decode(*certificate);
    if (!context) return SystemError();
    const CERT_NAME_BLOB& subject = context->pCertInfo->Subject;
    DWORD size = 0;
    // Size first, then the decoding. The decoded record points into `decoded`, which must live
    // until the display name has been made from it.
    if (!CryptDecodeObject(X509_ASN_ENCODING, X509_NAME, subject.pbData, subject.cbData, 0, nullptr,
                           &size)) {
        return SystemError();
    }
    std::vector<BYTE> decoded(size);
    if (!CryptDecodeObject(X509_ASN_ENCODING, X509_NAME, subject.pbData, subject.cbData, 0,
                           decoded.data(), &size)) {
        return SystemError();
    }
    return CopyText(AddfnszDisplayName(reinterpret_cast<const CERT_NAME_INFO*>(decoded.data())),
                    name);
}

HRESULT GetCertDispString(ZUL_DATA_BLOB* certificate, LPSTR* text) {
    if (!HasData(certificate) || text == nullptr) return WBU_E_INVALID_PARAMETER;
    const qvt::capi::CertificateHandle context = Decode(*certificate);
    if (!context) return SystemError();
    std::string description;
    // The result is ignored on purpose, so even an empty description is returned with S_OK.
    AddfnWriteCertToString(context.Get(), description);  // a partial description is answered
    return CopyText(description, text);
}

HRESULT DoesCertContainPvtKey(ZUL_DATA_BLOB* certificate, LONG* hasKey) {
    if (!HasData(certificate) || hasKey == nullptr) return WBU_E_INVALID_PARAMETER;
    const qvt::capi::StoreHandle store(CertOpenSystemStore(0, "MY"));
    if (!store) return WBU_E_STORE_OPEN;
    const qvt::capi::CertificateHandle context = Decode(*certificate);
    if (!context) return SystemError();
    // CERT_FIND_EXISTING looks for this very certificate. The search is needed because the key
    // property belongs to the store's entry, not to the context just decoded.
    const qvt::capi::CertificateHandle mine(CertFindCertificateInStore(
        store.Get(), X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, context.Get(), nullptr));
    if (!mine) return WBU_E_CERT_NOT_FOUND;
    DWORD size = 0;
    // Asking for the size is enough to learn whether the property exists. The key itself is not
    // opened, so 1 means that "MY" records a key provider for the certificate.
    if (CertGetCertificateContextProperty(mine.Get(), CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size)) {
        *hasKey = 1;
        return S_OK;
    }
    // Only this error means that there is no key; with any other, *hasKey is left as it was and
    // the error is reported.
    if (GetLastError() == static_cast<DWORD>(CRYPT_E_NOT_FOUND)) {
        *hasKey = 0;
        return S_OK;
    }
    return SystemError();
}

}  // namespace vqwbutil
