/*
 * Turns compound documents into comparable text lines and makes the edited documents that tests
 * compare. One walk goes through our IStorage interfaces, the other parses what a Python script
 * prints, and both give tab-separated lines, so equal documents give equal vectors. Streams enter
 * the lines as SHA-256 digests of what GetStream reads. The editing helpers open a copied
 * document, write seeded bytes through PutStream and release the root before the path is handed
 * back. Failures inside helpers that return a value are recorded with EXPECT, so callers still get
 * a result, possibly an empty one.
 */
#include "StorageTestSupport.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <sstream>
#include <vector>

#include "testing/Files.h"
#include "testing/Tool.h"
#include "win/strings.h"

namespace qvt::storage::test {

std::u16string U16(std::string_view text) { return win::Utf8ToUtf16(text); }
std::string U8(std::u16string_view text) { return win::Utf16ToUtf8(text); }

namespace {

// Control and non-ASCII code units become hex escapes, so a name starting with unit 5 shows as
// \x05 and a tab inside a name cannot split a line's fields. The longest escape, such as \xFFFF,
// takes six characters and the terminator, which fits the buffer of 8.
std::string Show(std::u16string_view name) {
    std::string out;
    for (char16_t c : name) {
        char buffer[8];
        if (c >= 32 && c < 127) {
            out.push_back(static_cast<char>(c));
        } else {
            std::snprintf(buffer, sizeof buffer, "\\x%02X", static_cast<unsigned>(c));
            out += buffer;
        }
    }
    return out;
}

// A null class gives an empty field; otherwise the first and last characters, the braces, are cut
// off.
std::string ClsidText(const CLSID& clsid) {
    if (clsid == CLSID_NULL) return "";
    const std::string braced = com::GuidToString(clsid);
    return braced.substr(1, braced.size() - 2);
}

// Joins the two 32-bit halves: high 1 and low 5 give 4294967301. The widening must come before the
// shift, or the high half would be lost.
uint64_t Ticks(const FILETIME& t) { return (uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime; }

// Appends to `out` instead of returning a vector because ASSERT_EQ needs a void function. A failed
// ASSERT leaves only the current level of the recursion; the callers carry on with the lines
// gathered so far.
void Walk(IStorage* storage, const std::string& prefix, std::vector<std::string>& out) {
    ComPtr<IEnumSTATSTG> elements;
    ASSERT_EQ(storage->EnumElements(0, nullptr, 0, &elements), S_OK);
    STATSTG st{};
    while (elements->Next(1, &st, nullptr) == S_OK) {
        const std::u16string name(st.pwcsName);
        // Next allocates the name for the caller, so it is freed once per element, after the copy
        // is made.
        CoTaskMemFree(st.pwcsName);
        const std::string path = prefix + Show(name);
        std::string digest;
        if (st.type == STGTY_STREAM) {
            HRESULT hr = S_OK;
            const std::string bytes = GetStream(storage, name, &hr);
            EXPECT_EQ(hr, S_OK) << path;
            EXPECT_EQ(bytes.size(), st.cbSize.QuadPart) << path;
            digest = Sha256Hex(bytes);
        }
        std::ostringstream line;
        line << path << '\t' << st.type << '\t' << st.cbSize.QuadPart << '\t' << ClsidText(st.clsid)
             << '\t' << Ticks(st.ctime) << '\t' << Ticks(st.mtime) << '\t' << st.grfStateBits
             << '\t' << digest;
        // A storage's line goes in before its children's, which gives parent-first order.
        out.push_back(line.str());
        // Access time and lock support are checked here because the line doesn't carry them.
        EXPECT_EQ(Ticks(st.atime), 0u);
        EXPECT_EQ(st.grfLocksSupported, 0u);
        if (st.type == STGTY_STORAGE) {
            ComPtr<IStorage> sub;
            ASSERT_EQ(storage->OpenStorage(name.c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE,
                                           nullptr, 0, &sub),
                      S_OK)
                << path;
            // Children carry the parent's path: B inside A is listed as A/B.
            Walk(sub.get(), path + "/", out);
        }
    }
}

}  // namespace

namespace {
std::string Hex(const unsigned char* digest, size_t size) {
    std::string out;
    // Two digits and the terminator; byte 10 gives "0a", keeping its leading zero.
    char hex[3];
    for (size_t i = 0; i < size; ++i) {
        std::snprintf(hex, sizeof hex, "%02x", digest[i]);
        out += hex;
    }
    return out;
}
}  // namespace

std::string Sha256Hex(const std::string& bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    return Hex(digest, sizeof digest);
}

// Hashes in pieces of up to 1 MiB, so a large input never has to be in memory whole. An OpenSSL
// failure gives an empty string, which no real digest equals, and the unique_ptr frees the context
// on every return.
std::string Sha256Hex(const std::function<size_t(char*, size_t)>& read) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return {};
    std::vector<char> buffer(1 << 20);
    for (size_t got; (got = read(buffer.data(), buffer.size())) > 0;) {
        if (EVP_DigestUpdate(context.get(), buffer.data(), got) != 1) return {};
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &size) != 1) return {};
    return Hex(digest, size);
}

std::vector<std::string> OurWalk(IStorage* root) {
    std::vector<std::string> out;
    Walk(root, "", out);
    return out;
}

std::vector<std::string> OurWalk(const std::filesystem::path& document) {
    HRESULT hr = S_OK;
    ComPtr<IStorage> root = Open(document, STGM_READ | STGM_SHARE_DENY_WRITE, &hr);
    EXPECT_EQ(hr, S_OK) << document;
    if (!root) return {};
    return OurWalk(root.get());
}

// A failing script fails the test, yet whatever it printed after the first line is still returned.
std::vector<std::string> OlefileWalk(const std::filesystem::path& document) {
    const std::vector<std::string> argv{
        "/usr/bin/python3", qvt::test::DataPath("olefile_dump.py").string(), document.string()};
    const qvt::test::ToolResult result = qvt::test::RunTool(argv);
    EXPECT_EQ(result.exitCode, 0) << qvt::test::Describe(argv, result);
    std::vector<std::string> lines;
    std::istringstream in(result.output);
    std::string line;
    std::getline(in, line);  // the version line
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

ComPtr<IStorage> Open(const std::filesystem::path& path, DWORD mode, HRESULT* hr) {
    ComPtr<IStorage> root;
    const HRESULT result =
        StgOpenStorage(U16(path.string()).c_str(), nullptr, mode, nullptr, 0, &root);
    // The result goes out through `hr` when the caller wants it; otherwise a null pointer is the
    // only sign of failure.
    if (hr != nullptr) *hr = result;
    return root;
}

ComPtr<IStorage> Create(const std::filesystem::path& path, DWORD mode, ULONG sectorSize,
                        HRESULT* hr) {
    ComPtr<IStorage> root;
    STGOPTIONS options{1, 0, sectorSize, nullptr};
    const HRESULT result = StgCreateStorageEx(U16(path.string()).c_str(), mode, STGFMT_DOCFILE, 0,
                                              &options, nullptr, IID_IStorage, root.OutVoid());
    if (hr != nullptr) *hr = result;
    return root;
}

HRESULT PutStream(IStorage* storage, std::u16string_view name, const std::string& bytes) {
    ComPtr<IStream> stream;
    // A string_view need not end in a terminator, which the COM call relies on, hence the copy.
    const std::u16string text(name);
    HRESULT hr = storage->CreateStream(
        text.c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, &stream);
    if (FAILED(hr)) return hr;
    ULONG written = 0;
    hr = stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
    // A short write counts as failure even when Write reports success.
    if (SUCCEEDED(hr) && written != bytes.size()) hr = E_FAIL;
    return hr;
}

std::string GetStream(IStorage* storage, std::u16string_view name, HRESULT* hr) {
    ComPtr<IStream> stream;
    const std::u16string text(name);
    HRESULT result =
        storage->OpenStream(text.c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &stream);
    std::string bytes;
    if (SUCCEEDED(result)) {
        char buffer[65536];
        for (;;) {
            ULONG got = 0;
            result = stream->Read(buffer, sizeof buffer, &got);
            if (FAILED(result) || got == 0) break;
            bytes.append(buffer, got);
        }
    }
    // After a successful open this is the last Read's result, not OpenStream's. A failure midway
    // discards the bytes already gathered.
    if (hr != nullptr) *hr = result;
    return FAILED(result) ? std::string() : bytes;
}

// A linear congruential generator modulo 2^32 that keeps the top byte of each state. Seed 0 starts
// at x = 1, the first step gives 1103527590, and its top byte is 65, 'A'. With the same seed a
// shorter pattern is a prefix of a longer one.
std::string Pattern(size_t size, unsigned seed) {
    std::string out(size, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (char& c : out) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    return out;
}

std::string Describe(const EditCase& c) {
    std::ostringstream out;
    out << c.fixture << " " << c.size << " "
        << (c.edit == Edit::Add       ? "add"
            : c.edit == Edit::Replace ? "replace"
                                      : "destroy");
    return out.str();
}

// Lines of a walk other than the signature stream's.
std::vector<std::string> Others(std::vector<std::string> lines) {
    // The tab in the prefix stops longer names from matching, and the match at position 0 limits
    // it to the root's own element.
    lines.erase(std::remove_if(lines.begin(), lines.end(),
                               [](const std::string& l) { return l.rfind("Quenda-30\t", 0) == 0; }),
                lines.end());
    return lines;
}

// The pointer refers into `lines`, so the vector must outlive it unchanged. A nested element needs
// its full path as the walk prints it, escapes included.
const std::string* Line(const std::vector<std::string>& lines, std::string_view name) {
    for (const auto& l : lines) {
        if (l.rfind(std::string(name) + "\t", 0) == 0) return &l;
    }
    return nullptr;
}

// Makes the edited document in folder; answers its path.
std::filesystem::path MakeEdited(const EditCase& c, const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    constexpr DWORD kWrite = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
    // The description is unique per case, so cases can share a folder, but copy_file throws if the
    // same case is made there twice.
    const fs::path path = folder / (Describe(c) + fs::path(c.fixture).extension().string());
    fs::copy_file(qvt::test::DataPath(c.fixture), path);
    if (c.edit != Edit::Add) {
        ComPtr<IStorage> root = Open(path, kWrite);
        // The earlier stream differs in length and seed from the new one. Size 1 replaces 5000
        // bytes and 4096 replaces 1 byte, so both cross the 4096-byte limit below which compound
        // files keep streams in the mini stream. For Destroy, the size only picks this old length.
        // The block's end releases the root before the exclusive open below.
        EXPECT_EQ(PutStream(root.get(), u"Quenda-30", Pattern(c.size == 1 ? 5000 : 1, 7)), S_OK);
    }
    ComPtr<IStorage> root = Open(path, kWrite);
    EXPECT_TRUE(root);
    if (c.edit == Edit::Destroy) {
        EXPECT_EQ(root->DestroyElement(u"Quenda-30"), S_OK);
    } else {
        EXPECT_EQ(PutStream(root.get(), u"Quenda-30", Pattern(c.size, 30)), S_OK);
    }
    return path;
}

std::vector<EditCase> EditCases() {
    std::vector<EditCase> cases;
    for (const char* fixture : {"fixture.doc", "fixture.xls"}) {
        // 4095 and 4096 sit on either side of the mini stream limit. Two fixtures, four sizes and
        // three edits make 24 cases.
        for (size_t size : {size_t{1}, size_t{4095}, size_t{4096}, size_t{70000}}) {
            for (Edit edit : {Edit::Add, Edit::Replace, Edit::Destroy}) {
                cases.push_back({fixture, size, edit});
            }
        }
    }
    return cases;
}

void WriteQuenda70(const std::filesystem::path& document, const char* value) {
    constexpr DWORD kWrite = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
    ComPtr<IStorage> root = Open(document, kWrite);
    ASSERT_TRUE(root);
    ComPtr<IPropertySetStorage> sets;
    ASSERT_EQ(root->QueryInterface(IID_IPropertySetStorage, sets.OutVoid()), S_OK);
    ComPtr<IPropertyStorage> user;
    // Opens the property set without creating it, so the document must already have one.
    ASSERT_EQ(sets->Open(FMTID_UserDefinedProperties, kWrite, &user), S_OK);
    PROPSPEC spec{};
    spec.ulKind = PRSPEC_LPWSTR;
    spec.lpwstr = const_cast<LPOLESTR>(u"Quenda-70");
    PROPVARIANT v;
    PropVariantInit(&v);
    v.vt = VT_LPSTR;
    std::string text(value);
    // The variant borrows the buffer of `text`, so it must not go to PropVariantClear, which would
    // free memory that the string owns.
    v.pszVal = text.data();
    // PID_FIRST_USABLE is the lowest id that a newly named property may be given.
    ASSERT_EQ(user->WriteMultiple(1, &spec, &v, PID_FIRST_USABLE), S_OK);
    ASSERT_EQ(user->Commit(STGC_DEFAULT), S_OK);
}

bool HaveLibreOffice() {
    return std::filesystem::exists("/usr/bin/soffice") ||
           std::filesystem::exists("/usr/local/bin/soffice");
}

bool Convert(const std::vector<std::filesystem::path>& files, std::string_view format,
             const std::filesystem::path& outDir) {
    // One profile for the program: LibreOffice makes it on its first start, which is slow.
    static const qvt::test::TempDir profile("soffice_profile");
    std::vector<std::string> argv{
        "soffice",           "-env:UserInstallation=file://" + profile.Path().string(),
        "--headless",        "--convert-to",
        std::string(format), "--outdir",
        outDir.string()};
    for (const auto& file : files) argv.push_back(file.string());
    const qvt::test::ToolResult result = qvt::test::RunTool(argv);
    EXPECT_EQ(result.exitCode, 0) << qvt::test::Describe(argv, result);
    // True means that soffice exited with 0; the output files themselves are not looked at.
    return result.exitCode == 0;
}

}  // namespace qvt::storage::test
