// The Word binary reader over outside bytes: the input is a WordDocument stream and a table
// stream, each preceded by its 32-bit little-endian length (the table takes the rest when
// the length runs past the input). The FIB, the piece table, the section table, the anchors
// and the StwUser are all read from them.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vqdocvwr/WordBinary.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    if (input.size() < 4) return 0;
    const size_t length = static_cast<unsigned char>(input[0]) |
                          static_cast<unsigned char>(input[1]) << 8 |
                          static_cast<unsigned char>(input[2]) << 16 |
                          static_cast<size_t>(static_cast<unsigned char>(input[3])) << 24;
    const std::string_view rest = input.substr(4);
    const std::string_view wordDocument = rest.substr(0, length);
    const std::string_view table = length < rest.size() ? rest.substr(length) : "";
    const auto fib = qvt::vqdocvwr::ReadFib(wordDocument);
    if (!fib) return 0;
    static_cast<void>(qvt::vqdocvwr::ReadWordText(*fib, wordDocument, table));
    if (fib->stwUser.fc <= table.size()) {
        const auto variables =
            qvt::vqdocvwr::ReadStwUser(table.substr(fib->stwUser.fc, fib->stwUser.lcb));
        // What was read writes back and reads again the same.
        if (variables) {
            const auto bytes = qvt::vqdocvwr::WriteStwUser(*variables);
            if (bytes && qvt::vqdocvwr::ReadStwUser(*bytes) != variables) __builtin_trap();
        }
    }
    return 0;
}
