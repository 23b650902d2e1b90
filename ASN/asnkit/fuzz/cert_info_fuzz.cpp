// Certificates come from outside (files, messages, tokens, directories): make a context of
// arbitrary bytes and ask it every question the certificate exports answer, and describe
// the bytes as AU_CertInfo does. Everything handed out is released again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>

#include "asnkit/asnkit.h"

namespace {

// Extensions in decoded form, with the code that releases each.
struct ExtensionCode {
    const char* oid;
    uint32_t releaseCode;
};
const ExtensionCode kExtensions[] = {
    {"2.5.29.19", AUT_X509_EXT_BasicConstraints},
    {"2.5.29.15", AUT_X509_EXT_KeyUsage},
    {"2.5.29.14", AUT_X509_EXT_SubjectKeyIdentifier},
    {"2.5.29.17", AUT_X509_EXT_SubjectAltName},
    {"2.5.29.18", AUT_X509_EXT_IssuerAltName},
    {"2.5.29.30", AUT_X509_EXT_NameConstraints},
    {"2.5.29.31", AUT_X509_EXT_CRLDistPoints},
    {"2.5.29.32", AUT_X509_EXT_CertificatePolicies},
    {"2.5.29.35", AUT_X509_EXT_AuthorityKeyIdentifier},
    {"2.5.29.37", AUT_X509_EXT_ExtendedKeyUsage},
    {"1.3.6.1.5.5.7.1.1", AUT_X509_EXT_AuthorityInfoAccessSyntax},
};

void FreeInfo(AU_CERT_INFO& info) {
    for (char* field :
         {info.issuer, info.subject, info.signatureAlgorithm, info.version, info.serialNumber,
          info.notBefore, info.notAfter, info.publicKeyAlgorithm, info.publicKeyLength})
        AU_Free(field);
    while (AU_CERT_EXT* node = info.extensions) {
        info.extensions = node->next;
        AU_Free(node->oid);
        AU_Free(node->value->pbData);
        AU_Free(node->value);
        AU_Free(node);
    }
}

void AskContext(AU_CERT_CONTEXT* context) {
    for (uint32_t selector = AUCV_ISSUER_NAME; selector <= AUCV_ISSUER_AND_SERIAL; ++selector) {
        uint32_t length = 0;
        unsigned char* bytes = nullptr;
        if (AU_GetCertValues(selector, context, &length, &bytes) != AU_SUCCESS) continue;
        // The subject's labelled parts, from the Name decoded again.
        void* name = nullptr;
        if (selector == AUCV_SUBJECT_NAME &&
            AU_DecodeObject(AUT_X501_Name, length, bytes, nullptr, &name) == AU_SUCCESS) {
            AU_RDN_INFO rdn{};
            if (AU_GetRDNDisplayString(name, &rdn) == AU_SUCCESS) AU_RDNFree(&rdn);
            AU_ReleaseObject(AUT_X501_Name, name);
        }
        AU_Free(bytes);
    }
    for (const ExtensionCode& extension : kExtensions) {
        OID* oid = nullptr;
        if (AU_str2oid(extension.oid, &oid) != AU_SUCCESS) continue;
        void* decoded = nullptr;
        int32_t critical = 0;
        if (AU_GetCertExtValueAndCriticality(context, oid, nullptr, nullptr, &decoded, &critical) ==
            AU_SUCCESS)
            AU_ReleaseObject(extension.releaseCode, decoded);
        uint32_t length = 0;
        unsigned char* bytes = nullptr;
        if (AU_GetCertExtValue(context, oid, &length, &bytes, nullptr) == AU_SUCCESS)
            AU_Free(bytes);
        AU_oidFree(oid);
    }
    int32_t state = 0;
    AU_IsCertExpired2(context, &state);
    AU_BLOB key{};
    if (AU_GetPublicKeyBlob2(context, &key) == AU_SUCCESS) AU_Free(key.pbData);
    char* text = nullptr;
    if (AU_CertDisplayString2(context, &text) == AU_SUCCESS) AU_Free(text);
    if (AU_GetCertSubjName2(context, &text) == AU_SUCCESS) AU_Free(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > UINT32_MAX) return 0;
    const AU_BLOB blob{static_cast<uint32_t>(size), const_cast<uint8_t*>(data)};
    AU_CERT_INFO info{};
    if (AU_CertInfo(&blob, &info) == AU_SUCCESS) FreeInfo(info);
    char* name = nullptr;
    if (AU_GetSignerCertInfoFromCertificate(&blob, AUCV_ISSUER_NAME, &name) == AU_SUCCESS)
        AU_Free(name);
    AU_CERT_CONTEXT* context = nullptr;
    if (AU_CreateCertContext(data, static_cast<uint32_t>(size), &context) != AU_SUCCESS) return 0;
    AskContext(context);
    AU_DestroyCertContext(context);
    return 0;
}
