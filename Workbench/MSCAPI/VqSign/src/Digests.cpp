/*
 * Produces PKCS #7 digested data and HMACs with CryptoAPI, from a buffer or from a file read in
 * pieces. HashData and HashFileData share one sequence: OpenHashed opens the message,
 * CryptMsgUpdate feeds it with the last piece marked final, and Finish fetches the encoding and
 * hands it out. HmacData does not use messages; it imports the caller's key into a temporary
 * provider context and reads the value from a hash object. The output record is not touched until
 * the result is complete, so an earlier failure leaves it as the caller passed it.
 */
#include "Digests.h"

#include <algorithm>
#include <vector>

#include "Messages.h"
#include "SignErrors.h"
#include "capi/owners.h"
#include "capi/wincrypt.h"
#include "log/QvtLog.h"
#include "signeddata/ContentFiles.h"

namespace vqsign {
namespace {

using qvt::capi::MessageHandle;

constexpr char kLogTag[] = "ZULSIGN Control";
constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
// A detached digest of a file is fed in blocks of this size.
constexpr DWORD kDigestBlock = 4096;
// An HMAC of a file is fed in chunks of this size.
constexpr DWORD kMacChunk = 0x40000;

// Opens a hashed message for `contentSize` bytes of content.
HRESULT OpenHashed(LPCSTR hashOid, bool detached, bool bare, DWORD contentSize,
                   MessageHandle* message) {
    CMSG_HASHED_ENCODE_INFO info{};
    info.cbSize = sizeof info;
    info.HashAlgorithm.pszObjId = const_cast<LPSTR>(hashOid);
    DWORD flags = 0;
    if (bare) flags |= CMSG_BARE_CONTENT_FLAG;
    if (detached) flags |= CMSG_DETACHED_FLAG;
    // The length itself is not kept. A result of 0 means CryptoAPI cannot encode with this
    // algorithm, these flags and this size, so the call fails before any content is read or
    // hashed.
    if (CryptMsgCalculateEncodedLength(kEncoding, flags, CMSG_HASHED, &info, nullptr,
                                       contentSize) == 0) {
        return VQSIGN_E_CRYPTO;
    }
    message->Reset(CryptMsgOpenToEncode(kEncoding, flags, CMSG_HASHED, &info, nullptr, nullptr));
    return *message ? S_OK : VQSIGN_E_CRYPTO;
}

// Call it only after the final CryptMsgUpdate. Any failure to fetch the encoding becomes
// VQSIGN_E_CRYPTO, while HandOut's result is returned unchanged.
HRESULT Finish(HCRYPTMSG message, bool bare, ZUL_DATA_BLOB* digested) {
    std::vector<BYTE> encoding;
    const HRESULT hr = FetchEncoding(message, MessageKind::Digested, bare, &encoding);
    if (FAILED(hr)) return VQSIGN_E_CRYPTO;
    return HandOut(encoding, digested);
}

}  // namespace

HRESULT HashData(LPCSTR hashOid, bool detached, bool bare, const ZUL_DATA_BLOB* data,
                 ZUL_DATA_BLOB* digested) {
    // A null buffer is accepted only with length 0, which stands for empty content.
    if (hashOid == nullptr || data == nullptr || (data->pbData == nullptr && data->cbData != 0) ||
        digested == nullptr) {
        return VQSIGN_E_INVALIDARG;
    }
    MessageHandle message;
    const HRESULT hr = OpenHashed(hashOid, detached, bare, data->cbData, &message);
    if (FAILED(hr)) return hr;
    // The whole content goes in with one call, so it is also the final one, which both attached
    // and detached messages allow.
    if (!CryptMsgUpdate(message.Get(), data->pbData, data->cbData, TRUE)) return VQSIGN_E_CRYPTO;
    return Finish(message.Get(), bare, digested);
}

HRESULT HashFileData(LPCSTR hashOid, bool detached, bool bare, LPCSTR inputFile,
                     ZUL_DATA_BLOB* digested) {
    if (hashOid == nullptr || inputFile == nullptr || digested == nullptr) {
        return VQSIGN_E_INVALIDARG;
    }
    qvt::signeddata::InputFile input;
    if (input.Open(inputFile) != ERROR_SUCCESS) return VQSIGN_E_NO_INPUT;
    // CryptoAPI takes the content size as a DWORD, so the cast below is exact only up to
    // 4294967295 bytes; larger files are refused before it.
    if (input.Size() > UINT32_MAX) return VQSIGN_E_BAD_INPUT;
    const DWORD size = static_cast<DWORD>(input.Size());
    MessageHandle message;
    HRESULT hr = OpenHashed(hashOid, detached, bare, size, &message);
    if (FAILED(hr)) return hr;

    // Detached, the content is hashed as it comes; attached, the message holds it whole.
    std::vector<BYTE> buffer(detached ? std::min(size, kDigestBlock) : size);
    const DWORD piece = detached ? kDigestBlock : std::max<DWORD>(size, 1);
    DWORD done = 0;
    // The body runs at least once, so an empty file still gets its final update, with length 0. A
    // detached file of 10000 bytes goes in as 4096, 4096 and 1808; attached, the same file is one
    // piece of 10000, because a message that is not detached takes a single, final update.
    do {
        const DWORD length = std::min(size - done, piece);
        if (input.Read(buffer.data(), length) != ERROR_SUCCESS) return VQSIGN_E_BAD_INPUT;
        // Advanced before the update, so that done == size marks the last piece as final.
        done += length;
        if (!CryptMsgUpdate(message.Get(), buffer.data(), length, done == size ? TRUE : FALSE)) {
            return VQSIGN_E_CRYPTO;
        }
    } while (done < size);
    return Finish(message.Get(), bare, digested);
}

HRESULT HmacData(LPCSTR hashOid, const ZUL_DATA_BLOB* keyBlob, const ZUL_DATA_BLOB* data,
                 LPCSTR inputFile, ZUL_DATA_BLOB* mac) {
    // With an input file given, data is ignored and may be null.
    if (keyBlob == nullptr || keyBlob->pbData == nullptr || mac == nullptr || hashOid == nullptr ||
        (inputFile == nullptr &&
         (data == nullptr || (data->pbData == nullptr && data->cbData != 0)))) {
        return VQSIGN_E_INVALIDARG;
    }
    QVT_LOG_TRACE(kLogTag, "entering HmacData(%s)", hashOid);
    // Declared in order of dependence: destruction runs in reverse, so the hash goes before its
    // key and the key before the provider.
    qvt::capi::ProviderHandle provider;
    qvt::capi::KeyHandle key;
    qvt::capi::HashHandle hash;
    HMAC_INFO info{};
    info.HashAlgid = CertOIDToAlgId(hashOid);
    // The key is the caller's and lives only as long as the call: a verify-only context
    // holds it, so no key container of the user is needed (a fresh profile has none).
    if (!CryptAcquireContext(provider.Out(), nullptr, nullptr, PROV_RSA_FULL,
                             CRYPT_VERIFYCONTEXT) ||
        !CryptImportKey(provider.Get(), keyBlob->pbData, keyBlob->cbData, 0, 0, key.Out()) ||
        !CryptCreateHash(provider.Get(), CALG_HMAC, key.Get(), 0, hash.Out()) ||
        !CryptSetHashParam(hash.Get(), HP_HMAC_INFO, reinterpret_cast<const BYTE*>(&info), 0)) {
        // Each call in the chain uses the handle from the one before, and the chain stops at the
        // first failure. The error is taken before logging, which could replace it.
        const HRESULT hr = LastErrorOr(VQSIGN_E_CRYPTO);
        QVT_LOG_ERROR(kLogTag, "HmacData: 0x%x", static_cast<unsigned>(hr));
        return hr;
    }
    if (inputFile == nullptr) {
        if (!CryptHashData(hash.Get(), data->pbData, data->cbData, 0)) {
            return LastErrorOr(VQSIGN_E_CRYPTO);
        }
    } else {
        qvt::signeddata::InputFile input;
        DWORD status = input.Open(inputFile);
        if (status != ERROR_SUCCESS) return AsHResult(status);
        // One chunk bounds the memory for a file of whatever size, and a smaller file gets a
        // buffer of just its own size.
        std::vector<BYTE> chunk(static_cast<size_t>(std::min<uint64_t>(input.Size(), kMacChunk)));
        // Counts in 64 bits, so files over 4 GiB work here. A file of 600000 bytes is hashed as
        // 262144, 262144 and 75712; an empty one skips the loop and yields the HMAC of no data.
        for (uint64_t done = 0; done < input.Size();) {
            const DWORD length =
                static_cast<DWORD>(std::min<uint64_t>(input.Size() - done, kMacChunk));
            status = input.Read(chunk.data(), length);
            if (status != ERROR_SUCCESS) return AsHResult(status);
            if (!CryptHashData(hash.Get(), chunk.data(), length, 0)) {
                return LastErrorOr(VQSIGN_E_CRYPTO);
            }
            done += length;
        }
    }
    DWORD size = 0;
    // The first call asks for the length and the second fetches the value. Reading HP_HASHVAL
    // finishes the hash, so all data must have gone in before.
    if (!CryptGetHashParam(hash.Get(), HP_HASHVAL, nullptr, &size, 0)) {
        return LastErrorOr(VQSIGN_E_CRYPTO);
    }
    std::vector<BYTE> value(size);
    if (!CryptGetHashParam(hash.Get(), HP_HASHVAL, value.data(), &size, 0)) {
        return LastErrorOr(VQSIGN_E_CRYPTO);
    }
    value.resize(size);
    return HandOut(value, mac);
}

}  // namespace vqsign
