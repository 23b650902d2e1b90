// Certificate inspection: the AU certificate context, parts of the certificate as DER,
// extensions (raw or decoded by type), the private policy extension, the same-certificate
// and validity tests and the public key bytes.
//
// Each export holds the library lock for its whole run: it reads runtime-owned results
// (identifier texts, time records) between its codec calls.
#include <cstring>
#include <string_view>

#include "Certificate.h"
#include "Library.h"
#include "Records.h"
#include "asn1codec/codec.h"
#include "asnkit_schema/CertificateExtensions.h"
#include "asnkit_schema/CryptographicMessageSyntax.h"

namespace asnkit {
namespace {

namespace af = schema::AuthenticationFramework;
namespace ce = schema::CertificateExtensions;
namespace cms = schema::CryptographicMessageSyntax;

// The suite's private certificate-policy extension.
constexpr const char* kPolicyExtensionOid = "1.3.6.1.4.1.32473.0.2";

// How an extension's value is decoded, by its identifier, and the code that releases the
// decoded value. Searched in this order by exact text.
struct ExtensionType {
    const char* oid;
    const asn1codec::TypeDesc* type;
    uint32_t releaseCode;
};

const ExtensionType kExtensionTypes[] = {
    {"2.5.29.1", ce::AuthorityKeyIdentifier_desc, AUT_X509_EXT_AuthorityKeyIdentifier},
    {"2.5.29.7", ce::SubjectAltName_desc, AUT_X509_EXT_SubjectAltName},
    {"2.5.29.8", ce::IssuerAltName_desc, AUT_X509_EXT_IssuerAltName},
    {"2.5.29.10", ce::BasicConstraints_desc, AUT_X509_EXT_BasicConstraints},
    {"2.5.29.15", ce::KeyUsage_desc, AUT_X509_EXT_KeyUsage},
    {"2.5.29.16", ce::PrivateKeyUsagePeriod_desc, AUT_X509_EXT_PrivateKeyUsagePeriod},
    {"2.5.29.19", ce::BasicConstraints_desc, AUT_X509_EXT_BasicConstraints},
    {"2.5.29.20", ce::CRLNumber_desc, AUT_X509_EXT_CRLNumber},
    {"2.5.29.32", ce::CertificatePolicies_desc, AUT_X509_EXT_CertificatePolicies},
    {"2.5.29.35", ce::AuthorityKeyIdentifier_desc, AUT_X509_EXT_AuthorityKeyIdentifier},
    {"2.5.29.14", ce::SubjectKeyIdentifier_desc, AUT_X509_EXT_SubjectKeyIdentifier},
    {"2.5.29.17", ce::SubjectAltName_desc, AUT_X509_EXT_SubjectAltName},
    {"2.5.29.18", ce::IssuerAltName_desc, AUT_X509_EXT_IssuerAltName},
    {"2.5.29.21", ce::CRLReason_desc, AUT_X509_EXT_CRLReason},
    {"2.5.29.23", ce::HoldInstruction_desc, AUT_X509_EXT_HoldInstruction},
    {"2.5.29.28", ce::IssuingDistPointSyntax_desc, AUT_X509_EXT_IssuingDistPointSyntax},
    {"2.5.29.30", ce::NameConstraints_desc, AUT_X509_EXT_NameConstraints},
    {"2.5.29.31", ce::CRLDistPoints_desc, AUT_X509_EXT_CRLDistPoints},
    {"2.5.29.36", ce::PolicyConstraints_desc, AUT_X509_EXT_PolicyConstraints},
    {"2.5.29.37", ce::ExtendedKeyUsage_desc, AUT_X509_EXT_ExtendedKeyUsage},
    {"2.5.29.5", ce::PolicyMappings_desc, AUT_X509_EXT_PolicyMappings},
    {"2.5.29.33", ce::PolicyMappings_desc, AUT_X509_EXT_PolicyMappings},
    {"2.5.29.9", ce::SubjectDirectoryAttributes_desc, AUT_X509_EXT_SubjectDirectoryAttributes},
    {"1.3.6.1.5.5.7.1.1", ce::AuthorityInfoAccessSyntax_desc,
     AUT_X509_EXT_AuthorityInfoAccessSyntax},
    {"1.3.6.1.5.5.7.2.1", ce::CPSuri_desc, AUT_X509_EXT_CPSuri},
    {"1.3.6.1.5.5.7.2.2", ce::UserNotice_desc, AUT_X509_EXT_UserNotice},
};

const ExtensionType* FindExtensionType(std::string_view oidText) {
    for (const ExtensionType& row : kExtensionTypes)
        if (oidText == row.oid) return &row;
    return nullptr;
}

using asn1codec::PePtr;

// An extension's value decoded by the type its identifier names.
int DecodeExtension(const af::Extension& extension, void** decoded) {
    const std::optional<std::string> octets = Flatten(extension.extnValue);
    if (!octets || octets->size() > INT32_MAX) return AU_ERR_DECODE;
    // The tree lives in the arena and goes before it; the value is made on the C heap.
    asn1rt::Arena arena;
    PePtr pe(asn1rt::str2pe(reinterpret_cast<const uint8_t*>(octets->data()),
                            static_cast<int32_t>(octets->size()), &arena));
    if (!pe) return AU_ERR_DECODE;
    const ExtensionType* row = FindExtensionType(asn1rt::sprintoid(extension.extnId));
    if (row == nullptr) return AU_ERR_NOT_FOUND;
    if (asn1codec::asn_decode_value(row->type, pe.get(), 1, decoded) != 0) {
        *decoded = nullptr;
        return AU_ERR_DECODE;
    }
    return AU_SUCCESS;
}

int LookUpExtension(AU_CERT_CONTEXT* context, const OID* extnId, uint32_t* length,
                    unsigned char** bytes, void** decoded, int32_t* critical) {
    if (decoded == nullptr && (length == nullptr || bytes == nullptr)) return AU_ERR_INVALID_PARAM;
    if (context == nullptr) return AU_ERR_NO_CERT;
    if (extnId == nullptr) return AU_ERR_INVALID_PARAM;
    const X509Tbs* tbs = TbsOf(context);
    if (tbs == nullptr) return AU_ERR_NO_CERT;
    for (const af::Extensions* node = tbs->extensions; node != nullptr; node = node->next) {
        const af::Extension* extension = node->element;
        if (extension == nullptr || AU_oidCmp(Pub(extension->extnId), extnId) != AU_SUCCESS)
            continue;
        // The flag is stored before the value is fetched, so a failed fetch still sets it.
        if (critical != nullptr) *critical = extension->critical != 0 ? 1 : 0;
        if (length != nullptr) {
            if (bytes == nullptr) return AU_ERR_INVALID_PARAM;
            return AU_qb2strl(Pub(extension->extnValue), length, bytes, nullptr) == AU_SUCCESS
                       ? AU_SUCCESS
                       : AU_ERR_DECODE;
        }
        // A type the table does not know goes on with the following extensions.
        const int rc = DecodeExtension(*extension, decoded);
        if (rc != AU_ERR_NOT_FOUND) return rc;
    }
    return AU_ERR_NOT_FOUND;
}

// The DER of a value by type code, as new bytes.
int EncodePart(uint32_t code, const void* value, uint32_t* length, unsigned char** bytes) {
    if (value == nullptr) return AU_ERR_ENCODE;
    return AU_EncodeObject(code, value, length, bytes, nullptr);
}

// The DER of an IssuerAndSerialNumber whose issuer and serial number are the
// certificate's own (the record borrows them).
int EncodeIssuerAndSerial(const X509Tbs& tbs, uint32_t* length, unsigned char** bytes) {
    MallocPtr<cms::IssuerAndSerialNumber> record(asn1codec::asn_new<cms::IssuerAndSerialNumber>());
    if (!record) return AU_ERR_NO_MEMORY;
    record->issuer = tbs.issuer;
    record->serialNumber = tbs.serialNumber;
    return AU_EncodeObject(AUT_PKCS_7_IssuerAndSerialNumber, record.get(), length, bytes, nullptr);
}

int ValidityState(AU_CERT_CONTEXT* context, int32_t* state) {
    const X509Tbs* tbs = TbsOf(context);
    if (tbs == nullptr) return AU_ERR_NO_CERT;
    if (tbs->validity == nullptr) return AU_ERR_DECODE;
    const std::optional<CWinTime> notBefore = ReadTime(tbs->validity->notBefore);
    const std::optional<CWinTime> notAfter = ReadTime(tbs->validity->notAfter);
    // A bound that cannot be read makes no state at all (rather than one taken from an
    // empty time).
    if (!notBefore || !notAfter) return AU_ERR_DECODE;
    CWinTime now;
    now.SetCurrentTime();
    // Strict comparisons: a certificate is valid at the very second of either bound.
    if (now < *notBefore)
        *state = AU_CERT_NOT_YET_VALID;
    else if (now > *notAfter)
        *state = AU_CERT_EXPIRED;
    else
        *state = AU_CERT_VALID;
    return AU_SUCCESS;
}

int PublicKeyBytes(AU_CERT_CONTEXT* context, AU_BLOB* key) {
    const X509Tbs* tbs = TbsOf(context);
    if (tbs == nullptr) return AU_ERR_NO_CERT;
    const schema::AuthenticationFramework::SubPKeyInfo* spki = tbs->subjectPublicKeyInfo;
    if (spki == nullptr || spki->subjectPublicKey == nullptr) return AU_ERR_DECODE;
    uint32_t length = 0;
    unsigned char* bytes = nullptr;
    if (AU_pe2str(AUT_PRIM_BIT_STRING, Pub(spki->subjectPublicKey), &length, &bytes, nullptr) !=
        AU_SUCCESS)
        return AU_ERR_DECODE;
    key->cbData = length;
    key->pbData = bytes;
    return AU_SUCCESS;
}

}  // namespace

int MakeContext(const AU_BLOB* cert, ContextPtr* out) {
    if (cert == nullptr) return AU_ERR_INVALID_PARAM;
    AU_CERT_CONTEXT* context = nullptr;
    const int rc = AU_CreateCertContext(cert->pbData, cert->cbData, &context);
    if (rc == AU_SUCCESS) out->reset(context);
    return rc;
}

const X509Tbs* TbsOf(const AU_CERT_CONTEXT* context) {
    if (context == nullptr || context->cert == nullptr) return nullptr;
    return static_cast<const X509Cert*>(context->cert)->toBeSigned;
}

std::optional<std::string> Flatten(asn1rt::qbuf* qb) {
    if (qb == nullptr) return std::nullopt;
    uint32_t length = 0;
    MallocPtr<char> bytes(asn1rt::qb2buf(qb, &length));
    if (!bytes) return std::nullopt;
    return std::string(bytes.get(), length);
}

std::optional<CWinTime> ReadTime(const X509Time* time) {
    if (time == nullptr) return std::nullopt;
    const bool generalized = time->choice == X509Time::alt_generalizedTime;
    if (!generalized && time->choice != X509Time::alt_utcTime) return std::nullopt;
    const std::optional<std::string> text = Flatten(time->utcTime);
    if (!text || text->size() > INT32_MAX) return std::nullopt;
    const int length = static_cast<int>(text->size());
    const asn1rt::UTCtime* record = generalized ? asn1rt::str2gent(text->data(), length)
                                                : asn1rt::str2utct(text->data(), length);
    if (record == nullptr) return std::nullopt;
    CWinTime value(*reinterpret_cast<const ::UTCtime*>(record));
    if (!value.IsValid()) return std::nullopt;
    return value;
}

}  // namespace asnkit

using asnkit::Codes;
using asnkit::Guard;
using asnkit::LibraryLock;

extern "C" {

int AU_CreateCertContext(const unsigned char* der, uint32_t length, AU_CERT_CONTEXT** context) {
    if (der == nullptr || length == 0 || context == nullptr) return AU_ERR_INVALID_PARAM;
    return Guard(Codes(AU_ERR_NO_MEMORY, AU_ERR_DECODE), [&] {
        asnkit::MallocPtr<AU_CERT_CONTEXT> cell(
            static_cast<AU_CERT_CONTEXT*>(std::calloc(1, sizeof(AU_CERT_CONTEXT))));
        if (!cell) return AU_ERR_NO_MEMORY;
        const int rc = AU_DecodeObject(AUT_X509_Cert, length, der, nullptr, &cell->cert);
        if (rc != AU_SUCCESS) return rc;
        *context = cell.release();
        return AU_SUCCESS;
    });
}

int AU_DestroyCertContext(AU_CERT_CONTEXT* context) {
    return Guard(Codes(AU_ERR_NO_MEMORY, AU_ERR_INVALID_PARAM), [&] {
        if (context == nullptr) return AU_ERR_INVALID_PARAM;
        const int rc = AU_ReleaseObject(AUT_X509_Cert, context->cert);
        std::free(context);
        return rc;
    });
}

int AU_GetCertValues(uint32_t selector, AU_CERT_CONTEXT* context, uint32_t* length,
                     unsigned char** bytes) {
    if (context == nullptr || length == nullptr || bytes == nullptr) return AU_ERR_INVALID_PARAM;
    return Guard(Codes(AU_ERR_NO_MEMORY, AU_ERR_ENCODE), [&] {
        LibraryLock lock;
        const asnkit::X509Tbs* tbs = asnkit::TbsOf(context);
        if (tbs == nullptr) return AU_ERR_NO_CERT;
        switch (selector) {
            case AUCV_ISSUER_NAME:
            case AUT_X501_Name:
                return asnkit::EncodePart(AUT_X501_Name, tbs->issuer, length, bytes);
            case AUCV_SIGNATURE_ALGORITHM:
            case AUT_X509_AlgoId:
                return asnkit::EncodePart(AUT_X509_AlgoId, tbs->signature, length, bytes);
            case AUCV_SUBJECT_PUBLIC_KEY_INFO:
            case AUT_X509_SubPKeyInfo:
                return asnkit::EncodePart(AUT_X509_SubPKeyInfo, tbs->subjectPublicKeyInfo, length,
                                          bytes);
            case AUCV_SERIAL_NUMBER:
                // The content octets as stored, a leading zero octet included.
                if (tbs->serialNumber == nullptr) return AU_ERR_ENCODE;
                return AU_qb2strl(asnkit::Pub(tbs->serialNumber), length, bytes, nullptr);
            case AUCV_SUBJECT_NAME:
                return asnkit::EncodePart(AUT_X501_Name, tbs->subject, length, bytes);
            case AUCV_ISSUER_AND_SERIAL:
                return asnkit::EncodeIssuerAndSerial(*tbs, length, bytes);
            default:
                return AU_ERR_NOT_SUPPORTED;
        }
    });
}

int AU_GetCertExtValueAndCriticality(AU_CERT_CONTEXT* context, const OID* extnId, uint32_t* length,
                                     unsigned char** bytes, void** decoded, int32_t* critical) {
    return Guard(Codes(AU_ERR_NO_MEMORY, AU_ERR_DECODE), [&] {
        LibraryLock lock;
        return asnkit::LookUpExtension(context, extnId, length, bytes, decoded, critical);
    });
}

int AU_GetCertExtValue(AU_CERT_CONTEXT* context, const OID* extnId, uint32_t* length,
                       unsigned char** bytes, void** decoded) {
    return Guard(Codes(AU_ERR_NO_MEMORY, AU_ERR_DECODE), [&] {
        return AU_GetCertExtValueAndCriticality(context, extnId, length, bytes, decoded, nullptr);
    });
}

int AU_GetQVTPolicyExtFromCert(const AU_BLOB* cert, uint32_t* length, unsigned char** bytes) {
    if (cert == nullptr || length == nullptr || bytes == nullptr) return AU_ERR_INVALID_PARAM;
    return Guard(Codes(AU_ERR_NO_MEMORY, AU_ERR_DECODE), [&] {
        LibraryLock lock;
        asnkit::ContextPtr context;
        if (int rc = asnkit::MakeContext(cert, &context); rc != AU_SUCCESS) return rc;
        const asn1rt::OID* shared = asn1rt::str2oid(asnkit::kPolicyExtensionOid);
        if (shared == nullptr) return AU_ERR_NOT_FOUND;
        asn1codec::OidPtr oid(asn1rt::oid_cpy(shared));
        if (!oid) return AU_ERR_NO_MEMORY;
        const int rc = asnkit::LookUpExtension(context.get(), asnkit::Pub(oid.get()), length, bytes,
                                               nullptr, nullptr);
        return rc == AU_SUCCESS ? AU_SUCCESS : AU_ERR_NOT_FOUND;
    });
}

int AU_IsSameCert(AU_CERT_CONTEXT* context, const void* issuerAndSerial) {
    if (issuerAndSerial == nullptr) return AU_ERR_INVALID_PARAM;
    if (context == nullptr) return AU_ERR_NO_CERT;
    return Guard(Codes(AU_ERR_DIFFERENT, AU_ERR_DIFFERENT), [&] {
        LibraryLock lock;
        const asnkit::X509Tbs* tbs = asnkit::TbsOf(context);
        if (tbs == nullptr) return AU_ERR_NO_CERT;
        const auto* given = static_cast<const asnkit::cms::IssuerAndSerialNumber*>(issuerAndSerial);
        // Both issuers as DER: exact bytes, no folding or reordering.
        uint32_t ownLength = 0, givenLength = 0;
        unsigned char* ownBytes = nullptr;
        unsigned char* givenBytes = nullptr;
        const int ownRc = asnkit::EncodePart(AUT_X501_Name, tbs->issuer, &ownLength, &ownBytes);
        asnkit::MallocPtr<unsigned char> own(ownBytes);
        const int givenRc =
            asnkit::EncodePart(AUT_X501_Name, given->issuer, &givenLength, &givenBytes);
        asnkit::MallocPtr<unsigned char> other(givenBytes);
        if (ownRc != AU_SUCCESS || givenRc != AU_SUCCESS || ownLength != givenLength ||
            std::memcmp(own.get(), other.get(), ownLength) != 0)
            return AU_ERR_DIFFERENT;
        const std::optional<std::string> ownSerial = asnkit::Flatten(tbs->serialNumber);
        const std::optional<std::string> givenSerial = asnkit::Flatten(given->serialNumber);
        if (!ownSerial || !givenSerial || *ownSerial != *givenSerial) return AU_ERR_DIFFERENT;
        return AU_SUCCESS;
    });
}

int AU_IsCertExpired(const AU_BLOB* cert, int32_t* state) {
    if (state == nullptr || cert == nullptr) return AU_ERR_INVALID_PARAM;
    return Guard(Codes(AU_ERR_NO_MEMORY, AU_ERR_DECODE), [&] {
        LibraryLock lock;
        asnkit::ContextPtr context;
        if (int rc = asnkit::MakeContext(cert, &context); rc != AU_SUCCESS) return rc;
        return asnkit::ValidityState(context.get(), state);
    });
}

int AU_IsCertExpired2(AU_CERT_CONTEXT* context, int32_t* state) {
    if (state == nullptr || context == nullptr) return AU_ERR_INVALID_PARAM;
    return Guard(Codes(AU_ERR_NO_MEMORY, AU_ERR_DECODE), [&] {
        LibraryLock lock;
        return asnkit::ValidityState(context, state);
    });
}

int AU_GetPublicKeyBlob(const AU_BLOB* cert, AU_BLOB* key) {
    if (cert == nullptr || key == nullptr) return AU_ERR_INVALID_PARAM;
    return Guard(Codes(AU_ERR_NO_MEMORY, AU_ERR_DECODE), [&] {
        LibraryLock lock;
        asnkit::ContextPtr context;
        if (int rc = asnkit::MakeContext(cert, &context); rc != AU_SUCCESS) return rc;
        return asnkit::PublicKeyBytes(context.get(), key);
    });
}

int AU_GetPublicKeyBlob2(AU_CERT_CONTEXT* context, AU_BLOB* key) {
    if (context == nullptr || key == nullptr) return AU_ERR_INVALID_PARAM;
    return Guard(Codes(AU_ERR_NO_MEMORY, AU_ERR_DECODE), [&] {
        LibraryLock lock;
        return asnkit::PublicKeyBytes(context, key);
    });
}

}  // extern "C"
