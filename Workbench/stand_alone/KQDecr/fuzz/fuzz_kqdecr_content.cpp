// Fuzz target of what the token decryption provider reads from its caller before any key is
// used: an EncryptedContentInfo (its content type, cipher and parameters) and the content
// mechanism those parameters give, for the input's own cipher and for every cipher of the
// table with the whole input as its parameters. Anything must be read or refused without a
// crash; a mechanism that is set points to a parameter of the length it says.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "ContentInfo.h"

using namespace kqdecr;

namespace {

constexpr const char* kCiphers[] = {
    "1.2.840.113549.3.2",     "1.2.840.113549.3.4",      "1.2.840.113549.3.9",
    "1.3.14.3.2.7",           "1.2.840.113549.3.7",      "2.16.840.1.101.3.4.1.1",
    "2.16.840.1.101.3.4.1.2", "2.16.840.1.101.3.4.1.42", "1.2.840.113549.1.12.1.3",
};

void Check(const std::string& oid, const std::optional<std::vector<BYTE>>& parameters) {
    ContentMechanism content;
    if (SetContentMechanism(oid, parameters, content) != S_OK) return;
    if ((content.mechanism.pParameter == nullptr) != (content.mechanism.ulParameterLen == 0)) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<BYTE> input(data, data + size);
    qvt::envelope::EncryptedContentHeader header;
    std::string mapped;
    qvt::envelope::ContentSource ciphertext;
    std::vector<BYTE> content;
    if (ParseEncryptedContentInfo({nullptr, input}, nullptr, &mapped, &header, &ciphertext,
                                  &content) == S_OK) {
        Check(header.algorithm, header.parameters);
    }
    for (const char* oid : kCiphers) Check(oid, input);
    return 0;
}
