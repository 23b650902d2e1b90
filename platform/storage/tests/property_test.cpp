// Property sets: what LibreOffice wrote, what we write (read back by olefile and LibreOffice)
// and the value types.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "StorageTestSupport.h"
#include "testing/Files.h"
#include "testing/Tool.h"

namespace qvt::storage::test {
namespace {

namespace fs = std::filesystem;
using qvt::test::RunTool;
using qvt::test::TempDir;

// Checks property sets from both sides: values go in and out through IPropertySetStorage and
// IPropertyStorage, and a Python script run as a separate process tells what the file holds. The
// tests open a set with OpenSet, address a property with ById or ByName, and compare it as text
// with ReadText8 or as a whole PROPVARIANT with SameValue. The kTypes table drives the writing and
// the reading loop of RoundTrip, which both number its rows from id 2, so the two loops must stay
// in step. Files that a test creates are written in an inner scope, so that the writer is released
// before the file is opened again.
constexpr DWORD kWrite = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
constexpr DWORD kReadSet = STGM_READ | STGM_SHARE_EXCLUSIVE;

// The code of Open goes out through hr and the returned pointer is null when the set could not be
// opened. Tests that expect a failure pass hr and check both; the others assert on the pointer
// before using it.
ComPtr<IPropertyStorage> OpenSet(IStorage* root, const FMTID& fmtid, DWORD mode,
                                 HRESULT* hr = nullptr) {
    ComPtr<IPropertySetStorage> sets;
    EXPECT_EQ(root->QueryInterface(IID_IPropertySetStorage, sets.OutVoid()), S_OK);
    ComPtr<IPropertyStorage> set;
    const HRESULT result = sets->Open(fmtid, mode, &set);
    if (hr != nullptr) *hr = result;
    return set;
}

// PROPSPEC holds a union, so ulKind has to agree with the member that is set: PRSPEC_PROPID goes
// with propid.
PROPSPEC ById(PROPID id) {
    PROPSPEC spec{};
    spec.ulKind = PRSPEC_PROPID;
    spec.propid = id;
    return spec;
}

// The spec borrows the name, so the string has to outlive it; the callers pass literals. The cast
// is there because lpwstr points to non-const characters, although the name is only an input for
// the lookup.
PROPSPEC ByName(const char16_t* name) {
    PROPSPEC spec{};
    spec.ulKind = PRSPEC_LPWSTR;
    spec.lpwstr = const_cast<LPOLESTR>(name);
    return spec;
}

// A property's value as text: VT_LPSTR and VT_BSTR values, or "<vt N>".
std::string ReadText8(IPropertyStorage* set, const PROPSPEC& spec) {
    PROPVARIANT v;
    PropVariantInit(&v);
    // A missing property answers S_FALSE, not an error code, so the test is for S_OK and not for
    // FAILED. Real errors become "<absent>" as well.
    if (set->ReadMultiple(1, &spec, &v) != S_OK) return "<absent>";
    std::string out;
    if (v.vt == VT_LPSTR) {
        out = v.pszVal;
    } else if (v.vt == VT_BSTR) {
        out = com::BstrToUtf8(v.bstrVal);
    } else {
        // The type number makes a mismatch readable: a VT_I4 property gives "<vt 3>", which cannot
        // equal an expected text by accident.
        out = "<vt " + std::to_string(v.vt) + ">";
    }
    // Releases the string that ReadMultiple allocated; out already holds its own copy.
    PropVariantClear(&v);
    return out;
}

// The texts that differ between the two fixtures. Manager and company are the same in both, so the
// test has them as literals.
struct FixtureProps {
    const char* fixture;
    const char* title;
    const char* subject;
    const char* author;
    const char* project;
};

class LibreOfficeProperties : public testing::TestWithParam<FixtureProps> {};

TEST_P(LibreOfficeProperties, ReadAsWritten) {
    const FixtureProps& c = GetParam();
    ComPtr<IStorage> root = Open(qvt::test::DataPath(c.fixture), STGM_READ | STGM_PRIORITY);
    ASSERT_TRUE(root);
    ComPtr<IPropertyStorage> summary = OpenSet(root.get(), FMTID_SummaryInformation, kReadSet);
    ASSERT_TRUE(summary);
    EXPECT_EQ(ReadText8(summary.get(), ById(PIDSI_TITLE)), c.title);
    EXPECT_EQ(ReadText8(summary.get(), ById(PIDSI_SUBJECT)), c.subject);
    EXPECT_EQ(ReadText8(summary.get(), ById(PIDSI_AUTHOR)), c.author);
    // LibreOffice keeps manager and company among the user-defined properties.
    ComPtr<IPropertyStorage> user = OpenSet(root.get(), FMTID_UserDefinedProperties, kReadSet);
    ASSERT_TRUE(user);
    EXPECT_EQ(ReadText8(user.get(), ByName(u"Manager")), "Mona Manager");
    // The set lists this property as "Company", so this lookup in capitals passes only if names
    // are matched without regard to case.
    EXPECT_EQ(ReadText8(user.get(), ByName(u"COMPANY")), "Quenda Test Company");
    EXPECT_EQ(ReadText8(user.get(), ByName(u"Project code")), c.project);
    // The fixtures must not hold this property yet: the test that adds it expects one additional
    // line in the reader's output.
    EXPECT_EQ(ReadText8(user.get(), ByName(u"Quenda-70")), "<absent>");
    ComPtr<IEnumSTATPROPSTG> names;
    ASSERT_EQ(user->Enum(&names), S_OK);
    std::vector<std::string> listed;
    STATPROPSTG st{};
    while (names->Next(1, &st, nullptr) == S_OK) {
        listed.push_back(st.lpwstrName != nullptr ? U8(st.lpwstrName) : "");
        EXPECT_EQ(st.vt, VT_LPSTR);
        // The enumerator allocates each name with the COM task allocator and leaves it to the
        // caller, so it is freed on each turn, before Next overwrites the pointer.
        CoTaskMemFree(st.lpwstrName);
    }
    // Compares the whole list, so an additional entry, such as the code page or the name
    // dictionary, would fail here just like a missing one. The order counts too.
    EXPECT_EQ(listed, (std::vector<std::string>{"Company", "Manager", "Project code"}));
    // The document summary set holds only its code page.
    ComPtr<IPropertyStorage> doc = OpenSet(root.get(), FMTID_DocSummaryInformation, kReadSet);
    ASSERT_TRUE(doc);
    PROPSPEC specs[2] = {ById(PIDDSI_MANAGER), ById(PIDDSI_COMPANY)};
    PROPVARIANT values[2];
    // With neither property present the call still succeeds, as S_FALSE, and marks the values
    // VT_EMPTY. The array is deliberately left without PropVariantInit, since ReadMultiple fills
    // each element itself.
    EXPECT_EQ(doc->ReadMultiple(2, specs, values), S_FALSE);
    EXPECT_EQ(values[0].vt, VT_EMPTY);
    // And the sets are listed.
    ComPtr<IPropertySetStorage> sets;
    ASSERT_EQ(root->QueryInterface(IID_IPropertySetStorage, sets.OutVoid()), S_OK);
    ComPtr<IEnumSTATPROPSETSTG> all;
    ASSERT_EQ(sets->Enum(&all), S_OK);
    STATPROPSETSTG set[4];
    ULONG fetched = 0;
    // Asks for four where three are expected, so that one set too many shows as fetched == 4. The
    // return code is not checked; the count decides.
    all->Next(4, set, &fetched);
    ASSERT_EQ(fetched, 3u);
    EXPECT_EQ(set[0].fmtid, FMTID_SummaryInformation);
    EXPECT_EQ(set[1].fmtid, FMTID_DocSummaryInformation);
    // The user-defined set counts as a set of its own, although it shares a stream with the
    // document summary set.
    EXPECT_EQ(set[2].fmtid, FMTID_UserDefinedProperties);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, LibreOfficeProperties,
    testing::Values(FixtureProps{"fixture.doc", "Quenda fixture title", "Quenda fixture subject",
                                 "Alice Author", "Wombat-7"},
                    FixtureProps{"fixture.xls", "Quenda sheet title", "Quenda sheet subject",
                                 "Bob Author", "Wombat-8"}));

// Gives the script's listing of one property stream, one line for each property. A non-zero exit
// is recorded as a failure with the command and its result, and the output is still returned for
// the comparison that follows.
std::string Props(const fs::path& document, const char* stream) {
    const std::vector<std::string> argv{"/usr/bin/python3",
                                        qvt::test::DataPath("olefile_props.py").string(),
                                        document.string(), stream};
    const qvt::test::ToolResult result = RunTool(argv);
    EXPECT_EQ(result.exitCode, 0) << qvt::test::Describe(argv, result);
    return result.output;
}

TEST(UserDefinedProperty, WrittenAndReadBackByOlefile) {
    TempDir dir;
    const fs::path path = dir.Path() / "signed.doc";
    fs::copy_file(qvt::test::DataPath("fixture.doc"), path);
    // The walk and both listings are taken before the write, because the test compares the same
    // file with its own earlier state.
    const std::vector<std::string> walk = OlefileWalk(path);
    const std::string summaryBefore = Props(path, "\x05SummaryInformation");
    // The literal is split after \x05 because a hex escape takes as many hex digits as follow, and
    // the D of "Document" is one. "\x05SummaryInformation" needs no split, as S is not a hex
    // digit.
    const std::string before = Props(path,
                                     "\x05"
                                     "DocumentSummaryInformation");
    WriteQuenda70(path, "MIIB signature \xc3\xa9");
    const std::string after = Props(path,
                                    "\x05"
                                    "DocumentSummaryInformation");
    // The old listing must come back unchanged with one line added at its end: the set's FMTID,
    // property id 5, the name, type 30 (VT_LPSTR) and the UTF-8 value.
    EXPECT_EQ(after, before +
                         "D5CDD505-2E9C-101B-9397-08002B2CF9AE\t5\tQuenda-70\t30\t"
                         "MIIB signature \xc3\xa9\n");
    EXPECT_EQ(Props(path, "\x05SummaryInformation"), summaryBefore);
    // Every other stream keeps its bytes.
    auto others = [](std::vector<std::string> lines) {
        lines.erase(std::remove_if(lines.begin(), lines.end(),
                                   [](const std::string& l) {
                                       // The walk shows the control character as the four
                                       // characters \x05, hence the doubled backslash. This stream
                                       // is left out of the comparison because the new property is
                                       // stored in it.
                                       return l.rfind("\\x05DocumentSummary", 0) == 0;
                                   }),
                    lines.end());
        return lines;
    };
    EXPECT_EQ(others(OlefileWalk(path)), others(walk));
    ComPtr<IStorage> root = Open(path, STGM_READ | STGM_PRIORITY);
    ComPtr<IPropertyStorage> user = OpenSet(root.get(), FMTID_UserDefinedProperties, kReadSet);
    // Looks the property up in lower case, although it was written as "Quenda-70".
    EXPECT_EQ(ReadText8(user.get(), ByName(u"quenda-70")), "MIIB signature \xc3\xa9");
    EXPECT_EQ(ReadText8(user.get(), ByName(u"Manager")), "Mona Manager");
}

// ---- Value types -----------------------------------------------------------------------------

constexpr FMTID kOwnSet = com::MakeGuid("{8F2A5B9C-1D3E-4F60-A7B8-C9D0E1F2A3B4}");

// One row for each value type. make builds a new value on each call, so the writing and the
// reading loop never share one; being a plain function pointer, it accepts only lambdas without
// captures.
struct TypeCase {
    const char* what;
    PROPVARIANT (*make)();
    std::string python;  // the value as olefile_props.py shows it
};

// PropVariantInit clears the whole value, so with only the type set, numbers are 0 and pointers
// null until the caller fills them in.
PROPVARIANT Empty(VARTYPE vt) {
    PROPVARIANT v;
    PropVariantInit(&v);
    v.vt = vt;
    return v;
}

// Compares the types first, then only the union member that the type selects. A type without a
// case counts as different, so a new row in kTypes also needs a case here.
bool SameValue(const PROPVARIANT& a, const PROPVARIANT& b) {
    if (a.vt != b.vt) return false;
    switch (a.vt) {
        case VT_EMPTY:
        case VT_NULL:
            return true;
        case VT_I2:
            return a.iVal == b.iVal;
        case VT_BOOL:
            return a.boolVal == b.boolVal;
        case VT_I4:
            return a.lVal == b.lVal;
        case VT_R4:
            return a.fltVal == b.fltVal;
        case VT_R8:
            return a.dblVal == b.dblVal;
        case VT_FILETIME:
            return a.filetime.dwLowDateTime == b.filetime.dwLowDateTime &&
                   a.filetime.dwHighDateTime == b.filetime.dwHighDateTime;
        case VT_LPSTR:
            return std::strcmp(a.pszVal, b.pszVal) == 0;
        case VT_LPWSTR:
            return std::u16string(a.pwszVal) == std::u16string(b.pwszVal);
        case VT_BSTR:
            return com::BstrToUtf8(a.bstrVal) == com::BstrToUtf8(b.bstrVal);
        case VT_BLOB:
            // The sizes are compared first, which keeps memcmp from reading past the shorter blob.
            return a.blob.cbSize == b.blob.cbSize &&
                   std::memcmp(a.blob.pBlobData, b.blob.pBlobData, a.blob.cbSize) == 0;
        case VT_CF:
            // cbSize counts the four bytes of the format tag as well as the data, so only cbSize -
            // 4 bytes are compared: for kClip 7 - 4 = 3.
            return a.pclipdata->cbSize == b.pclipdata->cbSize &&
                   a.pclipdata->ulClipFmt == b.pclipdata->ulClipFmt &&
                   std::memcmp(a.pclipdata->pClipData, b.pclipdata->pClipData,
                               a.pclipdata->cbSize - 4) == 0;
        default:
            return false;
    }
}

// Ends in a zero byte so that a blob handled as a zero-terminated string would come back too
// short. The clipboard value uses only the first three bytes.
BYTE kBytes[] = {1, 2, 3, 0xFE, 0};
CLIPDATA kClip{4 + 3, -1, kBytes};
// "Grüße" in UTF-8. The literal is split before the e, which would otherwise be read as a further
// digit of \x9f.
char kText[] =
    "Gr\xc3\xbc\xc3\x9f"
    "e";
char16_t kWide[] = u"wide \u00e9";

// The position of a row sets its property id: the first gets 2 and the thirteenth, "cf", gets 14.
// The last field is the reader's type number, a tab and the value as text.
const TypeCase kTypes[] = {
    {"empty", [] { return Empty(VT_EMPTY); }, "0\t"},
    {"null", [] { return Empty(VT_NULL); }, "1\t"},
    {"i2",
     [] {
         PROPVARIANT v = Empty(VT_I2);
         v.iVal = -1234;
         return v;
     },
     "2\t-1234"},
    {"i4",
     [] {
         PROPVARIANT v = Empty(VT_I4);
         v.lVal = -123456789;
         return v;
     },
     "3\t-123456789"},
    {"r4",
     [] {
         PROPVARIANT v = Empty(VT_R4);
         v.fltVal = 1.5f;
         return v;
     },
     "4\t1.5"},
    {"r8",
     [] {
         PROPVARIANT v = Empty(VT_R8);
         v.dblVal = -2.25;
         return v;
     },
     "5\t-2.25"},
    {"bool",
     [] {
         PROPVARIANT v = Empty(VT_BOOL);
         v.boolVal = VARIANT_TRUE;
         return v;
     },
     "11\tTRUE"},
    {"bstr",
     [] {
         PROPVARIANT v = Empty(VT_BSTR);
         // The only row that allocates, so both loops clear VT_BSTR values and no others. The
         // remaining pointer rows refer to static buffers, which PropVariantClear would try to
         // free.
         v.bstrVal = com::AllocBstrFromUtf8(kText);
         return v;
     },
     "8\tGr\xc3\xbc\xc3\x9f"
     "e"},
    {"lpstr",
     [] {
         PROPVARIANT v = Empty(VT_LPSTR);
         v.pszVal = kText;
         return v;
     },
     "30\tGr\xc3\xbc\xc3\x9f"
     "e"},
    {"lpwstr",
     [] {
         PROPVARIANT v = Empty(VT_LPWSTR);
         v.pwszVal = kWide;
         return v;
     },
     "31\twide \xc3\xa9"},
    {"filetime",
     [] {
         PROPVARIANT v = Empty(VT_FILETIME);
         // The low half comes first in FILETIME, so these two parts form the 64-bit number
         // 0x01D2345689ABCDEF that the reader shows in decimal.
         v.filetime = {0x89ABCDEF, 0x01D23456};
         return v;
     },
     "64\t" + std::to_string(0x01D2345689ABCDEFull)},
    {"blob",
     [] {
         PROPVARIANT v = Empty(VT_BLOB);
         v.blob = {5, kBytes};
         return v;
     },
     "65\t010203fe00"},
    {"cf",
     [] {
         PROPVARIANT v = Empty(VT_CF);
         v.pclipdata = &kClip;
         return v;
     },
     "71\t-1:0102"
     "03"},
};

// The parameter is the code page of the set; 1200 stands for a Unicode set.
class ValueTypes : public testing::TestWithParam<uint16_t> {};

// Each value type, in a Unicode set and in sets of the UTF-8 and Windows-1252 code pages:
// read back by us and by the Python reader.
TEST_P(ValueTypes, RoundTrip) {
    const uint16_t codePage = GetParam();
    TempDir dir;
    const fs::path path = dir.Path() / "types.doc";
    {
        // The block releases the set and the root before the file is opened again below; this root
        // holds it for exclusive writing.
        ComPtr<IStorage> root = Create(path, kWrite);
        ASSERT_TRUE(root);
        ComPtr<IPropertySetStorage> sets;
        ASSERT_EQ(root->QueryInterface(IID_IPropertySetStorage, sets.OutVoid()), S_OK);
        ComPtr<IPropertyStorage> set;
        ASSERT_EQ(sets->Create(kOwnSet, nullptr, codePage == 1200 ? 0 : PROPSETFLAG_ANSI,
                               kWrite | STGM_CREATE, &set),
                  S_OK);
        // The code page goes in before any string, because it decides how the strings of an ANSI
        // set are encoded.
        PROPSPEC cpSpec = ById(PID_CODEPAGE);
        PROPVARIANT cp = Empty(VT_I2);
        // VT_I2 is signed, so 65001 is stored as 65001 - 65536 = -535. The expected text below
        // makes the same cast.
        cp.iVal = static_cast<SHORT>(codePage);
        ASSERT_EQ(set->WriteMultiple(1, &cpSpec, &cp, PID_FIRST_USABLE), S_OK);
        PROPID id = 2;
        for (const TypeCase& c : kTypes) {
            PROPSPEC spec = ById(id++);
            PROPVARIANT v = c.make();
            EXPECT_EQ(set->WriteMultiple(1, &spec, &v, PID_FIRST_USABLE), S_OK) << c.what;
            if (v.vt == VT_BSTR) PropVariantClear(&v);
        }
        // Gives a name to an id that has no value. The name must come back through
        // ReadPropertyNames, while the reader's expected listing has no line for id 100.
        PROPID named = 100;
        LPOLESTR name = const_cast<LPOLESTR>(u"N\u00e4me");
        ASSERT_EQ(set->WritePropertyNames(1, &named, &name), S_OK);
    }
    ComPtr<IStorage> root = Open(path, STGM_READ | STGM_PRIORITY);
    ComPtr<IPropertyStorage> set = OpenSet(root.get(), kOwnSet, kReadSet);
    ASSERT_TRUE(set);
    PROPID id = 2;
    std::string expected = "8F2A5B9C-1D3E-4F60-A7B8-C9D0E1F2A3B4\t1\t\t2\t" +
                           std::to_string(static_cast<SHORT>(codePage)) + "\n";
    for (const TypeCase& c : kTypes) {
        PROPSPEC spec = ById(id);
        PROPVARIANT read;
        EXPECT_EQ(set->ReadMultiple(1, &spec, &read), S_OK) << c.what;
        PROPVARIANT want = c.make();
        EXPECT_TRUE(SameValue(read, want)) << c.what;
        if (want.vt == VT_BSTR) PropVariantClear(&want);
        PROPVARIANT copy;
        // The copy is compared while the original is still alive, then each is cleared by itself.
        // A copy that shared a pointer with the original would be freed twice here.
        ASSERT_EQ(PropVariantCopy(&copy, &read), S_OK);
        EXPECT_TRUE(SameValue(read, copy)) << c.what;
        PropVariantClear(&copy);
        PropVariantClear(&read);
        expected += "8F2A5B9C-1D3E-4F60-A7B8-C9D0E1F2A3B4\t" + std::to_string(id) + "\t\t" +
                    c.python + "\n";
        ++id;
    }
    PROPID named = 100;
    LPOLESTR name = nullptr;
    ASSERT_EQ(set->ReadPropertyNames(1, &named, &name), S_OK);
    EXPECT_EQ(U8(name), "N\xc3\xa4me");
    CoTaskMemFree(name);
    // The stream name of [MS-OLEPS] §2.25 for this FMTID, as olefile lists it.
    const std::vector<std::string> lines = OlefileWalk(path);
    ASSERT_EQ(lines.size(), 1u);
    const std::string stream = lines[0].substr(0, lines[0].find('\t'));
    // Four characters for the escaped \x05 and 26 for the FMTID: 128 bits at 5 bits a character
    // need 26.
    EXPECT_EQ(stream.size(), 4u + 26u) << stream;
    EXPECT_EQ(stream.rfind("\\x05", 0), 0u);
    // Turns the escaped name back into the real one, with a single byte 5 in place of the four
    // characters, since the script is given the stream's actual name.
    std::string raw = "\x05" + stream.substr(4);
    EXPECT_EQ(Props(path, raw.c_str()), expected);
}

INSTANTIATE_TEST_SUITE_P(CodePages, ValueTypes, testing::Values(1200, 65001, 1252));

TEST(PropertySets, ReadOnlyAndMissing) {
    TempDir dir;
    const fs::path path = dir.Path() / "a.doc";
    fs::copy_file(qvt::test::DataPath("fixture.doc"), path);
    ComPtr<IStorage> root = Open(path, STGM_READ | STGM_PRIORITY);
    HRESULT hr = S_OK;
    EXPECT_FALSE(OpenSet(root.get(), kOwnSet, kReadSet, &hr));
    EXPECT_EQ(hr, STG_E_FILENOTFOUND);
    // The root was opened for reading, so asking for a writable set is refused at Open, before any
    // property is touched.
    EXPECT_FALSE(OpenSet(root.get(), FMTID_UserDefinedProperties, kWrite, &hr));
    EXPECT_EQ(hr, STG_E_ACCESSDENIED);
    ComPtr<IPropertyStorage> set = OpenSet(root.get(), FMTID_UserDefinedProperties, kReadSet);
    PROPSPEC spec = ByName(u"Manager");
    PROPVARIANT v = Empty(VT_I4);
    // The set itself opened for reading, so here the refusal comes from the write. The value's
    // type plays no part in the expected code.
    EXPECT_EQ(set->WriteMultiple(1, &spec, &v, PID_FIRST_USABLE), STG_E_ACCESSDENIED);
}

}  // namespace
}  // namespace qvt::storage::test
