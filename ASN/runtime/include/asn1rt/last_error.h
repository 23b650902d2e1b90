// The runtime's last-error record: one per runtime copy, overwritten by every failing
// operation. The codec and the library exports read it to report what went wrong.
//
// Not thread-safe: like all runtime state it is used under the owning library's lock.
#pragma once

#include <cstdint>

namespace asn1rt {

// Codes of the last-error record.
inline constexpr int32_t ASN_ERR_NOMEM = 1;    // out of memory
inline constexpr int32_t ASN_ERR_BITS = 2;     // bit-string conversion
inline constexpr int32_t ASN_ERR_FILE = 3;     // file operation
inline constexpr int32_t ASN_ERR_PARAM = 4;    // invalid parameter or bad value
inline constexpr int32_t ASN_ERR_ENCODE = 5;   // encoding error (codec)
inline constexpr int32_t ASN_ERR_DECODE = 6;   // decoding error (codec)
inline constexpr int32_t ASN_ERR_CLASSID = 7;  // class or tag mismatch inside a constructed string
inline constexpr int32_t ASN_ERR_STREAM = 8;   // BER stream error
inline constexpr int32_t ASN_ERR_RELEASE = 9;  // release error (codec)

inline constexpr int kLastErrorMessageMax = 83;

struct LastError {
    int32_t code;
    char message[kLastErrorMessageMax + 1];
};

// The record itself (code 0 and an empty message until the first failure).
const LastError& last_error();
// Records a failure; the message is formatted printf-style and cut at 83 characters.
void set_last_error(int32_t code, const char* format, ...) __attribute__((format(printf, 2, 3)));
void clear_last_error();

}  // namespace asn1rt
