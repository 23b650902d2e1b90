// regkit's reads, writes and key creation, each checked against what the registry then holds.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "com/bstr.h"
#include "com/variant.h"
#include "regkit/regkit.h"
#include "testing/SystemRoot.h"
#include "win/reg_key.h"

namespace {

using qvt::win::RegKey;

constexpr char kKey[] = "Software\\Quenda Technologies\\quenda QVT";

class RegkitTest : public qvt::test::SystemRootTest {
protected:
    // Creates the key under HKEY_CURRENT_USER alone. The rows that expect REGKIT_E_NOKEY rely on
    // HKEY_LOCAL_MACHINE not having it. A failed assertion here keeps the test body from running.
    void SetUp() override {
        RegKey key;
        ASSERT_EQ(key.Create(HKEY_CURRENT_USER, kKey, KEY_WRITE), ERROR_SUCCESS);
        ASSERT_EQ(key.WriteString("EntINIFile", "C:\\WINDOWS\\entrust.ini"), ERROR_SUCCESS);
        ASSERT_EQ(key.WriteDword("LogLevel", 10), ERROR_SUCCESS);
        const BYTE blob[] = {1, 2};
        ASSERT_EQ(key.WriteBinary("Blob", blob), ERROR_SUCCESS);
    }

    // The status of the open is dropped on purpose: a key that is not there comes back as an
    // invalid RegKey, and the tests look at Valid() to tell.
    static RegKey Open(HKEY root, const char* path) {
        RegKey key;
        key.Open(root, path, KEY_READ);
        return key;
    }
};

qvt::com::Variant Text(std::string_view text) {
    qvt::com::Variant value;
    value.vt = VT_BSTR;
    value.bstrVal = qvt::com::AllocBstrFromUtf8(text);
    return value;
}

qvt::com::Variant Short(SHORT number) {
    qvt::com::Variant value;
    value.vt = VT_I2;
    value.iVal = number;
    return value;
}

TEST_F(RegkitTest, ReadsTextsAndDwordsAndRefusesTheRest) {
    struct Case {
        HKEY root;
        const char* path;
        const char* name;
        long result;
        VARTYPE type;
        std::string text;
        LONG number;
    };
    // The name "loglevel" differs in case from the "LogLevel" written by SetUp, so that row also
    // checks that names ignore case. "Blob" exists but has no VARIANT form, which must answer
    // REGKIT_E_BADTYPE and not REGKIT_E_NOVALUE.
    const Case cases[] = {
        {HKEY_CURRENT_USER, kKey, "EntINIFile", 0, VT_BSTR, "C:\\WINDOWS\\entrust.ini", 0},
        {HKEY_CURRENT_USER, kKey, "loglevel", 0, VT_I4, "", 10},
        {HKEY_CURRENT_USER, kKey, "Blob", REGKIT_E_BADTYPE, VT_EMPTY, "", 0},
        {HKEY_CURRENT_USER, kKey, "Missing", REGKIT_E_NOVALUE, VT_EMPTY, "", 0},
        {HKEY_LOCAL_MACHINE, kKey, "LogLevel", REGKIT_E_NOKEY, VT_EMPTY, "", 0},
        {HKEY_CURRENT_USER, nullptr, "LogLevel", REGKIT_E_INVALIDARG, VT_EMPTY, "", 0},
    };
    for (const Case& c : cases) {
        // The variant starts with a text in it, so a row that expects VT_EMPTY fails if the read
        // does not clear it.
        qvt::com::Variant value = Text("left over");
        EXPECT_EQ(GetAttributeFromReg(c.root, c.path, c.name, &value), c.result) << c.name;
        // A null path is refused before the variant is cleared, so it still holds the old text and
        // the row's VT_EMPTY does not apply.
        if (c.result == REGKIT_E_INVALIDARG) continue;
        EXPECT_EQ(value.vt, c.type) << c.name;
        if (c.type == VT_BSTR) {
            EXPECT_EQ(qvt::com::BstrToUtf8(value.bstrVal), c.text);
        }
        if (c.type == VT_I4) {
            EXPECT_EQ(value.lVal, c.number);
        }
    }
}

TEST_F(RegkitTest, WritesTextsAsStringsAndIntegersAsDwords) {
    struct Case {
        const char* what;
        HKEY root;
        const char* name;
        qvt::com::Variant value;
        long result;
        // Runs on a key reopened after the write, so the outcome is judged by what the registry
        // holds and not just by the returned code.
        std::function<void(const RegKey&)> check;
    };
    qvt::com::Variant unsigned4;
    unsigned4.vt = VT_UI4;
    // Too large for a signed 32-bit integer, so the row shows that all 32 bits reach the registry
    // unchanged.
    unsigned4.ulVal = 0xFFFFFFFEu;
    qvt::com::Variant real;
    // A type that DwordOf has no case for; the write must be refused and leave no value behind.
    real.vt = VT_R8;
    real.dblVal = 1.5;
    // The fallbacks given to ValueOr differ from the expected values, so a failed read cannot
    // pass: "EntINIFile" starts as a text, must become the DWORD 0, and would show 7 if it could
    // not be read as one. The two variants above are moved into the table and are not to be used
    // after it.
    Case cases[] = {
        {"text", HKEY_CURRENT_USER, "ServerName", Text("dir.example.com"), 0,
         [](const RegKey& key) {
             const auto text = key.ReadString("ServerName");
             EXPECT_EQ(text.type, static_cast<DWORD>(REG_SZ));
             EXPECT_EQ(text.ValueOr(""), "dir.example.com");
         }},
        {"16-bit integer", HKEY_CURRENT_USER, "PortNumber", Short(389), 0,
         [](const RegKey& key) {
             const auto number = key.ReadDword("PortNumber");
             // ASSERT_TRUE returns from this lambda only, which guards the dereference below while
             // the remaining rows still run.
             ASSERT_TRUE(number.Found()) << number.status;
             EXPECT_EQ(*number, 389u);
         }},
        {"replaced text", HKEY_CURRENT_USER, "EntINIFile", Short(0), 0,
         [](const RegKey& key) { EXPECT_EQ(key.ReadDword("EntINIFile").ValueOr(7), 0u); }},
        {"32-bit integer", HKEY_CURRENT_USER, "Big", std::move(unsigned4), 0,
         [](const RegKey& key) { EXPECT_EQ(key.ReadDword("Big").ValueOr(0), 0xFFFFFFFEu); }},
        {"real", HKEY_CURRENT_USER, "Real", std::move(real), REGKIT_E_BADTYPE,
         [](const RegKey& key) { EXPECT_TRUE(key.ReadData("Real").Absent()); }},
        {"missing key", HKEY_LOCAL_MACHINE, "ServerName", Text("x"), REGKIT_E_NOKEY,
         [](const RegKey& key) { EXPECT_FALSE(key.Valid()); }},
    };
    for (Case& c : cases) {
        EXPECT_EQ(SetAttributeToReg(c.root, kKey, c.name, &c.value), c.result) << c.what;
        // For the missing key this also shows that the write did not create it.
        c.check(Open(c.root, kKey));
    }
    // A written 16-bit integer reads back as an integer.
    qvt::com::Variant port;
    // Depends on the "16-bit integer" row having stored 389 above. The stored DWORD does not
    // remember the 16-bit width, so it returns as VT_I4.
    ASSERT_EQ(GetAttributeFromReg(HKEY_CURRENT_USER, kKey, "PortNumber", &port), 0);
    EXPECT_EQ(port.vt, VT_I4);
    EXPECT_EQ(port.lVal, 389);
}

TEST_F(RegkitTest, CreatesKeysUnderNamedRoots) {
    struct Case {
        const char* what;
        // Held as a function so that the keys are made one by one in the loop and not while the
        // table is being built.
        std::function<long()> call;
        long result;
        HKEY root;
        const char* created;
    };
    // The rows share one registry and run in order: the vendor key exists by the time the main key
    // is created below it. A null last field marks a row that must create nothing to look for.
    const Case cases[] = {
        {"path", [] { return CreateRegKey("HKEY_CURRENT_USER", "Software\\A\\B\\C"); }, 0,
         HKEY_CURRENT_USER, "Software\\A\\B\\C"},
        {"root name without case", [] { return CreateRegKey("hkey_local_machine", "Software\\M"); },
         0, HKEY_LOCAL_MACHINE, "Software\\M"},
        {"vendor key", [] { return CreateQuendraRegKey(HKEY_LOCAL_MACHINE); }, 0,
         HKEY_LOCAL_MACHINE, "Software\\Quenda Technologies"},
        {"main key", [] { return CreateQVTRegKey(HKEY_LOCAL_MACHINE); }, 0, HKEY_LOCAL_MACHINE,
         "Software\\Quenda Technologies\\quenda QVT"},
        {"unknown root", [] { return CreateRegKey("HKEY_NOWHERE", "Software\\X"); },
         REGKIT_E_INVALIDARG, nullptr, nullptr},
        {"no path", [] { return CreateRegKey("HKEY_CURRENT_USER", nullptr); }, REGKIT_E_INVALIDARG,
         nullptr, nullptr},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.call(), c.result) << c.what;
        if (c.created != nullptr) {
            EXPECT_TRUE(Open(c.root, c.created).Valid()) << c.what;
        }
    }
}

}  // namespace
