/*
 * Decrypts enveloped content with a recipient's private key, and password-encrypted blobs with a
 * derived key, leaving the cipher work to a PKCS#11 driver. OpenOnToken checks its arguments,
 * parses the encrypted content, settles the content mechanism, has RetrieveSessionKey walk the
 * recipients and then runs the ciphertext through the token, so a bad container or cipher is
 * reported before a key is looked up. DecryptWithPassword has no recipients and generates its key
 * from password, salt and count. SessionKey carries driver, session and key handle from one step
 * to the next and closes the session when it goes out of scope.
 */
#include "Decryption.h"

#include <memory>
#include <vector>

#include "ContentInfo.h"
#include "DecrErrors.h"
#include "asnkit/asnkit.h"
#include "envelope/ContentFiles.h"
#include "envelope/EnvelopeCodec.h"
#include "log/QvtLog.h"
#include "softtoken/cryptoki.h"
#include "token/TokenContent.h"
#include "token/TokenCredential.h"
#include "token/ScopedSession.h"

namespace kqdecr {
namespace {

using qvt::token::CPKCS11Driver;

constexpr char kLogTag[] = "KqDecr";

// Token, ASN.1 and system results have separate number spaces, so the kind has to travel with the
// code: a 5 from the token and a 5 from the system are different errors.
HRESULT TokenError(CK_RV rv) { return MapDecryptError(ErrorKind::Token, rv); }
HRESULT AsnError(int rc) { return MapDecryptError(ErrorKind::Asn, static_cast<CK_RV>(rc)); }
HRESULT SystemError(DWORD error) { return MapDecryptError(ErrorKind::System, error); }

// Memory from the ASN.1 library goes back through AU_Free, not delete; this deleter lets a
// unique_ptr do it on every return path.
struct AuFree {
    void operator()(void* bytes) const noexcept { AU_Free(bytes); }
};
struct QbufFree {
    void operator()(::qbuf* buffer) const noexcept { AU_qbFree(buffer); }
};

// The DER INTEGER of a serial number's contents, as the token keeps it.
int SerialNumberDer(const std::vector<BYTE>& contents, std::vector<BYTE>& der) {
    // An empty vector's data() may be null, so the converter gets the address of a real byte
    // instead; the length passed is still 0.
    static const BYTE kZero = 0;
    ::qbuf* made = nullptr;
    int result = AU_Convert2qb(contents.empty() ? &kZero : contents.data(),
                               static_cast<uint32_t>(contents.size()), nullptr, &made);
    // Ownership is taken before the result is looked at, so a buffer left by a failing call is
    // released too.
    const std::unique_ptr<::qbuf, QbufFree> buffer(made);
    if (result != AU_SUCCESS) return result;
    unsigned char* bytes = nullptr;
    uint32_t length = 0;
    result = AU_EncodeObject(AUT_X509_CertSNo, buffer.get(), &length, &bytes, nullptr);
    const std::unique_ptr<unsigned char, AuFree> owned(bytes);
    // The bytes are copied because `owned` frees them at return; on failure `der` keeps what it
    // held.
    if (result == AU_SUCCESS) der.assign(bytes, bytes + length);
    return result;
}

// The content key unwrapped in the session of the private key that found it.
struct SessionKey {
    SessionKey() = default;
    // A copy would close the same session a second time in its destructor.
    SessionKey(const SessionKey&) = delete;
    SessionKey& operator=(const SessionKey&) = delete;
    // A null driver means no session was taken over, which is the state after a search that found
    // no usable key.
    ~SessionKey() {
        if (driver != nullptr) driver->C_CloseSession(session);
    }

    CPKCS11Driver* driver = nullptr;  // set while the session is open
    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
    CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
};

// UnwrapSessionKey: the content key for the cipher `oid`, its length the unwrapped value's.
CK_RV UnwrapSessionKey(CPKCS11Driver& driver, CK_SESSION_HANDLE session,
                       CK_OBJECT_HANDLE privateKey, const std::string& oid,
                       CK_MECHANISM_TYPE unwrapMechanism, std::vector<BYTE>& wrapped,
                       CK_OBJECT_HANDLE& key) {
    CK_KEY_TYPE keyType = 0;
    CK_RV rv = qvt::token::GetKeyTypeFromOID(oid.c_str(), keyType);
    if (rv != CKR_OK) return rv;
    CK_MECHANISM mechanism{unwrapMechanism, nullptr, 0};
    CK_OBJECT_CLASS secret = CKO_SECRET_KEY;
    CK_BBOOL yes = CK_TRUE;
    // The template asks for a secret key that may decrypt, which the content run in OpenOnToken
    // needs.
    CK_ATTRIBUTE attributes[] = {{CKA_CLASS, &secret, sizeof secret},
                                 {CKA_KEY_TYPE, &keyType, sizeof keyType},
                                 {CKA_DECRYPT, &yes, sizeof yes}};
    rv = driver.UnwrapKey(session, &mechanism, privateKey, wrapped.data(), wrapped.size(),
                          attributes, std::size(attributes), &key);
    QVT_LOG_TRACE(kLogTag, "Error Code %x", static_cast<unsigned>(rv));
    return rv;
}

// RetrieveSessionKey: the first recipient whose key is on the token unwraps the content key.
// When none does: KQDECR_E_BAD_ALGO when an entry whose key is on the token has a key
// transport the token does not do, else the code of the last entry tried. A key on the token
// that does not unwrap the content key is KQDECR_E_BAD_DATA (a damaged encrypted key).
HRESULT RetrieveSessionKey(qvt::token::CTokenCredential& helper, const std::string& oid,
                           const ZUL_DATA_BLOB& recipientInfos, SessionKey& content) {
    std::vector<qvt::envelope::RecipientEntry> entries;
    const int decoded = qvt::envelope::DecodeRecipientInfos(
        {recipientInfos.pbData, recipientInfos.cbData}, &entries);
    // A list that cannot be decoded at all ends the search; a single entry that fails to decode is
    // only skipped further down.
    if (decoded != AU_SUCCESS) return AsnError(decoded);
    // With an empty recipient list the loop does not run and this is the answer.
    HRESULT last = KQDECR_E_NO_TOKEN_KEY;
    bool unsupported = false;
    // The reference is not const because UnwrapSessionKey takes the encrypted key as a mutable
    // vector.
    for (qvt::envelope::RecipientEntry& entry : entries) {
        std::vector<BYTE> serial;
        int result = entry.result;
        // Only an entry without a key identifier is looked up by issuer and serial number, so only
        // then is the DER serial made.
        if (result == AU_SUCCESS && entry.keyId.empty()) {
            result = SerialNumberDer(entry.serial, serial);
        }
        if (result != AU_SUCCESS) {
            last = AsnError(result);
            continue;
        }
        // The recipient's key on the token: by subject key identifier, or by issuer and
        // serial number (RFC 5652 §6.2.1).
        CK_OBJECT_HANDLE privateKey = CK_INVALID_HANDLE;
        CK_MECHANISM_TYPE unwrap = CKM_RSA_PKCS;
        CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
        CPKCS11Driver* driver = nullptr;
        // The lookup answers with the private key, the session it is usable in and the driver that
        // owns that session; the unwrapping must use this same session.
        const CK_RV rv =
            entry.keyId.empty()
                ? helper.GetPvtKeyObjectFromIssuerAndSerialNo(
                      entry.issuer, serial, privateKey, unwrap, kSoftTokenSlot, session, driver)
                : helper.GetPvtKeyObjectFromSubjectKeyId(entry.keyId, privateKey, unwrap,
                                                         kSoftTokenSlot, session, driver);
        // The user who cancelled the password prompt, or whose password the token refused,
        // is not asked again for the other entries: the decryption ends with that answer.
        if (rv == qvt::token::kUserCancelled) return KQDECR_E_CANCELLED;
        if (rv == CKR_QVT_WRONG_PASSWORD) return KQDECR_E_BAD_PASSWORD;
        if (rv != CKR_OK) {
            QVT_LOG_ERROR(kLogTag, "No private key of the recipient on the token. rv : 0x%x",
                          static_cast<unsigned>(rv));
            // A later failure replaces an earlier one: if two entries fail in different ways, the
            // second one's code is kept.
            last = TokenError(rv);
            continue;
        }
        // The token unwraps with RSA PKCS #1 v1.5 (CKM_RSA_PKCS) only.
        if (!qvt::envelope::IsRsaKeyTransport(entry.keyEncryptionAlgorithm)) {
            QVT_LOG_ERROR(kLogTag, "Key transport %s not supported",
                          entry.keyEncryptionAlgorithm.c_str());
            // The session has not been given to `content` yet, so its destructor would not close
            // it; without this call each skipped entry would leave a session open.
            driver->C_CloseSession(session);
            unsupported = true;
            continue;
        }
        // From here the caller's SessionKey owns the session. It is handed over before the
        // unwrapping so that a failed unwrap closes it as well.
        content.driver = driver;
        content.session = session;
        QVT_LOG_TRACE(kLogTag, "Unwrapping Session Key ");
        // The recipient's own key that does not unwrap the content key: the encrypted key
        // is damaged, not missing.
        const CK_RV unwrapped = UnwrapSessionKey(*driver, session, privateKey, oid, unwrap,
                                                 entry.encryptedKey, content.key);
        if (unwrapped == CKR_OK) return S_OK;
        QVT_LOG_ERROR(kLogTag, "The recipient's key does not unwrap the content key: 0x%x",
                      static_cast<unsigned>(unwrapped));
        // The search stops here even if more entries follow, since this one's private key was
        // found.
        return KQDECR_E_BAD_DATA;
    }
    // An unsupported key transport outranks the other failures: if entry one has one and entry two
    // is not on the token, the answer is KQDECR_E_BAD_ALGO and not the second entry's code.
    return unsupported ? KQDECR_E_BAD_ALGO : last;
}

// A system error takes precedence; the token's result counts only when the system part is
// ERROR_SUCCESS.
HRESULT ContentError(const qvt::token::ContentResult& result) {
    return result.system != ERROR_SUCCESS ? SystemError(result.system) : TokenError(result.token);
}

// DerivePBEKey: the key of a PKCS #12 password-based cipher, from the mechanism's password,
// salt and count. Other mechanisms have no key that comes from a password.
CK_RV DerivePBEKey(CPKCS11Driver& driver, CK_SESSION_HANDLE session, CK_MECHANISM& mechanism,
                   CK_OBJECT_HANDLE& key) {
    CK_KEY_TYPE keyType = 0;
    CK_ULONG bytes = 0;
    // The mechanism alone decides type and length: 24 bytes are the three 8-byte keys of triple
    // DES, 5 bytes the 40 bits of RC2-40.
    switch (mechanism.mechanism) {
        case CKM_PBE_SHA1_DES3_EDE_CBC:
            keyType = CKK_DES3;
            bytes = 24;
            break;
        case CKM_PBE_SHA1_RC2_40_CBC:
            keyType = CKK_RC2;
            bytes = 5;
            break;
        default:
            return CKR_MECHANISM_INVALID;
    }
    CK_OBJECT_CLASS secret = CKO_SECRET_KEY;
    CK_BBOOL yes = CK_TRUE;
    CK_ATTRIBUTE attributes[] = {{CKA_CLASS, &secret, sizeof secret},
                                 {CKA_KEY_TYPE, &keyType, sizeof keyType},
                                 {CKA_DECRYPT, &yes, sizeof yes},
                                 {CKA_EXTRACTABLE, &yes, sizeof yes},
                                 {CKA_VALUE_LEN, &bytes, sizeof bytes}};
    // The mechanism already implies the key, so a driver that turns the template down is asked
    // again without one. The first error is dropped and the second answer is returned.
    if (driver.C_GenerateKey(session, &mechanism, attributes, std::size(attributes), &key) ==
        CKR_OK) {
        return CKR_OK;
    }
    return driver.C_GenerateKey(session, &mechanism, nullptr, 0, &key);
}

bool Readable(const ZUL_DATA_BLOB* blob) { return qvt::envelope::BlobReadable(blob); }

}  // namespace

HRESULT OpenOnToken(qvt::token::CTokenCredential& helper, const DECR_OPN_PARAMS& params,
                    const CONTENT_PART* encrypted, CONTENT_SINK* sink) {
    // Either pointer alone switches to parts mode, so a call that gives just one of them is
    // refused below instead of being treated as a file or blob call.
    const bool parts = encrypted != nullptr || sink != nullptr;
    const bool input = params.szEncrptdFile != nullptr || params.pEncptdDataBlob != nullptr;
    const bool output = params.szDataFile != nullptr || params.pDataBlob != nullptr;
    // In parts mode both pointers are required and no file or blob may be named. Otherwise there
    // must be an input file or a readable blob, and somewhere to put the content.
    if (parts ? encrypted == nullptr || sink == nullptr || input || output
              : (params.szEncrptdFile == nullptr && !Readable(params.pEncptdDataBlob)) || !output) {
        return KQDECR_E_INVALIDARG;
    }
    if (!Readable(params.pRcptBlob)) return KQDECR_E_INVALIDARG;
    // Both temporary files are declared at function scope and not inside the block below, because
    // ciphertext staged in them is still read during the token run.
    qvt::envelope::TemporaryFile contentFile;
    qvt::envelope::TemporaryFile copyFile;
    // A blob is parsed from memory and needs no temporary file; file input needs one, and parts
    // mode needs the second one too.
    if (params.szEncrptdFile != nullptr || parts) {
        DWORD status = contentFile.Create();
        if (status == ERROR_SUCCESS && parts) status = copyFile.Create();
        if (status != ERROR_SUCCESS) return SystemError(status);
        QVT_LOG_TRACE(kLogTag, "Temporary file name: %s", contentFile.Name());
    }
    qvt::envelope::EncryptedContentHeader header;
    std::string mapped;
    qvt::envelope::ContentSource ciphertext;
    std::vector<BYTE> content;
    // In parts mode the source stays empty and `encrypted` supplies the input. A null name tells
    // the parser that there is no file for that purpose.
    HRESULT hr = ParseEncryptedContentInfo(
        parts ? qvt::envelope::ContentSource{}
              : qvt::envelope::SourceOf(params.szEncrptdFile, params.pEncptdDataBlob),
        params.szEncrptdFile != nullptr || parts ? contentFile.Name() : nullptr, &mapped, &header,
        &ciphertext, &content, encrypted, parts ? copyFile.Name() : nullptr);
    if (FAILED(hr)) {
        QVT_LOG_ERROR(kLogTag, "Invalid EncryptedContentInfo, err code=0x%x",
                      static_cast<unsigned>(hr));
        return hr;
    }
    // A content cipher the token does not have is said as such before any key is looked for.
    ContentMechanism mechanism;
    hr = SetContentMechanism(header.algorithm, header.parameters, mechanism);
    if (FAILED(hr)) return hr;
    SessionKey key;
    hr = RetrieveSessionKey(helper, header.algorithm, *params.pRcptBlob, key);
    if (FAILED(hr)) {
        QVT_LOG_ERROR(kLogTag, "In Retrieving Session Key, err code=0x%x",
                      static_cast<unsigned>(hr));
        // These four codes reach the caller unchanged. Anything else, such as an ASN.1 error or
        // KQDECR_E_CSP from a lookup, becomes KQDECR_E_NO_TOKEN_KEY, and only the log line above
        // keeps the original code.
        return hr == KQDECR_E_BAD_PASSWORD || hr == KQDECR_E_BAD_ALGO || hr == KQDECR_E_BAD_DATA ||
                       hr == KQDECR_E_CANCELLED
                   ? hr
                   : KQDECR_E_NO_TOKEN_KEY;
    }
    // The unwrapping sets the driver before it returns S_OK; this check keeps the dereference
    // below from relying on every mapped error being a failure code.
    if (key.driver == nullptr) return KQDECR_E_INTERNAL;
    // With a sink, the argument check has already made sure that the file and blob targets are
    // null.
    const qvt::token::ContentResult run = qvt::token::RunContentOnToken(
        *key.driver, key.session, qvt::token::ContentDirection::Decrypt, mechanism.mechanism,
        key.key, ciphertext,
        qvt::envelope::ContentTarget{params.szDataFile, params.pDataBlob, sink});
    hr = run.Succeeded() ? S_OK : ContentError(run);
    if (FAILED(hr)) {
        QVT_LOG_ERROR(kLogTag, "Exit from InternalDecrypt(), err code= 0x%x",
                      static_cast<unsigned>(hr));
    }
    return hr;
}

HRESULT DecryptWithPassword(CPKCS11Driver& driver, const SYMM_DECR_OPN_PARAMS& params) {
    if (params.szOIDEncrAlgo == nullptr || !Readable(params.pebPassowrdBlob) ||
        !Readable(params.pebSaltBlob) || !Readable(params.pEncptdDataBlob) ||
        params.pDataBlob == nullptr) {
        return KQDECR_E_INVALIDARG;
    }
    // The key generated below is a session object and is not destroyed explicitly: it goes when
    // this session closes, so the session must outlast the content run.
    qvt::token::ScopedSession session(driver, kSoftTokenSlot);
    if (session.Opened() != CKR_OK) return TokenError(session.Opened());
    CK_MECHANISM_TYPE type = 0;
    if (const CK_RV rv = qvt::token::GetMechanismTypeFromOID(params.szOIDEncrAlgo, type);
        rv != CKR_OK) {
        return TokenError(rv);
    }
    // The token takes the record's true size.
    CK_PBE_PARAMS pbe{nullptr,
                      params.pebPassowrdBlob->pbData,
                      params.pebPassowrdBlob->cbData,
                      params.pebSaltBlob->pbData,
                      params.pebSaltBlob->cbData,
                      params.dwIterationCount};
    // The mechanism points at `pbe`, which points into the caller's blobs without copying them.
    // The same record serves twice, to generate the key and to decrypt the content, so it must
    // stay in scope until the run ends.
    CK_MECHANISM mechanism{type, &pbe, sizeof pbe};
    CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
    // An identifier that names a known cipher without a password, such as an AES one, gets past
    // the OID lookup and is stopped here with CKR_MECHANISM_INVALID. Whatever the cause, the
    // caller sees KQDECR_E_NO_TOKEN_KEY.
    if (const CK_RV rv = DerivePBEKey(driver, session.Get(), mechanism, key); rv != CKR_OK) {
        QVT_LOG_ERROR(kLogTag, "In Retrieving Session Key, err code=0x%x",
                      static_cast<unsigned>(rv));
        return KQDECR_E_NO_TOKEN_KEY;
    }
    const qvt::token::ContentResult run = qvt::token::RunContentOnToken(
        driver, session.Get(), qvt::token::ContentDirection::Decrypt, mechanism, key,
        qvt::envelope::ContentSource{
            nullptr, {params.pEncptdDataBlob->pbData, params.pEncptdDataBlob->cbData}},
        qvt::envelope::ContentTarget{nullptr, params.pDataBlob});
    if (!run.Succeeded()) {
        const HRESULT hr = ContentError(run);
        QVT_LOG_ERROR(kLogTag, "DoEncryption failed, err code=0x%x", static_cast<unsigned>(hr));
        return hr;
    }
    return S_OK;
}

}  // namespace kqdecr
