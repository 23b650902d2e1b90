// Contents above 64 KiB: held in "Zul" temporary files from reading to writing, shared
// through file records, and deleted with their last user.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "test_support.h"

namespace asn1rt::test {
namespace {

namespace fs = std::filesystem;

class LargeTest : public RuntimeTest {};

void Append(Bytes& to, const Bytes& from) {
    size_t at = to.size();
    to.resize(at + from.size());
    std::memcpy(to.data() + at, from.data(), from.size());
}

// The BER of an OCTET STRING with n bytes of a recognisable pattern.
Bytes OctetString(size_t n) {
    Bytes ber = {0x04};
    if (n < 128) {
        ber.push_back(static_cast<uint8_t>(n));
    } else {
        Bytes len;
        for (size_t v = n; v != 0; v >>= 8) len.insert(len.begin(), static_cast<uint8_t>(v));
        ber.push_back(static_cast<uint8_t>(0x80 | len.size()));
        Append(ber, len);
    }
    for (size_t i = 0; i < n; ++i) ber.push_back(static_cast<uint8_t>(i * 31 + i / 256));
    return ber;
}

TEST_F(LargeTest, ThresholdBetweenMemoryAndFile) {
    struct Case {
        size_t size;
        uint8_t form;
    } cases[] = {{65536, PE_FORM_PRIM}, {65537, PE_FORM_FILE}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        Bytes ber = OctetString(c.size);
        PE* pe = Read(ber);
        ASSERT_NE(pe, nullptr);
        EXPECT_EQ(pe->form, c.form);
        EXPECT_EQ(ZulFiles().size(), c.form == PE_FORM_FILE ? 1u : 0u);
        EXPECT_TRUE(Plain(pe) == ber);
        EXPECT_TRUE(Der(pe) == ber);
        EXPECT_EQ(ps_get_abs(pe), static_cast<int64_t>(ber.size()));
        pe_free(pe);
        EXPECT_TRUE(ZulFiles().empty());
    }
}

TEST_F(LargeTest, LargeOctetStringThroughBuffersAndBack) {
    Bytes ber = OctetString(65537);
    PE* pe = Read(ber);
    ASSERT_NE(pe, nullptr);
    ASSERT_EQ(pe->form, PE_FORM_FILE);
    auto files = ZulFiles();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(fs::file_size(files[0]), 65537u);

    // Element -> qbuf -> copy -> element: all share the one file record.
    qbuf* qb = prim2qb(pe);
    ASSERT_TRUE(qb_is_file(qb));
    qbuf* copy = qb_cpy(qb);
    PE* again = qb2prim(copy, PE_CLASS_UNIV, UNIV_OCTET_STRING);
    ASSERT_EQ(again->form, PE_FORM_FILE);
    EXPECT_EQ(again->file, pe->file);
    EXPECT_EQ(pe->file->users, 3);
    EXPECT_EQ(ZulFiles().size(), 1u);

    uint32_t len = 0;
    char* flat = qb2buf(copy, &len);
    ASSERT_EQ(len, 65537u);
    EXPECT_TRUE(Bytes(flat, flat + len) == Bytes(ber.begin() + 5, ber.end()));  // after 04 83 01 00 01
    std::free(flat);
    EXPECT_TRUE(Der(again) == ber);

    // A deep copy gets a file of its own.
    PE* deep = pe_cpy(pe);
    ASSERT_EQ(deep->form, PE_FORM_FILE);
    EXPECT_NE(deep->file, pe->file);
    EXPECT_EQ(ZulFiles().size(), 2u);
    pe_free(deep);
    EXPECT_EQ(ZulFiles().size(), 1u);

    // Releasing users one by one: the file stays until the last.
    pe_free(pe);
    qb_free(qb);
    qb_free(copy);
    EXPECT_EQ(ZulFiles().size(), 1u);
    pe_free(again);
    EXPECT_TRUE(ZulFiles().empty());
}

TEST_F(LargeTest, LargeSegmentsOfAConstructedStringMergeIntoOneFile) {
    // A constructed OCTET STRING: a small segment, a large one, a small one.
    Bytes big = OctetString(70000);
    Bytes inner = {0x04, 0x02, 'a', 'b'};
    Append(inner, big);
    Append(inner, {0x04, 0x01, 'z'});
    Bytes ber = {0x24, 0x80};
    Append(ber, inner);
    Append(ber, {0x00, 0x00});
    PE* pe = Read(ber);
    ASSERT_NE(pe, nullptr);
    qbuf* qb = prim2qb(pe);
    ASSERT_NE(qb, nullptr);
    ASSERT_TRUE(qb_is_file(qb));
    EXPECT_EQ(qb_size(qb), 70003);
    EXPECT_EQ(ZulFiles().size(), 2u);  // the read segment's file and the merged one

    // The DER writer joins the same bytes into one primitive.
    Bytes der = Der(pe);
    PE* joined = qb2prim(qb, PE_CLASS_UNIV, UNIV_OCTET_STRING);
    EXPECT_TRUE(Der(joined) == der);
    uint32_t len = 0;
    char* all = prim2str(pe, &len);
    ASSERT_EQ(len, 70003u);
    EXPECT_EQ(all[0], 'a');
    EXPECT_EQ(all[70002], 'z');
    std::free(all);
    pe_free(joined);
    qb_free(qb);
    pe_free(pe);
    EXPECT_TRUE(ZulFiles().empty());
}

TEST_F(LargeTest, LargeFileReadAndWrittenToATemporaryFile) {
    Bytes ber = OctetString(200000);
    Bytes seq = {0x30, 0x83, 0x03, 0x0D, 0x45};  // 200005 bytes of contents
    Append(seq, ber);
    ASSERT_EQ(seq.size(), 5u + 200005u);
    fs::path input = root_ / "input.ber";
    WriteFile(input, seq);
    PE* pe = file2pe(input.c_str());
    ASSERT_NE(pe, nullptr);
    ASSERT_EQ(pe->cons->form, PE_FORM_FILE);
    char* name = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(pe2tmpfile_der(pe, &name, &size), 0);
    EXPECT_EQ(size, seq.size());
    EXPECT_TRUE(ReadFile(name) == seq);
    ::unlink(name);
    std::free(name);
    EXPECT_TRUE(ZulFiles().empty());  // the element was released by the writer
    EXPECT_TRUE(fs::exists(input));
}

}  // namespace
}  // namespace asn1rt::test
