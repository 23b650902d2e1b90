// Presentation streams over memory buffers and file descriptors.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "asn1rt/last_error.h"
#include "asn1rt/ps.h"
#include "runtime_internal.h"
#include "stream_internal.h"

namespace asn1rt {

using namespace detail;

namespace {

// Extra room a growing memory stream takes beyond each short write.
constexpr int32_t kGrowSlack = 512;

// Gives at most what is left, so a request for 10 bytes with 4 remaining returns 4 and the next
// call returns 0, which callers take as the end.
int mem_read(PS* ps, uint8_t* buf, int count) {
    if (count <= 0 || ps->remaining <= 0) return 0;
    int n = count < ps->remaining ? count : ps->remaining;
    std::memcpy(buf, ps->cursor, static_cast<size_t>(n));
    ps->cursor += n;
    ps->remaining -= n;
    return n;
}

int mem_write(PS* ps, const uint8_t* buf, int count) {
    if (count <= 0) return 0;
    if (ps->remaining < count) {
        // A borrowed buffer belongs to the caller and cannot be reallocated: the write is cut to
        // the room left, and 0 is returned once it is full.
        if (ps->borrowed) {
            if (ps->remaining <= 0) return 0;
            count = ps->remaining;
        } else {
            // The sum is formed in 64 bits because size, count and slack together can pass
            // INT32_MAX, while the stream keeps its sizes in 32 bits.
            int64_t grown = static_cast<int64_t>(ps->size) + count + kGrowSlack;
            if (grown > INT32_MAX) {
                ps->error = PS_ERR_LENGTH;
                return -1;
            }
            // realloc may move the block, so the cursor is kept as an offset and rebuilt from the
            // new base. On failure the old block is still valid and stays with the stream.
            ptrdiff_t used = ps->cursor - ps->base;
            auto* base = static_cast<uint8_t*>(std::realloc(ps->base, static_cast<size_t>(grown)));
            if (base == nullptr) {
                ps->error = PS_ERR_LENGTH;
                note_nomem();
                return -1;
            }
            ps->base = base;
            ps->cursor = base + used;
            // Only the added room goes to remaining. With size 100, remaining 10 and count 50,
            // grown is 662 and remaining becomes 572, then 522 after the copy.
            ps->remaining += static_cast<int32_t>(grown) - ps->size;
            ps->size = static_cast<int32_t>(grown);
        }
    }
    std::memcpy(ps->cursor, buf, static_cast<size_t>(count));
    ps->cursor += count;
    ps->remaining -= count;
    return count;
}

int mem_close(PS* ps) {
    if (!ps->borrowed) std::free(ps->base);
    ps->base = nullptr;
    return 0;
}

// File streams move bytes through the descriptor in blocks of this size.
constexpr int32_t kIoBlock = 64 * 1024;

int fd_of(const PS* ps) { return static_cast<int>(ps->fd); }

// A signal that interrupts the read before any byte arrives is no failure, so the call is
// repeated. The result may be shorter than count.
int raw_read(int fd, uint8_t* buf, size_t count) {
    for (;;) {
        ssize_t r = ::read(fd, buf, count);
        if (r < 0 && errno == EINTR) continue;
        return r < 0 ? -1 : static_cast<int>(r);
    }
}

// Passes on the writes held in the buffer. 0, or -1 (stream error set).
int file_flush(PS* ps) {
    // io_mode tells what io_buf holds: 0 nothing, 1 bytes read ahead, 2 writes not yet passed on.
    // One buffer serves both directions, so each must be settled before the other starts.
    if (ps->io_mode != 2) return 0;
    bool ok = qvt::win::WriteAll(fd_of(ps), ps->io_buf, static_cast<size_t>(ps->io_len));
    // The buffer is emptied even when the write failed, so that a later flush or close does not
    // send the same bytes again.
    ps->io_len = 0;
    ps->io_mode = 0;
    if (!ok) {
        if (ps->error == 0) ps->error = PS_ERR_FILE;
        note_file_error();
        return -1;
    }
    return 0;
}

// Gives up the read-ahead: a seekable descriptor goes back to just after the bytes handed
// out, so that its position is where the reader stopped.
void drop_read_ahead(PS* ps) {
    if (ps->io_mode != 1) return;
    // The descriptor stands after the whole block read. With io_len 1000 and io_pos 300 it goes
    // back 700 bytes. On a pipe the seek fails and the unread bytes are lost to the descriptor.
    if (ps->io_pos < ps->io_len)
        ::lseek(fd_of(ps), -static_cast<off_t>(ps->io_len - ps->io_pos), SEEK_CUR);
    ps->io_len = ps->io_pos = 0;
    ps->io_mode = 0;
}

// The block is taken at the first small transfer and kept until close. When memory is short,
// callers move the bytes directly, which is slower but gives the same result.
bool has_buffer(PS* ps) {
    if (ps->io_buf == nullptr) ps->io_buf = static_cast<uint8_t*>(std::malloc(kIoBlock));
    return ps->io_buf != nullptr;
}

int file_read(PS* ps, uint8_t* buf, int count) {
    if (count <= 0) return 0;
    if (ps->io_mode == 2 && file_flush(ps) != 0) return -1;
    // Bytes read ahead are handed out before the descriptor is touched again, otherwise they would
    // come out of order. The result may be short; ps_read_exact loops for the rest.
    if (ps->io_mode == 1 && ps->io_pos < ps->io_len) {
        int n = count < ps->io_len - ps->io_pos ? count : ps->io_len - ps->io_pos;
        std::memcpy(buf, ps->io_buf + ps->io_pos, static_cast<size_t>(n));
        ps->io_pos += n;
        return n;
    }
    // A large read goes straight into the caller's buffer.
    if (count >= kIoBlock || !has_buffer(ps))
        return raw_read(fd_of(ps), buf, static_cast<size_t>(count));
    int r = raw_read(fd_of(ps), ps->io_buf, kIoBlock);
    if (r <= 0) return r;
    ps->io_mode = 1;
    ps->io_len = r;
    int n = count < r ? count : r;
    std::memcpy(buf, ps->io_buf, static_cast<size_t>(n));
    ps->io_pos = n;
    return n;
}

int file_write(PS* ps, const uint8_t* buf, int count) {
    if (count <= 0) return 0;
    drop_read_ahead(ps);
    // Held writes go out first when the new bytes would not fit behind them. This also covers
    // every count of kIoBlock or more, so the direct write below cannot overtake held bytes.
    if (ps->io_mode == 2 && ps->io_len + count > kIoBlock && file_flush(ps) != 0) return -1;
    if (count >= kIoBlock || !has_buffer(ps)) {
        return qvt::win::WriteAll(fd_of(ps), buf, static_cast<size_t>(count)) ? count : -1;
    }
    std::memcpy(ps->io_buf + ps->io_len, buf, static_cast<size_t>(count));
    ps->io_len += count;
    ps->io_mode = 2;
    return count;
}

int file_close(PS* ps) {
    // The result of the flush is the last chance to learn that held writes failed. The descriptor
    // itself is not closed here and stays with whoever opened it.
    int rc = file_flush(ps);
    drop_read_ahead(ps);
    std::free(ps->io_buf);
    ps->io_buf = nullptr;
    return rc;
}

}  // namespace

namespace detail {

void add_total(PS* ps, uint32_t n) {
    // The addition is done unsigned because signed overflow is undefined, while the count is meant
    // to wrap.
    ps->total = static_cast<int32_t>(static_cast<uint32_t>(ps->total) + n);
}

// The kind of a stream is known by its read operation, so a stream with a read function of its own
// counts as neither memory nor file.
bool ps_is_memory(const PS* ps) { return ps->read == mem_read; }

int64_t ps_bytes_left(PS* ps) {
    if (ps_is_memory(ps)) return ps->remaining;
    if (ps->read != file_read) return -1;
    struct stat st {};
    if (::fstat(fd_of(ps), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    off_t at = ::lseek(fd_of(ps), 0, SEEK_CUR);
    if (at < 0) return -1;
    // Bytes already in the buffer are behind the descriptor but not yet handed out. After 10 bytes
    // read from a 100000-byte file, the descriptor is at 65536 with 65526 ahead, giving 34464 +
    // 65526 = 99990.
    int64_t ahead = ps->io_mode == 1 ? ps->io_len - ps->io_pos : 0;
    return static_cast<int64_t>(st.st_size) - at + ahead;
}

int ps_file_fd(const PS* ps) { return ps->read == file_read ? fd_of(ps) : -1; }

int64_t ps_file_position(PS* ps) {
    // While writes are held, the descriptor lags behind the stream, so no read position is given.
    if (ps->read != file_read || ps->io_mode == 2) return -1;
    off_t at = ::lseek(fd_of(ps), 0, SEEK_CUR);
    if (at < 0) return -1;
    int64_t ahead = ps->io_mode == 1 ? ps->io_len - ps->io_pos : 0;
    return static_cast<int64_t>(at) - ahead;
}

bool ps_file_skip(PS* ps, uint64_t n) {
    if (ps->read != file_read || ps->io_mode == 2) return false;
    const int64_t ahead = ps->io_mode == 1 ? ps->io_len - ps->io_pos : 0;
    // A skip within the read-ahead needs no system call. Otherwise only the part beyond it is
    // sought: with 100 bytes ahead, skipping 250 seeks 150. A regular file can be sought past its
    // end, so success does not prove that the bytes exist.
    if (static_cast<int64_t>(n) <= ahead) {
        ps->io_pos += static_cast<int32_t>(n);
    } else {
        const int64_t beyond = static_cast<int64_t>(n) - ahead;
        if (::lseek(fd_of(ps), static_cast<off_t>(beyond), SEEK_CUR) < 0) return false;
        ps->io_len = ps->io_pos = 0;
        ps->io_mode = 0;
    }
    // add_total takes 32 bits, so a longer skip is counted in steps.
    for (uint64_t left = n; left > 0;) {
        const uint32_t step = left > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(left);
        add_total(ps, step);
        left -= step;
    }
    return true;
}

Moved ps_read_exact(PS* ps, uint8_t* buf, size_t n) {
    if (ps->read == mem_read && n <= static_cast<size_t>(ps->remaining > 0 ? ps->remaining : 0)) {
        std::memcpy(buf, ps->cursor, n);  // all there: no need to go through the operation
        ps->cursor += n;
        ps->remaining -= static_cast<int32_t>(n);
        add_total(ps, static_cast<uint32_t>(n));
        return Moved::kAll;
    }
    while (n > 0) {
        int chunk = n > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(n);
        int r = ps->read(ps, buf, chunk);
        // An operation that claims more than was asked for would push buf and n out of range, so
        // it is treated as failed.
        if (r > chunk) r = -1;
        // The end may come after part of the bytes; those are already in buf and counted in the
        // total.
        if (r == 0) return Moved::kEnd;
        if (r < 0) return Moved::kFailed;
        buf += r;
        n -= static_cast<size_t>(r);
        add_total(ps, r);
    }
    return Moved::kAll;
}

bool ps_write_all(PS* ps, const uint8_t* buf, size_t n) {
    if (ps->write == mem_write && n <= static_cast<size_t>(ps->remaining > 0 ? ps->remaining : 0)) {
        std::memcpy(ps->cursor, buf, n);  // room enough: no need to go through the operation
        ps->cursor += n;
        ps->remaining -= static_cast<int32_t>(n);
        add_total(ps, static_cast<uint32_t>(n));
        return true;
    }
    while (n > 0) {
        int chunk = n > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(n);
        int w = ps->write(ps, buf, chunk);
        if (w > chunk) w = -1;
        // A full borrowed buffer ends here: an earlier round may have written the part that
        // fitted.
        if (w == 0) {
            ps->error = PS_ERR_EOF;
            return false;
        }
        if (w < 0) {
            // An error set by the operation, such as PS_ERR_LENGTH from mem_write, is more exact
            // and is kept.
            if (ps->error == 0) {
                ps->error = PS_ERR_FILE;
                note_file_error();
            }
            return false;
        }
        buf += w;
        n -= static_cast<size_t>(w);
        add_total(ps, w);
    }
    return true;
}

}  // namespace detail

PS* ps_alloc(int (*open)(PS* ps)) {
    auto* ps = static_cast<PS*>(std::calloc(1, sizeof(PS)));
    if (ps == nullptr) {
        note_nomem();
        return nullptr;
    }
    // A failed open gets no close call, so it must release whatever it took itself.
    if (open != nullptr && open(ps) != 0) {
        std::free(ps);
        return nullptr;
    }
    return ps;
}

void ps_free(PS* ps) {
    if (ps == nullptr) return;
    if (ps->close != nullptr) ps->close(ps);
    std::free(ps);
}

// On a zeroed stream from ps_alloc this alone gives an empty growing stream; ps_mem_setup is
// needed only to supply contents or a borrowed buffer.
int ps_mem_open(PS* ps) {
    ps->read = mem_read;
    ps->write = mem_write;
    ps->flush = nullptr;
    ps->close = mem_close;
    return 0;
}

int ps_mem_setup(PS* ps, const uint8_t* buf, int32_t len, bool borrowed) {
    if (ps == nullptr || len < 0 || (buf == nullptr && (borrowed || len > 0))) {
        note_param();
        return -1;
    }
    if (borrowed) {
        ps->base = const_cast<uint8_t*>(buf);
    } else if (buf != nullptr) {
        // At least one byte is requested, since malloc(0) may return null and would look like a
        // failure.
        ps->base = static_cast<uint8_t*>(std::malloc(len > 0 ? static_cast<size_t>(len) : 1));
        if (ps->base == nullptr) {
            ps->error = PS_ERR_NOMEM;
            note_nomem();
            return -1;
        }
        if (len > 0) std::memcpy(ps->base, buf, static_cast<size_t>(len));
    } else {
        ps->base = nullptr;
    }
    ps->borrowed = borrowed ? 1 : 0;
    ps->cursor = ps->base;
    ps->size = len;
    // The cursor starts at the first byte, so reads give the contents, while writes overwrite them
    // before the buffer grows.
    ps->remaining = len;
    return 0;
}

// ps_file_setup must follow before the first transfer: a zeroed stream holds descriptor 0, which
// is standard input.
int ps_file_open(PS* ps) {
    ps->read = file_read;
    ps->write = file_write;
    ps->flush = file_flush;
    ps->close = file_close;
    return 0;
}

int ps_file_setup(PS* ps, int fd) {
    if (ps == nullptr || fd < 0) {
        note_param();
        return -1;
    }
    ps->fd = fd;
    return 0;
}

}  // namespace asn1rt
