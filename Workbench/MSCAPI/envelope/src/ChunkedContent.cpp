/*
 * Runs content through a cipher piece by piece, so a large input is never held whole in the work
 * buffer. A key blob is first imported and checked against the OID and IV, then its key handle is
 * wrapped in a cipher callback, and one loop reads each piece, transforms it in place and delivers
 * it. The output goes to the sink if there is one, else to the file, else to a memory blob. The
 * first failing step ends the run with its error, and the blob is filled in only after the last
 * piece.
 */
#include "envelope/ChunkedContent.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "capi/wincrypt.h"
#include "envelope/CipherTable.h"
#include "win/files.h"
#include "win/paths.h"
#include "win/secret.h"

namespace qvt::envelope {
namespace {

// Memory that may hold plaintext: wiped before it is freed, unless handed out.
struct WipedFree {
    // The allocated capacity rather than the bytes filled, so a buffer dropped halfway is still
    // wiped to its end.
    size_t size = 0;
    void operator()(BYTE* data) const noexcept {
        win::CleanseMemory(data, size);
        std::free(data);
    }
};
using WipedBuffer = std::unique_ptr<BYTE, WipedFree>;

}  // namespace

DWORD RunChunked(const ContentSource& input, const ContentTarget& output, DWORD blockBytes,
                 const ChunkCipher& cipher) {
    ContentReader in;
    if (const DWORD status = in.Open(input); status != ERROR_SUCCESS) return status;
    const uint64_t size = in.Length();
    if (output.sink == nullptr && output.file == nullptr && output.blob == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }

    // Room for a whole piece and the final piece's padding.
    const DWORD piece = static_cast<DWORD>(std::min<uint64_t>(size, kContentChunk));
    // Padding adds between one byte and a whole block: with blocks of 16, a piece of 20 needs (20
    // / 16 + 1) * 16 = 32 and a piece of 32 needs 48. A stream cipher reports a block size of 0
    // and needs no extra room.
    const DWORD room = blockBytes == 0 ? piece : (piece / blockBytes + 1) * blockBytes;
    std::vector<BYTE, win::CleansingAllocator<BYTE>> work(std::max<DWORD>(room, 1));

    win::FileReplacement file;
    WipedBuffer memory(nullptr, WipedFree{});
    size_t produced = 0;
    const bool toFile = output.sink == nullptr && output.file != nullptr;
    const bool toMemory = output.sink == nullptr && output.file == nullptr;
    if (toFile) {
        const DWORD status = file.Begin(win::MapPath(output.file));
        if (status != ERROR_SUCCESS) return status;
    } else if (toMemory) {
        const uint64_t capacity = size + blockBytes;
        // The blob states its length in a DWORD, so a larger result could not be described.
        if (capacity > UINT32_MAX) return ERROR_NOT_ENOUGH_MEMORY;
        memory = WipedBuffer(static_cast<BYTE*>(std::malloc(std::max<uint64_t>(capacity, 1))),
                             WipedFree{static_cast<size_t>(capacity)});
        if (memory == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
    }

    // The final piece always goes through the cipher, even when it is empty: a block cipher
    // turns empty content into one block of padding.
    uint64_t done = 0;
    do {
        // Content of exactly two chunks takes two passes, the second one final, and no empty piece
        // follows. CryptoAPI accepts a non-final piece only in whole blocks, so kContentChunk has
        // to stay a multiple of the block size.
        const bool final = size - done <= kContentChunk;
        const DWORD length = static_cast<DWORD>(final ? size - done : kContentChunk);
        if (const DWORD status = in.Read(work.data(), length); status != ERROR_SUCCESS) {
            return status;
        }
        DWORD transformed = length;
        if (!cipher(final ? TRUE : FALSE, work.data(), &transformed,
                    static_cast<DWORD>(work.size()))) {
            // A cipher that fails without setting an error must not be reported as success.
            const DWORD error = GetLastError();
            return error != ERROR_SUCCESS ? error : static_cast<DWORD>(NTE_FAIL);
        }
        if (toMemory) {
            if (produced + transformed > memory.get_deleter().size)
                return ERROR_INSUFFICIENT_BUFFER;
            std::memcpy(memory.get() + produced, work.data(), transformed);
            produced += transformed;
        } else {
            const DWORD status = toFile ? file.Write(work.data(), transformed)
                                        : output.sink->Write(work.data(), transformed);
            if (status != ERROR_SUCCESS) return status;
        }
        // Counts input bytes, whereas `produced` counts output bytes; padding makes the two
        // differ.
        done += length;
    } while (done < size);

    if (toFile) return file.Commit();
    if (!toMemory) return ERROR_SUCCESS;  // the sink's owner finishes it
    output.blob->cbData = static_cast<DWORD>(produced);
    // The caller now owns the memory, which came from malloc; release() keeps the deleter from
    // wiping and freeing it.
    output.blob->pbData = memory.release();
    return ERROR_SUCCESS;
}

// The callback copies the bare handle and does not own it, so the key must outlive the callback.
// CryptEncrypt needs the capacity because the final piece grows by its padding.
ChunkCipher EncryptWith(HCRYPTKEY key) {
    return [key](BOOL final, BYTE* data, DWORD* length, DWORD capacity) {
        return CryptEncrypt(key, 0, final, 0, data, length, capacity);
    };
}

// Decryption never lengthens the data, so the capacity goes unused.
ChunkCipher DecryptWith(HCRYPTKEY key) {
    return [key](BOOL final, BYTE* data, DWORD* length, DWORD) {
        return CryptDecrypt(key, 0, final, 0, data, length);
    };
}

namespace {

DWORD OpenSymmetricKey(const ZUL_DATA_BLOB& keyBlob, const char* oid, const ZUL_DATA_BLOB* iv,
                       capi::ProviderHandle* provider, capi::KeyHandle* key) {
    if (keyBlob.pbData == nullptr || keyBlob.cbData == 0) return ERROR_INVALID_PARAMETER;
    // A CRYPT_VERIFYCONTEXT context uses no stored key container, so the imported key is gone once
    // the handles are released.
    if (!CryptAcquireContext(provider->Out(), nullptr, MS_ENH_RSA_AES_PROV, PROV_RSA_AES,
                             CRYPT_VERIFYCONTEXT) ||
        !CryptImportKey(provider->Get(), keyBlob.pbData, keyBlob.cbData, 0, 0, key->Out())) {
        return GetLastError();
    }
    if (oid != nullptr && *oid != '\0') {
        const std::optional<Cipher> cipher = FindCipher(oid);
        ALG_ID algorithm = 0;
        DWORD size = sizeof algorithm;
        if (!CryptGetKeyParam(key->Get(), KP_ALGID, reinterpret_cast<BYTE*>(&algorithm), &size,
                              0)) {
            return GetLastError();
        }
        // The key in the blob must be of the algorithm the OID names. A mode of 0 in the entry
        // leaves the key's mode as imported.
        if (!cipher || cipher->algorithm != algorithm) return NTE_BAD_ALGID;
        if (cipher->mode != 0 &&
            !CryptSetKeyParam(key->Get(), KP_MODE, reinterpret_cast<const BYTE*>(&cipher->mode),
                              0)) {
            return GetLastError();
        }
    }
    if (iv != nullptr && iv->cbData != 0) {
        DWORD block = 0;
        const DWORD status = BlockBytesOf(key->Get(), &block);
        if (status != ERROR_SUCCESS) return status;
        // CryptSetKeyParam takes no length for KP_IV and reads a whole block, so the size must
        // match beforehand. With a stream cipher the block is 0 and a non-empty IV is refused.
        if (iv->pbData == nullptr || iv->cbData != block) return ERROR_INVALID_PARAMETER;
        if (!CryptSetKeyParam(key->Get(), KP_IV, iv->pbData, 0)) return GetLastError();
    }
    return ERROR_SUCCESS;
}

}  // namespace

// Both handles are locals that stay open until RunChunked has returned; the key, declared last, is
// released before its provider.
DWORD RunWithKeyBlob(const ZUL_DATA_BLOB& keyBlob, const char* oid, const ZUL_DATA_BLOB* iv,
                     const ContentSource& input, const ContentTarget& output, Direction direction) {
    capi::ProviderHandle provider;
    capi::KeyHandle key;
    DWORD status = OpenSymmetricKey(keyBlob, oid, iv, &provider, &key);
    DWORD blockBytes = 0;
    if (status == ERROR_SUCCESS) status = BlockBytesOf(key.Get(), &blockBytes);
    if (status != ERROR_SUCCESS) return status;
    return RunChunked(
        input, output, blockBytes,
        direction == Direction::Encrypting ? EncryptWith(key.Get()) : DecryptWith(key.Get()));
}

// CryptoAPI reports the block length in bits: 128 becomes 16 bytes, and a stream cipher gives 0.
// On failure `*bytes` keeps its old value.
DWORD BlockBytesOf(HCRYPTKEY key, DWORD* bytes) {
    DWORD bits = 0;
    DWORD size = sizeof bits;
    if (!CryptGetKeyParam(key, KP_BLOCKLEN, reinterpret_cast<BYTE*>(&bits), &size, 0)) {
        return GetLastError();
    }
    *bytes = bits / 8;
    return ERROR_SUCCESS;
}

}  // namespace qvt::envelope
