// Presentation streams over memory buffers and file descriptors.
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
        if (ps->borrowed) {
            if (ps->remaining <= 0) return 0;
            count = ps->remaining;
        } else {
            int64_t grown = static_cast<int64_t>(ps->size) + count + kGrowSlack;
            if (grown > INT32_MAX) {
                ps->error = PS_ERR_LENGTH;
                return -1;
            }
            ptrdiff_t used = ps->cursor - ps->base;
            auto* base = static_cast<uint8_t*>(std::realloc(ps->base, static_cast<size_t>(grown)));
            if (base == nullptr) {
                ps->error = PS_ERR_LENGTH;
                note_nomem();
                return -1;
            }
            ps->base = base;
            ps->cursor = base + used;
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

int file_read(PS* ps, uint8_t* buf, int count) {
    for (;;) {
        ssize_t r = ::read(static_cast<int>(ps->fd), buf, static_cast<size_t>(count));
        if (r < 0 && errno == EINTR) continue;
        return r < 0 ? -1 : static_cast<int>(r);
    }
}

int file_write(PS* ps, const uint8_t* buf, int count) {
    for (;;) {
        ssize_t w = ::write(static_cast<int>(ps->fd), buf, static_cast<size_t>(count));
        if (w < 0 && errno == EINTR) continue;
        return w < 0 ? -1 : static_cast<int>(w);
    }
}

int file_flush(PS*) { return 0; }

}  // namespace

namespace detail {

void add_total(PS* ps, uint32_t n) {
    ps->total = static_cast<int32_t>(static_cast<uint32_t>(ps->total) + n);
}

bool ps_is_memory(const PS* ps) { return ps->read == mem_read; }

Moved ps_read_exact(PS* ps, uint8_t* buf, size_t n) {
    while (n > 0) {
        int chunk = n > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(n);
        int r = ps->read(ps, buf, chunk);
        if (r > chunk) r = -1;
        if (r == 0) return Moved::kEnd;
        if (r < 0) return Moved::kFailed;
        buf += r;
        n -= static_cast<size_t>(r);
        add_total(ps, r);
    }
    return Moved::kAll;
}

bool ps_write_all(PS* ps, const uint8_t* buf, size_t n) {
    while (n > 0) {
        int chunk = n > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(n);
        int w = ps->write(ps, buf, chunk);
        if (w > chunk) w = -1;
        if (w == 0) {
            ps->error = PS_ERR_EOF;
            return false;
        }
        if (w < 0) {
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
    ps->remaining = len;
    return 0;
}

int ps_file_open(PS* ps) {
    ps->read = file_read;
    ps->write = file_write;
    ps->flush = file_flush;
    ps->close = nullptr;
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
