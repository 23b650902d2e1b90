#include "test_support.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace asn1rt::test {

Bytes Hex(const std::string& text) {
    Bytes out;
    int high = -1;
    for (char c : text) {
        int v = -1;
        if (c >= '0' && c <= '9') v = c - '0';
        if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        if (v < 0) continue;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<uint8_t>(high * 16 + v));
            high = -1;
        }
    }
    return out;
}

std::string ToHex(const uint8_t* p, size_t n) {
    std::string s;
    char buf[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(buf, sizeof buf, "%02X", p[i]);
        if (i > 0) s += ' ';
        s += buf;
    }
    return s;
}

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

Bytes ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFile(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

int RunCommand(const std::string& command, std::string* out) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return -1;
    std::string text;
    char buf[4096];
    size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) text.append(buf, n);
    int status = ::pclose(pipe);
    if (out != nullptr) *out = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void RuntimeTest::SetUp() {
    const char* old = std::getenv("TMPDIR");
    had_tmpdir_ = old != nullptr;
    if (had_tmpdir_) old_tmpdir_ = old;
    std::string base = (std::filesystem::temp_directory_path() / "asn1rt-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(base.data()), nullptr);
    root_ = base;
    ::setenv("TMPDIR", root_.c_str(), 1);
    clear_last_error();
}

void RuntimeTest::TearDown() {
    if (had_tmpdir_) {
        ::setenv("TMPDIR", old_tmpdir_.c_str(), 1);
    } else {
        ::unsetenv("TMPDIR");
    }
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
}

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
