// The owned registry key: opening and creating, typed reads that tell an absent value from
// one of another type and from an error, typed writes, and deleting values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/SystemRoot.h"
#include "win/reg_key.h"

namespace qvt::win::test {
namespace {

// Copies one BYTE per character and adds no terminator. The length comes from the view, so a
// std::string built with a length keeps its zeros: std::string("abc\0", 4) gives four bytes, the
// plain "abc" three.
std::vector<BYTE> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

class RegKeyTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so the tests use key_ without
        // checking it first.
        ASSERT_EQ(key_.Create(HKEY_CURRENT_USER, "Software\\Settings", KEY_ALL_ACCESS),
                  ERROR_SUCCESS);
    }

    void TearDown() override { key_.Close(); }

    // The value as RegQueryValueEx gives it.
    std::vector<BYTE> Stored(const char* name, DWORD& type) const {
        // The query takes the buffer's size in and gives the value's size back, so the resize cuts
        // the 4096 bytes to what is stored. The longest value read here has 9 bytes.
        std::vector<BYTE> data(4096);
        DWORD size = static_cast<DWORD>(data.size());
        EXPECT_EQ(RegQueryValueEx(key_.Get(), name, nullptr, &type, data.data(), &size),
                  ERROR_SUCCESS);
        data.resize(size);
        return data;
    }

    // Declared before key_, so it is built first and destroyed last: the root outlives the key
    // object.
    qvt::test::SystemRoot systemRoot_;
    RegKey key_;
};

TEST_F(RegKeyTest, OpenAndCreateHoldTheKeyAndCloseItAtTheEnd) {
    RegKey missing;
    EXPECT_EQ(missing.Open(HKEY_CURRENT_USER, "Software\\Missing", KEY_READ), ERROR_FILE_NOT_FOUND);
    // A failed Open must leave the object empty, or its destructor would close a number it never
    // got.
    EXPECT_FALSE(missing.Valid());

    DWORD disposition = 0;
    RegKey created;
    ASSERT_EQ(created.Create(HKEY_CURRENT_USER, "Software\\New", KEY_ALL_ACCESS, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
    // The object still holds the key from the first call; creating over it must work and report
    // the key as already there.
    ASSERT_EQ(created.Create(HKEY_CURRENT_USER, "Software\\New", KEY_ALL_ACCESS, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));

    // Kept outside the inner scope, so that the raw number can be tried again once its owner is
    // gone.
    HKEY number = nullptr;
    {
        RegKey moved(std::move(created));
        // The source must give the handle up; otherwise both destructors would close the same
        // number.
        EXPECT_FALSE(created.Valid());
        number = moved.Get();
        ASSERT_NE(number, nullptr);
        EXPECT_EQ(moved.WriteDword("n", 1), ERROR_SUCCESS);
    }
    EXPECT_EQ(RegCloseKey(number), ERROR_INVALID_HANDLE);  // closed by the destructor

    RegKey root(HKEY_CURRENT_USER);  // a predefined root may be held like any key
    EXPECT_EQ(root.ReadDword("absent").status, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(root.Close(), ERROR_SUCCESS);
}

// What each typed read makes of one stored value: the status, and the value when read.
struct ReadCase {
    // Also becomes the suffix of the test's name, so it must be unique and hold just letters,
    // digits or underscores.
    const char* name;
    DWORD type;
    std::string bytes;
    LONG asString;
    std::string text;
    LONG asDword;
    // Read little-endian: the bytes 2a 00 00 80 give 0x8000002a. Rows whose read fails hold 0,
    // because the test compares ValueOr(0).
    DWORD number;
    LONG asBinary;
    LONG asMulti;
    // Compared even when the read is refused, so a failed read must leave the list empty. An empty
    // text ends the list: "a\0\0b\0\0" gives just "a".
    std::vector<std::string> texts;
};

constexpr LONG kOk = ERROR_SUCCESS;
// Also the answer for a REG_DWORD that does not have four bytes, as in the row DwordOfTwoBytes.
constexpr LONG kWrong = ERROR_UNSUPPORTED_TYPE;

using Texts = std::vector<std::string>;

// clang-format off
const ReadCase kReadCases[] = {
    // name, stored type and bytes, then per read: status (and value)
    //                                                         ReadString     ReadDword         ReadBinary ReadMultiString
    {"Text", REG_SZ, std::string("abc\0", 4),                 kOk, "abc",    kWrong, 0,        kWrong,    kWrong, {}},
    {"TextWithoutTerminator", REG_SZ, "abc",                   kOk, "abc",    kWrong, 0,        kWrong,    kWrong, {}},
    {"ExpandableText", REG_EXPAND_SZ, std::string("%T%\0", 4), kOk, "%T%",    kWrong, 0,        kWrong,    kWrong, {}},
    {"EmptyText", REG_SZ, "",                                  kOk, "",       kWrong, 0,        kWrong,    kWrong, {}},
    {"Dword", REG_DWORD, std::string("\x2a\0\0\x80", 4),       kWrong, "",    kOk, 0x8000002a,  kWrong,    kWrong, {}},
    {"DwordOfTwoBytes", REG_DWORD, "\x2a\x01",                 kWrong, "",    kWrong, 0,        kWrong,    kWrong, {}},
    {"Binary", REG_BINARY, std::string("\0\1\2", 3),           kWrong, "",    kWrong, 0,        kOk,       kWrong, {}},
    {"MultiText", REG_MULTI_SZ, std::string("a\0bc\0\0", 6),    kWrong, "",    kWrong, 0,        kWrong,    kOk, Texts{"a", "bc"}},
    {"MultiTextUnterminated", REG_MULTI_SZ, std::string("a\0bc", 4), kWrong, "", kWrong, 0,        kWrong,    kOk, Texts{"a", "bc"}},
    {"MultiTextEndsAtEmptyText", REG_MULTI_SZ, std::string("a\0\0b\0\0", 6), kWrong, "", kWrong, 0, kWrong, kOk, Texts{"a"}},
    {"EmptyMultiText", REG_MULTI_SZ, std::string("\0", 1),     kWrong, "",    kWrong, 0,        kWrong,    kOk, {}},
};
// clang-format on

class RegKeyReadTest : public RegKeyTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(RegKeyReadTest, TypedReadsTakeTheirTypeAndRefuseOthers) {
    const ReadCase& c = GetParam();
    const std::vector<BYTE> bytes = Bytes(c.bytes);
    // Written through the plain function, so that bytes which the typed writes would not produce,
    // such as text without a terminator, reach the reads unchanged.
    ASSERT_EQ(RegSetValueEx(key_.Get(), "v", 0, c.type, bytes.empty() ? nullptr : bytes.data(),
                            static_cast<DWORD>(bytes.size())),
              ERROR_SUCCESS);

    const auto text = key_.ReadString("v");
    EXPECT_EQ(text.status, c.asString);
    if (text) {
        EXPECT_EQ(*text, c.text);
        // ReadString takes REG_SZ and REG_EXPAND_SZ alike; the type tells the caller which it was,
        // since "%T%" comes back unexpanded.
        EXPECT_EQ(text.type, c.type);
    }
    const auto number = key_.ReadDword("v");
    EXPECT_EQ(number.status, c.asDword);
    EXPECT_EQ(number.ValueOr(0), c.number);
    const auto binary = key_.ReadBinary("v");
    EXPECT_EQ(binary.status, c.asBinary);
    if (binary) {
        EXPECT_EQ(*binary, bytes);
    }
    const auto texts = key_.ReadMultiString("v");
    EXPECT_EQ(texts.status, c.asMulti);
    EXPECT_EQ(texts.value, c.texts);
    // ReadData is the untyped read: it must find the value in each row, whatever the typed reads
    // made of it.
    const auto data = key_.ReadData("v");
    ASSERT_TRUE(data.Found());
    EXPECT_EQ(data.type, c.type);
    EXPECT_EQ(*data, bytes);
}

INSTANTIATE_TEST_SUITE_P(StoredValues, RegKeyReadTest, ::testing::ValuesIn(kReadCases),
                         [](const ::testing::TestParamInfo<ReadCase>& info) {
                             return info.param.name;
                         });

TEST_F(RegKeyTest, AbsentValuesAndErrorsAreToldApart) {
    const auto absent = key_.ReadString("nothing");
    EXPECT_TRUE(absent.Absent());
    EXPECT_FALSE(absent.WrongType());
    EXPECT_FALSE(absent);
    EXPECT_EQ(absent.ValueOr("fallback"), "fallback");

    RegKey writeOnly;
    ASSERT_EQ(writeOnly.Open(HKEY_CURRENT_USER, "Software\\Settings", KEY_SET_VALUE),
              ERROR_SUCCESS);
    // Nothing in this test writes "v", yet the answer is not "absent": the right to read is
    // checked before the name is looked up.
    const auto denied = writeOnly.ReadDword("v");
    EXPECT_EQ(denied.status, ERROR_ACCESS_DENIED);
    EXPECT_FALSE(denied.Absent());
    EXPECT_FALSE(denied.WrongType());

    RegKey none;
    EXPECT_EQ(none.ReadMultiString("v").status, ERROR_INVALID_HANDLE);
    EXPECT_EQ(none.WriteDword("v", 1), ERROR_INVALID_HANDLE);
}

TEST_F(RegKeyTest, WritesStoreTheBytesWindowsStores) {
    ASSERT_EQ(key_.WriteString("s", "text"), ERROR_SUCCESS);
    ASSERT_EQ(key_.WriteString("e", "%TEMP%", REG_EXPAND_SZ), ERROR_SUCCESS);
    ASSERT_EQ(key_.WriteDword("d", 0x01020304), ERROR_SUCCESS);
    const BYTE blob[] = {0, 0xFF, 7};
    ASSERT_EQ(key_.WriteBinary("b", blob), ERROR_SUCCESS);
    ASSERT_EQ(key_.WriteMultiString("m", {"one", "two"}), ERROR_SUCCESS);
    // An empty list is stored as its closing zero alone, one byte.
    ASSERT_EQ(key_.WriteMultiString("none", {}), ERROR_SUCCESS);
    // A null name writes the unnamed value, which the table below looks up as "".
    ASSERT_EQ(key_.WriteString(nullptr, "default"), ERROR_SUCCESS);

    struct Expected {
        const char* name;
        DWORD type;
        std::string bytes;
    };
    // Sizes count the terminators: "text" takes 5 bytes, the list "one", "two" takes 4 + 4 + 1 =
    // 9. The DWORD 0x01020304 lies in memory as 04 03 02 01.
    const Expected expected[] = {
        {"s", REG_SZ, std::string("text\0", 5)},
        {"e", REG_EXPAND_SZ, std::string("%TEMP%\0", 7)},
        {"d", REG_DWORD, "\x04\x03\x02\x01"},
        {"b", REG_BINARY, std::string("\0\xFF\x07", 3)},
        {"m", REG_MULTI_SZ, std::string("one\0two\0\0", 9)},
        {"none", REG_MULTI_SZ, std::string("\0", 1)},
        {"", REG_SZ, std::string("default\0", 8)},
    };
    for (const Expected& e : expected) {
        DWORD type = 0;
        EXPECT_EQ(Stored(e.name, type), Bytes(e.bytes)) << e.name;
        EXPECT_EQ(type, e.type) << e.name;
    }
    EXPECT_EQ(*key_.ReadMultiString("m"), (std::vector<std::string>{"one", "two"}));
}

TEST_F(RegKeyTest, WritesThatCouldNotBeReadBackAreRefused) {
    EXPECT_EQ(key_.WriteString("s", std::string_view("a\0b", 3)), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(key_.WriteString("s", "text", REG_BINARY), ERROR_INVALID_PARAMETER);
    // Stored, this would be "a\0\0b\0\0", which reads back as "a" alone, so the empty text is
    // refused at the write.
    EXPECT_EQ(key_.WriteMultiString("m", {"a", "", "b"}), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(key_.WriteMultiString("m", {std::string("a\0b", 3)}), ERROR_INVALID_PARAMETER);
    // The refused writes must not leave a value behind, not even a shortened one.
    EXPECT_TRUE(key_.ReadData("s").Absent());
    EXPECT_TRUE(key_.ReadData("m").Absent());
}

TEST_F(RegKeyTest, DeleteValueRemovesItOnce) {
    ASSERT_EQ(key_.WriteDword("gone", 1), ERROR_SUCCESS);
    EXPECT_EQ(key_.DeleteValue("gone"), ERROR_SUCCESS);
    EXPECT_TRUE(key_.ReadDword("gone").Absent());
    EXPECT_EQ(key_.DeleteValue("gone"), ERROR_FILE_NOT_FOUND);
}

}  // namespace
}  // namespace qvt::win::test
