// Private helpers shared by the runtime's sources: temporary files, file records, raw file
// descriptors and byte copies in fixed blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>

#include "asn1rt/pe.h"
#include "win/files.h"

namespace asn1rt::detail {

// Files are copied and compared in blocks of this size: large enough that a large value
// costs few system calls, so kept on the heap (BlockBuffer), never on the stack.
inline constexpr size_t kBlock = 256 * 1024;

// Messages of the last-error record.
inline constexpr const char* kMsgNoMem = "Out of memory";
inline constexpr const char* kMsgParam = "Invalid parameters";
inline constexpr const char* kMsgFile = "Error in file operation";

void note_nomem();
void note_file_error();
void note_param();

// A block of kBlock bytes on the heap, freed when it goes out of scope; data() is null when
// memory ran out. Made with `now` clear, it is taken only at the first allocate().
class BlockBuffer {
public:
    explicit BlockBuffer(bool now = true) : data_(now ? new_block() : nullptr) {}
    ~BlockBuffer() { std::free(data_); }
    // Whether the block is there, taking it first if need be.
    bool allocate() {
        if (data_ == nullptr) data_ = new_block();
        return data_ != nullptr;
    }
    BlockBuffer(const BlockBuffer&) = delete;
    BlockBuffer& operator=(const BlockBuffer&) = delete;
    uint8_t* data() const { return data_; }

private:
    static uint8_t* new_block() { return static_cast<uint8_t*>(std::malloc(kBlock)); }
    uint8_t* data_;
};

// An open descriptor, closed when it goes out of scope (Close reports whether written data
// reached the file).
using Fd = qvt::win::UniqueFd;

int open_read(const char* path);
// Creates or truncates, mode 0600.
int open_write(const char* path);

// Reads or writes exactly `n` bytes (retrying short transfers). False on error or early end.
bool read_full(int fd, uint8_t* buf, size_t n, size_t* got = nullptr);

// Creates a new, empty "Zul" file in the private temporary folder; its path goes to
// `path`. False (nothing created) when the folder or the file cannot be made. The first
// file made in a folder also removes what processes that died left there.
bool make_temp_file(char (&path)[256]);
// Removes the temporary files that dead processes left in the private temporary folder
// (once per process; later calls do nothing).
void sweep_stale_temp_files();

// A runtime-created temporary file that is deleted when this object goes out of scope,
// unless it is released to an owner first.
class TempFile {
public:
    TempFile() { path_[0] = '\0'; }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    TempFile(TempFile&& other) noexcept;
    TempFile& operator=(TempFile&& other) noexcept;
    ~TempFile();
    bool create() { return make_temp_file(path_); }
    const char* path() const { return path_; }
    bool valid() const { return path_[0] != '\0'; }
    // Hands the file over: it is no longer deleted by this object.
    void release() { path_[0] = '\0'; }

private:
    char path_[256];
};

// Creates a temporary file and opens it for writing into `out`; false when either fails.
bool open_new_temp(TempFile& tmp, Fd& out);

// The size of a file, or -1.
int64_t file_size(const char* path);
// Deletes a file (ignoring failures).
void remove_file(const char* path);

// A new file record (users 0) for `path`; null with "Out of memory", or with "Invalid
// parameters" when the path does not fit the record.
FileRecord* file_record_new(const char* path, bool temporary);
// One user less; at the last one deletes the file when the runtime created it and
// releases the record.
void file_record_release(FileRecord* rec);

// Streams the bytes of `path` to `sink` in blocks, starting at `skip`. False when the file
// cannot be read or the sink refuses.
bool file_for_each_block(const char* path, uint64_t skip,
                         const std::function<bool(const uint8_t*, size_t)>& sink);

// A new zeroed element with `room` bytes behind its record, in the arena or on the C heap;
// null with "Out of memory". The room holds contents that go with the record (marked
// `borrowed` by the caller).
PE* pe_alloc_with_room(uint8_t cls, uint8_t form, uint16_t tag, size_t room, Arena* arena);

// A malloc'd copy of n bytes (n may be 0: a 1-byte allocation); null when memory is short.
uint8_t* dup_bytes(const uint8_t* src, size_t n);

}  // namespace asn1rt::detail
