// The memory of provider outputs. Texts, byte strings, records and arrays that a provider
// hands out live in the C heap (malloc), and its free method gives them back with free();
// these helpers release exactly what a provider put into a caller-held record and null the
// pointers they release. A null pointer is left alone.
#pragma once

#include <span>
#include <string_view>

#include "workbench/ProviderRecords.h"

namespace qvt::workbench {

// A NUL-terminated copy, or null when memory runs out.
LPSTR CopyText(std::string_view text);

// A copy of the bytes in `blob` (no bytes: {0, null}); false when memory runs out, with the
// blob left empty.
bool CopyBlob(std::span<const BYTE> bytes, ZUL_DATA_BLOB& blob);

void ReleaseText(LPSTR& text);
// The bytes of a blob (the record stays).
void ReleaseBlobBytes(ZUL_DATA_BLOB& blob);
// The bytes, then the record itself.
void ReleaseBlob(ZUL_DATA_BLOB*& blob);
// cspName.
void ReleaseCspInfo(CSPINFO& info);
// Every entry's cspName, then the array.
void ReleaseCspInfoArr(CSPINFO_ARR& providers);
// Every text, and the certificate's bytes and blob record (the _KEYINFO stays).
void ReleaseKeyInfo(_KEYINFO& info);
// Every blob's bytes, then the array.
void ReleaseBlobList(st_VQ_DATA_BLOB_LIST& list);
// The three texts of one entry (the HASHINFO stays).
void ReleaseHashInfo(HASHINFO& info);
// Every entry's texts, then the array.
void ReleaseHashInfoArr(HASHINFO_ARR& hashes);

// Each entry's texts and, when asked, its certificate's bytes; then the array.
enum class CertificateBytes { Release, Keep };
void ReleaseEncKeyInfoArr(ENCKEYINFO_ARR& keys, CertificateBytes certificates);
// Both texts of every entry, then the array.
void ReleaseEncAlgArr(ENCALG_ARR& algorithms);

// Releases an output of the kind a caller names, as the providers' free methods do: the
// pointer itself (eByteArr), or what a caller-held record of that kind holds (its record
// stays, except for ePZULDataBlob). False, with nothing released, for a kind these helpers
// do not know (attributes and key information are the signing providers').
bool ReleaseOutput(eDataType type, LPSTR data);

}  // namespace qvt::workbench
