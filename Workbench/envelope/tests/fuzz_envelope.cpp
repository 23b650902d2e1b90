// Fuzz target of the envelope decoders: any input must decode or be refused without a
// crash as an EncryptedContentInfo, a RecipientInfos, an RC2-CBC parameter and an
// OCTET STRING parameter. A RecipientInfos that decodes says, per entry, whether the entry
// could be read; an entry that was read has an issuer or a subject key identifier. The
// layout found in place of an EncryptedContentInfo file holding the input puts the
// ciphertext at the end of the file, after the fields, and the fields decode as the whole
// input does (with the same algorithm).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include "envelope/ContentFiles.h"
#include "envelope/EnvelopeCodec.h"

using namespace qvt::envelope;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const BYTE> input(data, size);
    EncryptedContentHeader header;
    std::vector<BYTE> content;
    const int whole =
        DecodeEncryptedContentInfo(ContentSource{nullptr, input}, nullptr, &header, &content);

    const std::optional<EncryptedContentLayout> layout = LayoutOfEncryptedContent(
        input.first(std::min(input.size(), kFieldsReadInPlace)), input.size());
    if (layout) {
        if (layout->contentOffset + layout->contentLength != input.size() ||
            layout->fields.size() > layout->contentOffset) {
            std::abort();
        }
        EncryptedContentHeader fieldsHeader;
        std::vector<BYTE> none;
        const int fields = DecodeEncryptedContentInfo(ContentSource{nullptr, layout->fields},
                                                      nullptr, &fieldsHeader, &none);
        if (whole == 0 && (fields != 0 || fieldsHeader.algorithm != header.algorithm ||
                           content.size() != layout->contentLength)) {
            std::abort();
        }
    }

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
