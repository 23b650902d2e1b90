// Content run through a CryptoAPI session key in pieces of kContentChunk (1 MiB), from a file
// (or a part of one) or memory into a file, memory or a caller's sink, so that large files
// are never held whole.
//
// A piece is the rest of the input when no more than kContentChunk bytes remain, and that
// piece is the final one; an empty input makes one empty final piece. A file output is
// written beside its target and renamed onto it only when every piece has been written (a
// file that was there before stays as it was until then); a memory output is handed out only
// then as well. On failure nothing is left: the partial file is removed, and a partial
// memory output is wiped and freed. A sink gets the pieces as they are made; its owner
// finishes or abandons it.
#pragma once

#include <functional>
#include <string>

#include "capi/owners.h"
#include "envelope/ContentFiles.h"
#include "envelope/EnvelopeCodec.h"
#include "workbench/ProviderRecords.h"

namespace qvt::envelope {

// One call of CryptEncrypt or CryptDecrypt on `*length` bytes in place with room for
// `capacity`: TRUE, or FALSE with the thread's last error set.
using ChunkCipher = std::function<BOOL(BOOL final, BYTE* data, DWORD* length, DWORD capacity)>;

// Runs `cipher` over the input. `blockBytes` is the cipher's block length (0 for a stream
// cipher): the work buffer has room for one more block, where the final piece's padding
// goes. ERROR_SUCCESS, or the Win32 or CryptoAPI error of the step that failed.
DWORD RunChunked(const ContentSource& input, const ContentTarget& output, DWORD blockBytes,
                 const ChunkCipher& cipher);

// A ChunkCipher over a session key.
ChunkCipher EncryptWith(HCRYPTKEY key);
ChunkCipher DecryptWith(HCRYPTKEY key);

// Runs a caller's key blob (any blob CryptImportKey takes without an exchange key) over
// the input, as RunChunked does. The key is imported into a verification context of the
// AES provider, which offers every cipher of the catalogue. When the caller names the
// cipher (`oid`), it must be the key's algorithm (NTE_BAD_ALGID otherwise) and its mode is
// set; a caller's IV must have the key's block length (ERROR_INVALID_PARAMETER otherwise)
// and is set. Otherwise the key keeps its own mode and IV.
enum class Direction { Encrypting, Decrypting };
DWORD RunWithKeyBlob(const ZUL_DATA_BLOB& keyBlob, const char* oid, const ZUL_DATA_BLOB* iv,
                     const ContentSource& input, const ContentTarget& output, Direction direction);

// The block length of a session key in bytes (0 for a stream cipher); ERROR_SUCCESS or the
// CryptoAPI error.
DWORD BlockBytesOf(HCRYPTKEY key, DWORD* bytes);

}  // namespace qvt::envelope
