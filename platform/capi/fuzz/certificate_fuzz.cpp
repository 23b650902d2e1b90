// Outside input for the certificate functions: the bytes as a certificate, as a name, as a
// PKCS#7 certificate list and as a certificate trust list; what a certificate yields is read
// back through the helpers.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "capi/wincrypt.h"

// Feeds one input to four independent parsers in turn. A rejected input just skips its block, so
// bytes that are no certificate still reach the name, PKCS#7 and trust list code. Results are not
// checked: the target looks for crashes and memory errors, and what was opened is released in the
// same run.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto* bytes = reinterpret_cast<const BYTE*>(data);
    const auto length = static_cast<DWORD>(size);
    if (PCCERT_CONTEXT context = CertCreateCertificateContext(X509_ASN_ENCODING, bytes, length)) {
        BYTE usage[2];
        CertGetIntendedKeyUsage(X509_ASN_ENCODING, context->pCertInfo, usage, sizeof usage);
        CertGetPublicKeyLength(X509_ASN_ENCODING, &context->pCertInfo->SubjectPublicKeyInfo);
        DWORD flags = CERT_STORE_SIGNATURE_FLAG;
        // The certificate is passed as its own issuer, so the signature check runs on a key and a
        // signature that both come from the input.
        CertVerifySubjectCertificateContext(context, context, &flags);
        const CERT_NAME_BLOB& issuer = context->pCertInfo->Issuer;
        DWORD needed = 0;
        // A null buffer asks for the size only.
        CryptDecodeObject(X509_ASN_ENCODING, X509_NAME, issuer.pbData, issuer.cbData, 0, nullptr,
                          &needed);
        CertFreeCertificateContext(context);
    }
    DWORD needed = 0;
    if (CryptDecodeObject(X509_ASN_ENCODING, X509_NAME, bytes, length, 0, nullptr, &needed)) {
        // Elements of 64 bits give the decoded structure, which contains pointers, its alignment.
        // The division plus one rounds up: 20 bytes need 3 elements, and a size of 0 still yields
        // one, so data() is not null and the second call really decodes.
        std::vector<uint64_t> buffer(needed / 8 + 1);
        if (CryptDecodeObject(X509_ASN_ENCODING, X509_NAME, bytes, length, 0, buffer.data(),
                              &needed)) {
            const auto* name = reinterpret_cast<const CERT_NAME_INFO*>(buffer.data());
            for (DWORD i = 0; i < name->cRDN; ++i) {
                for (DWORD j = 0; j < name->rgRDN[i].cRDNAttr; ++j) {
                    CERT_RDN_ATTR& attribute = name->rgRDN[i].rgRDNAttr[j];
                    // Deliberately short against what an input can hold, so long values exercise
                    // the limit on the output.
                    char text[64];
                    CertRDNValueToStr(attribute.dwValueType, &attribute.Value, text, sizeof text);
                }
            }
        }
    }
    CRYPT_DATA_BLOB blob{length, const_cast<BYTE*>(bytes)};
    if (HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_PKCS7, X509_ASN_ENCODING, 0, 0, &blob)) {
        PCCERT_CONTEXT context = nullptr;
        // Each call frees the context passed in, and the loop ends with null, so nothing is left
        // to free.
        while ((context = CertEnumCertificatesInStore(store, context)) != nullptr) {
        }
        CertCloseStore(store, 0);
    }
    if (HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr)) {
        PCCTL_CONTEXT list = nullptr;
        if (CertAddEncodedCTLToStore(store, X509_ASN_ENCODING, bytes, length, CERT_STORE_ADD_NEW,
                                     &list)) {
            BYTE identifier[20] = {};
            CTL_ANY_SUBJECT_INFO subject{{nullptr, {}}, {sizeof identifier, identifier}};
            CertFindSubjectInCTL(X509_ASN_ENCODING, CTL_ANY_SUBJECT_TYPE, &subject, list, 0);
            // The list returned by the add call is the caller's own reference and is freed before
            // the store is closed.
            CertFreeCTLContext(list);
        }
        CertCloseStore(store, 0);
    }
    return 0;
}
