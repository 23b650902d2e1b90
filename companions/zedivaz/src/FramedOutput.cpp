/*
 * Write gathers bytes in start_ until ElementSize can read the part's length. Begin then asks the
 * framer for the surrounding bytes, opens the working file, writes the head and sends the gathered
 * bytes through Write again. Later writes go straight to the file, and written_ may not pass
 * expected_. Finish requires the exact length and adds the tail, and Commit comes last. The first
 * failure stays in failure_ and turns later calls away.
 */
#include "FramedOutput.h"

#include <optional>

namespace qvt::zedivaz {
namespace {

// The whole size of the DER element that `bytes` start with (X.690 §8.1), once they hold its
// header; nothing while they may not yet. `bad` is set for a start that is no such header.
std::optional<uint64_t> ElementSize(const std::vector<BYTE>& bytes, bool* bad) {
    size_t at = 1;
    if (bytes.empty()) return std::nullopt;
    // Low five bits all set mean that the tag number follows in further bytes, each but the last
    // with its high bit set.
    if ((bytes[0] & 0x1F) == 0x1F) {
        while (at < bytes.size() && (bytes[at] & 0x80) != 0) ++at;
        ++at;
    }
    if (at >= bytes.size()) return std::nullopt;
    const BYTE first = bytes[at++];
    if ((first & 0x80) == 0) return at + first;
    const size_t count = first & 0x7F;
    // A count of 0 is the indefinite form, which gives no length in advance; more than 8 bytes
    // would not fit the uint64_t.
    if (count == 0 || count > 8) {
        *bad = true;
        return std::nullopt;
    }
    if (bytes.size() < at + count) return std::nullopt;
    uint64_t length = 0;
    for (size_t i = 0; i < count; ++i) length = length << 8 | bytes[at + i];
    if (length > UINT64_MAX - at - count) {
        *bad = true;
        return std::nullopt;
    }
    // For 30 82 01 00, count is 2, at is 2 and length is 256, so the whole element takes 260
    // bytes.
    return at + count + length;
}

}  // namespace

DWORD FramedOutput::Fail(HRESULT failure) {
    if (failure_ == S_OK) failure_ = failure;
    file_.Abandon();
    return ERROR_INVALID_DATA;
}

DWORD FramedOutput::FailFile(DWORD status) {
    // Tested before Fail sets failure_, so a file error after another failure does not change
    // whose failure it was.
    if (failure_ == S_OK) fileFailed_ = true;
    return Fail(HRESULT_FROM_WIN32(status));
}

DWORD FramedOutput::Begin() {
    bool bad = false;
    const std::optional<uint64_t> size = ElementSize(start_, &bad);
    if (bad) return Fail(malformed_);
    if (!size) return ERROR_SUCCESS;  // more bytes to come first
    expected_ = *size;
    if (const HRESULT framed = framer_(expected_, &splice_); FAILED(framed)) return Fail(framed);
    // Set before the Write below, which would otherwise gather the same bytes again.
    begun_ = true;
    DWORD status = file_.Begin(target_, win::DocumentFileMode(), durability_);
    if (status == ERROR_SUCCESS) status = file_.Write(splice_.head.data(), splice_.head.size());
    if (status != ERROR_SUCCESS) return FailFile(status);
    std::vector<BYTE> start;
    start.swap(start_);
    return Write(start.data(), start.size());
}

DWORD FramedOutput::Write(const BYTE* data, size_t size) {
    if (failure_ != S_OK) return ERROR_INVALID_DATA;
    if (!begun_) {
        start_.insert(start_.end(), data, data + size);
        return Begin();
    }
    // Comparing with what remains cannot overflow, as written_ + size could; written_ never
    // exceeds expected_.
    if (size > expected_ - written_) return Fail(malformed_);
    written_ += size;
    const DWORD status = file_.Write(data, size);
    return status == ERROR_SUCCESS ? status : FailFile(status);
}

HRESULT FramedOutput::Finish() {
    if (failure_ != S_OK) return failure_;
    if (!begun_ || written_ != expected_) {
        Fail(malformed_);
        return failure_;
    }
    const DWORD status = file_.Write(splice_.tail.data(), splice_.tail.size());
    if (status != ERROR_SUCCESS) FailFile(status);
    return failure_;
}

HRESULT FramedOutput::Commit() {
    if (failure_ != S_OK) return failure_;
    const DWORD status = file_.Commit();
    if (status != ERROR_SUCCESS) {
        failure_ = HRESULT_FROM_WIN32(status);
        fileFailed_ = true;
    }
    return failure_;
}

}  // namespace qvt::zedivaz
