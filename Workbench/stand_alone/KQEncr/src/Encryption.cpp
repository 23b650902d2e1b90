/*
 * Encrypts content on a PKCS#11 token, either for a list of certificates or under a password. Both
 * routes open a session, turn the OID into a mechanism and let GenSessionKey pick a row of
 * kKeyRules, make the IV or other parameter and generate the key into a ContentKey.
 * EnvelopeOnToken then wraps that key for each certificate, encrypts the content and frames it as
 * EncryptedContentInfo; EncryptWithPassword returns bare ciphertext. Key handles are valid only in
 * the session that made them, so each route keeps one session open to its end.
 */
#include "Encryption.h"

#include <cryptopp/osrng.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include "EncrErrors.h"
#include "asnkit/asnkit.h"
#include "envelope/ContentFiles.h"
#include "envelope/EnvelopeCodec.h"
#include "log/QvtLog.h"
#include "softtoken/cryptoki.h"
#include "token/TokenContent.h"
#include "token/TokenCredential.h"
#include "token/PublicKeyObject.h"
#include "token/ScopedSession.h"

namespace kqencr {
namespace {

using qvt::token::CPKCS11Driver;

constexpr char kLogTag[] = "VqEncr";
// Written into every recipient entry, and it has to agree with the CKM_RSA_PKCS mechanism that
// BuildRecipientInfos wraps with.
constexpr char kRsaEncryption[] = "1.2.840.113549.1.1.1";

HRESULT TokenError(CK_RV rv) { return MapEncryptError(ErrorKind::Token, rv); }
HRESULT AsnError(int rc) { return MapEncryptError(ErrorKind::Asn, static_cast<CK_RV>(rc)); }
// The kind matters here: a full device is reported as KQENCR_E_WRITE_FILE only when it arrives as
// a system error.
HRESULT SystemError(DWORD error) { return MapEncryptError(ErrorKind::System, error); }

// What a cipher's AlgorithmIdentifier carries and its mechanism takes.
enum class Parameter { None, Iv8, Iv16, Rc2, Pbe };

// One row of the session-key table (Encryption.h). `lengths` lists the lengths a caller may
// give (empty: any); `fixed` rows always make their default length.
struct KeyRule {
    // The content mechanism is the search key of the table; the generation mechanism is what
    // C_GenerateKey is given. They are the same only in the password-based rows.
    CK_MECHANISM_TYPE content = 0;
    CK_MECHANISM_TYPE generation = 0;
    CK_KEY_TYPE keyType = 0;
    DWORD defaultBits = 0;  // 0: the AES OID's length
    std::initializer_list<DWORD> lengths;
    bool fixed = false;
    Parameter parameter = Parameter::None;
};

// The first row with a matching content mechanism is used. For CKM_RC2_CBC_PAD, a requested length
// of 0 gives 40 bits, 64 is accepted and 56 is refused; the RC4 row has an empty list, so it does
// not restrict the length.
const KeyRule kKeyRules[] = {
    {CKM_PBE_SHA1_RC2_40_CBC, CKM_PBE_SHA1_RC2_40_CBC, CKK_RC2, 40, {}, true, Parameter::Pbe},
    {CKM_PBE_SHA1_DES3_EDE_CBC, CKM_PBE_SHA1_DES3_EDE_CBC, CKK_DES3, 192, {}, true, Parameter::Pbe},
    {CKM_RC2_CBC_PAD, CKM_RC2_KEY_GEN, CKK_RC2, 40, {40, 64, 128}, false, Parameter::Rc2},
    {CKM_RC4, CKM_RC4_KEY_GEN, CKK_RC4, 40, {}, false, Parameter::None},
    {CKM_DES_CBC, CKM_DES_KEY_GEN, CKK_DES, 64, {64}, false, Parameter::Iv8},
    {CKM_DES3_CBC_PAD, CKM_DES3_KEY_GEN, CKK_DES3, 192, {192}, false, Parameter::Iv8},
    {CKM_RC5_CBC_PAD, CKM_RC5_KEY_GEN, CKK_RC5, 40, {}, false, Parameter::None},
    {CKM_AES_ECB, CKM_AES_KEY_GEN, CKK_AES, 0, {128, 192, 256}, false, Parameter::None},
    {CKM_AES_CBC, CKM_AES_KEY_GEN, CKK_AES, 0, {128, 192, 256}, false, Parameter::Iv16},
    {CKM_AES_CBC_PAD, CKM_AES_KEY_GEN, CKK_AES, 0, {128, 192, 256}, false, Parameter::Iv16},
};

// The RC2-CBC parameter's version of an effective key length (RFC 2268).
constexpr std::pair<DWORD, int32_t> kRc2Versions[] = {{40, 160}, {64, 120}, {128, 58}};

// The content key in its session and the mechanism that encrypts with it; the mechanism's
// parameter points into the record, which therefore stays where it is made.
struct ContentKey {
    ContentKey() = default;
    // A copied mechanism would still point at the iv, rc2 or pbe member of the record it was
    // copied from.
    ContentKey(const ContentKey&) = delete;
    ContentKey& operator=(const ContentKey&) = delete;

    CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
    CK_MECHANISM mechanism{};
    // Large enough for both IV sizes; an 8-byte IV uses the first half.
    std::array<BYTE, 16> iv{};
    CK_RC2_CBC_PARAMS rc2{};
    // Must be filled before GenSessionKey runs with a password-based mechanism, since
    // MakeParameter only points at it.
    CK_PBE_PARAMS pbe{};
    std::vector<BYTE> parameters;  // DER of the AlgorithmIdentifier's parameters, or none
};

// GenIV: random bytes from Crypto++'s automatically seeded pool.
CK_RV GenIV(BYTE* buffer, size_t length) {
    if (buffer == nullptr || length == 0) return CKR_ARGUMENTS_BAD;
    try {
        // Each call seeds a pool of its own with 32 bytes from the blocking system source, so no
        // generator state is shared between calls or threads.
        CryptoPP::AutoSeededRandomPool pool(true, 32);
        pool.GenerateBlock(buffer, length);
    } catch (const CryptoPP::Exception& e) {
        QVT_LOG_ERROR(kLogTag, "CryptoPP exception while GenIV() : %s", e.what());
        // The exception becomes a CK_RV because the callers up to GenSessionKey report in that
        // type alone.
        return CKR_FUNCTION_FAILED;
    }
    return CKR_OK;
}

// The DER an encoding of the ASN.1 library made, as the key's parameters.
CK_RV TakeParameters(int result, qvt::envelope::Encoding& encoding, ContentKey& key) {
    // Running out of memory stays distinct so that it can end as KQENCR_E_NOMEMORY; other encoding
    // failures are merged into one code.
    if (result != AU_SUCCESS)
        return result == AU_ERR_NO_MEMORY ? CKR_HOST_MEMORY : CKR_GENERAL_ERROR;
    // Copied, because `encoding` is a local of MakeParameter and is gone when that returns.
    key.parameters.assign(encoding.Data(), encoding.Data() + encoding.Size());
    return CKR_OK;
}

// Makes the mechanism's parameter and the AlgorithmIdentifier's.
CK_RV MakeParameter(Parameter parameter, DWORD bits, ContentKey& key) {
    qvt::envelope::Encoding encoding;
    switch (parameter) {
        case Parameter::None:
            // The mechanism keeps its null parameter and `parameters` stays empty.
            return CKR_OK;
        case Parameter::Pbe:
            // The caller's record; the token takes its true size.
            key.mechanism.pParameter = &key.pbe;
            key.mechanism.ulParameterLen = sizeof key.pbe;
            return CKR_OK;
        case Parameter::Iv8:
        case Parameter::Iv16: {
            const size_t length = parameter == Parameter::Iv8 ? 8 : 16;
            // The IV has to be random before it is used in either form below.
            if (const CK_RV rv = GenIV(key.iv.data(), length); rv != CKR_OK) return rv;
            key.mechanism.pParameter = key.iv.data();
            key.mechanism.ulParameterLen = length;
            // The same IV goes out in two forms: raw bytes for the mechanism, and a DER OCTET
            // STRING for the AlgorithmIdentifier, from which the receiver recovers it.
            return TakeParameters(
                qvt::envelope::EncodeOctetString({key.iv.data(), length}, &encoding), encoding,
                key);
        }
        case Parameter::Rc2: {
            // The encoded version is not the bit count: 40 bits are written as 160, 64 as 120 and
            // 128 as 58.
            const auto* row = std::find_if(std::begin(kRc2Versions), std::end(kRc2Versions),
                                           [bits](const auto& r) { return r.first == bits; });
            // The RC2 row of kKeyRules lists the same three lengths, so a length added there needs
            // its version in kRc2Versions or it fails here.
            if (row == std::end(kRc2Versions)) return CKR_KEY_SIZE_RANGE;
            if (const CK_RV rv = GenIV(key.rc2.iv, sizeof key.rc2.iv); rv != CKR_OK) return rv;
            // The token takes the plain bit count, while the version number goes only into the
            // encoded parameter.
            key.rc2.ulEffectiveBits = bits;
            key.mechanism.pParameter = &key.rc2;
            key.mechanism.ulParameterLen = sizeof key.rc2;
            return TakeParameters(
                qvt::envelope::EncodeRc2Parameter(row->second, key.rc2.iv, &encoding), encoding,
                key);
        }
    }
    return CKR_FUNCTION_FAILED;
}

// GenSessionKey: the content key for `content` in `session`, with its mechanism. `bits` is
// the caller's key length (0 for the default); `oid` names an AES key's length.
CK_RV GenSessionKey(CPKCS11Driver& driver, CK_SESSION_HANDLE session, CK_MECHANISM_TYPE content,
                    DWORD bits, std::string_view oid, ContentKey& key) {
    const KeyRule* rule =
        std::find_if(std::begin(kKeyRules), std::end(kKeyRules),
                     [content](const KeyRule& r) { return r.content == content; });
    // A mechanism that the OID lookup knows but the table does not list cannot be used for
    // content.
    if (rule == std::end(kKeyRules)) return CKR_FUNCTION_FAILED;
    // Fixed rows ignore the request: asking for 128 bits with the RC2-40 password cipher still
    // makes 40.
    if (rule->fixed || bits == 0) bits = rule->defaultBits;
    // Zero can only remain here for AES, whose length comes from the OID, so it skips the check.
    if (bits != 0 && rule->lengths.size() != 0 &&
        std::find(rule->lengths.begin(), rule->lengths.end(), bits) == rule->lengths.end()) {
        return CKR_KEY_SIZE_RANGE;
    }
    // For AES the caller's length is only checked for being 128, 192 or 256; the OID then decides.
    // A request for 256 with a 128-bit OID makes a 128-bit key.
    if (rule->keyType == CKK_AES) bits = AesKeyBits(oid);

    // Has to come before MakeParameter, which fills in the parameter pointer; afterwards it would
    // wipe it.
    key.mechanism = CK_MECHANISM{content, nullptr, 0};
    if (const CK_RV rv = MakeParameter(rule->parameter, bits, key); rv != CKR_OK) return rv;

    // Generation gets the same parameter as encryption. The password-based rows depend on that,
    // because their key is derived from the password, salt and count in it.
    CK_MECHANISM generation{rule->generation, key.mechanism.pParameter,
                            key.mechanism.ulParameterLen};
    CK_OBJECT_CLASS secret = CKO_SECRET_KEY;
    CK_KEY_TYPE keyType = rule->keyType;
    CK_BBOOL yes = CK_TRUE;
    // The token counts in bytes: 192 bits become 24, and 40 become 5.
    CK_ULONG bytes = bits / 8;
    // CKA_EXTRACTABLE is needed because BuildRecipientInfos wraps this key, and a token refuses to
    // wrap one that is not extractable.
    CK_ATTRIBUTE attributes[] = {{CKA_CLASS, &secret, sizeof secret},
                                 {CKA_KEY_TYPE, &keyType, sizeof keyType},
                                 {CKA_ENCRYPT, &yes, sizeof yes},
                                 {CKA_EXTRACTABLE, &yes, sizeof yes},
                                 {CKA_VALUE_LEN, &bytes, sizeof bytes}};
    // If the driver rejects the template, the second attempt leaves the attributes to its
    // defaults, and its result is the one reported.
    if (driver.C_GenerateKey(session, &generation, attributes, std::size(attributes), &key.key) ==
        CKR_OK) {
        return CKR_OK;
    }
    return driver.C_GenerateKey(session, &generation, nullptr, 0, &key.key);
}

// The DER IssuerAndSerialNumber of a certificate.
int IssuerAndSerialOf(const ZUL_DATA_BLOB& certificate, std::vector<BYTE>& der) {
    AU_CERT_CONTEXT* context = nullptr;
    int result = AU_CreateCertContext(certificate.pbData, certificate.cbData, &context);
    if (result != AU_SUCCESS) return result;
    unsigned char* bytes = nullptr;
    uint32_t length = 0;
    result = AU_GetCertValues(AUCV_ISSUER_AND_SERIAL, context, &length, &bytes);
    // The context can go before the bytes are read, since they are an allocation of their own that
    // AU_Free releases below.
    AU_DestroyCertContext(context);
    if (result == AU_SUCCESS) der.assign(bytes, bytes + length);
    AU_Free(bytes);
    return result;
}

// BuildRecipientInfos: the content key wrapped for each certificate's RSA key, as a DER
// RecipientInfos.
HRESULT BuildRecipientInfos(CPKCS11Driver& driver, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key,
                            DWORD count, const ZUL_DATA_BLOB* certificates,
                            qvt::envelope::Encoding& recipientInfos) {
    // One slot per certificate, in the caller's order. A count of 0 leaves the list empty and it
    // is still encoded.
    std::vector<qvt::envelope::KeyTransport> recipients(count);
    for (DWORD i = 0; i < count; ++i) {
        const ZUL_DATA_BLOB& certificate = certificates[i];
        // One empty certificate fails the whole call; a recipient is not silently left out.
        if (certificate.pbData == nullptr || certificate.cbData == 0) return KQENCR_E_INVALIDARG;
        CK_OBJECT_HANDLE publicKey = CK_INVALID_HANDLE;
        // The public key becomes an object in the same session as the content key, because WrapKey
        // takes both handles in one call.
        CK_RV rv = qvt::token::CreatePublicKeyObjectFromCert(
            driver, session, {certificate.pbData, certificate.cbData}, publicKey);
        if (rv != CKR_OK) return TokenError(rv);
        CK_MECHANISM rsa{CKM_RSA_PKCS, nullptr, 0};
        CK_ULONG length = 0;
        // The null buffer asks only for the length, for example 256 bytes with a 2048-bit RSA key.
        // CKR_BUFFER_TOO_SMALL is accepted as well, as a driver may answer the question that way.
        rv = driver.WrapKey(session, &rsa, publicKey, key, nullptr, &length);
        if (rv != CKR_OK && rv != CKR_BUFFER_TOO_SMALL) return TokenError(rv);
        std::vector<BYTE>& wrapped = recipients[i].encryptedKey;
        wrapped.resize(length);
        rv = driver.WrapKey(session, &rsa, publicKey, key, wrapped.data(), &length);
        if (rv != CKR_OK) return TokenError(rv);
        // The second call may report a smaller length than the first, so the buffer is cut to what
        // was written.
        wrapped.resize(length);
        recipients[i].keyEncryptionAlgorithm = kRsaEncryption;
        if (const int result = IssuerAndSerialOf(certificate, recipients[i].issuerAndSerial);
            result != AU_SUCCESS) {
            return AsnError(result);
        }
    }
    const int result = qvt::envelope::EncodeRecipientInfos(recipients, &recipientInfos);
    return result == AU_SUCCESS ? S_OK : AsnError(result);
}

// What a run on the token answered, as a code of the family.
HRESULT ContentError(const qvt::token::ContentResult& result) {
    return result.system != ERROR_SUCCESS ? SystemError(result.system) : TokenError(result.token);
}

bool Readable(const ZUL_DATA_BLOB* blob) { return qvt::envelope::BlobReadable(blob); }

}  // namespace

// The endings 21 and 22 are AES-192 in ECB and CBC mode, 41 and 42 the same for AES-256. Any other
// string gives 128, so the result means something only for an OID already known to be AES, as
// GenSessionKey makes sure.
DWORD AesKeyBits(std::string_view oid) {
    if (oid == "2.16.840.1.101.3.4.1.21" || oid == "2.16.840.1.101.3.4.1.22") return 192;
    if (oid == "2.16.840.1.101.3.4.1.41" || oid == "2.16.840.1.101.3.4.1.42") return 256;
    return 128;
}

HRESULT EnvelopeOnToken(CPKCS11Driver& driver, const ENCR_OPN_PARAMS& params,
                        std::span<const CONTENT_PART> parts, CONTENT_SINK* sink) {
    const bool input = params.szDataFile != nullptr || params.pDataToBeEncr != nullptr;
    // There must be exactly one kind of input and one kind of output. The comparison with `sink ==
    // nullptr` refuses both a call with no output at all and one that gives a sink together with a
    // file or blob.
    if (params.szOIDEncrAlgo == nullptr || params.pRcptBlob == nullptr ||
        (parts.empty() && params.szDataFile == nullptr && !Readable(params.pDataToBeEncr)) ||
        (!parts.empty() && input) ||
        (sink == nullptr) ==
            (params.szEncrptdFile == nullptr && params.pEncptdDataBlob == nullptr) ||
        (params.dwRcptCount != 0 && params.pRcptCertBlobs == nullptr)) {
        return KQENCR_E_INVALIDARG;
    }
    *params.pRcptBlob = ZUL_DATA_BLOB{0, nullptr};
    // The recipient blob has just been emptied, so after an early failure the caller finds a null
    // pointer in it and not an old one.
    qvt::token::ScopedSession session(driver, kSoftTokenSlot);
    if (session.Opened() != CKR_OK) return TokenError(session.Opened());
    CK_MECHANISM_TYPE content = 0;
    if (const CK_RV rv = qvt::token::GetMechanismTypeFromOID(params.szOIDEncrAlgo, content);
        rv != CKR_OK) {
        return TokenError(rv);
    }
    ContentKey key;
    if (const CK_RV rv = GenSessionKey(driver, session.Get(), content, params.dwKeyLen,
                                       params.szOIDEncrAlgo, key);
        rv != CKR_OK) {
        return TokenError(rv);
    }
    qvt::envelope::Encoding recipients;
    // The recipients are built before the content is touched, so a bad certificate fails the call
    // before anything is written to the output.
    HRESULT hr = BuildRecipientInfos(driver, session.Get(), key.key, params.dwRcptCount,
                                     params.pRcptCertBlobs, recipients);
    if (FAILED(hr)) {
        QVT_LOG_ERROR(kLogTag, "In making RcptInfo, err code=0x%x", static_cast<unsigned>(hr));
        return hr;
    }

    // DoEncryption and BuildEncryptedContentInfo: straight onto the caller's file after the
    // fields, or into memory and then encoded.
    qvt::envelope::ContentSource source;
    if (parts.empty()) {
        source = qvt::envelope::SourceOf(params.szDataFile, params.pDataToBeEncr);
    } else {
        source.parts = parts;
    }
    if (sink != nullptr) {
        // The sink's owner frames the recipient information with the content as it comes.
        const DWORD size = recipients.Size();
        *params.pRcptBlob = ZUL_DATA_BLOB{size, recipients.ReleaseBytes()};
    }
    if (params.szEncrptdFile != nullptr || sink != nullptr) {
        uint64_t length = 0;
        // The length is needed in advance because the encoded length fields stand in front of the
        // ciphertext.
        if (const DWORD status = qvt::envelope::ContentLength(source, &length);
            status != ERROR_SUCCESS) {
            return SystemError(status);
        }
        qvt::envelope::EncryptedContentWriter output;
        // Begin must be told the ciphertext's length, not the content's: with a 16-byte padding
        // block, 20 bytes of content become 32.
        const uint64_t padded =
            qvt::envelope::PaddedLength(length, qvt::token::PaddingBlock(key.mechanism.mechanism));
        const qvt::envelope::ContentWrite begun =
            sink != nullptr
                ? output.Begin(params.szOIDEncrAlgo, key.parameters, padded, sink)
                : output.Begin(params.szOIDEncrAlgo, key.parameters, padded, params.szEncrptdFile);
        if (begun.asn != AU_SUCCESS) return AsnError(begun.asn);
        qvt::token::ContentResult run;
        // An error from opening the output is put into `run`, so that the beginning, the
        // encryption and the commit share one failure path.
        run.system = begun.system;
        if (run.Succeeded()) {
            run = qvt::token::RunContentOnToken(
                driver, session.Get(), qvt::token::ContentDirection::Encrypt, key.mechanism,
                key.key, source, qvt::envelope::ContentTarget{nullptr, nullptr, &output});
        }
        // Commit is reached only after the whole content was encrypted, so a broken run is not
        // committed.
        if (run.Succeeded()) run.system = output.Commit();
        if (!run.Succeeded()) {
            hr = ContentError(run);
            QVT_LOG_ERROR(kLogTag, "DoEncryption onto %s failed, err code=0x%x",
                          sink != nullptr ? "the caller's output" : params.szEncrptdFile,
                          static_cast<unsigned>(hr));
            return hr;
        }
    } else {
        ZUL_DATA_BLOB ciphertext{0, nullptr};
        const qvt::token::ContentResult run = qvt::token::RunContentOnToken(
            driver, session.Get(), qvt::token::ContentDirection::Encrypt, key.mechanism, key.key,
            source, qvt::envelope::ContentTarget{nullptr, &ciphertext});
        // Taken over before the result is checked, so that bytes left by a failed run are freed
        // too; they are released with std::free, not delete.
        const std::unique_ptr<BYTE, decltype(&std::free)> ciphertextBytes(ciphertext.pbData,
                                                                          &std::free);
        if (!run.Succeeded()) {
            hr = ContentError(run);
            QVT_LOG_ERROR(kLogTag, "DoEncryption failed, err code=0x%x", static_cast<unsigned>(hr));
            return hr;
        }
        qvt::envelope::Encoding info;
        if (const int result = qvt::envelope::EncodeEncryptedContentInfo(
                params.szOIDEncrAlgo, key.parameters, {ciphertext.pbData, ciphertext.cbData},
                &info);
            result != AU_SUCCESS) {
            return AsnError(result);
        }
        // pEncptdDataBlob cannot be null here: without a sink or an output file, the argument
        // check demanded it.
        const DWORD size = info.Size();
        *params.pEncptdDataBlob = ZUL_DATA_BLOB{size, info.ReleaseBytes()};
    }
    // Without a sink the recipient blob is handed out last, so each failure above leaves it empty
    // and the caller has nothing to free.
    if (sink == nullptr) {
        const DWORD size = recipients.Size();
        *params.pRcptBlob = ZUL_DATA_BLOB{size, recipients.ReleaseBytes()};
    }
    return S_OK;
}

HRESULT EncryptWithPassword(CPKCS11Driver& driver, const SYMM_ENCR_OPN_PARAMS& params) {
    // The refusal goes through the token mapping, where CKR_ARGUMENTS_BAD becomes
    // KQENCR_E_INVALIDARG, the same code that EnvelopeOnToken returns directly.
    if (params.pEncptdDataBlob == nullptr || !Readable(params.pebPassowrdBlob) ||
        !Readable(params.pebSaltBlob) ||
        (params.szDataFile == nullptr && !Readable(params.pDataToBeEncr))) {
        return TokenError(CKR_ARGUMENTS_BAD);
    }
    qvt::token::ScopedSession session(driver, kSoftTokenSlot);
    if (session.Opened() != CKR_OK) {
        QVT_LOG_TRACE(kLogTag, "OpenSession returned : rv : %x",
                      static_cast<unsigned>(session.Opened()));
        return TokenError(session.Opened());
    }
    CK_MECHANISM_TYPE content = 0;
    CK_RV rv = qvt::token::GetMechanismTypeFromOID(params.szOIDEncrAlgo, content);
    // Only the PKCS #12 identifiers derive the key from the password.
    if (rv == CKR_OK && content != CKM_PBE_SHA1_RC2_40_CBC &&
        content != CKM_PBE_SHA1_DES3_EDE_CBC) {
        // The result is overwritten so that a cipher without a password leaves through the same
        // logged exit as an unknown OID.
        rv = CKR_MECHANISM_INVALID;
    }
    if (rv != CKR_OK) {
        QVT_LOG_TRACE(kLogTag, "GetMechanismTypeFromOID returned : rv : %x",
                      static_cast<unsigned>(rv));
        return TokenError(rv);
    }
    ContentKey key;
    // Set before GenSessionKey, which passes its address to the token. The password and salt are
    // not copied, so the caller's blobs must stay valid until this function returns.
    key.pbe = CK_PBE_PARAMS{nullptr,
                            params.pebPassowrdBlob->pbData,
                            params.pebPassowrdBlob->cbData,
                            params.pebSaltBlob->pbData,
                            params.pebSaltBlob->cbData,
                            params.dwIterationCount};
    // A length of 0 is enough, as both password-based rows are fixed: the key has 40 bits for RC2
    // and 192 for triple DES.
    rv = GenSessionKey(driver, session.Get(), content, 0, params.szOIDEncrAlgo, key);
    if (rv != CKR_OK) {
        QVT_LOG_TRACE(kLogTag, "GenSessionKey returned : rv : %x", static_cast<unsigned>(rv));
        return TokenError(rv);
    }
    // The output is ciphertext alone, without identifier, salt or count; whoever decrypts it must
    // be given these again, as DoPasswordBasedDecryption's parameters are.
    const qvt::token::ContentResult run = qvt::token::RunContentOnToken(
        driver, session.Get(), qvt::token::ContentDirection::Encrypt, key.mechanism, key.key,
        qvt::envelope::SourceOf(params.szDataFile, params.pDataToBeEncr),
        qvt::envelope::ContentTarget{nullptr, params.pEncptdDataBlob});
    if (!run.Succeeded()) {
        const HRESULT hr = ContentError(run);
        QVT_LOG_ERROR(kLogTag, "DoEncryption failed, err code=0x%x", static_cast<unsigned>(hr));
        return hr;
    }
    return S_OK;
}

}  // namespace kqencr
