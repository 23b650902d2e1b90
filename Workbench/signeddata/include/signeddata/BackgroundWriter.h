// A file replacement written by a thread of its own, so that a provider reads and digests
// the next piece of a large content while the last one goes to the file: signing and
// verifying then take about as long as the slower of the two, not both one after the other.
//
// Write copies the piece and returns at once unless kDepth pieces already wait. The first
// error of the file stops the writing and is kept: later pieces are dropped, and Finish
// answers it. The replacement stays the caller's (win/files.h): Finish only waits until
// everything written reached it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "win/files.h"
#include "win/types.h"

namespace qvt::signeddata {

class BackgroundWriter {
public:
    static constexpr size_t kDepth = 4;

    // `file` must have begun and outlive the writer.
    explicit BackgroundWriter(win::FileReplacement& file) : file_(file) {}
    ~BackgroundWriter() { Finish(); }
    BackgroundWriter(const BackgroundWriter&) = delete;
    BackgroundWriter& operator=(const BackgroundWriter&) = delete;

    void Write(std::span<const BYTE> piece);
    // Waits until every piece is written: ERROR_SUCCESS or the first error.
    DWORD Finish();

private:
    void Run();

    win::FileReplacement& file_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::vector<BYTE>> waiting_;
    std::vector<std::vector<BYTE>> spare_;
    bool finishing_ = false;
    DWORD status_ = ERROR_SUCCESS;
    std::thread thread_;  // started by the first piece
};

}  // namespace qvt::signeddata
