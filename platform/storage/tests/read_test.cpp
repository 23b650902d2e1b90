// Reading: the LibreOffice fixtures as olefile reads them, the codes of StgOpenStorage and
// StgIsStorageFile, and hostile files.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "StorageTestSupport.h"
#include "testing/Files.h"

namespace qvt::storage::test {
namespace {

namespace fs = std::filesystem;
using qvt::test::ReadFile;
using qvt::test::TempDir;
using qvt::test::WriteFile;

// Tests the reading side in three ways: the fixtures are walked and compared with olefile's walk,
// a table pairs files and modes with the codes expected for opening them, and damaged documents
// must give an error code. For the damaged ones, MakeLayout writes a good document and loads its
// bytes into a Layout, a case patches some header, FAT or directory fields, and OpenWalkRead
// returns the first failure it meets. The patches name fixed sectors, so they depend on the order
// and sizes of the streams that MakeLayout writes.
constexpr DWORD kRead = STGM_READ | STGM_SHARE_DENY_WRITE;
constexpr DWORD kWrite = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;

class FixtureRead : public testing::TestWithParam<const char*> {};

TEST_P(FixtureRead, OurWalkEqualsOlefile) {
    TempDir dir;
    const fs::path copy = dir.Path() / GetParam();
    fs::copy_file(qvt::test::DataPath(GetParam()), copy);
    const std::vector<std::string> ours = OurWalk(copy);
    // Without this, two walks that both came back empty would count as equal.
    ASSERT_FALSE(ours.empty());
    EXPECT_EQ(ours, OlefileWalk(copy));
}

INSTANTIATE_TEST_SUITE_P(LibreOffice, FixtureRead, testing::Values("fixture.doc", "fixture.xls"));

TEST(StorageOpen, RootStatNamesThePathAndTheEntry) {
    TempDir dir;
    const fs::path copy = dir.Path() / "fixture.doc";
    fs::copy_file(qvt::test::DataPath("fixture.doc"), copy);
    ComPtr<IStorage> root = Open(copy, STGM_READ | STGM_PRIORITY);
    ASSERT_TRUE(root);
    STATSTG st{};
    ASSERT_EQ(root->Stat(&st, STATFLAG_DEFAULT), S_OK);
    // The root reports the path it was opened by, not the name of its directory entry. The string
    // belongs to the caller, who frees it.
    EXPECT_EQ(U8(st.pwcsName), copy.string());
    CoTaskMemFree(st.pwcsName);
    EXPECT_EQ(st.type, STGTY_STORAGE);
    EXPECT_EQ(st.grfMode, STGM_READ | STGM_PRIORITY);

    ComPtr<IStream> stream;
    ASSERT_EQ(
        root->OpenStream(u"WordDocument", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &stream),
        S_OK);
    // With STATFLAG_NONAME no name is allocated, so pwcsName is null and there is nothing to free
    // this time.
    ASSERT_EQ(stream->Stat(&st, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(st.pwcsName, nullptr);
    EXPECT_EQ(st.type, STGTY_STREAM);
    EXPECT_EQ(st.cbSize.QuadPart, 3631u);
    // Reading through the end gives what is there, then nothing.
    LARGE_INTEGER to{};
    // Ten bytes back from the end of 3631 is position 3621.
    to.QuadPart = -10;
    ULARGE_INTEGER at{};
    ASSERT_EQ(stream->Seek(to, STREAM_SEEK_END, &at), S_OK);
    EXPECT_EQ(at.QuadPart, 3621u);
    char buffer[64];
    ULONG got = 0;
    // Asking for 64 bytes with 10 left is a success with a short count. At the end of the stream
    // the next read also answers S_OK, with 0 bytes, so callers must look at the count and not at
    // the code.
    ASSERT_EQ(stream->Read(buffer, sizeof buffer, &got), S_OK);
    EXPECT_EQ(got, 10u);
    ASSERT_EQ(stream->Read(buffer, sizeof buffer, &got), S_OK);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(stream->LockRegion({}, {}, 0), STG_E_INVALIDFUNCTION);
    EXPECT_EQ(stream->UnlockRegion({}, {}, 0), STG_E_INVALIDFUNCTION);
    // Writing through a read-only open is refused.
    EXPECT_EQ(stream->Write("x", 1, nullptr), STG_E_ACCESSDENIED);
}

TEST(StorageOpen, EnumeratorSkipResetAndClone) {
    ComPtr<IStorage> root = Open(qvt::test::DataPath("fixture.xls"), STGM_READ | STGM_PRIORITY);
    ASSERT_TRUE(root);
    ComPtr<IEnumSTATSTG> elements;
    ASSERT_EQ(root->EnumElements(0, nullptr, 0, &elements), S_OK);
    STATSTG st[8] = {};
    ULONG fetched = 0;
    // Five elements for a request of eight: S_FALSE says that fewer came than were asked for, and
    // the five are still valid and owned by the caller.
    EXPECT_EQ(elements->Next(8, st, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 5u);
    std::vector<std::string> all;
    for (ULONG i = 0; i < fetched; ++i) {
        all.push_back(U8(st[i].pwcsName));
        CoTaskMemFree(st[i].pwcsName);
    }
    // Entries come in the sort order of compound files, shorter names first: 4 characters, then 8
    // and 8, then 19 and 27. Among equal lengths the characters decide, so \x01 comes before W.
    EXPECT_EQ(all, (std::vector<std::string>{"\x01Ole",
                                             "\x01"
                                             "CompObj",
                                             "Workbook", "\x05SummaryInformation",
                                             "\x05"
                                             "DocumentSummaryInformation"}));
    ASSERT_EQ(elements->Reset(), S_OK);
    EXPECT_EQ(elements->Skip(2), S_OK);
    ComPtr<IEnumSTATSTG> clone;
    // The clone takes over the position after the two skipped entries and then moves by itself:
    // both enumerators give "Workbook", which would fail if one advanced the other.
    ASSERT_EQ(elements->Clone(&clone), S_OK);
    for (IEnumSTATSTG* e : {elements.get(), clone.get()}) {
        ASSERT_EQ(e->Next(1, st, nullptr), S_OK);
        EXPECT_EQ(U8(st[0].pwcsName), "Workbook");
        CoTaskMemFree(st[0].pwcsName);
    }
    // Three of the five entries are behind by now, so only two of the five to skip are left and
    // the answer is S_FALSE.
    EXPECT_EQ(elements->Skip(5), S_FALSE);
}

// One file and mode with two expected codes: open for opening it as a storage, isStorage for
// StgIsStorageFile. They are kept apart because a damaged header fails the first and still passes
// the second.
struct OpenCase {
    const char* what;
    std::string content;  // "" with missing: no file
    bool missing;
    const char* name;  // relative to the test folder
    DWORD mode;
    HRESULT open;
    HRESULT isStorage;
};

std::string FixtureBytes() {
    const auto bytes = ReadFile(qvt::test::DataPath("fixture.doc"));
    return std::string(bytes.begin(), bytes.end());
}

class OpenCodes : public testing::TestWithParam<OpenCase> {};

TEST_P(OpenCodes, AsWindowsAnswers) {
    const OpenCase& c = GetParam();
    TempDir dir;
    const fs::path path = dir.Path() / c.name;
    if (!c.missing) WriteFile(path, c.content);
    HRESULT hr = S_OK;
    ComPtr<IStorage> root = Open(path, c.mode, &hr);
    EXPECT_EQ(hr, c.open) << c.what;
    // The pointer must be null exactly when the expected code is a failure.
    EXPECT_EQ(root == nullptr, FAILED(c.open)) << c.what;
    EXPECT_EQ(StgIsStorageFile(U16(path.string()).c_str()), c.isStorage) << c.what;
}

// Takes the bytes by value, so the caller's string stays as it was. The position must lie inside
// the string, as operator[] does not check it.
std::string WithByte(std::string bytes, size_t at, uint8_t value) {
    bytes[at] = static_cast<char>(value);
    return bytes;
}

// The damaged headers keep the signature in their first eight bytes, which is why StgIsStorageFile
// still says S_OK for them. The patched bytes are the major version at 26 (3 or 4 are valid), the
// byte order mark at 28 and the sector shift at 30, where 10 would mean 1024-byte sectors. The
// last two rows have a good file and a bad mode, so the mode alone makes the open fail.
INSTANTIATE_TEST_SUITE_P(
    Table, OpenCodes,
    testing::Values(
        OpenCase{"compound file", FixtureBytes(), false, "a.doc", kRead, S_OK, S_OK},
        OpenCase{"missing file", "", true, "none.doc", kRead, STG_E_FILENOTFOUND,
                 STG_E_FILENOTFOUND},
        OpenCase{"missing folder", "", true, "none/none.doc", kRead, STG_E_PATHNOTFOUND,
                 STG_E_PATHNOTFOUND},
        OpenCase{"text file", "not a compound file at all", false, "a.txt", kRead,
                 STG_E_FILEALREADYEXISTS, S_FALSE},
        OpenCase{"empty file", "", false, "empty.doc", kWrite, STG_E_FILEALREADYEXISTS, S_FALSE},
        OpenCase{"header cut short", FixtureBytes().substr(0, 300), false, "a.doc", kRead,
                 STG_E_INVALIDHEADER, S_OK},
        OpenCase{"byte order", WithByte(FixtureBytes(), 28, 0xFF), false, "a.doc", kRead,
                 STG_E_INVALIDHEADER, S_OK},
        OpenCase{"sector shift", WithByte(FixtureBytes(), 30, 10), false, "a.doc", kRead,
                 STG_E_INVALIDHEADER, S_OK},
        OpenCase{"version 5", WithByte(FixtureBytes(), 26, 5), false, "a.doc", kRead,
                 STG_E_INVALIDHEADER, S_OK},
        OpenCase{"access 3", FixtureBytes(), false, "a.doc", 3, STG_E_INVALIDFLAG, S_OK},
        OpenCase{"priority write", FixtureBytes(), false, "a.doc", STGM_READWRITE | STGM_PRIORITY,
                 STG_E_INVALIDFLAG, S_OK}),
    [](const testing::TestParamInfo<OpenCase>& info) {
        // Test names may not contain spaces, so "byte order" becomes "byte_order". Two rows must
        // not end up with the same name.
        std::string name = info.param.what;
        for (char& c : name) {
            // isalnum is undefined for negative values, which a plain char can have, hence the
            // cast.
            if (!isalnum(static_cast<unsigned char>(c))) c = '_';
        }
        return name;
    });

// ---- Hostile files ---------------------------------------------------------------------------

// A version-3 document of known layout: "Big" (130,000 bytes: sectors 0 to 253), "Small"
// (100 bytes in the mini stream) and the storage "Sub" holding "Inner".
struct Layout {
    std::string bytes;
    uint32_t dirStart = 0;
    uint32_t fatSector = 0;
    // memcpy works at any offset, aligned or not. The fields are little-endian on disk and are
    // taken over as they are, so this relies on a little-endian machine.
    uint32_t Get32(size_t at) const {
        uint32_t v = 0;
        std::memcpy(&v, bytes.data() + at, 4);
        return v;
    }
    void Put32(size_t at, uint32_t v) { std::memcpy(bytes.data() + at, &v, 4); }
    // The header fills the first 512 bytes, so sector 0 starts at 512 and sector 10 at 11 * 512 =
    // 5632.
    size_t SectorOffset(uint32_t sector) const { return (size_t{sector} + 1) * 512; }
    // Entry id of a name (searched in the directory's first sectors).
    size_t Entry(std::u16string_view name) const {
        // Four entries of 128 bytes fit in a sector, so id 5 is the second entry of the second
        // directory sector. The sectors are taken to follow one another; the chain is not
        // consulted. The result is the entry's byte offset in the file, to which callers add a
        // field offset: 64 name length, 68 left sibling, 76 child, 116 start sector, 120 size.
        for (size_t id = 0; id < 16; ++id) {
            const size_t at =
                SectorOffset(dirStart + static_cast<uint32_t>(id / 4)) + (id % 4) * 128;
            // The two zero bytes after the name must match too, so that a longer name with the
            // same beginning is not taken for it.
            if (std::memcmp(bytes.data() + at, name.data(), name.size() * 2) == 0 &&
                bytes[at + name.size() * 2] == 0 && bytes[at + name.size() * 2 + 1] == 0) {
                return at;
            }
        }
        ADD_FAILURE() << "no entry";
        return 0;
    }
    // A FAT sector holds 128 entries, so entry 200, at 800 bytes, already lies in the sector after
    // the first one. This is right only while the FAT sectors up to there are adjacent.
    size_t FatEntry(uint32_t sector) const { return SectorOffset(fatSector) + 4 * size_t{sector}; }
};

Layout MakeLayout(const fs::path& folder) {
    const fs::path path = folder / "layout.doc";
    {
        // The block ends the writer's hold on the file before the bytes are read back.
        ComPtr<IStorage> root = Create(path, kWrite | STGM_CREATE);
        EXPECT_TRUE(root);
        // Written first so that it gets the sectors from 0 on: 130,000 / 512 is a little under
        // 254. The chain cases patch entries 5 and 200, which must belong to this stream.
        EXPECT_EQ(PutStream(root.get(), u"Big", Pattern(130000, 1)), S_OK);
        // Under the 4096-byte limit, so the stream goes to the mini stream and has its chain in
        // the mini FAT.
        EXPECT_EQ(PutStream(root.get(), u"Small", Pattern(100, 2)), S_OK);
        ComPtr<IStorage> sub;
        EXPECT_EQ(root->CreateStorage(u"Sub", kWrite, 0, 0, &sub), S_OK);
        EXPECT_EQ(PutStream(sub.get(), u"Inner", Pattern(10, 3)), S_OK);
    }
    Layout layout;
    const auto bytes = ReadFile(path);
    layout.bytes.assign(bytes.begin(), bytes.end());
    // Header offset 48 holds the first directory sector and offset 76 the first entry of the FAT
    // sector list.
    layout.dirStart = layout.Get32(48);
    layout.fatSector = layout.Get32(76);
    return layout;
}

// Opens the document, walks it and reads every stream: the first failure.
HRESULT OpenWalkRead(const fs::path& path) {
    HRESULT hr = S_OK;
    ComPtr<IStorage> root = Open(path, kRead, &hr);
    if (FAILED(hr)) return hr;
    // Storages still to visit are kept on a list and not in recursive calls, so deep nesting does
    // not use up the call stack.
    std::vector<ComPtr<IStorage>> pending{root};
    while (!pending.empty()) {
        ComPtr<IStorage> storage = pending.back();
        pending.pop_back();
        ComPtr<IEnumSTATSTG> elements;
        hr = storage->EnumElements(0, nullptr, 0, &elements);
        if (FAILED(hr)) return hr;
        STATSTG st{};
        while (elements->Next(1, &st, nullptr) == S_OK) {
            // The name is copied before it is freed, because opening the element below still needs
            // it.
            const std::u16string name(st.pwcsName);
            CoTaskMemFree(st.pwcsName);
            if (st.type == STGTY_STORAGE) {
                ComPtr<IStorage> sub;
                hr = storage->OpenStorage(name.c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE,
                                          nullptr, 0, &sub);
                if (FAILED(hr)) return hr;
                pending.push_back(sub);
            } else {
                // Only the code matters here; the content is dropped.
                GetStream(storage.get(), name, &hr);
                if (FAILED(hr)) return hr;
            }
        }
    }
    return S_OK;
}

// spoil changes the layout's bytes in place, and expected is the code that OpenWalkRead must then
// return.
struct HostileCase {
    const char* what;
    void (*spoil)(Layout&);
    HRESULT expected;
};

class Hostile : public testing::TestWithParam<HostileCase> {};

TEST_P(Hostile, AnswersCodesNeverCrashes) {
    TempDir dir;
    Layout layout = MakeLayout(dir.Path());
    const fs::path good = dir.Path() / "layout.doc";
    // The untouched document has to pass first, so that a failure further down can only come from
    // the patch.
    ASSERT_EQ(OpenWalkRead(good), S_OK);
    GetParam().spoil(layout);
    const fs::path bad = dir.Path() / "bad.doc";
    // The patched bytes go to a second file; layout.doc stays as it was written.
    WriteFile(bad, layout.bytes);
    EXPECT_EQ(OpenWalkRead(bad), GetParam().expected);
}

// Most chain cases bend "Big", whose entry 5 should lead to 6. Set to 2, it loops through 2 to 5;
// 900000 lies outside the file; 0xFFFFFFFE marks the end of a chain and leaves six sectors for
// 130,000 bytes. DirectoryCycle sets the child of "Sub" to entry 0, the root, so the tree contains
// itself.
INSTANTIATE_TEST_SUITE_P(
    Table, Hostile,
    testing::Values(
        HostileCase{"ChainLoops", [](Layout& l) { l.Put32(l.FatEntry(5), 2); },
                    STG_E_DOCFILECORRUPT},
        HostileCase{"ChainLoopsIntoItsRun", [](Layout& l) { l.Put32(l.FatEntry(200), 100); },
                    STG_E_DOCFILECORRUPT},
        HostileCase{"MiniChainLoops",
                    [](Layout& l) {
                        // Reads the start of "Small" in the mini FAT, finds the first mini FAT
                        // sector through header offset 60, and makes that entry point to itself.
                        const uint32_t first = l.Get32(l.Entry(u"Small") + 116);
                        l.Put32(l.SectorOffset(l.Get32(60)) + 4 * size_t{first}, first);
                    },
                    STG_E_DOCFILECORRUPT},
        HostileCase{"ChainLeavesFile", [](Layout& l) { l.Put32(l.FatEntry(5), 900000); },
                    STG_E_DOCFILECORRUPT},
        HostileCase{"ChainEndsEarly", [](Layout& l) { l.Put32(l.FatEntry(5), 0xFFFFFFFE); },
                    STG_E_DOCFILECORRUPT},
        HostileCase{"SizeBeyondFile", [](Layout& l) { l.Put32(l.Entry(u"Big") + 120, 0x7FFFFFF0); },
                    STG_E_DOCFILECORRUPT},
        HostileCase{"MiniChainPastMiniStream",
                    [](Layout& l) { l.Put32(l.Entry(u"Small") + 116, 5000); },
                    STG_E_DOCFILECORRUPT},
        HostileCase{"DirectoryCycle", [](Layout& l) { l.Put32(l.Entry(u"Sub") + 76, 0); },
                    STG_E_DOCFILECORRUPT},
        HostileCase{"SiblingLoop",
                    [](Layout& l) {
                        const size_t inner = l.Entry(u"Inner");
                        // Sibling fields hold entry ids, so the byte offset is turned back into
                        // one: the distance from the start of the directory divided by 128.
                        const uint32_t self =
                            static_cast<uint32_t>((inner - l.SectorOffset(l.dirStart)) / 128);
                        l.Put32(inner + 68, self);
                    },
                    STG_E_DOCFILECORRUPT},
        HostileCase{"DirectoryChainLoops",
                    [](Layout& l) { l.Put32(l.FatEntry(l.dirStart), l.dirStart); },
                    STG_E_DOCFILECORRUPT},
        HostileCase{"DifatLoops",
                    [](Layout& l) {
                        // 237 FAT sectors claimed: 109 in the header and the rest in a DIFAT
                        // chain whose sector points back at itself.
                        for (size_t i = 1; i < 109; ++i) l.Put32(76 + 4 * i, l.fatSector);
                        // 237 less the 109 in the header leaves 128, one more than the 127 a DIFAT
                        // sector can list, so a reader has to follow the link to a second sector.
                        // Offset 44 holds the FAT sector count, 68 the first DIFAT sector and 72
                        // their number.
                        l.Put32(44, 237);
                        l.Put32(68, 10);
                        l.Put32(72, 2);
                        for (size_t i = 0; i < 127; ++i) {
                            l.Put32(l.SectorOffset(10) + 4 * i, l.fatSector);
                        }
                        // The last four bytes of a DIFAT sector name the next one; here that is
                        // sector 10 again.
                        l.Put32(l.SectorOffset(10) + 508, 10);
                    },
                    STG_E_DOCFILECORRUPT},
        HostileCase{"FatClaimsMoreThanFile", [](Layout& l) { l.Put32(44, 0x10000000); },
                    STG_E_DOCFILECORRUPT},
        HostileCase{"FatSectorOutsideFile", [](Layout& l) { l.Put32(76, 900000); },
                    STG_E_DOCFILECORRUPT},
        HostileCase{"NameLengthOdd", [](Layout& l) { l.bytes[l.Entry(u"Small") + 64] = 65; },
                    STG_E_DOCFILECORRUPT},
        HostileCase{"Truncated", [](Layout& l) { l.bytes.resize(60000); }, STG_E_DOCFILECORRUPT}),
    [](const testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.what); });

// A chain check that failed part way leaves no trace: "Inner" is made to start inside the
// chain of "Big" and to claim one sector more than that chain has; "Big" then still reads.
TEST(HostileChains, FailedChainLeavesTheOthersReadable) {
    TempDir dir;
    Layout layout = MakeLayout(dir.Path());
    const size_t inner = layout.Entry(u"Inner");
    layout.Put32(inner + 116, 100);
    // From sector 100 to 253 the chain has 154 sectors, and this size needs 155, or 79,360 bytes.
    // That is also above the 4096-byte limit, so the start is looked up in the FAT and not in the
    // mini FAT.
    layout.Put32(inner + 120, (254 - 100 + 1) * 512);
    const fs::path bad = dir.Path() / "bad.doc";
    WriteFile(bad, layout.bytes);
    ComPtr<IStorage> root = Open(bad, kRead);
    // The document still opens, because the damage concerns one stream only and is expected to
    // show when that stream is read.
    ASSERT_TRUE(root);
    ComPtr<IStorage> sub;
    ASSERT_EQ(
        root->OpenStorage(u"Sub", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, &sub),
        S_OK);
    HRESULT hr = S_OK;
    GetStream(sub.get(), u"Inner", &hr);
    EXPECT_EQ(hr, STG_E_DOCFILECORRUPT);
    // Must come after the failed read: sectors 100 to 253 were just visited for "Inner", and marks
    // left on them would make this chain look shared.
    EXPECT_EQ(GetStream(root.get(), u"Big", &hr), Pattern(130000, 1));
    EXPECT_EQ(hr, S_OK);
}

// Every stream's chain is checked again after a revert, against the same file.
TEST(HostileChains, ChainsReadAgainAfterRevert) {
    TempDir dir;
    MakeLayout(dir.Path());
    const fs::path path = dir.Path() / "layout.doc";
    ComPtr<IStorage> root = Open(path, kWrite | STGM_TRANSACTED);
    ASSERT_TRUE(root);
    // The second round reads through the same root after a revert. Nothing was changed, so both
    // rounds must give the same bytes.
    for (int round = 0; round < 2; ++round) {
        HRESULT hr = S_OK;
        EXPECT_EQ(GetStream(root.get(), u"Big", &hr), Pattern(130000, 1)) << round;
        EXPECT_EQ(hr, S_OK) << round;
        EXPECT_EQ(GetStream(root.get(), u"Small", &hr), Pattern(100, 2)) << round;
        EXPECT_EQ(hr, S_OK) << round;
        ASSERT_EQ(root->Revert(), S_OK);
    }
}

// The FAT is read as chains need it, through a cache of a few FAT pieces (8 MiB of a file of
// 512-byte sectors): a walk over a larger stream ("A", 9 MiB) passes through more pieces than
// the cache holds, so that the piece of the small stream "0" before it is read again for it.
TEST(LargeDocument, ChainsAcrossManyFatPieces) {
    TempDir dir;
    const fs::path path = dir.Path() / "large.doc";
    // 9 MiB are 18,432 sectors and need 144 FAT sectors, more than the 109 the header can list, so
    // the DIFAT chain is used as well.
    const std::string large = Pattern(9u << 20, 4);
    // Above 4096 bytes, so that this stream too has its chain in the FAT and not in the mini FAT.
    const std::string small = Pattern(8192, 5);
    {
        ComPtr<IStorage> root = Create(path, kWrite | STGM_CREATE);
        ASSERT_TRUE(root);
        ASSERT_EQ(PutStream(root.get(), u"A", large), S_OK);
        ASSERT_EQ(PutStream(root.get(), u"0", small), S_OK);
    }
    ComPtr<IStorage> root = Open(path, kRead);
    ASSERT_TRUE(root);
    HRESULT hr = S_OK;
    // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of 9 MiB.
    EXPECT_TRUE(GetStream(root.get(), u"A", &hr) == large);
    EXPECT_EQ(hr, S_OK);
    // Read after the large stream on purpose: by then the walk over "A" has gone through the
    // cache.
    EXPECT_EQ(GetStream(root.get(), u"0", &hr), small);
    EXPECT_EQ(hr, S_OK);
}

}  // namespace
}  // namespace qvt::storage::test
