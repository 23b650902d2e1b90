// Octet buffers: a byte string held as a ring of segments behind a head, or backed by a
// file. Every OCTET STRING-like member of a decoded value is one of these.
//
// Layout: head and segments share the record below. A segment's bytes follow the record
// in the same allocation. The head's data is null and its length is the total of the
// segments' lengths, or QB_FILE_BACKED: then the ring has exactly one segment whose data
// points to a FileRecord (see pe.h) instead of bytes. A buffer made by str2qb without a
// separate head is one allocation in which the head is the only segment (its data is not
// null); walk segments with qb_first/qb_next, which handle both shapes.
#pragma once

#include <cstdint>

namespace asn1rt {

struct FileRecord;

struct qbuf {
    qbuf* next;     // next segment (ring)
    qbuf* prev;     // previous segment (ring)
    uint32_t len;   // segment: its byte count; head: total, or QB_FILE_BACKED
    uint8_t* data;  // segment: its bytes (or the FileRecord); head: null
};

inline constexpr uint32_t QB_FILE_BACKED = 0xFFFFFFFFu;

// A buffer holding one copy of the bytes: with separate_head clear the head is the segment
// itself, with it set the head is a record of its own. Null bytes give null.
qbuf* str2qb(const void* bytes, uint32_t len, int separate_head);
// All segments (or the whole file) as a new malloc'd, zero-terminated copy; qb2buf also
// returns the length. Both set an in-memory head's length to the total.
char* qb2str(qbuf* qb);
char* qb2buf(qbuf* qb, uint32_t* len);
// A new buffer with a copy of every segment; a file-backed buffer's copy shares its file
// record, which gains one user.
qbuf* qb_cpy(const qbuf* qb);
// Releases the buffer; a file-backed one lets go of its file record (the file is deleted
// at the last user only when the runtime created it). Null is ignored. Returns 0.
int qb_free(qbuf* qb);
// 0 when both hold the same bytes; -1 when the lengths differ; else -1 or 1 by the first
// differing byte (unsigned).
int qb_cmp(qbuf* a, qbuf* b);
// A file-backed buffer naming the caller's file (not opened now). The caller's file is
// never deleted by the runtime: releasing the buffer leaves it in place.
qbuf* file2qb(const char* path);
// Writes the buffer's bytes to the file (created or truncated, mode 0600). 0 or -1.
int qb2file(qbuf* qb, const char* path);

// Segment walking: the first segment (null when none) and the one after `seg`.
qbuf* qb_first(qbuf* head);
qbuf* qb_next(qbuf* head, qbuf* seg);
const qbuf* qb_first(const qbuf* head);
const qbuf* qb_next(const qbuf* head, const qbuf* seg);
inline bool qb_is_file(const qbuf* qb) { return qb != nullptr && qb->len == QB_FILE_BACKED; }
// Total byte count (a file-backed buffer's file size); -1 when it cannot be told.
int64_t qb_size(const qbuf* qb);
// The bytes of a file that a buffer read from that file stands for (a large value decoded
// from a regular file stays there): the runtime's own descriptor of the file, which stays
// open while the buffer lives and must not be closed, the offset and the length. False for
// any other buffer: in memory, or a whole file named by its path.
bool qb_file_range(const qbuf* qb, int* fd, int64_t* offset, int64_t* length);

}  // namespace asn1rt
