/*
 * Envelopes content for recipient certificates and encrypts content with a caller's key blob.
 * InternalEncrypt drives the first job: it opens a provider, generates a session key, sets the
 * key's parameters, wraps the key for the recipients and only then runs the content through it.
 * The parameters encoded along the way are kept for the EncryptedContentInfo, and the wrapped keys
 * for the recipient blob. EncryptData needs none of these steps and hands the work to
 * RunWithKeyBlob. Handles and buffers sit in owner objects, so an early return releases them.
 */
#include "Encryption.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "EncrErrors.h"
#include "asnkit/asnkit.h"
#include "capi/owners.h"
#include "envelope/ChunkedContent.h"
#include "envelope/CipherTable.h"
#include "envelope/ContentFiles.h"
#include "envelope/EnvelopeCodec.h"
#include "envelope/DefaultContainerProviders.h"
#include "log/QvtLog.h"
#include "win/strings.h"

namespace vqencr {
namespace {

using qvt::capi::CertificateHandle;
using qvt::capi::KeyHandle;
using qvt::capi::ProviderHandle;
using qvt::envelope::Cipher;
using qvt::envelope::CipherParameters;
using qvt::envelope::ContentSource;
using qvt::envelope::Encoding;

constexpr char kLogTag[] = "VQENCR";

// A provider that some installations name but that cannot encrypt content itself; its
// users encrypt in the Enhanced provider (or, for single DES, the Base provider).
constexpr char kDatakeyProvider[] = "Datakey RSA CSP";
constexpr std::array<const char*, 4> kDesOids = {"1.3.14.3.2.6", "1.3.14.3.2.7", "1.3.14.3.2.8",
                                                 "1.3.14.3.2.9"};

// RFC 2268's rc2ParameterVersion for the effective key lengths it names.
std::optional<int32_t> Rc2Version(DWORD effectiveBits) {
    // These are the code numbers RC2 parameters carry in place of the bit count, so 128 bits is
    // written as 58. A length not listed, such as 56, yields no value, and GetSessionKeyParams
    // then fails with VQENCR_E_BAD_KEYLEN.
    switch (effectiveBits) {
        case 40:
            return 160;
        case 64:
            return 120;
        case 128:
            return 58;
        default:
            return std::nullopt;
    }
}

// Memory from the C heap the caller would have received; freed when not handed out.
struct BlobFree {
    void operator()(BYTE* data) const noexcept { std::free(data); }
};
using HeapBytes = std::unique_ptr<BYTE, BlobFree>;

// Call this directly after the failing API, before another call can replace the thread's last
// error. In a return statement it is evaluated before the local handle owners are destroyed, so
// their cleanup cannot disturb the code.
HRESULT LastError() { return MapSystemError(GetLastError()); }

HRESULT AcquireEncryptionProvider(const CSPINFO& csp, const char* oid, ProviderHandle* provider) {
    const DWORD type = static_cast<DWORD>(csp.cspType);
    if (qvt::win::EqualsNoCase(csp.cspName, kDatakeyProvider)) {
        // Only the provider name is replaced; the provider type stays the one the caller gave.
        if (CryptAcquireContext(provider->Out(), nullptr, MS_ENHANCED_PROV, type,
                                CRYPT_VERIFYCONTEXT)) {
            return S_OK;
        }
        const bool des = std::any_of(kDesOids.begin(), kDesOids.end(), [&](const char* des) {
            return qvt::win::EqualsNoCase(des, oid);
        });
        // Only the listed DES OIDs get a second try with the Base provider. For any other cipher
        // the call ends here.
        if (!des) return LastError();
        return CryptAcquireContext(provider->Out(), nullptr, MS_DEF_PROV, type, CRYPT_VERIFYCONTEXT)
                   ? S_OK
                   : LastError();
    }
    // CRYPT_VERIFYCONTEXT opens the provider without a stored key container, which is enough for a
    // temporary session key and imported public keys. For the providers IsSpecialCSP picks out,
    // flags of 0 open the default container instead.
    const DWORD flags = qvt::envelope::IsSpecialCSP(csp.cspName) ? 0 : CRYPT_VERIFYCONTEXT;
    return CryptAcquireContext(provider->Out(), nullptr, csp.cspName, type, flags) ? S_OK
                                                                                   : LastError();
}

// Sets the IV (and RC2's effective length) on the session key and encodes the parameters
// of the AlgorithmIdentifier; nothing for ciphers without parameters.
HRESULT GetSessionKeyParams(HCRYPTKEY key, const Cipher& cipher, DWORD keyLength,
                            Encoding* parameters) {
    // Returns before the key length is looked at, leaving `parameters` as the caller passed it.
    if (cipher.parameters == CipherParameters::None) return S_OK;
    // The requested length matters only for RC2. With 0 the provider's own effective length stays
    // in force and is read back below.
    if (cipher.parameters == CipherParameters::Rc2 && keyLength != 0 &&
        !CryptSetKeyParam(key, KP_EFFECTIVE_KEYLEN, reinterpret_cast<const BYTE*>(&keyLength), 0)) {
        return LastError();
    }
    std::vector<BYTE> iv(cipher.ivBytes);
    HRESULT hr = GenIV(iv.data(), static_cast<DWORD>(iv.size()));
    // GenIV returns an HRESULT rather than a Win32 code; MapSystemError takes either form.
    if (FAILED(hr)) return MapSystemError(static_cast<DWORD>(hr));
    // KP_IV takes no length argument: the provider reads one cipher block from the pointer. The
    // cipher's ivBytes must therefore match its block size, or the read would run past the vector.
    if (!CryptSetKeyParam(key, KP_IV, iv.data(), 0)) return LastError();

    if (cipher.parameters == CipherParameters::Iv) {
        return MapAsnError(qvt::envelope::EncodeOctetString(iv, parameters));
    }
    // The effective length is read back from the key rather than taken from `keyLength`, so the
    // encoded version describes the key as it really is, also when 0 was passed. A request for 128
    // bits is read back as 128 and encoded as version 58.
    DWORD effectiveBits = 0;
    DWORD size = sizeof effectiveBits;
    if (!CryptGetKeyParam(key, KP_EFFECTIVE_KEYLEN, reinterpret_cast<BYTE*>(&effectiveBits), &size,
                          0)) {
        return LastError();
    }
    const std::optional<int32_t> version = Rc2Version(effectiveBits);
    if (!version) {
        QVT_LOG_ERROR(kLogTag, "GetRC2KeyParams: effective key length %lu not supported",
                      static_cast<unsigned long>(effectiveBits));
        return VQENCR_E_BAD_KEYLEN;
    }
    return MapAsnError(qvt::envelope::EncodeRc2Parameter(*version, iv, parameters));
}

// The IssuerAndSerialNumber of a DER certificate, as the ASN.1 library extracts it.
HRESULT IssuerAndSerialOf(const ZUL_DATA_BLOB& certificate, std::vector<BYTE>* der) {
    AU_CERT_CONTEXT* context = nullptr;
    int result = AU_CreateCertContext(certificate.pbData, certificate.cbData, &context);
    if (result != AU_SUCCESS) return MapAsnError(result);
    unsigned char* bytes = nullptr;
    uint32_t length = 0;
    result = AU_GetCertValues(AUCV_ISSUER_AND_SERIAL, context, &length, &bytes);
    AU_DestroyCertContext(context);
    // The bytes are copied to `der` only on success, while the library's context and buffer are
    // released on both paths.
    if (result == AU_SUCCESS) der->assign(bytes, bytes + length);
    AU_Free(bytes);
    return MapAsnError(result);
}

// One RecipientInfo: the session key wrapped for the certificate's public key.
HRESULT CreateRecipientInfo(HCRYPTPROV provider, HCRYPTKEY sessionKey,
                            const ZUL_DATA_BLOB& certificate, qvt::envelope::KeyTransport* out) {
    if (certificate.pbData == nullptr) return VQENCR_E_INVALIDARG;
    // CryptoAPI parses the certificate here for its public key; IssuerAndSerialOf parses the same
    // bytes again with the ASN.1 library for the identifier.
    const CertificateHandle context(
        CertCreateCertificateContext(X509_ASN_ENCODING, certificate.pbData, certificate.cbData));
    if (!context) return LastError();
    KeyHandle publicKey;
    // The public key must be imported into the provider that holds the session key, since
    // CryptExportKey works with two keys of one provider.
    if (!CryptImportPublicKeyInfo(provider, X509_ASN_ENCODING,
                                  &context.Get()->pCertInfo->SubjectPublicKeyInfo,
                                  publicKey.Out())) {
        return LastError();
    }
    DWORD size = 0;
    // The first export only asks for the size. ERROR_MORE_DATA is tolerated because the size is
    // what is wanted.
    if (!CryptExportKey(sessionKey, publicKey.Get(), SIMPLEBLOB, 0, nullptr, &size) &&
        GetLastError() != ERROR_MORE_DATA) {
        return LastError();
    }
    std::vector<BYTE> blob(size);
    if (!CryptExportKey(sessionKey, publicKey.Get(), SIMPLEBLOB, 0, blob.data(), &size)) {
        return LastError();
    }
    // The second call may report fewer bytes than the first. Trimming matters because the block is
    // copied from the end of the vector, where leftover bytes would become the start of the key.
    blob.resize(size);
    constexpr DWORD kBlobHeader = 12;  // BLOBHEADER and the wrapping key's ALG_ID
    // Ensures at least one key byte after the header and keeps the reversed range below valid. For
    // a 2048-bit RSA key the blob has 12 + 256 = 268 bytes, and the last 256 are copied in
    // reverse.
    if (size <= kBlobHeader) return VQENCR_E_CRYPTO;

    ALG_ID algorithm = CALG_RSA_KEYX;
    DWORD algorithmSize = sizeof algorithm;
    if (!CryptGetKeyParam(publicKey.Get(), KP_ALGID, reinterpret_cast<BYTE*>(&algorithm),
                          &algorithmSize, 0)) {
        // Set again because the failed call may have changed the variable. RSA key exchange is the
        // assumption when the provider cannot name the key's algorithm.
        algorithm = CALG_RSA_KEYX;
    }
    // The record found belongs to CryptoAPI and must not be freed; its OID is what names the key
    // encryption algorithm in the RecipientInfo.
    PCCRYPT_OID_INFO info = CryptFindOIDInfo(CRYPT_OID_INFO_ALGID_KEY, &algorithm, 0);
    if (info == nullptr) return VQENCR_E_BAD_ALGO;

    out->keyEncryptionAlgorithm = info->pszOID;
    // CryptoAPI's little-endian block becomes PKCS#1's big-endian one (FlipBytes).
    out->encryptedKey.assign(blob.rbegin(), blob.rend() - kBlobHeader);
    return IssuerAndSerialOf(certificate, &out->issuerAndSerial);
}

}  // namespace

// Opens and releases its own provider context on each call, so it does not depend on the provider
// chosen for encryption.
HRESULT GenIV(BYTE* buffer, DWORD length) {
    if (buffer == nullptr || length == 0) return E_INVALIDARG;
    ProviderHandle provider;
    if (!CryptAcquireContext(provider.Out(), nullptr, nullptr, PROV_RSA_FULL,
                             CRYPT_VERIFYCONTEXT) ||
        !CryptGenRandom(provider.Get(), length, buffer)) {
        const DWORD error = GetLastError();
        // A plain Win32 code is positive and gets wrapped, for example 8 becomes 0x80070008.
        // CryptoAPI codes such as 0x8009xxxx are already negative as an HRESULT and pass
        // unchanged.
        return static_cast<HRESULT>(error) > 0 ? HRESULT_FROM_WIN32(error)
                                               : static_cast<HRESULT>(error);
    }
    return S_OK;
}

HRESULT InternalEncrypt(ENCR_OPN_PARAMS* params, std::span<const CONTENT_PART> parts,
                        CONTENT_SINK* sink) {
    // Parts exclude an input file or blob, and a sink excludes an output file or blob. The
    // comparison with `==` rejects both having no destination and having a sink beside another
    // output. A null certificate array is accepted only with a recipient count of 0.
    if (params == nullptr || params->pCSPInfo == nullptr || params->pCSPInfo->cspName == nullptr ||
        params->szOIDEncrAlgo == nullptr ||
        (parts.empty() && params->szDataFile == nullptr &&
         !qvt::envelope::BlobReadable(params->pDataToBeEncr)) ||
        (!parts.empty() && (params->szDataFile != nullptr || params->pDataToBeEncr != nullptr)) ||
        (sink == nullptr) ==
            (params->szEncrptdFile == nullptr && params->pEncptdDataBlob == nullptr) ||
        params->pRcptBlob == nullptr ||
        (params->dwRcptCount != 0 && params->pRcptCertBlobs == nullptr)) {
        return VQENCR_E_INVALIDARG;
    }
    QVT_LOG_TRACE(kLogTag, "entering InternalEncrypt(%s,%s,%lu,%lu recipients)",
                  params->pCSPInfo->cspName, params->szOIDEncrAlgo,
                  static_cast<unsigned long>(params->dwKeyLen),
                  static_cast<unsigned long>(params->dwRcptCount));
    *params->pRcptBlob = ZUL_DATA_BLOB{0, nullptr};

    ProviderHandle provider;
    // The provider is opened before the OID is looked up, so when both are bad the caller sees the
    // provider's error.
    HRESULT hr = AcquireEncryptionProvider(*params->pCSPInfo, params->szOIDEncrAlgo, &provider);
    if (FAILED(hr)) return hr;

    const std::optional<Cipher> cipher = qvt::envelope::FindCipher(params->szOIDEncrAlgo);
    if (!cipher) return VQENCR_E_BAD_ALGO;
    KeyHandle sessionKey;
    // Without CRYPT_EXPORTABLE the key could not be wrapped for the recipients. CRYPT_NO_SALT
    // keeps the provider from adding salt to a 40-bit key, which a recipient would not know about.
    if (!CryptGenKey(provider.Get(), cipher->algorithm, CRYPT_EXPORTABLE | CRYPT_NO_SALT,
                     sessionKey.Out())) {
        return LastError();
    }
    // A mode of 0 in the cipher table leaves the provider's default mode in place.
    if (cipher->mode != 0 && !CryptSetKeyParam(sessionKey.Get(), KP_MODE,
                                               reinterpret_cast<const BYTE*>(&cipher->mode), 0)) {
        return LastError();
    }
    Encoding parameters;
    hr = GetSessionKeyParams(sessionKey.Get(), *cipher, params->dwKeyLen, &parameters);
    if (FAILED(hr)) return hr;

    std::vector<qvt::envelope::KeyTransport> recipients(params->dwRcptCount);
    // One certificate that cannot be used fails the whole call, before any content is encrypted. A
    // recipient is not skipped.
    for (DWORD i = 0; i < params->dwRcptCount; ++i) {
        hr = CreateRecipientInfo(provider.Get(), sessionKey.Get(), params->pRcptCertBlobs[i],
                                 &recipients[i]);
        if (FAILED(hr)) return hr;
    }
    Encoding recipientInfos;
    hr = MapAsnError(qvt::envelope::EncodeRecipientInfos(recipients, &recipientInfos));
    if (FAILED(hr)) return hr;

    // DoEncryption and ConstructEncConInfo: straight onto the caller's file after the fields,
    // or into memory and then encoded.
    DWORD blockBytes = 0;
    DWORD status = qvt::envelope::BlockBytesOf(sessionKey.Get(), &blockBytes);
    if (status != ERROR_SUCCESS) return MapSystemError(status);
    ContentSource input;
    if (parts.empty()) {
        input = qvt::envelope::SourceOf(params->szDataFile, params->pDataToBeEncr);
    } else {
        input.parts = parts;
    }
    // This must come before Begin, which may already pass bytes to the sink.
    if (sink != nullptr) {
        // The sink's owner frames the recipient information with the content as it comes.
        params->pRcptBlob->cbData = recipientInfos.Size();
        params->pRcptBlob->pbData = recipientInfos.ReleaseBytes();
    }
    // When both an output file and a blob are given, the file is used and the blob is left
    // untouched.
    if (params->szEncrptdFile != nullptr || sink != nullptr) {
        uint64_t length = 0;
        status = qvt::envelope::ContentLength(input, &length);
        if (status != ERROR_SUCCESS) return MapSystemError(status);
        qvt::envelope::EncryptedContentWriter output;
        // The encoded length stands ahead of the ciphertext, so the padded size must be known
        // before the first block is encrypted. CryptoAPI's default padding always adds bytes: with
        // 8-byte blocks, 20 bytes become 24 and 16 also become 24.
        const uint64_t padded = qvt::envelope::PaddedLength(length, blockBytes);
        const qvt::envelope::ContentWrite begun =
            sink != nullptr ? output.Begin(params->szOIDEncrAlgo, parameters.Bytes(), padded, sink)
                            : output.Begin(params->szOIDEncrAlgo, parameters.Bytes(), padded,
                                           params->szEncrptdFile);
        // Begin reports two results: `asn` for encoding the fields and `system` for opening or
        // writing the output. Both must be clear before content is run.
        hr = MapAsnError(begun.asn);
        if (FAILED(hr)) return hr;
        status = begun.system;
        if (status == ERROR_SUCCESS) {
            status = qvt::envelope::RunChunked(input, {nullptr, nullptr, &output}, blockBytes,
                                               qvt::envelope::EncryptWith(sessionKey.Get()));
        }
        // Commit is reached only when all content was written. On an error `output` goes out of
        // scope uncommitted.
        if (status == ERROR_SUCCESS) status = output.Commit();
        if (status != ERROR_SUCCESS) {
            QVT_LOG_ERROR(kLogTag, "DoEncryption: %s cannot be written, error 0x%lx",
                          sink != nullptr ? "the caller's output" : params->szEncrptdFile,
                          static_cast<unsigned long>(status));
            return MapSystemError(status);
        }
    } else {
        ZUL_DATA_BLOB ciphertext{0, nullptr};
        status = qvt::envelope::RunChunked(input, {nullptr, &ciphertext}, blockBytes,
                                           qvt::envelope::EncryptWith(sessionKey.Get()));
        // Takes ownership before the status is tested, so the buffer is freed on the error path
        // and also after its content has been encoded.
        const HeapBytes ciphertextOwner(ciphertext.pbData);
        if (status != ERROR_SUCCESS) {
            QVT_LOG_ERROR(kLogTag, "DoEncryption: error 0x%lx", static_cast<unsigned long>(status));
            return MapSystemError(status);
        }
        Encoding encrypted;
        hr = MapAsnError(qvt::envelope::EncodeEncryptedContentInfo(
            params->szOIDEncrAlgo, parameters.Bytes(), {ciphertext.pbData, ciphertext.cbData},
            &encrypted));
        if (FAILED(hr)) return hr;
        params->pEncptdDataBlob->cbData = encrypted.Size();
        params->pEncptdDataBlob->pbData = encrypted.ReleaseBytes();
    }
    // Without a sink the recipient blob is filled last, so a failure in the content step leaves it
    // at the empty value set on entry.
    if (sink == nullptr) {
        params->pRcptBlob->cbData = recipientInfos.Size();
        params->pRcptBlob->pbData = recipientInfos.ReleaseBytes();
    }
    QVT_LOG_TRACE(kLogTag, "leaving InternalEncrypt");
    return S_OK;
}

HRESULT EncryptData(SYMM_ENCR_OPN_PARAMS* params) {
    if (params == nullptr || params->pSymmKey == nullptr ||
        (params->szDataFile == nullptr && !qvt::envelope::BlobReadable(params->pDataToBeEncr)) ||
        (params->szEncrptdFile == nullptr && params->pEncptdDataBlob == nullptr)) {
        return VQENCR_E_INVALIDARG;
    }
    // The caller supplies key and IV, so no session key is generated and no recipient information
    // is produced.
    const DWORD status = qvt::envelope::RunWithKeyBlob(
        *params->pSymmKey, params->szOIDEncrAlgo, params->pIVBlob,
        qvt::envelope::SourceOf(params->szDataFile, params->pDataToBeEncr),
        {params->szEncrptdFile, params->pEncptdDataBlob}, qvt::envelope::Direction::Encrypting);
    if (status != ERROR_SUCCESS) {
        QVT_LOG_ERROR(kLogTag, "EncryptData: error 0x%lx", static_cast<unsigned long>(status));
    }
    // Success takes this path too and relies on ERROR_SUCCESS being classified as None, which
    // gives S_OK.
    return MapSystemError(status);
}

}  // namespace vqencr
