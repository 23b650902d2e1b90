// An attached signature written to the caller's file in one read of its content file: the
// encoding before the content (its head) is made beforehand from a stand-in signature of the
// real one's size, the content follows while the token reads it for the signature (written
// by a thread of its own), and the encoding after the content (its tail) once the signature
// is made. When the real head is not the stand-in's (a signature of another size) or the
// content read is not the size the head announced, the content is read from its file a
// second time instead. The output is a replacement of the caller's file, committed only
// whole: until then the caller's file is untouched, and a failure leaves nothing beside it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "signeddata/BackgroundWriter.h"
#include "win/files.h"
#include "win/types.h"

namespace kqsign {

class AttachedOutput {
public:
    // Starts the replacement of `target` (a path of this system) with the head of the
    // signature that `predicted` (a ContentInfo of signed data without content, with the
    // stand-in signature) makes with `size` bytes of content, the ContentInfo or with `bare`
    // the SignedData alone. When it cannot start, Finish writes the whole output.
    void Begin(const std::string& target, std::span<const BYTE> predicted, bool bare,
               uint64_t size);
    // The next piece of the content, as it is read, taken without a copy: `piece` is left
    // with a buffer written before, or an empty one (BackgroundWriter::Pass). Nothing, and
    // `piece` stays, once it is not Begun.
    void Pass(std::vector<BYTE>& piece);

    // Writes `target` with the signature `detached` (a ContentInfo of signed data without
    // content) and the content of `contentFile` (a caller's name): the tail after the content
    // written in one read, else the whole signature with the content read again.
    // ERROR_SUCCESS, or the error of the file or of the encoding (ERROR_INVALID_DATA).
    DWORD Finish(const std::string& target, std::span<const BYTE> detached, bool bare,
                 const char* contentFile);

private:
    // The tail after the content written in one read; nullopt when that content cannot be
    // finished so and must be written again.
    std::optional<DWORD> FinishOnePass(std::span<const BYTE> detached, bool bare);

    qvt::win::FileReplacement file_;
    // Declared after file_: it stops before the replacement goes.
    std::optional<qvt::signeddata::BackgroundWriter> writer_;
    std::vector<BYTE> head_;
    uint64_t size_ = 0;
    uint64_t written_ = 0;
};

}  // namespace kqsign
