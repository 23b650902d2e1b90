#include "signeddata/BackgroundWriter.h"

#include <algorithm>
#include <utility>

namespace qvt::signeddata {
namespace {

// Each buffer goes to the file in writes of at most this size. Writes of whole aligned
// mebibytes get large folios of the page cache, whose copy was measured up to twenty times
// slower than that of smaller writes on the virtual machines these run on (5 ms against
// 0.25 ms per MiB), which made an output written from offset 0 (a verified content) far
// slower than one written from an odd offset (an attached signature). A quarter of a
// mebibyte keeps clear of that and needs a quarter of the calls of 64 KiB: an attached
// signature of 256 MiB on the token went from 0.82-0.94 to 0.94-1.03 of a durable copy.
constexpr size_t kWriteBytes = size_t{256} << 10;

}  // namespace

void BackgroundWriter::Write(std::span<const BYTE> piece) {
    std::unique_lock lock(mutex_);
    if (!WaitForRoom(lock)) return;
    std::vector<BYTE> buffer = TakeSpare();
    buffer.assign(piece.begin(), piece.end());
    Queue(std::move(buffer));
}

void BackgroundWriter::Pass(std::vector<BYTE>& buffer) {
    std::unique_lock lock(mutex_);
    if (!WaitForRoom(lock)) return;
    std::vector<BYTE> spare = TakeSpare();
    Queue(std::move(buffer));
    buffer = std::move(spare);
}

bool BackgroundWriter::WaitForRoom(std::unique_lock<std::mutex>& lock) {
    if (status_ != ERROR_SUCCESS || finishing_) return false;
    changed_.wait(lock, [&] { return waiting_.size() < kDepth || status_ != ERROR_SUCCESS; });
    return status_ == ERROR_SUCCESS;
}

std::vector<BYTE> BackgroundWriter::TakeSpare() {
    std::vector<BYTE> buffer;
    if (!spare_.empty()) {
        buffer = std::move(spare_.back());
        spare_.pop_back();
    }
    return buffer;
}

void BackgroundWriter::Queue(std::vector<BYTE> buffer) {
    waiting_.push_back(std::move(buffer));
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
    changed_.notify_all();
}

DWORD BackgroundWriter::Finish() {
    {
        std::lock_guard lock(mutex_);
        finishing_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
    std::lock_guard lock(mutex_);
    return status_;
}

void BackgroundWriter::Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return !waiting_.empty() || finishing_; });
        if (waiting_.empty()) return;
        std::vector<BYTE> piece = std::move(waiting_.front());
        waiting_.pop_front();
        lock.unlock();
        DWORD written = ERROR_SUCCESS;
        for (size_t at = 0; at < piece.size() && written == ERROR_SUCCESS; at += kWriteBytes) {
            written = file_.Write(piece.data() + at, std::min(kWriteBytes, piece.size() - at));
        }
        lock.lock();
        if (status_ == ERROR_SUCCESS) status_ = written;
        if (status_ != ERROR_SUCCESS) waiting_.clear();
        spare_.push_back(std::move(piece));
        changed_.notify_all();
    }
}

}  // namespace qvt::signeddata
