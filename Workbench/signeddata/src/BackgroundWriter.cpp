#include "signeddata/BackgroundWriter.h"

#include <utility>

namespace qvt::signeddata {

void BackgroundWriter::Write(std::span<const BYTE> piece) {
    std::unique_lock lock(mutex_);
    if (status_ != ERROR_SUCCESS || finishing_) return;
    changed_.wait(lock, [&] { return waiting_.size() < kDepth || status_ != ERROR_SUCCESS; });
    if (status_ != ERROR_SUCCESS) return;
    std::vector<BYTE> buffer;
    if (!spare_.empty()) {
        buffer = std::move(spare_.back());
        spare_.pop_back();
    }
    buffer.assign(piece.begin(), piece.end());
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
        const DWORD written = file_.Write(piece.data(), piece.size());
        lock.lock();
        if (status_ == ERROR_SUCCESS) status_ = written;
        if (status_ != ERROR_SUCCESS) waiting_.clear();
        spare_.push_back(std::move(piece));
        changed_.notify_all();
    }
}

}  // namespace qvt::signeddata
