// Octet buffers: rings of segments, or one file record.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "asn1rt/last_error.h"
#include "asn1rt/pe.h"
#include "qbuf_internal.h"
#include "runtime_internal.h"

namespace asn1rt {

using namespace detail;

namespace detail {

qbuf* qb_new_head() {
    auto* head = static_cast<qbuf*>(std::calloc(1, sizeof(qbuf)));
    if (head == nullptr) {
        note_nomem();
        return nullptr;
    }
    head->next = head->prev = head;
    return head;
}

qbuf* qb_new_segment(const uint8_t* bytes, size_t n) {
    auto* seg = static_cast<qbuf*>(std::malloc(sizeof(qbuf) + n));
    if (seg == nullptr) {
        note_nomem();
        return nullptr;
    }
    seg->next = seg->prev = seg;
    seg->len = static_cast<uint32_t>(n);
    seg->data = reinterpret_cast<uint8_t*>(seg + 1);
    if (n > 0) std::memcpy(seg->data, bytes, n);
    return seg;
}

void qb_append(qbuf* head, qbuf* seg) {
    seg->prev = head->prev;
    seg->next = head;
    head->prev->next = seg;
    head->prev = seg;
    head->len += seg->len;
}

qbuf* qb_new_file(FileRecord* rec) {
    qbuf* head = qb_new_head();
    if (head == nullptr) return nullptr;
    auto* seg = static_cast<qbuf*>(std::calloc(1, sizeof(qbuf)));
    if (seg == nullptr) {
        std::free(head);
        note_nomem();
        return nullptr;
    }
    seg->len = sizeof(FileRecord);
    seg->data = reinterpret_cast<uint8_t*>(rec);
    seg->next = seg->prev = head;
    head->next = head->prev = seg;
    head->len = QB_FILE_BACKED;
    ++rec->users;
    return head;
}

FileRecord* qb_file(const qbuf* qb) {
    const qbuf* seg = qb_first(qb);
    return seg != nullptr ? reinterpret_cast<FileRecord*>(seg->data) : nullptr;
}

QbReader::QbReader(const qbuf* qb) : head_(qb) {}

QbReader::~QbReader() = default;

bool QbReader::next(const uint8_t** data, size_t* n) {
    if (head_ == nullptr) return false;
    if (qb_is_file(head_)) {
        if (!started_) {
            started_ = true;
            FileRecord* rec = qb_file(head_);
            opened_ = rec != nullptr && block_.allocate() && file_.open(rec, 0);
            if (!opened_) {
                failed_ = true;
                return false;
            }
        }
        if (!opened_) return false;
        const ssize_t r = file_.read(block_.data(), kBlock);
        if (r < 0) failed_ = true;
        if (r <= 0) return false;
        *data = block_.data();
        *n = static_cast<size_t>(r);
        return true;
    }
    for (;;) {
        seg_ = started_ ? (seg_ != nullptr ? qb_next(head_, seg_) : nullptr) : qb_first(head_);
        started_ = true;
        if (seg_ == nullptr) return false;
        if (seg_->len == 0) continue;
        *data = seg_->data;
        *n = seg_->len;
        return true;
    }
}

}  // namespace detail

qbuf* qb_first(qbuf* head) {
    if (head == nullptr) return nullptr;
    // One allocation holding head and bytes: the head is the only segment.
    if (head->data != nullptr && !qb_is_file(head)) return head;
    return head->next != head ? head->next : nullptr;
}

qbuf* qb_next(qbuf* head, qbuf* seg) {
    if (head == nullptr || seg == nullptr || seg == head) return nullptr;
    return seg->next != head ? seg->next : nullptr;
}

const qbuf* qb_first(const qbuf* head) { return qb_first(const_cast<qbuf*>(head)); }
const qbuf* qb_next(const qbuf* head, const qbuf* seg) {
    return qb_next(const_cast<qbuf*>(head), const_cast<qbuf*>(seg));
}

int64_t qb_size(const qbuf* qb) {
    if (qb == nullptr) return -1;
    if (qb_is_file(qb)) {
        FileRecord* rec = qb_file(qb);
        return record_size(rec);
    }
    int64_t total = 0;
    for (const qbuf* seg = qb_first(qb); seg != nullptr; seg = qb_next(qb, seg)) total += seg->len;
    return total;
}

bool qb_file_range(const qbuf* qb, int* fd, int64_t* offset, int64_t* length) {
    const FileRecord* rec = qb_is_file(qb) ? qb_file(qb) : nullptr;
    if (rec == nullptr || rec->source == nullptr || fd == nullptr || offset == nullptr ||
        length == nullptr) {
        return false;
    }
    *fd = range_source_fd(rec->source);
    *offset = rec->offset;
    *length = rec->length;
    return true;
}

qbuf* str2qb(const void* bytes, uint32_t len, int separate_head) {
    if (bytes == nullptr) return nullptr;
    const auto* src = static_cast<const uint8_t*>(bytes);
    if (!separate_head) {
        qbuf* qb = qb_new_segment(src, len);
        return qb;  // its own head: next/prev point to itself, data to its bytes
    }
    qbuf* head = qb_new_head();
    if (head == nullptr) return nullptr;
    qbuf* seg = qb_new_segment(src, len);
    if (seg == nullptr) {
        std::free(head);
        return nullptr;
    }
    qb_append(head, seg);
    return head;
}

char* qb2buf(qbuf* qb, uint32_t* len) {
    if (qb == nullptr) {
        note_param();
        return nullptr;
    }
    int64_t total = qb_size(qb);
    if (total < 0) {
        note_file_error();
        return nullptr;
    }
    if (total >= static_cast<int64_t>(UINT32_MAX)) {
        note_nomem();
        return nullptr;
    }
    auto* out = static_cast<char*>(std::malloc(static_cast<size_t>(total) + 1));
    if (out == nullptr) {
        note_nomem();
        return nullptr;
    }
    size_t at = 0;
    QbReader reader(qb);
    const uint8_t* p = nullptr;
    size_t n = 0;
    while (reader.next(&p, &n)) {
        // A file that grew since it was measured: take what was measured.
        size_t take = n <= static_cast<size_t>(total) - at ? n : static_cast<size_t>(total) - at;
        std::memcpy(out + at, p, take);
        at += take;
    }
    if (reader.failed()) {
        std::free(out);
        note_file_error();
        return nullptr;
    }
    out[at] = '\0';
    // A file-backed head keeps its marker: its length is not a byte count.
    if (!qb_is_file(qb)) qb->len = static_cast<uint32_t>(at);
    if (len != nullptr) *len = static_cast<uint32_t>(at);
    return out;
}

char* qb2str(qbuf* qb) { return qb2buf(qb, nullptr); }

qbuf* qb_cpy(const qbuf* qb) {
    if (qb == nullptr) {
        note_param();
        return nullptr;
    }
    if (qb_is_file(qb)) {
        FileRecord* rec = qb_file(qb);
        return rec != nullptr ? qb_new_file(rec) : nullptr;
    }
    qbuf* head = qb_new_head();
    if (head == nullptr) return nullptr;
    for (const qbuf* seg = qb_first(qb); seg != nullptr; seg = qb_next(qb, seg)) {
        qbuf* copy = qb_new_segment(seg->data, seg->len);
        if (copy == nullptr) {
            qb_free(head);
            return nullptr;
        }
        qb_append(head, copy);
    }
    return head;
}

int qb_free(qbuf* qb) {
    if (qb == nullptr) return 0;
    if (qb->data != nullptr && !qb_is_file(qb)) {
        std::free(qb);  // head and only segment in one allocation
        return 0;
    }
    bool file_backed = qb_is_file(qb);
    for (qbuf* seg = qb->next; seg != qb;) {
        qbuf* next = seg->next;
        if (file_backed) file_record_release(reinterpret_cast<FileRecord*>(seg->data));
        std::free(seg);
        seg = next;
    }
    std::free(qb);
    return 0;
}

int qb_cmp(qbuf* a, qbuf* b) {
    int64_t la = qb_size(a);
    int64_t lb = qb_size(b);
    if (la < 0 || lb < 0 || la != lb) return -1;
    QbReader ra(a);
    QbReader rb(b);
    const uint8_t* pa = nullptr;
    const uint8_t* pb = nullptr;
    size_t na = 0;
    size_t nb = 0;
    for (;;) {
        if (na == 0 && !ra.next(&pa, &na)) na = 0;
        if (nb == 0 && !rb.next(&pb, &nb)) nb = 0;
        if (na == 0 || nb == 0) break;
        size_t n = na < nb ? na : nb;
        int c = std::memcmp(pa, pb, n);
        if (c != 0) return c < 0 ? -1 : 1;
        pa += n;
        pb += n;
        na -= n;
        nb -= n;
    }
    if (ra.failed() || rb.failed()) return -1;
    // Equal sizes were measured; a side that ran out early changed under us.
    return (na == 0 && nb == 0) ? 0 : -1;
}

qbuf* file2qb(const char* path) {
    FileRecord* rec = file_record_new(path, false);
    if (rec == nullptr) return nullptr;
    qbuf* qb = qb_new_file(rec);
    if (qb == nullptr) {
        std::free(rec);
        return nullptr;
    }
    rec->users = 0;  // the buffer is its only user
    return qb;
}

namespace {

bool same_file(const char* a, const char* b) {
    struct stat sa {};
    struct stat sb {};
    return ::stat(a, &sa) == 0 && ::stat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

}  // namespace

int qb2file(qbuf* qb, const char* path) {
    if (qb == nullptr || path == nullptr) {
        note_param();
        return -1;
    }
    // Writing a file-backed buffer onto its own file would truncate the very bytes it is
    // about to copy: the file already holds them. (A range of a file is left in place by
    // open_write, which gives that file's name to a new file.)
    if (qb_is_file(qb)) {
        FileRecord* rec = qb_file(qb);
        if (rec != nullptr && rec->source == nullptr && same_file(rec->path, path)) return 0;
    }
    Fd out(open_write(path));
    if (!out.Valid()) {
        note_file_error();
        return -1;
    }
    if (qb_is_file(qb)) {
        if (!record_copy_to(qb_file(qb), out.Get()) || !out.Close()) {
            note_file_error();
            return -1;
        }
        return 0;
    }
    QbReader reader(qb);
    const uint8_t* p = nullptr;
    size_t n = 0;
    while (reader.next(&p, &n)) {
        if (!qvt::win::WriteAll(out.Get(), p, n)) {
            note_file_error();
            return -1;
        }
    }
    if (reader.failed() || !out.Close()) {
        note_file_error();
        return -1;
    }
    return 0;
}

}  // namespace asn1rt
