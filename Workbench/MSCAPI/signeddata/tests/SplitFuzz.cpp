// Attached signatures of any shape, read from a file as the verification provider reads
// them: splitting one (as a ContentInfo and as a bare SignedData) must not fail unsafely,
// and a split that succeeds gives a signature without content that splits again into an
// empty content. Contents of any shape are unwrapped from an OCTET STRING only when they
// are exactly one.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "signeddata/SignedDataCodec.h"

namespace {

std::string TemporaryName(const char* kind) {
    const char* folder = std::getenv("TMPDIR");
    return std::string(folder != nullptr ? folder : "/tmp") + "/split-fuzz-" + kind + "-" +
           std::to_string(::getpid());
}

void Write(const std::string& name, std::span<const BYTE> bytes) {
    std::FILE* file = std::fopen(name.c_str(), "wb");
    if (file == nullptr) abort();
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) abort();
    std::fclose(file);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qvt::signeddata;
    const std::span<const BYTE> input(data, size);
    const std::string signature = TemporaryName("signature");
    const std::string content = TemporaryName("content");
    Write(signature, input);
    for (const bool bare : {false, true}) {
        Encoding detached;
        if (SplitAttachedSignature(signature.c_str(), bare, content.c_str(), &detached) != 0) {
            continue;
        }
        if (detached.Data() == nullptr) abort();
        Write(signature, detached.Bytes());
        Encoding again;
        if (SplitAttachedSignature(signature.c_str(), bare, content.c_str(), &again) != 0) abort();
        std::FILE* file = std::fopen(content.c_str(), "rb");
        if (file == nullptr || std::fgetc(file) != EOF) abort();
        std::fclose(file);
        Write(signature, input);
    }
    std::remove(signature.c_str());
    std::remove(content.c_str());

    std::vector<BYTE> octets;
    if (UnwrapOctetString(input, &octets) && (octets.size() >= size || input[0] != 0x04)) abort();
    return 0;
}
