#include "test_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace asn1rt::test {

PE* Prim(uint8_t cls, uint16_t tag, const Bytes& contents) {
    PE* pe = pe_alloc(cls, PE_FORM_PRIM, tag);
    if (!contents.empty()) {
        pe->prim = static_cast<uint8_t*>(std::malloc(contents.size()));
        std::memcpy(pe->prim, contents.data(), contents.size());
        pe->len = static_cast<uint32_t>(contents.size());
    }
    return pe;
}

PE* Cons(uint8_t cls, uint16_t tag, std::initializer_list<PE*> children, int32_t kind) {
    PE* pe = pe_alloc(cls, PE_FORM_CONS, tag);
    pe->kind = kind;
    for (PE* child : children) pe_seq_add(pe, child);
    return pe;
}

namespace {
Bytes Encode(const PE* pe, bool der) {
    PE* copy = pe_cpy(pe);
    uint8_t* bytes = nullptr;
    uint32_t len = 0;
    int rc = der ? pe2der(copy, &bytes, &len) : pe2buf(copy, &bytes, &len);
    if (rc != 0) return {};
    Bytes out(bytes, bytes + len);
    std::free(bytes);
    return out;
}
}  // namespace

Bytes Plain(const PE* pe) { return Encode(pe, false); }
Bytes Der(const PE* pe) { return Encode(pe, true); }

PE* Read(const Bytes& ber) {
    static const uint8_t kEmpty = 0;
    return str2pe(ber.empty() ? &kEmpty : ber.data(), static_cast<int32_t>(ber.size()));
}

void RuntimeTest::SetUp() { clear_last_error(); }

std::vector<std::filesystem::path> RuntimeTest::ZulFiles() const {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root_, ec);
         it != std::filesystem::recursive_directory_iterator(); ++it) {
        if (it->is_regular_file() && it->path().filename().string().rfind("Zul", 0) == 0)
            files.push_back(it->path());
    }
    return files;
}

}  // namespace asn1rt::test
