// Octet buffers: shapes, flattening, comparison, copies, file-backed buffers and the
// conversions between buffers and elements.
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "test_support.h"

namespace asn1rt::test {
namespace {

namespace fs = std::filesystem;

class QbufTest : public RuntimeTest {};

// A buffer with one segment per part, with a separate head. A record made by str2qb
// without a separate head is a complete segment and is linked into the ring as one.
qbuf* Segments(std::initializer_list<const char*> parts) {
    auto* head = static_cast<qbuf*>(std::calloc(1, sizeof(qbuf)));
    head->next = head->prev = head;
    for (const char* part : parts) {
        qbuf* seg = str2qb(part, static_cast<uint32_t>(std::strlen(part)), 0);
        seg->prev = head->prev;
        seg->next = head;
        head->prev->next = seg;
        head->prev = seg;
        head->len += seg->len;
    }
    return head;
}

std::string Flat(qbuf* qb) {
    uint32_t len = 0;
    char* s = qb2buf(qb, &len);
    std::string out(s, len);
    std::free(s);
    return out;
}

TEST_F(QbufTest, BothShapesFlattenAlike) {
    qbuf* joined = str2qb("hello", 5, 0);
    qbuf* separate = str2qb("hello", 5, 1);
    ASSERT_NE(joined, nullptr);
    ASSERT_NE(separate, nullptr);
    EXPECT_EQ(joined, qb_first(joined));
    EXPECT_NE(separate, qb_first(separate));
    EXPECT_EQ(qb_next(joined, qb_first(joined)), nullptr);
    EXPECT_EQ(Flat(joined), "hello");
    EXPECT_EQ(Flat(separate), "hello");
    char* text = qb2str(separate);
    EXPECT_STREQ(text, "hello");
    std::free(text);
    EXPECT_EQ(qb_cmp(joined, separate), 0);
    qbuf* copy = qb_cpy(joined);
    EXPECT_EQ(Flat(copy), "hello");
    qb_free(copy);
    qb_free(joined);
    qb_free(separate);
    EXPECT_EQ(str2qb(nullptr, 3, 1), nullptr);
}

TEST_F(QbufTest, CompareFlattenedBytes) {
    struct Case {
        std::initializer_list<const char*> a;
        std::initializer_list<const char*> b;
        int expected = 0;
    } cases[] = {
        {{"abc", "def"}, {"abcdef"}, 0},  // one segment against two with the same octets
        {{"abc"}, {"abcd"}, -1},          // lengths differ
        {{"abcd"}, {"abc"}, -1},          // lengths differ, whichever is longer
        {{"abd"}, {"ab", "c"}, 1},       {{"a", "bc"}, {"abd"}, -1}, {{""}, {""}, 0},
    };
    for (const Case& c : cases) {
        qbuf* a = Segments(c.a);
        qbuf* b = Segments(c.b);
        EXPECT_EQ(qb_cmp(a, b), c.expected) << Flat(a) << " vs " << Flat(b);
        qb_free(a);
        qb_free(b);
    }
}

TEST_F(QbufTest, CallersFileIsNeverDeleted) {
    fs::path doc = root_ / "document.bin";
    WriteFile(doc, Hex("01 02 03"));
    qbuf* qb = file2qb(doc.c_str());
    ASSERT_NE(qb, nullptr);
    EXPECT_TRUE(qb_is_file(qb));
    EXPECT_EQ(qb_size(qb), 3);
    qbuf* copy = qb_cpy(qb);
    PE* pe = qb2prim(qb, PE_CLASS_UNIV, UNIV_OCTET_STRING);
    ASSERT_NE(pe, nullptr);
    EXPECT_EQ(pe->form, PE_FORM_FILE);
    EXPECT_EQ(ToHex(Plain(pe)), "04 03 01 02 03");
    qb_free(qb);
    qb_free(copy);
    pe_free(pe);
    EXPECT_TRUE(fs::exists(doc));
    EXPECT_EQ(ReadFile(doc), Hex("01 02 03"));
}

TEST_F(QbufTest, WritingABufferToAFile) {
    fs::path out = root_ / "out.bin";
    qbuf* mem = Segments({"ab", "cd"});
    ASSERT_EQ(qb2file(mem, out.c_str()), 0);
    EXPECT_EQ(ReadFile(out), Bytes({'a', 'b', 'c', 'd'}));

    qbuf* file = file2qb(out.c_str());
    // Neither stands for a range of a file it was read from.
    int fd = -1;
    int64_t offset = 0;
    int64_t length = 0;
    EXPECT_FALSE(qb_file_range(mem, &fd, &offset, &length));
    EXPECT_FALSE(qb_file_range(file, &fd, &offset, &length));
    fs::path second = root_ / "second.bin";
    ASSERT_EQ(qb2file(file, second.c_str()), 0);
    EXPECT_EQ(ReadFile(second), Bytes({'a', 'b', 'c', 'd'}));
    // Onto its own file: the bytes stay.
    ASSERT_EQ(qb2file(file, out.c_str()), 0);
    EXPECT_EQ(ReadFile(out), Bytes({'a', 'b', 'c', 'd'}));
    EXPECT_EQ(qb_cmp(mem, file), 0);
    // Over a longer file: only the new bytes are left.
    qbuf* shorter = Segments({"x"});
    ASSERT_EQ(qb2file(shorter, second.c_str()), 0);
    EXPECT_EQ(ReadFile(second), Bytes({'x'}));
    qb_free(shorter);
    qb_free(mem);
    qb_free(file);
    EXPECT_EQ(qb2file(nullptr, out.c_str()), -1);
}

TEST_F(QbufTest, ElementsToBuffersAndBack) {
    struct Case {
        const char* ber;
        const char* bytes;
        size_t segments;
    } cases[] = {
        {"04 03 61 62 63", "abc", 1},
        {"04 00", "", 1},
        {"24 08 04 02 61 62 04 02 63 64", "abcd", 2},
        // Children after the first one with another tag are left out.
        {"24 07 04 02 61 62 13 01 63", "ab", 1},
        {"24 0A 24 04 04 02 61 62 04 02 63 64", "abcd", 2},
        {"24 00", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ber);
        PE* pe = Read(Hex(c.ber));
        ASSERT_NE(pe, nullptr);
        qbuf* qb = prim2qb(pe);
        ASSERT_NE(qb, nullptr);
        EXPECT_EQ(Flat(qb), c.bytes);
        size_t n = 0;
        for (qbuf* s = qb_first(qb); s != nullptr; s = qb_next(qb, s)) ++n;
        EXPECT_EQ(n, c.segments);
        // Back to an element: one segment is primitive, several are OCTET STRING segments.
        PE* back = qb2prim(qb, PE_CLASS_CONT, 2);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->form, c.segments > 1 ? PE_FORM_CONS : PE_FORM_PRIM);
        uint32_t len = 0;
        char* joined = prim2str(back, &len);
        EXPECT_EQ(std::string(joined, len), c.bytes);
        std::free(joined);
        pe_free(back);
        qb_free(qb);
        pe_free(pe);
    }
}

TEST_F(QbufTest, PreEncodedElementIsNoString) {
    PE* pe = Prim(PE_CLASS_UNIV, UNIV_OCTET_STRING, Hex("04 01 00"));
    pe->form = PE_FORM_ENCODED;
    EXPECT_EQ(prim2qb(pe), nullptr);
    EXPECT_EQ(pe->error, PE_ERR_SEGMENT);
    pe_free(pe);
}

}  // namespace
}  // namespace asn1rt::test
