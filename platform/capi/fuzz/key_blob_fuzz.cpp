// Key blobs read from outside input: the header, RSA public and private blobs (and the key
// they make), SIMPLEBLOB and PLAINTEXTKEYBLOB. A key that a blob makes must write back to a
// blob that reads to the same key.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "KeyBlobs.h"

using namespace qvt::capi;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const BYTE> blob(data, size);
    BlobHeader header;
    if (ReadBlobHeader(blob, &header) != ERROR_SUCCESS) return 0;

    RsaComponents components;
    if (ReadRsaBlob(blob, &components) == ERROR_SUCCESS) {
        EvpPkey key;
        if (RsaKeyFromComponents(components, &key) == ERROR_SUCCESS) {
            RsaComponents written;
            if (RsaComponentsFromKey(key.get(), components.HasPrivate(), &written) ==
                ERROR_SUCCESS) {
                const qvt::win::SecretBytes first = WriteRsaBlob(header.algorithm, written);
                RsaComponents reread;
                if (ReadRsaBlob(first.view(), &reread) != ERROR_SUCCESS) std::abort();
                if (!(WriteRsaBlob(header.algorithm, reread) == first)) std::abort();
            }
        }
    }

    ALG_ID exchange = 0;
    std::vector<BYTE> wrapped;
    if (ReadSimpleBlob(blob, &exchange, &wrapped) == ERROR_SUCCESS) {
        const std::vector<BYTE> again = WriteSimpleBlob(header.algorithm, exchange, wrapped);
        if (again.size() != size) std::abort();
    }

    qvt::win::SecretBytes key;
    if (ReadPlainTextKeyBlob(blob, &key) == ERROR_SUCCESS && key.empty()) std::abort();
    return 0;
}
