/*
 * Converts the bytes of a container to base64 lines and back, and carries such text to and from
 * files. Both directions share one alphabet, from which the decode table is built at compile time,
 * so the two cannot drift apart. On the way to a file the text is decoded in full before a
 * temporary file is made; on the way back the whole file is read and then encoded. Failures of the
 * file functions are logged here and reach the caller as an empty path or nullopt.
 */
#include "ContainerText.h"

#include <array>
#include <cstdint>
#include <vector>

#include "Messages.h"
#include "log/QvtLog.h"
#include "win/files.h"
#include "win/paths.h"

namespace qvt::kqoffice {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// 72 characters are 18 groups of four, made from 54 bytes, so a line break never falls inside a
// group.
constexpr size_t kLineLength = 72;
// Container files are read whole into memory; nothing the add-in signs comes near this.
constexpr size_t kLargestContainer = size_t{1} << 30;

// Real values end at 63, so this mark cannot be mistaken for one.
constexpr uint8_t kNotInAlphabet = 0xFF;

// Each byte's 6-bit value, kNotInAlphabet for anything else ("=" included).
constexpr std::array<uint8_t, 256> MakeDecodeTable() {
    std::array<uint8_t, 256> table{};
    // The zeros of the initialisation will not do as a mark, because 0 is the value of "A".
    for (auto& value : table) value = kNotInAlphabet;
    for (uint8_t i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
    return table;
}
constexpr std::array<uint8_t, 256> kDecodeTable = MakeDecodeTable();

bool IsWhiteSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

}  // namespace

std::string EncodeContainerText(std::string_view bytes) {
    // Each started group of three bytes makes four characters: 55 bytes make 76, which fill two
    // lines and, with two line ends, reserve 80.
    const size_t characters = (bytes.size() + 2) / 3 * 4;
    std::string text;
    text.reserve(characters + (characters + kLineLength - 1) / kLineLength * 2);
    size_t onLine = 0;
    auto put = [&](char c) {
        text.push_back(c);
        // The break follows the 72nd character at once, so a full last line is already ended when
        // the loop is over.
        if (++onLine == kLineLength) {
            text += "\r\n";
            onLine = 0;
        }
    };
    size_t at = 0;
    for (; at + 3 <= bytes.size(); at += 3) {
        const uint32_t group = static_cast<uint32_t>(static_cast<uint8_t>(bytes[at])) << 16 |
                               static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 1])) << 8 |
                               static_cast<uint8_t>(bytes[at + 2]);
        put(kAlphabet[group >> 18 & 0x3F]);
        put(kAlphabet[group >> 12 & 0x3F]);
        put(kAlphabet[group >> 6 & 0x3F]);
        put(kAlphabet[group & 0x3F]);
    }
    // One byte left, "M", becomes "TQ=="; two, "Ma", become "TWE=". The missing bytes count as
    // zero bits.
    const size_t left = bytes.size() - at;
    if (left > 0) {
        uint32_t group = static_cast<uint32_t>(static_cast<uint8_t>(bytes[at])) << 16;
        if (left == 2) group |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 1])) << 8;
        put(kAlphabet[group >> 18 & 0x3F]);
        put(kAlphabet[group >> 12 & 0x3F]);
        put(left == 2 ? kAlphabet[group >> 6 & 0x3F] : '=');
        put('=');
    }
    if (onLine > 0) text += "\r\n";
    return text;
}

std::optional<std::string> DecodeContainerText(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size() / 4 * 3);
    bool lineStart = true;
    char group[4];
    size_t held = 0;
    for (const char c : text) {
        if (IsWhiteSpace(c)) {
            if (c == '\n') lineStart = true;
            continue;
        }
        // White space does not clear lineStart, so a "-" behind leading blanks is still taken as
        // the first character of its line.
        if (lineStart && c == '-') return std::string();
        lineStart = false;
        group[held++] = c;
        if (held < 4) continue;
        held = 0;
        // "=" in the first or second place ends the data; in the third or fourth it ends it
        // after the bytes the places before it make.
        size_t places = 0;
        while (places < 4 && group[places] != '=') ++places;
        // Places behind the first "=" are not looked at: "TQ=x" gives the same single byte as
        // "TQ==".
        if (places < 2) return bytes;
        uint32_t value = 0;
        for (size_t i = 0; i < places; ++i) {
            const uint8_t sextet = kDecodeTable[static_cast<unsigned char>(group[i])];
            if (sextet == kNotInAlphabet) return std::nullopt;
            value |= static_cast<uint32_t>(sextet) << (18 - 6 * i);
        }
        bytes.push_back(static_cast<char>(value >> 16 & 0xFF));
        if (places >= 3) bytes.push_back(static_cast<char>(value >> 8 & 0xFF));
        if (places == 4) {
            bytes.push_back(static_cast<char>(value & 0xFF));
        } else {
            return bytes;
        }
    }
    // One to three characters are left over. "TQ=" fails here too, since a group is examined when
    // its fourth character has come.
    if (held != 0) return std::nullopt;
    return bytes;
}

std::string ContainerTextToFile(std::string_view text) {
    const std::optional<std::string> bytes = DecodeContainerText(text);
    if (!bytes) {
        QVT_LOG_ERROR(kLogTag, "Container text does not decode");
        return {};
    }
    if (bytes->empty()) return {};
    char folder[MAX_PATH + 1] = {};
    char name[MAX_PATH + 1] = {};
    if (GetTempPath(MAX_PATH, folder) == 0 || GetTempFileName(folder, "Zul", 0, name) == 0) {
        QVT_LOG_ERROR(kLogTag, "Could not make a temporary file for a container");
        return {};
    }
    // GetTempFileName has already created the file under this name, which is why a failed write
    // has to delete it.
    const DWORD written = win::ReplaceFile(name, *bytes, 0600, nullptr, win::Durability::Scratch);
    if (written != ERROR_SUCCESS) {
        QVT_LOG_ERROR(kLogTag, "Could not write the container file (%lu)",
                      static_cast<unsigned long>(written));
        DeleteFile(name);
        return {};
    }
    return name;
}

std::optional<std::string> FileToContainerText(const std::string& path) {
    std::vector<uint8_t> bytes;
    const DWORD read = win::ReadRegularFile(win::MapPath(path), kLargestContainer, bytes);
    if (read != ERROR_SUCCESS) {
        QVT_LOG_ERROR(kLogTag, "Could not read the container file (%lu)",
                      static_cast<unsigned long>(read));
        return std::nullopt;
    }
    return EncodeContainerText(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace qvt::kqoffice
