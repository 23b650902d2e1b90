// The signer result filled from a signature itself, and the signature-image cache entry of a
// verified signer (Verification.h).
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "asnkit/owners.h"
#include "asnkit/record_values.h"
#include "asnkit_schema/CryptographicMessageSyntax.h"
#include "engine/CertHelpers.h"
#include "engine/ContainerOwners.h"
#include "engine/Conversions.h"
#include "SignatureParts.h"
#include "engine/SignatureAttributes.h"
#include "engine/Verification.h"
#include "facades/UnionFacades.h"
#include "gdiutil/GDIUtil.h"
#include "gdiutil/SignatureImageCache.h"
#include "log/QvtLog.h"

namespace qvt::engine {
namespace {

namespace cms = ::asnkit::schema::CryptographicMessageSyntax;
using SignedData = asnkit::Decoded<cms::SignedData, AUT_PKCS_7_SignedDataCI>;

// The attributes of the signature-image cache's entry.
constexpr char kSignatureDataAttribute[] = "1.3.6.1.4.1.32473.0.3.11";
constexpr char kSignatureBitmapAttribute[] = "1.3.6.1.4.1.32473.0.3.12";

// The dotted OID of an algorithm identifier; empty when there is none.
std::string AlgorithmOid(const ::asnkit::schema::AuthenticationFramework::AlgoId* algorithm) {
    if (algorithm == nullptr || algorithm->algorithm == nullptr) return {};
    char* dotted = nullptr;
    if (AU_oid2str(asnkit::Au(algorithm->algorithm), &dotted) != AU_SUCCESS) return {};
    const asnkit::AuText owned(dotted);
    return dotted;
}

// The display name of an algorithm identifier's OID; empty when there is none.
std::string AlgorithmName(const ::asnkit::schema::AuthenticationFramework::AlgoId* algorithm) {
    std::string dotted = AlgorithmOid(algorithm);
    if (dotted.empty()) return {};
    char* display = nullptr;
    if (AU_oidstr2DisplayString(dotted.c_str(), &display) != AU_SUCCESS) return dotted;
    const asnkit::AuText displayText(display);
    return display;
}

// The digest and signature algorithms of the signature's first signer, and the shape of the
// signed data: whether it names a signer, and the worst digest any signer used.
SignedDataShape ReadAlgorithms(std::span<const BYTE> signature, CVerfResult& result) {
    SignedDataShape shape;
    SignedData decoded;
    if (asnkit::DecodeInto(signature, nullptr, &decoded) != AU_SUCCESS) return shape;
    for (const cms::SignerInfos* signers = decoded->signerInfos; signers != nullptr;
         signers = signers->next) {
        if (signers->element == nullptr) continue;
        shape.hasSigner = true;
        const signeddata::DigestJudgement judged =
            signeddata::JudgeSignerDigests(AlgorithmOid(signers->element->digestAlgorithm),
                                           AlgorithmOid(signers->element->signatureAlgorithm));
        shape.digest = signeddata::Worse(shape.digest, judged);
    }
    const cms::SignerInfos* signers = decoded->signerInfos;
    if (signers == nullptr || signers->element == nullptr) return shape;
    const cms::SignerInfo& first = *signers->element;
    result.m_strHashAlg = AlgorithmName(first.digestAlgorithm);
    if (first.digestAlgorithm != nullptr) {
        result.m_strSigAlg = AlgorithmName(first.signatureAlgorithm);
    }
    return shape;
}

// The attributes of an encoded CMS signature, as the ASN.1 library reads them.
void ReadCmsAttributes(std::span<const BYTE> signature, AuthAttrRecord* record) {
    std::vector<BYTE> copy(signature.begin(), signature.end());
    const AU_BLOB blob{static_cast<uint32_t>(copy.size()), copy.data()};
    AU_AUTH_ATTRS attrs{};
    AU_GetAuthAttrsFromSignature(&blob, &attrs);
    const auto take = [](char* text) {
        const asnkit::AuText owned(text);
        return text != nullptr ? std::string(text) : std::string();
    };
    record->signingTime = take(attrs.signingTime);
    record->location = take(attrs.location);
    record->reason = take(attrs.reason);
    record->comments = take(attrs.comments);
    if (attrs.imageFile != nullptr) record->imageFile.Own(take(attrs.imageFile));
    // Four octets a result, least significant first.
    const asnkit::AuMemory results(attrs.verifyResults);
    for (uint32_t at = 0; attrs.verifyResults != nullptr && at + 4 <= attrs.verifyResultsLength;
         at += 4) {
        const BYTE* b = attrs.verifyResults + at;
        record->earlierResults.push_back(static_cast<DWORD>(b[0]) | static_cast<DWORD>(b[1]) << 8 |
                                         static_cast<DWORD>(b[2]) << 16 |
                                         static_cast<DWORD>(b[3]) << 24);
    }
    if (attrs.digestRecord != nullptr) AU_Free(attrs.digestRecord->pbData);
    AU_Free(attrs.digestRecord);
}

// The bytes of the signature image's file; null without one, or when it cannot be read.
std::shared_ptr<const std::vector<BYTE>> ImageBytes(const BitmapPath& file) {
    if (file.empty()) return nullptr;
    BYTE* bytes = nullptr;
    DWORD length = 0;
    if (!ReadBlobFromFile(file.c_str(), &bytes, &length)) return nullptr;
    const std::unique_ptr<BYTE, decltype(&std::free)> owned(bytes, &std::free);
    return std::make_shared<const std::vector<BYTE>>(bytes, bytes + length);
}

// The composite of the signer's texts and the image (none: the texts alone) in a new
// temporary bitmap file; its name, or empty when it could not be made (logged).
std::string CompositeBitmapFile(const std::vector<BYTE>* image, const std::string& name,
                                const std::string& time, const std::string& location,
                                const std::string& reason) {
    // The composition reads the image from a file of its own, gone when this returns.
    const BitmapPath imageFile = image != nullptr ? WriteImageFile(*image) : BitmapPath();
    std::string composite;
    if (FAILED(gdiutil::GetCompositeBitmapInFile(
            imageFile.empty() ? nullptr : imageFile.c_str(), gdiutil::kPlainImageBox, name.c_str(),
            time.c_str(), location.c_str(), reason.c_str(), &composite, nullptr))) {
        QVT_LOG_ERROR(QVT_LOG_TAG, "Zulbnr : Comppsite Bmp::failed to create");
        return {};
    }
    return composite;
}

}  // namespace

// The certificates of the container's list (none when it cannot be read).
std::vector<std::vector<BYTE>> ContainerCertificates(IQVTFileMgmt* files, QVT_HANDLE file) {
    std::vector<std::vector<BYTE>> certificates;
    DWORD type = QVTFILE_CERTS;
    BYTE* data = nullptr;
    DWORD count = 0;
    if (FAILED(files->GetQVTObjectValues(file, &type, &data, &count)) || data == nullptr) {
        return certificates;
    }
    const auto* blobs = reinterpret_cast<const QVT_BLOB*>(data);
    for (DWORD i = 0; i < count; ++i) {
        certificates.emplace_back(blobs[i].pbData, blobs[i].pbData + blobs[i].cbData);
        files->QVTFree(blobs[i].pbData);
    }
    files->QVTFree(data);
    return certificates;
}

// Whether the first signer information of the signature names its signer by issuer and
// serial number, and `certificate` is not that signer's: the certificate found in its place
// (the utility falls back on the leaf of the certificates carried) is another's. A signer
// named by key identifier, or a signature that does not decode, is left to the verification.
bool NamesAnotherSigner(std::span<const BYTE> signature, const std::vector<BYTE>& certificate) {
    SignedData decoded;
    if (asnkit::DecodeInto(signature, nullptr, &decoded) != AU_SUCCESS) return false;
    const cms::SignerInfos* signers = decoded->signerInfos;
    if (signers == nullptr || signers->element == nullptr) return false;
    const cms::SignerIdentifier* sid = signers->element->sid;
    if (sid == nullptr || sid->choice != cms::SignerIdentifier::alt_issuerAndSerialNumber ||
        sid->issuerAndSerialNumber == nullptr) {
        return false;
    }
    AU_CERT_CONTEXT* raw = nullptr;
    if (AU_CreateCertContext(certificate.data(), static_cast<uint32_t>(certificate.size()), &raw) !=
        AU_SUCCESS) {
        return true;
    }
    const asnkit::CertContextPtr context(raw);
    return AU_IsSameCert(context.get(), sid->issuerAndSerialNumber) != AU_SUCCESS;
}

// The signer's certificate among the container's, through the certificate-utility facade.
std::shared_ptr<const std::vector<BYTE>> SignerCertificate(
    facades::CUnionWbUtil* util, std::span<const BYTE> signature,
    std::vector<std::vector<BYTE>>& candidates) {
    if (util == nullptr || signature.empty()) return nullptr;
    std::vector<ZUL_DATA_BLOB> list;
    list.reserve(candidates.size());
    for (std::vector<BYTE>& c : candidates) {
        list.push_back({static_cast<DWORD>(c.size()), c.data()});
    }
    std::vector<BYTE> signatureCopy(signature.begin(), signature.end());
    ZUL_DATA_BLOB signatureBlob{static_cast<DWORD>(signatureCopy.size()), signatureCopy.data()};
    ZUL_DATA_BLOB found{};
    if (FAILED(util->GetSignerCertFromSignature(&signatureBlob, list.data(),
                                                static_cast<DWORD>(list.size()), &found)) ||
        found.pbData == nullptr) {
        return nullptr;
    }
    auto copy =
        std::make_shared<const std::vector<BYTE>>(found.pbData, found.pbData + found.cbData);
    util->VqWBUtilFree(eByteArr, reinterpret_cast<LPSTR>(found.pbData));
    if (NamesAnotherSigner(signature, *copy)) {
        QVT_LOG_ERROR(QVT_LOG_TAG,
                      "No certificate of the container is the one the signer "
                      "information names");
        return nullptr;
    }
    return copy;
}

// The signature bytes a signature record holds (empty when it does not decode).
std::vector<BYTE> RecordSignature(IQVTFileMgmt* files, std::span<const BYTE> record) {
    std::vector<BYTE> encoded(record.begin(), record.end());
    Handle object(files);
    if (encoded.empty() ||
        FAILED(files->DecodeQVTObject(QVTOBJ_SIGNATURE, nullptr, encoded.data(),
                                      static_cast<DWORD>(encoded.size()), object.Out()))) {
        return {};
    }
    ObjectBytes value(files);
    DWORD type = QVTSIGNATURE_DIGSIG;
    if (FAILED(value.Read(object.Get(), &type))) return {};
    return {value.Bytes().begin(), value.Bytes().end()};
}

HRESULT InitialseVerfResultFromSigBlob(const VerificationContext& context, QVT_HANDLE file,
                                       QVT_HANDLE token, std::span<const BYTE> signature,
                                       CVerfResult& result, std::vector<DWORD>* earlierResults,
                                       DWORD kind, SignedDataShape* shape) {
    IQVTFileMgmt* files = context.files;
    std::vector<std::vector<BYTE>> certificates = ContainerCertificates(files, file);

    // A signature record holds the encoded signature as one of its values.
    std::vector<BYTE> recordSignature;
    if (kind == QVTOPLIST_OP_SIGNATURE_RECORD) {
        recordSignature = RecordSignature(files, signature);
        signature = recordSignature;
    }
    const SignedDataShape read = ReadAlgorithms(signature, result);
    if (shape != nullptr) *shape = read;
    result.m_SignerCert = SignerCertificate(context.util, signature, certificates);
    if (result.m_SignerCert != nullptr) {
        result.m_strSignerName = CertificateName(*result.m_SignerCert, AUCV_SUBJECT_NAME);
        result.m_strIssuerName = CertificateName(*result.m_SignerCert, AUCV_ISSUER_NAME);
    }

    AuthAttrRecord attributes;
    zulbnr::StrokeRecord strokes;
    BYTE handwritten = 0;
    if (kind == QVTOPLIST_OP_SIGNATURE_RECORD) {
        AuthAttrOutputs outputs;
        outputs.signatureData = &strokes;
        outputs.signatureDataFound = &handwritten;
        outputs.appAttributes = &result.m_AttrList;
        outputs.nonPKI = &result.m_bNonPKI;
        GetAuthAttrsFromSignature(files, token, context.signatureType.c_str(), &attributes,
                                  outputs);
        QVT_LOG_TRACE(QVT_LOG_TAG, "GetAuthAttrsFromSignature: sig file %s",
                      attributes.imageFile.c_str());
        if (handwritten != 0) {
            result.m_pSignatureImage = std::make_shared<const zulbnr::StrokeRecord>(strokes);
        }
        result.m_bHasSignatureImage = handwritten != 0 ? 1 : 0;
    } else {
        ReadCmsAttributes(signature, &attributes);
    }
    result.m_strSigningTime = attributes.signingTime;
    result.m_strReason = attributes.reason;
    result.m_strLocation = attributes.location;
    result.m_strComments = attributes.comments;
    result.m_strSignerId = attributes.signatureId;
    if (earlierResults != nullptr) *earlierResults = attributes.earlierResults;

    // The bitmaps the dialogs and getters show.
    if (handwritten == 0) {
        // The composite is drawn when it is first asked for, from what the signature says
        // now: the image's bytes are kept, as its file may be gone by then.
        result.m_strCompositeBitmap.Defer(
            [image = ImageBytes(attributes.imageFile), name = result.m_strSignerName,
             time = result.m_strSigningTime, location = result.m_strLocation,
             reason = result.m_strReason]() {
                return CompositeBitmapFile(image.get(), name, time, location, reason);
            });
        // The signature image itself is the signature bitmap.
        result.m_strSignatureBitmap = attributes.imageFile;
    } else {
        // The handwriting drawn is the signature bitmap; the image file the attributes
        // gave goes with `attributes`. No composite is made for it.
        const std::string drawn = gdiutil::WriteHandwritingFile(strokes);
        if (!drawn.empty()) result.m_strSignatureBitmap.Own(drawn);
    }
    return S_OK;
}

void CacheSignerImages(const CVerfResult& result) {
    const zulbnr::AppAttribute* data = nullptr;
    const zulbnr::AppAttribute* bitmap = nullptr;
    for (const zulbnr::AppAttribute& attribute : result.m_AttrList) {
        if (strcasecmp(attribute.OID().c_str(), kSignatureDataAttribute) == 0) data = &attribute;
        if (strcasecmp(attribute.OID().c_str(), kSignatureBitmapAttribute) == 0) {
            bitmap = &attribute;
        }
    }
    if (data == nullptr || data->Value().empty() || result.m_SignerCert == nullptr) return;
    const std::span<const BYTE> noBitmap;
    gdiutil::CacheSignatureImage(data->Value(), bitmap != nullptr ? bitmap->Value() : noBitmap,
                                 *result.m_SignerCert);
}

}  // namespace qvt::engine
