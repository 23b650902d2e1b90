/*
 * Decrypts enveloped content for the current user, or content under a symmetric key that the
 * caller supplies. InternalDecrypt parses the content header, has GetSessionKey try the recipient
 * entries against the user's certificates, sets the cipher parameters on the key it gets and runs
 * the ciphertext through it. The order matters: the header's OID decides which cipher the key is
 * imported for, and parameters can be set only on an imported key. DecryptData needs no recipients
 * or certificates and hands the key blob straight to RunWithKeyBlob.
 */
#include "Decryption.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "DecrErrors.h"
#include "asnkit/asnkit.h"
#include "capi/owners.h"
#include "envelope/ChunkedContent.h"
#include "envelope/CipherTable.h"
#include "envelope/ContentFiles.h"
#include "envelope/EncryptionProviders.h"
#include "envelope/EnvelopeCodec.h"
#include "envelope/DefaultContainerProviders.h"
#include "log/QvtLog.h"
#include "win/secret.h"
#include "win/paths.h"
#include "win/strings.h"

namespace vqdecr {
namespace {

using qvt::capi::CertificateHandle;
using qvt::capi::KeyHandle;
using qvt::capi::ProviderHandle;
using qvt::capi::StoreHandle;
using qvt::envelope::CipherParameters;
using qvt::envelope::ContentSource;

constexpr char kLogTag[] = "VqDecr";
constexpr char kMyStore[] = "MY";
// The container an earlier version moved the user's key into; removed when found.
constexpr char kTemporaryContainer[] = "Quenda temporary decryption key";
// RC2 and RC4 are named here because SetSessionKeyParams decodes their parameters differently from
// those of the ciphers that take a plain IV.
constexpr char kRc2Oid[] = "1.2.840.113549.3.2";
constexpr char kRc4Oid[] = "1.2.840.113549.3.4";

HRESULT SystemError(DWORD code) { return VQDECR_CapError(ErrorKind::System, code); }
// Call this directly after the failing API: any call in between may overwrite the thread's last
// error. Where a failure is logged first, the code saves GetLastError in a local before logging.
HRESULT LastError() { return SystemError(GetLastError()); }
HRESULT AsnError(int code) { return VQDECR_CapError(ErrorKind::Asn, static_cast<DWORD>(code)); }

// The content key and the provider context it lives in.
struct ContentKey {
    // Members are destroyed in reverse order, so the key handle goes before the context it belongs
    // to. Keep the provider declared first.
    ProviderHandle provider;
    KeyHandle key;
};

// DeConstructEncConInfo: the header, and the ciphertext: of a file input, in place in the
// file or copied into `contentFile` (`ciphertext` names where; see ReadEncryptedContentFile),
// else into `content`. `mapped` holds the file input's path on this system.
HRESULT DeConstructEncConInfo(const DECR_OPN_PARAMS& params, const CONTENT_PART* part,
                              const char* copyFile, const char* contentFile, std::string* mapped,
                              qvt::envelope::EncryptedContentHeader* header,
                              ContentSource* ciphertext, std::vector<BYTE>* content) {
    // The first source present wins: a content part, then a file, then the blob. If a caller sets
    // both szEncrptdFile and pEncptdDataBlob, the blob is ignored.
    int result = AU_SUCCESS;
    if (part != nullptr) {
        result = qvt::envelope::ReadEncryptedContentPart(*part, copyFile, contentFile, header,
                                                         ciphertext);
    } else if (params.szEncrptdFile != nullptr) {
        *mapped = qvt::win::MapPath(params.szEncrptdFile);
        result = qvt::envelope::ReadEncryptedContentFile(mapped->c_str(), contentFile, header,
                                                         ciphertext);
    } else {
        result = qvt::envelope::DecodeEncryptedContentInfo(
            qvt::envelope::SourceOf(nullptr, params.pEncptdDataBlob), nullptr, header, content);
        *ciphertext = ContentSource{nullptr, *content};
    }
    if (result != AU_SUCCESS) return AsnError(result);
    // Only plain data may be inside. Another inner content type, such as a nested signed message,
    // is refused as bad data before any key is looked for.
    if (header->contentType != qvt::envelope::kDataContentType) {
        QVT_LOG_ERROR(kLogTag, "DeConstructEncConInfo:Inner OID is not RSA Data");
        return VQDECR_E_BAD_DATA;
    }
    return S_OK;
}

// IsAlgoSupported: whether the provider has a data-encryption algorithm for the OID.
bool IsAlgoSupported(HCRYPTPROV provider, const char* oid) {
    // Walks the provider's algorithm list, CRYPT_FIRST restarting it and CRYPT_NEXT moving on. The
    // loop ends at the first match or when the call fails, which is how the end of the list shows;
    // any other failure also counts as not supported.
    PROV_ENUMALGS entry{};
    for (DWORD flags = CRYPT_FIRST;; flags = CRYPT_NEXT) {
        // Reset on each round because the call overwrites it with the number of bytes it returned.
        DWORD size = sizeof entry;
        if (!CryptGetProvParam(provider, PP_ENUMALGS, reinterpret_cast<BYTE*>(&entry), &size,
                               flags)) {
            QVT_LOG_TRACE(kLogTag, "leaving IsAlgoSupported:returning false");
            return false;
        }
        if (qvt::envelope::AlgorithmServes(entry.aiAlgid, oid)) return true;
    }
}

// GetAlgProv: a verification context of another software RSA provider that has the
// cipher, or nothing.
bool GetAlgProv(const char* oid, const std::string& userProvider, ProviderHandle* provider) {
    for (const qvt::envelope::ProviderName& candidate : qvt::envelope::EncryptionProviders()) {
        // The user's own provider is skipped because ImportKey comes here only after finding that
        // it lacks the cipher. Other provider types are passed over.
        if ((candidate.type != PROV_RSA_FULL && candidate.type != PROV_RSA_AES) ||
            qvt::win::EqualsNoCase(candidate.name, userProvider)) {
            continue;
        }
        // Scoped to one round, so a rejected candidate's context is released before the next is
        // tried.
        ProviderHandle context;
        // A verification context needs no key container and stores no key on disk, and
        // CRYPT_SILENT keeps a candidate from showing any user interface while it is probed.
        if (!CryptAcquireContext(context.Out(), nullptr, candidate.name.c_str(), candidate.type,
                                 CRYPT_VERIFYCONTEXT | CRYPT_SILENT)) {
            continue;
        }
        // The content key will be imported in the clear, which is done only into a pure software
        // provider. The value is compared whole and not as a bit mask, so a mixed hardware and
        // software provider is rejected too.
        DWORD implementation = 0;
        DWORD size = sizeof implementation;
        if (!CryptGetProvParam(context.Get(), PP_IMPTYPE, reinterpret_cast<BYTE*>(&implementation),
                               &size, 0) ||
            implementation != CRYPT_IMPL_SOFTWARE || !IsAlgoSupported(context.Get(), oid)) {
            continue;
        }
        *provider = std::move(context);
        return true;
    }
    return false;
}

// A temporary container that an earlier version left holding a copy of a user's key.
void RemoveLeftoverContainer() {
    // With CRYPT_DELETEKEYSET the call yields no usable handle, so there is nothing to release
    // afterwards. NTE_BAD_KEYSET means that no such container exists, the normal case; another
    // failure is only logged and does not stop the decryption.
    HCRYPTPROV none = 0;
    if (!CryptAcquireContext(&none, kTemporaryContainer, nullptr, PROV_RSA_FULL,
                             CRYPT_DELETEKEYSET) &&
        GetLastError() != static_cast<DWORD>(NTE_BAD_KEYSET)) {
        QVT_LOG_WARNING(kLogTag, "GetAlgProv:Failed to delete QUENDRAKEY container");
    }
}

// The content key in the clear, unwrapped with the user's key, imported alone into a
// provider that has the cipher. The user's key stays in its provider.
HRESULT ImportThroughCapableProvider(HCRYPTKEY userKey, const std::string& userProvider,
                                     const char* oid, ALG_ID algorithm,
                                     std::vector<BYTE> littleEndianKey, ContentKey* out) {
    qvt::win::SecretBytes sessionKey(littleEndianKey.size());
    std::copy(littleEndianKey.begin(), littleEndianKey.end(), sessionKey.data());
    // CryptDecrypt works in place: length goes in as the size of the wrapped block and comes out
    // as the size of the key. With a 2048-bit RSA key and a 128-bit content key, it goes from 256
    // to 16, and the resize below cuts off the rest. Flags of 0 select PKCS #1 v1.5 padding.
    DWORD length = static_cast<DWORD>(sessionKey.size());
    if (!CryptDecrypt(userKey, 0, TRUE, 0, sessionKey.data(), &length)) {
        const DWORD error = GetLastError();
        QVT_LOG_ERROR(kLogTag, "ImportKey :Failed to decrypt the session key: 0x%lx",
                      static_cast<unsigned long>(error));
        return SystemError(error);
    }
    sessionKey.resize(length);

    RemoveLeftoverContainer();
    ProviderHandle provider;
    if (!GetAlgProv(oid, userProvider, &provider)) {
        QVT_LOG_ERROR(kLogTag, "ImportKey :Could not find a provider that supports %s", oid);
        return VQDECR_E_BAD_ALGO;
    }
    // PLAINTEXTKEYBLOB: the blob header, the key's length, the key.
    qvt::win::SecretBytes blob(12 + sessionKey.size());
    BYTE* header = blob.data();
    header[0] = PLAINTEXTKEYBLOB;
    header[1] = CUR_BLOB_VERSION;
    header[2] = header[3] = 0;
    // Bytes 0 to 7 are the BLOBHEADER, with the algorithm at offset 4; the key length follows at 8
    // and the key itself at 12. A 16-byte key therefore makes a blob of 28 bytes. The fields are
    // copied as DWORDs in the machine's own byte order.
    std::memcpy(header + 4, &algorithm, sizeof algorithm);
    std::memcpy(header + 8, &length, sizeof length);
    std::memcpy(header + 12, sessionKey.data(), sessionKey.size());
    if (!CryptImportKey(provider.Get(), blob.data(), static_cast<DWORD>(blob.size()), 0, 0,
                        out->key.Out())) {
        const DWORD error = GetLastError();
        QVT_LOG_ERROR(kLogTag, "ImportKey :Failed to import session key. Error code = 0x%lx",
                      static_cast<unsigned long>(error));
        return SystemError(error);
    }
    // Handed over only after the import succeeded. The context must live as long as the key, so it
    // may not be released when this function returns.
    out->provider = std::move(provider);
    return S_OK;
}

// The key-provider information of a certificate: container, provider and type.
struct KeyLocation {
    std::string container;
    std::string provider;
    DWORD type = 0;
};

HRESULT KeyLocationOf(PCCERT_CONTEXT certificate, KeyLocation* location) {
    // The usual two calls: the first asks for the size, the second fills the buffer. A certificate
    // without this property has no private key linked to it, and fails at the first call.
    DWORD size = 0;
    if (!CertGetCertificateContextProperty(certificate, CERT_KEY_PROV_INFO_PROP_ID, nullptr,
                                           &size)) {
        const DWORD error = GetLastError();
        QVT_LOG_ERROR(kLogTag, "ImportKey :CertGetCertificateContextProperty: 0x%lx",
                      static_cast<unsigned long>(error));
        return SystemError(error);
    }
    // Elements of uint64_t align the buffer for the pointers in CRYPT_KEY_PROV_INFO. The added
    // element makes up for the division rounding down: 100 bytes need 13 elements, or 104 bytes,
    // where 100 / 8 alone gives 12.
    std::vector<uint64_t> buffer(size / sizeof(uint64_t) + 1);
    if (!CertGetCertificateContextProperty(certificate, CERT_KEY_PROV_INFO_PROP_ID, buffer.data(),
                                           &size)) {
        return LastError();
    }
    const auto* info = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(buffer.data());
    // The strings lie in the same buffer as the structure, so they are converted to owned copies
    // before it goes away. A null name leaves the field empty.
    if (info->pwszContainerName != nullptr) {
        location->container = qvt::win::Utf16ToUtf8(info->pwszContainerName);
    }
    if (info->pwszProvName != nullptr) {
        location->provider = qvt::win::Utf16ToUtf8(info->pwszProvName);
    }
    location->type = info->dwProvType;
    return S_OK;
}

// The certificate in the store that a recipient entry names: by subject key identifier, or
// by issuer and serial number (RFC 5652 §6.2.1).
PCCERT_CONTEXT FindRecipientCertificate(HCERTSTORE store,
                                        const qvt::envelope::RecipientEntry& entry) {
    constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
    // The key identifier takes precedence; issuer and serial number are used only when it is
    // empty. On both paths the caller owns the returned context, and null means not found, with
    // the reason in the last error. The local copies exist because the CryptoAPI structures take
    // non-const pointers.
    if (!entry.keyId.empty()) {
        std::vector<BYTE> keyId = entry.keyId;
        CRYPT_HASH_BLOB blob{static_cast<DWORD>(keyId.size()), keyId.data()};
        return CertFindCertificateInStore(store, kEncoding, 0, CERT_FIND_KEY_IDENTIFIER, &blob,
                                          nullptr);
    }
    std::vector<BYTE> issuer = entry.issuer;
    // The entry holds the serial number most significant byte first, while CERT_INFO wants the
    // reverse: 01 02 03 becomes 03 02 01. Without the reversal no certificate would match, save
    // for a serial that reads the same both ways.
    std::vector<BYTE> serial(entry.serial.rbegin(), entry.serial.rend());  // little-endian
    // The lookup reads only the issuer and serial number, so the other fields can stay zero.
    CERT_INFO id{};
    id.Issuer = {static_cast<DWORD>(issuer.size()), issuer.data()};
    id.SerialNumber = {static_cast<DWORD>(serial.size()), serial.data()};
    return CertGetSubjectCertificateFromStore(store, kEncoding, &id);
}

// ImportKey: the content key of one recipient entry, unwrapped with the private key of the
// certificate that the entry names.
HRESULT ImportKey(HCERTSTORE store, const qvt::envelope::RecipientEntry& entry, const char* oid,
                  ContentKey* out) {
    // The certificate is looked up before the algorithms are checked, so an entry for somebody
    // else ends here as not found. VQDECR_E_BAD_ALGO then speaks only of entries whose certificate
    // is in this user's store, which the priority in GetSessionKey relies on.
    const CertificateHandle certificate(FindRecipientCertificate(store, entry));
    if (!certificate) {
        const DWORD error = GetLastError();
        QVT_LOG_ERROR(kLogTag, "ImportKey :CertGetSubjectCertificateFromStore: 0x%lx",
                      static_cast<unsigned long>(error));
        return SystemError(error);
    }
    // The user's key unwraps with RSA PKCS #1 v1.5 only: another key transport (RSAES-OAEP)
    // is an algorithm not supported, not a key that fails to unwrap.
    if (!qvt::envelope::IsRsaKeyTransport(entry.keyEncryptionAlgorithm)) {
        QVT_LOG_ERROR(kLogTag, "ImportKey :Key transport %s not supported",
                      entry.keyEncryptionAlgorithm.c_str());
        return VQDECR_E_BAD_ALGO;
    }
    KeyLocation location;
    HRESULT hr = KeyLocationOf(certificate.Get(), &location);
    if (FAILED(hr)) return hr;

    // The Base provider's containers are opened in the Enhanced provider, which shares them
    // and has more ciphers.
    const bool replaced = qvt::win::EqualsNoCase(location.provider, MS_DEF_PROV);
    std::string providerName = replaced ? MS_ENHANCED_PROV : location.provider;
    ProviderHandle userProvider;
    // Flags of 0 open the existing container with its private key and let the provider prompt, for
    // instance for a PIN.
    if (!CryptAcquireContext(userProvider.Out(), location.container.c_str(), providerName.c_str(),
                             location.type, 0)) {
        // The name is set back along with the retry, because ImportThroughCapableProvider later
        // excludes providerName from its search. After a fallback to the Base provider, the
        // Enhanced one thus remains a candidate there.
        if (replaced) providerName = MS_DEF_PROV;
        if (!replaced || !CryptAcquireContext(userProvider.Out(), location.container.c_str(),
                                              providerName.c_str(), location.type, 0)) {
            const DWORD error = GetLastError();
            QVT_LOG_ERROR(kLogTag, "ImportKey :CryptAcquireContext: 0x%lx",
                          static_cast<unsigned long>(error));
            return SystemError(error);
        }
    }

    KeyHandle userKey;
    // The exchange key is the usual one for unwrapping; the signature key is tried for containers
    // that hold only that. If both are missing, the error reported is that of the second call.
    if (!CryptGetUserKey(userProvider.Get(), AT_KEYEXCHANGE, userKey.Out()) &&
        !CryptGetUserKey(userProvider.Get(), AT_SIGNATURE, userKey.Out())) {
        const DWORD error = GetLastError();
        QVT_LOG_TRACE(kLogTag, "ImportKey :Failed to get handle to exchange key: 0x%lx",
                      static_cast<unsigned long>(error));
        return SystemError(error);
    }

    const std::optional<qvt::envelope::Cipher> cipher = qvt::envelope::FindCipher(oid);
    if (!cipher) return VQDECR_E_BAD_ALGO;
    // The block as CryptoAPI holds it: little-endian.
    std::vector<BYTE> wrapped(entry.encryptedKey.rbegin(), entry.encryptedKey.rend());

    // When the user's provider has the cipher, it unwraps and imports in one step and the content
    // key never appears in this process's buffers. Only the other branch brings it out in the
    // clear.
    if (IsAlgoSupported(userProvider.Get(), oid)) {
        QVT_LOG_TRACE(kLogTag, "ImportKey :Provider supports algo");
        // GetDummyHeader: a SIMPLEBLOB's header for the content cipher, wrapped for the
        // user's key, then the block.
        ALG_ID exchange = CALG_RSA_KEYX;
        DWORD size = sizeof exchange;
        CryptGetKeyParam(userKey.Get(), KP_ALGID, reinterpret_cast<BYTE*>(&exchange), &size, 0);
        // Zero-filled, which also sets the reserved bytes 2 and 3. The content cipher goes to
        // offset 4, the wrapping algorithm to 8 and the wrapped block to 12, so a 256-byte block
        // gives a blob of 268 bytes.
        std::vector<BYTE> blob(12);
        blob[0] = SIMPLEBLOB;
        blob[1] = CUR_BLOB_VERSION;
        std::memcpy(blob.data() + 4, &cipher->algorithm, sizeof(ALG_ID));
        std::memcpy(blob.data() + 8, &exchange, sizeof(ALG_ID));
        blob.insert(blob.end(), wrapped.begin(), wrapped.end());
        QVT_LOG_TRACE(kLogTag, "ImportKey :length of key being imported=%d",
                      static_cast<int>(blob.size()));
        if (!CryptImportKey(userProvider.Get(), blob.data(), static_cast<DWORD>(blob.size()),
                            userKey.Get(), CRYPT_NO_SALT, out->key.Out())) {
            const DWORD error = GetLastError();
            QVT_LOG_ERROR(kLogTag, "ImportKey :Failed to import session key. Error code = 0x%lx",
                          static_cast<unsigned long>(error));
            return SystemError(error);
        }
        // The content key was imported into the user's own context, so that context moves out with
        // it. The user's key handle is still closed here, while the context is alive.
        out->provider = std::move(userProvider);
    } else {
        hr = ImportThroughCapableProvider(userKey.Get(), providerName, oid, cipher->algorithm,
                                          std::move(wrapped), out);
        if (FAILED(hr)) return hr;
    }
    // Applies to both import paths. A mode of 0 in the cipher table leaves the provider's default
    // in place.
    if (cipher->mode != 0 && !CryptSetKeyParam(out->key.Get(), KP_MODE,
                                               reinterpret_cast<const BYTE*>(&cipher->mode), 0)) {
        const DWORD error = GetLastError();
        QVT_LOG_ERROR(kLogTag, "ImportKey :Error in setting encryption mode. Error code = 0x%lx",
                      static_cast<unsigned long>(error));
        return SystemError(error);
    }
    return S_OK;
}

// GetSessionKey: the content key of the first recipient entry whose certificate and
// private key this user has.
HRESULT GetSessionKey(const char* oid, const ZUL_DATA_BLOB& recipientBlob, ContentKey* out) {
    std::vector<qvt::envelope::RecipientEntry> entries;
    const int result =
        qvt::envelope::DecodeRecipientInfos({recipientBlob.pbData, recipientBlob.cbData}, &entries);
    if (result != AU_SUCCESS) {
        QVT_LOG_ERROR(kLogTag, "GetSessionKey:Error in decoding recipient info: 0x%x", result);
        return AsnError(result);
    }
    ProviderHandle provider;
    // A verification context is enough here, since the private key is opened later through its own
    // container. The default container is only a second attempt.
    if (!CryptAcquireContext(provider.Out(), nullptr, nullptr, PROV_RSA_FULL,
                             CRYPT_VERIFYCONTEXT) &&
        !CryptAcquireContext(provider.Out(), nullptr, nullptr, PROV_RSA_FULL, 0)) {
        const DWORD error = GetLastError();
        QVT_LOG_ERROR(kLogTag, "GetSessionKey:Error in CryptAcquireContext: 0x%lx",
                      static_cast<unsigned long>(error));
        return SystemError(error);
    }
    // The flag keeps CertCloseStore from releasing the provider, which its own handle object
    // already does; without it the context would be released twice. The store is declared after
    // the provider and so closes first.
    const StoreHandle store(
        CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, provider.Get(),
                      CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_NO_CRYPT_RELEASE_FLAG, kMyStore));
    if (!store) {
        const DWORD error = GetLastError();
        QVT_LOG_ERROR(kLogTag, "GetSessionKey:Error in CryptAcquireContext: 0x%lx",
                      static_cast<unsigned long>(error));
        return SystemError(error);
    }
    // No entry at all: no recipient this user could be. An entry of this user's whose
    // algorithms are not supported is what the caller hears of, whatever other entries say.
    HRESULT last = SystemError(CRYPT_E_NOT_FOUND);
    bool unsupported = false;
    // A key of this user's that does not unwrap its entry's content key: a damaged entry,
    // whatever the entries after it say.
    HRESULT damaged = S_OK;
    for (const qvt::envelope::RecipientEntry& entry : entries) {
        // An entry that could not be decoded does not stop the search, since a later one may still
        // belong to this user. Its error is returned only if nothing after it replaces it and no
        // stronger result was noted.
        if (entry.result != AU_SUCCESS) {
            last = AsnError(entry.result);
            continue;
        }
        // Logs the last four bytes of the serial number as one value: an ending of 0A 0B 0C 0D
        // shows as 0xa0b0c0d. The size check keeps rbegin()[3] within the vector.
        if (entry.serial.size() >= 4) {
            QVT_LOG_TRACE(kLogTag, "GetSessionKey:4 bytes of Cert serial no: %#x",
                          static_cast<unsigned>(
                              entry.serial.back() | entry.serial.rbegin()[1] << 8 |
                              entry.serial.rbegin()[2] << 16 | entry.serial.rbegin()[3] << 24));
        }
        last = ImportKey(store.Get(), entry, oid, out);
        if (SUCCEEDED(last)) return last;
        unsupported = unsupported || last == VQDECR_E_BAD_ALGO;
        if (last == VQDECR_E_BAD_DATA && damaged == S_OK) damaged = last;
    }
    // Unsupported algorithm comes first, then a damaged entry, then the last entry's error. With
    // results of bad data followed by not found, the caller gets bad data; if a third entry
    // reports a bad algorithm, that wins.
    return unsupported ? VQDECR_E_BAD_ALGO : FAILED(damaged) ? damaged : last;
}

HRESULT SetRC2KeyParams(HCRYPTKEY key, std::span<const BYTE> parameters) {
    std::optional<int32_t> version;
    std::vector<BYTE> iv;
    const int result = qvt::envelope::DecodeRc2Parameter(parameters, &version, &iv);
    if (result != AU_SUCCESS) return AsnError(result);
    if (version) {
        DWORD effectiveBits = 0;
        // The RC2 parameter version is an encoded value and not a bit count: 160 stands for 40
        // effective bits and 58 for 128. Other values are refused, and with no version the key
        // keeps the length the provider gave it.
        switch (*version) {
            case 58:
                effectiveBits = 128;
                break;
            case 120:
                effectiveBits = 64;
                break;
            case 160:
                effectiveBits = 40;
                break;
            default:
                return VQDECR_E_BAD_KEYLEN;
        }
        if (!CryptSetKeyParam(key, KP_EFFECTIVE_KEYLEN,
                              reinterpret_cast<const BYTE*>(&effectiveBits), 0)) {
            return LastError();
        }
    }
    // KP_IV takes a bare pointer and reads one cipher block, which is 8 bytes for RC2. A shorter
    // vector would be read past its end, so the check has to come before the call.
    if (iv.size() != 8) return VQDECR_E_BAD_PARAMETER;
    return CryptSetKeyParam(key, KP_IV, iv.data(), 0) ? S_OK : LastError();
}

HRESULT SetSessionKeyParams(HCRYPTKEY key, const char* oid,
                            const std::optional<std::vector<BYTE>>& parameters) {
    // Absent parameters are accepted and leave the key as imported. RC2 carries a version and an
    // IV, RC4 a salt, and the rest must be ciphers that the table marks as taking an IV.
    if (!parameters) return S_OK;
    if (std::strcmp(oid, kRc2Oid) == 0) return SetRC2KeyParams(key, *parameters);
    std::vector<BYTE> octets;
    if (std::strcmp(oid, kRc4Oid) == 0) {
        if (qvt::envelope::DecodeOctetString(*parameters, &octets) != AU_SUCCESS) {
            return VQDECR_E_BAD_PARAMETER;
        }
        // KP_SALT_EX takes a blob with its own length, so the salt needs no size check, unlike an
        // IV.
        CRYPT_DATA_BLOB salt{static_cast<DWORD>(octets.size()), octets.data()};
        return CryptSetKeyParam(key, KP_SALT_EX, reinterpret_cast<const BYTE*>(&salt), 0)
                   ? S_OK
                   : VQDECR_E_BAD_PARAMETER;
    }
    const std::optional<qvt::envelope::Cipher> cipher = qvt::envelope::FindCipher(oid);
    if (!cipher || cipher->parameters != CipherParameters::Iv) {
        QVT_LOG_ERROR(kLogTag, "exiting SetSessionKeyParams:VQDECR_E_BAD_ALGO");
        return VQDECR_E_BAD_ALGO;
    }
    // The order of the tests matters: the length is compared before CryptSetKeyParam, which is not
    // told how many bytes it gets. An 8-byte string for a cipher with ivBytes of 16 stops here.
    // All three failures give the same result, and the last error is not kept.
    if (qvt::envelope::DecodeOctetString(*parameters, &octets) != AU_SUCCESS ||
        octets.size() != cipher->ivBytes || !CryptSetKeyParam(key, KP_IV, octets.data(), 0)) {
        return VQDECR_E_BAD_PARAMETER;
    }
    return S_OK;
}

}  // namespace

HRESULT InternalDecrypt(DECR_OPN_PARAMS* params, const CONTENT_PART* encrypted,
                        CONTENT_SINK* sink) {
    if (params == nullptr || !qvt::envelope::BlobReadable(params->pRcptBlob)) {
        return VQDECR_E_INVALIDARG;
    }
    // Two ways of calling are kept apart. With parts, both the content part and the sink are
    // required, and the file and blob fields of params must be null. Without them, params must
    // name a file or a readable blob as input, and a file or blob as output. A part without a
    // sink, or a sink beside szDataFile, is an invalid argument.
    const bool parts = encrypted != nullptr || sink != nullptr;
    const bool input = params->szEncrptdFile != nullptr || params->pEncptdDataBlob != nullptr;
    const bool output = params->szDataFile != nullptr || params->pDataBlob != nullptr;
    if (parts ? encrypted == nullptr || sink == nullptr || input || output
              : (params->szEncrptdFile == nullptr &&
                 !qvt::envelope::BlobReadable(params->pEncptdDataBlob)) ||
                    !output) {
        return VQDECR_E_INVALIDARG;
    }
    QVT_LOG_TRACE(kLogTag, "entering InternalDecrypt(%s,binary data,binary data,%s)",
                  params->szEncrptdFile != nullptr ? params->szEncrptdFile : "(null)",
                  params->szDataFile != nullptr ? params->szDataFile : "(null)");

    // Declared at this level so that the files last until RunChunked has read the ciphertext,
    // which may lie in contentFile.
    qvt::envelope::TemporaryFile contentFile;
    qvt::envelope::TemporaryFile copyFile;
    // Blob input is decoded in memory and needs no temporary file. File input needs contentFile,
    // and part input needs copyFile as well.
    if (params->szEncrptdFile != nullptr || parts) {
        DWORD status = contentFile.Create();
        if (status == ERROR_SUCCESS && parts) status = copyFile.Create();
        if (status != ERROR_SUCCESS) return SystemError(status);
        QVT_LOG_TRACE(kLogTag, "Temporary file name: %s", contentFile.Name());
    }
    qvt::envelope::EncryptedContentHeader header;
    // mapped and content are owned here and not in DeConstructEncConInfo, because the ciphertext
    // source is set up from them and is still in use in RunChunked.
    std::string mapped;
    ContentSource ciphertext;
    std::vector<BYTE> content;
    HRESULT hr = DeConstructEncConInfo(
        *params, encrypted, parts ? copyFile.Name() : nullptr,
        params->szEncrptdFile != nullptr || parts ? contentFile.Name() : nullptr, &mapped, &header,
        &ciphertext, &content);
    if (FAILED(hr)) {
        QVT_LOG_ERROR(kLogTag, "InternalDecrypt:Invalid EncryptedContentInfo, err code=0x%x",
                      static_cast<unsigned>(hr));
        return hr;
    }
    ContentKey contentKey;
    hr = GetSessionKey(header.algorithm.c_str(), *params->pRcptBlob, &contentKey);
    if (FAILED(hr)) {
        QVT_LOG_ERROR(kLogTag, "InternalDecrypt:In Retrieving Session Key, err code=0x%x",
                      static_cast<unsigned>(hr));
        return hr;
    }
    hr = SetSessionKeyParams(contentKey.key.Get(), header.algorithm.c_str(), header.parameters);
    if (FAILED(hr)) return hr;

    // DoDecryption.
    DWORD blockBytes = 0;
    // RunChunked is given the key's block size, so that is queried first; if the query fails,
    // nothing is decrypted and its status is what gets mapped below.
    DWORD status = qvt::envelope::BlockBytesOf(contentKey.key.Get(), &blockBytes);
    if (status == ERROR_SUCCESS) {
        status =
            qvt::envelope::RunChunked(ciphertext, {params->szDataFile, params->pDataBlob, sink},
                                      blockBytes, qvt::envelope::DecryptWith(contentKey.key.Get()));
    }
    hr = SystemError(status);
    QVT_LOG_ERROR(kLogTag, "leaving InternalDecrypt, err code= 0x%x", static_cast<unsigned>(hr));
    return hr;
}

// Input may be a file or a readable blob, and output a file or a blob. The caller supplies the
// key, so no store or recipient entry is consulted; the cipher OID and IV come from params and not
// from a content header.
HRESULT DecryptData(SYMM_DECR_OPN_PARAMS* params) {
    if (params == nullptr || params->pSymmKey == nullptr ||
        (params->szEncrptdFile == nullptr &&
         !qvt::envelope::BlobReadable(params->pEncptdDataBlob)) ||
        (params->szDataFile == nullptr && params->pDataBlob == nullptr)) {
        return VQDECR_E_INVALIDARG;
    }
    const DWORD status = qvt::envelope::RunWithKeyBlob(
        *params->pSymmKey, params->szOIDEncrAlgo, params->pIVBlob,
        qvt::envelope::SourceOf(params->szEncrptdFile, params->pEncptdDataBlob),
        {params->szDataFile, params->pDataBlob}, qvt::envelope::Direction::Decrypting);
    // Success passes through the same mapping as failure, so the one status covers both outcomes.
    const HRESULT hr = SystemError(status);
    QVT_LOG_TRACE(kLogTag, "leaving DecryptData(0x%x)", static_cast<unsigned>(hr));
    return hr;
}

}  // namespace vqdecr
