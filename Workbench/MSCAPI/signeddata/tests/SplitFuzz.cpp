// Attached signatures of any shape, read from a file as the verification provider reads
// them, as a ContentInfo and as a bare SignedData. Reading one must not fail unsafely; one
// that reads gives its content in pieces of the size asked for, and a signature without
// content that reads again the same, with no content. The content of a ContentInfo spliced
// back into that signature, as the signing provider does (as a ContentInfo and bare), reads
// back as the same content and signature. Contents of any shape are unwrapped from an
// OCTET STRING only when they are exactly one.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "signeddata/AttachedContent.h"
#include "signeddata/SignedDataCodec.h"

namespace {

using qvt::signeddata::AttachedSignature;
using Bytes = std::vector<BYTE>;

constexpr size_t kPiece = 3;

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

// The content of a signature that opened; a failure to read it is a fault.
Bytes ContentOf(const AttachedSignature& signature) {
    Bytes content;
    const DWORD status = signature.ReadContent(kPiece, [&](std::span<const BYTE> piece) {
        if (piece.empty() || piece.size() > kPiece) abort();
        content.insert(content.end(), piece.begin(), piece.end());
        return static_cast<DWORD>(ERROR_SUCCESS);
    });
    if (status != ERROR_SUCCESS) abort();
    return content;
}

// `content` spliced into the detached ContentInfo `detached` and read back.
void CheckSplicedBack(const Bytes& detached, const Bytes& content, bool bare,
                      const std::string& contentFile, const std::string& work) {
    Write(contentFile, content);
    Bytes attached;
    const DWORD status = qvt::signeddata::WriteAttached(
        detached, bare, contentFile.c_str(), content.size(), kPiece,
        [&](std::span<const BYTE> piece) {
            attached.insert(attached.end(), piece.begin(), piece.end());
            return static_cast<DWORD>(ERROR_SUCCESS);
        });
    if (status != ERROR_SUCCESS) abort();
    Write(work, attached);
    AttachedSignature back;
    if (back.Open(work.c_str(), bare) != ERROR_SUCCESS || ContentOf(back) != content) abort();
    if (!bare && back.Detached() != detached) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const BYTE> input(data, size);
    const std::string signatureFile = TemporaryName("signature");
    const std::string contentFile = TemporaryName("content");
    const std::string work = TemporaryName("work");
    Write(signatureFile, input);
    for (const bool bare : {false, true}) {
        AttachedSignature signature;
        if (signature.Open(signatureFile.c_str(), bare) != ERROR_SUCCESS) continue;
        const Bytes content = ContentOf(signature);
        const Bytes detached = signature.Detached();
        Write(work, detached);
        AttachedSignature again;
        if (again.Open(work.c_str(), bare) != ERROR_SUCCESS || again.Detached() != detached ||
            !ContentOf(again).empty()) {
            abort();
        }
        if (!bare) {
            CheckSplicedBack(detached, content, false, contentFile, work);
            CheckSplicedBack(detached, content, true, contentFile, work);
        }
    }
    std::remove(signatureFile.c_str());
    std::remove(contentFile.c_str());
    std::remove(work.c_str());

    std::vector<BYTE> octets;
    if (qvt::signeddata::UnwrapOctetString(input, &octets) &&
        (octets.size() >= size || input[0] != 0x04)) {
        abort();
    }
    return 0;
}
