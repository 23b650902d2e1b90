#include "test_support.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace asnkit::test {

std::unique_ptr<TempDir> MakeCorpus(const std::string& dataFolder) {
    auto folder = std::make_unique<TempDir>("asnkit_" + dataFolder);
    CopyData(dataFolder, folder->Path());
    const ToolResult made = RunTool({"sh", "make.sh"}, ToolOptions().In(folder->Path()));
    EXPECT_EQ(made.exitCode, 0) << made.output << made.errors;
    return folder;
}

Bytes Flatten(const asn1rt::qbuf* qb) {
    uint32_t len = 0;
    char* text = asn1rt::qb2buf(const_cast<asn1rt::qbuf*>(qb), &len);
    Bytes out(text, text + len);
    std::free(text);
    return out;
}

std::string Text(const asn1rt::qbuf* qb) {
    Bytes b = Flatten(qb);
    return std::string(b.begin(), b.end());
}

Bytes SomeBytes(size_t n, uint32_t seed) {
    Bytes out(n);
    uint32_t x = seed * 2654435761u + 1;
    for (auto& b : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>(x);
    }
    return out;
}

}  // namespace asnkit::test
