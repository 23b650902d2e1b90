// Whole-element reading from bytes and files, and writing into exact allocations or
// temporary files.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "asn1rt/last_error.h"
#include "asn1rt/pe.h"
#include "asn1rt/ps.h"
#include "runtime_internal.h"

namespace asn1rt {

using namespace detail;

namespace {

// Paths handed out are 260-byte allocations, the size callers expect of a path buffer.
constexpr size_t kPathBytes = 260;

// Frees the stream when the scope ends.
struct StreamGuard {
    PS* ps;
    ~StreamGuard() { ps_free(ps); }
};

// Frees the element when the scope ends (the writers release their element in every case).
struct ElementGuard {
    PE* pe;
    ~ElementGuard() { pe_free(pe); }
};

int write_to_memory(PE* pe, uint8_t** bytes, uint32_t* len, bool der) {
    ElementGuard guard{pe};
    if (bytes != nullptr) *bytes = nullptr;
    if (len != nullptr) *len = 0;
    if (pe == nullptr || bytes == nullptr || len == nullptr) {
        note_param();
        return -1;
    }
    int64_t size = der ? ps_get_abs_der(pe) : ps_get_abs(pe);
    if (size <= 0 || size > INT32_MAX) {
        if (size > INT32_MAX) note_nomem();
        return -1;
    }
    auto* out = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(size)));
    if (out == nullptr) {
        note_nomem();
        return -1;
    }
    StreamGuard stream{ps_alloc(ps_mem_open)};
    if (stream.ps == nullptr ||
        ps_mem_setup(stream.ps, out, static_cast<int32_t>(size), true) != 0) {
        std::free(out);
        return -1;
    }
    int rc = der ? pe2ps_der(stream.ps, pe, 0) : pe2ps(stream.ps, pe, 0);
    if (rc != 0) {
        std::free(out);
        return -1;
    }
    *bytes = out;
    *len = static_cast<uint32_t>(stream.ps->total);
    return 0;
}

// On failure errno tells why the file could not be made or written (ENOSPC, EFBIG, ...), as
// the failing call left it, past the clean-up of the temporary file; 0 when no call failed.
int write_to_tmpfile(PE* pe, char** path, uint32_t* size, bool der) {
    std::optional<int> failure;
    struct KeepErrno {
        const std::optional<int>& failure;
        ~KeepErrno() {
            if (failure) errno = *failure;
        }
    } keep{failure};
    const auto failed = [&failure](bool file) {
        failure = errno;
        if (file) note_file_error();
        return -1;
    };
    ElementGuard guard{pe};
    if (path != nullptr) *path = nullptr;
    if (pe == nullptr || path == nullptr) {
        note_param();
        return -1;
    }
    errno = 0;
    TempFile tmp;
    if (!tmp.create()) return failed(true);
    Fd out(open_write(tmp.path()));
    if (!out.Valid()) return failed(true);
    {
        StreamGuard stream{ps_alloc(ps_file_open)};
        if (stream.ps == nullptr || ps_file_setup(stream.ps, out.Get()) != 0) return failed(false);
        int rc = der ? pe2ps_der(stream.ps, pe, 1) : pe2ps(stream.ps, pe, 1);
        if (rc != 0) return failed(false);
    }
    if (!out.Close()) return failed(true);
    int64_t written = file_size(tmp.path());
    if (written < 0) return failed(true);
    const size_t length = std::strlen(tmp.path());
    if (length >= kPathBytes) {
        note_param();
        return -1;
    }
    auto* name = static_cast<char*>(std::calloc(kPathBytes, 1));
    if (name == nullptr) {
        note_nomem();
        return -1;
    }
    std::memcpy(name, tmp.path(), length);
    tmp.release();
    *path = name;
    if (size != nullptr) *size = static_cast<uint32_t>(written);
    return 0;
}

}  // namespace

PE* str2pe(const uint8_t* bytes, int32_t len, Arena* arena) {
    if (bytes == nullptr || len < 0) {
        note_param();
        return nullptr;
    }
    PS stream{};
    ps_mem_open(&stream);
    if (ps_mem_setup(&stream, bytes, len, true) != 0) return nullptr;
    stream.copy_contents = 1;
    stream.arena = arena;
    PE* pe = ps2pe(&stream, 1);
    stream.close(&stream);
    return pe;
}

PE* file2pe(const char* path, Arena* arena) {
    if (path == nullptr) {
        note_param();
        return nullptr;
    }
    Fd fd(open_read(path));
    if (!fd.Valid()) {
        note_file_error();
        return nullptr;
    }
    StreamGuard stream{ps_alloc(ps_file_open)};
    if (stream.ps == nullptr || ps_file_setup(stream.ps, fd.Get()) != 0) return nullptr;
    stream.ps->arena = arena;
    return ps2pe(stream.ps, 1);
}

int pe2buf(PE* pe, uint8_t** bytes, uint32_t* len) {
    return write_to_memory(pe, bytes, len, false);
}
int pe2der(PE* pe, uint8_t** bytes, uint32_t* len) { return write_to_memory(pe, bytes, len, true); }
int pe2tmpfile(PE* pe, char** path, uint32_t* size) {
    return write_to_tmpfile(pe, path, size, false);
}
int pe2tmpfile_der(PE* pe, char** path, uint32_t* size) {
    return write_to_tmpfile(pe, path, size, true);
}

}  // namespace asn1rt
