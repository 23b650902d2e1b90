// Content in parts (workbench/ContentParts.h) read in order as one stream, as both provider
// families sign and verify it. Every file is opened, and its size checked against its part,
// before anything is read, so that a caller learns of a missing or changed file before a
// token or a message is asked for anything.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "signeddata/InputFile.h"
#include "workbench/ContentParts.h"

namespace qvt::signeddata {

class PartReader {
public:
    // What Open found wrong, and with which part.
    enum class Fault { None, Missing, Resized, NoBytes };

    // Opens the parts' files: ERROR_SUCCESS, else the failure of the first part that cannot
    // be read as named (FailedPart and FaultFound tell which and why): the file's own error
    // (Missing), ERROR_INVALID_DATA for a file of another size than its part names, or too
    // short for its range (Resized), ERROR_INVALID_PARAMETER for a part of bytes without a
    // pointer (NoBytes).
    DWORD Open(std::span<const CONTENT_PART> parts);
    size_t FailedPart() const { return failedPart_; }
    Fault FaultFound() const { return fault_; }

    // The bytes of all the parts.
    uint64_t Size() const { return size_; }

    // The next `size` bytes; ERROR_HANDLE_EOF past the end (or when a file shrank).
    DWORD Read(BYTE* data, size_t size);

private:
    struct Part {
        const BYTE* bytes;
        std::unique_ptr<InputFile> file;
        uint64_t size;
    };
    std::vector<Part> parts_;
    uint64_t size_ = 0;
    size_t current_ = 0;
    uint64_t at_ = 0;  // within the current part
    size_t failedPart_ = 0;
    Fault fault_ = Fault::None;
};

}  // namespace qvt::signeddata
