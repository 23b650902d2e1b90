// Contents above 64 KiB: held in "Zul" temporary files from reading to writing, shared
// through file records, and deleted with their last user.
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "test_support.h"
#include "win/paths.h"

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
    EXPECT_TRUE(Bytes(flat, flat + len) ==
                Bytes(ber.begin() + 5, ber.end()));  // after 04 83 01 00 01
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

// A streamed OCTET STRING: indefinite length, `segments` segments of 4 KiB each.
Bytes StreamedOctetString(size_t segments) {
    Bytes ber = {0x24, 0x80};
    for (size_t s = 0; s < segments; ++s) {
        ber.insert(ber.end(), {0x04, 0x82, 0x10, 0x00});
        for (size_t i = 0; i < 4096; ++i) ber.push_back(static_cast<uint8_t>(s * 7 + i));
    }
    ber.insert(ber.end(), {0x00, 0x00});
    return ber;
}

TEST_F(LargeTest, StreamedSegmentsBeyondTheThresholdGoIntoOneFile) {
    struct Case {
        size_t segments;
        size_t children;  // after reading
        size_t files;
    } cases[] = {
        {16, 16, 0},   // exactly 64 KiB: held in memory as read
        {17, 1, 1},    // one byte more: the whole run in one file
        {1000, 1, 1},  // about 4 MB
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.segments);
        Bytes ber = StreamedOctetString(c.segments);
        Bytes contents;
        for (size_t s = 0; s < c.segments; ++s)
            contents.insert(contents.end(), ber.begin() + static_cast<std::ptrdiff_t>(4100 * s + 6),
                            ber.begin() + static_cast<std::ptrdiff_t>(4100 * (s + 1) + 2));
        // From memory and from a file, where the stream reads ahead.
        fs::path input = root_ / "streamed.ber";
        WriteFile(input, ber);
        for (bool from_file : {false, true}) {
            SCOPED_TRACE(from_file);
            PE* pe = from_file ? file2pe(input.c_str()) : Read(ber);
            ASSERT_NE(pe, nullptr);
            EXPECT_EQ(pe->form, PE_FORM_CONS);
            size_t children = 0;
            for (PE* child = pe->cons; child != nullptr; child = child->next) ++children;
            EXPECT_EQ(children, c.children);
            EXPECT_EQ(static_cast<size_t>(pe->count), c.children);
            EXPECT_EQ(ZulFiles().size(), c.files);
            // The bytes are all there, in order, for the buffers and under DER.
            qbuf* qb = prim2qb(pe);
            ASSERT_NE(qb, nullptr);
            EXPECT_EQ(qb_size(qb), static_cast<int64_t>(contents.size()));
            EXPECT_EQ(ZulFiles().size(), c.files);  // the buffer shares the file
            uint32_t len = 0;
            char* flat = qb2buf(qb, &len);
            EXPECT_TRUE(Bytes(flat, flat + len) == contents);
            std::free(flat);
            qb_free(qb);
            Bytes der = Der(pe);
            ASSERT_GT(der.size(), contents.size());
            EXPECT_TRUE(Bytes(der.end() - static_cast<long>(contents.size()), der.end()) ==
                        contents);
            EXPECT_EQ(der[0], 0x04);
            pe_free(pe);
            EXPECT_TRUE(ZulFiles().empty());
        }
    }
}

// Runs `body` in a child process; returns the child's pid once `body` has signalled
// through the pipe (the child then waits for the pipe to close, or is killed).
pid_t RunChild(const std::function<void()>& body, bool die_at_once) {
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        body();
        if (die_at_once) ::raise(SIGKILL);
        char c = 1;
        (void)!::write(fds[1], &c, 1);
        ::pause();
        ::_exit(0);
    }
    ::close(fds[1]);
    if (!die_at_once) {
        char c = 0;
        (void)!::read(fds[0], &c, 1);
    }
    ::close(fds[0]);
    return pid;
}

TEST_F(LargeTest, FilesOfAKilledProcessAreRemovedByTheNextOne) {
    Bytes ber = OctetString(70000);
    auto read_and_keep = [&ber]() {
        PE* pe = Read(ber);  // its file stays: the process ends without letting go
        (void)pe;
    };
    auto owned_by = [this](pid_t pid) {
        size_t n = 0;
        std::string prefix = "Zul" + std::to_string(pid) + "_";
        for (const fs::path& f : ZulFiles())
            n += f.filename().string().rfind(prefix, 0) == 0 ? 1 : 0;
        return n;
    };
    // One process is killed holding a file.
    pid_t killed = RunChild(read_and_keep, true);
    ASSERT_GT(killed, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(killed, &status, 0), killed);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(owned_by(killed), 1u);
    // The next process to make a file removes it, and keeps its own.
    pid_t alive = RunChild(read_and_keep, false);
    ASSERT_GT(alive, 0);
    EXPECT_EQ(owned_by(killed), 0u);
    EXPECT_EQ(owned_by(alive), 1u);
    // A live process's file stays when another one starts.
    PE* pe = Read(ber);
    ASSERT_NE(pe, nullptr);
    EXPECT_EQ(owned_by(alive), 1u);
    EXPECT_EQ(owned_by(::getpid()), 1u);
    // The files are made in the private temporary folder.
    char folder[260] = {};
    ASSERT_GT(GetTempPath(sizeof folder, folder), 0u);
    EXPECT_EQ(fs::path(pe->file->path).parent_path(), fs::path(folder).parent_path());
    pe_free(pe);

    ::kill(alive, SIGKILL);
    ::waitpid(alive, &status, 0);
    // A dead owner's lock went with its files; the live ones' stay.
    EXPECT_FALSE(fs::exists(fs::path(folder) / ("zul-owner-" + std::to_string(killed) + ".lock")));
    EXPECT_TRUE(
        fs::exists(fs::path(folder) / ("zul-owner-" + std::to_string(::getpid()) + ".lock")));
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

// The contents of a large primitive read from a file stay where they are in that file: no
// temporary copy is made, and what the element holds does not change when the file is
// replaced, removed, or written over through the runtime.
TEST_F(LargeTest, LargeContentsReadFromAFileStayInThatFile) {
    const Bytes octets = OctetString(300000);
    Bytes bits = OctetString(70000);
    bits[0] = 0x03;  // a BIT STRING: its first contents byte counts the unused bits
    bits[5] = 0x00;
    Bytes seq = {0x30, 0x83};
    const size_t contents = 3 + octets.size() + bits.size();
    seq.push_back(static_cast<uint8_t>(contents >> 16));
    seq.push_back(static_cast<uint8_t>(contents >> 8));
    seq.push_back(static_cast<uint8_t>(contents));
    Append(seq, {0x02, 0x01, 0x05});
    Append(seq, octets);
    Append(seq, bits);
    const Bytes value(octets.begin() + 5, octets.end());

    enum class Then { kNothing, kReplaced, kRemoved, kWrittenOver };
    for (Then then : {Then::kNothing, Then::kReplaced, Then::kRemoved, Then::kWrittenOver}) {
        SCOPED_TRACE(static_cast<int>(then));
        const fs::path input = root_ / "input.ber";
        WriteFile(input, seq);
        PE* pe = file2pe(input.c_str());
        ASSERT_NE(pe, nullptr);
        PE* large = pe->cons->next;
        ASSERT_EQ(large->form, PE_FORM_FILE);
        ASSERT_EQ(large->next->form, PE_FORM_FILE);
        EXPECT_TRUE(ZulFiles().empty());
        qbuf* qb = prim2qb(large);
        ASSERT_NE(qb, nullptr);
        switch (then) {
            case Then::kNothing:
                break;
            case Then::kReplaced: {
                const fs::path other = root_ / "other.ber";
                WriteFile(other, Bytes(seq.size(), 0xEE));
                fs::rename(other, input);
                break;
            }
            case Then::kRemoved:
                fs::remove(input);
                break;
            case Then::kWrittenOver:
                // The buffer written onto the file it was read from.
                ASSERT_EQ(qb2file(qb, input.c_str()), 0);
                EXPECT_TRUE(ReadFile(input) == value);
                break;
        }
        EXPECT_EQ(qb_size(qb), static_cast<int64_t>(value.size()));
        // The range names the bytes wherever the file's name went.
        int fd = -1;
        int64_t offset = -1;
        int64_t length = -1;
        ASSERT_TRUE(qb_file_range(qb, &fd, &offset, &length));
        ASSERT_EQ(length, static_cast<int64_t>(value.size()));
        Bytes ranged(value.size());
        EXPECT_EQ(::pread(fd, ranged.data(), ranged.size(), offset),
                  static_cast<ssize_t>(value.size()));
        EXPECT_TRUE(ranged == value);
        uint32_t len = 0;
        char* flat = qb2buf(qb, &len);
        ASSERT_NE(flat, nullptr);
        EXPECT_TRUE(Bytes(flat, flat + len) == value);
        std::free(flat);
        EXPECT_TRUE(Plain(pe) == seq);
        EXPECT_TRUE(Der(pe) == seq);
        EXPECT_EQ(ps_get_abs(pe), static_cast<int64_t>(seq.size()));
        ASSERT_NE(prim2bit(large->next), nullptr);
        EXPECT_EQ(large->next->count, 8 * (70000 - 1));
        EXPECT_EQ(bit_test(large->next, 8 * 5 + 1), (bits[5 + 6] >> 6) & 1);
        PE* copy = pe_cpy(pe);
        ASSERT_NE(copy, nullptr);
        pe_free(pe);
        qb_free(qb);
        EXPECT_TRUE(Plain(copy) == seq);
        pe_free(copy);
        EXPECT_TRUE(ZulFiles().empty());
    }
}

}  // namespace
}  // namespace asn1rt::test
