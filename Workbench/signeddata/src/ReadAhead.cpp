/*
 * Reads a known number of bytes on a background thread, so that the consumer can find the next
 * piece ready. Run queues filled buffers, at most kDepth of them, and Next hands them out in order
 * and takes the caller's previous buffer back for reuse. One mutex guards the queues and flags,
 * and one condition variable wakes both sides.
 */
#include "signeddata/ReadAhead.h"

#include <algorithm>
#include <new>
#include <utility>

namespace qvt::signeddata {

ReadAhead::ReadAhead(uint64_t size, size_t piece, Read read)
    : piece_(std::max<size_t>(piece, 1)), read_(std::move(read)) {
    thread_ = std::thread([this, size] { Run(size); });
}

// A read already under way is finished before join returns.
ReadAhead::~ReadAhead() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

DWORD ReadAhead::Next(std::vector<BYTE>& piece) {
    std::unique_lock lock(mutex_);
    if (piece.capacity() != 0) spare_.push_back(std::move(piece));
    piece = std::vector<BYTE>();
    changed_.wait(lock, [&] { return !ready_.empty() || done_; });
    // Pieces read before a failure are still delivered; status_ comes out once the queue is empty.
    if (ready_.empty()) return status_;
    piece = std::move(ready_.front());
    ready_.pop_front();
    changed_.notify_all();
    return ERROR_SUCCESS;
}

void ReadAhead::Run(uint64_t size) {
    std::unique_lock lock(mutex_);
    for (uint64_t left = size; left > 0;) {
        changed_.wait(lock, [&] { return stopping_ || ready_.size() < kDepth; });
        if (stopping_) break;
        std::vector<BYTE> buffer;
        if (!spare_.empty()) {
            buffer = std::move(spare_.back());
            spare_.pop_back();
        }
        const size_t length = static_cast<size_t>(std::min<uint64_t>(left, piece_));
        // The lock is released during the read so that Next can take finished pieces meanwhile.
        lock.unlock();
        DWORD status = ERROR_SUCCESS;
        try {
            buffer.resize(length);
            status = read_(buffer.data(), length);
        } catch (const std::bad_alloc&) {
            status = ERROR_NOT_ENOUGH_MEMORY;
        }
        lock.lock();
        if (status != ERROR_SUCCESS) {
            status_ = status;
            break;
        }
        left -= length;
        ready_.push_back(std::move(buffer));
        changed_.notify_all();
    }
    done_ = true;
    changed_.notify_all();
}

}  // namespace qvt::signeddata
