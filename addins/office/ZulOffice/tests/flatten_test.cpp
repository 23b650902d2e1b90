// The flattened image against an independent reference: tests/data/flatten_image.py builds
// the image from olefile's reading of the same document. LibreOffice's documents, documents
// made here with the elements whose edges matter, the signature stream left out, and the
// workbook's write-access record.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "FlattenStorage.h"
#include "StorageTestSupport.h"
#include "testing/Files.h"
#include "testing/Tool.h"
#include "ui/testing/scripted_test.h"
#include "win/files.h"

namespace qvt::zuloffice {
namespace {

namespace fs = std::filesystem;
using com::ComPtr;
using storage::test::Create;
using storage::test::Open;
using storage::test::Pattern;
using storage::test::PutStream;

// The fixtures are shared and read in place; a test that changes one works on a Copy.
const fs::path kFixtures = STORAGE_FIXTURES;

// Holds the two ways to an image, ours and the Python reference. Each writes to its own file in
// the temporary folder and returns the bytes, so tests compare plain strings, and a later call may
// overwrite the file without harm to an earlier result.
class FlattenTest : public ui::testing::ScriptedTest {
protected:
    // Our image of the document, or "" with *hr set when flattening failed.
    std::string OurImage(const fs::path& document, bool workbook, HRESULT* hr = nullptr) {
        ComPtr<IStorage> root = Open(document, STGM_READ | STGM_PRIORITY);
        EXPECT_TRUE(root) << document;
        if (!root) return {};
        const fs::path image = folder_.Path() / "image.bin";
        // Truncated on opening, because one test makes several images under this name and a
        // shorter one must not keep the tail of the last.
        win::UniqueFd out(::open(image.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        const HRESULT flattened = FlattenStorage(0, root.get(), out.Get(), workbook);
        if (hr != nullptr) *hr = flattened;
        // A partly written image is never returned: on failure the result is empty, whatever
        // reached the file.
        return SUCCEEDED(flattened) ? qvt::test::ReadText(image) : std::string();
    }

    std::string ReferenceImage(const fs::path& document, bool workbook) {
        const fs::path image = folder_.Path() / "reference.bin";
        std::vector<std::string> argv{"/usr/bin/python3",
                                      qvt::test::DataPath("flatten_image.py").string(),
                                      document.string(), image.string()};
        if (workbook) argv.push_back("--workbook");
        const qvt::test::ToolResult result = qvt::test::RunTool(argv);
        EXPECT_EQ(result.exitCode, 0) << qvt::test::Describe(argv, result);
        return qvt::test::ReadText(image);
    }

    // Gives the test a copy it may write to.
    fs::path Copy(const char* fixture) {
        const fs::path copy = folder_.Path() / fixture;
        fs::copy_file(kFixtures / fixture, copy, fs::copy_options::overwrite_existing);
        return copy;
    }

    qvt::test::TempDir folder_{"zuloffice-flatten"};
};

TEST_F(FlattenTest, LibreOfficeDocumentsGiveTheReferenceImage) {
    for (const char* fixture : {"fixture.doc", "fixture.xls"}) {
        for (const bool workbook : {false, true}) {
            SCOPED_TRACE(std::string(fixture) + (workbook ? " as a workbook" : ""));
            const std::string ours = OurImage(kFixtures / fixture, workbook);
            // An empty string is also how OurImage reports failure, so equality with the reference
            // alone would not be enough.
            EXPECT_FALSE(ours.empty());
            EXPECT_EQ(ours, ReferenceImage(kFixtures / fixture, workbook));
        }
    }
}

// Takes the image before any signature, then adds, replaces and finally respells the stream. The
// first two must leave the image as it was; the last must change it.
TEST_F(FlattenTest, TheSignatureStreamIsLeftOutAndAnotherCaseIsNot) {
    const fs::path document = Copy("fixture.doc");
    const std::string unsigned_ = OurImage(document, false);
    {
        // The inner block closes the exclusively opened document before OurImage opens it again.
        // The blocks below do the same.
        ComPtr<IStorage> root = Open(document, STGM_READWRITE | STGM_SHARE_EXCLUSIVE);
        ASSERT_EQ(PutStream(root.get(), u"Quenda-30", Pattern(70000, 1)), S_OK);
    }
    EXPECT_EQ(OurImage(document, false), unsigned_) << "added";
    {
        ComPtr<IStorage> root = Open(document, STGM_READWRITE | STGM_SHARE_EXCLUSIVE);
        // From 70000 bytes down to 300 the stream crosses the 4096-byte limit under which a
        // compound file keeps streams in its mini stream, so both kinds of storage are covered.
        ASSERT_EQ(PutStream(root.get(), u"Quenda-30", Pattern(300, 2)), S_OK);
    }
    EXPECT_EQ(OurImage(document, false), unsigned_) << "replaced";
    {
        ComPtr<IStorage> root = Open(document, STGM_READWRITE | STGM_SHARE_EXCLUSIVE);
        // The name is left out only when it matches exactly: in lower case it is an ordinary
        // stream, and the reference agrees.
        ASSERT_EQ(PutStream(root.get(), u"quenda-30", Pattern(10, 3)), S_OK);
    }
    const std::string other = OurImage(document, false);
    EXPECT_NE(other, unsigned_);
    EXPECT_EQ(other, ReferenceImage(document, false));
}

// Documents made here: what each holds besides one stream "A", and the size the image must
// have (header 40, name record, stream record 16 or class record 20, the bytes).
struct MadeCase {
    // More than a label: the test looks for "152" in it to decide whether the workbook flag must
    // change the image, so no other case may contain that number.
    const char* name;
    // Adds the case's element to the open root, beside "A". An ASSERT that fails inside leaves
    // only this function, and the test goes on to compare.
    void (*make)(IStorage* root);
    bool workbook;
    size_t imageSize;
};

void EmptyStream(IStorage* root) { ASSERT_EQ(PutStream(root, u"E", ""), S_OK); }
// Exactly 65536 bytes, the edge where a reader working in chunks of that size meets the end of the
// stream just as a chunk is full.
void FullChunk(IStorage* root) { ASSERT_EQ(PutStream(root, u"F", Pattern(65536, 4)), S_OK); }
// Has no children, so the image gets its header, name and class record and nothing below them.
void EmptySubStorage(IStorage* root) {
    ComPtr<IStorage> sub;
    ASSERT_EQ(root->CreateStorage(u"Sub", STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0,
                                  &sub),
              S_OK);
    ASSERT_EQ(sub->SetClass(qvt::com::MakeGuid("{00020906-0000-0000-C000-000000000046}")), S_OK);
    ASSERT_EQ(sub->SetStateBits(0x5, 0xFFFFFFFF), S_OK);
}
// The odd capitals here and in the next maker show that the workbook stream is found whatever its
// case.
void Workbook151(IStorage* root) { ASSERT_EQ(PutStream(root, u"wORKbOOK", Pattern(151, 5)), S_OK); }
void Workbook152(IStorage* root) { ASSERT_EQ(PutStream(root, u"WorkBook", Pattern(152, 6)), S_OK); }

// The name record is a 4-byte field and the UTF-16 name with its terminator, 4 bytes for "A"; the
// total is 65.
constexpr size_t kStreamA = 40 + 4 + 4 + 16 + 1;  // "A" with one byte
// The name takes two bytes a character, terminator included: StreamOf(8, 151) is 40 + 4 + 18 + 16
// + 151 = 229.
constexpr size_t StreamOf(size_t characters, size_t bytes) {
    return 40 + 4 + 2 * (characters + 1) + 16 + bytes;
}

// The root itself adds nothing to the sizes. The empty stream comes to 65 + 64 = 129 bytes, the
// sub-storage to 65 + 72 = 137, and the two workbook lengths to 294 and 295.
const MadeCase kMadeCases[] = {
    {"empty stream", EmptyStream, false, kStreamA + StreamOf(1, 0)},
    {"a stream of one full chunk", FullChunk, false, kStreamA + StreamOf(1, 65536)},
    {"empty sub-storage", EmptySubStorage, false, kStreamA + 40 + 4 + 8 + 20},
    {"workbook of 151 bytes", Workbook151, true, kStreamA + StreamOf(8, 151)},
    {"workbook of 152 bytes", Workbook152, false, kStreamA + StreamOf(8, 152)},
    {"workbook of 152 bytes, neutralised", Workbook152, true, kStreamA + StreamOf(8, 152)},
};

class MadeDocumentTest : public FlattenTest, public ::testing::WithParamInterface<MadeCase> {};

TEST_P(MadeDocumentTest, GivesTheReferenceImage) {
    const MadeCase& c = GetParam();
    const fs::path document = folder_.Path() / "made.doc";
    {
        ComPtr<IStorage> root =
            Create(document, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE);
        ASSERT_TRUE(root);
        ASSERT_EQ(PutStream(root.get(), u"A", "a"), S_OK);
        c.make(root.get());
    }
    const std::string ours = OurImage(document, c.workbook);
    // Checked apart from the reference, so an error shared by both implementations would still
    // show in the length.
    EXPECT_EQ(ours.size(), c.imageSize);
    EXPECT_EQ(ours, ReferenceImage(document, c.workbook));
    // The workbook's neutral bytes change the image only from 152 bytes on.
    EXPECT_EQ(ours == OurImage(document, !c.workbook),
              std::string(c.name).find("152") == std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Elements, MadeDocumentTest, ::testing::ValuesIn(kMadeCases),
                         [](const auto& info) {
                             // googletest takes only letters, digits and underscores in these
                             // names and wants them unique. "empty sub-storage" becomes
                             // emptysubstorage; names that differ only in punctuation would
                             // collide.
                             std::string name;
                             for (const char ch : std::string(info.param.name)) {
                                 if (std::isalnum(static_cast<unsigned char>(ch))) name += ch;
                             }
                             return name;
                         });

TEST_F(FlattenTest, AnElementThatCannotBeReadFailsTheWholeImage) {
    const fs::path document = folder_.Path() / "corrupt.doc";
    // Long enough to lie in ordinary sectors and not in the mini stream, so the starting sector
    // changed below counts sectors of the file.
    const std::string bytes = Pattern(70000, 7);
    {
        ComPtr<IStorage> root =
            Create(document, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE);
        ASSERT_TRUE(root);
        ASSERT_EQ(PutStream(root.get(), u"Broken", bytes), S_OK);
        // A readable stream beside the broken one: the image must fail as a whole, not come out
        // with this stream alone.
        ASSERT_EQ(PutStream(root.get(), u"Z", "z"), S_OK);
    }
    // The stream's chain starts beyond the end of the file: its directory entry (found by its
    // name) gets another starting sector.
    std::string file = qvt::test::ReadText(document);
    // The name as the directory holds it, in UTF-16 with the low byte first. The length is given
    // because the text is full of zero bytes and would otherwise end after "B".
    const std::string name("B\0r\0o\0k\0e\0n\0", 12);
    const size_t entry = file.find(name);
    ASSERT_NE(entry, std::string::npos);
    // A file of 71680 bytes has 140 blocks of 512, so the chain would start at sector 240, well
    // past the end.
    const uint32_t beyond = static_cast<uint32_t>(file.size() / 512 + 100);
    // A directory entry begins with its name and keeps the starting sector at offset 116, so the
    // offset counts from where the name was found.
    std::memcpy(&file[entry + 116], &beyond, sizeof beyond);
    qvt::test::WriteFile(document, file);

    script().ExpectMessageBox("Internal operation on Document failed", IDOK);
    HRESULT hr = S_OK;
    EXPECT_EQ(OurImage(document, false, &hr), "");
    EXPECT_EQ(hr, E_FAIL);
    ASSERT_EQ(ui::ShownMessageBoxes().size(), 1u);
    EXPECT_EQ(ui::ShownMessageBoxes()[0].caption, "MS Office Add-In Message");
}

// Takes the image both ways, changes only the user name, and takes both again: the workbook image
// must stay, the other must change.
TEST_F(FlattenTest, TheWorkbookUserNameIsNotSignedWhenTheDocumentIsAWorkbook) {
    const fs::path document = Copy("fixture.xls");
    const std::string asWorkbook = OurImage(document, true);
    const std::string asOther = OurImage(document, false);
    // Another user saves the workbook: the write-access record (at 36, its text from 40)
    // names them, rewritten in place through olefile.
    const std::string rename = R"(
import sys, olefile
ole = olefile.OleFileIO(sys.argv[1], write_mode=True)
data = bytearray(ole.openstream("Workbook").read())
assert data[36:38] == b"\x5c\x00", "no write-access record"
name = b"Somebody Else"
data[40:42] = len(name).to_bytes(2, "little")
data[42] = 0
data[43:152] = name.ljust(109, b" ")
ole.write_stream("Workbook", bytes(data))
ole.close()
)";
    // The script replaces the length at 40, the byte at 42 and the text from 43 to 151, padded
    // with spaces to 109 bytes. The stream keeps its size, which olefile requires when it writes
    // in place.
    const std::vector<std::string> argv{"/usr/bin/python3", "-c", rename, document.string()};
    const qvt::test::ToolResult result = qvt::test::RunTool(argv);
    ASSERT_EQ(result.exitCode, 0) << qvt::test::Describe(argv, result);
    EXPECT_EQ(OurImage(document, true), asWorkbook);
    // Shows that the new name really reached the file; without it, an edit that did nothing would
    // pass the check above.
    EXPECT_NE(OurImage(document, false), asOther);
}

}  // namespace
}  // namespace qvt::zuloffice
