// A file replacement written by a thread of its own, so that a provider reads and digests
// the next piece of a large content while the last one goes to the file: signing and
// verifying then take about as long as the slower of the two, not both one after the other.
//
// Write copies the piece and returns at once unless kDepth pieces already wait. Pass does
// the same without the copy: it takes the caller's buffer and gives back a spare one. The first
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
    // Writes the whole of `buffer`, taken from the caller without a copy: `buffer` is left
    // with a buffer written earlier (its size and bytes as they were) or an empty one. After
    // an error `buffer` stays as it was.
    void Pass(std::vector<BYTE>& buffer);
    // Waits until every piece is written: ERROR_SUCCESS or the first error.
    DWORD Finish();

private:
    // Waits, with `lock` held, until a buffer may be queued: false once writing failed or
    // finished.
    bool WaitForRoom(std::unique_lock<std::mutex>& lock);
    // A buffer written before, or an empty one; with the lock held.
    std::vector<BYTE> TakeSpare();
    // Queues `buffer` and starts the thread with the first; with the lock held.
    void Queue(std::vector<BYTE> buffer);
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
