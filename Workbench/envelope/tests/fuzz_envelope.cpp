// Fuzz target of the envelope decoders: any input must decode or be refused without a
// crash as an EncryptedContentInfo, a RecipientInfos, an RC2-CBC parameter and an
// OCTET STRING parameter. A RecipientInfos that decodes says, per entry, whether the entry
// could be read; an entry that was read has an issuer or a subject key identifier.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include "envelope/EnvelopeCodec.h"

using namespace qvt::envelope;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const BYTE> input(data, size);
    EncryptedContentHeader header;
    std::vector<BYTE> content;
    DecodeEncryptedContentInfo(ContentSource{nullptr, input}, nullptr, &header, &content);

    std::vector<RecipientEntry> entries;
    if (DecodeRecipientInfos(input, &entries) == 0) {
        for (const RecipientEntry& entry : entries) {
            if (entry.result == 0 && entry.issuer.empty() && entry.keyId.empty()) std::abort();
        }
    }
    std::optional<int32_t> version;
    std::vector<BYTE> iv;
    DecodeRc2Parameter(input, &version, &iv);
    std::vector<BYTE> octets;
    DecodeOctetString(input, &octets);
    return 0;
}
