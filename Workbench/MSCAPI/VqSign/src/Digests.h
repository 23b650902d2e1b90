// VqSign's digests: PKCS #7 digested data of a buffer (hashData) or a file (HashFileData)
// through CryptoAPI's hashed messages, and an HMAC keyed with a caller's key blob
// (HmacData). Outputs are buffers of the C heap, handed out only on success.
#pragma once

#include "workbench/ProviderRecords.h"

namespace vqsign {

HRESULT HashData(LPCSTR hashOid, bool detached, bool bare, const ZUL_DATA_BLOB* data,
                 ZUL_DATA_BLOB* digested);
HRESULT HashFileData(LPCSTR hashOid, bool detached, bool bare, LPCSTR inputFile,
                     ZUL_DATA_BLOB* digested);
HRESULT HmacData(LPCSTR hashOid, const ZUL_DATA_BLOB* keyBlob, const ZUL_DATA_BLOB* data,
                 LPCSTR inputFile, ZUL_DATA_BLOB* mac);

}  // namespace vqsign
