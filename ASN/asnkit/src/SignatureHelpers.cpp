// Signature helpers on PKCS #7 SignedData values: the signing time and the suite's own
// signed attributes of the first signer as an AU_AUTH_ATTRS record, the signer's
// certificate among candidates, and a certificate added to the certificate set.
//
// A SignedData without any signer information has nothing to read: the readers answer
// "not found". Each export holds the library lock for its whole run.
#include <cstdio>
#include <cstring>
#include <string_view>

#include "Certificate.h"
#include "Library.h"
#include "Records.h"
#include "asn1codec/codec.h"
#include "asn1codec/owners.h"
#include "asnkit_schema/CryptographicMessageSyntax.h"
#include "win/paths.h"

namespace asnkit {
namespace {

namespace cms = schema::CryptographicMessageSyntax;

// The attributes read, by type.
constexpr std::string_view kSigningTime = "1.2.840.113549.1.9.5";
constexpr std::string_view kReason = "1.3.6.1.4.1.32473.0.3.0";
constexpr std::string_view kImage = "1.3.6.1.4.1.32473.0.3.1";
constexpr std::string_view kDigestRecord = "1.3.6.1.4.1.32473.0.3.2";
constexpr std::string_view kComments = "1.3.6.1.4.1.32473.0.3.3";
constexpr std::string_view kLocation = "1.3.6.1.4.1.32473.0.3.4";
constexpr std::string_view kVerifyResults = "1.3.6.1.4.1.32473.0.3.5";

constexpr const char* kDayNames[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                     "Thursday", "Friday", "Saturday"};
// The signing-time text lives in an allocation of this size.
constexpr size_t kSigningTimeSize = 50;

using SignedDataPtr = asn1codec::ValuePtr<cms::SignedData>;

// A decoded SignedData, owned (released as code AUT_PKCS_7_SignedData releases it).
SignedDataPtr OwnSignedData(void* value) {
    return asn1codec::OwnValue(cms::SignedData_desc, static_cast<cms::SignedData*>(value));
}

// The first signer information, or null when the SignedData has none.
const cms::SignerInfo* FirstSigner(const void* signedData) {
    const auto* sd = static_cast<const cms::SignedData*>(signedData);
    if (sd == nullptr || sd->signerInfos == nullptr) return nullptr;
    return sd->signerInfos->element;
}

// The DER of an attribute value, decoded by type code.
int DecodeValue(uint32_t code, asn1rt::PE* value, void** out) {
    *out = nullptr;
    if (value == nullptr) return AU_ERR_DECODE;
    uint32_t length = 0;
    unsigned char* der = nullptr;
    if (AU_pe2str(AUT_PRIM_ELEMENT, Pub(value), &length, &der, nullptr) != AU_SUCCESS)
        return AU_ERR_DECODE;
    MallocPtr<unsigned char> owner(der);
    return AU_DecodeObject(code, length, der, nullptr, out);
}

// The octets of an OCTET STRING value; nullopt when it does not decode.
std::optional<std::string> OctetsOf(asn1rt::PE* value) {
    void* decoded = nullptr;
    if (DecodeValue(AUT_PRIM_OCTET_STRING, value, &decoded) != AU_SUCCESS) return std::nullopt;
    asn1codec::QbufPtr qb(static_cast<asn1rt::qbuf*>(decoded));
    return Flatten(static_cast<asn1rt::qbuf*>(decoded));
}

// Replaces a field's allocation: a repeated attribute's later value wins.
template <class T>
void Replace(T*& field, T* value) {
    std::free(field);
    field = value;
}

// "Tuesday 2007/6/19  14:5:9:0": the UTC time of a UTCTime value; false when the value is
// not a UTCTime. Throws std::bad_alloc when the text cannot be allocated, which alone ends
// the reading (a failed allocation for any other field leaves that field as it was).
bool ReadSigningTime(asn1rt::PE* value, AU_AUTH_ATTRS* attrs) {
    void* decoded = nullptr;
    // The runtime's own record: not released.
    if (DecodeValue(AUT_TIME_UTCTime, value, &decoded) != AU_SUCCESS || decoded == nullptr)
        return false;
    struct tm* utc = nullptr;
    if (AU_ut2tm(static_cast<const ::UTCtime*>(decoded), &utc) != AU_SUCCESS) return false;
    MallocPtr<struct tm> owner(utc);
    ::UTCtime date{};
    date.year = utc->tm_year + 1900;
    date.month = utc->tm_mon + 1;
    date.day = utc->tm_mday;
    auto* text = static_cast<char*>(std::calloc(1, kSigningTimeSize));
    if (text == nullptr) throw std::bad_alloc();
    std::snprintf(text, kSigningTimeSize, "%s %u/%u/%u  %u:%u:%u:%u",
                  kDayNames[asn1rt::day_of_week(Rt(&date))], date.year, date.month, date.day,
                  utc->tm_hour, utc->tm_min, utc->tm_sec, 0u);
    Replace(attrs->signingTime, text);
    return true;
}

// The signature image into a new "Zul" temporary file whose name the record keeps; a value
// that does not decode leaves the file empty.
void ReadImage(asn1rt::PE* value, AU_AUTH_ATTRS* attrs) {
    char folder[MAX_PATH] = {};
    char name[MAX_PATH] = {};
    const DWORD n = GetTempPath(sizeof folder, folder);
    if (n == 0 || n >= sizeof folder || GetTempFileName(folder, "Zul", 0, name) == 0) {
        Replace(attrs->imageFile, static_cast<char*>(nullptr));
        return;
    }
    char* copy = CopyText(name);
    if (copy == nullptr) {
        DeleteFile(name);
        return;
    }
    Replace(attrs->imageFile, copy);
    std::FILE* file = std::fopen(name, "wb");
    if (file == nullptr) {
        DeleteFile(name);
        Replace(attrs->imageFile, static_cast<char*>(nullptr));
        return;
    }
    if (const std::optional<std::string> octets = OctetsOf(value))
        std::fwrite(octets->data(), 1, octets->size(), file);
    std::fclose(file);
}

void ReadAttribute(std::string_view type, asn1rt::PE* value, AU_AUTH_ATTRS* attrs) {
    if (type == kSigningTime) {
        ReadSigningTime(value, attrs);
        return;
    }
    if (type == kImage) {
        ReadImage(value, attrs);
        return;
    }
    char* AU_AUTH_ATTRS::*text = nullptr;
    if (type == kReason)
        text = &AU_AUTH_ATTRS::reason;
    else if (type == kComments)
        text = &AU_AUTH_ATTRS::comments;
    else if (type == kLocation)
        text = &AU_AUTH_ATTRS::location;
    else if (type != kVerifyResults && type != kDigestRecord)
        return;
    const std::optional<std::string> octets = OctetsOf(value);
    if (!octets) return;
    if (text != nullptr) {
        // The signing side writes the text with its terminating zero: the text ends there.
        char* copy = CopyText(*octets);
        if (copy == nullptr) return;
        Replace(attrs->*text, copy);
    } else if (type == kVerifyResults) {
        unsigned char* copy = CopyBytes(octets->data(), octets->size());
        if (copy == nullptr) return;
        Replace(attrs->verifyResults, copy);
        attrs->verifyResultsLength = static_cast<uint32_t>(octets->size());
    } else {
        MallocPtr<AU_BLOB> blob(static_cast<AU_BLOB*>(std::calloc(1, sizeof(AU_BLOB))));
        if (!blob) return;
        blob->pbData = CopyBytes(octets->data(), octets->size());
        if (blob->pbData == nullptr) return;
        blob->cbData = static_cast<uint32_t>(octets->size());
        if (attrs->digestRecord != nullptr) std::free(attrs->digestRecord->pbData);
        Replace(attrs->digestRecord, blob.release());
    }
}

int ReadAuthAttrs(const cms::SignerInfo& signer, AU_AUTH_ATTRS* attrs) {
    for (const cms::SignedAttributes* node = signer.signedAttrs; node != nullptr;
         node = node->next) {
        const cms::Attribute* attribute = node->element;
        if (attribute == nullptr || attribute->attrValues == nullptr) continue;
        const std::string type = asn1rt::sprintoid(attribute->attrType);
        // Only the first value counts.
        ReadAttribute(type, attribute->attrValues->element, attrs);
    }
    return AU_SUCCESS;
}

// A SignedData from a file or from bytes, decoded inside its ContentInfo.
int DecodeSignature(const AU_BLOB* blob, const char* fileName, SignedDataPtr* out) {
    void* value = nullptr;
    const int rc =
        fileName != nullptr
            ? AU_DecodeObject(AUT_PKCS_7_SignedDataCI, 0, nullptr, fileName, &value)
            : AU_DecodeObject(AUT_PKCS_7_SignedDataCI, blob->cbData, blob->pbData, nullptr, &value);
    if (rc == AU_SUCCESS) *out = OwnSignedData(value);
    return rc;
}

}  // namespace
}  // namespace asnkit

using asnkit::Codes;
using asnkit::Guard;
using asnkit::LibraryLock;

extern "C" {

int AU_GetAuthAttrsFromSignature(const AU_BLOB* signature, AU_AUTH_ATTRS* attrs) {
    if (signature == nullptr || attrs == nullptr) return AU_ERR_INVALID_PARAM;
    return Guard(Codes(AU_ERR_NO_MEMORY, AU_ERR_DECODE), [&] {
        LibraryLock lock;
        asnkit::SignedDataPtr signedData;
        if (int rc = asnkit::DecodeSignature(signature, nullptr, &signedData); rc != AU_SUCCESS)
            return rc;
        const asnkit::cms::SignerInfo* signer = asnkit::FirstSigner(signedData.get());
        if (signer == nullptr) return AU_ERR_NOT_FOUND;
        return asnkit::ReadAuthAttrs(*signer, attrs);
    });
}

int AU_GetSignerCertFromSignature(const AU_BLOB* signature, const AU_BLOB* candidates,
                                  int32_t lastIndex, AU_BLOB* signerCert) {
    if (signature == nullptr || candidates == nullptr || signerCert == nullptr)
        return AU_ERR_INVALID_PARAM;
    signerCert->cbData = 0;
    signerCert->pbData = nullptr;
    return Guard(Codes(AU_ERR_NO_MEMORY, AU_ERR_DECODE), [&] {
        LibraryLock lock;
        void* value = nullptr;
        if (int rc = AU_DecodeObject(AUT_PKCS_7_SignedData, signature->cbData, signature->pbData,
                                     nullptr, &value);
            rc != AU_SUCCESS)
            return rc;
        asnkit::SignedDataPtr signedData = asnkit::OwnSignedData(value);
        const asnkit::cms::SignerInfo* signer = asnkit::FirstSigner(value);
        // Only a signer named by issuer and serial number can be matched.
        if (signer == nullptr || signer->sid == nullptr ||
            signer->sid->choice != asnkit::cms::SignerIdentifier::alt_issuerAndSerialNumber ||
            signer->sid->issuerAndSerialNumber == nullptr)
            return AU_ERR_NOT_FOUND;
        for (int32_t i = 0; i <= lastIndex; ++i) {
            asnkit::ContextPtr context;
            if (asnkit::MakeContext(&candidates[i], &context) != AU_SUCCESS) continue;
            if (AU_IsSameCert(context.get(), signer->sid->issuerAndSerialNumber) != AU_SUCCESS)
                continue;
            unsigned char* copy = asnkit::CopyBytes(candidates[i].pbData, candidates[i].cbData);
            if (copy == nullptr) return AU_ERR_NO_MEMORY;
            signerCert->pbData = copy;
            signerCert->cbData = candidates[i].cbData;
            return AU_SUCCESS;
        }
        return AU_ERR_NOT_FOUND;
    });
}

int AU_AddCertToSignatureBlob(const AU_BLOB* signature, const char* signatureFile,
                              const AU_BLOB* cert, AU_BLOB* newSignature, char** newFile) {
    if ((signature == nullptr && signatureFile == nullptr) || cert == nullptr ||
        (newSignature == nullptr && newFile == nullptr))
        return AU_ERR_INVALID_PARAM;
    return Guard(Codes(AU_ERR_NO_MEMORY, AU_ERR_ENCODE), [&] {
        namespace cms = asnkit::cms;
        LibraryLock lock;
        asnkit::SignedDataPtr signedData;
        if (int rc = asnkit::DecodeSignature(signature, signatureFile, &signedData);
            rc != AU_SUCCESS)
            return rc;
        void* decodedCert = nullptr;
        if (AU_DecodeObject(AUT_X509_Cert, cert->cbData, cert->pbData, nullptr, &decodedCert) !=
            AU_SUCCESS)
            return AU_ERR_DECODE;
        auto certificate = asn1codec::OwnValue(asnkit::schema::AuthenticationFramework::Cert_desc,
                                               static_cast<asnkit::X509Cert*>(decodedCert));

        // The certificate goes to the front of the set for this one encoding (the encoder
        // puts the members in DER order) and is taken out again afterwards.
        auto* sd = static_cast<cms::SignedData*>(signedData.get());
        asnkit::MallocPtr<cms::CertificateChoices> choice(
            asn1codec::asn_new<cms::CertificateChoices>());
        asnkit::MallocPtr<cms::CertificateSet> entry(asn1codec::asn_new<cms::CertificateSet>());
        if (!choice || !entry) return AU_ERR_NO_MEMORY;
        choice->choice = cms::CertificateChoices::alt_certificate;
        choice->certificate = static_cast<asnkit::X509Cert*>(decodedCert);
        entry->element = choice.get();
        entry->next = sd->certificates;
        sd->certificates = entry.get();
        int rc = AU_SUCCESS;
        if (newFile != nullptr) {
            uint32_t size = 0;
            rc = AU_EncodeObject(AUT_PKCS_7_SignedDataCI, sd, &size, nullptr, newFile);
        } else {
            uint32_t length = 0;
            unsigned char* bytes = nullptr;
            rc = AU_EncodeObject(AUT_PKCS_7_SignedDataCI, sd, &length, &bytes, nullptr);
            if (rc == AU_SUCCESS) {
                newSignature->cbData = length;
                newSignature->pbData = bytes;
            }
        }
        sd->certificates = entry->next;
        return rc;
    });
}

}  // extern "C"
