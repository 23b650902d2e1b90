// The engine's conversions and whole-file routines: results, last-error codes, and that a
// failed write never damages the file it was to replace.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/Conversions.h"
#include "testing/Files.h"
#include "win/files.h"

namespace qvt::engine {
namespace {

namespace fs = std::filesystem;
using qvt::test::ReadText;
using qvt::test::TempDir;
using qvt::test::WriteFile;

// Each value is a Win32 code in HRESULT form: 0x8007 in the high half and the code in the low one,
// so 0x80070050 carries 80.
constexpr DWORD kNotFound = 0x80070002;
constexpr DWORD kInvalidData = 0x8007000D;
constexpr DWORD kExists = 0x80070050;
constexpr DWORD kInvalidArg = 0x80070057;

// Whether anything but the named files is in the folder (a temporary file left behind).
bool OnlyFiles(const fs::path& folder, std::initializer_list<std::string> names) {
    // The loop rules out strangers and the count rules out absentees: an empty folder passes the
    // loop but gives 0 against 1 for {"signed.qvt"}. The names must differ from one another, or
    // the count cannot match.
    size_t count = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        ++count;
        if (std::find(names.begin(), names.end(), entry.path().filename()) == names.end()) {
            return false;
        }
    }
    return count == names.size();
}

// Only the low 16 bits of a Win32 code survive, so 0x12345 becomes 0x80072345. Zero stays zero,
// and a code with its high bit already set is kept. The function returns false even for code 0.
TEST(HresultLastError, Win32CodesBecomeHresultsOthersStay) {
    const struct {
        DWORD code;
        DWORD expected;
    } cases[] = {
        {2, 0x80070002}, {80, 0x80070050}, {0x12345, 0x80072345}, {0, 0}, {0x80004005, 0x80004005}};
    for (const auto& c : cases) {
        EXPECT_FALSE(SetLastErrorAsHresult(c.code));
        EXPECT_EQ(GetLastError(), c.expected) << std::hex << c.code;
    }
}

// One row of the table below. `error` is compared only when the write fails, so its 0 in the
// successful rows is just a filler.
struct WriteCase {
    const char* name;
    const char* before;  // the file's contents before, or null for no file
    BOOL overwrite;
    bool ok;
    DWORD error;        // the last error on failure
    const char* after;  // the file's contents after
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// WriteCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

class WriteBlobTest : public ::testing::TestWithParam<WriteCase> {};

TEST_P(WriteBlobTest, WritesOrRefusesAndKeepsTheOldFileWhole) {
    const WriteCase& c = GetParam();
    const TempDir dir;
    const fs::path file = dir.Path() / "signed.qvt";
    // Null and "" are different cases: null leaves the folder empty, while "" creates a file of
    // zero bytes. The EmptyOldFileRefused row depends on this, as it shows that existence and not
    // size decides the refusal.
    if (c.before != nullptr) WriteFile(file, std::string_view(c.before));
    const std::string data = "new contents";
    const bool ok = WriteBlobToFile(file.c_str(), reinterpret_cast<const BYTE*>(data.data()),
                                    static_cast<DWORD>(data.size()), c.overwrite);
    EXPECT_EQ(ok, c.ok);
    // This tests the returned value and not `c.ok`, so a row that fails unexpectedly also reports
    // its error code, against the expected 0.
    if (!ok) {
        EXPECT_EQ(GetLastError(), c.error);
    }
    EXPECT_EQ(ReadText(file), c.after);
    EXPECT_TRUE(OnlyFiles(dir.Path(), {"signed.qvt"}));
}

// The lambda turns each row's name into part of the test name, so the names must be unique and
// made of characters GoogleTest accepts there.
INSTANTIATE_TEST_SUITE_P(
    Table, WriteBlobTest,
    ::testing::Values(WriteCase{"NewFile", nullptr, FALSE, true, 0, "new contents"},
                      WriteCase{"OverwriteAllowed", "old", TRUE, true, 0, "new contents"},
                      WriteCase{"OverwriteRefused", "old", FALSE, false, kExists, "old"},
                      WriteCase{"EmptyOldFileRefused", "", FALSE, false, kExists, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WriteBlob, NewFileIsADocumentOfTheUser) {
    const TempDir dir;
    const fs::path file = dir.Path() / "out.qvt";
    // The mask belongs to the whole process. It is put back before the first ASSERT, which could
    // leave the test early and pass 027 on to later tests.
    const mode_t before = ::umask(027);
    const BYTE byte = 0x30;
    const bool ok = WriteBlobToFile(file.c_str(), &byte, 1, FALSE);
    ::umask(before);
    ASSERT_TRUE(ok);
    struct stat status {};
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    // 0666 with the bits of 027 removed is 0640. A temporary file keeping the private 0600 that
    // mkstemp gives would fail here.
    EXPECT_EQ(status.st_mode & 0777, 0640u);
}

TEST(WriteBlob, MissingFolderIsFileNotFound) {
    const TempDir dir;
    const BYTE byte = 0;
    // Overwriting is allowed, so the failure can come only from the absent folder "none" and not
    // from a refusal to replace.
    EXPECT_FALSE(WriteBlobToFile((dir.Path() / "none" / "x").c_str(), &byte, 1, TRUE));
    EXPECT_EQ(GetLastError(), kNotFound);
}

// A write cut short by the file-size limit (as a full disk would) fails with invalid data and
// leaves the old container exactly as it was, with no temporary file beside it.
TEST(WriteBlob, InterruptedWriteLeavesTheOldFileWhole) {
    const TempDir dir;
    const fs::path file = dir.Path() / "signed.qvt";
    WriteFile(file, std::string_view("the signed container"));
    const std::string large(64 * 1024, 'x');

    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    struct rlimit small = old;
    // Only the soft limit is lowered, to a sixteenth of the 64 KiB to be written. The hard limit
    // stays, so the process may raise the soft one again afterwards.
    small.rlim_cur = 4096;
    // By default SIGXFSZ ends the process. While it is ignored, the write that passes the limit
    // returns an error instead, which the routine can then handle.
    auto* previous = ::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The result is only stored here. The limit and the signal handler are restored before
    // anything is checked, because both apply to the whole process, the test's own output
    // included.
    const bool ok = WriteBlobToFile(file.c_str(), reinterpret_cast<const BYTE*>(large.data()),
                                    static_cast<DWORD>(large.size()), TRUE);
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, previous);

    EXPECT_FALSE(ok);
    EXPECT_EQ(GetLastError(), kInvalidData);
    EXPECT_EQ(ReadText(file), "the signed container");
    EXPECT_TRUE(OnlyFiles(dir.Path(), {"signed.qvt"}));
}

TEST(ReadBlob, WholeFileEmptyFileAndErrors) {
    const TempDir dir;
    // The explicit length keeps the bytes after the embedded zero; without it the view would end
    // after "a".
    WriteFile(dir.Path() / "three", std::string_view("a\0b", 3));
    WriteFile(dir.Path() / "empty", std::string_view());
    fs::create_directory(dir.Path() / "folder");

    BYTE* buffer = nullptr;
    DWORD length = 0;
    ASSERT_TRUE(ReadBlobFromFile((dir.Path() / "three").c_str(), &buffer, &length));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), length), std::string("a\0b", 3));
    std::free(buffer);

    // `buffer` still holds the address just freed, so the null expected below shows that reading
    // an empty file clears the pointer.
    ASSERT_TRUE(ReadBlobFromFile((dir.Path() / "empty").c_str(), &buffer, &length));
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(buffer, nullptr);

    const struct {
        const char* name;
        DWORD error;
    } failures[] = {{"missing", kNotFound}, {"folder", kInvalidData}};
    for (const auto& f : failures) {
        // The address of `length` is just a convenient non-null value. A failed read that left the
        // pointer alone would hand its caller something to free by mistake.
        buffer = reinterpret_cast<BYTE*>(&length);  // must be cleared
        EXPECT_FALSE(ReadBlobFromFile((dir.Path() / f.name).c_str(), &buffer, &length));
        EXPECT_EQ(GetLastError(), f.error) << f.name;
        EXPECT_EQ(buffer, nullptr) << f.name;
    }
}

TEST(ByteStrings, ByteLengthNotCharacterCount) {
    // BSTR characters take two bytes, so a conversion going by character count would see one
    // character here and lose the "z".
    const com::Bstr three = com::Bstr::FromBytes("xyz", 3);  // one and a half characters
    BYTE* buffer = nullptr;
    DWORD length = 0;
    ASSERT_TRUE(BSTRToBlob(three.get(), &buffer, &length));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), length), "xyz");
    std::free(buffer);

    const com::Bstr copy = com::Bstr::Attach(DupByteBSTR(three.get()));
    EXPECT_EQ(copy.Bytes(), "xyz");
    EXPECT_EQ(DupByteBSTR(nullptr), nullptr);

    EXPECT_FALSE(BSTRToBlob(nullptr, &buffer, &length));
    EXPECT_EQ(GetLastError(), kInvalidArg);
    EXPECT_FALSE(BSTRToBlob(three.get(), nullptr, &length));
    EXPECT_EQ(GetLastError(), kInvalidArg);

    com::Bstr held = com::Bstr::FromUtf8("old");
    const BYTE bytes[] = {0, 1, 2, 3, 4};
    // The call releases the string it finds in `slot`, so `held` has to give up its ownership
    // first. Otherwise the same string would be freed twice.
    BSTR slot = held.Detach();
    ASSERT_TRUE(BytesToBSTR(&slot, bytes, sizeof bytes));  // the old string is released
    held = com::Bstr::Attach(slot);
    EXPECT_EQ(held.Bytes(), std::string("\0\1\2\3\4", 5));
}

TEST(Texts, AnsiAndWideRoundTrip) {
    // The narrow text is UTF-8: the bytes C3 AB become the single character U+00EB, and the way
    // back must give the same two bytes.
    const com::Bstr wide = com::Bstr::Attach(AnsiToBSTR("Zo\xC3\xAB S\xC3\xA9gal"));
    EXPECT_EQ(wide.View(), u"Zo\u00eb S\u00e9gal");
    char* narrow = BSTRToAnsi(wide.get());
    ASSERT_NE(narrow, nullptr);
    EXPECT_STREQ(narrow, "Zo\xC3\xAB S\xC3\xA9gal");
    std::free(narrow);
    EXPECT_EQ(AnsiToBSTR(nullptr), nullptr);
    EXPECT_EQ(BSTRToAnsi(nullptr), nullptr);
}

TEST(BstrList, ArrayOfCopiesInOrderAndEmptyArray) {
    const com::Bstr a = com::Bstr::FromUtf8("first"), b = com::Bstr::FromBytes("\0\1", 2);
    const BSTR list[] = {a.get(), b.get()};
    // Count 0 must still give a real array, with bounds 0 and -1, and not an empty VARIANT.
    for (const LONG count : {0, 2}) {
        VARIANT v;
        VariantInit(&v);
        ASSERT_EQ(BstrListToSafeArray(list, count, &v), S_OK);
        EXPECT_EQ(v.vt, VT_ARRAY | VT_BSTR);
        // Neither start value is ever expected (the upper bound should be -1 or 1), so a bound
        // that was not written fails the check.
        LONG lower = -1, upper = -2;
        SafeArrayGetLBound(v.parray, 1, &lower);
        SafeArrayGetUBound(v.parray, 1, &upper);
        EXPECT_EQ(lower, 0);
        EXPECT_EQ(upper, count - 1);
        for (LONG i = 0; i < count; ++i) {
            BSTR element = nullptr;
            ASSERT_EQ(SafeArrayGetElement(v.parray, &i, &element), S_OK);
            EXPECT_NE(element, list[i]);  // a copy
            EXPECT_EQ(com::BstrBytes(element), com::BstrBytes(list[i]));
            // SafeArrayGetElement hands out its own copy of a string element, which the caller
            // frees; VariantClear below frees the array's copy.
            SysFreeString(element);
        }
        VariantClear(&v);
    }
    EXPECT_EQ(BstrListToSafeArray(nullptr, 1, nullptr), E_INVALIDARG);
}

// Blobs and BSTR byte strings: the bytes and their count pass both ways; a borrowed blob
// points into the string, a copied one owns its bytes.
TEST(DataBlobConversions, BytesAndCountPassBothWays) {
    const std::string bytes("\0\1zul\xff", 6);
    BSTR string = com::AllocBstrFromBytes(bytes.data(), bytes.size());
    BYTE stale = 0;  // what a blob held before
    for (const bool copy : {false, true}) {
        SCOPED_TRACE(copy);
        // Both fields start with stale values, so the checks also show that each of them is
        // overwritten.
        ZUL_DATA_BLOB blob{9, &stale};
        BSTRToDataBlob(string, &blob, copy);
        ASSERT_EQ(blob.cbData, bytes.size());
        EXPECT_EQ(std::string(reinterpret_cast<char*>(blob.pbData), blob.cbData), bytes);
        EXPECT_EQ(blob.pbData == reinterpret_cast<BYTE*>(string), !copy);
        BSTR back = DataBlobToBSTR(&blob);
        EXPECT_EQ(com::BstrBytes(back), bytes);
        SysFreeString(back);
        // Only the copied bytes belong to the blob. The borrowed ones are part of `string`, which
        // therefore has to live until after the loop.
        if (copy) std::free(blob.pbData);
    }
    SysFreeString(string);

    ZUL_DATA_BLOB empty{5, &stale};
    BSTRToDataBlob(nullptr, &empty, true);
    EXPECT_EQ(empty.cbData, 0u);
    EXPECT_EQ(empty.pbData, nullptr);
    BSTRToDataBlob(nullptr, nullptr, true);  // nothing to fill
    EXPECT_EQ(DataBlobToBSTR(nullptr), nullptr);
    // A count without bytes gives no string at all, rather than one of three undefined bytes.
    ZUL_DATA_BLOB noBytes{3, nullptr};
    EXPECT_EQ(DataBlobToBSTR(&noBytes), nullptr);
}

}  // namespace
}  // namespace qvt::engine
