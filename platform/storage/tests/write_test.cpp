// Writing: documents we create as olefile reads them, the signature stream's edits in the
// LibreOffice fixtures, transacted against direct mode, sharing between processes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "StorageTestSupport.h"
#include "testing/Files.h"
#include "testing/Tool.h"

namespace qvt::storage::test {
namespace {

namespace fs = std::filesystem;
using qvt::test::ReadText;
using qvt::test::RunTool;
using qvt::test::TempDir;

// Carries no STGM_TRANSACTED, so it means direct mode: changes reach the file without a Commit.
// The transacted cases OR that flag in. The same value opens documents and creates or opens the
// elements inside them.
constexpr DWORD kWrite = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
constexpr CLSID kClsid = com::MakeGuid("{12345678-9ABC-DEF0-1122-334455667788}");

// FILETIME holds the low half first. The first cast keeps the low 32 bits and the shift brings
// down the high ones: 0x01D0000012345678 becomes low 0x12345678 and high 0x01D00000.
FILETIME Time(uint64_t ticks) {
    return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

// ---- Documents we create ---------------------------------------------------------------------

// What tests/data/olefile_rbcheck.py says of the document's sibling trees.
std::string RedBlackCheck(const fs::path& path) {
    const std::vector<std::string> argv{
        "/usr/bin/python3", qvt::test::DataPath("olefile_rbcheck.py").string(), path.string()};
    const qvt::test::ToolResult result = RunTool(argv);
    // EXPECT rather than ASSERT, because gtest's fatal assertions return without a value and so
    // need a void function. A failed run still returns its output, which the caller then compares
    // with "ok\n".
    EXPECT_EQ(result.exitCode, 0) << qvt::test::Describe(argv, result);
    return result.output;
}

// The parameter is the sector size handed to Create: 512 must give a version 3 document, 4096 a
// version 4 one.
class Created : public testing::TestWithParam<ULONG> {};

// Writes one document that mixes sizes, names and nesting depths, then has olefile and our own
// reader list it. Agreement between the two is checked first, then the sibling trees, the number
// of entries and the header fields.
TEST_P(Created, OlefileReadsWhatWeWrite) {
    TempDir dir;
    const fs::path path = dir.Path() / "created.doc";
    {
        // This scope releases the storages before olefile opens the path. There is no Commit in
        // it: in direct mode the release is enough to write the document.
        ComPtr<IStorage> root = Create(path, kWrite, GetParam());
        ASSERT_TRUE(root);
        ASSERT_EQ(root->SetClass(kClsid), S_OK);
        // Sizes on both sides of the mini-stream cutoff and of the sectors; names whose order
        // depends on length and case.
        const std::vector<std::pair<std::u16string, size_t>> streams{{u"empty", 0},
                                                                     {u"b", 1},
                                                                     {u"A", 63},
                                                                     {u"aa", 64},
                                                                     {u"Zz", 4095},
                                                                     {u"zZa", 4096},
                                                                     {u"Big", 70000},
                                                                     {u"\x05Props", 200},
                                                                     {u"\x01"
                                                                      u"Ole",
                                                                      20},
                                                                     {u"ab", 5000},
                                                                     {u"\u00e9t\u00e9", 7}};
        // Each stream gets its own seed, 10 to 20 for the eleven streams, so their contents are
        // not all cut from one pattern.
        unsigned seed = 10;
        for (const auto& [name, size] : streams) {
            ASSERT_EQ(PutStream(root.get(), name, Pattern(size, seed++)), S_OK);
        }
        ComPtr<IStorage> sub;
        ASSERT_EQ(root->CreateStorage(u"Sub", kWrite, 0, 0, &sub), S_OK);
        ASSERT_EQ(sub->SetClass(kClsid), S_OK);
        // The second argument is the mask of bits to change: the low eight are set to 0x5A and the
        // others stay as they are.
        ASSERT_EQ(sub->SetStateBits(0x5A, 0xFF), S_OK);
        const FILETIME ctime = Time(0x01D0000012345678ull);
        const FILETIME mtime = Time(0x01D1000087654321ull);
        // Times are set through the parent, by the element's name. The null in the middle is the
        // access time, for which a compound file's directory entry has no field.
        ASSERT_EQ(root->SetElementTimes(u"Sub", &ctime, nullptr, &mtime), S_OK);
        ComPtr<IStorage> deeper;
        ASSERT_EQ(sub->CreateStorage(u"Deeper", kWrite, 0, 0, &deeper), S_OK);
        ASSERT_EQ(PutStream(deeper.get(), u"Leaf", Pattern(9000, 99)), S_OK);
        ASSERT_EQ(PutStream(sub.get(), u"Mini", Pattern(10, 98)), S_OK);
        // Many siblings: a deeper red-black tree.
        for (int i = 0; i < 40; ++i) {
            std::string name(1, 's');
            // 7919 and 1000 share no factor, so the 40 names differ, and they come out of order
            // and in several lengths: s0, s919, s838, and s28 at i = 12. Sorted names would
            // exercise insertion at one end of the tree only. The sizes run from 0 to 39 * 37 =
            // 1443 bytes, all below the mini-stream cutoff.
            name += std::to_string(i * 7919 % 1000);
            ASSERT_EQ(PutStream(deeper.get(), U16(name), Pattern(static_cast<size_t>(i * 37), i)),
                      S_OK);
        }
    }
    const std::vector<std::string> theirs = OlefileWalk(path);
    EXPECT_EQ(OurWalk(path), theirs);
    EXPECT_EQ(RedBlackCheck(path), "ok\n");
    // Eleven streams in the root, then Sub, Deeper, Leaf and Mini, then the 40 siblings: 55 lines,
    // with no line for the root. The fixed count catches an entry that both readers miss, which
    // comparing their lists cannot.
    EXPECT_EQ(theirs.size(), 11u + 1 + 1 + 1 + 1 + 40);
    const qvt::test::ToolResult version =
        RunTool({"/usr/bin/python3", "-c",
                 "import olefile,sys; o=olefile.OleFileIO(sys.argv[1]); "
                 "print(o.dll_version, o.sector_size, o.root.clsid)",
                 path.string()});
    EXPECT_EQ(version.output, (GetParam() == 4096 ? "4 4096 " : "3 512 ") +
                                  std::string("12345678-9ABC-DEF0-1122-334455667788\n"));
}

INSTANTIATE_TEST_SUITE_P(SectorSizes, Created, testing::Values(512u, 4096u));

// Without STGM_CREATE an existing file is refused and keeps its bytes; with the flag it is
// replaced, even though "old" was never a document. A missing parent directory answers with the
// path error.
TEST(Created, ExistingFileNeedsCreateFlag) {
    TempDir dir;
    const fs::path path = dir.Path() / "there.doc";
    qvt::test::WriteFile(path, std::string_view("old"));
    HRESULT hr = S_OK;
    EXPECT_FALSE(Create(path, kWrite, 512, &hr));
    EXPECT_EQ(hr, STG_E_FILEALREADYEXISTS);
    EXPECT_EQ(ReadText(path), "old");
    // The storage returned here is a temporary, released at the end of the statement, so the file
    // is closed again when StgIsStorageFile looks at it.
    EXPECT_TRUE(Create(path, kWrite | STGM_CREATE, 512, &hr));
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(StgIsStorageFile(U16(path.string()).c_str()), S_OK);
    EXPECT_FALSE(Create(dir.Path() / "no" / "x.doc", kWrite, 512, &hr));
    EXPECT_EQ(hr, STG_E_PATHNOTFOUND);
}

// ---- The signature stream in LibreOffice's documents -----------------------------------------

class SignatureStream : public testing::TestWithParam<EditCase> {};

// Compares olefile's listing of the untouched fixture with its listing after the edit. Entries
// other than the signature stream must match line for line, and our reader must agree with olefile
// about the edited file.
TEST_P(SignatureStream, OtherStreamsKeepTheirBytes) {
    const EditCase& c = GetParam();
    TempDir dir;
    const std::vector<std::string> before = OlefileWalk(qvt::test::DataPath(c.fixture));
    const fs::path path = MakeEdited(c, dir.Path());
    const std::vector<std::string> after = OlefileWalk(path);
    EXPECT_EQ(Others(after), before);
    EXPECT_EQ(OurWalk(path), after);
    const std::string* line = Line(after, "Quenda-30");
    if (c.edit == Edit::Destroy) {
        EXPECT_EQ(line, nullptr);
    } else {
        ASSERT_NE(line, nullptr);
        // The tabs on both sides make the size match as a whole field: a size of 100 looks for
        // "\t2\t100\t", which a stream of 1000 bytes does not contain.
        EXPECT_NE(line->find("\t2\t" + std::to_string(c.size) + "\t"), std::string::npos);
        ComPtr<IStorage> root = Open(path, STGM_READ | STGM_PRIORITY);
        EXPECT_EQ(GetStream(root.get(), u"Quenda-30"), Pattern(c.size, 30));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, SignatureStream, testing::ValuesIn(EditCases()),
                         [](const testing::TestParamInfo<EditCase>& info) {
                             // gtest accepts only letters, digits and underscores in a parameter
                             // name, and the names must be unique. Descriptions that differ in
                             // punctuation alone would therefore collide here.
                             std::string name = Describe(info.param);
                             for (char& ch : name) {
                                 // The cast matters because isalnum is undefined for negative
                                 // values, which a plain char can hold.
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             }
                             return name;
                         });

// CopyTo into another document, MoveElementTo and RenameElement inside one.
TEST(Elements, CopyMoveRename) {
    TempDir dir;
    const fs::path copy = dir.Path() / "copy.doc";
    {
        ComPtr<IStorage> source =
            Open(qvt::test::DataPath("fixture.doc"), STGM_READ | STGM_PRIORITY);
        ComPtr<IStorage> target = Create(copy, kWrite);
        ASSERT_TRUE(source && target);
        ComPtr<IStorage> sub;
        ASSERT_EQ(target->CreateStorage(u"Inside", kWrite, 0, 0, &sub), S_OK);
        // Zero excluded interfaces and no excluded names: the whole content of the source goes
        // into the substorage.
        ASSERT_EQ(source->CopyTo(0, nullptr, nullptr, sub.get()), S_OK);
    }
    std::vector<std::string> inside;
    for (const std::string& line : OlefileWalk(qvt::test::DataPath("fixture.doc"))) {
        // The copy sits one level down, so the expected lines are the fixture's with the parent's
        // name in front: a line starting "WordDocument" is expected to start
        // "Inside/WordDocument".
        inside.push_back("Inside/" + line);
    }
    std::vector<std::string> copied = OlefileWalk(copy);
    // Has to be fatal: erasing the first element of an empty vector is undefined.
    ASSERT_FALSE(copied.empty());
    copied.erase(copied.begin());  // the storage "Inside" itself
    EXPECT_EQ(copied, inside);
    {
        ComPtr<IStorage> root = Open(copy, kWrite);
        ComPtr<IStorage> sub;
        ASSERT_EQ(root->OpenStorage(u"Inside", nullptr, kWrite, nullptr, 0, &sub), S_OK);
        // The next steps build on each other. The move takes WordDocument out of "Inside", which
        // the DestroyElement below confirms. The copy leaves 1Table in place, so it can still be
        // renamed.
        EXPECT_EQ(sub->MoveElementTo(u"WordDocument", root.get(), u"Moved", STGMOVE_MOVE), S_OK);
        EXPECT_EQ(sub->MoveElementTo(u"1Table", root.get(), u"Copied", STGMOVE_COPY), S_OK);
        EXPECT_EQ(sub->RenameElement(u"1Table", u"Renamed"), S_OK);
        // The copied fixture already has a stream of this name. Both refused renames must leave
        // the element as "Renamed", which the listing below checks.
        EXPECT_EQ(sub->RenameElement(u"Renamed", u"\x01Ole"), STG_E_FILEALREADYEXISTS);
        EXPECT_EQ(sub->RenameElement(u"Renamed", u"bad/name"), STG_E_INVALIDNAME);
        EXPECT_EQ(sub->DestroyElement(u"WordDocument"), STG_E_FILENOTFOUND);
    }
    const std::vector<std::string> after = OlefileWalk(copy);
    const std::string* moved = Line(after, "Moved");
    const std::string* word = Line(inside, "Inside/WordDocument");
    ASSERT_TRUE(moved != nullptr && word != nullptr);
    // The two lines start with different paths, so the comparison begins at the first tab and
    // covers the remaining fields.
    EXPECT_EQ(moved->substr(moved->find('\t')), word->substr(word->find('\t')));
    EXPECT_NE(Line(after, "Copied"), nullptr);
    EXPECT_NE(Line(after, "Inside/Renamed"), nullptr);
    EXPECT_EQ(Line(after, "Inside/1Table"), nullptr);
    EXPECT_EQ(Line(after, "Inside/WordDocument"), nullptr);
    EXPECT_EQ(OurWalk(copy), after);
}

// ---- Transacted and direct mode --------------------------------------------------------------

enum class End { Release, Commit, RevertThenRelease, CommitThenWriteAndRevert };

struct ModeCase {
    const char* what;
    DWORD mode;
    End end;
    bool written;  // the new stream is in the file afterwards
};

// The inode number tells a file left alone from one replaced by a new file under the same name.
// The struct starts zeroed, so a failed stat gives 0.
ino_t Inode(const fs::path& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_ino;
}

class Modes : public testing::TestWithParam<ModeCase> {};

// Adds a stream of six bytes, ends the session as the case says, and reads the file again from
// disk. Whatever the ending, the other entries must be unchanged.
TEST_P(Modes, CommitAndRevert) {
    const ModeCase& c = GetParam();
    TempDir dir;
    const fs::path path = dir.Path() / "a.doc";
    fs::copy_file(qvt::test::DataPath("fixture.doc"), path);
    const std::vector<std::string> before = OlefileWalk(path);
    {
        ComPtr<IStorage> root = Open(path, c.mode);
        ASSERT_TRUE(root);
        ComPtr<IStream> stream;
        ASSERT_EQ(root->CreateStream(u"Quenda-30", kWrite, 0, 0, &stream), S_OK);
        ASSERT_EQ(stream->Write("signed", 6, nullptr), S_OK);
        switch (c.end) {
            case End::Release:
                break;
            case End::Commit:
                EXPECT_EQ(root->Commit(STGC_DEFAULT), S_OK);
                break;
            case End::RevertThenRelease:
                EXPECT_EQ(root->Revert(), S_OK);
                if ((c.mode & STGM_TRANSACTED) != 0) {
                    // Reverting a transacted root cuts off the elements opened from it: the stream
                    // object still exists but answers STG_E_REVERTED.
                    EXPECT_EQ(stream->Write("x", 1, nullptr), STG_E_REVERTED);
                }
                break;
            case End::CommitThenWriteAndRevert:
                EXPECT_EQ(root->Commit(STGC_DEFAULT), S_OK);
                // The stream outlives the commit and continues at offset 6, so this write would
                // make "signed-more". The revert returns to the last commit, and the file must
                // hold just "signed".
                EXPECT_EQ(stream->Write("-more", 5, nullptr), S_OK);
                EXPECT_EQ(root->Revert(), S_OK);
                break;
        }
    }
    const std::vector<std::string> after = OlefileWalk(path);
    EXPECT_EQ(Others(after), before) << c.what;
    EXPECT_EQ(Line(after, "Quenda-30") != nullptr, c.written) << c.what;
    if (c.written) {
        ComPtr<IStorage> root = Open(path, STGM_READ | STGM_PRIORITY);
        EXPECT_EQ(GetStream(root.get(), u"Quenda-30"), "signed") << c.what;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Modes,
    testing::Values(
        ModeCase{"direct release writes", kWrite, End::Release, true},
        ModeCase{"direct commit writes", kWrite, End::Commit, true},
        ModeCase{"transacted release drops", kWrite | STGM_TRANSACTED, End::Release, false},
        ModeCase{"transacted commit writes", kWrite | STGM_TRANSACTED, End::Commit, true},
        ModeCase{"transacted revert drops", kWrite | STGM_TRANSACTED, End::RevertThenRelease,
                 false},
        ModeCase{"transacted revert keeps the commit", kWrite | STGM_TRANSACTED,
                 End::CommitThenWriteAndRevert, true}));

// A commit that cannot be written answers why, so that the hosts say it as they say every
// failed write: past a file-size limit (the signal ignored, the write refused with EFBIG) the
// file is too large, never "a write fault" (an input/output error) or a full disk; the
// document on disk stays as it was.
TEST(Modes, ACommitThatCannotBeWrittenAnswersWhy) {
    TempDir dir;
    const fs::path path = dir.Path() / "a.doc";
    fs::copy_file(qvt::test::DataPath("fixture.doc"), path);
    const std::string before = ReadText(path);
    // Declared outside the scope so that the result is checked after the limit and the root are
    // gone.
    HRESULT committed = S_OK;
    {
        ComPtr<IStorage> root = Open(path, kWrite | STGM_TRANSACTED);
        ASSERT_TRUE(root);
        ASSERT_EQ(PutStream(root.get(), u"Quenda-30", Pattern(256 * 1024, 30)), S_OK);
        // Set after the stream is in place, so that the commit is what meets it. The headroom of
        // 4096 bytes cannot take the 262144 bytes added. Being declared last, the limit ends
        // before the root is released.
        const qvt::test::FileSizeLimit limit(before.size() + 4096);
        committed = root->Commit(STGC_DEFAULT);
    }
    EXPECT_EQ(committed, HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE));
    EXPECT_EQ(ReadText(path), before);
}

// Reading and then committing must leave the same inode, even for a root opened for writing. One
// small stream is enough to change it: a changed document arrives as a new file, not as an
// overwrite in place.
TEST(Modes, UnchangedDocumentIsNotRewritten) {
    TempDir dir;
    const fs::path path = dir.Path() / "a.doc";
    fs::copy_file(qvt::test::DataPath("fixture.doc"), path);
    const ino_t inode = Inode(path);
    {
        ComPtr<IStorage> root = Open(path, kWrite);
        ASSERT_TRUE(root);
        EXPECT_EQ(GetStream(root.get(), u"WordDocument").size(), 3631u);
        EXPECT_EQ(root->Commit(STGC_DEFAULT), S_OK);
    }
    EXPECT_EQ(Inode(path), inode);
    {
        ComPtr<IStorage> root = Open(path, kWrite);
        EXPECT_EQ(PutStream(root.get(), u"x", "y"), S_OK);
    }
    EXPECT_NE(Inode(path), inode);
    EXPECT_EQ(RedBlackCheck(path), "ok\n");
}

// ---- Sharing ---------------------------------------------------------------------------------

std::string ToolOpen(const fs::path& path, DWORD mode) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%X", static_cast<unsigned>(mode));
    const qvt::test::ToolResult result = RunTool({STORAGE_TOOL, "open", path.string(), hex});
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    return result.output;
}

// Must stay identical to the tool's own format, newline included: S_OK gives "0x00000000\n".
std::string HrText(HRESULT hr) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X\n", static_cast<unsigned>(hr));
    return text;
}

// "first" is held open while "second" is tried; "expected" is the answer to the second open.
struct ShareCase {
    const char* what;
    DWORD first;
    DWORD second;
    HRESULT expected;
};

// Names no share mode. As the table below shows, a priority reader does not keep out a writer that
// comes later, but is itself refused while a writer or an exclusive reader has the file.
constexpr DWORD kPriority = STGM_READ | STGM_PRIORITY;
constexpr DWORD kReader = STGM_READ | STGM_SHARE_DENY_WRITE;
constexpr DWORD kExclusiveReader = STGM_READ | STGM_SHARE_EXCLUSIVE;

class Sharing : public testing::TestWithParam<ShareCase> {};

// The second open in this process and in another one answer alike.
TEST_P(Sharing, SecondOpen) {
    const ShareCase& c = GetParam();
    TempDir dir;
    const fs::path path = dir.Path() / "a.doc";
    fs::copy_file(qvt::test::DataPath("fixture.doc"), path);
    ComPtr<IStorage> first = Open(path, c.first);
    ASSERT_TRUE(first) << c.what;
    HRESULT hr = S_OK;
    ComPtr<IStorage> second = Open(path, c.second, &hr);
    EXPECT_EQ(hr, c.expected) << c.what;
    // Released before the other process tries, so that the first open alone decides its answer.
    second.Reset();
    EXPECT_EQ(ToolOpen(path, c.second), HrText(c.expected)) << c.what;
    first.Reset();
    // With the first holder gone the same mode must succeed, which shows that a refusal came from
    // sharing and not from the mode itself.
    EXPECT_EQ(ToolOpen(path, c.second), HrText(S_OK)) << c.what;
}

// Order matters: a priority reader after a writer is refused, while a writer after a priority
// reader gets in.
INSTANTIATE_TEST_SUITE_P(
    Table, Sharing,
    testing::Values(
        ShareCase{"writer after writer", kWrite, kWrite, STG_E_SHAREVIOLATION},
        ShareCase{"reader after writer", kWrite, kReader, STG_E_SHAREVIOLATION},
        ShareCase{"priority reader after writer", kWrite, kPriority, STG_E_SHAREVIOLATION},
        ShareCase{"exclusive after exclusive", kExclusiveReader, kExclusiveReader,
                  STG_E_SHAREVIOLATION},
        ShareCase{"priority reader beside exclusive reader", kExclusiveReader, kPriority,
                  STG_E_SHAREVIOLATION},
        ShareCase{"writer after reader", kReader, kWrite, STG_E_SHAREVIOLATION},
        ShareCase{"reader after reader", kReader, kReader, S_OK},
        ShareCase{"priority reader after reader", kReader, kPriority, S_OK},
        ShareCase{"writer after priority reader", kPriority, kWrite, S_OK},
        ShareCase{"exclusive after priority reader", kPriority, kExclusiveReader, S_OK}));

// Writing a changed document can put a new file at the path, as the inode test above shows, so the
// exclusive hold has to cover the file that is there after the commit, for as long as the root
// lives.
TEST(Sharing, WriterKeepsTheFileAfterItsCommit) {
    TempDir dir;
    const fs::path path = dir.Path() / "a.doc";
    fs::copy_file(qvt::test::DataPath("fixture.doc"), path);
    ComPtr<IStorage> root = Open(path, kWrite | STGM_TRANSACTED);
    ASSERT_EQ(PutStream(root.get(), u"Quenda-30", "x"), S_OK);
    ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
    EXPECT_EQ(ToolOpen(path, kReader), HrText(STG_E_SHAREVIOLATION));
    // And its open elements go on.
    EXPECT_EQ(GetStream(root.get(), u"Quenda-30"), "x");
}

// Elements follow stricter rules than documents: one open at a time, even for reading, and always
// with STGM_SHARE_EXCLUSIVE. A second open answers STG_E_ACCESSDENIED, not the share violation a
// document gives.
TEST(Sharing, ElementOpenedTwice) {
    ComPtr<IStorage> root = Open(qvt::test::DataPath("fixture.doc"), kPriority);
    ASSERT_TRUE(root);
    ComPtr<IStream> first;
    ASSERT_EQ(root->OpenStream(u"WordDocument", nullptr, kExclusiveReader, 0, &first), S_OK);
    ComPtr<IStream> second;
    EXPECT_EQ(root->OpenStream(u"WordDocument", nullptr, kExclusiveReader, 0, &second),
              STG_E_ACCESSDENIED);
    // The share mode is refused as a flag, and that answer comes before the one about the element
    // being open already.
    EXPECT_EQ(root->OpenStream(u"WordDocument", nullptr, kReader, 0, &second), STG_E_INVALIDFLAG);
    first.Reset();
    // Succeeds as soon as the first stream is released, though the root stayed open throughout.
    EXPECT_EQ(root->OpenStream(u"WordDocument", nullptr, kExclusiveReader, 0, &second), S_OK);
    EXPECT_EQ(root->OpenStream(u"None", nullptr, kExclusiveReader, 0, &first), STG_E_FILENOTFOUND);
}

}  // namespace
}  // namespace qvt::storage::test
