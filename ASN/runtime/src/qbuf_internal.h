// Octet-buffer building blocks shared by the buffer operations and the element converters.
#pragma once

#include <cstddef>
#include <cstdint>

#include "asn1rt/qbuf.h"
#include "runtime_internal.h"

namespace asn1rt::detail {

// An empty buffer with a separate head; null with "Out of memory".
qbuf* qb_new_head();
// A segment holding a copy of n bytes (not yet linked); null with "Out of memory".
qbuf* qb_new_segment(const uint8_t* bytes, size_t n);
// Links `seg` at the end of the ring and adds its length to the head's total.
void qb_append(qbuf* head, qbuf* seg);
// A file-backed buffer sharing `rec` (which gains one user); null with "Out of memory".
qbuf* qb_new_file(FileRecord* rec);
// The file record of a file-backed buffer.
FileRecord* qb_file(const qbuf* qb);

// Pulls a buffer's bytes chunk by chunk: straight from memory segments, in blocks from a
// file. next() gives false at the end or on a read failure (failed() tells which).
class QbReader {
public:
    explicit QbReader(const qbuf* qb);
    QbReader(const QbReader&) = delete;
    QbReader& operator=(const QbReader&) = delete;
    ~QbReader();
    bool next(const uint8_t** data, size_t* n);
    bool failed() const { return failed_; }

private:
    const qbuf* head_;
    const qbuf* seg_ = nullptr;
    bool started_ = false;
    RecordReader file_;
    bool opened_ = false;
    bool failed_ = false;
    BlockBuffer block_{false};  // taken for a file-backed buffer only
};

}  // namespace asn1rt::detail
