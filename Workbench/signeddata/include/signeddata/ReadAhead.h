// A content file read in order by a thread of its own, a few pieces ahead of its reader, so
// that a provider digests one piece while the next is read: the file's reads (the copy out
// of the page cache, or the disk) no longer add to the time of the digest.
//
// The reader hands each piece over without a copy: Next gives the caller the buffer that was
// read into and takes the caller's previous one back for a later piece. The first error of
// `read` ends the reading and is kept: Next answers it once the pieces read before it are
// taken. The destructor stops the thread (a read under way is finished first), so the
// reader may be left at any point.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "win/types.h"

namespace qvt::signeddata {

class ReadAhead {
public:
    // Exactly `size` bytes into `data`: ERROR_SUCCESS or a Win32 error (ERROR_HANDLE_EOF when
    // the file ended first), as InputFile::Read answers.
    using Read = std::function<DWORD(BYTE* data, size_t size)>;
    static constexpr size_t kDepth = 3;

    // Reads `size` bytes through `read` in pieces of `piece` bytes (the last one shorter when
    // `size` is not a multiple), from a thread started now. `read` is called on that thread
    // only, one call at a time.
    ReadAhead(uint64_t size, size_t piece, Read read);
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // The next piece into `piece`, whose buffer is taken back: ERROR_SUCCESS with a piece,
    // ERROR_SUCCESS with an empty piece once all `size` bytes came, or the error of a read.
    DWORD Next(std::vector<BYTE>& piece);

private:
    void Run(uint64_t size);

    const size_t piece_;
    const Read read_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::vector<BYTE>> ready_;
    std::vector<std::vector<BYTE>> spare_;
    DWORD status_ = ERROR_SUCCESS;
    bool done_ = false;      // the thread read everything or met an error
    bool stopping_ = false;  // the reader is going away
    std::thread thread_;
};

}  // namespace qvt::signeddata
