// The flattened image of a compound document's storage tree, which is what an Office
// signature signs, and the copies between a stream and a file.
//
// The image is, for each element of a storage in enumeration order (a sub-storage's own
// elements follow its records at once, depth first), little-endian:
//   header  u32 1, u32 depth, u32 type, FILETIME modified, created, accessed (8 bytes each),
//           u32 0                                                      (40 bytes)
//   name    u32 n = 2 * (UTF-16 characters + 1), then the UTF-16LE name and a zero character
//   storage (type 1): CLSID (16 bytes in memory order), u32 state bits, then its elements
//   stream  (type 2): u32 locks supported, u32 0, u64 size, then the stream's bytes
// A stream named exactly "Quenda-30" (the signature itself) is left out wherever it stands,
// so that adding or replacing a signature does not change what was signed.
#pragma once

#include <string>

#include "storage/storage.h"

namespace qvt::zuloffice {

inline constexpr size_t kImageHeaderSize = 40;
inline constexpr size_t kImageChunk = 65536;

// The write-access record of an Excel workbook: in the first chunk of a stream named
// "WorkBook" (any case) of at least kWorkbookNeutralEnd bytes, the byte at
// kWorkbookNameLength becomes 0 and the bytes from kWorkbookNameStart to kWorkbookNeutralEnd
// spaces, so that saving the workbook under another user name leaves the image unchanged.
inline constexpr size_t kWorkbookNameLength = 40;
inline constexpr size_t kWorkbookNameStart = 43;
inline constexpr size_t kWorkbookNeutralEnd = 152;

// Writes the records of the storage's elements at `depth` (0 for the root's) to the open
// file `image`; `workbook` neutralises the workbook's write-access record. 0, or E_FAIL
// after showing what failed: the elements cannot be listed, a stream or sub-storage does
// not open or read whole, a stream is 4 GiB or larger, or the image cannot be written. On
// E_FAIL the image is incomplete and must not be signed.
HRESULT FlattenStorage(DWORD depth, IStorage* storage, int image, bool workbook);

// Copies the stream, from its current position, into the file (created or truncated) in
// chunks of at most 64 KiB. False when the stream cannot be read or the file written.
bool StreamToFile(IStream* stream, const std::string& file, ULONGLONG size);
// Writes the file into the stream at its current position in chunks of at most 64 KiB.
bool FileToStream(const std::string& file, IStream* stream);

}  // namespace qvt::zuloffice
