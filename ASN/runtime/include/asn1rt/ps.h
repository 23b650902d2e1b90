// Presentation streams, the BER reader and the plain and DER writers.
//
// A stream gives the reader and the writers one interface over a memory buffer or an open
// file descriptor. The reader turns BER into an element tree (primitive contents above
// 64 KiB go to a temporary file); the writers turn a tree back into bytes, either as built
// or under DER (strings primitive, SET members by tag, SET OF members by their encodings).
// Writers always use definite lengths.
#pragma once

#include <cstdint>

#include "asn1rt/pe.h"

namespace asn1rt {

class Arena;

// Stream error codes.
inline constexpr int32_t PS_ERR_TAG = 1;  // tag number above 8191
inline constexpr int32_t PS_ERR_LENGTH =
    2;                                      // length of more than four bytes (or no memory to grow)
inline constexpr int32_t PS_ERR_NOMEM = 3;  // out of memory
inline constexpr int32_t PS_ERR_EOF = 4;    // end of data, or a read/write that moved nothing
inline constexpr int32_t PS_ERR_EOF_ID = 5;      // end of data inside an identifier
inline constexpr int32_t PS_ERR_EOF_LEN = 6;     // end of data inside a length
inline constexpr int32_t PS_ERR_OVERRUN = 7;     // children overrun their constructed parent
inline constexpr int32_t PS_ERR_INDEF_PRIM = 9;  // indefinite length on a primitive
inline constexpr int32_t PS_ERR_FILE = 10;       // file error
inline constexpr int32_t PS_ERR_SHORT = 11;  // borrowed input too short for a primitive's contents
inline constexpr int32_t PS_ERR_DEPTH = 12;  // elements nested deeper than PS_MAX_DEPTH

// The reader's memory budget: one decode may hold (in element records and the contents
// they keep in memory) at most PS_HELD_FLOOR bytes plus PS_HELD_PER_BYTE bytes for each byte
// of input it has read. Real structures hold a few bytes per input byte; input made of
// empty elements would hold about 32. A decode that would pass the budget is refused with
// stream error PS_ERR_NOMEM and the last error "Too many elements" (code ASN_ERR_NOMEM).
inline constexpr int64_t PS_HELD_FLOOR = 1 << 20;
inline constexpr int64_t PS_HELD_PER_BYTE = 16;
// What an element counts in the budget: its record with the allocator's bookkeeping beside
// it, and contents it keeps in its own allocation on top.
inline constexpr int64_t PS_HELD_PER_ELEMENT = static_cast<int64_t>(sizeof(PE)) + 16;

// Deepest nesting the reader accepts (the top element is level 1). Real structures stay far
// below; the limit keeps hostile input from exhausting the stack.
inline constexpr int PS_MAX_DEPTH = 200;

struct PS {
    int32_t error;  // PS_ERR_*; 0 when none
    union {
        uint8_t* base;  // memory: start of the buffer
        intptr_t fd;    // file: the open descriptor
    };
    int32_t remaining;  // memory: bytes left to read, or free room left to write
    uint8_t* cursor;    // memory: next byte to read or write
    int32_t size;       // memory: size of the buffer
    uint32_t borrowed;  // buffer belongs to the caller: never grown or released; read
                        // elements may point into it
    int32_t total;      // bytes moved so far
    int (*read)(PS* ps, uint8_t* buf, int count);         // bytes read, 0 at end, -1 failure
    int (*write)(PS* ps, const uint8_t* buf, int count);  // bytes written, 0 no room, -1 failure
    int (*flush)(PS* ps);
    int (*close)(PS* ps);
    int32_t copy_contents;  // memory, borrowed: elements read copy their contents instead of
                            // pointing into the caller's buffer (the buffer is still read in place)
    uint8_t* io_buf;        // file: block of read-ahead or of writes not yet passed on
    int32_t io_len;         // file: bytes in io_buf
    int32_t io_pos;         // file: next byte of io_buf to hand out (reading)
    int32_t io_mode;        // file: 0 idle, 1 reading, 2 writing
    Arena* arena;           // reading: elements are made in this arena; null: on the C heap
};

// A new zeroed stream on which `open` (ps_mem_open or ps_file_open) installs the
// operations; null when memory is short or `open` fails.
PS* ps_alloc(int (*open)(PS* ps));
// Calls close (when set) and releases the stream. Null is ignored.
void ps_free(PS* ps);

int ps_mem_open(PS* ps);
// Memory stream over `buf` of `len` bytes. Borrowed: the caller's buffer itself (never grown
// or released; elements read may point into it). Otherwise the stream takes a copy of the
// bytes (reading) or starts empty and grows as written when `buf` is null (writing).
int ps_mem_setup(PS* ps, const uint8_t* buf, int32_t len, bool borrowed);
int ps_file_open(PS* ps);
// File stream over an open descriptor, which stays the caller's to close. Reads and writes
// go through a block buffer: written bytes reach the descriptor at flush (the writers flush
// when done) or when the stream is freed; reading takes a block ahead, and freeing the
// stream moves a seekable descriptor back to just after the bytes read.
int ps_file_setup(PS* ps, int fd);

// The next element of the stream, or null (stream error set, or 0 at a clean end of a
// top-level read).
PE* ps2pe(PS* ps, int top_level);
// Write the element plainly, or under DER; sizes first when asked. 0 or -1.
int pe2ps(PS* ps, PE* pe, int size_first);
int pe2ps_der(PS* ps, PE* pe, int size_first);
// The number of bytes of the element's encoding as the plain (ps_get_abs) or DER
// (ps_get_abs_der) writer produces it; stores each constructed element's contents length
// in its length field. -1 when a file cannot be examined or the size does not fit a length.
int64_t ps_get_abs(PE* pe);
int64_t ps_get_abs_der(PE* pe);

// The first element of BER bytes, read in place; the element copies the contents it keeps,
// so the bytes may go once it is read. Bytes after it are ignored. The elements are made in
// `arena` when one is given (release the tree with pe_free before the arena goes).
PE* str2pe(const uint8_t* bytes, int32_t len, Arena* arena = nullptr);
// The first element of a file; null with "Error in file operation" when it cannot be opened
// or is not a regular file (a FIFO or a device is refused, never waited on). Elements are
// made in `arena` as str2pe makes them.
PE* file2pe(const char* path, Arena* arena = nullptr);
// The element's encoding (plain or DER) as one new malloc'd allocation of exactly its
// size. The element is released in every case. 0 or -1 (nothing handed out).
int pe2buf(PE* pe, uint8_t** bytes, uint32_t* len);
int pe2der(PE* pe, uint8_t** bytes, uint32_t* len);
// The element's encoding written into a new "Zul" temporary file; its path is returned in
// a new 260-byte malloc'd buffer and its size in `size`. The element is released in every
// case. On failure the file is deleted and nothing is handed out, and errno says why a file
// could not be made or written (ENOSPC, EFBIG, ...; 0 when the encoding itself failed).
int pe2tmpfile(PE* pe, char** path, uint32_t* size);
int pe2tmpfile_der(PE* pe, char** path, uint32_t* size);

}  // namespace asn1rt
