/*
 * Presents a list of content parts, some in memory and some in files, as one continuous stream of
 * bytes. Open checks the parts in order, adds up their sizes and, on a refusal, records which part
 * failed and why. Read then walks the parts from the first to the last, so Open must have
 * succeeded before it.
 */
#include "signeddata/ContentParts.h"

#include <algorithm>
#include <cstring>

namespace qvt::signeddata {

DWORD PartReader::Open(std::span<const CONTENT_PART> parts) {
    const auto refuse = [&](size_t index, Fault fault, DWORD status) {
        failedPart_ = index;
        fault_ = fault;
        return status;
    };
    for (size_t i = 0; i < parts.size(); ++i) {
        const CONTENT_PART& given = parts[i];
        Part part{given.pbData, nullptr, given.cbData};
        if (given.lpszFilename != nullptr) {
            part.file = std::make_unique<InputFile>();
            if (const DWORD status = part.file->Open(given.lpszFilename); status != ERROR_SUCCESS) {
                return refuse(i, Fault::Missing, status);
            }
            const uint64_t size = part.file->Size();
            // With offset 0 the file must be exactly cbData long; with another offset the range
            // only has to fit. Comparing the offset first keeps the subtraction from wrapping: for
            // a file of 100 bytes and offset 40, a cbData of 60 is held and 61 is refused.
            const bool held = given.qwOffset == 0
                                  ? size == given.cbData
                                  : given.qwOffset <= size && size - given.qwOffset >= given.cbData;
            if (!held) {
                return refuse(i, Fault::Resized, ERROR_INVALID_DATA);
            }
            if (given.qwOffset != 0) {
                if (const DWORD status = part.file->Seek(given.qwOffset); status != ERROR_SUCCESS) {
                    return refuse(i, Fault::Missing, status);
                }
            }
        } else if (given.pbData == nullptr && given.cbData != 0) {
            return refuse(i, Fault::NoBytes, ERROR_INVALID_PARAMETER);
        }
        size_ += given.cbData;
        parts_.push_back(std::move(part));
    }
    return ERROR_SUCCESS;
}

DWORD PartReader::Read(BYTE* data, size_t size) {
    while (size != 0) {
        if (current_ == parts_.size()) return ERROR_HANDLE_EOF;
        Part& part = parts_[current_];
        // One call can span parts: with parts of 3 and 5 bytes, a Read of 4 takes 3 from the first
        // and 1 from the second, leaving at_ at 1.
        const size_t length = static_cast<size_t>(std::min<uint64_t>(size, part.size - at_));
        if (part.file != nullptr) {
            const DWORD status = part.file->Read(data, length);
            if (status != ERROR_SUCCESS) return status;
        } else if (length != 0) {
            std::memcpy(data, part.bytes + at_, length);
        }
        data += length;
        size -= length;
        at_ += length;
        // An empty part is passed over here too, since at_ and its size are both 0.
        if (at_ == part.size) {
            ++current_;
            at_ = 0;
        }
    }
    return ERROR_SUCCESS;
}

}  // namespace qvt::signeddata
