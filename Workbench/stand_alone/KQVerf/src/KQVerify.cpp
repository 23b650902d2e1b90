#include "KQVerify.h"

#include <openssl/asn1.h>
#include <openssl/objects.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "VerifyErrors.h"
#include "asnkit/asnkit.h"
#include "envelope/ContentFiles.h"
#include "log/QvtLog.h"
#include "signeddata/AttachedContent.h"
#include "signeddata/BackgroundWriter.h"
#include "signeddata/SignerUsage.h"
#include "token/FileBlocks.h"
#include "token/PublicKeyObject.h"
#include "token/ScopedSession.h"
#include "win/files.h"
#include "win/guard.h"
#include "win/paths.h"
#include "workbench/ProviderMemory.h"

namespace kqverf {
namespace {

using qvt::token::BlockOutcome;
using qvt::token::BlockRead;
using qvt::token::ContentInput;
using qvt::token::CPKCS11Driver;
using qvt::token::ScopedSession;
using qvt::token::SignedDataReader;

constexpr char kLogTag[] = "KQVERF";
constexpr qvt::win::GuardCodes<HRESULT> kGuard{KQV_E_GENERAL, KQV_E_GENERAL,
                                               LogGuardFailure<kLogTag>};
// The content of an attached signature read from its file goes to the token and to the
// output in pieces of this size, and content in parts to the token.
constexpr size_t kContentPiece = size_t{1} << 20;
// The caller's data file of a detached signature goes to the token in pieces of this size.
constexpr size_t kDataPiece = size_t{256} << 10;

// Hands content in parts to `consume` in pieces of kContentPiece: Done, Refused with the
// first refusal, or ReadFailed when a file shrank or could not be read.
BlockRead FeedParts(qvt::signeddata::PartReader& parts,
                    const std::function<CK_RV(BYTE*, CK_ULONG)>& consume) {
    std::vector<BYTE> piece(static_cast<size_t>(std::min<uint64_t>(parts.Size(), kContentPiece)));
    for (uint64_t left = parts.Size(); left != 0;) {
        const size_t length = static_cast<size_t>(std::min<uint64_t>(left, kContentPiece));
        if (parts.Read(piece.data(), length) != ERROR_SUCCESS) return {BlockOutcome::ReadFailed};
        if (const CK_RV rv = consume(piece.data(), static_cast<CK_ULONG>(length)); rv != CKR_OK) {
            return {BlockOutcome::Refused, rv};
        }
        left -= length;
    }
    return {BlockOutcome::Done};
}

// An attribute record of the free method's kinds ePZUL_ATTRIBUTE and ePZUL_ATTRIBUTES.
struct ZUL_ATTRIBUTE {
    LPSTR type;
    DWORD valueCount;
    ZUL_DATA_BLOB* values;
};
struct ZUL_ATTRIBUTES {
    DWORD count;
    ZUL_ATTRIBUTE* attributes;
};

void ReleaseAttribute(ZUL_ATTRIBUTE& attribute) {
    if (attribute.values != nullptr && attribute.valueCount > 0) {
        std::free(attribute.values[0].pbData);
    }
    std::free(attribute.values);
    std::free(attribute.type);
    attribute = ZUL_ATTRIBUTE{};
}

// The signature algorithms the token verifies: RSA PKCS #1 v1.5, named by the key's algorithm
// (RFC 3370 §3.2) or with its hash (RFC 3370 §3.2, RFC 5754 §3.2). Others (RSASSA-PSS among
// them) are algorithms not supported, not invalid signatures.
constexpr const char* kRsaSignatureAlgorithms[] = {
    "1.2.840.113549.1.1.1",   // rsaEncryption
    "1.2.840.113549.1.1.2",   // md2WithRSAEncryption
    "1.2.840.113549.1.1.4",   // md5WithRSAEncryption
    "1.2.840.113549.1.1.5",   // sha1WithRSAEncryption
    "1.2.840.113549.1.1.11",  // sha256WithRSAEncryption
    "1.2.840.113549.1.1.12",  // sha384WithRSAEncryption
    "1.2.840.113549.1.1.13",  // sha512WithRSAEncryption
    "1.2.840.113549.1.1.14",  // sha224WithRSAEncryption
};

bool IsRsaSignatureAlgorithm(const std::string& oid) {
    return std::find(std::begin(kRsaSignatureAlgorithms), std::end(kRsaSignatureAlgorithms), oid) !=
           std::end(kRsaSignatureAlgorithms);
}

// The caller's blob, when it holds bytes.
bool Given(const ZUL_DATA_BLOB* blob) { return blob != nullptr && blob->pbData != nullptr; }

// The caller's detached data in memory: bytes, or none at all (empty content may come as a
// null pointer with no bytes).
bool DataGiven(const ZUL_DATA_BLOB* blob) {
    return blob != nullptr && (blob->pbData != nullptr || blob->cbData == 0);
}

// The caller's expected inner content type, when given, must be the one the signed data
// carry (eContentType, RFC 5652 §5.2), compared as dotted text as the CryptoAPI verifier
// compares it.
HRESULT CheckInnerContentType(const SignedDataReader& signedData, const char* expected) {
    if (expected == nullptr) return S_OK;
    std::string inner;
    if (signedData.ContentType(&inner) != AU_SUCCESS) return KQV_E_NOT_SIGNED;
    if (inner != expected) {
        QVT_LOG_ERROR(kLogTag, "Inner content type %s is not the expected %s", inner.c_str(),
                      expected);
        return KQV_E_OID_FORMAT;
    }
    return S_OK;
}

// The content type a signed content-type attribute names as dotted text: its value the DER of
// an OBJECT IDENTIFIER, or of an OCTET STRING holding the dotted text as earlier signers wrote
// it. Empty when it is neither.
std::string SignedContentType(std::span<const BYTE> value) {
    if (!value.empty() && value[0] == 0x06) {
        const unsigned char* cursor = value.data();
        const std::unique_ptr<ASN1_OBJECT, decltype(&ASN1_OBJECT_free)> oid(
            d2i_ASN1_OBJECT(nullptr, &cursor, static_cast<long>(value.size())), &ASN1_OBJECT_free);
        char dotted[128];
        const int length = oid != nullptr && cursor == value.data() + value.size()
                               ? OBJ_obj2txt(dotted, sizeof dotted, oid.get(), 1)
                               : 0;
        if (length <= 0 || length >= static_cast<int>(sizeof dotted)) return {};
        return std::string(dotted, static_cast<size_t>(length));
    }
    std::vector<BYTE> text;
    if (!value.empty() && value[0] == 0x04 &&
        qvt::token::DecodeOctetString(value, &text) == AU_SUCCESS) {
        return std::string(text.begin(), text.end());
    }
    return {};
}

}  // namespace

// The content of an attached signature read from its file, written out while it is
// verified: into a replacement of the caller's output file (by a thread of its own, while the
// token digests the next piece), or into a buffer. Nothing reaches the caller before Deliver,
// which comes after every check; a replacement never delivered is removed with the object. A
// failure to write is kept for Deliver, so that the checks answer first, as they do when the
// content is written after them.
class CKQVerify::StreamedContent {
public:
    StreamedContent(const qvt::signeddata::AttachedSignature& signature,
                    const VERF_OPN_PARAMS& params)
        : signature_(signature), params_(params) {}

    // Hands the content to `consume` piece by piece, writing each piece out: Done, Refused
    // with the first refusal of `consume`, or ReadFailed when the signature's file could not
    // be read.
    BlockRead Feed(const std::function<CK_RV(BYTE*, CK_ULONG)>& consume) {
        if (params_.lpszOutFilename != nullptr) {
            failed_ = file_.Begin(qvt::win::MapPath(params_.lpszOutFilename)) != ERROR_SUCCESS;
            if (!failed_) writer_.emplace(file_);
        }
        CK_RV refused = CKR_OK;
        const DWORD status =
            signature_.ReadContentBuffers(kContentPiece, [&](std::vector<BYTE>& block) -> DWORD {
                refused = consume(block.data(), static_cast<CK_ULONG>(block.size()));
                if (refused != CKR_OK) return ERROR_CANCELLED;
                Keep(block);
                return ERROR_SUCCESS;
            });
        if (refused != CKR_OK) return {BlockOutcome::Refused, refused};
        if (status != ERROR_SUCCESS) {
            QVT_LOG_ERROR(kLogTag, "Unable to read the content: 0x%lx",
                          static_cast<unsigned long>(status));
            return {BlockOutcome::ReadFailed};
        }
        return {BlockOutcome::Done};
    }

    // The content handed out, once every check passed.
    HRESULT Deliver() {
        if (params_.lpszOutFilename != nullptr) {
            if (writer_ && writer_->Finish() != ERROR_SUCCESS) failed_ = true;
            if (failed_ || file_.Commit() != ERROR_SUCCESS) {
                QVT_LOG_ERROR(kLogTag, "Unable to write the content to %s",
                              params_.lpszOutFilename);
                return KQV_E_CONTENT_IO;
            }
            return S_OK;
        }
        if (params_.pOutData == nullptr) return S_OK;
        const int rc =
            qvt::workbench::CopyBlob(buffer_, *params_.pOutData) ? AU_SUCCESS : AU_ERR_NO_MEMORY;
        return MapVerifyError(VerifyErrorKind::Asn, static_cast<unsigned long>(rc));
    }

private:
    // Content read for the file goes to the writer without a copy; `block` then holds a
    // buffer written before, which the next read fills.
    void Keep(std::vector<BYTE>& block) {
        if (writer_) {
            writer_->Pass(block);
        } else if (params_.lpszOutFilename == nullptr && params_.pOutData != nullptr) {
            buffer_.insert(buffer_.end(), block.begin(), block.end());
        }
    }

    const qvt::signeddata::AttachedSignature& signature_;
    const VERF_OPN_PARAMS& params_;
    qvt::win::FileReplacement file_;
    // Declared after file_: it stops before the replacement goes.
    std::optional<qvt::signeddata::BackgroundWriter> writer_;
    std::vector<BYTE> buffer_;
    bool failed_ = false;
};

STDMETHODIMP CKQVerify::Verify(VERF_OPN_PARAMS* pVerfParams) {
    return qvt::win::Guard(kGuard, [&]() -> HRESULT {
        if (pVerfParams == nullptr) return KQV_E_INVALID_PARAMETER;
        if (const HRESULT hr = LoadDriver(); FAILED(hr)) return hr;
        return VerifySignedData(*pVerfParams);
    });
}

STDMETHODIMP CKQVerify::VerifyParts(VERF_OPN_PARAMS* pVerfParams, const CONTENT_PART* pParts,
                                    DWORD nParts) {
    return qvt::win::Guard(kGuard, [&]() -> HRESULT {
        if (pVerfParams == nullptr || (pParts == nullptr && nParts != 0)) {
            return KQV_E_INVALID_PARAMETER;
        }
        const VERF_OPN_PARAMS& params = *pVerfParams;
        // A detached signature: no data of the request's own, no content to hand out.
        if (params.lpszInDataFilename != nullptr || params.pDataToVerify != nullptr ||
            params.lpszOutFilename != nullptr || params.pOutData != nullptr) {
            return KQV_E_INVALID_PARAMETER;
        }
        qvt::signeddata::PartReader parts;
        if (parts.Open(std::span(pParts, nParts)) != ERROR_SUCCESS) {
            const char* file =
                pParts != nullptr ? pParts[parts.FailedPart()].lpszFilename : nullptr;
            QVT_LOG_ERROR(kLogTag, "Content file %s is missing or changed size",
                          file != nullptr ? file : "(bytes)");
            return KQV_E_INPUT_FILE;
        }
        if (const HRESULT hr = LoadDriver(); FAILED(hr)) return hr;
        return VerifySignedData(params, &parts);
    });
}

HRESULT CKQVerify::LoadDriver() {
    CSPINFO_ARR providers{};
    list_.ScanProviders(&providers);
    const DWORD count = providers.nCSPs;
    const std::string first = count > 0 ? providers.pCSPs[0].cspName : "";
    qvt::workbench::ReleaseCspInfoArr(providers);
    if (count == 0) {
        QVT_LOG_ERROR(kLogTag, "Could not find any CSP");
        return KQV_E_CRYPTO;
    }
    if (helper_.GetDriver() == nullptr) {
        std::unique_ptr<CPKCS11Driver> driver;
        const CK_RV rv =
            list_.GetPKCS11DriverFromSlotName(kSoftTokenProviderName, kSoftTokenSlot, driver);
        const bool accepted = rv == CKR_OK || rv == CKR_USER_ALREADY_LOGGED_IN ||
                              rv == CKR_CRYPTOKI_ALREADY_INITIALIZED;
        if (!accepted || driver == nullptr) {
            QVT_LOG_ERROR(kLogTag, "Unable to load %s , %lu ", first.c_str(), rv);
            return KQV_E_ALGORITHM;
        }
        helper_.SetDriver(std::move(driver));
    }
    return S_OK;
}

CK_RV CKQVerify::SignerPublicKey(CK_SESSION_HANDLE session, const SignedDataReader& signedData,
                                 const VERF_OPN_PARAMS& params, CK_OBJECT_HANDLE& key,
                                 std::vector<BYTE>* signerCertificate) {
    CPKCS11Driver& driver = *helper_.GetDriver();
    std::vector<BYTE>& certificate = *signerCertificate;
    certificate.clear();
    if (Given(params.pdbSignerCert)) {
        certificate.assign(params.pdbSignerCert->pbData,
                           params.pdbSignerCert->pbData + params.pdbSignerCert->cbData);
        return qvt::token::CreatePublicKeyObjectFromCert(driver, session, certificate, key);
    }
    if (signedData.CarriedSignerCertificate(&certificate) != AU_SUCCESS) {
        // On the token, by the signer's identifier: a subject key identifier, or an issuer
        // and serial number (RFC 5652 §5.3).
        std::vector<BYTE> keyId;
        std::vector<BYTE> issuer;
        std::vector<BYTE> serial;
        CK_RV rv = CKR_ARGUMENTS_BAD;
        if (signedData.SignerKeyIdentifier(&keyId) == AU_SUCCESS) {
            rv = qvt::token::CTokenCredential::FindCertBySubjectKeyId(driver, session, keyId,
                                                                      certificate);
        } else if (signedData.SignerIssuerAndSerial(&issuer, &serial) == AU_SUCCESS) {
            rv = qvt::token::CTokenCredential::FindCertByIssuerAndSerial(driver, session, issuer,
                                                                         serial, certificate);
        }
        if (rv != CKR_OK) return rv;
        if (certificate.empty()) return CKR_ARGUMENTS_BAD;
    }
    return qvt::token::CreatePublicKeyObjectFromCert(driver, session, certificate, key);
}

HRESULT CKQVerify::VerifySignedData(const VERF_OPN_PARAMS& params,
                                    qvt::signeddata::PartReader* parts) {
    SignedDataReader signedData;
    std::string signatureFile;
    ContentInput encoding;
    // An attached signature in a file, with no data given beside it, is read without its
    // content, which is then read once, in pieces, into the token and the output: it is never
    // held whole.
    qvt::signeddata::AttachedSignature attached;
    const bool streamed =
        params.lpszSigFilename != nullptr && params.lpszInDataFilename == nullptr &&
        !DataGiven(params.pDataToVerify) &&
        attached.Open(params.lpszSigFilename, params.bBare != 0) == ERROR_SUCCESS &&
        attached.HasContent();
    StreamedContent content(attached, params);
    if (streamed) {
        encoding.bytes = attached.Detached();
    } else if (params.lpszSigFilename != nullptr) {
        signatureFile = qvt::win::MapPath(params.lpszSigFilename);
        encoding.file = signatureFile.c_str();
    } else if (Given(params.pSignatureBlob)) {
        encoding.bytes = {params.pSignatureBlob->pbData, params.pSignatureBlob->cbData};
    } else {
        return KQV_E_INVALID_PARAMETER;
    }
    if (signedData.Decode(encoding, params.bBare != 0) != AU_SUCCESS) {
        QVT_LOG_ERROR(kLogTag, "Signature decode failed.");
        return KQV_E_NOT_SIGNED;
    }
    // Data without a signer information are not a signature: nothing is vouched for, and no
    // content is handed out.
    if (signedData.SignerCount() == 0) {
        QVT_LOG_ERROR(kLogTag, "Unsigned signed data.");
        return KQV_E_NO_SIGNATURE;
    }

    CPKCS11Driver& driver = *helper_.GetDriver();
    ScopedSession session(driver, kSoftTokenSlot);
    if (session.Opened() != CKR_OK) {
        QVT_LOG_ERROR(kLogTag, "Open session failed.PKCS11 error %lx", session.Opened());
        return KQV_E_BAD_SIGNATURE;
    }
    std::string hashOid;
    if (signedData.DigestAlgorithm(&hashOid) != AU_SUCCESS) {
        QVT_LOG_ERROR(kLogTag, "Unable to get hash algorithm ");
        return KQV_E_ALGORITHM;
    }
    CK_MECHANISM mechanism{0, nullptr, 0};
    CK_MECHANISM_TYPE digest = 0;
    CK_RV rv = qvt::token::GetMechanismTypeFromOID(hashOid.c_str(), mechanism.mechanism);
    if (rv == CKR_OK) rv = qvt::token::GetDigestMechanism(hashOid.c_str(), digest);
    if (rv != CKR_OK) {
        QVT_LOG_ERROR(kLogTag, "Hash mechanism not supported. PKCS11 error %lx ", rv);
        return KQV_E_ALGORITHM;
    }
    std::string signatureOid;
    if (signedData.SignatureAlgorithm(&signatureOid) != AU_SUCCESS ||
        !IsRsaSignatureAlgorithm(signatureOid)) {
        QVT_LOG_ERROR(kLogTag, "Signature algorithm %s not supported.", signatureOid.c_str());
        return KQV_E_ALGORITHM;
    }
    CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
    std::vector<BYTE> signerCertificate;
    if (SignerPublicKey(session.Get(), signedData, params, key, &signerCertificate) != CKR_OK) {
        QVT_LOG_ERROR(kLogTag, "Failed to get public key object.PKCS11 error");
        return KQV_E_MEMORY;
    }
    const bool signerMaySign = qvt::signeddata::SignerMaySign(signerCertificate);
    if (signedData.HasSignedAttributes()) {
        QVT_LOG_TRACE(kLogTag, "Verifying with AUTH ATTRS");
        return VerifyWithAuthAttrs(session.Get(), key, mechanism.mechanism, hashOid, signedData,
                                   params, streamed ? &content : nullptr, parts, signerMaySign);
    }

    rv = driver.C_VerifyInit(session.Get(), &mechanism, key);
    if (rv != CKR_OK) {
        QVT_LOG_ERROR(kLogTag, "Verify init failed . Error code %lx", rv);
        return KQV_E_ALGORITHM;
    }
    if (params.lpszInDataFilename != nullptr) {
        const std::string path = qvt::win::MapPath(params.lpszInDataFilename);
        const BlockRead read = qvt::token::ReadBlocks(
            path.c_str(),
            [&](BYTE* block, CK_ULONG n) { return driver.C_VerifyUpdate(session.Get(), block, n); },
            kDataPiece);
        if (read.outcome == BlockOutcome::OpenFailed) {
            QVT_LOG_ERROR(kLogTag, "Unable to Open input file %s", params.lpszInDataFilename);
            return KQV_E_INPUT_FILE;
        }
        if (read.outcome == BlockOutcome::ReadFailed) {
            QVT_LOG_ERROR(kLogTag, "Unable to read input file %s", params.lpszInDataFilename);
            return KQV_E_FILE_IN_USE;
        }
        if (read.outcome == BlockOutcome::Refused) {
            QVT_LOG_ERROR(kLogTag, "Verify update failed .Error code %lx ", read.rv);
            return KQV_E_ALGORITHM;
        }
    } else if (parts != nullptr) {
        const BlockRead read = FeedParts(*parts, [&](BYTE* piece, CK_ULONG n) {
            return driver.C_VerifyUpdate(session.Get(), piece, n);
        });
        if (read.outcome == BlockOutcome::ReadFailed) return KQV_E_INPUT_FILE;
        if (read.outcome == BlockOutcome::Refused) {
            QVT_LOG_ERROR(kLogTag, "Verify update failed .Error code %lx ", read.rv);
            return KQV_E_ALGORITHM;
        }
    } else if (streamed) {
        const BlockRead read = content.Feed([&](BYTE* piece, CK_ULONG n) {
            return driver.C_VerifyUpdate(session.Get(), piece, n);
        });
        if (read.outcome == BlockOutcome::ReadFailed) return KQV_E_NOT_SIGNED;
        if (read.outcome == BlockOutcome::Refused) {
            QVT_LOG_ERROR(kLogTag, "Verify update failed .Error code %lx ", read.rv);
            return KQV_E_ALGORITHM;
        }
    } else {
        std::vector<BYTE> carried;
        if (DataGiven(params.pDataToVerify)) {
            const ZUL_DATA_BLOB& data = *params.pDataToVerify;
            if (data.cbData != 0) carried.assign(data.pbData, data.pbData + data.cbData);
        } else if (signedData.Content(&carried) != AU_SUCCESS) {
            QVT_LOG_ERROR(kLogTag, "ASN Decoding of encapsulated data failed.");
            return KQV_E_GENERAL;
        }
        // Empty content needs no update: the signature is over no bytes.
        if (!carried.empty()) {
            rv = driver.C_VerifyUpdate(session.Get(), carried.data(),
                                       static_cast<CK_ULONG>(carried.size()));
        }
        if (rv != CKR_OK) {
            QVT_LOG_ERROR(kLogTag, "Verify update failed .Error code %lx ", rv);
            return KQV_E_ALGORITHM;
        }
    }
    std::vector<BYTE> signature;
    if (signedData.Signature(&signature) != AU_SUCCESS) {
        QVT_LOG_ERROR(kLogTag, "ASN conversion of signature(qb) to str failed.");
        return KQV_E_GENERAL;
    }
    if (driver.C_VerifyFinal(session.Get(), signature.data(),
                             static_cast<CK_ULONG>(signature.size())) != CKR_OK) {
        QVT_LOG_ERROR(kLogTag, "Signature verification failed.");
        return KQV_E_BAD_SIGNATURE;
    }
    QVT_LOG_TRACE(kLogTag, "Verification successful.");
    if (!signerMaySign) {
        QVT_LOG_ERROR(kLogTag, "The signer's certificate is not allowed to sign");
        return KQV_E_SIGNER_NOT_ALLOWED;
    }
    const HRESULT hr = CheckInnerContentType(signedData, params.lpszInnerOID);
    if (FAILED(hr)) return hr;
    return streamed ? content.Deliver() : OutputContent(signedData, params);
}

HRESULT CKQVerify::VerifyWithAuthAttrs(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key,
                                       CK_MECHANISM_TYPE signatureMechanism,
                                       const std::string& hashOid,
                                       const SignedDataReader& signedData,
                                       const VERF_OPN_PARAMS& params, StreamedContent* streamed,
                                       qvt::signeddata::PartReader* parts, bool signerMaySign) {
    CPKCS11Driver& driver = *helper_.GetDriver();
    CK_MECHANISM digestMechanism{0, nullptr, 0};
    if (qvt::token::GetDigestMechanism(hashOid.c_str(), digestMechanism.mechanism) != CKR_OK) {
        QVT_LOG_ERROR(kLogTag, "Mechanism invalid.");
        return KQV_E_ALGORITHM;
    }
    CK_RV rv = driver.C_DigestInit(session, &digestMechanism);
    if (rv != CKR_OK) {
        QVT_LOG_ERROR(kLogTag, "Digest init failed . Error %lx.", rv);
        return MapVerifyError(VerifyErrorKind::Token, rv);
    }
    // The data file first, as for a signature without signed attributes (a caller may name a
    // file beside an empty blob).
    if (params.lpszInDataFilename != nullptr) {
        const std::string path = qvt::win::MapPath(params.lpszInDataFilename);
        const BlockRead read = qvt::token::ReadBlocks(
            path.c_str(),
            [&](BYTE* block, CK_ULONG n) { return driver.C_DigestUpdate(session, block, n); },
            kDataPiece);
        if (read.outcome == BlockOutcome::OpenFailed || read.outcome == BlockOutcome::ReadFailed) {
            QVT_LOG_ERROR(kLogTag, "Unable to read input file %s", params.lpszInDataFilename);
            return KQV_E_FILE_IN_USE;
        }
        rv = read.rv;
    } else if (parts != nullptr) {
        const BlockRead read = FeedParts(*parts, [&](BYTE* piece, CK_ULONG n) {
            return driver.C_DigestUpdate(session, piece, n);
        });
        if (read.outcome == BlockOutcome::ReadFailed) return KQV_E_INPUT_FILE;
        rv = read.rv;
    } else if (streamed != nullptr) {
        const BlockRead read = streamed->Feed(
            [&](BYTE* piece, CK_ULONG n) { return driver.C_DigestUpdate(session, piece, n); });
        if (read.outcome == BlockOutcome::ReadFailed) return KQV_E_NOT_SIGNED;
        rv = read.rv;
    } else if (DataGiven(params.pDataToVerify)) {
        if (params.pDataToVerify->cbData != 0) {
            rv = driver.C_DigestUpdate(session, params.pDataToVerify->pbData,
                                       params.pDataToVerify->cbData);
        }
    } else {
        std::vector<BYTE> content;
        const int rc = signedData.Content(&content);
        if (rc != AU_SUCCESS) {
            QVT_LOG_ERROR(kLogTag, "ASN error while converting encapsulated content (qb) to str ");
            return MapVerifyError(VerifyErrorKind::Asn, static_cast<unsigned long>(rc));
        }
        rv = driver.C_DigestUpdate(session, content.data(), static_cast<CK_ULONG>(content.size()));
    }
    if (rv != CKR_OK) {
        QVT_LOG_ERROR(kLogTag, "Digest update failed. PKCS11 Error %lx", rv);
        return MapVerifyError(VerifyErrorKind::Token, rv);
    }
    CK_ULONG length = 0;
    rv = driver.C_DigestFinal(session, nullptr, &length);
    if (rv != CKR_OK && rv != CKR_BUFFER_TOO_SMALL) {
        QVT_LOG_ERROR(kLogTag, "Digest final failed .Error code %lx ", rv);
        return MapVerifyError(VerifyErrorKind::Token, rv);
    }
    std::vector<BYTE> digest(length);
    rv = driver.C_DigestFinal(session, digest.data(), &length);
    if (rv != CKR_OK) return MapVerifyError(VerifyErrorKind::Token, rv);
    digest.resize(length);

    std::vector<BYTE> encoded;
    std::vector<SignedDataReader::Attribute> attributes;
    if (signedData.EncodedSignedAttributes(&encoded) != AU_SUCCESS ||
        signedData.SignedAttributes(&attributes) != AU_SUCCESS) {
        QVT_LOG_ERROR(kLogTag, "ASN encode failed for AUTH ATTRS ");
        return KQV_E_NOT_SIGNED;
    }
    // RFC 5652 §5.6 and §11.1: the message digest must be the content's, and the content type
    // the encapsulated content's (a signer that changed it is not the one who signed), either
    // as the object identifier or, as earlier signers wrote it, its dotted text.
    std::string encapsulatedType;
    if (signedData.ContentType(&encapsulatedType) != AU_SUCCESS) {
        QVT_LOG_ERROR(kLogTag, "The signed data names no content type");
        return KQV_E_NOT_SIGNED;
    }
    bool digestFound = false;
    bool contentTypeFound = false;
    for (const SignedDataReader::Attribute& attribute : attributes) {
        if (attribute.type == qvt::token::kMessageDigestAttribute) {
            std::vector<BYTE> carried;
            if (qvt::token::DecodeOctetString(attribute.value, &carried) != AU_SUCCESS ||
                carried != digest) {
                // The content is not what was signed: altered, as the CryptoAPI family
                // answers it too.
                QVT_LOG_ERROR(kLogTag, "Message digest does not match the content.");
                return KQV_E_BAD_SIGNATURE;
            }
            digestFound = true;
        } else if (attribute.type == qvt::token::kContentTypeAttribute) {
            if (SignedContentType(attribute.value) != encapsulatedType) {
                QVT_LOG_ERROR(kLogTag, "The signed content type is not the content's.");
                return KQV_E_BAD_SIGNATURE;
            }
            contentTypeFound = true;
        }
    }
    if (!digestFound || !contentTypeFound) {
        QVT_LOG_ERROR(kLogTag, "Authenticated attributes not found");
        return KQV_E_GENERAL;
    }
    if (attributes.size() > 2) QVT_LOG_TRACE(kLogTag, "More than 2 auth attrs present");

    CK_MECHANISM mechanism{signatureMechanism, nullptr, 0};
    rv = driver.C_VerifyInit(session, &mechanism, key);
    if (rv != CKR_OK) {
        QVT_LOG_ERROR(kLogTag, "Verify init failed. Error %lx", rv);
        return MapVerifyError(VerifyErrorKind::Token, rv);
    }
    rv = driver.C_VerifyUpdate(session, encoded.data(), static_cast<CK_ULONG>(encoded.size()));
    std::vector<BYTE> signature;
    if (signedData.Signature(&signature) != AU_SUCCESS) {
        QVT_LOG_ERROR(kLogTag, "Unable to get signature(qb2strl failed). ");
        return KQV_E_GENERAL;
    }
    if (rv == CKR_OK) {
        rv = driver.C_VerifyFinal(session, signature.data(),
                                  static_cast<CK_ULONG>(signature.size()));
    }
    if (rv != CKR_OK) {
        QVT_LOG_ERROR(kLogTag, "Signature verification failed");
        return KQV_E_BAD_SIGNATURE;
    }
    if (!signerMaySign) {
        QVT_LOG_ERROR(kLogTag, "The signer's certificate is not allowed to sign");
        return KQV_E_SIGNER_NOT_ALLOWED;
    }
    const HRESULT hr = CheckInnerContentType(signedData, params.lpszInnerOID);
    if (FAILED(hr)) return hr;
    return streamed != nullptr ? streamed->Deliver() : OutputContent(signedData, params);
}

HRESULT CKQVerify::OutputContent(const SignedDataReader& signedData,
                                 const VERF_OPN_PARAMS& params) {
    if ((params.lpszOutFilename == nullptr && params.pOutData == nullptr) ||
        !signedData.HasContent()) {
        return S_OK;
    }
    if (params.lpszOutFilename != nullptr) {
        // The content goes to a temporary file of its own first, then through a replacement
        // beside the caller's file: the old output stays whole until the new one is.
        qvt::envelope::TemporaryFile staged;
        if (staged.Create() != ERROR_SUCCESS) {
            QVT_LOG_ERROR(kLogTag, "Unable to create a temporary file for the content");
            return KQV_E_CONTENT_IO;
        }
        if (signedData.WriteContent(staged.Name()) != AU_SUCCESS ||
            qvt::token::CopyOverFile(staged.Name(), qvt::win::MapPath(params.lpszOutFilename)) !=
                ERROR_SUCCESS) {
            QVT_LOG_ERROR(kLogTag, "Unable to write the content to %s", params.lpszOutFilename);
            return KQV_E_CONTENT_IO;
        }
        return S_OK;
    }
    std::vector<BYTE> content;
    int rc = signedData.Content(&content);
    if (rc == AU_SUCCESS && !qvt::workbench::CopyBlob(content, *params.pOutData)) {
        rc = AU_ERR_NO_MEMORY;
    }
    return MapVerifyError(VerifyErrorKind::Asn, static_cast<unsigned long>(rc));
}

STDMETHODIMP CKQVerify::VqVerfFree(eDataType type, LPSTR pDataToFree) {
    return qvt::win::Guard(kGuard, [&]() -> HRESULT {
        if (pDataToFree == nullptr) return S_OK;
        switch (type) {
            case eZULDataBlob:
                qvt::workbench::ReleaseBlobBytes(*reinterpret_cast<ZUL_DATA_BLOB*>(pDataToFree));
                break;
            case ePZULDataBlob: {
                auto* blob = reinterpret_cast<ZUL_DATA_BLOB*>(pDataToFree);
                qvt::workbench::ReleaseBlob(blob);
                break;
            }
            case ePZUL_ATTRIBUTE:
                ReleaseAttribute(*reinterpret_cast<ZUL_ATTRIBUTE*>(pDataToFree));
                break;
            case ePZUL_ATTRIBUTES: {
                auto& list = *reinterpret_cast<ZUL_ATTRIBUTES*>(pDataToFree);
                for (DWORD i = 0; list.attributes != nullptr && i < list.count; ++i) {
                    ReleaseAttribute(list.attributes[i]);
                }
                std::free(list.attributes);
                list = ZUL_ATTRIBUTES{};
                break;
            }
            default:
                break;
        }
        return S_OK;
    });
}

STDMETHODIMP CKQVerify::VerifyCertSignature(ZUL_DATA_BLOB*, ZUL_DATA_BLOB*, BOOL* bValid) {
    // Not offered by the token family; the answer never leaves the caller's flag unset.
    if (bValid != nullptr) *bValid = FALSE;
    return KQV_E_NOT_SUPPORTED;
}

}  // namespace kqverf
