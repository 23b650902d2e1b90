// The BER reader and the plain writer: identifiers, lengths, definite and indefinite
// forms, refusals, streams and nesting.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "test_support.h"

namespace asn1rt::test {
namespace {

// Hand-written hex encodings are read into element trees, and the trees, or the bytes written back
// from them, are compared with expected values. Most reads go through a stream: ps_alloc picks the
// opener, a setup call attaches a buffer or descriptor, ps2pe returns one element per call, and
// ps_free ends it. A failed read returns null and leaves its reason in the stream's error field,
// so that field has to be looked at before ps_free. Elements outlive their stream and are released
// separately with pe_free. The message and code from last_error are shared between calls, so
// several tests clear them before the call they check.
class BerTest : public RuntimeTest {};

// Input that reads, and what each writer makes of it.
struct RoundTrip {
    const char* ber;
    // Expected output of the plain writer, which gives definite lengths even where the input was
    // indefinite.
    const char* plain;
    // Expected output of the DER writer; it differs from the plain one here only where string
    // segments are joined.
    const char* der;
};

// High tag numbers are base-128 groups, with the top bit set on all but the last: 81 48 is 1 * 128
// + 72 = 200, and BF 7F is 63 * 128 + 127 = 8191. Lengths are worked out again from the inside: in
// the nested row the INTEGER takes 3 bytes, so the inner SEQUENCE becomes 30 03 and takes 5, which
// gives A0 05.
const RoundTrip kRoundTrips[] = {
    {"30 80 02 01 05 00 00", "30 03 02 01 05", "30 03 02 01 05"},
    {"30 03 02 01 05", "30 03 02 01 05", "30 03 02 01 05"},
    {"30 00", "30 00", "30 00"},
    {"30 80 00 00", "30 00", "30 00"},
    {"05 00", "05 00", "05 00"},
    {"02 81 01 05", "02 01 05", "02 01 05"},                 // long length form for a short length
    {"1F 1F 00", "1F 1F 00", "1F 1F 00"},                    // tag 31
    {"9F 81 48 01 AA", "9F 81 48 01 AA", "9F 81 48 01 AA"},  // tag 200
    {"1F BF 7F 00", "1F BF 7F 00", "1F BF 7F 00"},           // tag 8191
    {"1F 80 1E 00", "1E 00", "1E 00"},                       // leading zero group, tag 30
    {"A0 80 30 80 02 01 01 00 00 00 00", "A0 05 30 03 02 01 01", "A0 05 30 03 02 01 01"},
    // A constructed OCTET STRING read from BER: kept by the plain writer, joined under DER.
    {"24 80 04 02 61 62 04 02 63 64 00 00", "24 08 04 02 61 62 04 02 63 64", "04 04 61 62 63 64"},
    {"02 01 05 FF", "02 01 05", "02 01 05"},  // trailing bytes ignored
};

// Both writers run on the same tree, plain first, so writing must leave the tree usable. The
// reader leaves kind at 0 even for the constructed OCTET STRING, whose segments are still joined
// under DER.
TEST_F(BerTest, ReadAndWriteBack) {
    for (const RoundTrip& c : kRoundTrips) {
        SCOPED_TRACE(c.ber);
        PE* pe = Read(Hex(c.ber));
        ASSERT_NE(pe, nullptr);
        EXPECT_EQ(pe->kind, 0);
        EXPECT_EQ(ToHex(Plain(pe)), c.plain);
        EXPECT_EQ(ToHex(Der(pe)), c.der);
        pe_free(pe);
    }
}

// The two zero bytes that close the indefinite form must not turn up as a child, so the INTEGER
// has no next sibling and count is 1.
TEST_F(BerTest, IndefiniteSequenceHasOneChild) {
    PE* pe = Read(Hex("30 80 02 01 05 00 00"));
    ASSERT_NE(pe, nullptr);
    EXPECT_EQ(pe->form, PE_FORM_CONS);
    EXPECT_EQ(pe->tag, UNIV_SEQUENCE);
    ASSERT_NE(pe->cons, nullptr);
    EXPECT_EQ(pe->cons->next, nullptr);
    EXPECT_EQ(prim2num(pe->cons), 5);
    EXPECT_EQ(pe->count, 1);
    pe_free(pe);
}

struct Refusal {
    const char* ber;
    // Value expected in the stream's error field once ps2pe has returned null.
    int32_t stream_error;
};

// The code tells where reading stopped. In 30 04 02 01 05 the child uses 3 of the 4 promised
// bytes, so the reader looks for another identifier and meets the end: PS_ERR_EOF_ID. In 30 03 02
// 02 05 06 the child needs 4 bytes inside a parent of 3: PS_ERR_OVERRUN. Tag C0 00 is 64 * 128 =
// 8192, one more than the largest tag in the table of accepted input.
const Refusal kRefusals[] = {
    {"02 85 00 00 00 00 01", PS_ERR_LENGTH},  // five length bytes
    {"1F C0 00 00", PS_ERR_TAG},              // tag 8192
    {"04 80 00 00", PS_ERR_INDEF_PRIM},       // indefinite primitive
    {"30 04 02 01 05", PS_ERR_EOF_ID},        // children end early
    {"30 03 02 02 05 06", PS_ERR_OVERRUN},    // child runs past the parent
    {"02 05 01 02", PS_ERR_EOF},              // contents cut short
    {"02", PS_ERR_EOF_LEN},                   // no length
    {"02 82 01", PS_ERR_EOF_LEN},             // length cut short
    {"1F 81", PS_ERR_EOF_ID},                 // tag cut short
    {"30 80 02 01 05", PS_ERR_EOF_ID},        // no end-of-contents
    {"04 83 01 00 01 61 62", PS_ERR_EOF},     // large contents promised, not given
    // The largest definite length is a length, not the indefinite form.
    {"30 84 FF FF FF FF 02 01 05 00 00", PS_ERR_EOF_ID},
    {"04 84 FF FF FF FF 61", PS_ERR_EOF},
};

TEST_F(BerTest, MalformedInputIsRefused) {
    for (const Refusal& c : kRefusals) {
        SCOPED_TRACE(c.ber);
        Bytes ber = Hex(c.ber);
        // A fresh stream for each row, so an error left by one row cannot be taken for that of the
        // next.
        PS* ps = ps_alloc(ps_mem_open);
        ASSERT_EQ(ps_mem_setup(ps, ber.data(), static_cast<int32_t>(ber.size()), false), 0);
        EXPECT_EQ(ps2pe(ps, 1), nullptr);
        EXPECT_EQ(ps->error, c.stream_error);
        ps_free(ps);
    }
    // A refusal must leave no temporary file behind, even after 04 83 01 00 01 has promised 65537
    // bytes of contents.
    EXPECT_TRUE(ZulFiles().empty());
}

TEST_F(BerTest, RefusalsWithMessages) {
    clear_last_error();
    EXPECT_EQ(Read(Hex("04 80 00 00")), nullptr);
    EXPECT_EQ(last_error().code, ASN_ERR_STREAM);
    EXPECT_STREQ(last_error().message, "Indefinite length form used for primitive");

    // A borrowed buffer too short for a primitive's contents.
    Bytes ber = Hex("04 05 61 62");
    PS* ps = ps_alloc(ps_mem_open);
    // The last argument marks the buffer as borrowed. Contents cut short then give PS_ERR_SHORT,
    // whereas the table above gets PS_ERR_EOF for the same shortage from a stream that is not
    // borrowed.
    ASSERT_EQ(ps_mem_setup(ps, ber.data(), static_cast<int32_t>(ber.size()), true), 0);
    EXPECT_EQ(ps2pe(ps, 1), nullptr);
    EXPECT_EQ(ps->error, PS_ERR_SHORT);
    EXPECT_STREQ(last_error().message, "Invalid inline constructor");
    ps_free(ps);
}

// A null result alone does not tell the end of the input from a failure. With 1 as second
// argument, input that ends exactly between elements leaves error at 0; with 0 the same position
// is PS_ERR_EOF_ID. A loop over top-level elements therefore has to look at error after the first
// null.
TEST_F(BerTest, CleanEndBetweenTopLevelElements) {
    Bytes ber = Hex("02 01 01 02 01 02");
    PS* ps = ps_alloc(ps_mem_open);
    ASSERT_EQ(ps_mem_setup(ps, ber.data(), static_cast<int32_t>(ber.size()), false), 0);
    for (int expected : {1, 2}) {
        PE* pe = ps2pe(ps, 1);
        ASSERT_NE(pe, nullptr);
        EXPECT_EQ(prim2num(pe), expected);
        pe_free(pe);
    }
    EXPECT_EQ(ps2pe(ps, 1), nullptr);
    EXPECT_EQ(ps->error, 0);
    EXPECT_EQ(ps2pe(ps, 0), nullptr);  // not at top level: an error
    EXPECT_EQ(ps->error, PS_ERR_EOF_ID);
    ps_free(ps);
}

TEST_F(BerTest, BorrowedStreamElementsPointIntoTheInput) {
    Bytes ber = Hex("30 05 04 03 61 62 63");
    PS* ps = ps_alloc(ps_mem_open);
    ASSERT_EQ(ps_mem_setup(ps, ber.data(), static_cast<int32_t>(ber.size()), true), 0);
    PE* pe = ps2pe(ps, 1);
    // The stream goes before the tree is inspected: borrowed elements depend on the caller's
    // buffer, which must outlive them, and not on the stream.
    ps_free(ps);
    ASSERT_NE(pe, nullptr);
    // Offset 4 is where the contents start, after two headers of two bytes each: 30 05 and 04 03.
    EXPECT_EQ(pe->cons->prim, ber.data() + 4);
    EXPECT_TRUE(pe->cons->borrowed);
    pe_free(pe);  // must not free the caller's bytes
    EXPECT_EQ(ber[4], 0x61);
}

TEST_F(BerTest, BytesReadInPlaceStillGiveElementsOfTheirOwn) {
    // str2pe reads the caller's bytes where they are, but what it returns must not depend
    // on them afterwards.
    Bytes ber = Hex("30 80 04 03 61 62 63 24 80 04 01 64 00 00 02 01 05 00 00");
    const Bytes original = ber;
    PE* pe = str2pe(ber.data(), static_cast<int32_t>(ber.size()));
    ASSERT_NE(pe, nullptr);
    // Overwriting the input exposes any element that still points into it, since the bytes written
    // next would then show EE.
    std::memset(ber.data(), 0xEE, ber.size());
    // The length 0D is 5 bytes for the first string, 5 for the constructed one in its definite
    // form, and 3 for the INTEGER.
    EXPECT_EQ(ToHex(Plain(pe)), "30 0D 04 03 61 62 63 24 03 04 01 64 02 01 05");
    ber = original;
    pe_free(pe);
}

// The innermost NULL counts as a level, so a tree exactly PS_MAX_DEPTH deep is accepted and one
// level more is refused. The depth of 100000 checks that input far past the limit ends in the same
// orderly error.
TEST_F(BerTest, NestingDeeperThanTheLimitIsRefused) {
    for (int depth : {PS_MAX_DEPTH, PS_MAX_DEPTH + 1, 100000}) {
        SCOPED_TRACE(depth);
        // depth - 1 indefinite SEQUENCEs around one NULL.
        Bytes ber;
        for (int i = 1; i < depth; ++i) ber.insert(ber.end(), {0x30, 0x80});
        ber.insert(ber.end(), {0x05, 0x00});
        // One end-of-contents pair closes each of the SEQUENCEs opened above; the NULL has a
        // definite length and needs none.
        for (int i = 1; i < depth; ++i) ber.insert(ber.end(), {0x00, 0x00});
        PS* ps = ps_alloc(ps_mem_open);
        ASSERT_EQ(ps_mem_setup(ps, ber.data(), static_cast<int32_t>(ber.size()), false), 0);
        clear_last_error();
        PE* pe = ps2pe(ps, 1);
        if (depth <= PS_MAX_DEPTH) {
            ASSERT_NE(pe, nullptr);
            // The writer has to cope with the deepest tree that the reader lets through.
            EXPECT_FALSE(Plain(pe).empty());
            pe_free(pe);
        } else {
            EXPECT_EQ(pe, nullptr);
            EXPECT_EQ(ps->error, PS_ERR_DEPTH);
            EXPECT_EQ(last_error().code, ASN_ERR_STREAM);
        }
        ps_free(ps);
    }
}

// The rows sit on the edges of each form: tag 30 fits in the identifier byte while 31 needs a
// further one, and length 127 fits in one byte while 128 needs 81 80. Length 65536 is the first to
// need three length bytes, 01 00 00.
TEST_F(BerTest, WriterEncodesTagsAndLengths) {
    struct Case {
        uint16_t tag;
        size_t length;
        const char* header;
    } cases[] = {
        {31, 0, "1F 1F 00"},
        {200, 0, "1F 81 48 00"},
        {30, 0, "1E 00"},
        {4, 127, "04 7F"},
        {4, 128, "04 81 80"},
        {4, 256, "04 82 01 00"},
        {4, 65536, "04 83 01 00 00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        PE* pe = Prim(PE_CLASS_UNIV, c.tag, Bytes(c.length, 0x5A));
        Bytes out = Plain(pe);
        Bytes header = Hex(c.header);
        // Must stop the test on a mismatch, because the header is sliced from out just below and a
        // shorter output would put that range past its end.
        ASSERT_EQ(out.size(), header.size() + c.length);
        EXPECT_EQ(ToHex(Bytes(out.begin(), out.begin() + static_cast<long>(header.size()))),
                  c.header);
        // ps_get_abs counts the header as well as the contents: 5 + 65536 = 65541 for the last
        // row.
        EXPECT_EQ(ps_get_abs(pe), static_cast<int64_t>(out.size()));
        pe_free(pe);
    }
}

TEST_F(BerTest, PreEncodedElementsAreWrittenAsTheyStand) {
    PE* inner = Prim(PE_CLASS_UNIV, UNIV_SEQUENCE, Hex("30 03 02 01 07"));
    // With this form prim holds a complete encoding, so the writer emits those 5 bytes without a
    // header from inner's own class and tag, and the parent's length is 05. Left primitive, the
    // element would get a second header around them.
    inner->form = PE_FORM_ENCODED;
    PE* outer = Cons(PE_CLASS_CONT, 1, {inner});
    EXPECT_EQ(ToHex(Plain(outer)), "A1 05 30 03 02 01 07");
    EXPECT_EQ(ToHex(Der(outer)), "A1 05 30 03 02 01 07");
    PE* copy = pe_cpy(outer);
    // The copy has to keep the form, or writing it would wrap the encoded bytes once more.
    EXPECT_EQ(copy->cons->form, PE_FORM_ENCODED);
    pe_free(copy);
    pe_free(outer);
}

TEST_F(BerTest, FileStreamsReadAndWrite) {
    std::string path = (root_ / "element.ber").string();
    WriteFile(path, Hex("30 80 04 01 41 00 00"));
    PE* pe = file2pe(path.c_str());
    ASSERT_NE(pe, nullptr);
    EXPECT_EQ(ToHex(Plain(pe)), "30 03 04 01 41");
    EXPECT_EQ(file2pe((root_ / "missing").c_str()), nullptr);
    EXPECT_EQ(last_error().code, ASN_ERR_FILE);

    // pe2tmpfile hands over both the name and the file: the caller removes the file with unlink
    // and releases the name with free.
    char* name = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(pe2tmpfile(pe, &name, &size), 0);  // releases pe
    ASSERT_NE(name, nullptr);
    // rfind with position 0 can match only at the start, so this tests for the prefix.
    EXPECT_EQ(std::filesystem::path(name).filename().string().rfind("Zul", 0), 0u);
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(ToHex(ReadFile(name)), "30 03 04 01 41");
    ::unlink(name);
    std::free(name);
}

// Reading ahead takes more from the descriptor than the elements need, and the surplus has to be
// returned so that another reader of the descriptor can carry on. The third element is there to be
// read ahead but not consumed.
TEST_F(BerTest, FileStreamReadsAheadAndGivesBackWhatItDidNotUse) {
    // Three elements, the middle one larger than the stream's block.
    Bytes ber = Hex("02 01 01");
    // The length 01 86 A0 is 100000, the number of contents bytes appended on the next line.
    Bytes big = Hex("04 83 01 86 A0");
    big.resize(big.size() + 100000, 0x33);
    ber.insert(ber.end(), big.begin(), big.end());
    Bytes tail = Hex("30 03 02 01 07");
    ber.insert(ber.end(), tail.begin(), tail.end());
    std::string path = (root_ / "three.ber").string();
    WriteFile(path, ber);
    int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    PS* ps = ps_alloc(ps_file_open);
    ASSERT_EQ(ps_file_setup(ps, fd), 0);
    PE* first = ps2pe(ps, 1);
    PE* second = ps2pe(ps, 1);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(prim2num(first), 1);
    // Contents this large are held in a file and not in memory, so the element has PE_FORM_FILE
    // and the writer has to fetch them from there.
    EXPECT_EQ(second->form, PE_FORM_FILE);
    EXPECT_TRUE(Plain(second) == big);
    // The position is checked after ps_free, which leaves the descriptor open: lseek still works
    // on it and the test closes it itself. The expected offset is 3 + 100005 = 100008.
    ps_free(ps);
    // The descriptor stands just after the second element, where the reader stopped.
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), static_cast<off_t>(3 + big.size()));
    ::close(fd);
    pe_free(first);
    pe_free(second);
}

TEST_F(BerTest, WhatIsNotARegularFileIsRefusedWithoutWaiting) {
    // A FIFO nobody writes to would block a reader for ever, and one nobody reads from a
    // writer; a directory or a device is no file either.
    std::string fifo = (root_ / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {fifo, root_.string(), std::string("/dev/zero")}) {
        SCOPED_TRACE(path);
        clear_last_error();
        EXPECT_EQ(file2pe(path.c_str()), nullptr);
        EXPECT_EQ(last_error().code, ASN_ERR_FILE);
        // The qbuf is created without trouble for these paths; the refusal comes later, when
        // qb2str wants the contents.
        qbuf* qb = file2qb(path.c_str());
        ASSERT_NE(qb, nullptr);  // names the file only
        EXPECT_EQ(qb2str(qb), nullptr);
        qb_free(qb);
    }
    qbuf* bytes = str2qb("abc", 3, 1);
    // The writing side: qb2file must return -1 at once, although the FIFO has no reader.
    EXPECT_EQ(qb2file(bytes, fifo.c_str()), -1);
    qb_free(bytes);
}

// A SEQUENCE (definite length) of `count` copies of `member`.
Bytes SequenceOf(const Bytes& member, size_t count) {
    size_t n = member.size() * count;
    Bytes ber = {0x30,
                 0x84,
                 static_cast<uint8_t>(n >> 24),
                 static_cast<uint8_t>(n >> 16),
                 static_cast<uint8_t>(n >> 8),
                 static_cast<uint8_t>(n)};
    ber.reserve(ber.size() + n);
    for (size_t i = 0; i < count; ++i) ber.insert(ber.end(), member.begin(), member.end());
    return ber;
}

// Refusal depends on how many elements the input yields for its size. A million two-byte elements
// are too many, while 20000 revocation entries of 46 bytes pass although each one holds 7
// elements. A thousand empty elements pass too, so a small input is not refused merely for being
// dense.
TEST_F(BerTest, ADecodeHoldsAtMostASmallMultipleOfItsInput) {
    struct Case {
        const char* name;
        Bytes ber;
        bool refused;
        // Direct children expected in the outer SEQUENCE; not looked at for refused rows.
        int32_t members;
    } cases[] = {
        // A million empty certificates in 2 MB: each two-byte element would cost a record.
        {"empty elements", SequenceOf(Hex("30 00"), 1000000), true, 0},
        {"empty elements, indefinite", SequenceOf(Hex("30 80 00 00"), 500000), true, 0},
        // Revocation entries: serial, time, reason extension.
        {"revocation entries",
         SequenceOf(Hex("30 2C 02 10 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 17 0D 32 36 "
                        "30 31 30 31 30 30 "
                        "30 30 30 30 5A 30 09 30 07 06 03 55 1D 15 04 00"),
                    20000),
         false, 20000},
        {"a few empty elements", SequenceOf(Hex("30 00"), 1000), false, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The limit is on element records, so it must hold even when contents stay in the caller's
        // buffer.
        for (bool borrowed : {false, true}) {
            PS* ps = ps_alloc(ps_mem_open);
            ASSERT_EQ(ps_mem_setup(ps, c.ber.data(), static_cast<int32_t>(c.ber.size()), borrowed),
                      0);
            clear_last_error();
            PE* pe = ps2pe(ps, 1);
            if (c.refused) {
                EXPECT_EQ(pe, nullptr);
                EXPECT_EQ(ps->error, PS_ERR_NOMEM);
                EXPECT_EQ(last_error().code, ASN_ERR_NOMEM);
                EXPECT_STREQ(last_error().message, "Too many elements");
            } else {
                ASSERT_NE(pe, nullptr) << last_error().message;
                EXPECT_EQ(pe->count, c.members);
            }
            // Refused rows arrive here with a null pe, so pe_free has to accept null.
            pe_free(pe);
            ps_free(ps);
        }
    }
}

TEST_F(BerTest, MemoryWriterGrowsUnlessBorrowed) {
    PE* pe = Prim(PE_CLASS_UNIV, UNIV_OCTET_STRING, Bytes(1000, 1));
    PS* grow = ps_alloc(ps_mem_open);
    // No buffer and size 0: the stream starts empty and makes room as it is written to.
    ASSERT_EQ(ps_mem_setup(grow, nullptr, 0, false), 0);
    ASSERT_EQ(pe2ps(grow, pe, 1), 0);
    // The length 1000 is 03 E8, so the header is 04 82 03 E8 and the total 4 + 1000.
    EXPECT_EQ(grow->total, 1004);
    ps_free(grow);

    uint8_t small[10];
    PS* fixed = ps_alloc(ps_mem_open);
    // A borrowed buffer belongs to the caller and cannot be enlarged, so writing past its 10 bytes
    // fails with PS_ERR_EOF.
    ASSERT_EQ(ps_mem_setup(fixed, small, sizeof small, true), 0);
    EXPECT_EQ(pe2ps(fixed, pe, 1), -1);
    EXPECT_EQ(fixed->error, PS_ERR_EOF);
    ps_free(fixed);
    pe_free(pe);
}

}  // namespace
}  // namespace asn1rt::test
