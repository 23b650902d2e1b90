// Private helpers shared by the runtime's sources: temporary files, file records, raw file
// descriptors and byte copies in fixed blocks.
#pragma once

#include <sys/types.h>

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
inline constexpr size_t kBlock = size_t{256} * 1024;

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
    TempFile() = default;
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
    char path_[256] = {};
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

// ---- Contents left in the file they were read from ------------------------------------------
// A source keeps its own descriptor of the input file, so that the ranges in it stay
// readable when the file is renamed over or removed. A file that is a source is never
// truncated by the runtime's own writes (open_write): its name is given to a new file.

// A source for the regular file open on `fd`, with one user; null (nothing set) when the
// descriptor cannot be duplicated or is no regular file.
RangeSource* range_source_new(int fd);
// One user more, or less (the last closes the descriptor).
void range_source_hold(RangeSource* source);
void range_source_release(RangeSource* source);
// The source's own descriptor of its file (read by position only).
int range_source_fd(const RangeSource* source);
// A new file record (users 0) for `length` bytes at `offset` of the source, which gains a
// user; null with "Out of memory".
FileRecord* file_record_range(RangeSource* source, int64_t offset, int64_t length);

// The byte count of a record's contents, or -1 when its file cannot be examined.
int64_t record_size(const FileRecord* rec);

// Reads a record's contents in order from `skip` on: from a file of its own, or from its
// range of a source file (never beyond the range).
class RecordReader {
public:
    RecordReader() = default;
    RecordReader(const RecordReader&) = delete;
    RecordReader& operator=(const RecordReader&) = delete;
    // False when the file cannot be opened or positioned.
    bool open(const FileRecord* rec, uint64_t skip);
    // Bytes read (at most n), 0 at the end, -1 on failure (a source that ends before its
    // range is a failure).
    ssize_t read(uint8_t* buf, size_t n);

private:
    Fd own_;
    int fd_ = -1;
    bool ranged_ = false;
    int64_t at_ = 0;   // ranged: the next byte's position in the source
    int64_t end_ = 0;  // ranged: the position after the range
};

// What kernel_copy did: all of it; nothing, because the kernel does not copy between these
// two files (the caller copies by blocks instead); or a part before it failed.
enum class KernelCopy { kAll, kNothing, kFailed };

// Copies `count` bytes at `from` of the file `in` to the open file `out` at its position by
// the kernel's copy, without passing them through this process's memory; `copied` is told
// each piece's size. A source that ends before `count` bytes is a failure.
KernelCopy kernel_copy(int in, int64_t from, int out, int64_t count,
                       const std::function<void(size_t)>& copied = {});

// The record's contents from `skip` on streamed to `sink` in blocks, as file_for_each_block.
bool record_for_each_block(const FileRecord* rec, uint64_t skip,
                           const std::function<bool(const uint8_t*, size_t)>& sink);
// Writes the record's contents to the open file `out` at its position; a range is copied by
// the kernel where it can (no pass through this process's memory). False on a failure.
bool record_copy_to(const FileRecord* rec, int out);
// The contents byte at `at`; false when there is none or it cannot be read.
bool record_byte(const FileRecord* rec, uint64_t at, uint8_t* byte);

// A new zeroed element with `room` bytes behind its record, in the arena or on the C heap;
// null with "Out of memory". The room holds contents that go with the record (marked
// `borrowed` by the caller).
PE* pe_alloc_with_room(uint8_t cls, uint8_t form, uint16_t tag, size_t room, Arena* arena);

// A malloc'd copy of n bytes (n may be 0: a 1-byte allocation); null when memory is short.
uint8_t* dup_bytes(const uint8_t* src, size_t n);

}  // namespace asn1rt::detail
