// Stream helpers shared by the reader and the writers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "asn1rt/ps.h"

namespace asn1rt::detail {

enum class Moved { kAll, kEnd, kFailed };

// Reads exactly n bytes through the stream's read operation (adding to `total`).
Moved ps_read_exact(PS* ps, uint8_t* buf, size_t n);
// Writes all n bytes through the stream's write operation (adding to `total`); on failure
// the stream error is set (4 when nothing could be moved, else what the operation set or 10).
bool ps_write_all(PS* ps, const uint8_t* buf, size_t n);
// Adds to the stream's byte count; the count wraps at 2^32 (files beyond 2 GiB).
void add_total(PS* ps, uint32_t n);
// Whether the stream is a memory stream (reads may then be checked against `remaining`).
bool ps_is_memory(const PS* ps);
// Bytes the stream can still give: a memory stream's remaining bytes, a regular file's
// bytes after the read position; -1 when it cannot be told (a pipe, say).
int64_t ps_bytes_left(PS* ps);
// A file stream's descriptor, or -1 for any other stream.
int ps_file_fd(const PS* ps);
// A file stream's position in its file of the next byte a read gives, or -1.
int64_t ps_file_position(PS* ps);
// Moves a file stream's read position `n` bytes on, counting them as read; false (stream
// unchanged) when it cannot seek.
bool ps_file_skip(PS* ps, uint64_t n);

}  // namespace asn1rt::detail
