// Bytes as upper-case hexadecimal text, the form the CRL cache's folder names take.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace qvt::win {

// Each byte as two upper-case hexadecimal digits, high nibble first.
inline std::string BytesToHexUpper(std::span<const uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (const uint8_t byte : bytes) {
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 0x0F];
    }
    return hex;
}

}  // namespace qvt::win
