// The container file an encryption or a decryption writes, made once, in its own working file
// beside the file it replaces, while a provider makes its large part: the encrypted content
// (an EncryptedContentInfo) or the decrypted datum. The part is one DER element; its first
// bytes give its length, and with that the caller's framer gives the bytes of the container
// before and after it (DerSplice). Commit then renames the whole over the file (flushed first
// unless it lies in the private temporary folder); until then the file is as it was, and a
// failure, or the output's going without Commit, removes the working file. A run killed
// midway leaves the working file, which the next writer in that folder removes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "DerSplice.h"
#include "win/files.h"
#include "workbench/ContentParts.h"

namespace qvt::zedivaz {

class FramedOutput final : public CONTENT_SINK {
public:
    // The bytes around a part of `length` bytes, or the failure that stops the output.
    using Framer = std::function<HRESULT(uint64_t length, DerSplice* splice)>;

    // `target` is a path of this system; `malformed` is the failure of a part that is not
    // one DER element of the length its first bytes give. A scratch output is not flushed
    // (win/files.h: Durability).
    FramedOutput(std::string target, Framer framer, HRESULT malformed,
                 win::Durability durability = win::Durability::Durable)
        : target_(std::move(target)),
          framer_(std::move(framer)),
          malformed_(malformed),
          durability_(durability) {}

    DWORD Write(const BYTE* data, size_t size) override;

    // Once the provider is done: the part came whole, and the bytes after it are written.
    // S_OK or the failure.
    HRESULT Finish();
    // The working file that Finish completed, for the caller to check before Commit.
    const std::string& NewFile() const { return file_.NewFile(); }
    HRESULT Commit();
    // What stopped a Write (the framer's failure, a file error, a malformed part); S_OK when
    // nothing did.
    HRESULT Failure() const { return failure_; }
    // Whether that failure was the file's: it could not be made, written or put in place.
    bool FileFailed() const { return fileFailed_; }

private:
    DWORD Fail(HRESULT failure);
    // The file's failure `status` (a Win32 code) as the output's.
    DWORD FailFile(DWORD status);
    // Frames the part once its header is in start_: writes the head and what came so far.
    DWORD Begin();

    std::string target_;
    Framer framer_;
    HRESULT malformed_;
    win::Durability durability_;
    win::FileReplacement file_;
    std::vector<BYTE> start_;  // the part's first bytes, until its length is known
    bool begun_ = false;
    uint64_t expected_ = 0;
    uint64_t written_ = 0;
    DerSplice splice_;
    HRESULT failure_ = S_OK;
    bool fileFailed_ = false;
};

}  // namespace qvt::zedivaz
